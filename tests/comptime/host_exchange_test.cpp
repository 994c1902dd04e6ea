// Host-exchange plans: the slots a type's values take, the types that stay in the game, and
// the glue printed from a plan in each of the three modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comptime/host_exchange.h"
#include "front/read_file.h"
#include "front/token.h"

namespace {

// The declarations the types of a case may name: a struct, a union, an enum, nesting.
const char kTypes[] =
    "struct Trio { a: i32; s: string; b: bool; }\n"
    "tagged Shape { Text { s: string; } Pair { f: f64; t: string; } Dot; }\n"
    "enum Kind : u8 { A = 0; B = 1; }\n"
    "struct Inner { k: i64; }\n"
    "struct Outer { i: Inner; j: Inner; }\n"
    "struct Empty { }\n"
    "struct Void { v: void; }\n"
    "const N: i64 = 4;\n";

// Parses the shared declarations plus a test's own probe functions and plans their types. The
// arena holds the module and the plans made from it, so a plan must not be used after its Plans
// object is gone; text is a member so that the source lives as long as the module.
struct Plans {
    Arena *arena = vesk_arena_create(1 << 20);
    std::string text;
    AstModule *module = nullptr;

    // A copy would share the arena pointer, and both destructors would destroy the same arena.
    Plans(const Plans &) = delete;
    explicit Plans(const std::string &probes) {
        text = kTypes + probes;
        SourceText source{"types.vesk", text.c_str(), text.size()};
        module = vesk_read_module(arena, &source, nullptr, nullptr, nullptr);
    }
    ~Plans() { vesk_arena_destroy(arena); }

    // Every named type of the module, spelled as written.
    static bool lookup(void *user, const AstModule *m, const char *name, u32 len, const AstStruct **s, const AstEnum **e,
                       const AstTagged **t, const AstModule **in, char *text, u32 text_cap, char *message, u32 message_cap) {
        (void)user;
        // The name comes with a length, so both sides become strings of exact length and a mere
        // prefix does not match.
        std::string want(name, len);
        // The outputs are written on a match and not cleared first, so the caller must pass them
        // as null. A struct is preferred to an enum and an enum to a tagged type, as each later
        // loop stops once an earlier one has found something.
        for (const AstStruct *x = m->structs; x; x = x->next)
            if (want == std::string(x->name, x->name_len)) *s = x;
        for (const AstEnum *x = m->enums; x && !*s; x = x->next)
            if (want == std::string(x->name, x->name_len)) *e = x;
        for (const AstTagged *x = m->taggeds; x && !*s && !*e; x = x->next)
            if (want == std::string(x->name, x->name_len)) *t = x;
        if (!*s && !*e && !*t) {
            std::snprintf(message, message_cap, "'%.*s' is not declared", int(len), name);
            return false;
        }
        *in = m;
        // The name is given back without a module prefix, which is why the plans' texts can be
        // compared with the types as written.
        std::snprintf(text, text_cap, "%s", want.c_str());
        return true;
    }

    // The plan of function `name`'s result type (or of its first parameter's).
    HxPlan *plan(const char *name, std::string *why, bool param = false) {
        char message[512];
        for (const AstFn *f = module ? module->functions : nullptr; f; f = f->next)
            if (std::string(f->name, f->name_len) == name) {
                HxPlan *p = vesk_hx_plan(arena, lookup, nullptr, module, param ? f->params[0].type : f->ret, message, sizeof message);
                *why = message;
                return p;
            }
        *why = "no such probe";
        // A missing function gets a reason of its own, so a misspelt probe is not mistaken for a
        // refused type.
        return nullptr;
    }
};

std::string printed(HxPlan *p, u32 mode, const char *q) {
    // A missing plan becomes a text that matches no expectation, so the test fails with a readable
    // difference instead of going on with a null plan.
    if (!p) return "(no plan)";
    HxBuffer b{};
    // Numbering starts again at 1 for each call, so the outermost type is Pr1 or Pw1 whatever was
    // printed before.
    u32 counter = 1;
    vesk_hx_emit(&b, p, mode, "P", q, &counter);
    // The text pointer may be null, and a std::string must not be built from null. The copy is
    // made before the buffer is freed.
    std::string s = b.text ? std::string(b.text, u64(b.len)) : std::string();
    vesk_hx_buffer_free(&b);
    return s;
}

// Slots count the non-string words and strings are counted apart. ?Trio takes a presence flag and
// Trio's two slots, so 3 and 1 string; i32 or Trio takes a flag, one slot for the i32 and two for
// Trio, so 4. [3]Trio is three times 2 slots and 1 string. Shape counts the strings of both
// variants, since Pair's string lies after Text's.
TEST(HostExchange, TypesTakeTheirSlotsOrStayInTheGame) {
    struct Case {
        const char *type;
        u32 slots, strings;   // when it crosses
        const char *refused;  // else why not
        bool param_flat, result_flat;
    } cases[] = {
        {"void", 0, 0, nullptr, false, false},
        {"bool", 1, 0, nullptr, false, false},
        {"u8", 1, 0, nullptr, false, false},
        {"color", 1, 0, nullptr, false, false},
        {"f32", 1, 0, nullptr, false, false},
        {"string", 0, 1, nullptr, false, false},
        {"Kind", 1, 0, nullptr, false, false},
        {"Trio", 2, 1, nullptr, true, true},
        {"Shape", 2, 2, nullptr, true, true},
        {"[4]u8", 4, 0, nullptr, true, true},
        {"[3]Trio", 6, 3, nullptr, true, true},
        {"?i64", 2, 0, nullptr, true, false},
        {"?string", 1, 1, nullptr, true, false},
        {"?Trio", 3, 1, nullptr, true, true},
        {"i32 or Kind", 3, 0, nullptr, true, false},
        {"i32 or Trio", 4, 1, nullptr, true, true},
        {"Trio or Kind", 4, 1, nullptr, true, true},
        {"void or Kind", 2, 0, nullptr, true, false},
        {"Outer", 2, 0, nullptr, true, true},
        {"Empty", 0, 0, nullptr, true, true},
        {"[65537]u8", 0, 0, "the value takes more than 65536 slots, the most that cross at once", false, false},
        {"[N]u8", 0, 0, "a fixed array crosses only with a literal length", false, false},
        {"[2]void", 0, 0, "an array of void does not cross", false, false},
        {"?void", 0, 0, "?void does not cross", false, false},
        {"i32 or void", 0, 0, "an error type must not be void", false, false},
        {"Void", 0, 0, "a void field does not cross", false, false},
        {"*i64", 0, 0, "a pointer stays in the game", false, false},
        {"[]i64", 0, 0, "a slice stays in the game", false, false},
        {"fn(i64) -> i64", 0, 0, "a function pointer stays in the game", false, false},
        {"any", 0, 0, "this primitive type does not cross", false, false},
        {"Missing", 0, 0, "'Missing' is not declared", false, false},
    };
    std::string probes;
    // The index in the name ties each function to its row, so rows can be added or moved without
    // renaming anything.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) probes += "fn probe" + std::to_string(i) + "() -> " + cases[i].type + " {}\n";
    Plans p(probes);
    ASSERT_NE(p.module, nullptr);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        std::string why;
        HxPlan *plan = p.plan(("probe" + std::to_string(i)).c_str(), &why);
        if (cases[i].refused) {
            // A refused type must give no plan as well as its exact reason. The loop then moves
            // on, because the checks below read through the plan.
            EXPECT_EQ(plan, nullptr) << cases[i].type;
            EXPECT_EQ(why, cases[i].refused) << cases[i].type;
            continue;
        }
        ASSERT_NE(plan, nullptr) << cases[i].type << ": " << why;
        EXPECT_EQ(plan->slots, cases[i].slots) << cases[i].type;
        EXPECT_EQ(plan->strings, cases[i].strings) << cases[i].type;
        EXPECT_EQ(vesk_hx_param_flat(plan), cases[i].param_flat) << cases[i].type;
        EXPECT_EQ(vesk_hx_result_flat(plan), cases[i].result_flat) << cases[i].type;
        EXPECT_STREQ(plan->text, cases[i].type) << cases[i].type;
    }
}

// A result crosses only as a function's own: inside an optional (the parser writes none there,
// a generator may) it is refused.
TEST(HostExchange, AResultInsideAnotherTypeIsRefused) {
    // No probes are needed: the shared declarations already hold Kind, the one name looked up
    // here.
    Plans p("");
    // The type tree is built by hand, since no source text gives this nesting. The nodes point at
    // one another and live on the stack, so they must stay in scope while they are planned.
    TypeRef kind{}, i32{}, result{}, optional{};
    kind.kind = TYPE_NAMED;
    kind.named.name = "Kind";
    kind.named.name_len = 4;
    i32.kind = TYPE_PRIM;
    i32.prim.prim = TOK_KW_I32;
    result.kind = TYPE_FALLIBLE;
    result.fallible.ok = &i32;
    result.fallible.err = &kind;
    optional.kind = TYPE_OPTIONAL;
    optional.optional.inner = &result;
    char why[512];
    EXPECT_EQ(vesk_hx_plan(p.arena, Plans::lookup, nullptr, p.module, &optional, why, sizeof why), nullptr);
    EXPECT_STREQ(why, "T or E is only a function's result");
    // The same node is planned again on its own and crosses, which shows that its place inside the
    // optional caused the refusal. Its three slots are the flag, the i32 and the Kind.
    HxPlan *r = vesk_hx_plan(p.arena, Plans::lookup, nullptr, p.module, &result, why, sizeof why);
    ASSERT_NE(r, nullptr) << why;
    EXPECT_EQ(r->slots, 3u);
}

TEST(HostExchange, ThirtyThreeLevelsNestTooDeeply) {
    // Optionals of structs: each level a struct holding an optional of the next.
    std::string decls;
    // L0 to L39 each hold an optional of the next, and L40, added after the loop, ends the chain
    // with a plain i64. The starting struct thus sets the depth: from L24 there are 17 structs and
    // 16 optionals, 33 levels, while from L26 there are 15 and 14, which is 29.
    for (int i = 0; i < 40; i++) decls += "struct L" + std::to_string(i) + " { n: ?L" + std::to_string(i + 1) + "; }\n";
    decls += "struct L40 { v: i64; }\n";
    decls += "fn deep() -> L24 {}\nfn fine() -> L26 {}\n";
    Plans p(decls);
    std::string why;
    EXPECT_EQ(p.plan("deep", &why), nullptr);
    EXPECT_EQ(why, "the type nests too deeply");
    HxPlan *fine = p.plan("fine", &why);
    ASSERT_NE(fine, nullptr) << why;
    // One flag for each of the 14 optionals between L26 and L40, and one slot for the final i64.
    EXPECT_EQ(fine->slots, 15u);
}

// The array mode reads r and rs and stores into s and ss, with b as the first slot and z as the
// first string. The host mode reads everything from a and hands strings over by calls, so there
// the order of the calls matters. The last argument is a name prefix in the first mode and a
// module name in the second.
TEST(HostExchange, PrintedReadersAndWritersFollowTheSlotLayout) {
    Plans p("fn trio() -> Trio {}\nfn shape() -> Shape {}\nfn bytes() -> [4]u8 {}\nfn ostr() -> ?string {}\n"
            "fn res() -> i32 or Trio {}\nfn outer() -> Outer {}\n");
    std::string why;
    // A struct of an i32, a string and a bool: the string from z, the bool from b + 1.
    EXPECT_EQ(printed(p.plan("trio", &why), HX_MODE_ARRAYS, "__q_"),
              "fn Pr1(r: *const i64, rs: *const string, b: i64, z: i64) -> Trio {\n"
              "    return Trio { a: (r[b] as i32); s: rs[z]; b: (r[b + 1] != 0); };\n}\n"
              "fn Pw1(v: Trio, s: *i64, ss: *string, b: i64, z: i64) {\n"
              "    s[b] = (v.a) as i64;\n    ss[z] = v.s;\n    if (v.b) { s[b + 1] = 1; } else { s[b + 1] = 0; }\n}\n");
    // The second variant's f64 at b + 1 and its string at z + 1 (z + 2 where each string is two
    // words); the host mode keeps the host's string sequence in step with empty strings.
    std::string shape = printed(p.plan("shape", &why), HX_MODE_ARRAYS, "__q_");
    EXPECT_NE(shape.find("if (t == 1) { return Shape.Pair { f: __q_f64_from(r[b + 1]); t: rs[z + 1]; }; }"), std::string::npos) << shape;
    EXPECT_NE(shape.find("    return Shape.Dot;\n"), std::string::npos) << shape;
    std::string host = printed(p.plan("shape", &why), HX_MODE_HOST, "game");
    EXPECT_NE(host.find("t: game.host_string_arg(a, z + 2); }; }"), std::string::npos) << host;
    // Shape has two strings, so each arm shown makes two string calls. Pair gives an empty one in
    // the place of Text's string and then its own x1; the Dot arm below gives two empty ones.
    EXPECT_NE(host.find("        Shape.Pair { f: x0; t: x1 } => {\n    o[b] = 1;\n game.host_return_string(\"\");"
                        "    o[b + 1] = game.host_f64_bits(x0);\n    game.host_return_string(x1);\n        }\n"),
              std::string::npos)
        << host;
    EXPECT_NE(host.find("        Shape.Dot => {\n    o[b] = 2;\n game.host_return_string(\"\"); game.host_return_string(\"\");"
                        "        }\n"),
              std::string::npos)
        << host;
    // Four u8 are read in a loop; an optional string written empty gives its host an empty string.
    EXPECT_EQ(printed(p.plan("bytes", &why), HX_MODE_ARRAYS, "__q_"),
              "fn Pr1(r: *const i64, rs: *const string, b: i64, z: i64) -> [4]u8 {\n"
              "    var v: [4]u8;\n    var i: i64 = 0;\n    while (i < 4) {\n        v[i] = (r[b + i * 1] as u8);\n"
              "        i = i + 1;\n    }\n    return v;\n}\n"
              "fn Pw1(v: [4]u8, s: *i64, ss: *string, b: i64, z: i64) {\n    var i: i64 = 0;\n    while (i < 4) {\n"
              "        s[b + i * 1] = (v[i]) as i64;\n        i = i + 1;\n    }\n}\n");
    // The null branch returns after its empty string. Falling through would set the flag to 1 and
    // hand over a second string.
    EXPECT_EQ(printed(p.plan("ostr", &why), HX_MODE_HOST, "game"),
              "fn Pr1(a: *const i64, b: i64, z: i64) -> ?string {\n    if (a[b] == 0) { return null; }\n"
              "    return game.host_string_arg(a, z);\n}\n"
              "fn Pw1(v: ?string, o: *i64, b: i64, z: i64) {\n    if (v == null) {\n    o[b] = 0; game.host_return_string(\"\");\n"
              "        return;\n    }\n    o[b] = 1;\n    game.host_return_string(v!);\n}\n");
    // A result has a reader alone; its members are printed first, under the numbers after its own.
    EXPECT_EQ(printed(p.plan("res", &why), HX_MODE_ARRAYS, "__q_"),
              "fn Pr2(r: *const i64, rs: *const string, b: i64, z: i64) -> Trio {\n"
              "    return Trio { a: (r[b] as i32); s: rs[z]; b: (r[b + 1] != 0); };\n}\n"
              "fn Pw2(v: Trio, s: *i64, ss: *string, b: i64, z: i64) {\n"
              "    s[b] = (v.a) as i64;\n    ss[z] = v.s;\n    if (v.b) { s[b + 1] = 1; } else { s[b + 1] = 0; }\n}\n"
              "fn Pr1(r: *const i64, rs: *const string, b: i64, z: i64) -> i32 or Trio {\n"
              "    if (r[b] != 0) { return Pr2(r, rs, b + 2, z); }\n    return (r[b + 1] as i32);\n}\n");
    // One struct used by two members is two nodes, printed twice under two numbers.
    std::string outer = printed(p.plan("outer", &why), HX_MODE_ARRAYS, "__q_");
    EXPECT_NE(outer.find("fn Pr2(r: *const i64, rs: *const string, b: i64, z: i64) -> Inner {"), std::string::npos) << outer;
    EXPECT_NE(outer.find("fn Pr3(r: *const i64, rs: *const string, b: i64, z: i64) -> Inner {"), std::string::npos) << outer;
    // Outer is number 1 and its members are 2 and 3. Inner takes one slot and no string, so j is
    // read from b + 1 while z stays the same for both.
    EXPECT_NE(outer.find("return Outer { i: Pr2(r, rs, b, z); j: Pr3(r, rs, b + 1, z); };"), std::string::npos) << outer;
}

TEST(HostExchange, ACallsResultIsWrittenAtItsOffsets) {
    // The layout is the flag in slot 0, Trio in slots 1 and 2, and Kind in slot 3.
    Plans p("fn res() -> Trio or Kind {}\n");
    std::string why;
    HxPlan *r = p.plan("res", &why);
    ASSERT_NE(r, nullptr) << why;
    HxBuffer b{};
    u32 counter = 1;
    // The functions are printed first because the text checked below calls Pw2, the writer of Trio
    // under the number it gets here.
    vesk_hx_emit(&b, r, HX_MODE_HOST, "P", "game", &counter);
    // Setting the length to zero drops those functions and keeps the buffer, so the comparison
    // sees just the text of the call.
    b.len = 0;
    vesk_hx_write_result(&b, r, HX_MODE_HOST, "P", "game", "f()", "0", "0");
    // The offsets are passed as text and pasted in, hence sums such as 0 + 3. On an error the flag
    // is 1, an empty string stands in for Trio's, and the return keeps the success part from
    // overwriting the flag with 0.
    EXPECT_EQ(std::string(b.text, u64(b.len)),
              "    let x: Trio = f() or {\n        o[0] = 1; game.host_return_string(\"\");\n        o[0 + 3] = (err) as i64;\n"
              "        return;\n    };\n    o[0] = 0;\n    Pw2(x, o, 0 + 1, 0);\n");
    vesk_hx_buffer_free(&b);
}

TEST(HostExchange, AnAppendAfterAFailureLeavesTheText) {
    HxBuffer b{};
    vesk_hx_printf(&b, "%s", "kept");
    // The flag is set by hand to stand for a failed allocation. Both a short append and one of
    // 2000 characters must then leave the text and the flag as they are.
    b.oom = 1;
    vesk_hx_printf(&b, "%s", "lost");
    std::string big(2000, 'x');
    vesk_hx_printf(&b, "%s", big.c_str());
    EXPECT_EQ(std::string(b.text, u64(b.len)), "kept");
    EXPECT_EQ(b.oom, 1);
    // The same buffer is used again after this, so the free must also clear the length and the
    // failure flag. The 4000 expected below are the two runs of 2000, with nothing left of the
    // earlier text.
    vesk_hx_buffer_free(&b);
    // A text longer than the stack buffer is appended whole.
    vesk_hx_printf(&b, "%s%s", big.c_str(), big.c_str());
    EXPECT_EQ(b.len, 4000);
    vesk_hx_buffer_free(&b);
}

}  // namespace
