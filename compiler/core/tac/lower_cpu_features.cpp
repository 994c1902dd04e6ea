// CPU-feature lowering: native code asks the processor (x86-64) or the operating system
// (AArch64) for its features through one generated function, "__vesk_cpu_features", which
// every cpu_features instruction calls.
#include "front/targets.h"
#include "tac/cpu_features.h"
#include "tac/pass_builders.h"
#include "tac/program_passes.h"
#include "tac/verify.h"

namespace {

// The bit number of a feature of the feature word.
constexpr u8 bit_of(u64 feature) { return u8(__builtin_ctzll(feature)); }

}  // namespace

// Bits in the order the x86-64 body takes them; bit 20 (SSE4.2) gives sse42 and crc32.
const CpuFeatureBit kCpuLeaf1Ecx[6] = {{bit_of(CPU_AES), 25},   {bit_of(CPU_CLMUL), 1},  {bit_of(CPU_SSE41), 19},
                                       {bit_of(CPU_SSE42), 20}, {bit_of(CPU_CRC32), 20}, {bit_of(CPU_RDRAND), 30}};
// In each pair the first number is the place in the feature word and the second the bit of ebx.
// AVX2 is also an ebx bit but is left out here, because it counts only when the operating system
// saves the wide registers too, which build_x86 checks separately.
const CpuFeatureBit kCpuLeaf7Ebx[2] = {{bit_of(CPU_SHA), 29}, {bit_of(CPU_RDSEED), 18}};
// SHA has no row: it needs two bits of this word at once, so build_linux_arm64 adds it by hand
// when it reaches the NEON row. Dropping that row would drop SHA with it.
const CpuFeatureBit kCpuHwcap[4] = {{bit_of(CPU_AES), 3}, {bit_of(CPU_CLMUL), 4}, {bit_of(CPU_NEON), 1}, {bit_of(CPU_CRC32), 7}};

namespace {

// Also the key last_features_fn searches by, so a module that already has a body of this name gets
// no second one.
constexpr char kFeaturesFn[] = "__vesk_cpu_features";
constexpr SrcPos kNowhere{};
constexpr u8 kShaBit = bit_of(CPU_SHA);
constexpr u8 kAvx2Bit = bit_of(CPU_AVX2);

bool has_cpu_features(const TacModule *m) {
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        for (u32 b = 0; b < f.block_count; b++)
            for (u32 k = 0; k < f.blocks[b].count; k++)
                if (f.blocks[b].ins[k].op == TAC_CPU_FEATURES) return true;
    }
    return false;
}

// The last function of that name with a body.
u32 last_features_fn(const TacModule *m) {
    u32 found = kTacNoIndex;
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn &f = m->fns[i];
        // sizeof counts the closing NUL, so 20 - 1 = 19 characters are compared. The length test
        // comes first, which keeps memcmp within a name of exactly that length.
        if (f.block_count && f.name_len == sizeof kFeaturesFn - 1 && f.name &&
            __builtin_memcmp(f.name, kFeaturesFn, sizeof kFeaturesFn - 1) == 0)
            found = i;
    }
    return found;
}

// The emitters of the bodies; every register u64 unless said.
u32 cf_const(TacEmit &e, i64 v) { return e.k(v, RT_U64); }
u32 cf_op(TacEmit &e, u32 op, u32 a, u32 b, u32 kind = RT_U64) { return e.bin(op, a, b, kind); }
// The result packs two 32-bit registers: selector 0 gives eax in the low half and ebx in the high
// half, selector 1 gives ecx in the low half. Leaf -1 stands for a read of XCR0.
u32 cf_cpuid(TacEmit &e, i64 leaf, i64 selector) {
    u32 d = e.reg(RT_U64);
    e.op(TAC_CPUID, d, tac_imm(leaf), tac_imm(selector));
    return d;
}
// (word >> j) & 1
u32 bit(TacEmit &e, u32 word, u32 j) {
    u32 shifted = cf_op(e, TAC_SHR, word, cf_const(e, j));
    return cf_op(e, TAC_AND, shifted, cf_const(e, 1));
}
// acc | (value << k)
u32 put(TacEmit &e, u32 acc, u32 value, u32 k) { return cf_op(e, TAC_OR, acc, cf_op(e, TAC_SHL, value, cf_const(e, k))); }
// Moves one source bit to its feature's place: for {f, 29}, bit 29 of word is brought down to 0 or
// 1 and then shifted up by f. The value given to put must be 0 or 1, since a larger one would
// spill into neighbouring features.
u32 take(TacEmit &e, u32 acc, u32 word, const CpuFeatureBit &b) { return put(e, acc, bit(e, word, b.source), b.feature); }
u32 load(TacEmit &e, u32 slot) { return e.imm(TAC_LOAD, slot, RT_U64); }

// cpuid leaves 0, 1 and 7 and XCR0, each read only when the processor has it.
void build_x86(TacModule *m, u32 fi) {
    TacFn *f = &m->fns[fi];
    const u32 word = tac_fn_add_local(f), ecx_slot = tac_fn_add_local(f);
    tac_fn_set_local_type(f, word, RT_U64);
    tac_fn_set_local_type(f, ecx_slot, RT_U64);
    // With the entry block these make four, named by number in the branches below: 1 reads leaf 7,
    // 2 checks XCR0, 3 returns the word.
    for (int i = 0; i < 3; i++) tac_block_create(f);
    if (f->block_count != 4) return;
    TacEmit b{f, 0, kNowhere};
    u32 low32 = cf_const(b, 0xFFFFFFFF);
    // The mask matters: ebx sits in the upper half of the leaf 0 result, and left there it would
    // make nearly any processor pass the test for leaf 7.
    u32 max_leaf = cf_op(b, TAC_AND, cf_cpuid(b, 0, 0), low32);
    u32 ecx = cf_op(b, TAC_AND, cf_cpuid(b, 1, 1), low32);
    b.store(ecx_slot, ecx);
    u32 acc = cf_const(b, 0);
    // No source bit equals ~0u, so the first row always extracts its bit. Only neighbouring rows
    // share an extraction: sources 25, 1, 19, 20, 20, 30 cost five extractions for six features.
    u32 prev_source = ~0u, prev_bit = 0;
    for (const CpuFeatureBit &fb : kCpuLeaf1Ecx) {
        // A bit that gives two features is taken once.
        if (fb.source != prev_source) prev_bit = bit(b, ecx, fb.source);
        prev_source = fb.source;
        acc = put(b, acc, prev_bit, fb.feature);
    }
    // Stored before the branch because block 3 returns this slot on every path. With a highest
    // leaf of 1, control goes straight there and the leaf 1 features are the whole answer.
    b.store(word, acc);
    u32 seven = cf_const(b, 7);
    b.branch(cf_op(b, TAC_CMP_GE, max_leaf, seven, RT_BOOL), 1, 3);

    b.block = 1;
    u32 leaf7 = cf_cpuid(b, 7, 0);
    // The 64-bit shift leaves zeros above ebx, so no mask is needed here.
    u32 ebx = cf_op(b, TAC_SHR, leaf7, cf_const(b, 32));
    acc = load(b, word);
    for (const CpuFeatureBit &fb : kCpuLeaf7Ebx) acc = take(b, acc, ebx, fb);
    b.store(word, acc);
    ecx = load(b, ecx_slot);
    u32 avx2 = bit(b, ebx, kCpuAvx2Leaf7Ebx);
    u32 osxsave = bit(b, ecx, kCpuOsxsaveEcx);
    u32 avx = bit(b, ecx, kCpuAvxEcx);
    // OSXSAVE has to be known before block 2, because reading XCR0 raises an invalid-opcode fault
    // when the system has not enabled it.
    b.branch(cf_op(b, TAC_AND, cf_op(b, TAC_AND, avx2, osxsave), avx), 2, 3);

    b.block = 2;
    u32 xcr0 = cf_cpuid(b, -1, 0);
    u32 state = cf_const(b, kCpuXcr0AvxState);
    // Compared with the whole mask rather than with 0, since a processor state with only some of
    // the mask's bits set is not enough for AVX2.
    u32 saved = cf_op(b, TAC_CMP_EQ, cf_op(b, TAC_AND, xcr0, state), state, RT_BOOL);
    acc = load(b, word);
    b.store(word, put(b, acc, saved, kAvx2Bit));
    b.jump(3);

    b.block = 3;
    b.ret(load(b, word));
}

// getauxval(AT_HWCAP).
void build_linux_arm64(TacModule *m, u32 fi, u32 getauxval) {
    TacEmit b{&m->fns[fi], 0, kNowhere};
    u32 at_hwcap = cf_const(b, kCpuAtHwcap);
    u32 hwcap = b.call(getauxval, {at_hwcap});
    tac_fn_set_reg_type(b.f, hwcap, RT_U64);
    u32 acc = cf_const(b, 0);
    for (const CpuFeatureBit &fb : kCpuHwcap) {
        if (fb.feature == bit_of(CPU_NEON)) {  // sha stands before neon in the word
            // Both bits must be set, as the one SHA feature stands for SHA-1 and SHA-256 together.
            u32 sha1 = bit(b, hwcap, kCpuHwcapSha1);
            u32 sha2 = bit(b, hwcap, kCpuHwcapSha2);
            acc = put(b, acc, cf_op(b, TAC_AND, sha1, sha2), kShaBit);
        }
        acc = take(b, acc, hwcap, fb);
    }
    b.ret(acc);
}

// sysctlbyname of each name: present when the call succeeds and the 4-byte value is not 0.
void build_mac_arm64(TacModule *m, u32 fi, u32 sysctlbyname) {
    // The order is fixed: the code after the loop picks the answers by index, and entry 0 also
    // decides whether the system knows the FEAT_ names.
    static const char *const names[6] = {"hw.optional.arm.FEAT_AES",    "hw.optional.arm.FEAT_PMULL",
                                         "hw.optional.arm.FEAT_SHA1",   "hw.optional.arm.FEAT_SHA256",
                                         "hw.optional.AdvSIMD",         "hw.optional.armv8_crc32"};
    u32 strs[6];
    for (u32 i = 0; i < 6; i++) {
        strs[i] = tac_module_add_string(m, names[i], u32(__builtin_strlen(names[i])));
        if (strs[i] == kTacNoIndex) return;
    }
    TacEmit b{&m->fns[fi], 0, kNowhere};
    u32 ok[6], q[6];
    for (u32 i = 0; i < 6; i++) {
        u32 value = b.imm(TAC_ALLOCA, 8, RT_PTR);
        u32 zero = cf_const(b, 0);
        b.store_field(value, zero, 8, 0);
        u32 size = b.imm(TAC_ALLOCA, 8, RT_PTR);
        b.store_field(size, cf_const(b, 4), 8, 0);  // the value's size, in and out
        u32 name = b.imm(TAC_CONST_STR, strs[i], RT_PTR);
        // The two closing zeros are the new value and its length, so the call only reads the
        // setting.
        u32 r = b.call(sysctlbyname, {name, value, size, zero, zero});
        ok[i] = cf_op(b, TAC_CMP_EQ, r, zero, RT_BOOL);
        // Emitted without a branch, so the cell is read even after a failed call. The AND with
        // ok[i] below then makes the answer 0 whatever the cell holds.
        u32 v = b.load_field(value, 0, 4, RT_U64);
        u32 nonzero = cf_op(b, TAC_CMP_NE, v, zero, RT_BOOL);
        q[i] = cf_op(b, TAC_AND, ok[i], nonzero, RT_BOOL);
    }
    // A system that does not know the FEAT_ names has AES, PMULL and SHA all the same.
    u32 old = cf_op(b, TAC_XOR, ok[0], cf_const(b, 1));
    u32 acc = cf_const(b, 0);
    // If the first lookup failed, old is 1 and the bit is set whatever q[0] says; if it succeeded,
    // old is 0 and q[0] alone decides. CLMUL and SHA follow the same rule, all from that one
    // lookup.
    acc = put(b, acc, cf_op(b, TAC_OR, old, q[0]), bit_of(CPU_AES));
    acc = put(b, acc, cf_op(b, TAC_OR, old, q[1]), bit_of(CPU_CLMUL));
    u32 sha = cf_op(b, TAC_AND, q[2], q[3]);
    acc = put(b, acc, cf_op(b, TAC_OR, old, sha), kShaBit);
    // NEON and CRC32 are asked for by names without FEAT_, so they take no part in the fallback
    // and a failed lookup leaves their bits 0.
    acc = put(b, acc, q[4], bit_of(CPU_NEON));
    acc = put(b, acc, q[5], bit_of(CPU_CRC32));
    b.ret(acc);
}

}  // namespace

// Finds or builds the one feature function, then turns each cpu_features instruction outside it
// into a call. A module without such an instruction is left untouched and gains neither the
// function nor an extern.
void tac_lower_cpu_features(TacModule *m, i32 target) {
    if (!m || !m->fns_count || !has_cpu_features(m)) return;
    u32 ext = kTacNoIndex;
    if (target == TARGET_MACOS_ARM64) ext = trap_extern(m, "sysctlbyname", tac_platform_lib(target), 5, RT_I32);
    else if (target == TARGET_LINUX_ARM64) ext = trap_extern(m, "getauxval", tac_platform_lib(target), 1, RT_U64);
    bool arm = target == TARGET_MACOS_ARM64 || target == TARGET_LINUX_ARM64;
    if (arm && ext == kTacNoIndex) return;
    u32 fi = last_features_fn(m);
    if (fi == kTacNoIndex) {
        fi = tac_pass_fn(m, kFeaturesFn, 0, RT_U64);
        if (fi == kTacNoIndex) return;
        if (target == TARGET_MACOS_ARM64) build_mac_arm64(m, fi, ext);
        else if (target == TARGET_LINUX_ARM64) build_linux_arm64(m, fi, ext);
        else build_x86(m, fi);
    }
    for (u32 i = 0; i < m->fns_count; i++) {
        // The feature function itself is passed over, so that an instruction inside it can't
        // become a call of itself and recurse without end.
        if (i == fi) continue;
        TacFn &f = m->fns[i];
        for (u32 b = 0; b < f.block_count; b++) {
            for (u32 k = 0; k < f.blocks[b].count; k++) {
                TacIns &in = f.blocks[b].ins[k];
                if (in.op != TAC_CPU_FEATURES) continue;
                // Rewritten in place as a call without arguments. One instruction replaces one, so
                // the block keeps its length and the instruction its source position.
                in.op = TAC_CALL;
                in.a = tac_imm(fi);
                in.b = tac_none();
                in.x = 0;
                in.c = 0;
            }
        }
    }
    tac_debug_verify(m, "CPU-feature lowering");
}
