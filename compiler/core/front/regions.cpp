// The region splitter. The scanner runs over the whole file with comments kept, so that a
// '#' line inside a string, comment or interpolation from an earlier line is not a marker.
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

// The scanner's walk over the body, one token ahead of the line being judged.
struct TokenWalk {
    Scanner *scanner;
    const char *body;
    u64 len;
    Token held;        // fetched but starting at or after the line being judged
    bool has_held;
    bool at_eof;
    u64 furthest_end;  // furthest byte any taken token reaches
    u32 depth;         // interpolation depth after the last token taken
    bool comment_open; // an unterminated block comment was met
    SrcPos comment_pos;
};

// Takes every token that starts before limit.
static void take_tokens(TokenWalk *w, u64 limit) {
    while (!w->at_eof) {
        if (!w->has_held) {
            w->held = vesk_scanner_next(w->scanner);
            w->has_held = true;
        }
        const Token &t = w->held;
        if (t.type == TOK_EOF) {
            w->at_eof = true;
            return;
        }
        u64 start = u64(t.text - w->body);
        if (start >= limit) return;
        w->has_held = false;
        u64 end = start + t.len;
        if (t.type == TOK_ERROR && t.len == 2 && t.text[0] == '/' && t.text[1] == '*') {
            end = w->len;
            if (!w->comment_open) {
                w->comment_open = true;
                w->comment_pos = t.pos;
            }
        }
        if (end > w->furthest_end) w->furthest_end = end;
        w->depth = vesk_scanner_interp_depth(w->scanner);
    }
}

static void append(RegionList *out, u32 kind, u32 first_line, const char *text, u64 len) {
    if (out->count == kRegionKindCount) return;
    out->regions[out->count++] = {kind, first_line, text, len};
}

static void report(DiagFn fn, void *user, const char *path, u32 line, u32 col,
                   const char *message) {
    if (!fn) return;
    Diag d = {DIAG_ERROR, {path, line, col}, message, nullptr};
    fn(&d, user);
}

static i32 split(const SourceText *source, const char *body, u64 n, Scanner *scanner,
                 RegionList *out, DiagFn fn, void *user) {
    TokenWalk w = {};
    w.scanner = scanner;
    w.body = body;
    w.len = n;

    Region current = {REGION_CODE, 1, body, 0};
    bool any_marker = false;
    i32 last_kind = -1;
    bool seen[kRegionKindCount] = {};

    u64 pos = 0;
    u32 line_no = 1;
    while (pos < n) {
        const char *nl = static_cast<const char *>(memchr(body + pos, '\n', n - pos));
        u64 end = nl ? u64(nl - body) : n;
        u64 next = nl ? end + 1 : n;
        take_tokens(&w, pos);
        if (w.depth == 0 && pos >= w.furthest_end && end > pos && body[pos] == '#') {
            u64 trimmed = end;
            while (trimmed > pos && (body[trimmed - 1] == ' ' || body[trimmed - 1] == '\t' ||
                                     body[trimmed - 1] == '\r'))
                trimmed--;
            u32 kind = 0;
            const char *error = nullptr;
            MarkerResult r = judge_marker(body + pos, trimmed - pos, &kind, &error);
            if (r == MARKER_OK) {
                if (seen[kind])
                    error = kDuplicateMessage;
                else if (last_kind >= i32(kind))
                    error = kOrderMessage;
            }
            if (error) {
                report(fn, user, source->path, line_no, 1, error);
                return -1;
            }
            if (r == MARKER_OK) {
                if (any_marker) {
                    append(out, current.kind, current.first_line, current.text,
                           u64(body + pos - current.text));
                } else if (pos > 0) {
                    if (kind == REGION_CODE) {
                        out->preamble = body;
                        out->preamble_len = pos;
                    } else {
                        append(out, REGION_CODE, 1, body, pos);
                    }
                }
                seen[kind] = true;
                last_kind = i32(kind);
                any_marker = true;
                current = {kind, line_no + 1, body + next, 0};
            }
        }
        pos = next;
        line_no++;
    }
    take_tokens(&w, ~u64(0));  // only to find an unterminated block comment
    if (w.comment_open) {
        report(fn, user, source->path, w.comment_pos.line, w.comment_pos.col, kCommentMessage);
        return -1;
    }
    append(out, current.kind, current.first_line, current.text, u64(body + n - current.text));
    return 0;
}

i32 vesk_split_regions(const SourceText *source, RegionList *out, DiagFn diag_fn, void *user) {
    if (!out) return -1;
    memset(out, 0, sizeof *out);
    if (!source) return -1;
    const char *text = source->text ? source->text : "";
    u64 len = source->text ? source->len : 0;
    u64 bom = vesk_bom_len(text, len);
    Arena *arena = vesk_arena_create(4096);
    if (!arena) return -1;
    i32 result = -1;
    Scanner *scanner = vesk_scanner_create(arena, text + bom, len - bom, source->path);
    if (scanner) {
        vesk_scanner_keep_comments(scanner, true);
        result = split(source, text + bom, len - bom, scanner, out, diag_fn, user);
    }
    vesk_arena_destroy(arena);
    return result;
}
