// Coroutine frame maps: built at the end of the coroutine transform from its live sets, slots
// and frame areas, and kept in the coroutine's record for the frame save and load builtins.
#include "lower/frame_maps.h"

#include <cstring>

#include "front/arena.h"
#include "lower/hash.h"

namespace {

// Value v is bit v % 64 of word v / 64, so value 70 is bit 6 of word 1.
inline bool bit_get(const u64 *s, u32 v) { return (s[v >> 6] >> (v & 63)) & 1; }

// The bytes go in low end first whatever the host's byte order, so 0x01020304 is hashed as 04, 03,
// 02, 01.
u64 hash_u32(u64 h, u32 v) {
    u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
    return lwr_hash_bytes(h, b, 4);
}

// A string extended in place keeps the area of the string it extends.
void follow_string_areas(const TacFn *fn, CoValues *v) {
    // Passes repeat until one changes nothing, because a block may extend a string whose own area
    // is found only in a later block. If r5 extends r4 in block 0 and r4 extends r3 in block 1,
    // the first pass settles r4 and the second r5. It ends because a register that has an area is
    // skipped from then on.
    bool changed = true;
    while (changed) {
        changed = false;
        for (u32 b = 0; b < fn->block_count; b++) {
            const TacBasicBlock &blk = fn->blocks[b];
            for (u32 k = 0; k < blk.count; k++) {
                const TacIns &ins = blk.ins[k];
                u32 src;
                if (ins.op == TAC_STRING_APPEND && ins.a.kind == TAC_REG) src = u32(ins.a.value);
                else if (ins.op == TAC_STRING_BUILD) src = ins.c;
                else continue;
                u32 d = ins.d;
                // The range checks come first since both numbers index the area arrays; a negative
                // offset means no area.
                if (src >= v->regs || d >= v->regs || v->reg_area_off[src] < 0 || v->reg_area_off[d] >= 0) continue;
                v->reg_area_off[d] = v->reg_area_off[src];
                v->reg_area_size[d] = v->reg_area_size[src];
                changed = true;
            }
        }
    }
}

// Values number the registers first and the locals after them: with 10 registers, value 12 is
// local 2. The result is 0 where no type was recorded.
u8 recorded_kind(const TacFn *fn, u32 regs, u32 value) {
    if (value < regs) return fn->reg_types && value < fn->reg_types_cap ? u8(fn->reg_types[value]) : 0;
    u32 l = value - regs;
    return fn->local_types && l < fn->local_types_cap ? u8(fn->local_types[l]) : 0;
}

}  // namespace

// The tags 1 to 5 keep named and unnamed entries, and declared types and bare kinds, from hashing
// alike. Source positions, area sizes and hidden names stay out, so changing only those keeps the
// hash.
u64 lwr_frame_map_hash(const FrameMap *map) {
    u64 h = hash_u32(kLwrHashBasis, map->point_count);
    for (u32 i = 0; i < map->point_count; i++) {
        const FramePoint &p = map->points[i];
        if (p.name) {
            h = hash_u32(h, 1);
            h = lwr_hash_bytes(h, p.name, p.name_len);
        } else {
            h = hash_u32(h, 2);
            // An unnamed point is identified by its index, so adding a point before it changes the
            // hash.
            h = hash_u32(h, i);
        }
        h = hash_u32(h, p.value_count);
        for (u32 k = 0; k < p.value_count; k++) {
            const FrameValue &v = p.values[k];
            if (v.name) {
                h = hash_u32(h, 3);
                h = lwr_hash_bytes(h, v.name, v.name_len);
            } else {
                h = hash_u32(h, 4);
            }
            h = hash_u32(h, v.slot);
            h = hash_u32(h, u32(v.area_off));
            if (v.decl_type) {
                h = lwr_hash_type(h, v.decl_type);
            } else {
                h = hash_u32(h, 5);
                h = hash_u32(h, v.kind);
            }
        }
    }
    return h;
}

// Returns null when the arena can't supply memory. String areas are spread first, in the caller's
// CoValues, because the locals below read them.
FrameMap *lwr_build_frame_map(LowerCtx *ctx, CoValues *v) {
    Arena *arena = ctx->tac->arena;
    const TacFn *fn = ctx->fn;
    follow_string_areas(fn, v);
    FrameMap *map = vesk_arena_new<FrameMap>(arena);
    if (!map) return nullptr;
    map->point_count = ctx->yield_count;
    if (ctx->yield_count) {
        map->points = vesk_arena_new_array<FramePoint>(arena, ctx->yield_count);
        if (!map->points) return nullptr;
    }
    u32 values = v->regs + v->locals;
    for (u32 i = 0; i < ctx->yield_count; i++) {
        const YieldPoint &y = ctx->yields[i];
        FramePoint &p = map->points[i];
        std::memset(&p, 0, sizeof p);
        p.name = y.name;
        p.name_len = y.name_len;
        p.pos = y.pos;
        // The live sets lie back to back, `words` words for each yield.
        const u64 *live = v->live + u64(i) * v->words;
        u32 count = 0;
        // This count sizes the array the next loop fills, so both must test the same values.
        for (u32 x = 1; x < values; x++) count += bit_get(live, x);
        if (!count) continue;
        p.values = vesk_arena_new_array<FrameValue>(arena, count);
        if (!p.values) return nullptr;
        for (u32 x = 1; x < values; x++) {
            if (!bit_get(live, x)) continue;
            FrameValue &fv = p.values[p.value_count++];
            std::memset(&fv, 0, sizeof fv);
            fv.kind = recorded_kind(fn, v->regs, x);
            fv.slot = u32(v->slot[x]);
            fv.area_off = -1;
            if (x < v->regs) continue;
            u32 local = x - v->regs;
            i32 src = v->local_src[local];
            if (src >= 0 && u32(src) < v->regs && v->reg_area_off[src] >= 0) {
                fv.area_off = v->reg_area_off[src];
                fv.area_size = v->reg_area_size[src];
            }
            // Searched from the end, so the latest entry wins when several share a TAC local.
            for (u32 k = y.local_count; k-- > 0;) {
                if (y.locals[k].tac_local != local) continue;
                // The compiler's own locals stay unnamed values, saved by their order.
                if (y.locals[k].hidden) {
                    fv.hidden = y.locals[k].name;
                    fv.hidden_len = y.locals[k].name_len;
                    break;
                }
                fv.name = y.locals[k].name;
                fv.name_len = y.locals[k].name_len;
                fv.decl_type = y.locals[k].decl_type;
                break;
            }
        }
    }
    // Hashed last, once every point and value is filled in.
    map->hash = lwr_frame_map_hash(map);
    return map;
}
