// Coroutine frame maps: which values a suspended frame holds at each yield point, in which
// slot, of which type, and the layout hash of that description.
#pragma once
#include "lower/lower.h"

// What the coroutine transform knows of the values of the function it rewrote. Values are
// registers 0 .. regs-1, then locals (value regs + local index); sets are `words` u64 words.
struct CoValues {
    u32 regs;
    u32 locals;
    u32 words;
    const u64 *live;       // per yield point, its live set
    const i32 *slot;       // spill slot per value, -1 none
    i32 *reg_area_off;     // per register: frame offset of the area it points to, -1 none
    u32 *reg_area_size;    // that area's bytes
    const i32 *local_src;  // per local: the one register stored into it, -1 none
};

// The frame map of the rewritten coroutine, or null when the arena refuses.
FrameMap *lwr_build_frame_map(LowerCtx *ctx, CoValues *values);
// FNV-1a 64 over the map's points and values.
u64 lwr_frame_map_hash(const FrameMap *map);
