// The vector and volatile lowering at the instruction level: access widths and counts of
// volatile places, lane-index checks, literal assignments built aside, the CPU checks left
// out under a guard, and the test mask fixed into the code when the lowering run starts.
#include <thread>

#include "lower/vec.h"
#include "lower_fixture.h"

namespace {

struct Count {
    u32 n = 0;
    u32 width = 0;      // of the last one
    u32 addr = kTacNoReg;  // its address register
};

Count count_op(const TacFn *f, u32 op) {
    Count c;
    for (u32 b = 0; f && b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].count; i++) {
            const TacIns &ins = f->blocks[b].ins[i];
            if (ins.op != op) continue;
            c.n++;
            c.width = ins.x;
            c.addr = u32(ins.a.value);
        }
    return c;
}

u32 count_vec(const TacFn *f, u32 vop) {
    u32 n = 0;
    for (u32 b = 0; f && b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].count; i++)
            if (f->blocks[b].ins[i].op == TAC_VEC && (f->blocks[b].ins[i].x & 0xFF) == vop) n++;
    return n;
}

struct Lowerer : LowerFixture {
    void TestBody() override {}
};

const char kRegs[] = "struct Regs { ctrl: u32, status: u32 }\n";

}  // namespace

struct VecLowering : LowerFixture {
    void TearDown() override { vesk_set_cpu_feature_mask(~u64(0)); }
};

TEST_F(VecLowering, VolatileAccessesMoveOneScalarEach) {
    struct Case {
        const char *name;
        const char *body;
        u32 loads, stores, width;
        bool same_addr;
        u32 bounds_traps;
    } cases[] = {
        {"or-assign of a u32 field", "r.status |= 1;", 1, 1, 4, true, 0},
        {"a field at offset 0", "r.ctrl = 3;", 0, 1, 4, false, 0},
        {"element 3 of eight u16", "h[3] = 7;", 0, 1, 2, false, 0},
        {"a variable element", "var i = 2; h[i] = 7;", 0, 1, 2, false, 1},
        {"a read of an element", "var x = h[1]; x += 1;", 1, 0, 2, false, 0},
    };
    for (const Case &c : cases) {
        std::string src = std::string(kRegs) + "fn main() -> i32 {\n    var regs: Regs;\n    var half: [8]u16 = [0, 0, 0, 0, 0, 0, 0, 0];\n" +
                          "    let r: *volatile Regs = &regs;\n    let h: *volatile [8]u16 = &half;\n    " + c.body + "\n    return 0;\n}\n";
        TacModule *m = lower(src);
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_TRUE(diags.empty()) << c.name << ": " << diags[0];
        const TacFn *f = fn(m, "main");
        Count l = count_op(f, TAC_LOAD_VOLATILE), s = count_op(f, TAC_STORE_VOLATILE);
        EXPECT_EQ(l.n, c.loads) << c.name;
        EXPECT_EQ(s.n, c.stores) << c.name;
        EXPECT_EQ(c.stores ? s.width : l.width, c.width) << c.name;
        if (c.same_addr) {
            EXPECT_EQ(l.addr, s.addr) << c.name;
        }
        EXPECT_EQ(traps(m, "main", "index out of bounds"), c.bounds_traps) << c.name;
    }
}

TEST_F(VecLowering, LaneIndexesAndLiterals) {
    TacModule *m = lower(
        "fn main() -> i32 {\n    var a: u32x4 = [1, 2, 3, 4];\n    var i = 1;\n    let x = a[i];\n    let y = a[3];\n"
        "    a = [a[1], a[0], a[3], a[2]];\n    if (x + y == 6) { return 0; }\n    return 1;\n}\n");
    ASSERT_NE(m, nullptr);
    const TacFn *f = fn(m, "main");
    EXPECT_EQ(traps(m, "main", "index out of bounds"), 1u);  // the variable index only
    // The literal that reads the target is built in a fresh slot, then copied in one piece.
    EXPECT_EQ(count_vec(f, VOP_SET), 8u);
    EXPECT_EQ(count_vec(f, VOP_COPY), 1u);
}

TEST_F(VecLowering, GuardsLeaveOutTheirChecks) {
    struct Case {
        const char *name;
        const char *cond;
        u32 checks;  // CPU checks in main, of the two intrinsics in the branch
    } cases[] = {
        {"aes", "@cpu_has(aes)", 0},
        {"aes and clmul", "@cpu_has(aes) && @cpu_has(clmul)", 0},
        {"aes or sse41", "@cpu_has(aes) || @cpu_has(sse41)", 2},
        {"not aes", "!@cpu_has(aes)", 2},
        {"sse41", "@cpu_has(sse41)", 2},
    };
    for (const Case &c : cases) {
        std::string src = std::string("fn main() -> i32 {\n    var a: u8x16;\n    if (") + c.cond +
                          ") {\n        a = @aes_enc(a, a);\n        a = @aes_dec(a, a);\n    }\n    return 0;\n}\n";
        TacModule *m = lower(src);
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(traps(m, "main", "CPU lacks feature aes"), c.checks) << c.name;
    }
}

TEST_F(VecLowering, NoFeatureTestNoCpuWord) {
    TacModule *m = lower("fn main() -> i32 {\n    let a = @splat(u32x4, 2);\n    return 0;\n}\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->global_count, 0u);
    EXPECT_EQ(count_op(fn(m, "main"), TAC_CPU_FEATURES).n, 0u);
}

TEST_F(VecLowering, TestMaskIsFixedWhenTheRunStarts) {
    // Two lowerings on two threads, each under the mask set before it started: the constant
    // ANDed into the processor's features is that mask (without the filled bit).
    const char *src = "fn main() -> i32 {\n    if (@cpu_has(clmul)) { return 1; }\n    return 0;\n}\n";
    auto mask_const = [](const TacModule *m) {
        const TacFn *f = fn(m, "main");
        for (u32 b = 0; f && b < f->block_count; b++)
            for (u32 i = 0; i + 2 < f->blocks[b].count; i++)
                if (f->blocks[b].ins[i].op == TAC_CPU_FEATURES) return f->blocks[b].ins[i + 1].a.value;
        return i64(-1);
    };
    vesk_set_cpu_feature_mask(0x5);
    TacModule *first = lower(src);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(mask_const(first), 0x5);
    std::string listings[2];
    Lowerer lowerers[2];  // made on this thread: a test object touches the framework's state
    auto run = [&](int k) { listings[k] = listing(lowerers[k].lower(src)); };
    std::thread t1(run, 0), t2(run, 1);
    t1.join();
    t2.join();
    EXPECT_EQ(listings[0], listings[1]);
    EXPECT_EQ(listings[0], listing(first));
}
