// Block order: reverse post-order with the taken side of each branch behind it, blocks that
// end the program and unreachable blocks last; loop rotation moves the test of a loop whose
// header branches into its body behind the body; jump threading follows blocks that only jump.
#include <cstdlib>

#include "x64/plan_internal.h"

namespace {

constexpr u32 kNone = 0xFFFFFFFFu;
constexpr u32 kMaxJumps = 8;

// The first entry of the block that is neither dead nor fused, or kNone.
u32 first_live(const X64Plan *p, u32 b) {
    for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++)
        if (!p->ins[i].dead && !p->ins[i].fused) return i;
    return kNone;
}

// The block's first ret, jump or branch, dead or not; kNone without one.
u32 first_terminator(const X64Plan *p, u32 b) {
    for (u32 i = p->block_start[b]; i < p->block_start[b + 1]; i++)
        if (tac_is_terminator(p->ins[i].ins.op)) return i;
    return kNone;
}

}  // namespace

u32 x_thread(const X64Plan *p, u32 b) {
    for (u32 jumps = 0; jumps < kMaxJumps; jumps++) {
        if (b >= p->block_count) return b;
        u32 i = first_live(p, b);
        if (i == kNone || p->ins[i].ins.op != TAC_JUMP) return b;
        u32 t = u32(p->ins[i].ins.a.value);
        if (t == b) return b;
        b = t;
    }
    return b;
}

void x_plan_order(X64Plan *p, const u32 *succ, const u8 *trap) {
    const u32 B = p->block_count;
    for (u32 b = 0; b < B; b++) p->order[b] = b;
    u8 *state = x_plan_zeroed<u8>(B);
    u8 *cursor = x_plan_zeroed<u8>(B);
    u32 *stack = x_plan_array<u32>(B);
    u32 *post = x_plan_array<u32>(B);
    u8 *placed = x_plan_zeroed<u8>(B);
    if (state && cursor && stack && post && placed) {
        u32 top = 0, posted = 0;
        stack[top++] = 0;
        state[0] = 1;
        while (top) {
            u32 b = stack[top - 1];
            if (cursor[b] == 2) {
                state[b] = 2;
                post[posted++] = b;
                top--;
                continue;
            }
            u32 s = succ[2 * b + (cursor[b] == 0 ? 1 : 0)];
            cursor[b]++;
            if (s == kNone || s >= B) continue;
            s = x_thread(p, s);
            if (s < B && !state[s] && !trap[s]) {
                state[s] = 1;
                stack[top++] = s;
            }
        }
        u32 n = 0;
        for (u32 k = posted; k-- > 0;) {
            p->order[n++] = post[k];
            placed[post[k]] = 1;
        }
        p->hot_count = n;
        for (u32 b = 0; b < B; b++)
            if (trap[b] && !placed[b]) {
                p->order[n++] = b;
                placed[b] = 1;
            }
        for (u32 b = 0; b < B; b++)
            if (!placed[b]) p->order[n++] = b;
    }
    std::free(state);
    std::free(cursor);
    std::free(stack);
    std::free(post);
    std::free(placed);
}

void x_plan_rotate(X64Plan *p) {
    const u32 B = p->block_count;
    u32 n = p->hot_count < B ? p->hot_count : B;
    if (n <= 2) return;
    p->rotated = x_plan_zeroed<u8>(B);
    u32 *pos = x_plan_array<u32>(B);
    u32 *latch = x_plan_array<u32>(B);
    u32 *headers = x_plan_array<u32>(n);
    if (!p->rotated || !pos || !latch || !headers) {
        std::free(pos);
        std::free(latch);
        std::free(headers);
        return;
    }
    for (u32 b = 0; b < B; b++) pos[b] = latch[b] = kNone;
    for (u32 j = 0; j < n; j++) pos[p->order[j]] = j;
    // The threaded targets of a block's first terminator (or the next block without one).
    auto targets = [&](u32 b, u32 out[2]) -> u32 {
        u32 t = first_terminator(p, b);
        u32 k = 0;
        if (t == kNone) {
            if (b + 1 < B) out[k++] = b + 1;
        } else {
            const TacIns &in = p->ins[t].ins;
            if (in.op == TAC_JUMP) {
                out[k++] = u32(in.a.value);
            } else if (in.op == TAC_BRANCH) {
                out[k++] = u32(in.b.value);
                out[k++] = in.x;
            }
        }
        for (u32 i = 0; i < k; i++) out[i] = x_thread(p, out[i]);
        return k;
    };
    for (u32 j = 0; j < n; j++) {
        u32 b = p->order[j], s[2];
        u32 k = targets(b, s);
        for (u32 i = 0; i < k; i++) {
            if (s[i] >= B) continue;
            u32 f = pos[s[i]];
            if (f == kNone || f < 1 || f > j) continue;
            if (latch[s[i]] == kNone || pos[latch[s[i]]] < j) latch[s[i]] = b;
        }
    }
    // Headers in the order of their positions before any rotation.
    u32 count = 0;
    for (u32 j = 0; j < n; j++)
        if (latch[p->order[j]] != kNone) headers[count++] = p->order[j];
    // From here pos follows the blocks as they move.
    for (u32 k = 0; k < count; k++) {
        u32 h_block = headers[k], l_block = latch[h_block];
        u32 h = pos[h_block], l = pos[l_block];
        if (l_block == h_block || h + 1 >= n || h >= l) continue;
        u32 t = first_terminator(p, h_block);
        if (t == kNone || p->ins[t].ins.op != TAC_BRANCH) continue;
        u32 s[2];
        targets(h_block, s);
        if (s[0] == s[1] || s[0] == h_block || s[1] == h_block) continue;
        u32 next = p->order[h + 1];
        if (s[0] != next && s[1] != next) continue;
        for (u32 j = h; j < l; j++) {
            p->order[j] = p->order[j + 1];
            pos[p->order[j]] = j;
        }
        p->order[l] = h_block;
        pos[h_block] = l;
        p->rotated[h_block] = 1;
    }
    std::free(pos);
    std::free(latch);
    std::free(headers);
}
