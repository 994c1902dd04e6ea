// Operator purity on small programs written as TAC text: each case gives the messages
// byte for byte (position, message and hint), or none.
#include <gtest/gtest.h>

#include "tac/purity.h"
#include "tac_text.h"

namespace {

struct Report {
    std::vector<std::string> lines;
};

void collect(const Diag *d, void *user) {
    auto *r = static_cast<Report *>(user);
    r->lines.push_back(std::to_string(d->pos.line) + ":" + std::to_string(d->pos.col) + " " + d->message);
    EXPECT_STREQ(d->hint, "an operator is a value computation: no extern fn, I/O, global mutated or allocation, in what it "
                          "calls either");
    EXPECT_EQ(d->severity, DIAG_ERROR);
}

// The messages for the functions given (a module with one string, two globals and a file).
std::vector<std::string> check(const std::string &functions, bool *pure = nullptr) {
    Arena *arena = vesk_arena_create(0);
    std::string text = "tac-full 1\nfiles\n  file 0 \"p.vesk\"\nstrings\n  str 0 \"s\"\nglobals\n  global 0 \"counter\" type=i64\n"
                       "  global 1 \"table\" type=ptr\nfunctions\n" +
                       functions + "end\n";
    Report r;
    if (TacModule *m = tac_from_text(arena, text)) {
        bool ok = tac_check_operator_purity(m, collect, &r);
        EXPECT_EQ(ok, r.lines.empty());
        if (pure) *pure = ok;
    }
    vesk_arena_destroy(arena);
    return r.lines;
}

// An operator method fn N "name" of Vec with two parameters, its body the lines given.
std::string op(u32 n, const std::string &name, const std::string &body, u32 regs = 6) {
    return "fn " + std::to_string(n) + " \"" + name + "\"\n  receiver \"Vec\"\n  layout params=2 locals=2 regs=" +
           std::to_string(regs) + "\n  reg_types i64 ptr" + std::string("") + [&] {
               std::string t;
               for (u32 i = 2; i < regs; i++) t += " ptr";
               return t;
           }() + "\n  block 0\n" + body;
}

std::string plain(u32 n, const std::string &name, const std::string &body, u32 params = 1) {
    return "fn " + std::to_string(n) + " \"" + name + "\"\n  layout params=" + std::to_string(params) +
           " regs=4\n  reg_types" + [&] {
               std::string t;
               for (u32 i = 0; i < 4; i++) t += " ptr";
               return t;
           }() + "\n  block 0\n" + body;
}

const std::string kExtern = "fn 9 \"puts\"\n  link_lib \"libc.so.6\"\n";

TEST(TacPurity, ThroughACalleeToAnExtern) {
    std::string fns = op(0, "op_add", "    call d=2 a=#1 x=0 @0:3:4\n    ret a=r2\n") +
                      plain(1, "helper", "    arg a=r0 b=#0\n    call a=#2 x=1 @0:9:2\n    ret\n") +
                      "fn 2 \"puts\"\n  link_lib \"libc.so.6\"\n";
    EXPECT_EQ(check(fns), std::vector<std::string>{"3:4 operator method Vec.op_add is not pure: it calls helper, which calls the "
                                                   "extern fn 'puts'"});
}

TEST(TacPurity, WritesThroughParametersAndGlobals) {
    // A field of its own parameter: pure.
    EXPECT_EQ(check(op(0, "op_eq", "    store_field a=r1 b=r0 x=8\n    ret a=r0\n")), std::vector<std::string>{});
    // Through a parameter slot loaded back: pure as well.
    EXPECT_EQ(check(op(0, "op_eq", "    load d=2 a=#1\n    store_ptr a=r2 b=r0 x=8\n    ret a=r0\n")), std::vector<std::string>{});
    // The address of a global handed to a function that writes through its parameter.
    std::string poke = plain(1, "poke", "    store_ptr a=r0 b=r0 x=8\n    ret\n");
    EXPECT_EQ(check(op(0, "op_eq", "    global_addr d=2 a=#0\n    arg a=r2 b=#0\n    call a=#1 x=1 @0:5:6\n    ret a=r0\n") + poke),
              std::vector<std::string>{"5:6 operator method Vec.op_eq is not pure: it gives a global's address to a function that "
                                       "writes through it, 'poke'"});
    // Directly.
    EXPECT_EQ(check(op(0, "op_sub", "    global_addr d=2 a=#1\n    move_bytes d=2 a=r1 b=r0 @0:2:2\n    ret a=r0\n")),
              std::vector<std::string>{"2:2 operator method Vec.op_sub is not pure: it writes to a global through its address"});
    // A global holding a pointer reads as a global's address; one holding a scalar does not.
    EXPECT_EQ(check(op(0, "op_lt", "    load_global d=2 a=#1\n    store_ptr a=r2 b=r0 x=8 @0:1:1\n    ret a=r0\n")).size(), 1u);
}

// A call's result carries what the callee's result is derived from: a helper that returns a
// global's address, or one that returns its argument when that argument is one.
TEST(TacPurity, ResultsCarryTheirTaint) {
    std::string global_of = plain(1, "global_of", "    global_addr d=1 a=#0\n    ret a=r1\n", 0);
    EXPECT_EQ(check(op(0, "op_mul", "    call d=2 a=#1 x=0\n    store_ptr a=r2 b=r0 x=8 @0:7:3\n    ret a=r0\n") + global_of),
              std::vector<std::string>{"7:3 operator method Vec.op_mul is not pure: it writes to a global through its address"});
    std::string id = plain(1, "id", "    ret a=r0\n");
    EXPECT_EQ(check(op(0, "op_div",
                       "    global_addr d=2 a=#0\n    arg a=r2 b=#0\n    call d=3 a=#1 x=1\n    atomic_add d=4 a=r3 b=r0 x=8 @0:8:1\n"
                       "    ret a=r0\n") +
                    id),
              std::vector<std::string>{"8:1 operator method Vec.op_div is not pure: it writes to a global through its address"});
    // Its own parameter through the same helper stays pure.
    EXPECT_EQ(check(op(0, "op_div", "    arg a=r1 b=#0\n    call d=3 a=#1 x=1\n    store_ptr a=r3 b=r0 x=8\n    ret a=r0\n") + id),
              std::vector<std::string>{});
}

TEST(TacPurity, Reasons) {
    struct Case {
        std::string body, want;
    } cases[] = {
        {"    string_concat d=2 a=r0 b=r1 @0:4:4\n", "4:4 operator method Vec.op_mul is not pure: it allocates"},
        {"    string_eq d=2 a=r0 b=r1\n    string_drop a=r0\n", ""},
        {"    call_ind d=2 a=r1 @0:1:2\n", "1:2 operator method Vec.op_mul is not pure: it calls through a function pointer"},
        {"    store_global a=#0 b=r0 @0:1:3\n", "1:3 operator method Vec.op_mul is not pure: it mutates the global 'counter'"},
        {"    store_global a=#7 b=r0 @0:1:4\n", "1:4 operator method Vec.op_mul is not pure: it mutates the global '?'"},
        {"    load_volatile d=2 a=r1 x=4 @0:1:5\n", "1:5 operator method Vec.op_mul is not pure: it performs a volatile access"},
        {"    heap_free a=r1 @0:1:6\n", "1:6 operator method Vec.op_mul is not pure: it allocates"},
        {"    int_to_str d=2 a=r0 @0:1:7\n    heap_alloc d=3 x=8 @0:1:8\n", "1:7 operator method Vec.op_mul is not pure: it allocates"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got = check(op(0, "op_mul", c.body + "    ret a=r0\n"));
        EXPECT_EQ(got, c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want}) << c.body;
    }
    std::string code = "fn 0 \"op_neg\"\n  receiver \"Vec\"\n  asm\n    conv 0 len=0\n    conv 1 len=0\n  block 0\n    asm @0:2:9\n";
    EXPECT_EQ(check(code), std::vector<std::string>{"2:9 operator method Vec.op_neg is not pure: it is machine code"});
}

TEST(TacPurity, OnlyOperatorMethods) {
    const std::string bad = "    string_concat d=2 a=r0 b=r1\n    ret a=r0\n";
    for (const char *name : {"op_ne", "op_neg2", "add", "op_"}) EXPECT_EQ(check(op(0, name, bad)), std::vector<std::string>{}) << name;
    for (const char *name : {"op_lte", "op_gte", "op_gt", "op_mod", "Vec.op_add", "a.b.op_eq"})
        EXPECT_EQ(check(op(0, name, bad)).size(), 1u) << name;
    // Without a receiver a function named op_add is no method.
    EXPECT_EQ(check(plain(0, "op_add", bad)), std::vector<std::string>{});
    bool pure = false;
    check("", &pure);
    EXPECT_TRUE(pure);
}

TEST(TacPurity, MutualRecursionEnds) {
    std::string fns = op(0, "op_add", "    arg a=r1 b=#0\n    call d=2 a=#1 x=1 @0:1:1\n    ret a=r2\n") +
                      plain(1, "ping", "    arg a=r0 b=#0\n    call d=1 a=#2 x=1 @0:2:2\n    ret a=r1\n") +
                      plain(2, "pong", "    arg a=r0 b=#0\n    call d=1 a=#0 x=1 @0:3:3\n    arg a=r0 b=#0\n    call d=1 a=#1 x=1\n"
                                       "    ret a=r1\n");
    EXPECT_EQ(check(fns), std::vector<std::string>{});
    // The same cycle where the far end writes a global: it is found through the cycle.
    std::string impure = op(0, "op_add", "    arg a=r1 b=#0\n    call d=2 a=#1 x=1 @0:1:1\n    ret a=r2\n") +
                         plain(1, "ping", "    arg a=r0 b=#0\n    call d=1 a=#2 x=1 @0:2:2\n    ret a=r1\n") +
                         plain(2, "pong", "    arg a=r0 b=#0\n    call d=1 a=#0 x=1 @0:3:3\n    store_global a=#0 b=r0 @0:4:4\n"
                                          "    ret a=r1\n");
    EXPECT_EQ(check(impure), std::vector<std::string>{"1:1 operator method Vec.op_add is not pure: it calls ping, which calls pong, "
                                                      "which mutates the global 'counter'"});
}

// A chain of 20 helpers: at most 16 callees are named, and none once the message has 468 bytes.
TEST(TacPurity, LongChainsAreCut) {
    auto chain = [](const std::string &prefix) {
        std::string fns = op(0, "op_add", "    call d=2 a=#1 x=0 @0:1:1\n    ret a=r2\n");
        for (u32 i = 1; i <= 20; i++) {
            std::string body = i < 20 ? "    call a=#" + std::to_string(i + 1) + " x=0\n    ret\n" : "    heap_free a=r0\n    ret\n";
            fns += plain(i, prefix + std::to_string(i), body);
        }
        return fns;
    };
    std::string want = "1:1 operator method Vec.op_add is not pure: it";
    for (u32 i = 1; i <= 16; i++) want += " calls f" + std::to_string(i) + ", which";
    EXPECT_EQ(check(chain("f")), std::vector<std::string>{want});
    // Names of 97 bytes: after four callees the message has 486 bytes, past 468, so it ends there.
    std::string longname(96, 'n');
    std::vector<std::string> got = check(chain(longname));
    ASSERT_EQ(got.size(), 1u);
    std::string msg = got[0].substr(4);
    size_t calls = 0;
    for (size_t at = msg.find(" calls "); at != std::string::npos; at = msg.find(" calls ", at + 1)) calls++;
    EXPECT_EQ(calls, 4u);
    EXPECT_GE(msg.size(), 468u);
    EXPECT_EQ(msg.size(), 486u);
}

}  // namespace
