// Coroutines: a coroutine's body is lowered as its frame's "__body" step function, each yield
// becomes a suspension point, and the transform turns the finished function into a state
// machine over the frame: live values spill into the frame's work area, stack areas move into
// it, and a dispatch on the state word resumes where the frame stands.
#include "lower/coroutines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "front/arena.h"
#include "lower/components.h"
#include "lower/emit.h"
#include "lower/frame_maps.h"
#include "lower/lookup.h"
#include "lower/services.h"
#include "lower/stmt.h"

namespace {

// The most bytes a coroutine's frame (and its argument block) may take: every offset in it
// is one that store_field packs.
constexpr u64 kCoFrameMax = kTacStoreFieldOffsetMax;
constexpr u64 kStateDone = 4294967295ull;
constexpr u64 kUnwindBit = 4294967296ull;

bool text_is(const char *a, u32 alen, const char *text) {
    u32 n = u32(std::strlen(text));
    return alen == n && std::memcmp(a, text, n) == 0;
}

bool grow_yields(LowerCtx *ctx) {
    if (ctx->yield_count < ctx->yield_cap) return true;
    u32 cap = ctx->yield_cap ? ctx->yield_cap * 2 : 8;
    Arena *arena = ctx->tac->arena;
    auto *points = vesk_arena_new_array<YieldPoint>(arena, cap);
    auto *resume = vesk_arena_new_array<u32>(arena, cap);
    auto *unwind = vesk_arena_new_array<u32>(arena, cap);
    if (!points || !resume || !unwind) return false;
    if (ctx->yield_count) {
        std::memcpy(points, ctx->yields, ctx->yield_count * sizeof *points);
        std::memcpy(resume, ctx->yield_resume, ctx->yield_count * sizeof *resume);
        std::memcpy(unwind, ctx->yield_unwind, ctx->yield_count * sizeof *unwind);
    }
    ctx->yields = points;
    ctx->yield_resume = resume;
    ctx->yield_unwind = unwind;
    ctx->yield_cap = cap;
    return true;
}

// Kinds a register carries by value; every other kind travels as an address.
bool by_value_kind(u32 k) {
    return (k >= RT_BOOL && k <= RT_PTR) || k == RT_ENUM || k == RT_FN_PTR || k == RT_COLOR;
}

void emit_return_false(LowerCtx *ctx, SrcPos pos) {
    u32 z = lwr_emit_const(ctx, 0, RT_BOOL, pos);
    lwr_emit(ctx, tac_ins(TAC_RET, kTacNoReg, tac_reg(z), tac_none(), 0), pos);
}

}  // namespace

void lwr_lower_yield(LowerCtx *ctx, const AstStmt *s) {
    if (!ctx->in_coroutine || !grow_yields(ctx)) return;
    u32 i = ctx->yield_count;
    YieldPoint y{};
    y.name = s->yield.label;
    y.name_len = s->yield.label ? s->yield.label_len : 0;
    y.pos = s->pos;
    if (ctx->local_count) {
        y.locals = vesk_arena_new_array<CoNamedLocal>(ctx->tac->arena, ctx->local_count);
        if (!y.locals) return;
        for (u32 k = 0; k < ctx->local_count; k++) {
            const LocalEntry &e = ctx->locals[k];
            if (!e.name || !e.name_len) continue;
            bool generated = e.name_len >= 2 && e.name[0] == '_' && e.name[1] == '_';
            u8 hidden = generated && !text_is(e.name, e.name_len, "__self");
            y.locals[y.local_count++] = CoNamedLocal{e.name, e.name_len, e.tac_local, e.decl_type, e.rtype, hidden};
        }
    }
    ctx->yields[i] = y;
    ctx->yield_count++;
    lwr_emit(ctx, tac_ins(TAC_YIELD, kTacNoReg, tac_imm(i), tac_none(), 0), s->pos);
    u32 unwind = lwr_new_block(ctx);
    ctx->block = unwind;
    lwr_emit_return_exit(ctx, -1, false, -1, s->pos);
    u32 resume = lwr_new_block(ctx);
    ctx->yield_resume[i] = resume;
    ctx->yield_unwind[i] = unwind;
    ctx->block = resume;
}

void lwr_lower_co_body(LowerCtx *ctx, const AstFn *step) {
    const AstFn *co = step->co_of;
    TacFn *fn = ctx->fn;
    SrcPos pos = co->pos;
    if (fn->params) tac_fn_set_reg_type(fn, 0, RT_PTR);
    i32 row = lwr_find_struct(ctx, step->receiver, step->receiver_len);
    char name[320];
    int n = std::snprintf(name, sizeof name, "%.*s__args", int(step->receiver_len), step->receiver);
    i32 args_row = n > 0 && n < int(sizeof name) ? lwr_find_struct(ctx, name, u32(n)) : -1;
    // Offsets in the frame are held in 32 bits: a frame past 2 GiB is refused.
    if ((row >= 0 && lwr_struct_byte_size(ctx, row) > kCoFrameMax) || (args_row >= 0 && lwr_struct_byte_size(ctx, args_row) > kCoFrameMax)) {
        lwr_error(ctx, pos, "a coroutine's frame takes more than 256 MiB, more than a frame may hold");
        row = -1;
    }
    i32 self_off = row >= 0 ? i32(lwr_struct_field_offset(ctx, row, "__self", 6)) : -1;
    i32 args_off = row >= 0 ? i32(lwr_struct_field_offset(ctx, row, "__args", 6)) : -1;
    CoFrameInfo info{};
    info.state_off = row >= 0 ? i32(lwr_struct_field_offset(ctx, row, "__state", 7)) : -1;
    info.base_off = row >= 0 ? i32(lwr_struct_field_offset(ctx, row, "__base", 6)) : -1;
    info.work_off = row >= 0 ? i32(lwr_struct_field_offset(ctx, row, "__w", 3)) : -1;
    info.frame_size = row >= 0 ? u32(lwr_struct_byte_size(ctx, row)) : 0;
    info.work_count = step->co_work_len && step->co_work_len->kind == EXPR_INT ? step->co_work_len : nullptr;
    info.frame = row >= 0 ? static_cast<AstStruct *>(const_cast<void *>(ctx->structs[row].decl)) : nullptr;
    info.pos = pos;
    info.map_slot = &const_cast<AstFn *>(co)->co_map;
    ctx->block = lwr_new_block(ctx);
    if (args_row < 0 || self_off < 0 || args_off < 0 || info.state_off < 0 || info.base_off < 0 || info.work_off < 0 ||
        !fn->params) {
        emit_return_false(ctx, pos);
        return;
    }
    ctx->yield_count = 0;
    ctx->ret_type = co->ret;
    ctx->body = co->body;
    u32 self_local = kTacNoReg;
    // A component's coroutine is code of the component: its members are reached through the
    // instance the frame's "__self" holds.
    for (u32 c = 0; co->co_comp && c < ctx->comp_count; c++)
        if (ctx->comps[c].decl == co->co_comp) ctx->comp = &ctx->comps[c];
    if (ctx->comp) {
        self_local = lwr_add_local_typed(ctx, "__self", 6, RT_PTR);
        ctx->self_local = self_local;
        if (ctx->local_count && ctx->locals[ctx->local_count - 1].tac_local == self_local)
            ctx->locals[ctx->local_count - 1].comp_idx = i32(ctx->comp - ctx->comps);
    }
    u32 first_param = ctx->local_count;
    for (u32 i = 0; i < co->param_count; i++) lwr_add_param_local(ctx, &co->params[i], kTacNoReg);
    u32 start = lwr_new_block(ctx);
    ctx->block = start;
    if (self_local != kTacNoReg) {
        u32 r = lwr_alloc_reg_typed(ctx, RT_PTR);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, r, tac_reg(0), tac_imm(self_off), 8), pos);
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(self_local), tac_reg(r), 0), pos);
    }
    for (u32 i = 0; i < co->param_count && first_param + i < ctx->local_count; i++) {
        const AstParam &p = co->params[i];
        const LocalEntry &e = ctx->locals[first_param + i];
        i32 off = i32(lwr_struct_field_offset(ctx, args_row, p.name, p.name_len));
        if (off < 0) continue;
        u32 at = u32(args_off + off);
        u32 r = lwr_alloc_reg_typed(ctx, e.rtype);
        if (by_value_kind(e.rtype)) {
            TacIns ins;
            lwr_tac_load_field_for_type(&ins, r, 0, at, vesk_type_size(e.rtype), e.rtype, pos);
            lwr_emit(ctx, ins, pos);
        } else {
            u32 c = lwr_emit_const(ctx, at, RT_I64, pos);
            lwr_emit(ctx, tac_ins(TAC_ADD, r, tac_reg(0), tac_reg(c), 0), pos);
        }
        lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(e.tac_local), tac_reg(r), 0), pos);
    }
    ctx->in_coroutine = 1;
    lwr_lower_block_stmts(ctx, co->body);
    if (!lwr_block_terminated(ctx)) lwr_emit_return_exit(ctx, -1, false, -1, pos);
    ctx->in_coroutine = 0;
    ctx->self_local = kTacNoReg;
    lwr_co_transform(ctx, &info, start);
    ctx->comp = nullptr;
}

namespace {

inline void bit_set(u64 *s, u32 v) { s[v >> 6] |= 1ull << (v & 63); }
inline bool bit_get(const u64 *s, u32 v) { return (s[v >> 6] >> (v & 63)) & 1; }

// A growing instruction list on the process heap.
struct InsList {
    TacIns *v;
    u32 n;
    u32 cap;
    bool failed;
};

void list_push(InsList *l, TacIns ins, SrcPos pos) {
    if (l->failed) return;
    if (l->n == l->cap) {
        u32 cap = l->cap ? l->cap * 2 : 32;
        auto *grown = static_cast<TacIns *>(std::realloc(l->v, u64(cap) * sizeof(TacIns)));
        if (!grown) {
            l->failed = true;
            return;
        }
        l->v = grown;
        l->cap = cap;
    }
    ins.pos = pos;
    l->v[l->n++] = ins;
}

// The transform's scratch: bit sets per block and per yield point, tables per value.
struct CoScratch {
    LowerCtx *ctx;
    TacFn *fn;
    const CoFrameInfo *info;
    u32 regs;     // R: registers when the transform started
    u32 locals;   // L
    u32 values;   // R + L
    u32 words;    // u64 words per set
    u32 blocks;   // blocks when the transform started
    u32 points;   // yield points
    u64 *use;
    u64 *def;
    u64 *live_in;
    u64 *live;         // per yield point
    u64 *addr_taken;
    u64 *frame_addr;   // values known to hold an address inside the frame
    i32 *slot;         // per value
    i32 *area_off;     // per register
    u32 *area_size;
    i32 *local_src;    // per local
    u32 slot_count;
    u32 used;          // bytes of the work area in use
    u8 areas;          // some area was placed
};

void scratch_free(CoScratch *s) {
    std::free(s->use);
    std::free(s->def);
    std::free(s->live_in);
    std::free(s->live);
    std::free(s->addr_taken);
    std::free(s->frame_addr);
    std::free(s->slot);
    std::free(s->area_off);
    std::free(s->area_size);
    std::free(s->local_src);
}

bool scratch_alloc(CoScratch *s) {
    u64 set_bytes = u64(s->words) * 8;
    s->use = static_cast<u64 *>(std::calloc(s->blocks ? s->blocks : 1, set_bytes));
    s->def = static_cast<u64 *>(std::calloc(s->blocks ? s->blocks : 1, set_bytes));
    s->live_in = static_cast<u64 *>(std::calloc(s->blocks ? s->blocks : 1, set_bytes));
    s->live = static_cast<u64 *>(std::calloc(s->points ? s->points : 1, set_bytes));
    s->addr_taken = static_cast<u64 *>(std::calloc(1, set_bytes));
    s->frame_addr = static_cast<u64 *>(std::calloc(1, set_bytes));
    s->slot = static_cast<i32 *>(std::malloc((s->values ? s->values : 1) * sizeof(i32)));
    s->area_off = static_cast<i32 *>(std::malloc((s->regs ? s->regs : 1) * sizeof(i32)));
    s->area_size = static_cast<u32 *>(std::calloc(s->regs ? s->regs : 1, sizeof(u32)));
    s->local_src = static_cast<i32 *>(std::malloc((s->locals ? s->locals : 1) * sizeof(i32)));
    if (!s->use || !s->def || !s->live_in || !s->live || !s->addr_taken || !s->frame_addr || !s->slot || !s->area_off ||
        !s->area_size || !s->local_src)
        return false;
    for (u32 v = 0; v < s->values; v++) s->slot[v] = -1;
    for (u32 r = 0; r < s->regs; r++) s->area_off[r] = -1;
    for (u32 l = 0; l < s->locals; l++) s->local_src[l] = -1;
    return true;
}

bool ends_scan(u32 op) {
    return op == TAC_RET || op == TAC_JUMP || op == TAC_BRANCH || op == TAC_TRAP || op == TAC_YIELD;
}

// The index of the block's first instruction that ends it for liveness, or count.
u32 first_end(const TacBasicBlock &b) {
    for (u32 k = 0; k < b.count; k++)
        if (ends_scan(b.ins[k].op)) return k;
    return b.count;
}

// Index after the last instruction the rewrite keeps: up to the first ret, jump, branch or
// yield (a trap keeps the `ret` that follows it).
u32 kept_count(const TacBasicBlock &b) {
    for (u32 k = 0; k < b.count; k++) {
        u32 op = b.ins[k].op;
        if (op == TAC_RET || op == TAC_JUMP || op == TAC_BRANCH || op == TAC_YIELD) return k + 1;
    }
    return b.count;
}

bool local_operand(const CoScratch *s, const TacOperand &o, u32 *out) {
    if (o.kind != TAC_IMM || o.value < 0 || o.value >= i64(s->locals)) return false;
    *out = u32(o.value);
    return true;
}

void local_effects(CoScratch *s) {
    const TacModule *m = s->ctx->tac;
    for (u32 b = 0; b < s->blocks; b++) {
        u64 *use = s->use + u64(b) * s->words;
        u64 *def = s->def + u64(b) * s->words;
        const TacBasicBlock &blk = s->fn->blocks[b];
        u32 end = first_end(blk);
        for (u32 k = 0; k < blk.count && k <= end; k++) {
            const TacIns &ins = blk.ins[k];
            auto read = [&](u32 v) {
                if (v < s->values && !bit_get(def, v)) bit_set(use, v);
            };
            u32 regs[4];
            u8 fields[4];
            u32 n = tac_ins_uses(m, &ins, regs, fields);
            // A call whose pair comes back through memory reads its destination (the address
            // to copy the pair to when it holds one); the lowering hands it none, so before
            // the call the register holds the last call's pair, in memory of a callee long
            // returned. That is no value to keep across a yield: a frame resumed lower on
            // the stack would copy the next pair over its caller's memory.
            bool call = ins.op == TAC_CALL || ins.op == TAC_CALL_IND;
            for (u32 i = 0; i < n; i++)
                if (regs[i] < s->regs && !(call && fields[i] == TAC_FIELD_D)) read(regs[i]);
            u32 l;
            if (ins.op == TAC_LOAD && local_operand(s, ins.a, &l)) read(s->regs + l);
            if (ins.op == TAC_LOCAL_ADDR && local_operand(s, ins.a, &l)) bit_set(s->addr_taken, s->regs + l);
            u32 d = tac_ins_defines(&ins);
            if (d != kTacNoReg && d < s->regs) bit_set(def, d);
            if (ins.op == TAC_STORE && local_operand(s, ins.a, &l)) bit_set(def, s->regs + l);
        }
    }
}

u32 successors(const CoScratch *s, u32 b, u32 out[2]) {
    const TacBasicBlock &blk = s->fn->blocks[b];
    u32 end = first_end(blk);
    if (end == blk.count) return 0;
    const TacIns &t = blk.ins[end];
    u32 n = 0;
    auto add = [&](i64 id) {
        if (id >= 0 && id < i64(s->blocks)) out[n++] = u32(id);
    };
    switch (t.op) {
    case TAC_JUMP: add(t.a.value); break;
    case TAC_BRANCH:
        add(t.b.value);
        add(t.x);
        break;
    case TAC_YIELD:
        if (t.a.value >= 0 && t.a.value < i64(s->points)) {
            add(s->ctx->yield_resume[t.a.value]);
            add(s->ctx->yield_unwind[t.a.value]);
        }
        break;
    default: break;
    }
    return n;
}

void liveness(CoScratch *s) {
    u32 w = s->words;
    u64 *out = static_cast<u64 *>(std::calloc(w, 8));
    if (!out) return;
    bool changed = true;
    while (changed) {
        changed = false;
        for (u32 b = s->blocks; b-- > 0;) {
            std::memset(out, 0, u64(w) * 8);
            u32 succ[2];
            u32 n = successors(s, b, succ);
            for (u32 i = 0; i < n; i++)
                for (u32 k = 0; k < w; k++) out[k] |= s->live_in[u64(succ[i]) * w + k];
            u64 *in = s->live_in + u64(b) * w;
            for (u32 k = 0; k < w; k++) {
                u64 v = s->use[u64(b) * w + k] | (out[k] & ~s->def[u64(b) * w + k]);
                if (v != in[k]) {
                    in[k] = v;
                    changed = true;
                }
            }
        }
    }
    std::free(out);
    for (u32 i = 0; i < s->points; i++) {
        u64 *live = s->live + u64(i) * w;
        const u64 *r = s->live_in + u64(s->ctx->yield_resume[i]) * w;
        const u64 *u = s->live_in + u64(s->ctx->yield_unwind[i]) * w;
        for (u32 k = 0; k < w; k++) live[k] = r[k] | u[k] | s->addr_taken[k];
        live[0] &= ~1ull;  // the frame pointer arrives with every call
    }
}

// A local that holds a copy of another local's address (the iterator of a `for` over a
// variable holds the variable's) keeps that variable live wherever the copy is live: the
// variable owns the area the address points into, and a frame save writes an area's contents
// only under a live owner. Only owners of stack areas are kept: a copied scalar needs nothing.
void keep_area_owners(CoScratch *s) {
    u32 *loaded = static_cast<u32 *>(std::malloc((s->regs ? s->regs : 1) * sizeof(u32)));
    u8 *owner = static_cast<u8 *>(std::calloc(s->locals ? s->locals : 1, 1));
    u32 *edges = static_cast<u32 *>(std::malloc(u64(s->locals ? s->locals : 1) * 2 * sizeof(u32)));
    if (!loaded || !owner || !edges) {
        std::free(loaded);
        std::free(owner);
        std::free(edges);
        return;
    }
    constexpr u32 kNone = 0xFFFFFFFFu, kMany = 0xFFFFFFFEu;
    u8 *alloca_reg = reinterpret_cast<u8 *>(std::calloc(s->regs ? s->regs : 1, 1));
    for (u32 r = 0; r < s->regs; r++) loaded[r] = kNone;
    for (u32 pass = 0; pass < 2 && alloca_reg; pass++) {
        for (u32 b = 0; b < s->blocks; b++) {
            const TacBasicBlock &blk = s->fn->blocks[b];
            for (u32 k = 0; k < blk.count; k++) {
                const TacIns &ins = blk.ins[k];
                u32 d = tac_ins_defines(&ins), l;
                if (pass == 0) {
                    if (d == kTacNoReg || d >= s->regs) continue;
                    if (ins.op == TAC_ALLOCA) alloca_reg[d] = 1;
                    u32 from = ins.op == TAC_LOAD && local_operand(s, ins.a, &l) ? l : kMany;
                    loaded[d] = loaded[d] == kNone || loaded[d] == from ? from : kMany;
                } else if (ins.op == TAC_STORE && local_operand(s, ins.a, &l) && ins.b.kind == TAC_REG &&
                           u64(ins.b.value) < s->regs && alloca_reg[ins.b.value]) {
                    owner[l] = 1;
                }
            }
        }
    }
    u32 n = 0;
    for (u32 b = 0; b < s->blocks && alloca_reg; b++) {
        const TacBasicBlock &blk = s->fn->blocks[b];
        for (u32 k = 0; k < blk.count && n < 2 * s->locals; k++) {
            const TacIns &ins = blk.ins[k];
            u32 l;
            if (ins.op != TAC_STORE || !local_operand(s, ins.a, &l) || ins.b.kind != TAC_REG || u64(ins.b.value) >= s->regs) continue;
            u32 from = loaded[ins.b.value];
            if (from >= s->locals || from == l || !owner[from]) continue;
            edges[n++] = l;
            edges[n++] = from;
        }
    }
    for (u32 i = 0; i < s->points && n; i++) {
        u64 *live = s->live + u64(i) * s->words;
        for (bool changed = true; changed;) {
            changed = false;
            for (u32 e = 0; e < n; e += 2) {
                u32 copy = s->regs + edges[e], orig = s->regs + edges[e + 1];
                if (bit_get(live, copy) && !bit_get(live, orig)) {
                    bit_set(live, orig);
                    changed = true;
                }
            }
        }
    }
    std::free(alloca_reg);
    std::free(loaded);
    std::free(owner);
    std::free(edges);
}

void assign_slots(CoScratch *s) {
    for (u32 i = 0; i < s->points; i++) {
        const u64 *live = s->live + u64(i) * s->words;
        for (u32 v = 0; v < s->values; v++)
            if (bit_get(live, v) && s->slot[v] < 0) s->slot[v] = i32(s->slot_count++);
    }
}

void store_map(CoScratch *s) {
    for (u32 b = 0; b < s->blocks; b++) {
        const TacBasicBlock &blk = s->fn->blocks[b];
        for (u32 k = 0; k < blk.count; k++) {
            const TacIns &ins = blk.ins[k];
            u32 l;
            if (ins.op != TAC_STORE || !local_operand(s, ins.a, &l)) continue;
            i32 src = ins.b.kind == TAC_REG ? i32(ins.b.value) : -1;
            if (src < 0) continue;
            if (s->local_src[l] == -1) s->local_src[l] = src;
            else if (s->local_src[l] != src) s->local_src[l] = -2;
        }
    }
}

// A local stored from several registers (an optional initialised through a temporary pair, then
// copied into a box of its own, which is larger when the payload is wider than a word) keeps
// an area when every one of them points at an area and the last is the largest: a load writes
// the last one's and points the local at it, a save reads the area the local points at. Any
// other mix has no area. Run once the areas are placed.
void settle_local_sources(CoScratch *s) {
    for (u32 l = 0; l < s->locals; l++) {
        if (s->local_src[l] != -2) continue;
        i32 chosen = -1;
        u32 largest = 0;
        bool areas = true;
        for (u32 b = 0; b < s->blocks && areas; b++) {
            const TacBasicBlock &blk = s->fn->blocks[b];
            for (u32 k = 0; k < blk.count && areas; k++) {
                const TacIns &ins = blk.ins[k];
                u32 at;
                if (ins.op != TAC_STORE || !local_operand(s, ins.a, &at) || at != l || ins.b.kind != TAC_REG) continue;
                u32 src = u32(ins.b.value);
                areas = src < s->regs && s->area_off[src] >= 0;
                if (areas && s->area_size[src] > largest) largest = s->area_size[src];
                chosen = i32(src);
            }
        }
        s->local_src[l] = areas && chosen >= 0 && s->area_size[chosen] == largest ? chosen : -1;
    }
    for (u32 l = 0; l < s->locals; l++)
        if (s->local_src[l] < 0) s->local_src[l] = -1;
}

u32 new_reg(CoScratch *s, u32 kind) {
    u32 r = tac_fn_alloc_reg(s->fn);
    tac_fn_set_reg_type(s->fn, r, kind);
    return r;
}

u32 value_kind(const CoScratch *s, u32 v) {
    return v < s->regs ? tac_fn_reg_type(s->fn, v) : tac_fn_local_type(s->fn, v - s->regs);
}

void emit_const(InsList *l, u32 d, i64 v, SrcPos pos) { list_push(l, tac_ins(TAC_CONST_INT, d, tac_imm(v), tac_none(), 0), pos); }

void emit_store_word(InsList *l, u32 base, u32 offset, u32 value, SrcPos pos) {
    list_push(l, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(base), tac_reg(value), tac_store_field_x(8, offset)), pos);
}

// Places an area of n bytes at the next 16-byte boundary of the frame and points d at it.
void place_area(CoScratch *s, InsList *l, u32 d, u32 n, SrcPos pos) {
    u32 work = u32(s->info->work_off);
    u32 offset = (s->used + work + 15) / 16 * 16;
    u32 c = new_reg(s, RT_I64);
    emit_const(l, c, offset, pos);
    list_push(l, tac_ins(TAC_ADD, d, tac_reg(0), tac_reg(c), 0), pos);
    if (d < s->regs) {
        s->area_off[d] = i32(offset);
        s->area_size[d] = n;
    }
    s->used = offset + n - work;
    s->areas = 1;
}

// Bytes of a result that lives in the running call's temporary memory, 0 when none.
u32 moved_result_size(const CoScratch *s, const TacIns &ins) {
    if (ins.d == kTacNoReg || ins.d >= s->regs) return 0;
    switch (ins.op) {
    case TAC_STRING_COPY:
    case TAC_STRING_CONCAT:
    case TAC_INT_TO_STR: return 24;
    case TAC_CALL:
    case TAC_CALL_IND: break;
    default: return 0;
    }
    const TacModule *m = s->ctx->tac;
    // A result stored through d at the caller's own address already lives where d points.
    u32 regs[4];
    u32 n = tac_ins_uses(m, &ins, regs);
    for (u32 i = 0; i < n; i++)
        if (regs[i] == ins.d) return 0;
    if (ins.op == TAC_CALL && ins.a.kind == TAC_IMM && ins.a.value >= 0 && ins.a.value < i64(m->fns_count)) {
        const TacFn &f = m->fns[ins.a.value];
        if (f.cabi && f.cabi->ret.kind == RT_STRUCT) return f.cabi->ret.size;
        return f.ret == RT_STRING ? 24 : 0;
    }
    if (ins.op == TAC_CALL_IND && ins.b.kind == TAC_IMM && ins.b.value > 0 && ins.b.value <= i64(m->cabi_sig_count)) {
        const CabiSig *sig = m->cabi_sigs[ins.b.value - 1];
        if (sig && sig->ret.kind == RT_STRUCT) return sig->ret.size;
    }
    return tac_fn_reg_type(s->fn, ins.d) == RT_STRING ? 24 : 0;
}

void copy_bytes(CoScratch *s, InsList *l, u32 dst, u32 src, u32 size, SrcPos pos) {
    u32 k = 0;
    for (u32 width : {8u, 4u, 2u, 1u}) {
        while (size - k >= width) {
            u32 t = new_reg(s, RT_I64);
            list_push(l, tac_ins(TAC_LOAD_FIELD, t, tac_reg(src), tac_imm(k), width), pos);
            list_push(l, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(dst), tac_reg(t), tac_store_field_x(width, k)), pos);
            k += width;
        }
    }
}

void rewrite_yield(CoScratch *s, InsList *l, u32 i, SrcPos pos) {
    const CoFrameInfo *info = s->info;
    const u64 *live = s->live + u64(i) * s->words;
    for (u32 v = 0; v < s->values; v++) {
        if (!bit_get(live, v)) continue;
        u32 src = v;
        if (v >= s->regs) {
            src = new_reg(s, value_kind(s, v));
            list_push(l, tac_ins(TAC_LOAD, src, tac_imm(v - s->regs), tac_none(), 0), pos);
        }
        emit_store_word(l, 0, u32(info->work_off) + 8 * u32(s->slot[v]), src, pos);
    }
    emit_store_word(l, 0, u32(info->base_off), 0, pos);
    u32 t = new_reg(s, RT_I64);
    emit_const(l, t, i64(i) + 2, pos);
    emit_store_word(l, 0, u32(info->state_off), t, pos);
    u32 one = new_reg(s, RT_BOOL);
    emit_const(l, one, 1, pos);
    list_push(l, tac_ins(TAC_RET, kTacNoReg, tac_reg(one), tac_none(), 0), pos);
}

void rewrite_ret(CoScratch *s, InsList *l, SrcPos pos) {
    u32 t = new_reg(s, RT_I64);
    emit_const(l, t, i64(kStateDone), pos);
    emit_store_word(l, 0, u32(s->info->state_off), t, pos);
    u32 z = new_reg(s, RT_BOOL);
    emit_const(l, z, 0, pos);
    list_push(l, tac_ins(TAC_RET, kTacNoReg, tac_reg(z), tac_none(), 0), pos);
}

// Rewrites every block that existed when the transform started; false when memory ran out.
bool rewrite_blocks(CoScratch *s) {
    InsList l{};
    bool ok = true;
    for (u32 b = 0; b < s->blocks && ok; b++) {
        TacBasicBlock *blk = &s->fn->blocks[b];
        l.n = 0;
        u32 keep = kept_count(*blk);
        for (u32 k = 0; k < keep; k++) {
            const TacIns &ins = blk->ins[k];
            if (ins.op == TAC_ALLOCA) {
                place_area(s, &l, ins.d, u32(ins.a.value), ins.pos);
            } else if (ins.op == TAC_RET) {
                rewrite_ret(s, &l, ins.pos);
            } else if (ins.op == TAC_YIELD) {
                if (ins.a.value >= 0 && ins.a.value < i64(s->points)) rewrite_yield(s, &l, u32(ins.a.value), ins.pos);
                else rewrite_ret(s, &l, ins.pos);
            } else if (u32 size = moved_result_size(s, ins)) {
                u32 kind = tac_fn_reg_type(s->fn, ins.d);
                TacIns moved = ins;
                moved.d = new_reg(s, kind ? kind : RT_PTR);
                list_push(&l, moved, ins.pos);
                place_area(s, &l, ins.d, size, ins.pos);
                copy_bytes(s, &l, ins.d, moved.d, size, ins.pos);
            } else {
                list_push(&l, ins, ins.pos);
            }
        }
        if (l.failed) {
            ok = false;
            break;
        }
        TacIns *stored = vesk_arena_new_array<TacIns>(s->ctx->tac->arena, l.n ? l.n : 1);
        if (!stored) {
            ok = false;
            break;
        }
        if (l.n) std::memcpy(stored, l.v, u64(l.n) * sizeof(TacIns));
        blk->ins = stored;
        blk->count = l.n;
        blk->cap = l.n ? l.n : 1;
    }
    std::free(l.v);
    return ok;
}

// The values that hold addresses inside the frame: register 0, registers derived from it (the
// areas among them) and locals stored from them. Only these are rebased when a moved frame
// resumes; a plain integer that happens to fall in the old frame's range stays as it is.
void find_frame_addresses(CoScratch *s) {
    bit_set(s->frame_addr, 0);
    bool changed = true;
    auto is_addr = [&](const TacOperand &o) {
        return o.kind == TAC_REG && o.value >= 0 && o.value < i64(s->regs) && bit_get(s->frame_addr, u32(o.value));
    };
    auto mark = [&](u32 v) {
        if (v < s->values && !bit_get(s->frame_addr, v)) {
            bit_set(s->frame_addr, v);
            changed = true;
        }
    };
    while (changed) {
        changed = false;
        for (u32 b = 0; b < s->blocks; b++) {
            const TacBasicBlock &blk = s->fn->blocks[b];
            for (u32 k = 0; k < blk.count; k++) {
                const TacIns &ins = blk.ins[k];
                u32 l;
                switch (ins.op) {
                case TAC_ADD:
                    if (is_addr(ins.a) || is_addr(ins.b)) mark(ins.d);
                    break;
                case TAC_SUB:
                    if (is_addr(ins.a) && !is_addr(ins.b)) mark(ins.d);
                    break;
                case TAC_CAST:
                case TAC_STRING_APPEND:
                    if (is_addr(ins.a)) mark(ins.d);
                    break;
                case TAC_STRING_BUILD:
                    if (ins.c < s->regs && bit_get(s->frame_addr, ins.c)) mark(ins.d);
                    break;
                case TAC_LOAD:
                    if (local_operand(s, ins.a, &l) && bit_get(s->frame_addr, s->regs + l)) mark(ins.d);
                    break;
                case TAC_STORE:
                    if (local_operand(s, ins.a, &l) && is_addr(ins.b)) mark(s->regs + l);
                    break;
                default: break;
                }
            }
        }
    }
}

void emit_restore(CoScratch *s, u32 i, u32 target, SrcPos pos) {
    LowerCtx *ctx = s->ctx;
    const CoFrameInfo *info = s->info;
    u32 old = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, old, tac_reg(0), tac_imm(info->base_off), 8), pos);
    u32 delta = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_SUB, delta, tac_reg(0), tac_reg(old), 0), pos);
    u32 size = lwr_emit_const(ctx, info->frame_size, RT_I64, pos);
    u32 end = lwr_alloc_reg_typed(ctx, RT_PTR);
    lwr_emit(ctx, tac_ins(TAC_ADD, end, tac_reg(old), tac_reg(size), 0), pos);
    const u64 *live = s->live + u64(i) * s->words;
    for (u32 v = 0; v < s->values; v++) {
        if (!bit_get(live, v)) continue;
        u32 kind = value_kind(s, v);
        u32 at = u32(info->work_off) + 8 * u32(s->slot[v]);
        bool rebase = bit_get(s->frame_addr, v);
        // A register that is not rebased comes back in one load, its bits unchanged.
        u32 x = v < s->regs && !rebase ? v : lwr_alloc_reg_typed(ctx, kind);
        lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, x, tac_reg(0), tac_imm(at), 8), pos);
        if (rebase) {
            u32 ge = lwr_alloc_reg_typed(ctx, RT_BOOL), lt = lwr_alloc_reg_typed(ctx, RT_BOOL);
            lwr_emit(ctx, tac_ins(TAC_CMP_GE, ge, tac_reg(x), tac_reg(old), 0), pos);
            lwr_emit(ctx, tac_ins(TAC_CMP_LT, lt, tac_reg(x), tac_reg(end), 0), pos);
            u32 in = lwr_alloc_reg_typed(ctx, RT_I64);
            lwr_emit(ctx, tac_ins(TAC_AND, in, tac_reg(ge), tac_reg(lt), 0), pos);
            u32 dd = lwr_alloc_reg_typed(ctx, RT_I64);
            lwr_emit(ctx, tac_ins(TAC_MUL, dd, tac_reg(delta), tac_reg(in), 0), pos);
            u32 moved = v < s->regs ? v : lwr_alloc_reg_typed(ctx, kind);
            lwr_emit(ctx, tac_ins(TAC_ADD, moved, tac_reg(x), tac_reg(dd), 0), pos);
            x = moved;
        }
        if (v >= s->regs) lwr_emit(ctx, tac_ins(TAC_STORE, kTacNoReg, tac_imm(v - s->regs), tac_reg(x), 0), pos);
    }
    lwr_emit_jump(ctx, target, pos);
}

void emit_dispatch(CoScratch *s, u32 start) {
    LowerCtx *ctx = s->ctx;
    const CoFrameInfo *info = s->info;
    SrcPos pos = info->pos;
    ctx->block = 0;
    u32 state = lwr_alloc_reg_typed(ctx, RT_I64);
    lwr_emit(ctx, tac_ins(TAC_LOAD_FIELD, state, tac_reg(0), tac_imm(info->state_off), 8), pos);
    u32 unstarted = lwr_new_block(ctx);
    u32 not_running = lwr_new_block(ctx);
    u32 pairs = 2 + 2 * s->points;
    for (u32 k = 0; k < pairs; k++) {
        u64 value;
        u32 target;
        if (k == 0) {
            value = 1;
            target = start;
        } else if (k == 1) {
            value = 1 + kUnwindBit;
            target = unstarted;
        } else {
            u32 i = (k - 2) / 2;
            bool unwind = (k - 2) % 2;
            value = u64(i) + 2 + (unwind ? kUnwindBit : 0);
            target = lwr_new_block(ctx);
            u32 here = ctx->block;
            ctx->block = target;
            emit_restore(s, i, unwind ? ctx->yield_unwind[i] : ctx->yield_resume[i], pos);
            ctx->block = here;
        }
        u32 v = lwr_emit_const(ctx, i64(value), RT_I64, pos);
        u32 c = lwr_alloc_reg_typed(ctx, RT_BOOL);
        lwr_emit(ctx, tac_ins(TAC_CMP_EQ, c, tac_reg(state), tac_reg(v), 0), pos);
        u32 next = k + 1 < pairs ? lwr_new_block(ctx) : not_running;
        lwr_emit_branch(ctx, c, target, next, pos);
        ctx->block = next;
    }
    ctx->block = unstarted;
    u32 t = lwr_emit_const(ctx, i64(kStateDone), RT_I64, pos);
    lwr_emit(ctx, tac_ins(TAC_STORE_FIELD, kTacNoReg, tac_reg(0), tac_reg(t), tac_store_field_x(8, u32(info->state_off))), pos);
    emit_return_false(ctx, pos);
    ctx->block = not_running;
    lwr_emit_trap(ctx, "resume of a coroutine that is not running", pos);
}

void settle_work_area(CoScratch *s) {
    LowerCtx *ctx = s->ctx;
    const CoFrameInfo *info = s->info;
    i64 words = (i64(s->used) + 7) / 8;
    if (words < 1) words = 1;
    bool changed = false;
    if (info->work_count && info->work_count->int_lit.value != words) {
        info->work_count->int_lit.value = words;
        changed = true;
    }
    // Areas sit at 16-byte offsets of the frame; the frame itself then needs that alignment
    // for a vector or a 16-aligned payload kept in an area to be aligned in memory.
    if (s->areas && info->frame && info->frame->align < 16) {
        info->frame->align = 16;
        changed = true;
    }
    if (changed) {
        ctx->frames_changed = 1;
        ctx->frames_changed_at = info->pos;
    }
}

}  // namespace

bool lwr_co_transform(LowerCtx *ctx, const CoFrameInfo *info, u32 start_block) {
    CoScratch s{};
    s.ctx = ctx;
    s.fn = ctx->fn;
    s.info = info;
    s.regs = s.fn->regs;
    s.locals = s.fn->locals;
    s.values = s.regs + s.locals;
    s.words = s.values > 64 ? (s.values + 63) / 64 : 1;
    s.blocks = s.fn->block_count;
    s.points = ctx->yield_count;
    bool ok = scratch_alloc(&s);
    if (ok) {
        local_effects(&s);
        liveness(&s);
        keep_area_owners(&s);
        assign_slots(&s);
        store_map(&s);
        s.used = 8 * s.slot_count;
        ok = rewrite_blocks(&s);
    }
    if (ok) {
        settle_local_sources(&s);
        find_frame_addresses(&s);
        emit_dispatch(&s, start_block);
        CoValues values{s.regs, s.locals, s.words, s.live, s.slot, s.area_off, s.area_size, s.local_src};
        *info->map_slot = lwr_build_frame_map(ctx, &values);
        settle_work_area(&s);
    }
    scratch_free(&s);
    if (!ok || vesk_arena_out_of_memory(ctx->tac->arena)) {
        char msg[400];
        // The step function's receiver is the frame type, named like the coroutine.
        const char *name = ctx->fn->receiver ? ctx->fn->receiver : ctx->fn->name;
        u32 len = ctx->fn->receiver ? ctx->fn->receiver_len : ctx->fn->name_len;
        std::snprintf(msg, sizeof msg, "out of memory rewriting the coroutine '%.*s' into its steps", int(len), name);
        lwr_error(ctx, info->pos, msg);
        return false;
    }
    return true;
}
