// `@embed`: a file read whole at compile time. A path that begins with "./" or "../" is taken
// beside the source file; any other relative path is read from the working directory, as a C
// compiler's #embed reads what the user names. Compiling a file must not read what the file
// did not bring: the real path (every link resolved) lies in the directory tree of the module
// or of an include directory its host names, an absolute path is refused, and only a regular
// file is read, at most kCtEmbedMax bytes. A notice directory is confined the same way. A script
// of an embedding host reads only in the search directory its module was found in.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comptime/comptime.h"
#include "front/ast_make.h"
#include "front/platform.h"
#include "front/src_paths.h"
#include "lower/notices.h"

namespace {

constexpr u32 kPathMax = 511;

bool relative_to_source(const char *path, u32 len) {
    return (len >= 2 && path[0] == '.' && (path[1] == '/' || path[1] == '\\')) ||
           (len >= 3 && path[0] == '.' && path[1] == '.' && (path[2] == '/' || path[2] == '\\'));
}

u32 dir_prefix(const char *file) {
    u32 cut = 0;
    for (u32 i = 0; file && file[i]; i++)
        if (file[i] == '/' || file[i] == '\\') cut = i + 1;
    return cut;
}

// Whether the real path lies in the real directory (or is it).
bool inside(const char *real, const char *dir) {
    char real_dir[4096];
    if (!vesk_real_path(dir, real_dir, sizeof real_dir)) return false;
    u64 n = std::strlen(real_dir);
    while (n > 1 && (real_dir[n - 1] == '/' || real_dir[n - 1] == '\\')) n--;
    if (std::strncmp(real, real_dir, n) != 0) return false;
    return real[n] == 0 || real[n] == '/' || real[n] == '\\';
}

bool absolute(const char *path, u32 len) {
    if (len && (path[0] == '/' || path[0] == '\\')) return true;
    // A drive, on every host, so that a module means the same everywhere.
    return len >= 2 && path[1] == ':' && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

// Whether the real path lies in the module's directory tree or an include directory of the
// host's.
bool allowed(const CtExec *x, const char *real) {
    const ComptimeHost *h = x->host;
    const char *mp = x->module->path ? x->module->path : "";
    if (h && h->embed_dir) {
        const char *dir = h->embed_dir(h->embed_user, mp);
        return dir && inside(real, dir);
    }
    char root[kPathMax + 1];
    u32 cut = dir_prefix(mp);
    if (cut > kPathMax) return false;
    std::memcpy(root, mp, cut);
    root[cut] = 0;
    if (inside(real, cut ? root : ".")) return true;
    for (u32 i = 0; h && i < h->embed_dir_count; i++)
        if (inside(real, h->embed_dirs[i])) return true;
    return false;
}

// Reports a path of compile-time code that leaves its module: an absolute one, or one whose
// real path lies outside; false after reporting. real receives the real path (empty when the
// path names nothing).
bool confine(CtExec *x, SrcPos pos, const char *what, const char *written, u32 written_len, const char *full, char *real,
             u64 cap) {
    real[0] = 0;
    if (absolute(written, written_len)) {
        ct_errorf(x, pos, "%s '%.*s' is an absolute path: name it relative to the module (\"./\" is its directory)", what,
                  int(written_len), written);
        return false;
    }
    if (!vesk_real_path(full, real, cap)) {
        real[0] = 0;
        return true;
    }
    if (allowed(x, real)) return true;
    ct_errorf(x, pos, "%s '%.*s' lies outside the module's directory tree", what, int(written_len), written);
    return false;
}

// The path as it is opened: beside the source file when it begins with "./" or "../"; false
// when it does not fit.
bool full_path(const char *source, const char *path, u32 path_len, char *full, u32 *prefix) {
    *prefix = relative_to_source(path, path_len) && source ? dir_prefix(source) : 0;
    if (u64(*prefix) + path_len > kPathMax) return false;
    if (*prefix) std::memcpy(full, source, *prefix);
    std::memcpy(full + *prefix, path, path_len);
    full[*prefix + path_len] = 0;
    return true;
}

}  // namespace

bool vesk_ct_embed(CtExec *x, SrcPos pos, const char *path, u32 path_len, CtEmbedNotice notice, const char **bytes,
                   u64 *len) {
    const char *source = vesk_arena_pos_path(x->arena, pos);
    char full[kPathMax + 1];
    u32 prefix;
    if (!full_path(source, path, path_len, full, &prefix)) return vesk_ct_error(x, pos, "@embed path too long") == 0;
    char notice_full[kPathMax + 1];
    u32 notice_prefix;
    if (notice.mode == NOTICE_NAMED && !full_path(source, notice.dir, notice.dir_len, notice_full, &notice_prefix))
        return vesk_ct_error(x, pos, "@embed: notice: path too long") == 0;
    if (std::memchr(path, 0, path_len)) return vesk_ct_error(x, pos, "@embed: cannot open file") == 0;
    char real[4096], notice_real[4096];
    if (!confine(x, pos, "@embed:", path, path_len, full, real, sizeof real)) return false;
    if (notice.mode == NOTICE_NAMED &&
        !confine(x, pos, "@embed: notice:", notice.dir, notice.dir_len, notice_full, notice_real, sizeof notice_real))
        return false;
    if (!real[0]) return vesk_ct_error(x, pos, "@embed: cannot open file") == 0;
    // The real path is opened, refusing a link put in its place meanwhile.
    char *text = nullptr;
    u64 got = 0;
    switch (vesk_read_regular(real, kCtEmbedMax, true, &text, &got)) {
    case VESK_READ_OK: break;
    case VESK_READ_NOT_REGULAR:
        ct_errorf(x, pos, "'%.*s' is not a regular file", int(path_len), path);
        return false;
    case VESK_READ_TOO_LARGE: return vesk_ct_error(x, pos, "@embed: file too large (max 16MB)") == 0;
    default: return vesk_ct_error(x, pos, "@embed: cannot open file") == 0;
    }
    char *buf = static_cast<char *>(vesk_arena_alloc(x->arena, got + 1, 1));
    if (!buf) {
        std::free(text);
        x->failed = 1;
        return false;
    }
    std::memcpy(buf, text, got + 1);
    std::free(text);
    const char *warning = nullptr, *error = nullptr;
    char *dir = prefix ? ast_text_copy(x->arena, full, prefix) : nullptr;
    const char *notice_dir = nullptr, *notice_written = nullptr;
    if (notice.mode == NOTICE_NAMED) {
        notice_dir = ast_text_copy(x->arena, notice_full, u32(std::strlen(notice_full)));
        notice_written = ast_text_copy(x->arena, notice.dir, notice.dir_len);
    }
    if (!vesk_notices_embed(x->arena, x->module, pos, dir, full, notice.mode, notice_dir, notice_written, &warning, &error))
        return vesk_ct_error(x, pos, error ? error : "@embed: no notice") == 0;
    if (warning) ct_warning(x, pos, warning);
    *bytes = buf;
    *len = got;
    return true;
}
