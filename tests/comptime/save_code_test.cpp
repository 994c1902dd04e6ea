// The generated save and load text of a component, byte for byte, and the vars it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comptime/comptime.h"
#include "comptime/host_exchange.h"
#include "front/arena.h"
#include "front/parser.h"
#include "front/scanner.h"

namespace {

// The parser and the generator both report through this callback. It keeps the message alone,
// without its position, and ends it with a newline, so an expected text of one line also proves
// that there was exactly one diagnostic.
void collect(const Diag *d, void *user) {
    auto *text = static_cast<std::string *>(user);
    *text += d->message;
    *text += "\n";
}

// `ok` stays false when the source does not parse or has no component, and `text` is filled only
// when `ok` is true. A failed case is told by `diags`.
struct Generated {
    bool ok = false;
    std::string text;
    std::string diags;
};

// The save text of the last component of the module.
Generated generate(const char *source) {
    Generated out;
    // The syntax tree and the generator's working data live in this arena, so it has to outlast
    // the call of ct_save_text.
    Arena *arena = vesk_arena_create(1 << 20);
    Scanner *sc = vesk_scanner_create(arena, source, u32(std::strlen(source)), "t.vesk");
    AstModule *m = vesk_parse(arena, sc, collect, &out.diags);
    // The components form a linked list in source order. With no module or an empty list `c` stays
    // null, the generator is skipped and `ok` keeps its false.
    AstComponent *c = m ? m->components : nullptr;
    while (c && c->next) c = c->next;
    if (c) {
        CtExec x{};
        x.arena = arena;
        x.module = m;
        x.diag = collect;
        // The same string collects the parse errors and the generator's, in the order they come.
        x.diag_user = &out.diags;
        HxBuffer buf{};
        out.ok = ct_save_text(&x, c, &buf);
        // The text is copied by its length before the buffer is freed, so the result owns its
        // bytes.
        if (out.ok) out.text.assign(buf.text, size_t(buf.len));
        // The buffer is freed after a refusal as well, since the generator may have written part
        // of the text before it stopped.
        vesk_hx_buffer_free(&buf);
    }
    // Nothing in `out` points into the arena: both strings hold copies, so it can go before the
    // return.
    vesk_arena_destroy(arena);
    return out;
}

// The start that the expected texts share: the component, the head of `__save` and the line that
// fetches the writer. A change in any of these lines fails the whole table at once.
const char kHead[] = "component __Save {\n    fn __save() -> i64 {\n        var __sw: __serial.Writer = __serial.writer();\n";

struct TextCase {
    const char *source;
    const char *text;  // after kHead
};

// The number in `__lv` is the var's place in the component, so a skipped var leaves a gap. The
// numbers of the temporaries fit one count over the values visited, first in the save and then in
// the loads. With `a` and `c` saved as 1 and 2, the loads go on with `__t3` and `__t4`. For the
// optional struct the save takes 1 to 4, so the load has 5 for the optional and 8 for the
// innermost integer.
TEST(SaveCode, TextsByteForByte) {
    const TextCase cases[] = {
        // No vars: a writer and nothing more, no readers, a load that does nothing.
        {"component K { }\n",
         "        return 0;\n    }\n    fn __load(same: bool) -> i64 {\n        return 0;\n    }\n}\n"},
        // A skipped var keeps its number; an i32 crosses as an i64 and is cast back, an i64 is not.
        {"component K { var a: i32 = 0; @serial.skip var b: i64 = 0; var c: i64 = 0; }\n",
         "        __sw.integer(__sw.ctx, \"a\", (a) as i64);\n"
         "        __sw.integer(__sw.ctx, \"c\", (c) as i64);\n"
         "        return 0;\n    }\n"
         "    fn __lv0() -> i64 {\n        var __sr: __serial.Reader = __serial.reader();\n"
         "        var __t3: i64 = 0;\n"
         "        if (!__sr.integer(__sr.ctx, \"a\", &__t3)) { return 1; }\n"
         "        a = __t3 as i32;\n"
         "        return 0;\n    }\n"
         "    fn __lv2() -> i64 {\n        var __sr: __serial.Reader = __serial.reader();\n"
         "        var __t4: i64 = 0;\n"
         "        if (!__sr.integer(__sr.ctx, \"c\", &__t4)) { return 1; }\n"
         "        c = __t4;\n"
         "        return 0;\n    }\n"
         "    fn __load(same: bool) -> i64 {\n"
         "        if (__lv0() != 0) {\n            if (same) { return 1; }\n"
         "            if (__serial.has(\"a\")) { __serial.retyped(\"a\"); }\n        }\n"
         "        if (__lv2() != 0) {\n            if (same) { return 1; }\n"
         "            if (__serial.has(\"c\")) { __serial.retyped(\"c\"); }\n        }\n"
         "        return 0;\n    }\n}\n"},
        // A renamed var is written, read and asked for under its key, escaped; retyped names the var.
        {"component K { @serial.rename(\"k\\\"\\\\z\") var n: bool = false; }\n",
         "        __sw.boolean(__sw.ctx, \"k\\\"\\\\z\", n);\n"
         "        return 0;\n    }\n"
         "    fn __lv0() -> i64 {\n        var __sr: __serial.Reader = __serial.reader();\n"
         "        var __t2: bool = false;\n"
         "        if (!__sr.boolean(__sr.ctx, \"k\\\"\\\\z\", &__t2)) { return 1; }\n"
         "        n = __t2;\n"
         "        return 0;\n    }\n"
         "    fn __load(same: bool) -> i64 {\n"
         "        if (__lv0() != 0) {\n            if (same) { return 1; }\n"
         "            if (__serial.has(\"k\\\"\\\\z\")) { __serial.retyped(\"n\"); }\n        }\n"
         "        return 0;\n    }\n}\n"},
        // A struct in a struct in an optional opens three reader scopes, and a failed read
        // inside leaves all three.
        {"struct In { v: i64; }\nstruct Out { i: In; }\ncomponent K { var o: ?Out = null; }\n",
         "        __sw.begin(__sw.ctx, \"o\");\n"
         "        if (o != null) {\n"
         "        __sw.boolean(__sw.ctx, \"some\", true);\n"
         "        __sw.begin(__sw.ctx, \"value\");\n"
         "        __sw.begin(__sw.ctx, \"i\");\n"
         "        __sw.integer(__sw.ctx, \"v\", ((o)!.i.v) as i64);\n"
         "        __sw.end(__sw.ctx);\n"
         "        __sw.end(__sw.ctx);\n"
         "        } else { __sw.boolean(__sw.ctx, \"some\", false); }\n"
         "        __sw.end(__sw.ctx);\n"
         "        return 0;\n    }\n"
         "    fn __lv0() -> i64 {\n        var __sr: __serial.Reader = __serial.reader();\n"
         "        if (!__sr.enter(__sr.ctx, \"o\")) { return 1; }\n"
         "        var __s5: bool = false;\n"
         "        if (!__sr.boolean(__sr.ctx, \"some\", &__s5)) { __sr.leave(__sr.ctx); return 1; }\n"
         "        if (__s5) {\n"
         "        var __v5: Out = Out { .. };\n"
         "        if (!__sr.enter(__sr.ctx, \"value\")) { __sr.leave(__sr.ctx); return 1; }\n"
         "        if (!__sr.enter(__sr.ctx, \"i\")) { __sr.leave(__sr.ctx); __sr.leave(__sr.ctx); return 1; }\n"
         "        var __t8: i64 = 0;\n"
         "        if (!__sr.integer(__sr.ctx, \"v\", &__t8)) { __sr.leave(__sr.ctx); __sr.leave(__sr.ctx); __sr.leave(__sr.ctx); return 1; }\n"
         "        __v5.i.v = __t8;\n"
         "        __sr.leave(__sr.ctx);\n"
         "        __sr.leave(__sr.ctx);\n"
         "        o = __v5;\n        } else { o = null; }\n"
         "        __sr.leave(__sr.ctx);\n"
         "        return 0;\n    }\n"
         "    fn __load(same: bool) -> i64 {\n"
         "        if (__lv0() != 0) {\n            if (same) { return 1; }\n"
         "            if (__serial.has(\"o\")) { __serial.retyped(\"o\"); }\n        }\n"
         "        return 0;\n    }\n}\n"},
    };
    for (const TextCase &t : cases) {
        Generated g = generate(t.source);
        // These are EXPECTs, so a wrong case prints its source and the later cases still run.
        EXPECT_TRUE(g.ok) << t.source << g.diags;
        EXPECT_EQ(g.text, std::string(kHead) + t.text) << t.source;
    }
}

// Each case must be refused with exactly the text given, one message and no more. The sizes sit
// just past their limits: 1025 elements where 1024 are allowed, and a key of 128 bytes where 127
// are.
TEST(SaveCode, VarsWithoutASavedForm) {
    // This key is built at run time, which is why the sources of this table are std::string and
    // not plain literals.
    const std::string key128(128, 'k');
    const std::string renamed = "component K { @serial.rename(\"" + key128 + "\") var n: i64 = 0; }\n";
    const struct {
        std::string source;
        const char *diags;
    } cases[] = {
        {"component K { var p: *i64 = null; }\n", "var 'p' of 'K' cannot be saved: a pointer has no saved form yet; mark it @serial.skip\n"},
        {"component K { var a: [1025]i64; }\n",
         "var 'a' of 'K' cannot be saved: a fixed array without a literal length up to 1024 has no saved form yet; mark it "
         "@serial.skip\n"},
        {"struct V { data: *i64; len: i64; cap: i64; }\ncomponent K { var v: V; }\n",
         "var 'v' of 'K' cannot be saved: a Vec has no saved form yet; mark it @serial.skip\n"},
        {"component K { var o: ??i64 = null; }\n",
         "var 'o' of 'K' cannot be saved: an optional of that type has no saved form yet; mark it @serial.skip\n"},
        {"component K { @serial.keep var n: i64 = 0; }\n",
         "var 'n' of 'K': a component var takes @serial.skip or @serial.rename(\"name\")\n"},
        // Only the first problem is reported.
        {"component K { var p: *i64 = null; var q: []i64; }\n",
         "var 'p' of 'K' cannot be saved: a pointer has no saved form yet; mark it @serial.skip\n"},
        // A key is never cut: past 127 bytes it is an error.
        {renamed, "var 'n' of 'K': its serial key is 128 bytes, a key is at most 127\n"},
    };
    for (const auto &t : cases) {
        Generated g = generate(t.source.c_str());
        EXPECT_FALSE(g.ok) << t.source;
        // The whole text is compared, so a parse error in a case's source would show up here and
        // could not pass for a refusal.
        EXPECT_EQ(g.diags, t.diags) << t.source;
    }
}

}  // namespace
