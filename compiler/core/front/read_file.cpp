// The whole-file reader. The split and the parse of the code region share one walk over the
// file's tokens. Regions merge in this order: #view, #shader, #bytecode(x64), #bytecode(arm64),
// #style, #resource, #localization, and in test mode #test with its fixtures. Each region's
// scanner starts at the region's first line, so every position is one of the file.
#include "read_file.h"

#include <cstdio>
#include <cstring>

#include "parser.h"
#include "platform.h"
#include "region_readers.h"
#include "scanner.h"
#include "test_region.h"

namespace {

// Passes every diagnostic on and counts the errors, for the readers whose result alone does
// not tell a failure.
struct Counted {
    DiagFn diag_fn;
    void *user;
    u32 errors;
};

void count_diag(const Diag *d, void *user) {
    Counted *c = static_cast<Counted *>(user);
    if (d->severity >= DIAG_ERROR) c->errors++;
    if (c->diag_fn) c->diag_fn(d, c->user);
}

const Region *region_of(const RegionList &regions, u32 kind) {
    for (u32 i = 0; i < regions.count; i++)
        if (regions.regions[i].kind == kind) return &regions.regions[i];
    return nullptr;
}

Scanner *region_scanner(Arena *arena, const Region &r, const char *path) {
    Scanner *s = vesk_scanner_create(arena, r.text, r.len, path);
    if (s && r.first_line > 1) vesk_scanner_set_line(s, r.first_line);
    return s;
}


void report_oom(Counted &c) {
    Diag d{};
    d.severity = DIAG_ERROR;
    d.message = vesk_arena_oom_message();
    count_diag(&d, &c);
}

// Diagnostics of a parse that runs while the split is still walking the file: kept until the
// split is known to succeed (then passed on in order) or to fail (then dropped: the split's
// error ends the reading alone, as when the split runs first).
struct HeldDiag {
    Diag diag;  // texts copied into the arena
    HeldDiag *next;
};

struct Held {
    Arena *arena;
    HeldDiag *first;
    HeldDiag **tail;
    u8 lost;  // a diagnostic did not fit in the arena
};

const char *arena_copy(Arena *arena, const char *text) {
    u64 n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(vesk_arena_alloc(arena, n, 1));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void hold_diag(const Diag *d, void *user) {
    Held *h = static_cast<Held *>(user);
    HeldDiag *kept = vesk_arena_new<HeldDiag>(h->arena);
    const char *message = kept ? arena_copy(h->arena, d->message ? d->message : "") : nullptr;
    const char *hint = kept && d->hint ? arena_copy(h->arena, d->hint) : nullptr;
    if (!message || (d->hint && !hint)) {
        h->lost = 1;
        return;
    }
    kept->diag = *d;
    kept->diag.message = message;
    kept->diag.hint = hint;
    *h->tail = kept;
    h->tail = &kept->next;
}

// The code region's tokens as the region walk takes them, comments left out, so the file is
// scanned once. The walk hands out what a scanner over the region would: the same tokens,
// positions and text pointers, and at the region's end the EOF such a scanner gives there.
// A preamble before "#code", or a byte-order mark opening the region after it, is read from
// text the walk does not see as one stretch: then the parse is done again once the split is
// known.
struct CodeFeed {
    RegionWalk *walk;
    Scanner *parse;      // the parser's scanner: its interpolation depth follows the walk's
    const char *region;  // text of the walk's current region when the last token came out
    Token end;           // handed out once the region has ended
    u8 ended;
    u8 redo;             // the parse must be done again from the split's regions
};

Token end_code(CodeFeed *f, Token eof, u32 depth) {
    f->ended = 1;
    f->end = eof;
    f->parse->interp_depth = depth;
    return eof;
}

// The walk has ended: the EOF a scanner over the region gives there.
[[gnu::noinline]] Token walk_ended(CodeFeed *f) {
    RegionWalk *w = f->walk;
    Token eof = w->eof;
    if (w->failed) eof = Token{TOK_EOF, {f->parse->path_id, 1, 1}, w->body + w->len, 0};
    eof.pos.path_id = f->parse->path_id;
    return end_code(f, eof, w->depth);
}

// t begins a marker line: the code region ends there, or an explicit one starts. True when
// the code ends, with *eof set.
[[gnu::noinline]] bool region_changed(CodeFeed *f, const Token &t, Token *eof) {
    RegionWalk *w = f->walk;
    f->region = w->current.text;
    if (w->current.kind != REGION_CODE) {
        *eof = end_code(f, Token{TOK_EOF, {f->parse->path_id, t.pos.line, 1}, t.text, 0}, 0);
        return true;
    }
    const Region &code = w->current;
    u64 rest = u64(w->body + w->len - code.text);
    if (w->out->preamble_len || vesk_bom_len(code.text, rest)) {
        f->redo = 1;
        *eof = end_code(f, Token{TOK_EOF, {f->parse->path_id, t.pos.line, 1}, t.text, 0}, 0);
        return true;
    }
    return false;
}

Token feed_code(void *user) {
    CodeFeed *f = static_cast<CodeFeed *>(user);
    if (f->ended) return f->end;
    RegionWalk *w = f->walk;
    for (;;) {
        Token t;
        if (!vesk_region_walk_next(w, &t)) return walk_ended(f);
        if (w->current.text != f->region) {
            Token eof;
            if (region_changed(f, t, &eof)) return eof;
        }
        if (t.text < w->current.text || t.type == TOK_COMMENT) continue;
        f->parse->interp_depth = w->depth;
        return t;
    }
}

// Splits the file and parses its code region in one walk. False when the split failed (its
// error was reported); *out is the module, or null after the parse's errors.
bool split_and_parse(Arena *arena, const SourceText *source, RegionList *regions, Counted &c, FnStream *stream,
                     AstModule **out) {
    *out = nullptr;
    RegionWalk walk;
    if (!vesk_region_walk_open(&walk, source, regions, count_diag, &c)) return vesk_region_walk_close(&walk) == 0;
    Scanner *code = vesk_scanner_create(arena, walk.body, walk.len, source->path);
    if (!code) {
        if (vesk_region_walk_close(&walk) != 0) return false;
        report_oom(c);
        return true;
    }
    // The walk scans in an arena of its own; its scanner stamps the parse's path id, so the
    // tokens it hands over name the file of the parse's table as they come.
    walk.scanner->path_id = code->path_id;
    CodeFeed feed{&walk, code, walk.current.text, {}, 0, 0};
    vesk_scanner_set_feed(code, feed_code, &feed);
    Held held{arena, nullptr, nullptr, 0};
    held.tail = &held.first;
    AstModule *m = stream ? vesk_parse_streamed(arena, code, hold_diag, &held, stream)
                          : vesk_parse(arena, code, hold_diag, &held);
    if (vesk_region_walk_close(&walk) != 0) return false;
    if (feed.redo && stream) stream->spoiled = 1;
    if (feed.redo) {
        code = vesk_code_scanner(arena, source->path, *regions);
        if (!code) {
            report_oom(c);
            return true;
        }
        *out = vesk_parse(arena, code, count_diag, &c);
        return true;
    }
    for (const HeldDiag *h = held.first; h; h = h->next) count_diag(&h->diag, &c);
    if (held.lost) report_oom(c);
    *out = m;
    return true;
}

// A step that failed without an error of its own could not get memory (a scanner or a record
// the arena refused): the read says so rather than failing without a word.
bool said(bool ok, Counted &c, u32 errors_before) {
    if (!ok && c.errors == errors_before) report_oom(c);
    return ok;
}

bool put_prelude_first(Arena *arena, AstModule *m, const ReadOptions &o, const char *path, Counted &c) {
    Scanner *s = vesk_scanner_create(arena, o.prelude, o.prelude_len, path);
    if (!s) {
        report_oom(c);
        return false;
    }
    AstModule *prelude = vesk_parse(arena, s, count_diag, &c);
    if (!prelude) return false;
    // A platform function the program declares itself as an extern keeps the program's
    // declaration: the built-in one is left out rather than defining the name twice.
    auto declared = [&](const AstFn *p) {
        for (const AstFn *f = m->functions; f; f = f->next)
            if (f->extern_ && !f->receiver && f->name_len == p->name_len && std::memcmp(f->name, p->name, p->name_len) == 0)
                return true;
        return false;
    };
    AstFn *first = nullptr, *last = nullptr;
    for (AstFn *f = prelude->functions, *next; f; f = next) {
        next = f->next;
        if (declared(f)) continue;
        f->synthesized = SYNTH_USER;
        f->next = nullptr;
        (last ? last->next : first) = f;
        last = f;
    }
    if (last) {
        last->next = m->functions;
        m->functions = first;
    }
    return true;
}

bool merge_tests(Arena *arena, AstModule *m, const Region &r, const char *path, Counted &c) {
    m->test_file = path;
    m->test_first_line = r.first_line ? r.first_line : 1;
    u32 lines = 0;
    for (u64 i = 0; i < r.len; i++) lines += r.text[i] == '\n';
    m->test_last_line = m->test_first_line + lines + 1;

    Scanner *s = region_scanner(arena, r, path);
    if (!s) {
        report_oom(c);
        return false;
    }
    u32 before = c.errors;
    AstConst *consts = nullptr, *vars = nullptr;
    AstFn *fns = vesk_parse_tests_of(arena, s, m, count_diag, &c, &consts, &vars);
    if (c.errors != before || !fns) return false;
    if (!vesk_coroutines_rewrite_calls(arena, m, fns, count_diag, &c)) return false;
    if (!vesk_merge_test_region(arena, m, fns, consts, vars, count_diag, &c)) return false;
    AstModule *fixtures = vesk_parse_test_fixtures_of(arena, r.text, r.len, path, r.first_line, m, count_diag, &c);
    if (c.errors != before) return false;
    vesk_merge_test_fixtures(m, fixtures);
    return true;
}

}  // namespace

Scanner *vesk_code_scanner(Arena *arena, const char *path, const RegionList &regions) {
    const Region *code = region_of(regions, REGION_CODE);
    Region r = code ? *code : Region{REGION_CODE, 1, "", 0};
    if (regions.preamble_len) {
        u64 n = regions.preamble_len + 1 + r.len;
        char *joined = static_cast<char *>(vesk_arena_alloc(arena, n, 1));
        if (!joined) return nullptr;
        std::memcpy(joined, regions.preamble, regions.preamble_len);
        joined[regions.preamble_len] = '\n';
        if (r.len) std::memcpy(joined + regions.preamble_len + 1, r.text, r.len);
        r = Region{REGION_CODE, 1, joined, n};
    }
    return region_scanner(arena, r, path);
}

AstModule *vesk_read_module(Arena *arena, const SourceText *source, const ReadOptions *options, DiagFn diag_fn,
                            void *user) {
    if (!arena || !source) return nullptr;
    ReadOptions none{};
    const ReadOptions &o = options ? *options : none;
    Counted c{diag_fn, user, 0};
    const char *path = source->path;
    RegionList regions{};
    u32 before = c.errors;
    AstModule *m = nullptr;
    if (!split_and_parse(arena, source, &regions, c, o.fn_stream, &m)) return nullptr;
    if (o.fn_stream && o.fn_stream->taken) {
        bool other = o.prelude || regions.preamble_len;
        for (u32 i = 0; i < regions.count; i++) other = other || regions.regions[i].kind != REGION_CODE;
        if (other) o.fn_stream->spoiled = 1;
        if (o.fn_stream->spoiled) return m;  // read again without the stream
    }
    if (!said(m != nullptr, c, before)) return nullptr;
    before = c.errors;
    // Only the code region can import a module here, so its parse alone decides what a second
    // read without the prelude would have made.
    bool code_alone = !regions.preamble_len;
    for (u32 i = 0; i < regions.count; i++) code_alone = code_alone && regions.regions[i].kind == REGION_CODE;
    bool leave_out = o.prelude && o.prelude_unless_imports && code_alone && vesk_ast_has_source_imports(m);
    if (leave_out) *o.prelude_unless_imports = 1;
    if (o.prelude && !leave_out && !said(put_prelude_first(arena, m, o, path, c), c, before)) return nullptr;

    // The readers that take a scanner over their region, in merge order.
    static const u32 kScanned[] = {REGION_VIEW, REGION_SHADER, REGION_BYTECODE_X64, REGION_BYTECODE_ARM64};
    for (u32 kind : kScanned) {
        const Region *r = region_of(regions, kind);
        if (!r) continue;
        Scanner *s = region_scanner(arena, *r, path);
        if (!s) {
            report_oom(c);
            return nullptr;
        }
        before = c.errors;
        bool ok = kind == REGION_VIEW     ? vesk_merge_view_region(arena, m, s, count_diag, &c)
                  : kind == REGION_SHADER ? vesk_merge_shader_region(arena, m, s, count_diag, &c)
                                          : vesk_merge_bytecode_region(arena, m, s, kind, count_diag, &c);
        if (!said(ok, c, before)) return nullptr;
    }
    before = c.errors;
    if (!said(vesk_merge_style_region(arena, m, region_of(regions, REGION_STYLE), path, 0, count_diag, &c), c,
              before))
        return nullptr;
    before = c.errors;
    if (!said(vesk_merge_resource_region(arena, m, region_of(regions, REGION_RESOURCE), path, count_diag, &c), c,
              before))
        return nullptr;
    before = c.errors;
    if (!said(vesk_merge_localization_region(arena, m, region_of(regions, REGION_LOCALIZATION), path, 0, count_diag,
                                             &c),
              c, before))
        return nullptr;
    const Region *tests = region_of(regions, REGION_TEST);
    before = c.errors;
    if (o.tests && tests && !said(merge_tests(arena, m, *tests, path, c), c, before)) return nullptr;
    return m;
}

VeskFileRead vesk_read_source(const char *path, char **out, u64 *out_len) {
    return vesk_read_regular(path, kVeskSourceMax, false, out, out_len);
}

bool vesk_read_problem(VeskFileRead r, const char *path, char *buf, u64 cap) {
    if (r == VESK_READ_NOT_REGULAR) std::snprintf(buf, cap, "'%s' is not a regular file", path);
    else if (r == VESK_READ_TOO_LARGE) std::snprintf(buf, cap, "'%s' is too large: a source file holds at most 256 MiB", path);
    else return false;
    return true;
}
