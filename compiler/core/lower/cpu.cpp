// Processor features: the names, the test mask, the module's "$cpu" word and the run-time
// tests and checks of one feature. "$cpu" carries a filled bit (bit 63) so that code running
// before the module's initialiser (another module's initialiser, compile-time calls) fills it
// on first use instead of seeing no features.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "front/token.h"
#include "front/walk_stack.h"
#include "lower/emit.h"
#include "lower/lookup.h"
#include "lower/vec.h"

namespace {

constexpr const char *kFeatureNames[kCpuFeatureCount] = {"aes",  "clmul", "sha",   "sse41",  "sse42",
                                                         "avx2", "neon",  "crc32", "rdrand", "rdseed"};
constexpr u64 kFilledBit = u64(1) << 63;
constexpr char kCpuGlobal[] = "$cpu";

// Relaxed: set before compiling; atomic only so a stray concurrent set cannot tear the word.
std::atomic<u64> g_cpu_test_mask{~u64(0)};

u32 emit_op(LowerCtx *ctx, u32 op, u32 a, u32 b, u32 kind, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, kind);
    lwr_emit(ctx, tac_ins(op, r, tac_reg(a), tac_reg(b), 0), pos);
    return r;
}

// cpu_features ANDed with the test mask, with the filled bit set, stored into "$cpu".
void emit_fill(LowerCtx *ctx, SrcPos pos) {
    u32 f = lwr_alloc_reg_typed(ctx, RT_U64);
    lwr_emit(ctx, tac_ins(TAC_CPU_FEATURES, f, tac_none(), tac_none(), 0), pos);
    u32 m = lwr_emit_const(ctx, i64(ctx->cpu_test_mask & ~kFilledBit), RT_U64, pos);
    u32 masked = emit_op(ctx, TAC_AND, f, m, RT_U64, pos);
    u32 bit = lwr_emit_const(ctx, i64(kFilledBit), RT_U64, pos);
    u32 word = emit_op(ctx, TAC_OR, masked, bit, RT_U64, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(ctx->cpu_global - 1), tac_reg(word), 0), pos);
}

u32 load_cpu(LowerCtx *ctx, SrcPos pos) {
    u32 r = lwr_alloc_reg_typed(ctx, RT_U64);
    lwr_emit(ctx, tac_ins(TAC_LOAD_GLOBAL, r, tac_imm(ctx->cpu_global - 1), tac_none(), 0), pos);
    return r;
}

bool same(const char *a, u32 alen, const char *b, u32 blen) { return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0); }

}  // namespace

const char *vesk_cpu_feature_name(u32 bit) { return bit < kCpuFeatureCount ? kFeatureNames[bit] : "?"; }

i32 vesk_cpu_feature_by_name(const char *name, u32 len) {
    for (u32 i = 0; i < kCpuFeatureCount; i++)
        if (same(kFeatureNames[i], u32(std::strlen(kFeatureNames[i])), name, len)) return i32(i);
    return -1;
}

void vesk_set_cpu_feature_mask(u64 mask) { g_cpu_test_mask.store(mask, std::memory_order_relaxed); }
u64 vesk_cpu_feature_mask() { return g_cpu_test_mask.load(std::memory_order_relaxed); }

u32 lwr_cpu_mask(LowerCtx *ctx, SrcPos pos) {
    if (!ctx->cpu_global) {
        u32 g = tac_module_add_global(ctx->tac, kCpuGlobal, sizeof kCpuGlobal - 1, RT_U64);
        if (g == kTacNoIndex) return lwr_emit_const(ctx, 0, RT_U64, pos);
        ctx->cpu_global = g + 1;
    }
    u32 word = load_cpu(ctx, pos);
    u32 shift = lwr_emit_const(ctx, 63, RT_U64, pos);
    u32 filled = emit_op(ctx, TAC_SHR, word, shift, RT_BOOL, pos);
    u32 fill = lwr_new_block(ctx), join = lwr_new_block(ctx);
    lwr_emit_branch(ctx, filled, join, fill, pos);
    ctx->block = fill;
    emit_fill(ctx, pos);
    lwr_emit_jump(ctx, join, pos);
    ctx->block = join;
    return load_cpu(ctx, pos);
}

u32 lwr_cpu_has(LowerCtx *ctx, u32 bit, SrcPos pos) {
    u32 m = lwr_cpu_mask(ctx, pos);
    u32 b = lwr_emit_const(ctx, bit, RT_U64, pos);
    u32 shifted = emit_op(ctx, TAC_SHR, m, b, RT_U64, pos);
    u32 one = lwr_emit_const(ctx, 1, RT_U64, pos);
    return emit_op(ctx, TAC_AND, shifted, one, RT_BOOL, pos);
}

void lwr_require_cpu(LowerCtx *ctx, u32 bit, SrcPos pos) {
    if (bit < 64 && (ctx->cpu_known >> bit & 1)) return;
    u32 f = lwr_cpu_has(ctx, bit, pos);
    u32 ok = lwr_new_block(ctx), fail = lwr_new_block(ctx);
    lwr_emit_branch(ctx, f, ok, fail, pos);
    ctx->block = fail;
    char msg[64];
    std::snprintf(msg, sizeof msg, "CPU lacks feature %s", vesk_cpu_feature_name(bit));
    lwr_emit_trap(ctx, msg, pos);
    ctx->block = ok;
}

u64 lwr_cpu_guard(const AstExpr *cond) {
    // An explicit stack: a chain of && nests as deep as the parser allows.
    u64 mask = 0;
    WalkStack<const AstExpr *> stack;
    stack.push(cond);
    const AstExpr *c;
    while (stack.pop(&c)) {
        if (!c) continue;
        if (c->kind == EXPR_BINARY && (c->binary.op == TOK_AMPAMP || c->binary.op == TOK_AMP)) {
            stack.push(c->binary.right);
            stack.push(c->binary.left);
            continue;
        }
        if (c->kind == EXPR_BUILTIN && same(c->builtin.name, c->builtin.name_len, "cpu_has", 7) && c->builtin.arg_count == 1 &&
            c->builtin.args[0] && c->builtin.args[0]->kind == EXPR_IDENT) {
            i32 b = vesk_cpu_feature_by_name(c->builtin.args[0]->ident.name, c->builtin.args[0]->ident.name_len);
            if (b >= 0) mask |= u64(1) << b;
        }
    }
    // A walk cut short proves nothing: a check is never left out on a guess.
    return stack.failed ? 0 : mask;
}

void lwr_emit_cpu_init(LowerCtx *ctx, SrcPos pos) {
    if (ctx->cpu_global) emit_fill(ctx, pos);
}
