// The text of host entry adapters, byte for byte, and the functions they refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "comptime/comptime.h"
#include "comptime/host_exchange.h"
#include "front/arena.h"
#include "front/parser.h"
#include "front/scanner.h"

namespace {

// Diagnostic callback for both parses and the adapter call. The user pointer is the std::string to
// extend, and a newline closes each message, so one string holds the reports of all three steps in
// order.
void collect(const Diag *d, void *user) {
    auto *text = static_cast<std::string *>(user);
    *text += d->message;
    *text += "\n";
}

// Each function exercises one form: plain scalars with a string, an optional string result, a
// struct in both directions, and a void parameter. The expected adapter texts repeat these names,
// types and field orders, so an edit here changes them too.
const char kModule[] =
    "pub struct Pos { x: i64; y: i64; }\n"
    "pub fn score(n: i64, f: f64, s: string, b: bool) -> i64 { return n; }\n"
    "pub fn find(n: i64) -> ?string { return null; }\n"
    "pub fn here(p: Pos) -> Pos { return p; }\n"
    "pub fn nothing(v: void) -> i64 { return 0; }\n";

// ok stays false and text empty when a parse fails or the name is not found, so a failed set-up
// reads like a refusal; diags tells them apart.
struct Adapted {
    bool ok = false;
    std::string text;
    std::string diags;
};

// The adapter of the function of kModule, imported as m by a host that imports vm.
Adapted adapt(const char *name) {
    Adapted out;
    Arena *arena = vesk_arena_create(1 << 20);
    // The size less one leaves the array's terminating zero out of the source.
    Scanner *ms = vesk_scanner_create(arena, kModule, u32(sizeof kModule - 1), "m.vesk");
    AstModule *m = vesk_parse(arena, ms, collect, &out.diags);
    const char host_text[] = "import vm from \"vm\";\nimport m from \"m\";\nfn main() -> i32 { return 0; }\n";
    Scanner *hs = vesk_scanner_create(arena, host_text, u32(sizeof host_text - 1), "host.vesk");
    AstModule *host = vesk_parse(arena, hs, collect, &out.diags);
    const AstFn *f = nullptr;
    for (const AstFn *g = m ? m->functions : nullptr; g; g = g->next)
        if (g->name_len == std::strlen(name) && std::memcmp(g->name, name, g->name_len) == 0) f = g;
    if (host && f) {
        // The host is parsed on its own, so its import of m is tied to the parsed module by hand
        // before the adapter is made. The import of vm is left as the parser made it.
        for (AstImport *im = host->imports; im; im = im->next)
            if (im->local_len == 1 && im->local[0] == 'm') im->module = m;
        CtExec x{};
        x.arena = arena;
        x.module = host;
        x.diag = collect;
        x.diag_user = &out.diags;
        HxBuffer buf{};
        out.ok = ct_host_adapter_text(&x, SrcPos{}, "m", 1, m, f, &buf);
        // The text is copied out before the buffer is freed and the arena destroyed, so the
        // returned value depends on neither. The free also runs after a refusal.
        if (out.ok) out.text.assign(buf.text, size_t(buf.len));
        vesk_hx_buffer_free(&buf);
    }
    vesk_arena_destroy(arena);
    return out;
}

// For find this gives a function m__host__find__entry that returns the address of m__host__find as
// an i64. The pattern starts at the parameter list because entry() writes the name before it.
const char kEntry[] = "() -> i64 {\n    return (m__host__%s as extern fn(*const i64, *i64)) as i64;\n}\n";

std::string entry(const char *name) {
    char text[256];
    std::snprintf(text, sizeof text, kEntry, name);
    return std::string("fn m__host__") + name + "__entry" + text;
}

// In the struct case the numbers 1 and 2 belong to the parameter and the result. Both get a reader
// and a writer, yet the adapter calls just r1, to build p0, and w2, to store x from word 8.
TEST(HostAdapter, TextsByteForByte) {
    const struct {
        const char *fn;
        const char *text;  // before the entry
    } cases[] = {
        // Simple: words 0, 1, 2 and 3 (the string), 4; the result from word 0.
        {"score",
         "fn m__host__score(a: *const i64, o: *i64) {\n"
         "    let p0: i64 = a[0] as i64;\n"
         "    let p1: f64 = vm.host_f64_arg(a[1]);\n"
         "    let p2: string = vm.host_string_arg(a, 2);\n"
         "    let p3: bool = a[4] != 0;\n"
         "    let r: i64 = m.score(p0, p1, p2, p3);\n"
         "    o[0] = (r) as i64;\n"
         "}\n"},
        // An optional string: word 0 says whether it is there, the text is handed over.
        {"find",
         "fn m__host__find(a: *const i64, o: *i64) {\n"
         "    let p0: i64 = a[0] as i64;\n"
         "    let r: ?string = m.find(p0);\n"
         "    if (r != null) {\n"
         "    o[0] = 1;\n"
         "    vm.host_return_string(r!);\n"
         "    } else { o[0] = 0; }\n"
         "}\n"},
        // A struct: the flat form, its result slots from word 8, its type named through m.
        {"here",
         "fn m__host__here__r1(a: *const i64, b: i64, z: i64) -> m.Pos {\n"
         "    return m.Pos { x: a[b]; y: a[b + 1]; };\n"
         "}\n"
         "fn m__host__here__w1(v: m.Pos, o: *i64, b: i64, z: i64) {\n"
         "    o[b] = (v.x) as i64;\n"
         "    o[b + 1] = (v.y) as i64;\n"
         "}\n"
         "fn m__host__here__r2(a: *const i64, b: i64, z: i64) -> m.Pos {\n"
         "    return m.Pos { x: a[b]; y: a[b + 1]; };\n"
         "}\n"
         "fn m__host__here__w2(v: m.Pos, o: *i64, b: i64, z: i64) {\n"
         "    o[b] = (v.x) as i64;\n"
         "    o[b + 1] = (v.y) as i64;\n"
         "}\n"
         "fn m__host__here(a: *const i64, o: *i64) {\n"
         "    let p0: m.Pos = m__host__here__r1(a, 0, 2);\n"
         "    let x: m.Pos = m.here(p0);\n"
         "    m__host__here__w2(x, o, 8, 0);\n"
         "}\n"},
    };
    for (const auto &t : cases) {
        Adapted a = adapt(t.fn);
        EXPECT_TRUE(a.ok) << t.fn << ": " << a.diags;
        EXPECT_EQ(a.text, std::string(t.text) + entry(t.fn)) << t.fn;
    }
}

TEST(HostAdapter, RefusedWithTheirReasons) {
    Adapted a = adapt("nothing");
    EXPECT_FALSE(a.ok);
    // Comparing the whole string also checks that neither parse reported anything, since their
    // messages would stand before this one.
    EXPECT_EQ(a.diags, "vm.host: parameter 'v' of 'm.nothing' does not cross to a script: void is not a parameter type\n");
}

}  // namespace
