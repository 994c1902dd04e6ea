// Notices of embedded files: finding and recording licence directories, and the notices text.
#include "lower/notices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "front/arena.h"
#include "front/paths.h"
#include "front/platform.h"
#include "front/src_paths.h"

namespace {

// Finds the licence directory that covers each embedded file and later joins the licences into one
// text. vesk_notices_embed resolves the paths, climbs from the file towards the embedding
// directory and adds either a directory or a warned file to the module's notices list.
// vesk_notices_format sorts and renders the directories, and vesk_notices_fill writes the result
// into the module's waiting string literals, so it must come after the embeds are recorded. Paths
// are brought to one absolute form by nt_abs before they are compared. The standard-library table
// is shared under a lock, while the root belongs to a thread.
constexpr u32 kPathMax = 1024;
constexpr u32 kJoinedMax = 2047;
constexpr u32 kSegmentsMax = 256;
constexpr u32 kStdlibMax = 8;
// 4 << 20 is 4,194,304 bytes, the most that is read from one LICENSE, SOURCE or NAME file.
constexpr u64 kFileMax = 4u << 20;
constexpr u32 kRuleWidth = 72;

// The standard-library directories are set by a front end at start-up and read by every
// compile, from any thread.
std::mutex g_stdlib_lock;
char g_stdlib[kStdlibMax][kPathMax];
u32 g_stdlib_count = 0;
// Each compile sets its root on the thread that runs it.
thread_local const char *g_root = nullptr;

// Folds ASCII letters only and ignores the locale; other bytes compare as they are.
char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool same_folded(const char *a, u32 alen, const char *b, u32 blen) {
    if (alen != blen) return false;
    for (u32 i = 0; i < alen; i++)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool same_folded(const char *a, const char *b) { return same_folded(a, u32(std::strlen(a)), b, u32(std::strlen(b))); }

bool is_drive(const char *p) { return ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':'; }

// The path made absolute and normal into out (kPathMax bytes): forward slashes, no "." or ".."
// or empty segments.
bool nt_abs(const char *path, char *out) {
    char joined[kJoinedMax + 1];
    u64 len = std::strlen(path);
    // A leading slash of either kind or a drive letter makes the path absolute; anything else is
    // joined to the working directory.
    if (path[0] == '/' || path[0] == '\\' || is_drive(path)) {
        if (len > kJoinedMax) return false;
        std::memcpy(joined, path, len + 1);
    } else {
        char cwd[kPathMax];
        if (!vesk_getcwd(cwd, sizeof cwd)) return false;
        u64 clen = std::strlen(cwd);
        if (clen + len + 1 > kJoinedMax) return false;
        std::snprintf(joined, sizeof joined, "%s/%s", cwd, path);
    }
    for (char *c = joined; *c; c++)
        if (*c == '\\') *c = '/';
    // The root is kept apart from the segments so that ".." cannot remove it. It is "/", a drive
    // such as "C:/", or empty.
    char root[4] = {0};
    const char *rest = joined;
    if (joined[0] == '/') {
        std::strcpy(root, "/");
        rest = joined + 1;
    } else if (joined[0] && joined[1] == ':') {
        root[0] = joined[0];
        root[1] = ':';
        root[2] = '/';
        rest = joined + 2;
        if (*rest == '/') rest++;
    }
    const char *seg[kSegmentsMax];
    u32 seglen[kSegmentsMax];
    u32 n = 0;
    // Segments are pointers into joined, so nothing is copied until the end. For C:\a\.\b\..\c the
    // list grows to a, b, drops b at "..", then takes c, giving C:/a/c.
    while (*rest) {
        const char *end = std::strchr(rest, '/');
        u32 l = end ? u32(end - rest) : u32(std::strlen(rest));
        if (l == 0 || (l == 1 && rest[0] == '.')) {
        } else if (l == 2 && rest[0] == '.' && rest[1] == '.') {
            // At the root ".." has nothing to remove and is ignored, so /../a becomes /a.
            if (n) n--;
        } else {
            if (n == kSegmentsMax) return false;
            seg[n] = rest;
            seglen[n++] = l;
        }
        rest += l;
        if (*rest == '/') rest++;
    }
    u64 at = std::strlen(root);
    std::memcpy(out, root, at);
    for (u32 i = 0; i < n; i++) {
        if (i) {
            if (at + 1 >= kPathMax) return false;
            out[at++] = '/';
        }
        // The test uses >= so that one byte is left for the closing zero. Only a bare root ends in
        // a slash in the finished path, which ends_slash relies on to recognise it.
        if (at + seglen[i] >= kPathMax) return false;
        std::memcpy(out + at, seg[i], seglen[i]);
        at += seglen[i];
    }
    out[at] = 0;
    return true;
}

// Cuts the path at its last '/' (a root keeps its '/'); false when it has none.
bool cut_last(char *p) {
    char *slash = std::strrchr(p, '/');
    if (!slash) return false;
    // /a becomes / and C:/a becomes C:/, while /a/b becomes /a. Cutting a bare root changes
    // nothing yet returns true, so a loop that climbs must test for the root itself.
    bool root = slash == p || (slash == p + 2 && p[1] == ':');
    slash[root ? 1 : 0] = 0;
    return true;
}

bool ends_slash(const char *p) {
    u64 n = std::strlen(p);
    return n && p[n - 1] == '/';
}

// Whether dir is d or an ancestor of d (case-folded).
bool is_within(const char *dir, const char *d) {
    u32 n = u32(std::strlen(dir));
    if (std::strlen(d) < n || !same_folded(dir, n, d, n)) return false;
    // The prefix must end at a segment boundary: /a/lib holds /a/lib/x but not /a/library, where
    // the next character is 'r'. A root already ends in its slash and needs no further one.
    return d[n] == 0 || d[n] == '/' || ends_slash(dir);
}

// Tries the names in order and leaves the first existing path in out, which must have room for
// 1040 bytes. That is enough for a kPathMax directory plus a slash and the longest of these names;
// a path that would be cut short is skipped.
bool file_in(const char *dir, const char *names[3], char *out) {
    for (u32 i = 0; i < 3; i++) {
        int w = std::snprintf(out, 1040, "%s%s%s", dir, ends_slash(dir) ? "" : "/", names[i]);
        if (w > 0 && w < 1040 && vesk_is_file(out)) return true;
    }
    return false;
}

const char *kLicense[3] = {"LICENSE", "LICENSE.txt", "LICENSE.md"};
const char *kSource[3] = {"SOURCE", "SOURCE.txt", "SOURCE.md"};

bool nt_has_license(const char *dir) {
    char path[1040];
    return file_in(dir, kLicense, path);
}

char *arena_copy(Arena *arena, const char *text) {
    u64 n = std::strlen(text);
    char *c = static_cast<char *>(vesk_arena_alloc(arena, n + 1, 1));
    if (c) std::memcpy(c, text, n + 1);
    return c;
}

// Adds the directory unless the list already has it in any letter case. The node is linked only
// once its copy of the path exists.
void nt_add_dir(Arena *arena, AstModule *m, const char *dir) {
    for (NoticeNode *n = m->notices; n; n = n->next)
        if (n->dir && same_folded(n->dir, dir)) return;
    NoticeNode *node = vesk_arena_new<NoticeNode>(arena);
    char *copy = node ? arena_copy(arena, dir) : nullptr;
    if (!copy) return;
    node->dir = copy;
    node->next = m->notices;
    m->notices = node;
}

// A growable heap text; a failed growth marks it failed.
struct Text {
    std::vector<char> bytes;
    bool failed = false;
    void add(const char *p, u64 n) {
        if (failed) return;
        // The exception stops here and becomes a flag, so callers can append freely and test
        // failed once at the end.
        try {
            bytes.insert(bytes.end(), p, p + n);
        } catch (...) {
            failed = true;
        }
    }
    void add(char c) { add(&c, 1); }
};

// A regular file of at most limit bytes, whole; a device or FIFO named LICENSE is not read.
bool read_all(const char *path, std::vector<char> *out, u64 limit) {
    char *text = nullptr;
    u64 len = 0;
    if (vesk_read_regular(path, limit, false, &text, &len) != VESK_READ_OK) return false;
    bool ok = true;
    try {
        out->assign(text, text + len);
    } catch (...) {
        ok = false;
    }
    // The buffer is released whether or not the copy worked, which is why the exception is caught
    // above instead of passing through.
    std::free(text);
    return ok;
}

// A notice file's text: no byte-order mark, CRLF as LF, trailing blanks gone, one final LF.
bool nt_file_text(const char *path, Text *out) {
    std::vector<char> raw;
    if (!read_all(path, &raw, kFileMax)) return false;
    u64 start = vesk_bom_len(raw.data(), raw.size());
    std::vector<char> text;
    for (u64 i = start; i < raw.size(); i++) {
        // Only the CR of a CRLF pair is dropped; a lone CR inside the text stays.
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text.push_back(raw[i]);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    out->add(text.data(), text.size());
    // An empty file therefore gives a single LF, and the text that follows starts on a new line.
    out->add('\n');
    return true;
}

// The first line of dir's NAME file, trimmed, or the directory's last component.
std::string entry_name(const char *dir) {
    char path[1040];
    int w = std::snprintf(path, sizeof path, "%s%sNAME", dir, ends_slash(dir) ? "" : "/");
    if (w > 0 && w < int(sizeof path)) {
        std::vector<char> raw;
        if (read_all(path, &raw, kFileMax)) {
            const char *buf = raw.data();
            // Only the first 1023 bytes are searched for the name, so a longer first line is cut
            // there.
            u64 n = raw.size() < 1023 ? raw.size() : 1023;
            u64 i = vesk_bom_len(buf, n);
            std::string line;
            for (; i < n && buf[i] != '\n' && buf[i] != 0; i++)
                if (buf[i] != '\r') line.push_back(buf[i]);
            u64 a = 0, b = line.size();
            while (a < b && (line[a] == ' ' || line[a] == '\t')) a++;
            while (b > a && (line[b - 1] == ' ' || line[b - 1] == '\t')) b--;
            // A first line of nothing but blanks falls through to the directory name.
            if (b > a) return line.substr(a, b - a);
        }
    }
    const char *slash = std::strrchr(dir, '/');
#ifdef _WIN32
    // Windows paths separate with either slash.
    const char *back = std::strrchr(dir, '\\');
    if (back && (!slash || back > slash)) slash = back;
#endif
    // With no slash, or nothing after the last one, the whole path serves as the name; otherwise
    // /a/fonts gives fonts.
    if (!slash || !slash[1]) return dir;
    return slash + 1;
}

// Orders by folded bytes taken as unsigned; when one name is the start of the other, the shorter
// comes first.
int compare_folded(const std::string &a, const std::string &b) {
    for (u64 i = 0; i < a.size() && i < b.size(); i++) {
        u8 x = u8(fold(a[i])), y = u8(fold(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

const char *empty_text(u32 *out_len) {
    *out_len = 0;
    return "";
}

}  // namespace

// Stores the directory in normal form, since is_within compares it with normalised file paths.
// Repeats are ignored, and so is a ninth directory when the table is full.
void vesk_notices_add_stdlib_dir(const char *path) {
    char abs[kPathMax];
    if (!path || !*path || !nt_abs(path, abs)) return;
    std::lock_guard<std::mutex> hold(g_stdlib_lock);
    for (u32 i = 0; i < g_stdlib_count; i++)
        if (same_folded(g_stdlib[i], abs)) return;
    if (g_stdlib_count == kStdlibMax) return;
    std::memcpy(g_stdlib[g_stdlib_count++], abs, std::strlen(abs) + 1);
}

// Returns the previous root so the caller can put it back afterwards. The pointer is kept, not
// copied, so the text must outlive its use as root.
const char *vesk_notices_swap_root(const char *path) {
    const char *old = g_root;
    g_root = path;
    return old;
}

void vesk_notices_test_region(AstModule *m, const char *path, u32 first_line, const char *text, u64 len) {
    if (!m) return;
    m->test_file = path;
    m->test_first_line = first_line ? first_line : 1;
    u32 lines = 0;
    for (u64 i = 0; i < len; i++)
        if (text[i] == '\n') lines++;
    m->test_last_line = m->test_first_line + lines + 1;
}

bool vesk_notices_in_test(const AstModule *m, SrcPos pos) {
    const char *path = m ? vesk_arena_pos_path(m->arena, pos) : nullptr;
    if (!m || !m->test_file || !path) return false;
    if (pos.line < m->test_first_line || pos.line > m->test_last_line) return false;
    // Equal pointers settle the question without comparing the paths.
    return path == m->test_file || vesk_path_same(path, m->test_file);
}

// Returns false only for a named notice that cannot be used, with error set. An automatic search
// that finds nothing still returns true and at most sets warning. Both outputs are cleared first,
// so the caller can test them after any return.
bool vesk_notices_embed(Arena *arena, AstModule *m, SrcPos pos, const char *embed_dir, const char *file, u32 mode,
                        const char *notice_dir, const char *notice_written, const char **warning, const char **error) {
    *warning = nullptr;
    *error = nullptr;
    if (!m || mode == NOTICE_NONE) return true;
    if (vesk_notices_in_test(m, pos)) return true;
    char buf[kPathMax];
    if (mode == NOTICE_NAMED) {
        // Messages show the path as it was written when that is known, not the resolved one.
        const char *shown = notice_written ? notice_written : notice_dir ? notice_dir : "";
        u64 cap = std::strlen(shown) + 160;
        char *msg = static_cast<char *>(vesk_arena_alloc(arena, cap, 1));
        if (notice_dir && nt_abs(notice_dir, buf) && vesk_is_dir(buf)) {
            if (nt_has_license(buf)) {
                nt_add_dir(arena, m, buf);
                return true;
            }
            if (msg) std::snprintf(msg, cap, "@embed: notice: '%s' has no LICENSE (LICENSE, LICENSE.txt or LICENSE.md)", shown);
            *error = msg ? msg : "@embed: notice: no LICENSE";
            return false;
        }
        if (msg) std::snprintf(msg, cap, "@embed: notice: '%s' is not a directory (a notice names the directory holding the LICENSE)", shown);
        *error = msg ? msg : "@embed: notice: not a directory";
        return false;
    }
    char f[kPathMax], d[kPathMax], b[kPathMax], c[kPathMax];
    // Where no usable path can be formed the embed passes with no notice and no warning.
    if (!nt_abs(file, f) || ends_slash(f)) return true;
    std::memcpy(d, f, std::strlen(f) + 1);
    if (!cut_last(d)) return true;
    if (!nt_abs(embed_dir && *embed_dir ? embed_dir : ".", b)) return true;
    std::memcpy(c, b, std::strlen(b) + 1);
    // Raises c from the embedding directory until it contains the file's directory, which makes it
    // the upper limit of the search. From /p/src with a file in /p/assets/fonts, c becomes /p. If
    // no common ancestor exists, as on two drives, the search stays in the file's own directory.
    while (!is_within(c, d)) {
        if (ends_slash(c) || !cut_last(c)) {
            std::memcpy(c, d, std::strlen(d) + 1);
            break;
        }
    }
    char s[kPathMax];
    std::memcpy(s, d, std::strlen(d) + 1);
    if (nt_has_license(s)) {
        nt_add_dir(arena, m, s);
        return true;
    }
    // Climbs one level at a time up to and including c, so the nearest LICENSE wins. In the same
    // example assets is tried next and then /p.
    while (!same_folded(s, c) && !ends_slash(s) && std::strchr(s, '/')) {
        cut_last(s);
        if (nt_has_license(s)) {
            nt_add_dir(arena, m, s);
            return true;
        }
    }
    // A file under the directory that holds the root needs no warning. The root set for this
    // thread goes before the module's own path.
    const char *root = g_root ? g_root : m->path;
    if (root && nt_abs(root, buf) && std::strchr(buf, '/') && !ends_slash(buf)) {
        cut_last(buf);
        if (is_within(buf, f)) return true;
    }
    {
        std::lock_guard<std::mutex> hold(g_stdlib_lock);
        for (u32 i = 0; i < g_stdlib_count; i++)
            if (is_within(g_stdlib[i], f)) return true;
    }
    // Each file is warned about once per module. Warned files share the notices list with the
    // directories, so readers of the list must check which of the two fields a node has.
    for (NoticeNode *n = m->notices; n; n = n->next)
        if (n->warned && same_folded(n->warned, f)) return true;
    NoticeNode *node = vesk_arena_new<NoticeNode>(arena);
    if (node && (node->warned = arena_copy(arena, f))) {
        node->next = m->notices;
        m->notices = node;
    }
    u64 cap = std::strlen(file) + 200;
    char *msg = static_cast<char *>(vesk_arena_alloc(arena, cap, 1));
    if (msg)
        std::snprintf(msg, cap,
                      "'%s' is embedded without a notice: put a LICENSE beside it or above it, or write @embed(..., notice: \"dir\"), "
                      "or notice: null if it needs none",
                      file);
    *warning = msg;
    return true;
}

const char *vesk_notices_format(Arena *arena, const char *const *dirs, u32 count, u32 *out_len) {
    if (!count) return empty_text(out_len);
    struct Entry {
        std::string name;
        std::string dir;
    };
    std::vector<Entry> entries;
    try {
        for (u32 i = 0; i < count; i++) {
            bool seen = false;
            // Drops directories that differ only in letter case; the first spelling is kept.
            for (const Entry &e : entries) seen = seen || same_folded(e.dir.c_str(), dirs[i]);
            if (!seen) entries.push_back(Entry{entry_name(dirs[i]), dirs[i]});
        }
        // Names equal when folded are ordered by exact spelling and then by directory, so entries
        // with the same name still come out in a fixed order.
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
            if (int c = compare_folded(a.name, b.name)) return c < 0;
            if (a.name != b.name) return a.name < b.name;
            return a.dir < b.dir;
        });
    } catch (...) {
        return empty_text(out_len);
    }
    Text out;
    bool written = false;
    std::string equals(kRuleWidth, '='), dashes(kRuleWidth, '-');
    for (const Entry &e : entries) {
        char path[1040];
        // A directory whose LICENSE can no longer be found or read is left out, heading included.
        if (!file_in(e.dir.c_str(), kLicense, path)) continue;
        Text licence;
        if (!nt_file_text(path, &licence)) continue;
        // The blank line goes before each entry but the first, so the text neither starts nor ends
        // with one.
        if (written) out.add('\n');
        written = true;
        out.add(equals.data(), equals.size());
        out.add('\n');
        out.add(e.name.data(), e.name.size());
        out.add('\n');
        out.add(equals.data(), equals.size());
        out.add('\n');
        char source[1040];
        Text src;
        // The SOURCE text is optional and stands above the licence, with a dashed rule between
        // them.
        if (file_in(e.dir.c_str(), kSource, source) && nt_file_text(source, &src)) {
            out.add(src.bytes.data(), src.bytes.size());
            out.add(dashes.data(), dashes.size());
            out.add('\n');
        }
        out.add(licence.bytes.data(), licence.bytes.size());
        if (licence.failed || src.failed) out.failed = true;
    }
    // A failed append gives an empty text, not one with pieces missing.
    if (out.failed || out.bytes.empty()) return empty_text(out_len);
    char *text = static_cast<char *>(vesk_arena_alloc(arena, out.bytes.size() + 1, 1));
    if (!text) return empty_text(out_len);
    std::memcpy(text, out.bytes.data(), out.bytes.size());
    // The closing zero is not part of the reported length.
    text[out.bytes.size()] = 0;
    *out_len = u32(out.bytes.size());
    return text;
}

const char *vesk_notices_text(Arena *arena, const AstModule *m, u32 *out_len) {
    *out_len = 0;
    if (!m) return "";
    // Text already prepared on the module is returned as it is, and the directory list is then not
    // read.
    if (m->notices_ready) {
        if (!m->notices_text) return "";
        *out_len = m->notices_len;
        return m->notices_text;
    }
    std::vector<const char *> dirs;
    try {
        for (const NoticeNode *n = m->notices; n; n = n->next)
            if (n->dir) dirs.push_back(n->dir);
    } catch (...) {
        return "";
    }
    return vesk_notices_format(arena, dirs.data(), u32(dirs.size()), out_len);
}

void vesk_notices_fill(Arena *arena, AstModule *m) {
    if (!m || !m->notice_lit_count) return;
    u32 len = 0;
    // The text is built once and shared by all the literals, so the arena must live as long as
    // they do.
    const char *text = vesk_notices_text(arena, m, &len);
    for (u32 i = 0; i < m->notice_lit_count; i++) {
        m->notice_lits[i]->string_lit.text = text;
        m->notice_lits[i]->string_lit.text_len = len;
    }
}
