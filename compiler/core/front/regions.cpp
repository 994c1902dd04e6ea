// The region splitter. The scanner runs over the whole file with comments kept, so that a
// '#' line inside a string, comment or interpolation from an earlier line is not a marker;
// the walk judges a line when the token that begins it comes out, so it needs no pass over
// the lines of its own.
#include <cstring>

#include "platform.h"
#include "regions.h"
#include "scanner.h"

struct RegionName {
    const char *name;
    u32 len;
    u32 kind;
};

static const RegionName region_table[] = {
    {"code", 4, REGION_CODE},
    {"view", 4, REGION_VIEW},
    {"style", 5, REGION_STYLE},
    {"shader", 6, REGION_SHADER},
    {"localization", 12, REGION_LOCALIZATION},
    {"resource", 8, REGION_RESOURCE},
    {"test", 4, REGION_TEST},
};

static const RegionName bytecode_archs[] = {
    {"x64", 3, REGION_BYTECODE_X64},
    {"arm64", 5, REGION_BYTECODE_ARM64},
};

static const char kArchMessage[] =
    "#bytecode needs its architecture: #bytecode(x64) or #bytecode(arm64)";
static const char kUnknownMessage[] = "unknown region marker";
static const char kDuplicateMessage[] = "duplicate region marker";
static const char kOrderMessage[] =
    "region out of order (must be: #code, #view, #style, #shader, #localization, #resource, "
    "#test, #bytecode(x64), #bytecode(arm64))";
static const char kCommentMessage[] =
    "unterminated block comment: the comment opened on this line never ends. Block comments "
    "nest, so a '/*' inside one opens another, which needs its own '*/'";

const char *vesk_bytecode_arch_name(u32 kind) {
    for (const RegionName &a : bytecode_archs)
        if (a.kind == kind) return a.name;
    return "?";
}

static bool name_is(const char *name, u64 len, const RegionName &r) {
    return len == r.len && memcmp(name, r.name, len) == 0;
}

enum MarkerResult { MARKER_NONE, MARKER_OK, MARKER_BAD };

// Judges a line that begins with '#' (trailing blanks already dropped).
static MarkerResult judge_marker(const char *line, u64 len, u32 *kind, const char **error) {
    if (len == 1) return MARKER_NONE;  // a lone '#' is text
    const char *name = line + 1;
    u64 n = len - 1;
    for (const RegionName &r : region_table) {
        if (name_is(name, n, r)) {
            *kind = r.kind;
            return MARKER_OK;
        }
    }
    if (n >= 8 && memcmp(name, "bytecode", 8) == 0 && (n == 8 || name[8] == '(')) {
        for (const RegionName &a : bytecode_archs) {
            if (n == 10 + a.len && memcmp(name + 9, a.name, a.len) == 0 && name[n - 1] == ')') {
                *kind = a.kind;
                return MARKER_OK;
            }
        }
        *error = kArchMessage;
        return MARKER_BAD;
    }
    *error = kUnknownMessage;
    return MARKER_BAD;
}

static void append(RegionList *out, u32 kind, u32 first_line, const char *text, u64 len) {
    if (out->count == kRegionKindCount) return;
    out->regions[out->count++] = {kind, first_line, text, len};
}

// Reports the split's one error; the walk ends.
static void report(RegionWalk *w, u32 line, u32 col, const char *message) {
    w->failed = 1;
    w->at_end = 1;
    if (!w->diag_fn) return;
    Diag d = {DIAG_ERROR, {0, line, col}, message, nullptr, w->path};
    w->diag_fn(&d, w->user);
}

// Judges the line that the token t begins, whose first byte is '#', as a marker; false after
// the error.
[[gnu::noinline]] static bool judge_line(RegionWalk *w, const Token &t) {
    const char *body = w->body;
    u64 pos = u64(t.text - body);
    const char *nl = static_cast<const char *>(memchr(body + pos, '\n', w->len - pos));
    u64 end = nl ? u64(nl - body) : w->len;
    u64 next = nl ? end + 1 : w->len;
    u64 trimmed = end;
    while (trimmed > pos && (body[trimmed - 1] == ' ' || body[trimmed - 1] == '\t' || body[trimmed - 1] == '\r'))
        trimmed--;
    u32 kind = 0;
    const char *error = nullptr;
    MarkerResult r = judge_marker(body + pos, trimmed - pos, &kind, &error);
    if (r == MARKER_OK) {
        if (w->seen[kind])
            error = kDuplicateMessage;
        else if (w->last_kind >= i32(kind))
            error = kOrderMessage;
    }
    u32 line_no = t.pos.line;
    if (error) {
        report(w, line_no, 1, error);
        return false;
    }
    if (r != MARKER_OK) return true;
    RegionList *out = w->out;
    const Region &cur = w->current;
    if (w->any_marker) {
        append(out, cur.kind, cur.first_line, cur.text, u64(body + pos - cur.text));
    } else if (pos > 0) {
        if (kind == REGION_CODE) {
            out->preamble = body;
            out->preamble_len = pos;
        } else {
            append(out, REGION_CODE, 1, body, pos);
        }
    }
    w->seen[kind] = 1;
    w->last_kind = i32(kind);
    w->any_marker = 1;
    w->current = {kind, line_no + 1, body + next, 0};
    return true;
}

bool vesk_region_walk_open(RegionWalk *w, const SourceText *source, RegionList *out, DiagFn diag_fn,
                           void *user) {
    memset(w, 0, sizeof *w);
    memset(out, 0, sizeof *out);
    const char *text = source->text ? source->text : "";
    u64 len = source->text ? source->len : 0;
    u64 bom = vesk_bom_len(text, len);
    w->path = source->path;
    w->body = text + bom;
    w->len = len - bom;
    w->out = out;
    w->diag_fn = diag_fn;
    w->user = user;
    w->current = {REGION_CODE, 1, w->body, 0};
    w->last_kind = -1;
    w->arena = vesk_arena_create(4096);
    w->scanner = w->arena ? vesk_scanner_create(w->arena, w->body, w->len, w->path) : nullptr;
    if (!w->scanner) {
        vesk_arena_destroy(w->arena);
        w->arena = nullptr;
        w->failed = 1;
        w->at_end = 1;
        return false;
    }
    vesk_scanner_keep_comments(w->scanner, true);
    return true;
}

// A '#' at the start of a line is a marker candidate when no earlier token reaches into the
// line (tokens never overlap, and an unterminated block comment takes the rest of the text)
// and the line does not begin inside an interpolation.
bool vesk_region_walk_next(RegionWalk *w, Token *out) {
    if (w->at_end) return false;
    Token t = vesk_scanner_next(w->scanner);
    if (t.type == TOK_EOF) {
        w->eof = t;
        w->at_end = 1;
        return false;
    }
    if ((t.type == TOK_HASH || t.type == TOK_COLOR_LIT) && w->depth == 0 && !w->comment_open &&
        (t.text == w->body || t.text[-1] == '\n') && !judge_line(w, t))
        return false;
    if (t.type == TOK_ERROR && t.len == 2 && t.text[0] == '/' && t.text[1] == '*' && !w->comment_open) {
        w->comment_open = 1;
        w->comment_pos = t.pos;
    }
    w->depth = w->scanner->interp_depth;
    *out = t;
    return true;
}

i32 vesk_region_walk_close(RegionWalk *w) {
    Token t;
    while (vesk_region_walk_next(w, &t)) {
    }
    if (!w->failed && w->comment_open) report(w, w->comment_pos.line, w->comment_pos.col, kCommentMessage);
    if (!w->failed) {
        const Region &cur = w->current;
        append(w->out, cur.kind, cur.first_line, cur.text, u64(w->body + w->len - cur.text));
    }
    vesk_arena_destroy(w->arena);
    w->arena = nullptr;
    w->scanner = nullptr;
    return w->failed ? -1 : 0;
}

i32 vesk_split_regions(const SourceText *source, RegionList *out, DiagFn diag_fn, void *user) {
    if (!out) return -1;
    memset(out, 0, sizeof *out);
    if (!source) return -1;
    RegionWalk w;
    vesk_region_walk_open(&w, source, out, diag_fn, user);
    return vesk_region_walk_close(&w);
}
