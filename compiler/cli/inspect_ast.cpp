// The ast and view commands: read a file through the whole-file reader and print its syntax
// tree, or parse its #view region alone and list the components there.
#include "inspect_ast.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "compile/localization.h"
#include "front/arena.h"
#include "front/ast_dump.h"
#include "front/ast_dump_full.h"
#include "front/diag.h"
#include "front/out_buf.h"
#include "front/parser.h"
#include "front/read_file.h"
#include "front/regions.h"
#include "load.h"

namespace {

// The file and an arena for its compile, released together.
struct Loaded {
    char *text = nullptr;
    u64 len = 0;
    Arena *arena = nullptr;

    // False after reporting why the file cannot be worked on.
    bool open(const char *path) {
        VeskFileRead why;
        text = read_file(path, &len, &why);
        if (!text) {
            cli_read_failed(path, why);
            return false;
        }
        arena = vesk_arena_create(vesk_arena_size_for_source(len));
        if (!arena) {
            cli_error("%s\n", vesk_arena_oom_message());
            return false;
        }
        show_loaded_source(arena, path, text, len);
        return true;
    }
    ~Loaded() {
        forget_loaded_source();
        vesk_arena_destroy(arena);
        std::free(text);
    }
};

// Writes a name's bytes as they are.
void put_name(const char *s, u32 n) {
    if (s && n) std::fwrite(s, 1, n, stdout);
}

void list_component(const AstComponent *c) {
    std::fputs("component ", stdout);
    put_name(c->name, c->name_len);
    std::fputs(" {\n", stdout);
    for (u32 i = 0; c->props && i < c->prop_count; i++) {
        std::fputs("  prop ", stdout);
        put_name(c->props[i].name, c->props[i].name_len);
        std::fputs("\n", stdout);
    }
    for (u32 i = 0; c->vars && i < c->var_count; i++) {
        std::fputs("  var ", stdout);
        put_name(c->vars[i].name, c->vars[i].name_len);
        std::fputs("\n", stdout);
    }
    for (u32 i = 0; c->states && i < c->state_count; i++) {
        std::fputs("  state ", stdout);
        put_name(c->states[i].name, c->states[i].name_len);
        std::fputs("\n", stdout);
    }
    for (u32 i = 0; c->events && i < c->event_count; i++) {
        std::fputs("  event ", stdout);
        put_name(c->events[i].name, c->events[i].name_len);
        std::printf("(%u params)\n", c->events[i].params ? c->events[i].param_count : 0);
    }
    for (u32 i = 0; c->slots && i < c->slot_count; i++) {
        std::fputs("  slot ", stdout);
        put_name(c->slots[i].name, c->slots[i].name_len);
        std::fputs("\n", stdout);
    }
    for (const AstFn *f = c->methods; f; f = f->next) {
        std::fputs("  fn ", stdout);
        put_name(f->name, f->name_len);
        std::printf("(%u params)\n", f->params ? f->param_count : 0);
    }
    std::printf("  view: %s\n}\n", c->view ? "yes" : "no");
}

// A reading of the file that hands each finished plain function to the dump as it is parsed,
// so that a large file's tree is never held whole: the functions' text gathers in blocks
// (the dump writes functions last), and the diagnostics wait until the reading is known good.
struct Streamed {
    struct Block {
        char *bytes;
        u64 len;
    };
    static constexpr u64 kBlock = 1u << 20;
    std::vector<Block> blocks;
    u64 kept = 0;
    u64 limit = 0;               // more text than this (a dump that grows with the square of a
                                 // nesting) is written straight out by a reading without a stream
    bool out_of_memory = false;  // or over the limit
    struct Held {
        Diag diag;
        std::string message, hint;
    };
    std::vector<Held> diags;
    OutBuf out;
    Arena *arena = nullptr;

    ~Streamed() {
        for (Block &b : blocks) std::free(b.bytes);
        vesk_arena_destroy(arena);
    }
};

void keep_text(void *user, const char *bytes, u64 len) {
    Streamed *s = static_cast<Streamed *>(user);
    if (len > s->limit - s->kept) {
        s->out_of_memory = true;
        s->out.spill = nullptr;  // the rest of the dump is dropped at once
        s->out.cut = 1;
        return;
    }
    s->kept += len;
    while (len && !s->out_of_memory) {
        if (s->blocks.empty() || s->blocks.back().len == Streamed::kBlock) {
            char *bytes_of = static_cast<char *>(std::malloc(Streamed::kBlock));
            if (!bytes_of) {
                s->out_of_memory = true;
                return;
            }
            s->blocks.push_back({bytes_of, 0});
        }
        Streamed::Block &b = s->blocks.back();
        u64 n = len < Streamed::kBlock - b.len ? len : Streamed::kBlock - b.len;
        std::memcpy(b.bytes + b.len, bytes, size_t(n));
        b.len += n;
        bytes += n;
        len -= n;
    }
}

bool take_fn(void *user, const AstFn *f) {
    Streamed *s = static_cast<Streamed *>(user);
    vesk_ast_dump_fn_entry(f, &s->out);
    return !s->out_of_memory;
}

void write_taken(void *user, OutBuf *out) {
    for (const Streamed::Block &b : static_cast<Streamed *>(user)->blocks) ob_put(out, b.bytes, b.len);
}

void hold_diag(const Diag *d, void *user) {
    Streamed *s = static_cast<Streamed *>(user);
    s->diags.push_back({*d, d->message ? d->message : "", d->hint ? d->hint : ""});
}

// The readable dump of a file read with a function stream; false when the reading must be
// done again without one.
bool dump_streamed(const SourceText &source, i32 *status) {
    Streamed s;
    s.limit = 2 * source.len + (16u << 20);
    ob_open_spill(&s.out, keep_text, &s);
    s.arena = vesk_arena_create(4u << 20);
    if (!s.arena) return false;
    FnStream stream{take_fn, &s, 0, 0, 0};
    ReadOptions options{};
    options.fn_stream = &stream;
    AstModule *m = vesk_read_module(s.arena, &source, &options, hold_diag, &s);
    ob_flush(&s.out);
    if (stream.spoiled || s.out_of_memory || (!m && stream.taken)) return false;
    for (Streamed::Held &h : s.diags) {
        h.diag.message = h.message.c_str();
        h.diag.hint = h.diag.hint ? h.hint.c_str() : nullptr;
        vesk_diag_render_fn(&h.diag, &g_diag_ctx);
    }
    if (!m) {
        *status = 1;
        return true;
    }
    vesk_ast_dump_after(m, stdout, write_taken, &s);
    std::fflush(stdout);
    *status = 0;
    return true;
}

}  // namespace

int cmd_ast(const char *path, bool full, bool tests) {
    Loaded file;
    if (!file.open(path)) return 1;
    SourceText source{path, file.text, file.len};
    i32 status = 0;
    if (!full && !tests && dump_streamed(source, &status)) return status;
    ReadOptions options{};
    options.tests = tests;
    AstModule *m = vesk_read_module(file.arena, &source, &options, vesk_diag_render_fn, &g_diag_ctx);
    if (!m || !vesk_localize_module(file.arena, m, vesk_diag_render_fn, &g_diag_ctx)) return 1;
    if (full) vesk_ast_dump_full(m, stdout);
    else vesk_ast_dump(m, stdout);
    std::fflush(stdout);
    return 0;
}

int cmd_view(const char *path) {
    Loaded file;
    if (!file.open(path)) return 1;
    SourceText source{path, file.text, file.len};
    RegionList regions{};
    if (vesk_split_regions(&source, &regions, vesk_diag_render_fn, &g_diag_ctx) != 0) return 1;
    const Region *view = nullptr;
    for (u32 i = 0; i < regions.count && !view; i++)
        if (regions.regions[i].kind == REGION_VIEW) view = &regions.regions[i];
    if (!view) {
        std::fputs("no #view region found\n", stderr);
        return 1;
    }
    // Positions count from the region's own first line; no diagnostic is shown.
    Scanner *s = vesk_scanner_create(file.arena, view->text, view->len, path);
    AstComponent *list = s ? vesk_parse_view(file.arena, s, nullptr, nullptr) : nullptr;
    if (!list) {
        cli_error("view parse failed\n");
        return 1;
    }
    for (const AstComponent *c = list; c; c = c->next) list_component(c);
    std::fflush(stdout);
    return 0;
}
