// The register allocator: liveness per block, natural loops by dominators, one live
// interval with holes per value, copy coalescing into hinted classes, a linear scan with hints,
// pins, a callee-saved policy and eviction by spill density, then promotion of values that
// lost their register into registers inside the loops that use them. Every run keeps all of its
// scratch to itself, so calls on two threads never meet.
#include "regalloc.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "regalloc_internal.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Heap memory, with the tests' failure hook

thread_local u32 t_fail_at = 0;
thread_local u32 t_allocations = 0;

bool allocation_refused() {
    t_allocations++;
    return t_fail_at != 0 && t_allocations == t_fail_at;
}

template <typename T>
T *heap_array(u64 n) {
    if (n > (u64(1) << 40) / sizeof(T) || allocation_refused()) return nullptr;
    return static_cast<T *>(std::malloc(n ? n * sizeof(T) : 1));
}

// Zeroed by the heap: large blocks come as fresh pages that need no clearing.
template <typename T>
T *zeroed_array(u64 n) {
    if (n > (u64(1) << 40) / sizeof(T) || allocation_refused()) return nullptr;
    return static_cast<T *>(std::calloc(n ? n : 1, sizeof(T)));
}

template <typename T>
T *filled_array(u64 n, T value) {
    T *p = heap_array<T>(n);
    if (p)
        for (u64 i = 0; i < n; i++) p[i] = value;
    return p;
}

// A growable array that frees itself; push fails when the heap says no.
template <typename T>
struct Grow {
    T *data = nullptr;
    u32 count = 0;
    u32 cap = 0;
    u32 first_cap;

    explicit Grow(u32 first) : first_cap(first) {}
    Grow(const Grow &) = delete;
    Grow &operator=(const Grow &) = delete;
    ~Grow() { std::free(data); }

    bool push(const T &item) {
        if (count == cap) {
            u32 grown = cap ? cap * 2 : first_cap;
            if (grown <= cap || allocation_refused()) return false;
            void *p = std::realloc(data, u64(grown) * sizeof(T));
            if (!p) return false;
            data = static_cast<T *>(p);
            cap = grown;
        }
        data[count++] = item;
        return true;
    }
    T &operator[](u32 i) { return data[i]; }
    const T &operator[](u32 i) const { return data[i]; }
    // Room for n items in all, so that pushes up to there move nothing.
    bool reserve(u32 n) {
        if (n <= cap) return true;
        if (allocation_refused()) return false;
        void *p = std::realloc(data, u64(n) * sizeof(T));
        if (!p) return false;
        data = static_cast<T *>(p);
        cap = n;
        return true;
    }
    // Gives the memory back, for the steps that follow.
    void release() {
        std::free(data);
        data = nullptr;
        count = cap = 0;
    }
};

// A heap array that frees itself.
template <typename T>
struct Owned {
    T *p = nullptr;
    Owned() = default;
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { std::free(p); }
    bool make(u64 n) { return (p = heap_array<T>(n)) != nullptr; }
    bool make_zeroed(u64 n) { return (p = zeroed_array<T>(n)) != nullptr; }
    bool make_filled(u64 n, T value) { return (p = filled_array<T>(n, value)) != nullptr; }
    void release() {
        std::free(p);
        p = nullptr;
    }
    T &operator[](u64 i) { return p[i]; }
    const T &operator[](u64 i) const { return p[i]; }
};

u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }
u32 max_u32(u32 a, u32 b) { return a > b ? a : b; }
u64 min_u64(u64 a, u64 b) { return a < b ? a : b; }

// Sorts n items stably by less, merging with scratch from the heap; false when there is none.
// An ascending list costs one pass.
template <typename T, typename Less>
bool stable_sort(T *a, u32 n, Less less) {
    bool sorted = true;
    for (u32 k = 1; k < n && sorted; k++) sorted = !less(a[k], a[k - 1]);
    if (sorted) return true;
    Owned<T> scratch;
    if (!scratch.make(n)) return false;
    T *src = a, *dst = scratch.p;
    for (u64 width = 1; width < n; width *= 2) {
        for (u64 lo = 0; lo < n; lo += 2 * width) {
            u32 mid = u32(lo + width < n ? lo + width : n), hi = u32(lo + 2 * width < n ? lo + 2 * width : n);
            u32 i = u32(lo), j = mid, k = u32(lo);
            while (i < mid && j < hi) dst[k++] = less(src[j], src[i]) ? src[j++] : src[i++];
            while (i < mid) dst[k++] = src[i++];
            while (j < hi) dst[k++] = src[j++];
        }
        T *t = src;
        src = dst;
        dst = t;
    }
    if (src != a) std::memcpy(static_cast<void *>(a), src, u64(n) * sizeof(T));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Records of a run

struct RaRange {
    u32 start;  // inclusive
    u32 end;    // inclusive
    u32 next;   // pool index, kRaNone at the end
};

struct RaInterval {
    u32 value;         // the value (a coalescing representative once queued)
    u32 start;         // start of the first range
    u32 end;           // end of the last range
    u32 first_range;   // head of the range list
    u32 cursor;        // first range the scan has not passed
    i32 first_call;    // 2j of the first ordinary call j inside a range, -1 none
    i32 hint_value;    // the value its earliest definition hints at, -1 none
    u32 first_def;     // position of its earliest definition, kRaNone never written
    i32 reg;           // assigned register, -1 none
    u8 needs_callee;   // kRaNeedsCallee of the value
    u8 prefer_callee;  // only callee-saved registers will do
    u8 crosses_rare;   // a rare call lies inside a range
    u64 weight;        // occurrence weight between start and end
    u64 density;       // weight * 256 / (total length / 2 + 1)
    u64 rare_weight;   // weights of the rare calls inside its ranges
};

struct RaLoop {
    u32 first;   // lowest block of the body
    u32 last;    // highest block of the body
    u32 header;
};

struct RaSplit {
    u32 value;       // a representative
    u32 start;       // first position of the piece
    u32 end;         // position after the piece
    i32 reg;         // register inside the piece; -1: memory inside it
    u32 loop_start;  // span of the loop the record was made for
    u32 loop_end;
};

struct RawOcc {
    u32 value;
    u32 pos;
    u32 weight : 31;  // a block weight, at most 8^5
    u32 is_def : 1;
};

// Per value, the indices of its loop-promotion records in order of start; a value's records
// never overlap, so their ends are in order too.
struct RecordLists {
    u32 **list = nullptr;
    u32 *n = nullptr, *cap = nullptr;
    u32 values = 0;

    RecordLists() = default;
    RecordLists(const RecordLists &) = delete;
    RecordLists &operator=(const RecordLists &) = delete;
    ~RecordLists() {
        if (list)
            for (u32 v = 0; v < values; v++) std::free(list[v]);
        std::free(list);
        std::free(n);
        std::free(cap);
    }
    bool make(u32 count) {
        values = count;
        list = zeroed_array<u32 *>(count);
        n = zeroed_array<u32>(count);
        cap = zeroed_array<u32>(count);
        return list && n && cap;
    }
    u32 size(u32 v) const { return list ? n[v] : 0; }
    u32 at(u32 v, u32 k) const { return list[v][k]; }
    // Puts record index rec, starting at start, into v's list; starts[] gives the others'.
    template <typename StartOf>
    bool insert(u32 v, u32 rec, u32 start, StartOf start_of) {
        if (n[v] == cap[v]) {
            u32 grown = cap[v] ? 2 * cap[v] : 4;
            u32 *p = heap_array<u32>(grown);
            if (!p) return false;
            if (n[v]) std::memcpy(p, list[v], u64(n[v]) * sizeof(u32));
            std::free(list[v]);
            list[v] = p;
            cap[v] = grown;
        }
        u32 k = n[v]++;
        while (k > 0 && start_of(list[v][k - 1]) > start) {
            list[v][k] = list[v][k - 1];
            k--;
        }
        list[v][k] = rec;
        return true;
    }
};

// An interval waiting for the scan: its key and its pool index.
struct QueueEntry {
    u32 start, end, value, idx;
};

// The state of one run of the allocator.
struct Run {
    const RaInput &in;
    u32 vc, ic, bc;
    u32 W;  // 64-bit words per value bitset
    bool dense = false;  // liveness as bitsets (gen .. live_out), else as lists (lin_first, lin_vals)
    Owned<u64> gen, kill, live_in, live_out, scratch_set;
    Owned<u32> lin_first, lin_vals;  // per block: its live-in values, ascending
    Owned<u32> pred_first, preds;
    Owned<u32> depth, inner_count;
    Owned<u8> cond;
    Grow<RaLoop> loops{8};
    bool any_cold = false;
    Grow<RaRange> ranges{256};
    Owned<RaInterval> iv;
    Owned<u32> parent;
    Grow<RawOcc> raw_occ{256};
    Owned<u32> occ_first;   // vc + 1
    Owned<u32> occ_pos;
    Owned<u8> occ_def;
    Owned<u64> occ_prefix;  // sums of representative v start at occ_first[v] + v
    Owned<u32> next_call, next_rare;
    Owned<u64> rare_weight;
    bool any_rare = false;
    Grow<RaInterval> pool{64};
    Owned<QueueEntry> queue;  // the pool in the order the scan takes it
    u32 with_ranges = 0;      // values with a range: at least the pool's size
    Owned<i32> pool_of;     // per value: pool index once the scan took it, -1 before
    u32 pin_mask = 0;
    Grow<RaSplit> splits{32};
    RecordLists recs;  // per value: its loop-promotion records by start
    Owned<u32> rr_first, rr_start, rr_end;  // per pool interval: its ranges as arrays

    explicit Run(const RaInput &input)
        : in(input), vc(input.value_count), ic(input.ins_count), bc(input.block_count), W((input.value_count + 63) / 64) {}

    u64 *set(Owned<u64> &sets, u32 b) { return sets.p + u64(b) * W; }
    u8 vflags(u32 v) const { return in.value_flags ? in.value_flags[v] : 0; }
    bool no_reg(u32 v) const { return (vflags(v) & (kRaNoReg | kRaNoRegPinned)) != 0; }
    u32 succ(u32 b, u32 s) const {
        u32 t = in.succ[2 * b + s];
        return t < bc ? t : kRaNone;
    }
    u32 first_pos(u32 b) const { return 2 * in.block_start[b]; }
    u32 last_pos(u32 b) const {
        return in.block_start[b + 1] == in.block_start[b] ? 2 * in.block_start[b] : 2 * in.block_start[b + 1] - 1;
    }
    u32 def_pos(u32 i) const { return (in.ins_flags[i] & kRaEarlyDef) ? 2 * i : 2 * i + 1; }
    u32 root(u32 v) const {
        while (parent[v] != v) v = parent[v];
        return v;
    }
    bool callee(u32 r) const { return in.callee_saved[r] != 0; }
    // The values live on entry to block b, ascending.
    template <typename F>
    void each_live_in(u32 b, F f) const;
    // The values live at the end of block b, ascending.
    template <typename F>
    void each_live_out(u32 b, F f) const;
    bool live_on_entry(u32 v) const;
};

bool test_bit(const u64 *set, u32 v) { return (set[v >> 6] >> (v & 63)) & 1; }
void put_bit(u64 *set, u32 v) { set[v >> 6] |= u64(1) << (v & 63); }
void clear_bit(u64 *set, u32 v) { set[v >> 6] &= ~(u64(1) << (v & 63)); }

template <typename F>
void each_bit(const u64 *set, u32 words, F f) {
    for (u32 w = 0; w < words; w++)
        for (u64 bits = set[w]; bits; bits &= bits - 1) f(w * 64 + u32(__builtin_ctzll(bits)));
}

template <typename F>
void Run::each_live_in(u32 b, F f) const {
    if (dense) return each_bit(live_in.p + u64(b) * W, W, f);
    for (u32 k = lin_first[b]; k < lin_first[b + 1]; k++) f(lin_vals[k]);
}

template <typename F>
void Run::each_live_out(u32 b, F f) const {
    if (dense) return each_bit(live_out.p + u64(b) * W, W, f);
    u32 s0 = succ(b, 0), s1 = succ(b, 1);
    if (s0 == kRaNone || s0 == s1) s0 = s1, s1 = kRaNone;
    if (s0 == kRaNone) return;
    u32 a = lin_first[s0], az = lin_first[s0 + 1];
    if (s1 == kRaNone) {
        for (; a < az; a++) f(lin_vals[a]);
        return;
    }
    u32 c = lin_first[s1], cz = lin_first[s1 + 1];
    while (a < az || c < cz) {
        u32 x = a < az ? lin_vals[a] : kRaNone, y = c < cz ? lin_vals[c] : kRaNone;
        f(x < y ? x : y);
        if (x <= y) a++;
        if (y <= x) c++;
    }
}

bool Run::live_on_entry(u32 v) const {
    if (dense) return test_bit(live_in.p, v);
    u32 lo = lin_first[0], hi = lin_first[1];
    while (lo < hi) {
        u32 m = (lo + hi) / 2;
        if (lin_vals[m] < v) lo = m + 1;
        else hi = m;
    }
    return lo < lin_first[1] && lin_vals[lo] == v;
}

// The shape the allocator relies on; an input without it is answered with every value in memory.
bool well_formed(const RaInput &in) {
    if (!in.block_start || !in.succ || !in.use_start || !in.def_start || !in.ins_flags || !in.callee_saved) return false;
    if (in.block_count == 0 || in.block_start[0] != 0 || in.block_start[in.block_count] != in.ins_count) return false;
    for (u32 b = 0; b < in.block_count; b++)
        if (in.block_start[b] > in.block_start[b + 1]) return false;
    if (in.use_start[0] != 0 || in.def_start[0] != 0) return false;
    for (u32 i = 0; i < in.ins_count; i++)
        if (in.use_start[i] > in.use_start[i + 1] || in.def_start[i] > in.def_start[i + 1]) return false;
    if ((in.use_start[in.ins_count] && !in.uses) || (in.def_start[in.ins_count] && !in.defs)) return false;
    // Positions are 32-bit: 2 * ins_count must fit beside "none".
    return in.ins_count < 0x7FFFFFF0u;
}

// ---------------------------------------------------------------------------------------------
// Liveness and loops

// Predecessors in increasing order, slot 0 before slot 1.
bool compute_preds(Run &r) {
    if (!r.pred_first.make_zeroed(u64(r.bc) + 1)) return false;
    for (u32 b = 0; b < r.bc; b++)
        for (u32 s = 0; s < 2; s++)
            if (r.succ(b, s) != kRaNone) r.pred_first[r.succ(b, s) + 1]++;
    for (u32 b = 0; b < r.bc; b++) r.pred_first[b + 1] += r.pred_first[b];
    if (!r.preds.make(u64(r.pred_first[r.bc]) + 1)) return false;
    Owned<u32> fill;
    if (!fill.make(r.bc)) return false;
    for (u32 b = 0; b < r.bc; b++) fill[b] = r.pred_first[b];
    for (u32 b = 0; b < r.bc; b++)
        for (u32 s = 0; s < 2; s++)
            if (r.succ(b, s) != kRaNone) r.preds[fill[r.succ(b, s)]++] = b;
    return true;
}

// Liveness as bitsets of values per block, iterated to the fixpoint: for inputs where most
// values live in most blocks.
bool dense_liveness(Run &r) {
    const RaInput &in = r.in;
    u64 words = u64(r.W) * r.bc;
    if (!r.gen.make_zeroed(words) || !r.kill.make_zeroed(words) || !r.live_in.make_zeroed(words) ||
        !r.live_out.make_zeroed(words))
        return false;
    for (u32 b = 0; b < r.bc; b++) {
        u64 *gen = r.set(r.gen, b), *kill = r.set(r.kill, b);
        for (u32 i = in.block_start[b]; i < in.block_start[b + 1]; i++) {
            for (u32 k = in.use_start[i]; k < in.use_start[i + 1]; k++) {
                u32 v = in.uses[k];
                if (v < r.vc && !test_bit(kill, v)) put_bit(gen, v);
            }
            for (u32 k = in.def_start[i]; k < in.def_start[i + 1]; k++) {
                u32 v = in.defs[k];
                if (v < r.vc) put_bit(kill, v);
            }
        }
    }
    // Passes from the last block to the first until nothing changes; a block is visited again
    // only when the live-in set of a successor changed since its last visit.
    Owned<u8> dirty;
    if (!dirty.make_filled(r.bc, u8(1))) return false;
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 b = r.bc; b-- > 0;) {
            if (!dirty[b]) continue;
            dirty[b] = 0;
            u64 *out = r.set(r.live_out, b), *live = r.set(r.live_in, b);
            const u64 *gen = r.set(r.gen, b), *kill = r.set(r.kill, b);
            for (u32 s = 0; s < 2; s++) {
                u32 t = r.succ(b, s);
                if (t == kRaNone) continue;
                const u64 *tin = r.set(r.live_in, t);
                for (u32 w = 0; w < r.W; w++) out[w] |= tin[w];
            }
            bool grew = false;
            for (u32 w = 0; w < r.W; w++) {
                u64 now = (out[w] & ~kill[w]) | gen[w];
                if (now != live[w]) {
                    live[w] = now;
                    grew = true;
                }
            }
            if (!grew) continue;
            changed = true;
            for (u32 q = r.pred_first[b]; q < r.pred_first[b + 1]; q++) dirty[r.preds[q]] = 1;
        }
    }
    r.dense = true;
    return true;
}

// Groups (value, block) pairs by value, keeping their order: first has vc + 1 entries.
bool by_value(const Run &r, const Grow<u32> &vals, const Grow<u32> &blocks, Owned<u32> &first, Owned<u32> &out) {
    if (!first.make_zeroed(u64(r.vc) + 1) || !out.make(u64(vals.count) + 1)) return false;
    for (u32 k = 0; k < vals.count; k++) first[vals[k] + 1]++;
    for (u32 v = 0; v < r.vc; v++) first[v + 1] += first[v];
    Owned<u32> fill;
    if (!fill.make(u64(r.vc) + 1)) return false;
    for (u32 v = 0; v < r.vc; v++) fill[v] = first[v];
    for (u32 k = 0; k < vals.count; k++) out[fill[vals[k]]++] = blocks[k];
    return true;
}

constexpr u64 kDenseWords = 65536;  // bitsets of up to 512 KiB each

// Liveness value by value: from each block that reads a value before writing it, backwards
// through predecessors that do not write it. The work and the memory grow with the live-in
// sets themselves, not with values times blocks; when those sets would outgrow the bitsets,
// the bitsets are used instead. Both give the same sets.
bool compute_liveness(Run &r) {
    const RaInput &in = r.in;
    if (!r.scratch_set.make_zeroed(r.W ? r.W : 1) || !compute_preds(r)) return false;
    // Small bitsets are cheaper than any lists: a few words per block.
    if (u64(r.W) * r.bc <= kDenseWords) return dense_liveness(r);
    Grow<u32> gen_v(256), gen_b(256), kill_v(256), kill_b(256);
    {
        Owned<u32> defined_in, read_in;  // per value: the last block that wrote or read it first
        if (!defined_in.make_filled(r.vc, kRaNone) || !read_in.make_filled(r.vc, kRaNone)) return false;
        for (u32 b = 0; b < r.bc; b++)
            for (u32 i = in.block_start[b]; i < in.block_start[b + 1]; i++) {
                for (u32 k = in.use_start[i]; k < in.use_start[i + 1]; k++) {
                    u32 v = in.uses[k];
                    if (v >= r.vc || defined_in[v] == b || read_in[v] == b) continue;
                    read_in[v] = b;
                    if (!gen_v.push(v) || !gen_b.push(b)) return false;
                }
                for (u32 k = in.def_start[i]; k < in.def_start[i + 1]; k++) {
                    u32 v = in.defs[k];
                    if (v >= r.vc || defined_in[v] == b) continue;
                    defined_in[v] = b;
                    if (!kill_v.push(v) || !kill_b.push(b)) return false;
                }
            }
    }
    Owned<u32> gen_first, gen_blocks, kill_first, kill_blocks;
    if (!by_value(r, gen_v, gen_b, gen_first, gen_blocks) || !by_value(r, kill_v, kill_b, kill_first, kill_blocks))
        return false;
    u64 budget = 4 * u64(r.W) * r.bc;  // entries: the lists stay within the bitsets' memory
    Owned<u32> killed, seen, work, value_first, live_count;
    Grow<u32> live_block(256);
    if (!killed.make_filled(r.bc, kRaNone) || !seen.make_filled(r.bc, kRaNone) || !work.make(u64(r.bc) + 1) ||
        !value_first.make(u64(r.vc) + 1) || !live_count.make_zeroed(u64(r.bc) + 1))
        return false;
    for (u32 v = 0; v < r.vc; v++) {
        value_first[v] = live_block.count;
        for (u32 k = kill_first[v]; k < kill_first[v + 1]; k++) killed[kill_blocks[k]] = v;
        u32 nw = 0;
        for (u32 k = gen_first[v]; k < gen_first[v + 1]; k++) {
            u32 b = gen_blocks[k];
            if (seen[b] == v) continue;
            seen[b] = v;
            work[nw++] = b;
        }
        while (nw) {
            u32 b = work[--nw];
            if (live_block.count >= budget) return dense_liveness(r);
            if (!live_block.push(b)) return false;
            live_count[b]++;
            for (u32 q = r.pred_first[b]; q < r.pred_first[b + 1]; q++) {
                u32 p = r.preds[q];
                if (killed[p] == v || seen[p] == v) continue;
                seen[p] = v;
                work[nw++] = p;
            }
        }
    }
    value_first[r.vc] = live_block.count;
    // By block, each list ascending.
    if (!r.lin_first.make(u64(r.bc) + 1) || !r.lin_vals.make(u64(live_block.count) + 1)) return false;
    r.lin_first[0] = 0;
    for (u32 b = 0; b < r.bc; b++) r.lin_first[b + 1] = r.lin_first[b] + live_count[b];
    for (u32 b = 0; b < r.bc; b++) live_count[b] = r.lin_first[b];
    for (u32 v = 0; v < r.vc; v++)
        for (u32 k = value_first[v]; k < value_first[v + 1]; k++) r.lin_vals[live_count[live_block[k]]++] = v;
    return true;
}

constexpr u32 kMaxLoopBlocks = 20000;

bool compute_loops(Run &r) {
    if (!r.depth.make_zeroed(r.bc) || !r.inner_count.make_filled(r.bc, kRaNone) || !r.cond.make_zeroed(r.bc))
        return false;
    for (u32 i = 0; i < r.ic; i++)
        if ((r.in.ins_flags[i] & (kRaCall | kRaCold)) == (kRaCall | kRaCold)) r.any_cold = true;
    if (r.bc > kMaxLoopBlocks) return true;
    // Depth-first order from block 0.
    Owned<u32> rpo_num, order, stack;
    Owned<u8> state;
    if (!rpo_num.make_filled(r.bc, kRaNone) || !order.make(r.bc) || !stack.make(u64(r.bc) * 2) ||
        !state.make_zeroed(r.bc))
        return false;
    u32 post = 0, top = 0;
    stack[top++] = 0;
    stack[top++] = 0;
    state[0] = 1;
    while (top) {
        u32 b = stack[top - 2];
        u32 &slot = stack[top - 1];
        if (slot < 2) {
            u32 t = r.succ(b, slot++);
            if (t != kRaNone && !state[t]) {
                state[t] = 1;
                stack[top++] = t;
                stack[top++] = 0;
            }
            continue;
        }
        order[post++] = b;
        top -= 2;
    }
    // order[] is the postorder; reverse it.
    for (u32 i = 0; i < post / 2; i++) {
        u32 t = order[i];
        order[i] = order[post - 1 - i];
        order[post - 1 - i] = t;
    }
    for (u32 i = 0; i < post; i++) rpo_num[order[i]] = i;
    Owned<u32> idom;
    if (!idom.make_filled(r.bc, kRaNone)) return false;
    idom[0] = 0;
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 k = 1; k < post; k++) {
            u32 b = order[k];
            u32 now = kRaNone;
            for (u32 q = r.pred_first[b]; q < r.pred_first[b + 1]; q++) {
                u32 p = r.preds[q];
                if (idom[p] == kRaNone) continue;
                if (now == kRaNone) {
                    now = p;
                    continue;
                }
                u32 a = now, c = p;
                while (a != c) {
                    while (rpo_num[a] > rpo_num[c]) a = idom[a];
                    while (rpo_num[c] > rpo_num[a]) c = idom[c];
                }
                now = a;
            }
            if (now != idom[b]) {
                idom[b] = now;
                changed = true;
            }
        }
    }
    // The dominator tree numbered in depth-first order: x dominates y exactly when y's number
    // falls in x's subtree.
    Owned<u32> kid_first, kids, pre, past;
    if (!kid_first.make_zeroed(u64(r.bc) + 2) || !kids.make(u64(r.bc) + 1) || !pre.make_filled(r.bc, kRaNone) ||
        !past.make_filled(r.bc, kRaNone))
        return false;
    for (u32 b = 1; b < r.bc; b++)
        if (idom[b] != kRaNone) kid_first[idom[b] + 2]++;
    for (u32 b = 0; b < r.bc; b++) kid_first[b + 2] += kid_first[b + 1];
    for (u32 b = 1; b < r.bc; b++)
        if (idom[b] != kRaNone) kids[kid_first[idom[b] + 1]++] = b;
    {
        u32 number = 0;
        top = 0;
        stack[top++] = 0;
        stack[top++] = 0;
        pre[0] = number++;
        while (top) {
            u32 b = stack[top - 2];
            u32 &next = stack[top - 1];
            if (kid_first[b] + next < kid_first[b + 1]) {
                u32 kid = kids[kid_first[b] + next++];
                pre[kid] = number++;
                stack[top++] = kid;
                stack[top++] = 0;
                continue;
            }
            past[b] = number;
            top -= 2;
        }
    }
    auto dominates = [&](u32 x, u32 y) {
        if (x == 0) return true;
        if (pre[x] == kRaNone || pre[y] == kRaNone) return false;
        return pre[x] <= pre[y] && pre[y] < past[x];
    };
    Owned<u32> mark, work, latches;
    if (!mark.make_filled(r.bc, kRaNone) || !work.make(u64(r.bc) + 1) || !latches.make(u64(r.pred_first[r.bc]) + 1))
        return false;
    for (u32 h = 0; h < r.bc; h++) {
        if (rpo_num[h] == kRaNone) continue;
        u32 nl = 0;
        for (u32 q = r.pred_first[h]; q < r.pred_first[h + 1]; q++) {
            u32 p = r.preds[q];
            if (rpo_num[p] != kRaNone && dominates(h, p)) latches[nl++] = p;
        }
        if (!nl) continue;
        // The body: h and every block that reaches a latch backwards without passing h.
        u32 nw = 0, count = 1, lo = h, hi = h;
        mark[h] = h;
        for (u32 k = 0; k < nl; k++)
            if (mark[latches[k]] != h) {
                mark[latches[k]] = h;
                work[nw++] = latches[k];
                count++;
            }
        for (u32 k = 0; k < nw; k++) {
            u32 b = work[k];
            for (u32 q = r.pred_first[b]; q < r.pred_first[b + 1]; q++) {
                u32 p = r.preds[q];
                if (rpo_num[p] == kRaNone || mark[p] == h) continue;
                mark[p] = h;
                work[nw++] = p;
                count++;
            }
        }
        work[nw++] = h;
        for (u32 k = 0; k < nw; k++) {
            u32 b = work[k];
            r.depth[b]++;
            lo = min_u32(lo, b);
            hi = max_u32(hi, b);
        }
        if (r.any_cold)
            for (u32 k = 0; k < nw; k++) {
                u32 b = work[k];
                if (r.inner_count[b] <= count) continue;
                r.inner_count[b] = count;
                bool all = true;
                for (u32 k = 0; k < nl && all; k++) all = dominates(b, latches[k]);
                r.cond[b] = !all;
            }
        if (r.in.split_loops && !r.loops.push(RaLoop{lo, hi, h})) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Ranges, occurrences and call chains

bool new_head(Run &r, u32 v, u32 start, u32 end) {
    if (r.iv[v].first_range == kRaNone) r.with_ranges++;
    if (!r.ranges.push(RaRange{start, end, r.iv[v].first_range})) return false;
    r.iv[v].first_range = r.ranges.count - 1;
    return true;
}

u64 block_weight(u32 depth) { return u64(1) << (3 * min_u32(depth, 5)); }

bool build_ranges(Run &r) {
    const RaInput &in = r.in;
    u64 occurrences = u64(in.use_start[r.ic]) + in.def_start[r.ic];
    if (!r.iv.make(r.vc) || !r.raw_occ.reserve(u32(min_u64(occurrences, 0xFFFFFFFFu)))) return false;
    for (u32 v = 0; v < r.vc; v++)
        r.iv[v] = RaInterval{v, 0, 0, kRaNone, kRaNone, -1, -1, kRaNone, -1, 0, 0, 0, 0, 0, 0};
    u64 *live = r.scratch_set.p;
    for (u32 b = r.bc; b-- > 0;) {
        u64 w = block_weight(r.depth[b]);
        u32 fp = r.first_pos(b), lp = r.last_pos(b);
        bool ok = true;
        r.each_live_out(b, [&](u32 v) {
            put_bit(live, v);
            u32 head = r.iv[v].first_range;
            if (head == kRaNone || r.ranges[head].start > lp + 1) {
                ok = ok && new_head(r, v, fp, lp);
            } else {
                r.ranges[head].start = min_u32(r.ranges[head].start, fp);
                r.ranges[head].end = max_u32(r.ranges[head].end, lp);
            }
        });
        if (!ok) return false;
        for (u32 i = in.block_start[b + 1]; i-- > in.block_start[b];) {
            u32 d = r.def_pos(i);
            for (u32 k = in.def_start[i]; k < in.def_start[i + 1]; k++) {
                u32 v = in.defs[k];
                if (v >= r.vc) continue;
                RaInterval &x = r.iv[v];
                if (test_bit(live, v)) {
                    if (x.first_range == kRaNone) {
                        if (!new_head(r, v, d, d)) return false;
                    } else {
                        r.ranges[x.first_range].start = d;
                    }
                } else if (x.first_range != kRaNone && r.ranges[x.first_range].start <= d + 1) {
                    RaRange &h = r.ranges[x.first_range];
                    h.start = min_u32(h.start, d);
                    h.end = max_u32(h.end, d);
                } else if (!new_head(r, v, d, d)) {
                    return false;
                }
                clear_bit(live, v);
                RaInterval &y = r.iv[v];
                y.weight += w;
                if (!r.raw_occ.push(RawOcc{v, d, u32(w), 1})) return false;
                if (d < y.first_def) {
                    y.first_def = d;
                    if (in.hint && in.hint[i] != kRaNone) y.hint_value = i32(in.hint[i]);
                    else if (in.hint2) y.hint_value = in.hint2[i];
                    else y.hint_value = -1;
                }
            }
            for (u32 k = in.use_start[i]; k < in.use_start[i + 1]; k++) {
                u32 v = in.uses[k];
                if (v >= r.vc) continue;
                u32 head = r.iv[v].first_range;
                if (head == kRaNone || r.ranges[head].start > 2 * i + 1) {
                    if (!new_head(r, v, fp, 2 * i)) return false;
                } else {
                    r.ranges[head].start = min_u32(r.ranges[head].start, fp);
                    r.ranges[head].end = max_u32(r.ranges[head].end, 2 * i);
                }
                put_bit(live, v);
                r.iv[v].weight += w;
                if (!r.raw_occ.push(RawOcc{v, 2 * i, u32(w), 0})) return false;
            }
        }
        // What is left is the block's live-in set; clearing it leaves the scratch empty.
        r.each_live_in(b, [&](u32 v) { clear_bit(live, v); });
    }
    return true;
}

// Occurrences grouped by representative and sorted by position, with weight prefix sums; then
// the chains of ordinary and rare calls.
bool group_occurrences(Run &r) {
    u32 n = r.raw_occ.count;
    Owned<u32> occ_w;  // weights, until their sums are made
    if (!r.occ_first.make_zeroed(u64(r.vc) + 1) || !r.occ_pos.make(u64(n) + 1) || !occ_w.make(u64(n) + 1) ||
        !r.occ_def.make(u64(n) + 1) || !r.occ_prefix.make(u64(n) + r.vc + 1))
        return false;
    for (u32 k = 0; k < n; k++) r.occ_first[r.root(r.raw_occ[k].value) + 1]++;
    for (u32 v = 0; v < r.vc; v++) r.occ_first[v + 1] += r.occ_first[v];
    Owned<u32> fill;
    if (!fill.make(u64(r.vc) + 1)) return false;
    for (u32 v = 0; v < r.vc; v++) fill[v] = r.occ_first[v + 1];
    for (u32 k = 0; k < n; k++) {
        const RawOcc &o = r.raw_occ[k];
        u32 at = --fill[r.root(o.value)];
        r.occ_pos[at] = o.pos;
        occ_w[at] = o.weight;
        r.occ_def[at] = o.is_def;
    }
    r.raw_occ.release();
    for (u32 v = 0; v < r.vc; v++) {
        u32 a = r.occ_first[v], z = r.occ_first[v + 1];
        bool sorted = true;
        for (u32 k = a + 1; k < z && sorted; k++) sorted = r.occ_pos[k - 1] <= r.occ_pos[k];
        if (!sorted) {
            // A class whose members interleave: sort the group by position, stably.
            struct Occ {
                u32 pos;
                u8 is_def;
                u32 weight;
            };
            Owned<Occ> group;
            if (!group.make(z - a)) return false;
            for (u32 k = a; k < z; k++) group[k - a] = Occ{r.occ_pos[k], r.occ_def[k], occ_w[k]};
            if (!stable_sort(group.p, z - a, [](const Occ &x, const Occ &y) { return x.pos < y.pos; })) return false;
            for (u32 k = a; k < z; k++) r.occ_pos[k] = group[k - a].pos, r.occ_def[k] = group[k - a].is_def, occ_w[k] = group[k - a].weight;
        }
        u64 sum = 0;
        r.occ_prefix[a + v] = 0;
        for (u32 k = a; k < z; k++) r.occ_prefix[k + v + 1] = (sum += occ_w[k]);
    }
    if (!r.next_call.make(u64(r.ic) + 1) || !r.next_rare.make(u64(r.ic) + 1) || !r.rare_weight.make_zeroed(u64(r.ic) + 1))
        return false;
    r.next_call[r.ic] = r.next_rare[r.ic] = kRaNone;
    u32 b = r.bc - 1;
    for (u32 i = r.ic; i-- > 0;) {
        while (b > 0 && r.in.block_start[b] > i) b--;
        u8 f = r.in.ins_flags[i];
        bool call = (f & kRaCall) != 0;
        bool rare = call && (f & kRaCold) && r.cond[b];
        r.next_call[i] = call && !rare ? i : r.next_call[i + 1];
        r.next_rare[i] = rare ? i : r.next_rare[i + 1];
        if (rare) {
            r.rare_weight[i] = block_weight(r.depth[b]);
            r.any_rare = true;
        }
    }
    return true;
}

// The weight of representative v's occurrences at positions lo .. hi (inclusive).
u64 weight_between(const Run &r, u32 v, u32 lo, u32 hi) {
    if (hi < lo) return 0;
    u32 a = r.occ_first[v], z = r.occ_first[v + 1];
    u32 x = a, y = z;
    while (x < y) {
        u32 m = (x + y) / 2;
        if (r.occ_pos[m] < lo) x = m + 1;
        else y = m;
    }
    u32 first = x;
    y = z;
    while (x < y) {
        u32 m = (x + y) / 2;
        if (r.occ_pos[m] <= hi) x = m + 1;
        else y = m;
    }
    return r.occ_prefix[x + v] - r.occ_prefix[first + v];
}

bool has_def_between(const Run &r, u32 v, u32 lo, u32 hi) {
    u32 a = r.occ_first[v], z = r.occ_first[v + 1];
    while (a < z) {
        u32 m = (a + z) / 2;
        if (r.occ_pos[m] < lo) a = m + 1;
        else z = m;
    }
    for (u32 k = a; k < r.occ_first[v + 1] && r.occ_pos[k] <= hi; k++)
        if (r.occ_def[k]) return true;
    return false;
}

// Instructions inside a range [s, e]: ceil(s/2) .. min(floor(e/2), ins_count - 1).
bool ins_span(const Run &r, u32 s, u32 e, u32 *a, u32 *z) {
    *a = (s + 1) / 2;
    if (*a >= r.ic) return false;
    *z = min_u32(e / 2, r.ic - 1);
    return *a <= *z;
}

void interval_update(const Run &r, RaInterval &x) {
    x.start = r.ranges[x.first_range].start;
    x.first_call = -1;
    x.crosses_rare = 0;
    x.rare_weight = 0;
    u64 length = 0;
    u32 last = x.first_range;
    for (u32 k = x.first_range; k != kRaNone; k = r.ranges[k].next) {
        const RaRange &g = r.ranges[k];
        u32 a, z;
        if (ins_span(r, g.start, g.end, &a, &z)) {
            if (x.first_call == -1 && r.next_call[a] <= z) x.first_call = i32(2 * r.next_call[a]);
            for (u32 j = r.next_rare[a]; j != kRaNone && j <= z; j = r.next_rare[j + 1]) {
                x.rare_weight += r.rare_weight[j];
                x.crosses_rare = 1;
            }
        }
        length += u64(g.end) - g.start + 1;
        last = k;
    }
    x.end = r.ranges[last].end;
    x.cursor = x.first_range;
    x.weight = weight_between(r, x.value, x.start, x.end);
    x.density = x.weight * 256 / (length / 2 + 1);
    x.prefer_callee = x.first_call != -1 || (x.needs_callee && !r.in.relax_callee);
}

u32 first_meet(const Grow<RaRange> &ranges, const RaInterval &a, const RaInterval &b) {
    u32 ra = a.cursor, rb = b.first_range;
    while (ra != kRaNone && rb != kRaNone) {
        const RaRange &x = ranges[ra], &y = ranges[rb];
        if (x.end < y.start) ra = x.next;
        else if (y.end >= x.start) return max_u32(x.start, y.start);
        else rb = y.next;
    }
    return kRaNone;
}

// ---------------------------------------------------------------------------------------------
// Copy coalescing

u64 total_length(const Run &r, u32 first) {
    u64 n = 0;
    for (u32 k = first; k != kRaNone; k = r.ranges[k].next) n += u64(r.ranges[k].end) - r.ranges[k].start + 1;
    return n;
}

bool covers(const Run &r, u32 first, u32 q) {
    for (u32 k = first; k != kRaNone; k = r.ranges[k].next)
        if (r.ranges[k].start <= q && q <= r.ranges[k].end) return true;
    return false;
}

bool coalesce(Run &r) {
    const RaInput &in = r.in;
    // Definition positions of every value, in instruction order.
    Owned<u32> def_first, def_at, def_ins, cand, next_member, last_member, size;
    Owned<u64> class_len, class_weight;
    Owned<u8> ready;  // class_len, class_weight and last_member are set
    if (!def_first.make_zeroed(u64(r.vc) + 1)) return false;
    u32 total = 0;
    for (u32 i = 0; i < r.ic; i++)
        for (u32 k = in.def_start[i]; k < in.def_start[i + 1]; k++)
            if (in.defs[k] < r.vc) def_first[in.defs[k] + 1]++, total++;
    for (u32 v = 0; v < r.vc; v++) def_first[v + 1] += def_first[v];
    if (!def_at.make(u64(total) + 1) || !def_ins.make(u64(total) + 1) || !cand.make(u64(r.vc) + 1) ||
        !next_member.make_filled(r.vc, kRaNone) || !last_member.make(r.vc) || !size.make_filled(r.vc, 1u) ||
        !class_len.make(r.vc) || !class_weight.make(r.vc) || !ready.make_zeroed(r.vc))
        return false;
    {
        Owned<u32> fill;
        if (!fill.make(u64(r.vc) + 1)) return false;
        for (u32 v = 0; v < r.vc; v++) fill[v] = def_first[v];
        for (u32 i = 0; i < r.ic; i++)
            for (u32 k = in.def_start[i]; k < in.def_start[i + 1]; k++) {
                u32 v = in.defs[k];
                if (v >= r.vc) continue;
                def_at[fill[v]] = r.def_pos(i);
                def_ins[fill[v]++] = i;
            }
    }
    u32 nc = 0;
    for (u32 v = 0; v < r.vc; v++) {
        if (def_first[v + 1] - def_first[v] != 1) continue;
        u32 p = in.hint[def_ins[def_first[v]]];
        if (p >= r.vc || p == v || r.iv[v].first_range == kRaNone || r.iv[p].first_range == kRaNone || r.no_reg(p))
            continue;
        if (r.vflags(v) & (kRaNoReg | kRaNeedsCallee | kRaNoRegPinned)) continue;
        // A value live on entry (a parameter) has a second definition there, which the
        // one-way interference test below cannot see.
        if (r.live_on_entry(v)) continue;
        cand[nc++] = v;
    }
    if (!stable_sort(cand.p, nc, [&](u32 a, u32 b) { return def_at[def_first[a]] < def_at[def_first[b]]; })) return false;
    Grow<RaRange> own(64);  // the candidate's ranges, for binary search
    for (u32 k = 0; k < nc; k++) {
        u32 c = cand[k];
        if (r.parent[c] != c || size[c] != 1) continue;
        u32 own_def = def_at[def_first[c]];
        u32 p = r.root(in.hint[def_ins[def_first[c]]]);
        if (p == c || size[p] > 63) continue;
        if (!ready[p]) {  // a class of one that no copy reached before
            ready[p] = 1;
            last_member[p] = p;
            class_len[p] = total_length(r, r.iv[p].first_range);
            class_weight[p] = r.iv[p].weight;
        }
        u64 lc = total_length(r, r.iv[c].first_range);
        if (lc > 4 && double(class_len[p] + 1) * double(r.iv[c].weight) > 4.0 * double(lc + 1) * double(class_weight[p]))
            continue;
        // Only this direction is tested: no other definition of the class may fall inside c's
        // life. That is enough for a copy, whose destination starts equal to its source.
        own.count = 0;
        for (u32 k = r.iv[c].first_range; k != kRaNone; k = r.ranges[k].next)
            if (!own.push(r.ranges[k])) return false;
        auto inside_own = [&](u32 q) {
            u32 lo = 0, hi = own.count;
            while (lo < hi) {
                u32 m = (lo + hi) / 2;
                if (own[m].end < q) lo = m + 1;
                else hi = m;
            }
            return lo < own.count && own[lo].start <= q;
        };
        bool clash = false;
        for (u32 m = p; m != kRaNone && !clash; m = next_member[m])
            for (u32 q = def_first[m]; q < def_first[m + 1] && !clash; q++)
                if (def_at[q] != own_def && inside_own(def_at[q])) clash = true;
        if (clash) continue;
        r.parent[c] = p;
        next_member[last_member[p]] = c;  // the root's link heads its member list
        last_member[p] = c;
        size[p]++;
        class_len[p] += lc;
        class_weight[p] += r.iv[c].weight;
    }
    // Each grown class gets one list of the joined ranges of its members.
    Grow<RaRange> gathered(64);
    for (u32 m = 0; m < r.vc; m++) {
        if (r.parent[m] != m || next_member[m] == kRaNone) continue;
        gathered.count = 0;
        u64 weight = 0;
        for (u32 x = m; x != kRaNone; x = next_member[x]) {
            weight += r.iv[x].weight;
            for (u32 k = r.iv[x].first_range; k != kRaNone; k = r.ranges[k].next)
                if (!gathered.push(r.ranges[k])) return false;
        }
        if (!stable_sort(gathered.data, gathered.count, [](const RaRange &a, const RaRange &b) { return a.start < b.start; }))
            return false;
        u32 joined = 0;
        for (u32 k = 0; k < gathered.count; k++) {
            if (joined && gathered[k].start <= gathered[joined - 1].end + 1) {
                gathered[joined - 1].end = max_u32(gathered[joined - 1].end, gathered[k].end);
            } else {
                gathered[joined++] = gathered[k];
            }
        }
        u32 head = kRaNone;
        for (u32 k = joined; k-- > 0;) {
            if (!r.ranges.push(RaRange{gathered[k].start, gathered[k].end, head})) return false;
            head = r.ranges.count - 1;
        }
        r.iv[m].first_range = head;
        r.iv[m].weight = weight;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Linear scan

// The scan takes the intervals in order of start, then end, then value: a total order, since
// every queued value is a distinct representative. The keys sit beside the pool index, so
// that sorting them reads no pool entry.
bool make_queue(Run &r) {
    // The queue holds the pool in order of value; two stable counting sorts, by end and then by
    // start, put it in the scan's order.
    u32 n = r.pool.count;
    u64 keys = 2 * u64(r.ic) + 2;  // positions are below 2 * ins_count + 1
    Owned<QueueEntry> by_end;
    Owned<u32> count;
    if (!by_end.make(u64(n) + 1) || !count.make(keys + 1)) return false;
    auto pass = [&](const QueueEntry *from, QueueEntry *to, auto key) {
        for (u64 k = 0; k <= keys; k++) count[k] = 0;
        for (u32 k = 0; k < n; k++) count[key(from[k]) + 1]++;
        for (u64 k = 0; k < keys; k++) count[k + 1] += count[k];
        for (u32 k = 0; k < n; k++) to[count[key(from[k])]++] = from[k];
    };
    pass(r.queue.p, by_end.p, [](const QueueEntry &x) { return x.end; });
    pass(by_end.p, r.queue.p, [](const QueueEntry &x) { return x.start; });
    return true;
}

// Advances the interval's cursor past every range ending before pos; false when none is left.
bool advance(Run &r, RaInterval &x, u32 pos) {
    while (x.cursor != kRaNone && r.ranges[x.cursor].end < pos) x.cursor = r.ranges[x.cursor].next;
    return x.cursor != kRaNone;
}

bool linear_scan(Run &r) {
    const RaInput &in = r.in;
    u32 R = in.reg_count;
    Owned<u32> free_until, active, inactive;
    Owned<u64> cost;
    Owned<u8> usable;
    if (!free_until.make(R) || !cost.make(R) || !usable.make(R) || !active.make(u64(r.pool.count) + 1) ||
        !inactive.make(u64(r.pool.count) + 1))
        return false;
    u32 na = 0, ni = 0;
    for (u32 qi = 0; qi < r.pool.count; qi++) {
        u32 ci = r.queue[qi].idx;
        RaInterval &c = r.pool[ci];
        u32 S = c.start, E = c.end;
        // Retire and wake.
        u32 keep = 0;
        for (u32 k = 0; k < na; k++) {
            RaInterval &x = r.pool[active[k]];
            if (!advance(r, x, S)) continue;
            if (r.ranges[x.cursor].start > S) inactive[ni++] = active[k];
            else active[keep++] = active[k];
        }
        na = keep;
        keep = 0;
        for (u32 k = 0; k < ni; k++) {
            RaInterval &x = r.pool[inactive[k]];
            if (!advance(r, x, S)) continue;
            if (r.ranges[x.cursor].start > S) inactive[keep++] = inactive[k];
            else active[na++] = inactive[k];
        }
        ni = keep;
        // Availability.
        bool strict_callee = c.needs_callee && !in.relax_callee;
        for (u32 reg = 0; reg < R; reg++) {
            cost[reg] = 0;
            usable[reg] = 1;
            if (r.callee(reg)) free_until[reg] = kRaNone;
            else if (strict_callee) free_until[reg] = S;
            else free_until[reg] = c.first_call < 0 ? kRaNone : u32(c.first_call);
            // Masks name registers below 32 only: a higher one cannot be saved around a rare call.
            if (!r.callee(reg) && reg >= 32 && c.crosses_rare) usable[reg] = 0;
        }
        for (u32 k = 0; k < na; k++) {
            const RaInterval &x = r.pool[active[k]];
            if (x.reg < 0) continue;
            free_until[x.reg] = min_u32(free_until[x.reg], S);
            cost[x.reg] += x.density;
        }
        for (u32 k = 0; k < ni; k++) {
            const RaInterval &x = r.pool[inactive[k]];
            if (x.reg < 0) continue;
            u32 meet = first_meet(r.ranges, x, c);
            if (meet == kRaNone) continue;
            free_until[x.reg] = min_u32(free_until[x.reg], meet);
            cost[x.reg] += x.density;
        }
        bool caller_ok = !c.prefer_callee && (!c.crosses_rare || c.weight > 2 * c.rare_weight);
        auto fits = [&](u32 reg) {
            return usable[reg] && free_until[reg] > E && (r.callee(reg) || (caller_ok && !c.crosses_rare));
        };
        i32 got = -1;
        if (c.hint_value >= 0 && u32(c.hint_value) < r.vc) {
            u32 h = r.root(u32(c.hint_value));
            if (r.pool_of[h] >= 0) {
                i32 hr = r.pool[u32(r.pool_of[h])].reg;
                if (hr >= 0 && fits(u32(hr))) got = hr;
            }
        }
        if (got < 0 && in.pin && in.pin[c.value] < R && fits(in.pin[c.value])) got = i32(in.pin[c.value]);
        if (got < 0) {
            // kind 0: caller-saved first, then callee-saved; 1: callee-saved; 2: caller-saved; 3: any.
            auto free_pass = [&](int kind) -> i32 {
                for (int attempt = 0; attempt < 2; attempt++) {
                    auto scan = [&](bool want_callee) -> i32 {
                        for (u32 reg = 0; reg < R; reg++) {
                            if (!usable[reg] || free_until[reg] <= E || r.callee(reg) != want_callee) continue;
                            if (attempt == 0 && reg < 32 && (r.pin_mask >> reg) & 1) continue;
                            return i32(reg);
                        }
                        return -1;
                    };
                    i32 found = kind == 1 ? scan(true) : scan(false);
                    if (found < 0 && kind == 0) found = scan(true);
                    if (found >= 0) return found;
                }
                return -1;
            };
            auto evict_pass = [&](int kind) -> i32 {
                i32 best = -1;
                for (u32 reg = 0; reg < R; reg++) {
                    if (!usable[reg]) continue;
                    if ((kind == 1 && !r.callee(reg)) || (kind == 2 && r.callee(reg))) continue;
                    if (best < 0 || cost[reg] < cost[u32(best)]) best = i32(reg);
                }
                if (best < 0 || cost[u32(best)] >= c.density) return -1;
                if (na || ni) {
                    u32 keep_a = 0;
                    for (u32 k = 0; k < na; k++) {
                        RaInterval &x = r.pool[active[k]];
                        if (x.reg == best) x.reg = -1;
                        else active[keep_a++] = active[k];
                    }
                    na = keep_a;
                    u32 keep_i = 0;
                    for (u32 k = 0; k < ni; k++) {
                        RaInterval &x = r.pool[inactive[k]];
                        if (x.reg == best && first_meet(r.ranges, x, c) != kRaNone) x.reg = -1;
                        else inactive[keep_i++] = inactive[k];
                    }
                    ni = keep_i;
                }
                return best;
            };
            if (!c.crosses_rare && caller_ok) {
                got = free_pass(0);
                if (got < 0) got = evict_pass(3);
            } else if (!caller_ok) {
                got = free_pass(1);
                if (got < 0) got = evict_pass(1);
            } else {
                got = free_pass(1);
                if (got < 0) got = evict_pass(1);
                if (got < 0) got = free_pass(2);
                if (got < 0) got = evict_pass(2);
            }
        }
        RaInterval &cc = r.pool[ci];
        cc.reg = got;
        r.pool_of[cc.value] = i32(ci);
        if (got >= 0) active[na++] = ci;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Loop promotion

// The ranges of every pool interval as arrays, found by binary search: promotion asks about
// windows of long lives many times over.
u32 range_at_or_after(const Run &r, u32 p, u32 pos) {
    u32 lo = r.rr_first[p], hi = r.rr_first[p + 1];
    while (lo < hi) {
        u32 m = (lo + hi) / 2;
        if (r.rr_end[m] < pos) lo = m + 1;
        else hi = m;
    }
    return lo;
}

// Whether pool intervals x and y are both live somewhere in [from, to).
bool both_live(const Run &r, u32 x, u32 y, u32 from, u32 to) {
    if (from >= to) return false;
    u32 a = range_at_or_after(r, x, from), b = range_at_or_after(r, y, from);
    u32 az = r.rr_first[x + 1], bz = r.rr_first[y + 1];
    while (a < az && b < bz && r.rr_start[a] < to && r.rr_start[b] < to) {
        u32 lo = max_u32(max_u32(r.rr_start[a], r.rr_start[b]), from);
        u32 hi = min_u32(min_u32(r.rr_end[a], r.rr_end[b]), to - 1);
        if (lo <= hi) return true;
        if (r.rr_end[a] < r.rr_end[b]) a++;
        else b++;
    }
    return false;
}

// The first of value v's records that ends after pos.
u32 record_ending_after(const Run &r, u32 v, u32 pos) {
    u32 lo = 0, hi = r.recs.size(v);
    while (lo < hi) {
        u32 m = (lo + hi) / 2;
        if (r.splits[r.recs.at(v, m)].end <= pos) lo = m + 1;
        else hi = m;
    }
    return lo;
}

bool holds_meeting(const Run &r, u32 px, i32 reg, u32 py, u32 from, u32 to) {
    const RaInterval &x = r.pool[px];
    // The stretches of [from, to) between x's pieces, each with the register x holds there.
    u32 k = record_ending_after(r, x.value, from), n = r.recs.size(x.value);
    u32 p = from;
    while (p < to) {
        u32 next = to;
        i32 held = x.reg;
        if (k < n) {
            const RaSplit &s = r.splits[r.recs.at(x.value, k)];
            if (s.start <= p) {
                held = s.reg;
                next = min_u32(next, s.end);
                k++;
            } else {
                next = min_u32(next, s.start);
            }
        }
        if (held == reg && both_live(r, px, py, p, next)) return true;
        p = next;
    }
    return false;
}

// Whether leaving the piece at pos needs no store: the loop does not write the value, and
// neither does any other loop it is promoted in, whose value may reach this one by a move
// between two registers and so never reach the memory home.
bool clean_exit(const Run &r, u32 value, u32 pos) {
    auto writes = [&](const RaSplit &s) {
        return s.loop_end > s.loop_start && has_def_between(r, value, s.loop_start, s.loop_end - 1);
    };
    u32 k = record_ending_after(r, value, pos);
    if (k == r.recs.size(value)) return false;
    const RaSplit &s = r.splits[r.recs.at(value, k)];
    if (s.reg < 0 || s.start > pos || writes(s)) return false;
    for (u32 j = 0; j < r.recs.size(value); j++) {
        const RaSplit &t = r.splits[r.recs.at(value, j)];
        if (t.reg >= 0 && writes(t)) return false;
    }
    return true;
}

bool has_record_overlapping(const Run &r, u32 value, u32 f, u32 g) {
    u32 k = record_ending_after(r, value, f);
    return k < r.recs.size(value) && r.splits[r.recs.at(value, k)].start < g;
}

bool add_split(Run &r, const RaSplit &s) {
    if (!r.splits.push(s)) return false;
    return r.recs.insert(s.value, r.splits.count - 1, s.start, [&](u32 k) { return r.splits[k].start; });
}

bool meets(const Run &r, u32 p, u32 f, u32 e) {
    u32 k = range_at_or_after(r, p, f);
    return k < r.rr_first[p + 1] && r.rr_start[k] <= e;
}

// Calls inside the ranges of pool interval p clipped to [lo, hi]: whether an ordinary one lies
// there, and the weight of the rare ones.
void calls_inside(const Run &r, u32 p, u32 lo, u32 hi, bool *ordinary, u64 *rare) {
    *ordinary = false;
    *rare = 0;
    for (u32 k = range_at_or_after(r, p, lo); k < r.rr_first[p + 1] && r.rr_start[k] <= hi; k++) {
        u32 s = max_u32(r.rr_start[k], lo), e = min_u32(r.rr_end[k], hi);
        if (s > e) continue;
        u32 a, z;
        if (!ins_span(r, s, e, &a, &z)) continue;
        if (r.next_call[a] <= z) *ordinary = true;
        for (u32 j = r.next_rare[a]; j != kRaNone && j <= z; j = r.next_rare[j + 1]) *rare += r.rare_weight[j];
    }
}

bool has_range_in(const Run &r, u32 p, u32 f, u32 g) { return f < g && meets(r, p, f, g - 1); }

u64 pow8(u32 n) { return u64(1) << (3 * n); }

// The pool intervals whose ranges meet [f, e], in pool order: a tree of the largest end over
// the intervals sorted by start lists those whose hull meets the window without visiting the
// others.
struct HullIndex {
    Owned<u32> by_start;  // pool indices in order of start
    Owned<u32> starts;    // their starts
    Owned<u32> max_end;   // tree over by_start: node n covers its leaves, 1 the root
    u32 n = 0, leaves = 1;

    bool build(const Run &r) {
        n = r.pool.count;
        while (leaves < n) leaves *= 2;
        if (!by_start.make(u64(n) + 1) || !max_end.make_zeroed(2 * u64(leaves))) return false;
        // The scan's queue is in order of start already, ties by end; within each run of equal
        // starts, pool order is wanted.
        Owned<QueueEntry> sorted;
        if (!sorted.make(u64(n) + 1) || !starts.make(u64(n) + 1)) return false;
        if (n) std::memcpy(static_cast<void *>(sorted.p), r.queue.p, u64(n) * sizeof(QueueEntry));
        for (u32 k = 0; k < n;) {
            u32 z = k + 1;
            while (z < n && sorted[z].start == sorted[k].start) z++;
            if (z - k > 1 &&
                !stable_sort(sorted.p + k, z - k, [](const QueueEntry &a, const QueueEntry &b) { return a.idx < b.idx; }))
                return false;
            k = z;
        }
        for (u32 k = 0; k < n; k++) {
            by_start[k] = sorted[k].idx;
            starts[k] = sorted[k].start;
            max_end[leaves + k] = sorted[k].end + 1;  // 0: no leaf
        }
        for (u32 k = leaves; k-- > 1;) max_end[k] = max_u32(max_end[2 * k], max_end[2 * k + 1]);
        return true;
    }
    // Appends to out every interval whose hull starts at or before e and ends at or after f.
    template <typename F>
    void each_meeting_hull(u32 f, u32 e, F out) const {
        u32 lo = 0, hi = n;  // leaves [0, hi) start at or before e
        while (lo < hi) {
            u32 m = (lo + hi) / 2;
            if (starts[m] <= e) lo = m + 1;
            else hi = m;
        }
        u32 limit = lo;
        u32 stack[72], top = 0;
        stack[top++] = 1;
        while (top) {
            u32 node = stack[--top];
            if (max_end[node] < u64(f) + 1) continue;
            // The leaves under node.
            u32 depth = 0;
            for (u32 t = node; t < leaves; t *= 2) depth++;
            u32 first = (node << depth) - leaves;
            if (first >= limit) continue;
            if (node >= leaves) {
                out(by_start[node - leaves]);
                continue;
            }
            stack[top++] = 2 * node + 1;
            stack[top++] = 2 * node;
        }
    }
};

bool promote_in_loops(Run &r) {
    const RaInput &in = r.in;
    u32 nl = r.loops.count;
    Owned<u32> order, lf, lg;
    if (!order.make(nl) || !lf.make(nl) || !lg.make(nl)) return false;
    for (u32 k = 0; k < nl; k++) {
        order[k] = k;
        const RaLoop &l = r.loops[k];
        lf[k] = r.first_pos(l.first);
        lg[k] = l.last + 1 < r.bc ? 2 * in.block_start[l.last + 1] : 2 * r.ic;
    }
    auto span = [&](u32 l) { return r.loops[l].last - r.loops[l].first; };
    if (!stable_sort(order.p, nl, [&](u32 a, u32 b) { return span(a) < span(b); })) return false;
    // The loops by position span, for finding the ones inside a loop.
    Owned<u32> by_pos;
    if (!by_pos.make(u64(nl) + 1)) return false;
    for (u32 k = 0; k < nl; k++) by_pos[k] = k;
    if (!stable_sort(by_pos.p, nl, [&](u32 a, u32 b) { return lf[a] != lf[b] ? lf[a] < lf[b] : lg[a] > lg[b]; }))
        return false;
    // The ranges of every pool interval as arrays, and the per-value record lists.
    // Every pool interval's ranges are among those made, so their count bounds the arrays.
    if (!r.rr_first.make(u64(r.pool.count) + 1) || !r.rr_start.make(u64(r.ranges.count) + 1) ||
        !r.rr_end.make(u64(r.ranges.count) + 1) || !r.recs.make(r.vc))
        return false;
    u32 total = 0;
    for (u32 p = 0; p < r.pool.count; p++) {
        r.rr_first[p] = total;
        for (u32 k = r.pool[p].first_range; k != kRaNone; k = r.ranges[k].next) {
            r.rr_start[total] = r.ranges[k].start;
            r.rr_end[total++] = r.ranges[k].end;
        }
    }
    r.rr_first[r.pool.count] = total;
    HullIndex hulls;
    if (!hulls.build(r)) return false;
    // Per register, the loop's intervals that may hold it, as lists through next.
    struct Holders {
        Owned<u32> head, tail;
        Grow<u32> next{64}, pool{64};
    } holders;
    Owned<u32> used_regs;
    u32 touched = 0;
    if (!holders.head.make_filled(in.reg_count, kRaNone) || !holders.tail.make_filled(in.reg_count, kRaNone) ||
        !used_regs.make(u64(in.reg_count) + 1))
        return false;
    Owned<u32> children, inner, overlapping, cands;
    Owned<u64> cand_w;
    if (!children.make(u64(nl) + 1) || !inner.make(u64(nl) + 1) || !overlapping.make(u64(r.pool.count) + 1) ||
        !cands.make(u64(r.pool.count) + 1) || !cand_w.make(u64(r.pool.count) + 1))
        return false;
    for (u32 oi = 0; oi < nl; oi++) {
        u32 L = order[oi];
        u32 f = lf[L], g = lg[L];
        if (f == 0 || f >= g) continue;
        u32 e = g - 1;
        u32 d = max_u32(r.depth[r.loops[L].header], 1);
        u64 U = pow8(min_u32(d, 6) - 1);
        // Direct children, found when first needed: the loops whose span lies inside this one's
        // and differs from it, with no other such loop around them; by span start.
        bool have_children = false;
        u32 h = 0;
        auto find_children = [&]() {
            have_children = true;
            u32 lo = 0, hi = nl;
            while (lo < hi) {
                u32 m = (lo + hi) / 2;
                if (lf[by_pos[m]] < f) lo = m + 1;
                else hi = m;
            }
            u32 ni = 0;
            for (u32 k = lo; k < nl && lf[by_pos[k]] < g; k++) {
                u32 j = by_pos[k];
                if (lg[j] <= g && (lf[j] != f || lg[j] != g)) inner[ni++] = j;
            }
            // In that order (start ascending, end descending) a loop lies inside another exactly
            // when an earlier one with a different span reaches as far.
            u32 reach = 0;
            for (u32 k = 0; k < ni;) {
                u32 z = k;
                while (z < ni && lf[inner[z]] == lf[inner[k]] && lg[inner[z]] == lg[inner[k]]) z++;
                bool direct = reach < lg[inner[k]];
                for (; k < z; k++)
                    if (direct) children[h++] = inner[k];
                reach = max_u32(reach, lg[inner[z - 1]]);
            }
            return stable_sort(children.p, h, [&](u32 a, u32 b) { return lf[a] != lf[b] ? lf[a] < lf[b] : a < b; });
        };
        u32 no = 0, nc = 0;
        hulls.each_meeting_hull(f, e, [&](u32 p) {
            if (meets(r, p, f, e)) overlapping[no++] = p;
        });
        if (!stable_sort(overlapping.p, no, [](u32 a, u32 b) { return a < b; })) return false;
        // Which of them may hold each register somewhere in the loop: by their own register, or
        // by a record there. Only those can meet c in that register.
        for (u32 k = 0; k < touched; k++) holders.head[used_regs[k]] = kRaNone;
        touched = 0;
        auto hold = [&](u32 F, u32 p) {
            if (holders.head[F] == kRaNone) used_regs[touched++] = F;
            for (u32 q = holders.head[F]; q != kRaNone; q = holders.next[q])
                if (holders.pool[q] == p) return true;
            if (!holders.next.push(kRaNone) || !holders.pool.push(p)) return false;
            u32 q = holders.next.count - 1;
            if (holders.head[F] == kRaNone) holders.head[F] = q;
            else holders.next[holders.tail[F]] = q;
            holders.tail[F] = q;
            return true;
        };
        holders.next.count = holders.pool.count = 0;
        for (u32 k = 0; k < no; k++) {
            const RaInterval &x = r.pool[overlapping[k]];
            if (x.reg >= 0 && !hold(u32(x.reg), overlapping[k])) return false;
            for (u32 q = record_ending_after(r, x.value, f); q < r.recs.size(x.value); q++) {
                const RaSplit &rec = r.splits[r.recs.at(x.value, q)];
                if (rec.start >= g) break;
                if (rec.reg >= 0 && !hold(u32(rec.reg), overlapping[k])) return false;
            }
        }
        for (u32 k = 0; k < no; k++) {
            const RaInterval &x = r.pool[overlapping[k]];
            if (x.reg >= 0 || has_record_overlapping(r, x.value, f, g)) continue;
            u64 w = weight_between(r, x.value, f, e);
            if (w == 0) continue;
            cands[nc] = overlapping[k];
            cand_w[overlapping[k]] = w;
            nc++;
        }
        if (!stable_sort(cands.p, nc, [&](u32 a, u32 b) { return cand_w[a] > cand_w[b]; })) return false;
        for (u32 ck = 0; ck < nc; ck++) {
            const u32 cp = cands[ck];
            const u64 w = cand_w[cp];
            const RaInterval c = r.pool[cp];
            bool live_out = c.end >= g;
            bool defined_in = has_def_between(r, c.value, f, e);
            u64 Y = live_out && defined_in ? 2 * U : U;
            if (w < 2 * Y) continue;
            bool crosses_call;
            u64 Z;
            calls_inside(r, cp, f, e, &crosses_call, &Z);
            bool strict_callee = c.needs_callee && !in.relax_callee;
            // The whole loop.
            i32 chosen = -1;
            u32 chosen_m = 0;
            u64 chosen_h = 0;
            for (u32 F = 0; F < in.reg_count; F++) {
                if (!r.callee(F) && (crosses_call || w < 2 * Y + 2 * Z || strict_callee || (F >= 32 && Z > 0))) continue;
                u64 H = 0;
                u32 M = 0;
                bool unusable = false;
                for (u32 q = holders.head[F]; q != kRaNone && !unusable; q = holders.next[q]) {
                    u32 xp = holders.pool[q];
                    const RaInterval &x = r.pool[xp];
                    if (xp == cp || !holds_meeting(r, xp, i32(F), cp, f, g)) continue;
                    if (x.reg != i32(F) || weight_between(r, x.value, f, e) > 0 || has_record_overlapping(r, x.value, f, g)) {
                        unusable = true;
                        break;
                    }
                    H += x.end >= g ? 2 * U : U;
                    M++;
                }
                if (unusable) continue;
                if (M == 0) {
                    chosen = i32(F);
                    chosen_m = 0;
                    break;
                }
                if (w >= 2 * Y + 2 * H && (chosen < 0 || H < chosen_h)) {
                    chosen = i32(F);
                    chosen_m = M;
                    chosen_h = H;
                }
            }
            if (chosen >= 0) {
                if (chosen_m > 0)
                    for (u32 q = holders.head[chosen]; q != kRaNone; q = holders.next[q]) {
                        u32 xp = holders.pool[q];
                        if (xp == cp || !holds_meeting(r, xp, chosen, cp, f, g)) continue;
                        if (!add_split(r, RaSplit{r.pool[xp].value, f, g, -1, f, g})) return false;
                    }
                if (!add_split(r, RaSplit{c.value, f, g, chosen, f, g}) || !hold(u32(chosen), cp)) return false;
                continue;
            }
            if (!have_children && !find_children()) return false;
            if (h == 0 || h > 32) continue;
            // Outside the nested loops.
            u64 A = pow8(min_u32(d, 6));
            if (defined_in) A *= 2;
            i32 best = -1;
            u64 best_gain = 0;
            u32 best_marks = 0;
            auto blocked = [&](u32 F, u32 lo, u32 hi) {  // [lo, hi) cannot hold c in F
                if (lo >= hi) return false;
                if (!r.callee(F)) {
                    if (strict_callee || F >= 32) return true;
                    bool ord;
                    u64 rare;
                    calls_inside(r, cp, lo, hi - 1, &ord, &rare);
                    if (ord || rare > 0) return true;
                }
                for (u32 q = holders.head[F]; q != kRaNone; q = holders.next[q])
                    if (holders.pool[q] != cp && holds_meeting(r, holders.pool[q], i32(F), cp, lo, hi)) return true;
                return false;
            };
            for (u32 F = 0; F < in.reg_count; F++) {
                bool ruled_out = false;
                u32 s = f;
                for (u32 k = 0; k <= h && !ruled_out; k++) {
                    u32 gap_end = k < h ? lf[children[k]] : g;
                    if (blocked(F, s, gap_end)) ruled_out = true;
                    if (k < h) s = max_u32(s, lg[children[k]]);
                }
                if (ruled_out) continue;
                u64 K = Y, Lw = 0;
                u32 marks = 0;
                for (u32 k = 0; k < h; k++) {
                    u32 J = children[k];
                    if (!blocked(F, lf[J], lg[J]) || !has_range_in(r, cp, lf[J], lg[J])) continue;
                    K += A;
                    Lw += weight_between(r, c.value, lf[J], lg[J] - 1);
                    marks |= u32(1) << min_u32(k, 31);
                }
                if (!(Lw < w && 2 * (w - Lw) >= 3 * K)) continue;
                u64 gain = w - Lw - K;
                if (best < 0 || gain > best_gain) {
                    best = i32(F);
                    best_gain = gain;
                    best_marks = marks;
                }
            }
            if (best < 0) continue;
            u32 s = f;
            for (u32 k = 0; k < h; k++) {
                if (!((best_marks >> min_u32(k, 31)) & 1)) continue;
                u32 J = children[k];
                if (s < lf[J] && !add_split(r, RaSplit{c.value, s, lf[J], best, f, g})) return false;
                s = lg[J];
            }
            if (s < g && !add_split(r, RaSplit{c.value, s, g, best, f, g})) return false;
            if (!hold(u32(best), cp)) return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The answer

void give_up(RaOutput *out, const RaInput &in, bool *ok) {
    ra_result_free(out);
    out->used_mask = 0;
    u32 n = in.value_count ? in.value_count : 1;
    out->reg = filled_array<i32>(n, -1);
    *ok = out->reg != nullptr;
}

bool assemble(Run &r, RaOutput *out) {
    const RaInput &in = r.in;
    // pool_of names every pool interval: the scan set it for each one it took.
    if (!(out->rep = heap_array<u32>(r.vc))) return false;
    for (u32 v = 0; v < r.vc; v++) {
        u32 root = r.root(v);
        out->rep[v] = root;
        i32 p = r.pool_of[root];
        out->reg[v] = p >= 0 ? r.pool[u32(p)].reg : -1;
        if (out->reg[v] >= 0) out->used_mask |= u32(1) << (u32(out->reg[v]) & 31);
    }
    // Pieces: 2S + 1 per value, the record pairs in order of record start.
    Owned<u32> per_root;
    if (!per_root.make_zeroed(r.vc) || !(out->piece_first = heap_array<u32>(u64(r.vc) + 1))) return false;
    for (u32 k = 0; k < r.splits.count; k++) per_root[r.splits[k].value]++;
    out->piece_first[0] = 0;
    for (u32 v = 0; v < r.vc; v++) out->piece_first[v + 1] = out->piece_first[v] + 2 * per_root[out->rep[v]] + 1;
    u32 total = out->piece_first[r.vc];
    if (!(out->piece_pos = heap_array<u32>(total)) || !(out->piece_reg = heap_array<i32>(total))) return false;
    for (u32 v = 0; v < r.vc; v++) {
        u32 at = out->piece_first[v], n = 1;
        out->piece_pos[at] = 0;
        out->piece_reg[at] = out->reg[v];
        for (u32 q = 0; q < r.recs.size(out->rep[v]); q++) {
            const RaSplit &s = r.splits[r.recs.at(out->rep[v], q)];
            // Insert the pair after every pair whose start is not later, keeping them sorted.
            u32 j = n;
            while (j > 1 && out->piece_pos[at + j - 2] > s.start) {
                out->piece_pos[at + j] = out->piece_pos[at + j - 2];
                out->piece_reg[at + j] = out->piece_reg[at + j - 2];
                out->piece_pos[at + j + 1] = out->piece_pos[at + j - 1];
                out->piece_reg[at + j + 1] = out->piece_reg[at + j - 1];
                j -= 2;
            }
            out->piece_pos[at + j] = s.start;
            out->piece_reg[at + j] = s.reg;
            out->piece_pos[at + j + 1] = s.end;
            out->piece_reg[at + j + 1] = out->reg[v];
            n += 2;
            if (s.reg >= 0) out->used_mask |= u32(1) << (u32(s.reg) & 31);
        }
    }
    if (in.split_loops) {
        Grow<u32> mv(64);
        Grow<i32> mf(64), mt(64);
        if (!(out->move_first = heap_array<u32>(2 * u64(r.bc) + 1))) return false;
        for (u32 b = 0; b < r.bc; b++)
            for (u32 s = 0; s < 2; s++) {
                out->move_first[2 * b + s] = mv.count;
                u32 t = r.succ(b, s);
                if (t == kRaNone || (s == 1 && t == r.succ(b, 0))) continue;
                u32 pf = r.last_pos(b), pt = 2 * in.block_start[t];
                u32 edge_first = mv.count;
                bool ok = true;
                r.each_live_in(t, [&](u32 v) {
                    if (!ok || r.no_reg(v)) return;
                    u32 rr = out->rep[v];
                    if (out->piece_first[rr + 1] - out->piece_first[rr] <= 1) return;
                    i32 rf = reg_at(out, rr, pf), rt = reg_at(out, rr, pt);
                    if (rf == rt) return;
                    for (u32 k = edge_first; k < mv.count; k++)
                        if (mv[k] == rr) return;
                    if (rf >= 0 && rt < 0 && clean_exit(r, rr, pf)) return;
                    ok = mv.push(rr) && mf.push(rf) && mt.push(rt);
                });
                if (!ok) return false;
            }
        out->move_first[2 * r.bc] = mv.count;
        u32 n = mv.count ? mv.count : 1;
        if (!(out->move_value = heap_array<u32>(n)) || !(out->move_from = heap_array<i32>(n)) ||
            !(out->move_to = heap_array<i32>(n)))
            return false;
        if (mv.count) {
            std::memcpy(out->move_value, mv.data, u64(mv.count) * sizeof(u32));
            std::memcpy(out->move_from, mf.data, u64(mv.count) * sizeof(i32));
            std::memcpy(out->move_to, mt.data, u64(mv.count) * sizeof(i32));
        }
    }
    if (r.any_rare) {
        if (!(out->save_mask = zeroed_array<i32>(r.ic)) || !(out->restore_mask = zeroed_array<i32>(r.ic))) return false;
        for (u32 v = 0; v < r.vc; v++) {
            // Exactly the queued representatives are in the pool, with their ranges.
            if (r.pool_of[v] < 0) continue;
            u32 first_range = r.pool[u32(r.pool_of[v])].first_range;
            for (u32 k = first_range; k != kRaNone; k = r.ranges[k].next) {
                u32 s = r.ranges[k].start, e = r.ranges[k].end;
                u32 a = (s + 1) / 2;
                if (a >= r.ic) continue;
                for (u32 i = r.next_rare[a]; i != kRaNone && i <= e / 2; i = r.next_rare[i + 1]) {
                    i32 reg = reg_at(out, v, 2 * i);
                    if (reg < 0 || r.callee(u32(reg)) || reg >= 32) continue;
                    bool writes = false, reads = false;
                    for (u32 q = in.def_start[i]; q < in.def_start[i + 1]; q++)
                        if (in.defs[q] < r.vc && r.root(in.defs[q]) == v) writes = true;
                    for (u32 q = in.use_start[i]; q < in.use_start[i + 1]; q++)
                        if (in.uses[q] < r.vc && r.root(in.uses[q]) == v) reads = true;
                    if (writes && !reads) continue;
                    out->save_mask[i] |= i32(u32(1) << reg);
                    if (covers(r, first_range, 2 * i + 1)) out->restore_mask[i] |= i32(u32(1) << reg);
                }
            }
        }
    }
    return true;
}

u64 now_ns() {
    return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                   .count());
}

// Steps 3 to 11 and the answer; false on any allocation or analysis failure.
bool run_steps(Run &r, RaOutput *out, RaStats *stats) {
    const RaInput &in = r.in;
    u64 t0 = stats ? now_ns() : 0;
    if (!r.parent.make(r.vc) || !r.pool_of.make_filled(r.vc, -1)) return false;
    for (u32 v = 0; v < r.vc; v++) {
        r.parent[v] = v;
        if (in.pin && in.pin[v] < in.reg_count && in.pin[v] < 32 && !(r.vflags(v) & kRaNoReg))
            r.pin_mask |= u32(1) << in.pin[v];
    }
    if (!compute_liveness(r) || !compute_loops(r)) return false;
    if (stats) stats->liveness_ns = now_ns() - t0;
    if (!build_ranges(r)) return false;
    if (in.hint && !coalesce(r)) return false;
    if (!group_occurrences(r)) return false;
    if (!r.pool.reserve(r.with_ranges) || !r.queue.make(u64(r.with_ranges) + 1)) return false;
    for (u32 v = 0; v < r.vc; v++) {
        if (r.parent[v] != v || r.iv[v].first_range == kRaNone || r.no_reg(v)) continue;
        RaInterval x = r.iv[v];
        x.needs_callee = (r.vflags(v) & kRaNeedsCallee) != 0;
        x.reg = -1;
        interval_update(r, x);
        if (!r.pool.push(x)) return false;
        r.queue[r.pool.count - 1] = QueueEntry{x.start, x.end, x.value, r.pool.count - 1};
    }
    r.iv.release();  // the pool holds what the steps after need
    if (!make_queue(r)) return false;
    if (!linear_scan(r)) return false;
    if (in.split_loops && r.loops.count && !promote_in_loops(r)) return false;
    if (stats) stats->splits = r.splits.count;
    return assemble(r, out);
}

}  // namespace

bool ra_allocate_with(const RaInput *in, RaOutput *out, RaStats *stats) {
    u64 t0 = stats ? now_ns() : 0;
    if (stats) *stats = RaStats{};
    *out = RaOutput{};
    u32 vc = in->value_count;
    out->reg = heap_array<i32>(vc ? vc : 1);
    if (!out->reg) return false;
    if (vc == 0) return true;
    for (u32 v = 0; v < vc; v++) out->reg[v] = -1;
    if (in->ins_count == 0 || in->reg_count == 0 || !well_formed(*in)) return true;
    u64 W = (u64(vc) + 63) / 64, B = in->block_count ? in->block_count : 1;
    if (8 * W * B > 0x1000000) return true;
    bool ok = true;
    {
        Run r(*in);
        if (!run_steps(r, out, stats)) give_up(out, *in, &ok);
    }
    if (stats) stats->total_ns = now_ns() - t0;
    return ok;
}

bool ra_allocate(const RaInput *in, RaOutput *out) { return ra_allocate_with(in, out, nullptr); }

void ra_result_free(RaOutput *out) {
    std::free(out->reg);
    std::free(out->rep);
    std::free(out->piece_first);
    std::free(out->piece_pos);
    std::free(out->piece_reg);
    std::free(out->move_first);
    std::free(out->move_value);
    std::free(out->move_from);
    std::free(out->move_to);
    std::free(out->save_mask);
    std::free(out->restore_mask);
    out->reg = nullptr;
    out->rep = nullptr;
    out->piece_first = nullptr;
    out->piece_pos = nullptr;
    out->piece_reg = nullptr;
    out->move_first = nullptr;
    out->move_value = nullptr;
    out->move_from = nullptr;
    out->move_to = nullptr;
    out->save_mask = nullptr;
    out->restore_mask = nullptr;
}

i32 reg_at(const RaOutput *out, u32 value, u32 pos) {
    if (!out->piece_first) return out->reg[value];
    u32 lo = out->piece_first[value], hi = out->piece_first[value + 1];
    if (lo == hi) return out->reg[value];
    // The last piece whose start is not after pos; the first starts at 0.
    while (hi - lo > 1) {
        u32 mid = (lo + hi) / 2;
        if (out->piece_pos[mid] <= pos) lo = mid;
        else hi = mid;
    }
    return out->piece_reg[lo];
}

i32 ra_reg_in_block(const RaInput *in, const RaOutput *out, u32 value, u32 block) {
    if (!out->reg || value >= in->value_count) return -1;
    if (out->piece_first && block < in->block_count) {
        u32 a = in->block_start[block], z = in->block_start[block + 1];
        return reg_at(out, value, z == a ? 2 * a : 2 * z - 1);
    }
    return out->reg[value];
}

bool ra_block_depths(const RaInput *in, u32 *depth) {
    if (in->block_count == 0 || !well_formed(*in)) return false;
    Run r(*in);
    if (!compute_liveness(r) || !compute_loops(r)) return false;
    for (u32 b = 0; b < in->block_count; b++) depth[b] = r.depth[b];
    return true;
}

void ra_test_fail_allocation(u32 k) {
    t_fail_at = k;
    t_allocations = 0;
}

u32 ra_test_allocations() { return t_allocations; }
