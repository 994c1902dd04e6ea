// C call plans against C compilers: for a table of signatures, gcc compiles probe functions
// that record the bytes of every argument they receive and return known bytes; a trampoline
// written by hand per ISA loads the registers, the stack area, the hidden result pointer (or
// x8) and %al exactly as our plan says, calls the probe and stores the result registers. What
// the probe recorded and what came back must be what the plan put in and says comes out.
// System V and Win64 (through __attribute__((ms_abi))) run on an x86-64 host; AAPCS64 runs
// through gcc-aarch64-linux-gnu and qemu-aarch64. A missing tool skips its convention.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "cabi_sigs.h"
#include "host_tools.h"
#include "scratch.h"
#include "tac/cabi.h"

namespace {

// The harness: reads call records, loads a frame through the trampoline of its ISA, prints what
// the probe recorded, the result registers and the hidden result buffer.
const char kHarnessHead[] = R"(
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

struct Frame {
    uint64_t ints[8];
    unsigned char fps[8][16];
    uint64_t stack_size;
    unsigned char *stack;
    uint64_t al;
    uint64_t x8;
};
struct Out {
    uint64_t r0, r1;
    unsigned char v[4][16];
};

static unsigned char rec_buf[64][64];
static unsigned rec_len[64], rec_count;
static void rec(unsigned i, const void *p, unsigned n) {
    memcpy(rec_buf[i], p, n);
    rec_len[i] = n;
    if (i + 1 > rec_count) rec_count = i + 1;
}
)";

// Both trampolines address Frame and Out by fixed offsets: ints at 0, fps at 64, stack_size at
// 192, stack at 200, al at 208, x8 at 216, so a change to either struct must change the assembly
// too. The stack area is copied before the argument registers are loaded, because the copy itself
// uses some of them. After the saved registers sp is 16-byte aligned, so stack_size has to be a
// multiple of 16 to keep it so at the call, and it must already include the 32 bytes of Win64
// shadow space.
const char kHarnessTail[] = R"(
#if defined(__x86_64__)
void tramp_sysv(struct Frame *f, void *fn, struct Out *o);
void tramp_win64(struct Frame *f, void *fn, struct Out *o);
#define LOAD_XMM(n) "movdqu " #n "*16+64(%rbx), %xmm" #n "\n"
__asm__(".text\n"
        ".globl tramp_sysv\n"
        "tramp_sysv:\n"
        "pushq %rbp\n movq %rsp, %rbp\n pushq %rbx\n pushq %r12\n pushq %r13\n pushq %r14\n"
        "movq %rdi, %rbx\n movq %rsi, %r12\n movq %rdx, %r13\n"
        "movq 192(%rbx), %rcx\n subq %rcx, %rsp\n movq 200(%rbx), %rsi\n movq %rsp, %rdi\n rep movsb\n"
        LOAD_XMM(0) LOAD_XMM(1) LOAD_XMM(2) LOAD_XMM(3) LOAD_XMM(4) LOAD_XMM(5) LOAD_XMM(6) LOAD_XMM(7)
        "movq 208(%rbx), %rax\n"
        "movq 0(%rbx), %rdi\n movq 8(%rbx), %rsi\n movq 16(%rbx), %rdx\n movq 24(%rbx), %rcx\n"
        "movq 32(%rbx), %r8\n movq 40(%rbx), %r9\n"
        "call *%r12\n"
        "movq %rax, 0(%r13)\n movq %rdx, 8(%r13)\n movdqu %xmm0, 16(%r13)\n movdqu %xmm1, 32(%r13)\n"
        "leaq -32(%rbp), %rsp\n popq %r14\n popq %r13\n popq %r12\n popq %rbx\n popq %rbp\n ret\n"
        ".globl tramp_win64\n"
        "tramp_win64:\n"
        "pushq %rbp\n movq %rsp, %rbp\n pushq %rbx\n pushq %r12\n pushq %r13\n pushq %r14\n"
        "movq %rdi, %rbx\n movq %rsi, %r12\n movq %rdx, %r13\n"
        "movq 192(%rbx), %rcx\n subq %rcx, %rsp\n movq 200(%rbx), %rsi\n movq %rsp, %rdi\n rep movsb\n"
        LOAD_XMM(0) LOAD_XMM(1) LOAD_XMM(2) LOAD_XMM(3)
        "movq 0(%rbx), %rcx\n movq 8(%rbx), %rdx\n movq 16(%rbx), %r8\n movq 24(%rbx), %r9\n"
        "call *%r12\n"
        "movq %rax, 0(%r13)\n movq %rdx, 8(%r13)\n movdqu %xmm0, 16(%r13)\n movdqu %xmm1, 32(%r13)\n"
        "leaq -32(%rbp), %rsp\n popq %r14\n popq %r13\n popq %r12\n popq %rbx\n popq %rbp\n ret\n");
#elif defined(__aarch64__)
void tramp_aapcs(struct Frame *f, void *fn, struct Out *o);
__asm__(".text\n"
        ".globl tramp_aapcs\n"
        "tramp_aapcs:\n"
        "stp x29, x30, [sp, #-48]!\n mov x29, sp\n stp x19, x20, [sp, #16]\n stp x21, x22, [sp, #32]\n"
        "mov x19, x0\n mov x20, x1\n mov x21, x2\n"
        "ldr x9, [x19, #192]\n sub sp, sp, x9\n ldr x10, [x19, #200]\n mov x11, sp\n"
        "1: cbz x9, 2f\n ldrb w12, [x10], #1\n strb w12, [x11], #1\n sub x9, x9, #1\n b 1b\n"
        "2: ldr q0, [x19, #64]\n ldr q1, [x19, #80]\n ldr q2, [x19, #96]\n ldr q3, [x19, #112]\n"
        "ldr q4, [x19, #128]\n ldr q5, [x19, #144]\n ldr q6, [x19, #160]\n ldr q7, [x19, #176]\n"
        "ldr x8, [x19, #216]\n"
        "ldp x0, x1, [x19, #0]\n ldp x2, x3, [x19, #16]\n ldp x4, x5, [x19, #32]\n ldp x6, x7, [x19, #48]\n"
        "blr x20\n"
        "stp x0, x1, [x21, #0]\n str q0, [x21, #16]\n str q1, [x21, #32]\n str q2, [x21, #48]\n str q3, [x21, #64]\n"
        "mov sp, x29\n ldp x19, x20, [sp, #16]\n ldp x21, x22, [sp, #32]\n ldp x29, x30, [sp], #48\n ret\n");
#endif

static unsigned char stack_buf[8192] __attribute__((aligned(16)));
static unsigned char copy_buf[8192] __attribute__((aligned(16)));
static unsigned char ret_buf[128] __attribute__((aligned(16)));

static int get(FILE *f, void *p, size_t n) { return fread(p, 1, n, f) == n; }
static void hex(const void *p, unsigned n) {
    for (unsigned i = 0; i < n; i++) printf("%02x", ((const unsigned char *)p)[i]);
}

int main(int argc, char **argv) {
    FILE *f = fopen(argv[1], "rb");
    if (!f) return 2;
    uint32_t probe;
    while (get(f, &probe, 4)) {
        struct Frame fr;
        memset(&fr, 0, sizeof fr);
        uint32_t set, stack_size, copy_size, fixes;
        if (!get(f, &set, 4) || !get(f, fr.ints, 64) || !get(f, fr.fps, 128) || !get(f, &fr.al, 8) ||
            !get(f, &stack_size, 4) || !get(f, &copy_size, 4))
            return 3;
        if (stack_size > sizeof stack_buf || copy_size > sizeof copy_buf || probe >= PROBES) return 4;
        if (!get(f, stack_buf, stack_size) || !get(f, copy_buf, copy_size) || !get(f, &fixes, 4)) return 5;
        for (uint32_t i = 0; i < fixes; i++) {
            uint32_t fx[4];
            if (!get(f, fx, 16)) return 6;
            uint64_t v = fx[2] == 0 ? (uint64_t)(uintptr_t)ret_buf : (uint64_t)(uintptr_t)(copy_buf + fx[3]);
            if (fx[0] == 0) fr.ints[fx[1]] = v;
            else if (fx[0] == 1) memcpy(stack_buf + fx[1], &v, 8);
            else fr.x8 = v;
        }
        fr.stack_size = stack_size;
        fr.stack = stack_buf;
        memset(ret_buf, 0xee, sizeof ret_buf);
        memset(rec_len, 0, sizeof rec_len);
        rec_count = 0;
        struct Out o;
        memset(&o, 0, sizeof o);
#if defined(__x86_64__)
        if (set == 0) tramp_sysv(&fr, probes_sysv[probe], &o);
        else tramp_win64(&fr, probes_ms[probe], &o);
#else
        tramp_aapcs(&fr, probes_sysv[probe], &o);
#endif
        printf("rec %u", rec_count);
        for (unsigned i = 0; i < rec_count; i++) {
            printf(" ");
            hex(rec_buf[i], rec_len[i]);
        }
        printf("\nout ");
        hex(&o, sizeof o);
        printf("\nmem ");
        hex(ret_buf, 64);
        printf("\n");
        fflush(stdout);
    }
    return 0;
}
)";

// ---------------------------------------------------------------------------------------------
// The signatures

const u32 kScalars[] = {RT_BOOL, RT_I8, RT_I16, RT_I32, RT_I64, RT_U8, RT_U16, RT_U32, RT_U64, RT_F32, RT_F64, RT_PTR};

// The position of a struct in this list feeds the random picks in oracle_sigs, so inserting one
// changes the random signatures as well.
std::vector<CType> oracle_structs() {
    std::vector<CType> s;
    // Sizes 1 to 40 cross each size limit: Win64 passes only 1, 2, 4 and 8 bytes in a register,
    // while System V and AAPCS64 use registers up to 16 bytes.
    for (u32 n = 1; n <= 40; n++) s.push_back(record({{RT_U8, n}}));
    // Runs of two to five floats or doubles straddle the AAPCS64 limit of four members for a
    // homogeneous float aggregate. The mixed shapes put an integer and a float in the same 8
    // bytes, which System V then passes in an integer register, or in separate ones.
    const std::vector<std::vector<CField>> shapes = {
        {{RT_U16}}, {{RT_U16}, {RT_U8}}, {{RT_I32}}, {{RT_I32, 2}}, {{RT_I32, 3}}, {{RT_I64}}, {{RT_I64, 2}},
        {{RT_I64, 3}}, {{RT_F32}}, {{RT_F32, 2}}, {{RT_F32, 3}}, {{RT_F32, 4}}, {{RT_F32, 5}}, {{RT_F64}},
        {{RT_F64, 2}}, {{RT_F64, 3}}, {{RT_F64, 4}}, {{RT_F64, 5}}, {{RT_F64}, {RT_I64}}, {{RT_I64}, {RT_F64}},
        {{RT_I32}, {RT_F32}}, {{RT_F32}, {RT_I32}}, {{RT_F32}, {RT_I32}, {RT_F64}}, {{RT_I8}, {RT_F64}},
        {{RT_F64}, {RT_I8}}, {{RT_I64}, {RT_F32}}, {{RT_U8}, {RT_I64}}, {{RT_F32}, {RT_F64}}, {{RT_F32, 2}, {RT_I32}},
        {{RT_U16, 5}}, {{RT_U8}, {RT_U32}, {RT_U16}}, {{RT_F32}, {RT_F32}, {RT_F64}}, {{RT_PTR}, {RT_U8}},
    };
    for (const auto &f : shapes) s.push_back(record(f));
    // Alignment 16 makes AAPCS64 start a register pair at an even number and makes stack slots
    // start on a multiple of 16. The I32 and the three U8 also grow to 16 bytes, mostly padding.
    s.push_back(record({{RT_U64}, {RT_U64}}, 16));
    s.push_back(record({{RT_I32}}, 16));
    s.push_back(record({{RT_F64}, {RT_F64}}, 16));
    s.push_back(record({{RT_U8, 3}}, 16));
    return s;
}

// A signature counts as variadic exactly when it has extras. The extras are kept unpromoted, and
// build() still has to run before the signature can be planned.
CSig make(CType ret, std::vector<CType> params, std::vector<u32> extras = {}) {
    CSig s;
    s.ret = std::move(ret);
    s.params = std::move(params);
    s.extras = std::move(extras);
    s.variadic = !s.extras.empty();
    return s;
}

std::vector<CType> times(CType t, u32 n) { return std::vector<CType>(n, t); }

std::vector<CType> join(std::vector<CType> a, const std::vector<CType> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A signature's position in the result is its identity: it names the probe, selects the entry in
// the harness table and seeds the returned bytes.
std::vector<CSig> oracle_sigs() {
    std::vector<CSig> out;
    for (u32 k : kScalars) {
        out.push_back(make(scalar(k), {scalar(k)}));
        out.push_back(make(scalar(RT_VOID), times(scalar(k), 3)));
    }
    // Integers and floats alternate because the conventions count differently: the F32 in second
    // place goes to xmm1 on Win64, which counts positions, but to xmm0 on System V, which counts
    // float registers apart.
    out.push_back(make(scalar(RT_F32), {scalar(RT_I8), scalar(RT_F32), scalar(RT_U16), scalar(RT_F64), scalar(RT_I64),
                                        scalar(RT_PTR), scalar(RT_BOOL), scalar(RT_U32)}));
    std::vector<CType> structs = oracle_structs();
    // The second form puts an integer in front, so the struct starts in another register. If the
    // result is in memory on x86-64, the hidden pointer shifts everything by one more.
    for (const CType &s : structs) {
        out.push_back(make(s, {s}));
        out.push_back(make(s, {scalar(RT_I32), s, scalar(RT_F32)}));
    }
    // Registers running out.
    const CType i64 = scalar(RT_I64), f64 = scalar(RT_F64), f32 = scalar(RT_F32);
    // On System V six integers use up the registers and both remaining arguments go to the stack.
    // On AAPCS64 the struct still fits in x6 and x7, and only the I32 spills.
    out.push_back(make(scalar(RT_VOID), join(times(i64, 6), {record({{RT_I64, 2}}), scalar(RT_I32)})));
    out.push_back(make(f64, join(times(f64, 8), {record({{RT_F32, 2}}), f64})));
    // With one integer register left on System V, the first struct takes xmm0 and r9. The second
    // needs another integer register, so all of it goes to the stack, never half and half.
    out.push_back(make(i64, join(times(i64, 5), {record({{RT_F64}, {RT_I64}}), record({{RT_I64}, {RT_F64}}), i64})));
    // On AAPCS64 four floats do not fit in the two registers left, so the struct goes to the stack
    // and closes the float registers: the F32 after it may not take v6.
    out.push_back(make(scalar(RT_VOID), join(times(f64, 6), {record({{RT_F32, 4}}), f32, record({{RT_F64, 2}})})));
    // On AAPCS64 only x7 is left, which cannot start an even pair. The struct goes to the stack
    // and the last integer must follow it there instead of going back to x7.
    out.push_back(make(i64, join(times(i64, 7), {record({{RT_U64}, {RT_U64}}, 16), i64})));
    out.push_back(make(scalar(RT_U8), join(join(times(i64, 9), times(f64, 10)), times(scalar(RT_U8), 3))));
    // On AAPCS64 the eight integers fill x0 to x7, so the address of the 24-byte struct itself
    // lands on the stack while the result pointer travels in x8.
    out.push_back(make(record({{RT_U8, 24}}), join(times(i64, 8), {record({{RT_U8, 24}}), record({{RT_U8, 12}})})));
    // Sizes 3 and 5 go by reference on Win64. The hidden result pointer takes the first slot, so
    // the fourth integer and both addresses are on the stack.
    out.push_back(make(record({{RT_U8, 3}}), join(times(i64, 4), {record({{RT_U8, 3}}), record({{RT_U8, 5}}), f64})));
    // Variadic calls with f32 and u16 extras (promoted), past the registers too.
    out.push_back(make(scalar(RT_I32), {scalar(RT_I32)}, {RT_F32, RT_U16}));
    // With promotion this makes eleven doubles and, with the named pointer, ten integers or
    // pointers, which is more than the eight float and the six or eight integer registers.
    out.push_back(make(f64, {scalar(RT_PTR)},
                       {RT_F32, RT_F32, RT_U16, RT_F64, RT_I8, RT_I64, RT_U16, RT_F32, RT_F32, RT_F32, RT_F32, RT_F32, RT_F32,
                        RT_F32, RT_F32, RT_U16, RT_U16, RT_U16, RT_U16, RT_U16}));
    out.push_back(make(scalar(RT_VOID), times(scalar(RT_I32), 5), {RT_F32, RT_BOOL}));
    // On Win64 the hidden pointer, the F64 and the U16 take three slots, so the promoted F32 is in
    // the fourth and must be in xmm3 and r9 alike.
    out.push_back(make(record({{RT_I64, 3}}), {f64}, {RT_U16, RT_F32}));
    // And at random.
    std::mt19937 rng(99);
    // The fixed seed gives the same 80 signatures on each run, so a probe number in a failure
    // message can be reproduced.
    for (int k = 0; k < 80; k++) {
        // Two picks in three are structs. The 12 is the length of kScalars and has to change with
        // it.
        auto pick = [&]() { return rng() % 3 ? structs[rng() % structs.size()] : scalar(kScalars[rng() % 12]); };
        CType r = rng() % 5 == 0 ? scalar(RT_VOID) : pick();
        std::vector<CType> params;
        for (u32 n = rng() % 13; n > 0; n--) params.push_back(pick());
        out.push_back(make(r, params));
    }
    // Building comes last, when the vector no longer grows, so no built signature is moved by a
    // reallocation.
    for (CSig &s : out) s.build();
    return out;
}

// ---------------------------------------------------------------------------------------------
// The probes

std::string struct_name(const CType &t, std::vector<std::string> &defs) {
    // The text of the body serves as the key: types with equal fields and alignment share one tag.
    // The number in the tag is the index in defs, so entries may only be appended.
    std::string body;
    for (size_t i = 0; i < t.fields.size(); i++) {
        body += "    ";
        // Aligning the first field raises the alignment of the whole struct and rounds its size
        // up: an int32_t with 16 gives a struct of 16 bytes.
        if (i == 0 && t.align_first) body += "_Alignas(" + std::to_string(t.align_first) + ") ";
        body += std::string(c_scalar_name(t.fields[i].kind)) + " f" + std::to_string(i);
        if (t.fields[i].count > 1) body += "[" + std::to_string(t.fields[i].count) + "]";
        body += ";\n";
    }
    for (size_t i = 0; i < defs.size(); i++)
        if (defs[i] == body) return "struct S" + std::to_string(i);
    defs.push_back(body);
    return "struct S" + std::to_string(defs.size() - 1);
}

// Naming a struct may append to defs, so the definitions are complete only after the last call.
std::string c_type(const CType &t, std::vector<std::string> &defs) {
    return t.kind == RT_STRUCT ? struct_name(t, defs) : c_scalar_name(t.kind);
}

// The C type of a promoted extra: what va_arg reads it as.
const char *extra_type(u32 kind) {
    // A variadic callee cannot receive a float or a narrow integer, so va_arg must name the
    // promoted type. Kinds outside the five listed are read as a pointer.
    switch (vesk_cabi_promote(kind)) {
    case RT_I32: return "int32_t";
    case RT_U32: return "uint32_t";
    case RT_F64: return "double";
    case RT_I64: return "int64_t";
    case RT_U64: return "uint64_t";
    default: return "void *";
    }
}

// The bytes every probe returns.
std::vector<u8> return_bytes(u32 index, const CType &t) {
    // The probe has these bytes compiled in and build_call computes them again as the expected
    // result. They vary with probe and position, so a wrong probe or a shifted piece shows: index
    // 2, byte 1 gives 62 + 7 + 65 = 134.
    std::vector<u8> b(t.size);
    for (u32 i = 0; i < t.size; i++) b[i] = u8(index * 31 + i * 7 + 0x41);
    // A bool may only hold 0 or 1; with another byte the compiler is free to change what is
    // returned.
    if (t.kind == RT_BOOL) b[0] = 1;
    return b;
}

// Arguments are recorded under their position, with the extras numbered on from the named
// parameters, which is the order of Call::args.
std::string probe(u32 index, const CSig &s, bool ms, std::vector<std::string> &defs) {
    std::string ret = c_type(s.ret, defs);
    std::string fn = std::string(ms ? "__attribute__((ms_abi)) " : "") + "__attribute__((noinline)) " + ret + " probe_" +
                     (ms ? "ms_" : "") + std::to_string(index) + "(";
    for (size_t i = 0; i < s.params.size(); i++) fn += (i ? ", " : "") + c_type(s.params[i], defs) + " a" + std::to_string(i);
    // In C before C23 an empty list would leave the parameters unspecified, so it is spelled as
    // void.
    if (s.params.empty()) fn += "void";
    if (s.variadic) fn += ", ...";
    fn += ") {\n";
    // The compiler's own sizeof goes into the record, so a struct size that differs from ours
    // fails the comparison too.
    for (size_t i = 0; i < s.params.size(); i++) fn += "    rec(" + std::to_string(i) + ", &a" + std::to_string(i) + ", sizeof a" + std::to_string(i) + ");\n";
    if (s.variadic) {
        // va_start needs a named parameter; with none, size() - 1 would wrap around. The variadic
        // entries of oracle_sigs have at least one.
        std::string last = "a" + std::to_string(s.params.size() - 1);
        // An ms_abi function walks its extras in a different layout from System V, so it needs the
        // list type and macros of its own convention.
        fn += ms ? "    __builtin_ms_va_list ap;\n    __builtin_ms_va_start(ap, " + last + ");\n"
                 : "    va_list ap;\n    va_start(ap, " + last + ");\n";
        for (size_t k = 0; k < s.extras.size(); k++) {
            std::string e = "e" + std::to_string(k);
            fn += "    " + std::string(extra_type(s.extras[k])) + " " + e + " = __builtin_va_arg(ap, " + extra_type(s.extras[k]) +
                  ");\n    rec(" + std::to_string(s.params.size() + k) + ", &" + e + ", sizeof " + e + ");\n";
        }
        fn += ms ? "    __builtin_ms_va_end(ap);\n" : "    va_end(ap);\n";
    }
    if (s.ret.kind != RT_VOID) {
        std::vector<u8> bytes = return_bytes(index, s.ret);
        fn += "    static const unsigned char value[] = {";
        for (size_t i = 0; i < bytes.size(); i++) fn += (i ? ", " : "") + std::to_string(bytes[i]);
        fn += "};\n    " + ret + " r;\n    memcpy(&r, value, sizeof r);\n    return r;\n";
    }
    return fn + "}\n";
}

// Source and calls must come from the same list in the same order, since the two share nothing but
// the index.
std::string harness_source(const std::vector<CSig> &sigs) {
    std::vector<std::string> defs;
    std::string probes, sysv_table, ms_table;
    for (size_t i = 0; i < sigs.size(); i++) {
        probes += probe(u32(i), sigs[i], false, defs);
        sysv_table += "    (void *)probe_" + std::to_string(i) + ",\n";
    }
    // This conditional is closed by the #endif added in the return statement below: ms_abi exists
    // on x86-64 only.
    probes += "#if defined(__x86_64__)\n";
    for (size_t i = 0; i < sigs.size(); i++) {
        probes += probe(u32(i), sigs[i], true, defs);
        ms_table += "    (void *)probe_ms_" + std::to_string(i) + ",\n";
    }
    // Only now have both loops named all their structs. The definitions still go before the probes
    // in the text, as C needs them first.
    std::string structs;
    for (size_t i = 0; i < defs.size(); i++) structs += "struct S" + std::to_string(i) + " {\n" + defs[i] + "};\n";
    // The AArch64 harness uses probes_sysv as well, since those probes carry no convention
    // attribute. PROBES lets main reject an index outside the tables.
    std::string tables = "static void *const probes_sysv[] = {\n" + sysv_table + "};\n#if defined(__x86_64__)\nstatic void *const probes_ms[] = {\n" +
                         ms_table + "};\n#endif\n#define PROBES " + std::to_string(sigs.size()) + "u\n";
    return kHarnessHead + structs + probes + "#endif\n" + tables + kHarnessTail;
}

// ---------------------------------------------------------------------------------------------
// Calls by the plan

struct Arg {
    // For a variadic extra this is the promoted kind.
    u32 kind;
    std::vector<u8> bytes;  // the value as C holds it (a struct's bytes, a scalar's sizeof bytes)
    std::vector<u8> mask;   // which bytes carry data (padding does not)
};

// The value's 8-byte register image: narrow integers sign- or zero-extended.
std::vector<u8> register_image(const Arg &a) {
    // Scalars only: a value of more than 8 bytes would overrun v.
    u64 v = 0;
    std::memcpy(&v, a.bytes.data(), a.bytes.size());
    u32 n = u32(a.bytes.size());
    bool sign = a.kind == RT_I8 || a.kind == RT_I16 || a.kind == RT_I32;
    // An I8 of 0x80 has bit 7 set and becomes 0xffffffffffffff80, while a U8 of 0x80 stays 0x80.
    // Floats keep zeros above their bytes.
    if (sign && n < 8 && (v >> (8 * n - 1) & 1)) v |= ~u64(0) << (8 * n);
    std::vector<u8> image(8);
    std::memcpy(image.data(), &v, 8);
    return image;
}

// Padding gets random bytes like the rest, but its mask stays 0, so it is passed and never
// compared.
Arg value_of(const CType &t, std::mt19937 &rng) {
    Arg a{t.kind, std::vector<u8>(t.size), std::vector<u8>(t.size, 1)};
    for (u8 &b : a.bytes) b = u8(rng());
    if (t.kind == RT_BOOL) a.bytes[0] &= 1;
    if (t.kind == RT_STRUCT) {
        std::fill(a.mask.begin(), a.mask.end(), 0);
        // For {U8, U32, U16} the leaves sit at 0, 4 and 8 of 12 bytes, so bytes 1 to 3 and 10 to
        // 11 stay masked out.
        for (const CabiLeaf &l : t.leaves) {
            for (u32 i = 0; i < vesk_type_size(l.kind); i++) a.mask[l.off + i] = 1;
            if (l.kind == RT_BOOL) a.bytes[l.off] &= 1;
        }
    }
    return a;
}

// The plan is kept beside the bytes because check_call needs it again to find the result in the
// registers or the buffer.
struct Call {
    std::string record;  // the bytes for the harness
    std::vector<Arg> args;
    std::vector<u8> ret;
    std::vector<u8> ret_mask;
    CabiPlan plan;
};

// Writes the host's byte order, and the harness reads it straight into a uint32_t, so host and
// target must agree on it.
void put32(std::string &s, u32 v) { s.append(reinterpret_cast<const char *>(&v), 4); }

// abi chooses the plan and set the trampoline: on x86-64, 0 is System V and anything else Win64.
// The Call must be fresh, as its record and arguments are appended to. On failure it is left half
// filled and why says what the plan got wrong.
bool build_call(u32 abi, u32 set, u32 index, const CSig &s, std::mt19937 &rng, Call *c, std::string *why) {
    u32 count = u32(s.params.size() + s.extras.size());
    // The planner gets the extras unpromoted, whereas the values below are made from the promoted
    // kinds.
    if (!vesk_cabi_plan_call(abi, &s.sig, s.extras.empty() ? nullptr : s.extras.data(), count, &c->plan)) {
        *why = "no plan";
        return false;
    }
    const CabiPlan &p = c->plan;
    u64 ints[8] = {};
    u8 fps[8][16] = {};
    std::vector<u8> stack(p.stack_size), copy(p.copy_size);
    // Addresses exist only inside the harness process, so they travel as four words: the place (0
    // integer register, 1 stack, 2 x8), its register number or stack offset, the target (0 result
    // buffer, 1 copy area) and the offset in the copy area.
    std::vector<std::array<u32, 4>> fixes;
    for (u32 i = 0; i < count; i++) {
        CType t = i < s.params.size() ? s.params[i] : scalar(vesk_cabi_promote(s.extras[i - s.params.size()]));
        Arg a = value_of(t, rng);
        const CabiArgPlan &ap = p.args[i];
        // A scalar is widened to 8 bytes so that a piece may cover the full register; a struct is
        // used as it lies in memory.
        std::vector<u8> src = t.kind == RT_STRUCT ? a.bytes : register_image(a);
        if (ap.mode == CABI_BY_REF) std::memcpy(copy.data() + ap.copy_off, a.bytes.data(), a.bytes.size());
        for (u32 k = 0; k < ap.piece_count; k++) {
            const CabiPiece &pc = ap.pieces[k];
            // Pieces of a by-reference argument hold an address and not part of the value, so this
            // limit does not apply to them.
            if (pc.value_off + pc.size > src.size() && ap.mode != CABI_BY_REF) {
                *why = "a piece reaches past the value";
                return false;
            }
            // For a struct passed by reference in the second register with its copy at 16, this
            // stores {0, 1, 1, 16}, and main puts copy_buf + 16 there.
            if (ap.mode == CABI_BY_REF) {
                if (pc.class_ == CABI_INT_REG) fixes.push_back({0, pc.reg, 1, ap.copy_off});
                else if (pc.class_ == CABI_STACK) fixes.push_back({1, pc.stack_off, 1, ap.copy_off});
                else {
                    *why = "an address in a float register";
                    return false;
                }
                continue;
            }
            const u8 *from = src.data() + pc.value_off;
            if (pc.class_ != CABI_STACK && pc.reg >= 8) {
                *why = "a register above 7";
                return false;
            }
            // A variadic float on Win64 goes into the integer register of the same number too,
            // because the callee may read it from either.
            if (pc.class_ == CABI_INT_REG || (pc.class_ == CABI_FLOAT_REG && pc.dup_int)) std::memcpy(reinterpret_cast<u8 *>(&ints[pc.reg]), from, pc.size);
            if (pc.class_ == CABI_FLOAT_REG) std::memcpy(fps[pc.reg], from, pc.size);
            if (pc.class_ == CABI_STACK) {
                if (pc.stack_off + pc.size > stack.size()) {
                    *why = "a piece reaches past the stack area";
                    return false;
                }
                std::memcpy(stack.data() + pc.stack_off, from, pc.size);
            }
        }
        c->args.push_back(a);
    }
    if (p.ret_mode == CABI_RET_MEMORY) {
        // Integer register 0 is rdi on System V and rcx on Win64; the other branch is x8 on
        // AAPCS64.
        if (p.sret_reg == 0) fixes.push_back({0, 0, 0, 0});
        else if (p.ret_indirect) fixes.push_back({2, 0, 0, 0});
        else {
            *why = "a result in memory without a hidden pointer";
            return false;
        }
    }
    c->ret = return_bytes(index, s.ret);
    // Only the mask is wanted here, but the call also draws from rng, so dropping it would change
    // the arguments of all later calls.
    Arg shape = value_of(s.ret, rng);
    c->ret_mask = shape.mask;

    std::string &r = c->record;
    // The order and widths from here on mirror the reads in the harness main, and must change
    // together with them.
    put32(r, index);
    put32(r, set);
    r.append(reinterpret_cast<const char *>(ints), sizeof ints);
    r.append(reinterpret_cast<const char *>(fps), sizeof fps);
    // System V wants in %al an upper bound on the vector registers a variadic call uses. Only
    // tramp_sysv loads it.
    u64 al = p.float_regs;
    r.append(reinterpret_cast<const char *>(&al), 8);
    put32(r, p.stack_size);
    put32(r, p.copy_size);
    r.append(reinterpret_cast<const char *>(stack.data()), stack.size());
    r.append(reinterpret_cast<const char *>(copy.data()), copy.size());
    put32(r, u32(fixes.size()));
    for (const auto &f : fixes)
        for (u32 w : f) put32(r, w);
    return true;
}

std::vector<u8> unhex(const std::string &h) {
    std::vector<u8> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(u8(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Masked bytes print as "..", so {12, 34} with mask {1, 0} gives "12..". Padding thus never
// matters, while a difference in length still fails.
std::string hex_of(const std::vector<u8> &v, const std::vector<u8> &mask) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < v.size(); i++) {
        bool on = i < mask.size() && mask[i];
        out += on ? d[v[i] >> 4] : '.';
        out += on ? d[v[i] & 15] : '.';
    }
    return out;
}

// Compares one call's three lines with what the plan says.
void check_call(const char *abi_name, u32 index, const Call &c, const std::vector<std::string> &lines, size_t at) {
    // An ASSERT leaves only this function, so run_oracle has to test for the failure itself.
    ASSERT_LT(at + 2, lines.size()) << abi_name << " probe " << index << ": the harness stopped early";
    const std::string &rec = lines[at], &out = lines[at + 1], &mem = lines[at + 2];
    ASSERT_EQ(rec.compare(0, 4, "rec "), 0) << rec;
    std::vector<std::string> words;
    size_t pos = 4;
    // Splits at single spaces: "rec 2 0a00 ff" gives "2", "0a00" and "ff".
    while (pos <= rec.size()) {
        size_t sp = rec.find(' ', pos);
        if (sp == std::string::npos) sp = rec.size();
        words.push_back(rec.substr(pos, sp - pos));
        pos = sp + 1;
    }
    // This has to hold before the loop, which takes words[i + 1] for each argument.
    ASSERT_EQ(std::stoul(words[0]), c.args.size()) << abi_name << " probe " << index;
    for (size_t i = 0; i < c.args.size(); i++) {
        const Arg &a = c.args[i];
        EXPECT_EQ(hex_of(unhex(words[i + 1]), a.mask), hex_of(a.bytes, a.mask)) << abi_name << " probe " << index << " argument " << i;
    }
    // The out line holds rax and rdx, or x0 and x1, in 16 bytes and then four 16-byte vector
    // slots. The mem line holds the first 64 bytes of the result buffer, where bytes the probe
    // never wrote read ee.
    std::vector<u8> regs = unhex(out.substr(4)), buffer = unhex(mem.substr(4));
    const CabiPlan &p = c.plan;
    std::vector<u8> got(c.ret.size(), 0);
    if (p.ret_mode == CABI_RET_MEMORY) {
        std::memcpy(got.data(), buffer.data(), got.size());
    } else {
        for (u32 k = 0; k < p.ret_piece_count; k++) {
            const CabiPiece &pc = p.ret_pieces[k];
            // For {F64, I64} on System V the first piece is in xmm0, read at 16, and the second in
            // rax, read at 0.
            u32 from = pc.class_ == CABI_INT_REG ? 8 * pc.reg : 16 + 16 * pc.reg;
            u32 n = pc.size;
            if (pc.value_off + n > got.size()) n = u32(got.size()) - pc.value_off;  // a scalar's register is wider
            std::memcpy(got.data() + pc.value_off, regs.data() + from, n);
        }
    }
    EXPECT_EQ(hex_of(got, c.ret_mask), hex_of(c.ret, c.ret_mask)) << abi_name << " probe " << index << " result";
}

// Builds the harness with the compiler, runs every call of the conventions and checks them.
void run_oracle(const std::string &cc, const std::string &runner, const std::vector<std::pair<u32, u32>> &abis) {
    std::vector<CSig> sigs = oracle_sigs();
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string src = dir / "harness.c", exe = dir / "harness", in = dir / "calls.bin", out = dir / "out.txt",
                err = dir / "cc.txt";
    FILE *f = std::fopen(src.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string text = harness_source(sigs);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::string compile = cc + " -O1 -o " + shell_quote(exe) + " " + shell_quote(src) + " 2>" + shell_quote(err);
    ASSERT_EQ(std::system(compile.c_str()), 0) << read_whole_file(err).substr(0, 3000);

    std::mt19937 rng(5);
    std::vector<Call> calls;
    std::vector<std::pair<u32, u32>> which;  // (abi, signature) of each call
    std::string data;
    // All conventions draw from one rng in turn, so the order of the pairs affects the values.
    // calls, which and the output lines stay in step by index.
    for (auto [abi, set] : abis) {
        for (u32 i = 0; i < sigs.size(); i++) {
            Call c;
            std::string why;
            ASSERT_TRUE(build_call(abi, set, i, sigs[i], rng, &c, &why)) << "abi " << abi << " signature " << i << ": " << why;
            data += c.record;
            calls.push_back(std::move(c));
            which.push_back({abi, i});
        }
    }
    f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    // The runner is pasted directly before the program, so a non-empty one must end in a space.
    int status = std::system((runner + shell_quote(exe) + " " + shell_quote(in) + " >" + shell_quote(out)).c_str());
    std::vector<std::string> lines;
    std::string all = read_whole_file(out);
    for (size_t pos = 0; pos < all.size();) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string::npos) nl = all.size();
        lines.push_back(all.substr(pos, nl - pos));
        pos = nl + 1;
    }
    // Not fatal on purpose: the harness flushes after each call, so after a crash the finished
    // calls are still checked and the first one without output is named.
    EXPECT_EQ(status, 0) << "the harness failed after " << lines.size() / 3 << " calls";
    // Indexed by the abi value, so the order must follow the numbering of the CABI_ constants.
    static const char *const names[] = {"Win64", "System V", "AAPCS64", "Apple arm64"};
    for (size_t k = 0; k < calls.size(); k++) {
        check_call(names[which[k].first], which[k].second, calls[k], lines, 3 * k);
        // Without this stop, each call after a crash would report its missing lines as well.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The command goes into the shell line unquoted, so pass a plain program name.
bool have(const char *command) { return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0; }

TEST(TacCabiOracle, SystemVAndWin64) {
#if defined(__x86_64__)
    if (!have("gcc")) GTEST_SKIP() << "gcc is missing: the System V and Win64 probes cannot be built";
    // One x86-64 harness holds both sets of probes, and the second number of each pair picks the
    // trampoline.
    run_oracle("gcc", "", {{CABI_SYSV, 0}, {CABI_WIN64, 1}});
#else
    GTEST_SKIP() << "the System V and Win64 probes run on an x86-64 host only";
#endif
}

TEST(TacCabiOracle, Aapcs64UnderQemu) {
    // gcc prints the full path of libc.a if it finds it and otherwise just the bare name, which
    // test -f then rejects. The static link needs that library, and it spares qemu a target loader
    // and shared libraries.
    if (!have("aarch64-linux-gnu-gcc") || !have("qemu-aarch64") ||
        std::system("test -f \"$(aarch64-linux-gnu-gcc -print-file-name=libc.a)\"") != 0)
        GTEST_SKIP() << "gcc-aarch64-linux-gnu (with libc6-dev-arm64-cross) or qemu-aarch64 is missing";
    run_oracle("aarch64-linux-gnu-gcc -static", "qemu-aarch64 ", {{CABI_AAPCS64, 0}});
}

}  // namespace
