// Prints the host-exchange plans of the result types of a module's functions named
// __probe<k>, in order: "plan <k> <slots> <strings>", or "plan <k> refused <message>"; and
// writes the readers and writers of every plan (mode 1, prefix "__t<k>_", qualifier "__hx_")
// with the float helpers once into the output file, for a program to call.
//   hx_dump <module.vesk> <out.vesk>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comptime/host_exchange.h"
#include "front/read_file.h"

namespace {

// Resolves a type name for vesk_hx_plan, trying structs, then enums, then tagged types. The later
// loops test *s and *e before this function has necessarily stored anything there, so the caller
// must pass s, e and t pointing at null.
bool lookup(void *, const AstModule *m, const char *name, u32 len, const AstStruct **s, const AstEnum **e, const AstTagged **t,
            const AstModule **in, char *text, u32 text_cap, char *message, u32 message_cap) {
    std::string want(name, len);
    // There is no break, so of two structs with the same name the later one in the list wins.
    for (const AstStruct *x = m->structs; x; x = x->next)
        if (want == std::string(x->name, x->name_len)) *s = x;
    for (const AstEnum *x = m->enums; x && !*s; x = x->next)
        if (want == std::string(x->name, x->name_len)) *e = x;
    for (const AstTagged *x = m->taggeds; x && !*s && !*e; x = x->next)
        if (want == std::string(x->name, x->name_len)) *t = x;
    if (!*s && !*e && !*t) {
        std::snprintf(message, message_cap, "'%s' is not declared", want.c_str());
        return false;
    }
    *in = m;
    std::snprintf(text, text_cap, "%s", want.c_str());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hx_dump <module.vesk> <out.vesk>\n");
        return 2;
    }
    char *text = nullptr;
    u64 len = 0;
    if (vesk_read_source(argv[1], &text, &len) != VESK_READ_OK) {
        std::fprintf(stderr, "hx_dump: cannot read %s\n", argv[1]);
        return 1;
    }
    Arena *arena = vesk_arena_create(1 << 20);
    SourceText source{argv[1], text, len};
    // Diagnostics go to stderr, which leaves stdout with nothing but the plan lines.
    auto show = [](const Diag *d, void *) { std::fprintf(stderr, "%u:%u: %s\n", d->pos.line, d->pos.col, d->message); };
    AstModule *m = vesk_read_module(arena, &source, nullptr, show, nullptr);
    if (!m) {
        std::fprintf(stderr, "hx_dump: %s does not parse\n", argv[1]);
        vesk_arena_destroy(arena);
        std::free(text);
        return 1;
    }
    HxBuffer out{};
    // Probes must be numbered from 0 without gaps: with __probe0, __probe1 and __probe3, the
    // search for __probe2 fails and ends the loop, so __probe3 gets no line.
    for (u32 k = 0;; k++) {
        std::string probe = "__probe" + std::to_string(k);
        const AstFn *f = m->functions;
        while (f && std::string(f->name, f->name_len) != probe) f = f->next;
        if (!f) break;
        char why[512];
        HxPlan *p = vesk_hx_plan(arena, lookup, nullptr, m, f->ret, why, sizeof why);
        // A refusal is an expected result: it is printed, nothing is emitted for that k, and the
        // exit status stays unaffected.
        if (!p) {
            std::printf("plan %u refused %s\n", k, why);
            continue;
        }
        std::printf("plan %u %u %u\n", k, p->slots, p->strings);
        std::string prefix = "__t" + std::to_string(k) + "_";
        // The counter starts again at 1 for each plan, while the prefix changes with k (__t0_,
        // then __t1_).
        u32 counter = 1;
        vesk_hx_emit(&out, p, HX_MODE_ARRAYS, prefix.c_str(), "__hx_", &counter);
    }
    vesk_hx_float_helpers(&out, "__hx_");
    std::FILE *o = std::fopen(argv[2], "wb");
    // The file is already truncated by the open, so running out of memory in the buffer leaves it
    // empty and makes the exit status 1.
    bool ok = o && !out.oom && std::fwrite(out.text, 1, u64(out.len), o) == u64(out.len);
    // fclose stands first in the condition so that it runs even after a failed write; it can also
    // report buffered data that could not be flushed.
    if (o) ok = std::fclose(o) == 0 && ok;
    vesk_hx_buffer_free(&out);
    vesk_arena_destroy(arena);
    std::free(text);
    return ok ? 0 : 1;
}
