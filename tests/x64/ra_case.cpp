/*
 * Builds, prints, parses and verifies register-allocation cases for ra_allocate. A case comes from
 * a seed, a byte string, text or an existing RaInput, lives in the vectors of RaCase, and reaches
 * the allocator as a view of raw pointers. ra_check works out liveness and rare calls from the
 * case alone, then tests the answer in a fixed order: structure, interference, calls, and last a
 * simulation of which values each register and memory home holds. Structure goes first because the
 * later passes index by rep, registers and pieces without testing bounds. The first fault comes
 * back as text, and an empty string means none was found.
 */
#include "ra_case.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <sstream>

namespace {

// ---------------------------------------------------------------------------------------------
// Small tools

struct Rng {
    // The state moves on by a fixed odd step and the draw is a mix of it, so equal seeds give
    // equal sequences and a zero seed works like the others.
    u64 s;
    u64 next() {
        u64 z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // below(0) returns 0 without drawing, so the state does not advance; below(1) also returns 0
    // but does use up a draw.
    u32 below(u32 n) { return n ? u32(next() % n) : 0; }
    bool chance(u32 percent) { return below(100) < percent; }
};

// A set of values as 64-bit words.
struct Bits {
    // Value v is bit v % 64 of word v / 64, so value 70 is bit 6 of word 1. has, add and drop test
    // no bounds, and unite and meet expect sets of equal size.
    std::vector<u64> w;
    Bits() = default;
    explicit Bits(u32 n, bool full = false) : w((n + 63) / 64, full ? ~u64(0) : 0) {
        // Clears the bits past n in the last word, so that == compares real members and each never
        // yields an id of n or more. For n = 70 the last word keeps 6 bits.
        if (full && n % 64) w.back() = (u64(1) << (n % 64)) - 1;
    }
    bool has(u32 v) const { return (w[v >> 6] >> (v & 63)) & 1; }
    void add(u32 v) { w[v >> 6] |= u64(1) << (v & 63); }
    void drop(u32 v) { w[v >> 6] &= ~(u64(1) << (v & 63)); }
    bool operator==(const Bits &o) const { return w == o.w; }
    void unite(const Bits &o) {
        for (size_t k = 0; k < w.size(); k++) w[k] |= o.w[k];
    }
    void meet(const Bits &o) {
        for (size_t k = 0; k < w.size(); k++) w[k] &= o.w[k];
    }
    template <typename F>
    void each(F f) const {
        // Members are visited in ascending order. x is a copy of the word and x &= x - 1 drops its
        // lowest set bit, so f may change the current word without disturbing the walk through it.
        for (size_t k = 0; k < w.size(); k++)
            for (u64 x = w[k]; x; x &= x - 1) f(u32(k * 64 + u32(__builtin_ctzll(x))));
    }
};

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
    // Results longer than 511 characters are cut, so text of unbounded length is put together from
    // several calls.
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// The case seen as a function: blocks, instructions and their valid operands.
struct Shape {
    // Held by reference: the case must outlive the Shape, and its block boundaries must not change
    // afterwards, because the counts and block_of are taken once in the constructor.
    const RaCase &c;
    u32 nb, ni, nv, nr;
    std::vector<u32> block_of;  // per instruction
    explicit Shape(const RaCase &cs)
        : c(cs), nb(ra_case_block_count(cs)), ni(ra_case_ins_count(cs)), nv(cs.value_count), nr(cs.reg_count) {
        block_of.resize(ni);
        for (u32 b = 0; b < nb; b++)
            for (u32 i = c.block_start[b]; i < c.block_start[b + 1]; i++) block_of[i] = b;
    }
    // A target of nb or more means "no edge", not just kRaNone. Folding them here lets callers
    // compare with kRaNone alone and index by the result otherwise.
    u32 succ(u32 b, u32 s) const {
        u32 t = c.succ[2 * b + s];
        return t < nb ? t : kRaNone;
    }
    // Skips ids that name no value, so f may index per-value arrays directly. A value read twice
    // by one instruction is visited twice.
    template <typename F>
    void each_use(u32 i, F f) const {
        for (u32 k = c.use_start[i]; k < c.use_start[i + 1]; k++)
            if (c.uses[k] < nv) f(c.uses[k]);
    }
    template <typename F>
    void each_def(u32 i, F f) const {
        for (u32 k = c.def_start[i]; k < c.def_start[i + 1]; k++)
            if (c.defs[k] < nv) f(c.defs[k]);
    }
    bool early(u32 i) const { return c.ins_flags[i] & kRaEarlyDef; }
    bool call(u32 i) const { return c.ins_flags[i] & kRaCall; }
    // Each instruction has two positions: 2i, where operands are read, and 2i + 1, where ordinary
    // results are written. Instruction 3 writes at 7, or at 6 with an early definition, which
    // therefore competes with the operands for registers.
    u32 def_pos(u32 i) const { return early(i) ? 2 * i : 2 * i + 1; }
    u8 vflags(u32 v) const { return c.has_value_flags ? c.value_flags[v] : 0; }
    bool no_reg(u32 v) const { return vflags(v) & (kRaNoReg | kRaNoRegPinned); }
    bool callee(i32 r) const { return r >= 0 && c.callee_saved[u32(r)]; }
    // The copied value of a copy instruction, kRaNone when i is no copy.
    u32 copy_source(u32 i) const {
        // An instruction is a copy when its hint names its one valid read and it has one valid
        // definition: use 5, def 7, hint 5 gives 5. Reading 5 twice makes nu 2 and so no copy.
        // Without hints no instruction counts as one.
        if (!c.has_hint || c.hint[i] >= nv) return kRaNone;
        u32 nu = 0, nd = 0, src = kRaNone;
        each_use(i, [&](u32 v) { nu++, src = v; });
        each_def(i, [&](u32) { nd++; });
        return nu == 1 && nd == 1 && src == c.hint[i] ? src : kRaNone;
    }
};

// Blocks reached from block 0.
std::vector<u8> reachable_blocks(const Shape &s) {
    // Needs at least one block, since block 0 is marked unconditionally. Blocks are marked when
    // pushed, not when popped, so none enters the work list twice.
    std::vector<u8> seen(s.nb, 0);
    std::vector<u32> work{0};
    seen[0] = 1;
    while (!work.empty()) {
        u32 b = work.back();
        work.pop_back();
        for (u32 k = 0; k < 2; k++) {
            u32 t = s.succ(b, k);
            if (t != kRaNone && !seen[t]) seen[t] = 1, work.push_back(t);
        }
    }
    return seen;
}

std::vector<std::vector<u32>> predecessors(const Shape &s) {
    std::vector<std::vector<u32>> preds(s.nb);
    // A block whose two slots name the same target is listed twice for it. That does not change a
    // meet over predecessors, but code that collects blocks from these lists has to drop the
    // duplicate.
    for (u32 b = 0; b < s.nb; b++)
        for (u32 k = 0; k < 2; k++)
            if (u32 t = s.succ(b, k); t != kRaNone) preds[t].push_back(b);
    return preds;
}

// ---------------------------------------------------------------------------------------------
// Generator

// Values certainly written on every path from the entry to each block's start, the parameters
// counting as written on entry; unreachable blocks count every value as written.
std::vector<Bits> defined_on_entry(const RaCase &c, const Bits &params) {
    Shape s(c);
    auto reach = reachable_blocks(s);
    auto preds = predecessors(s);
    // kill holds what a block writes. The in sets start full and shrink to the meet, over the
    // reachable predecessors, of in plus writes. Starting them empty would let a back edge wipe
    // out values written before the loop.
    std::vector<Bits> kill(s.nb, Bits(s.nv)), in(s.nb, Bits(s.nv, true));
    for (u32 b = 0; b < s.nb; b++)
        for (u32 i = c.block_start[b]; i < c.block_start[b + 1]; i++) s.each_def(i, [&](u32 v) { kill[b].add(v); });
    in[0] = params;
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 b = 0; b < s.nb; b++) {
            if (!reach[b]) continue;
            // Block 0 is also entered from outside, where just the parameters are written, so an
            // edge back to it can take values away but add none.
            Bits x = b == 0 ? params : Bits(s.nv, true);
            for (u32 p : preds[b]) {
                if (!reach[p]) continue;
                Bits out = in[p];
                out.unite(kill[p]);
                x.meet(out);
            }
            if (!(x == in[b])) in[b] = x, changed = true;
        }
    }
    return in;
}

u32 random_value(Rng &r, u32 nv) { return r.below(nv); }

}  // namespace

// block_start has one entry more than there are blocks, and its last entry is the instruction
// total. An empty vector stands for no blocks and no instructions.
u32 ra_case_ins_count(const RaCase &c) { return c.block_start.empty() ? 0 : c.block_start.back(); }
u32 ra_case_block_count(const RaCase &c) { return c.block_start.empty() ? 0 : u32(c.block_start.size() - 1); }

RaInput ra_case_input(const RaCase &c) {
    // The result borrows the vectors of c: it is valid while c lives and its vectors are not
    // resized.
    RaInput in{};
    in.value_count = c.value_count;
    in.ins_count = ra_case_ins_count(c);
    in.block_count = ra_case_block_count(c);
    in.block_start = c.block_start.data();
    in.succ = c.succ.data();
    in.use_start = c.use_start.data();
    in.uses = c.uses.data();
    in.def_start = c.def_start.data();
    in.defs = c.defs.data();
    in.ins_flags = c.ins_flags.data();
    // The has_ flags decide whether the allocator sees an optional array. The vectors may be
    // filled either way, so their size says nothing about presence.
    in.hint = c.has_hint ? c.hint.data() : nullptr;
    in.hint2 = c.has_hint2 ? c.hint2.data() : nullptr;
    in.value_flags = c.has_value_flags ? c.value_flags.data() : nullptr;
    in.pin = c.has_pin ? c.pin.data() : nullptr;
    in.reg_count = c.reg_count;
    in.callee_saved = c.callee_saved.data();
    in.split_loops = c.split_loops;
    in.relax_callee = c.relax_callee;
    return in;
}

RaCase ra_case_of_input(const RaInput &in) {
    // A deep copy, independent of the memory in points to once it returns.
    RaCase c;
    u32 ni = in.ins_count, nv = in.value_count;
    c.value_count = nv;
    c.block_start.assign(in.block_start, in.block_start + in.block_count + 1);
    c.succ.assign(in.succ, in.succ + 2 * in.block_count);
    c.use_start.assign(in.use_start, in.use_start + ni + 1);
    // The last offset gives the operand count, so use_start and def_start must have ins_count + 1
    // entries even when there are no instructions.
    c.uses.assign(in.uses, in.uses + in.use_start[ni]);
    c.def_start.assign(in.def_start, in.def_start + ni + 1);
    c.defs.assign(in.defs, in.defs + in.def_start[ni]);
    c.ins_flags.assign(in.ins_flags, in.ins_flags + ni);
    c.has_hint = in.hint != nullptr;
    // An absent optional array is still filled with its neutral value, so the vector can be
    // indexed per instruction or per value whatever the flag says.
    if (in.hint) c.hint.assign(in.hint, in.hint + ni);
    else c.hint.assign(ni, kRaNone);
    c.has_hint2 = in.hint2 != nullptr;
    if (in.hint2) c.hint2.assign(in.hint2, in.hint2 + ni);
    else c.hint2.assign(ni, -1);
    c.has_value_flags = in.value_flags != nullptr;
    if (in.value_flags) c.value_flags.assign(in.value_flags, in.value_flags + nv);
    else c.value_flags.assign(nv, 0);
    c.has_pin = in.pin != nullptr;
    if (in.pin) c.pin.assign(in.pin, in.pin + nv);
    else c.pin.assign(nv, kRaNone);
    c.reg_count = in.reg_count;
    c.callee_saved.assign(in.callee_saved, in.callee_saved + in.reg_count);
    c.split_loops = in.split_loops;
    c.relax_callee = in.relax_callee;
    return c;
}

RaCase ra_case_generate(u64 seed) {
    // The case depends on the seed alone, through the order of the draws. Adding, removing or
    // reordering a draw changes what the later ones yield, so a known seed would then stand for a
    // different case.
    Rng r{seed * 0x2545F4914F6CDD1Dull + 7};
    RaCase c;
    // About 10% of the cases have one block, 63% have 1 to 12, and 27% have 1 to 40.
    u32 nb = r.chance(10) ? 1 : r.chance(70) ? 1 + r.below(12) : 1 + r.below(40);
    u32 nv = r.chance(70) ? 1 + r.below(20) : 1 + r.below(60);
    c.value_count = nv;
    u32 size = r.below(10);
    // 40% of the cases get 1 to 4 registers, where values compete hardest, 40% get 1 to 16, and
    // the rest 17 to 40. Counts above 32 exercise register numbers that do not fit a 32-bit mask
    // directly.
    c.reg_count = size < 4 ? 1 + r.below(4) : size < 8 ? 1 + r.below(16) : 17 + r.below(24);
    static const u32 kCalleeShare[] = {0, 25, 50, 75, 100};
    // The shares 0 and 100 give register files with no callee-saved register at all, or with
    // nothing else.
    u32 share = kCalleeShare[r.below(5)];
    for (u32 k = 0; k < c.reg_count; k++) c.callee_saved.push_back(r.chance(share));
    c.split_loops = r.chance(60);
    c.relax_callee = r.chance(30);
    c.has_hint = r.chance(70);
    c.has_hint2 = r.chance(30);
    c.has_value_flags = r.chance(50);
    c.has_pin = r.chance(40);

    // Control flow: fall-throughs, branches anywhere (loops, self-loops, critical edges, both
    // slots naming one block), returns, and "none" written both ways.
    auto none = [&] { return r.chance(70) ? kRaNone : nb + r.below(3); };
    for (u32 b = 0; b < nb; b++) {
        u32 next = b + 1 < nb ? b + 1 : none();
        u32 s0 = none(), s1 = none();
        switch (r.below(10)) {
        case 0: case 1: case 2: case 3: s0 = next; break;
        case 4: case 5: case 6:
            // The random target may be the block itself, an earlier block, which can form a loop,
            // or a later one. The swap puts the branch in slot 1, so that neither slot is tied to
            // the fall-through.
            s0 = r.below(nb), s1 = next;
            if (r.chance(30)) std::swap(s0, s1);
            break;
        case 7: s0 = r.below(nb); break;
        case 8: break;
        default: s0 = s1 = r.below(nb); break;
        }
        c.succ.push_back(s0);
        c.succ.push_back(s1);
    }
    if (r.chance(15)) c.succ[2 * r.below(nb) + 1] = 0;  // a loop headed by block 0

    // Instructions with their definitions; the reads are chosen afterwards from what is written
    // on every path.
    struct Ins {
        // Defs are fixed here, but reads is just a wanted count: which values may be read is known
        // only after every definition in the case has been placed.
        u8 flags;
        bool copy;
        u32 reads;
        std::vector<u32> defs;
    };
    std::vector<std::vector<Ins>> body(nb);
    u32 total = 0;
    for (u32 b = 0; b < nb; b++) {
        u32 n = r.chance(15) ? 0 : 1 + r.below(6);
        // Once 240 instructions exist, the remaining blocks stay empty, though their edges are
        // kept.
        for (u32 k = 0; k < n && total < 240; k++, total++) {
            Ins ins{0, false, 0, {}};
            if (r.chance(10)) ins.flags |= kRaEarlyDef;
            if (r.chance(12)) ins.flags |= kRaCall | (r.chance(50) ? kRaCold : 0);
            // Some copies are made without hints too. They get the one-read, one-write form but
            // carry no hint, so copy_source sees ordinary instructions in them.
            ins.copy = !(ins.flags & kRaCall) && r.chance(c.has_hint ? 25 : 10);
            u32 nd = 1, reads = 1;
            if (!ins.copy) {
                u32 pick = r.below(100);
                nd = pick < 15 ? 0 : pick < 75 ? 1 : pick < 93 ? 2 : 3;
                reads = r.below(4);
            }
            ins.reads = reads;
            while (ins.defs.size() < nd) {
                u32 v = random_value(r, nv);
                if (std::find(ins.defs.begin(), ins.defs.end(), v) == ins.defs.end()) ins.defs.push_back(v);
                // Leaves when more distinct definitions are wanted than there are values; without
                // this the search for a new value would not end. With nv = 1 and nd = 3 the list
                // stops at one entry.
                if (ins.defs.size() < nd && nd > nv) break;
            }
            // Now and then an id that names no value is added, to test that such operands are
            // ignored. Copies are left out, so their lists keep one entry.
            if (!ins.copy && r.chance(3)) ins.defs.push_back(r.chance(50) ? kRaNone : nv + r.below(4));
            body[b].push_back(ins);
        }
    }
    c.block_start.push_back(0);
    for (u32 b = 0; b < nb; b++) c.block_start.push_back(c.block_start.back() + u32(body[b].size()));
    c.def_start.push_back(0);
    for (auto &blk : body)
        for (auto &ins : blk) {
            for (u32 v : ins.defs) c.defs.push_back(v);
            c.def_start.push_back(u32(c.defs.size()));
            c.ins_flags.push_back(ins.flags);
        }
    // Parameters: a few values read before any write, live on entry.
    Bits params(nv);
    // Up to four draws, limited by nv. The same value may come up twice, so the set can be smaller
    // than the number of draws.
    for (u32 k = r.below(std::min(nv, 4u) + 1); k > 0; k--) params.add(random_value(r, nv));
    // Needs succ, block_start and the definition arrays complete, and touches no reads, which is
    // why it can run before any are chosen.
    std::vector<Bits> written = defined_on_entry(c, params);

    // Reads, from the values written on every path to them.
    c.use_start.push_back(0);
    u32 i = 0;
    for (u32 b = 0; b < nb; b++) {
        Bits now = written[b];
        for (auto &ins : body[b]) {
            std::vector<u32> pool;
            now.each([&](u32 v) { pool.push_back(v); });
            std::vector<u32> reads;
            for (u32 k = 0; k < ins.reads && !pool.empty(); k++) {
                u32 v = pool[r.below(u32(pool.size()))];
                // A value already read is taken again with a 10% chance and otherwise dropped
                // without a redraw, so an instruction can end up with fewer reads than it wanted.
                if (std::find(reads.begin(), reads.end(), v) == reads.end() || r.chance(10)) reads.push_back(v);
            }
            // When nothing is written yet at this point the pool is empty, and a copy would have
            // no source. It becomes an ordinary instruction, so the hint below can rely on
            // reads[0].
            if (ins.copy && reads.size() != 1) ins.copy = false;
            if ((ins.flags & kRaCall) && !reads.empty() && r.chance(30) &&
                std::find(ins.defs.begin(), ins.defs.end(), reads[0]) == ins.defs.end()) {
                // A call that reads and writes one value.
                c.defs.insert(c.defs.begin() + c.def_start[i + 1], reads[0]);
                // The new id goes at the end of instruction i's list, so each offset after that
                // list moves up by one. With offsets {0, 1, 3} and i = 0 it lands at index 1 and
                // the offsets become {0, 2, 4}.
                for (u32 j = i + 1; j < c.def_start.size(); j++) c.def_start[j]++;
                ins.defs.push_back(reads[0]);
            }
            if (!ins.copy && r.chance(3)) reads.push_back(nv + r.below(4));
            for (u32 v : reads) c.uses.push_back(v);
            c.use_start.push_back(u32(c.uses.size()));
            c.hint.push_back(c.has_hint && ins.copy ? reads[0] : kRaNone);
            c.hint2.push_back(c.has_hint2 && r.chance(30) ? i32(r.below(nv + 2)) : -1);
            // Results join the set after the instruction's own reads were chosen, so an
            // instruction does not read a value that it is the first to write.
            for (u32 v : ins.defs)
                if (v < nv) now.add(v);
            i++;
        }
    }
    for (u32 v = 0; v < nv; v++) {
        u8 f = 0;
        // Drawn whether or not has_value_flags and has_pin are set, so the vectors have one entry
        // per value in either case.
        if (r.chance(5)) f |= kRaNoReg;
        if (r.chance(12)) f |= kRaNeedsCallee;
        if (r.chance(5)) f |= kRaNoRegPinned;
        c.value_flags.push_back(f);
        // Pins cluster on a few registers, so values share them; some are past the last one.
        u32 p = kRaNone;
        if (r.chance(35)) p = r.chance(50) ? r.below(std::min(c.reg_count, 3u)) : r.below(c.reg_count + 3);
        c.pin.push_back(p);
    }
    return c;
}

RaCase ra_case_decode(const u8 *data, size_t size) {
    size_t at = 0;
    // Past the end of the data the bytes read as 0, so any length decodes, even none. Empty data
    // gives one value, one register and one block without instructions whose two slots both lead
    // back to itself.
    auto byte = [&]() -> u32 { return at < size ? data[at++] : 0; };
    RaCase c;
    u32 head = byte();
    u32 nv = 1 + byte() % 64, nb = 1 + byte() % 40;
    c.value_count = nv;
    c.reg_count = 1 + byte() % 40;
    u32 callee = byte();
    // The eight bits of one byte repeat over the registers: register 9 takes the same bit as
    // register 1.
    for (u32 k = 0; k < c.reg_count; k++) c.callee_saved.push_back((callee >> (k % 8)) & 1);
    c.split_loops = head & 1, c.relax_callee = (head >> 1) & 1, c.has_hint = (head >> 2) & 1;
    c.has_hint2 = (head >> 3) & 1, c.has_value_flags = (head >> 4) & 1, c.has_pin = (head >> 5) & 1;
    // Ids past the values now and then; the allocator ignores them.
    auto value = [&] {
        // Bytes 250 to 255 become nv to nv + 5, which name no value; the others wrap into range.
        u32 b = byte();
        return b >= 250 ? nv + (b - 250) : b % nv;
    };
    c.block_start.push_back(0);
    c.use_start.push_back(0);
    c.def_start.push_back(0);
    for (u32 b = 0; b < nb; b++) {
        // One byte serves twice: its low six bits pick the first successor, bits 4 to 6 the
        // instruction count, and bit 7 removes the successor. With 40 blocks, 0x23 gives successor
        // 35 and two instructions.
        u32 shape = byte();
        c.succ.push_back(shape & 0x80 ? kRaNone : (shape & 0x3F) % (nb + 2));
        c.succ.push_back(byte() % (nb + 3));
        for (u32 n = (shape >> 4) & 7; n > 0 && c.ins_flags.size() < 400; n--) {
            u32 f = byte();
            // The top bit makes a copy only if the case has hints. The operand counts in bits 3 to
            // 6 are then ignored in favour of one read and one definition.
            bool copy = (f & 0x80) && c.has_hint;
            c.ins_flags.push_back(u8(f & 7));
            u32 nu = copy ? 1 : (f >> 3) & 3, nd = copy ? 1 : (f >> 5) & 3;
            // Unlike the generator, this may read values that no path has written; liveness then
            // makes them live on entry. Operands of a copy are kept in range, so uses.back() below
            // is a real value.
            for (u32 k = 0; k < nu; k++) c.uses.push_back(copy ? byte() % nv : value());
            for (u32 k = 0; k < nd; k++) c.defs.push_back(copy ? byte() % nv : value());
            c.hint.push_back(copy ? c.uses.back() : kRaNone);
            u32 h2 = byte();
            c.hint2.push_back(h2 < 128 ? i32(h2 % (nv + 2)) : -1);
            c.use_start.push_back(u32(c.uses.size()));
            c.def_start.push_back(u32(c.defs.size()));
        }
        c.block_start.push_back(u32(c.ins_flags.size()));
    }
    for (u32 v = 0; v < nv; v++) {
        u32 b = byte();
        // A flag bit survives if it is set both in bits 0 to 2 and in bits 3 to 5: 0x09 gives 1,
        // while 0x01 and 0x08 give 0.
        c.value_flags.push_back(u8(b & 7 & (b >> 3)));  // mostly zero
        u32 p = byte();
        c.pin.push_back(p < 100 ? p % (c.reg_count + 3) : kRaNone);
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// Text form

std::string ra_case_text(const RaCase &c) {
    std::string t = fmt("regs %u callee ", c.reg_count);
    // The parser splits lines at white space and counts the words, so an empty bit string needs a
    // placeholder.
    if (c.reg_count == 0) t += "-";
    for (u8 f : c.callee_saved) t += f ? '1' : '0';
    t += fmt(" split %u relax %u hint %u hint2 %u\nvalues %u\n", c.split_loops, c.relax_callee, c.has_hint ? 1 : 0,
             c.has_hint2 ? 1 : 0, c.value_count);
    // No header word tells whether flags and pins exist: the presence of their lines does, so an
    // absent array must not be printed as defaults.
    if (c.has_value_flags) {
        t += "flags";
        for (u8 f : c.value_flags) t += fmt(" %u", f);
        t += "\n";
    }
    if (c.has_pin) {
        t += "pins";
        for (u32 p : c.pin) t += p == kRaNone ? std::string(" -") : fmt(" %u", p);
        t += "\n";
    }
    // Ids that name no value but differ from kRaNone are printed as numbers, so they survive a
    // trip through the parser unchanged.
    auto num = [](u32 x) { return x == kRaNone ? std::string("-") : fmt("%u", x); };
    u32 nb = ra_case_block_count(c);
    for (u32 b = 0; b < nb; b++) {
        t += fmt("block %u succ %s %s\n", b, num(c.succ[2 * b]).c_str(), num(c.succ[2 * b + 1]).c_str());
        for (u32 i = c.block_start[b]; i < c.block_start[b + 1]; i++) {
            t += "  ins";
            if (c.ins_flags[i] & kRaEarlyDef) t += " early";
            if (c.ins_flags[i] & kRaCall) t += " call";
            if (c.ins_flags[i] & kRaCold) t += " cold";
            if (c.use_start[i] < c.use_start[i + 1]) t += " use";
            for (u32 k = c.use_start[i]; k < c.use_start[i + 1]; k++) t += " " + num(c.uses[k]);
            if (c.def_start[i] < c.def_start[i + 1]) t += " def";
            for (u32 k = c.def_start[i]; k < c.def_start[i + 1]; k++) t += " " + num(c.defs[k]);
            if (c.has_hint && c.hint[i] != kRaNone) t += " hint " + num(c.hint[i]);
            if (c.has_hint2 && c.hint2[i] != -1) t += fmt(" hint2 %d", c.hint2[i]);
            t += "\n";
        }
    }
    return t;
}

// Works on a local case and moves it to *out at the very end, so a failed parse leaves *out as it
// was. error must be valid, as a failure writes through it without a test.
bool ra_case_parse(const std::string &text, RaCase *out, std::string *error) {
    RaCase c;
    std::istringstream lines(text);
    std::string line;
    u32 line_no = 0;
    bool head = false, values = false;
    auto fail = [&](const std::string &why) {
        *error = fmt("line %u: ", line_no) + why;
        return false;
    };
    auto number = [](const std::string &w, u32 *x) {
        if (w == "-") return *x = kRaNone, true;
        // Digits alone and at most ten of them keep std::stoull from throwing; the next test then
        // rejects ten-digit numbers above 32 bits, such as 4294967296.
        if (w.empty() || w.find_first_not_of("0123456789") != std::string::npos || w.size() > 10) return false;
        u64 n = std::stoull(w);
        if (n > 0xFFFFFFFFull) return false;
        return *x = u32(n), true;
    };
    // The operand offsets start with their leading 0, but block_start stays empty: while parsing,
    // its size is the number of the next block, and its closing total is added after the loop.
    c.use_start.push_back(0);
    c.def_start.push_back(0);
    while (std::getline(lines, line)) {
        line_no++;
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string x; in >> x;) w.push_back(x);
        // Blank lines and # lines are skipped after they are counted, so line numbers in errors
        // match the text.
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "regs") {
            u32 split = 0, relax = 0, h = 0, h2 = 0;
            if (w.size() != 12 || !number(w[1], &c.reg_count) || w[2] != "callee" || w[4] != "split" ||
                !number(w[5], &split) || w[6] != "relax" || !number(w[7], &relax) || w[8] != "hint" ||
                !number(w[9], &h) || w[10] != "hint2" || !number(w[11], &h2))
                return fail("expected: regs N callee BITS split 0|1 relax 0|1 hint 0|1 hint2 0|1");
            std::string bits = w[3] == "-" ? "" : w[3];
            if (bits.size() != c.reg_count || bits.find_first_not_of("01") != std::string::npos)
                return fail("the callee bits must give one 0 or 1 per register");
            for (char ch : bits) c.callee_saved.push_back(ch == '1');
            c.split_loops = split != 0, c.relax_callee = relax != 0, c.has_hint = h != 0, c.has_hint2 = h2 != 0;
            head = true;
        } else if (w[0] == "values") {
            if (!head || w.size() != 2 || !number(w[1], &c.value_count)) return fail("expected: values N after regs");
            values = true;
        } else if (w[0] == "flags" || w[0] == "pins") {
            if (!values || w.size() != c.value_count + 1) return fail("expected one entry per value");
            for (size_t k = 1; k < w.size(); k++) {
                u32 x;
                if (!number(w[k], &x)) return fail("bad number " + w[k]);
                if (w[0] == "flags") c.value_flags.push_back(u8(x));
                else c.pin.push_back(x);
            }
            (w[0] == "flags" ? c.has_value_flags : c.has_pin) = true;
        } else if (w[0] == "block") {
            u32 b, s0, s1;
            if (!values || w.size() != 5 || !number(w[1], &b) || w[2] != "succ" || !number(w[3], &s0) ||
                !number(w[4], &s1))
                return fail("expected: block N succ S0 S1");
            // At this point block_start has one entry per earlier block, so its size is the number
            // expected: 0 for the first block, 1 for the second.
            if (b != c.block_start.size()) return fail("blocks must be numbered in order from 0");
            c.block_start.push_back(u32(c.ins_flags.size()));
            c.succ.push_back(s0);
            c.succ.push_back(s1);
        } else if (w[0] == "ins") {
            if (c.block_start.empty()) return fail("an instruction before the first block");
            u8 flags = 0;
            u32 hint = kRaNone;
            i32 hint2 = -1;
            // Where plain numbers go. The words use and def choose the vector, and a flag or a
            // hint resets it, so a stray number is an error. In "ins use 1 2 def 3 hint 1" the
            // final 1 is consumed along with the word hint.
            std::vector<u32> *list = nullptr;
            for (size_t k = 1; k < w.size(); k++) {
                u32 x;
                if (w[k] == "early") flags |= kRaEarlyDef, list = nullptr;
                else if (w[k] == "call") flags |= kRaCall, list = nullptr;
                else if (w[k] == "cold") flags |= kRaCold, list = nullptr;
                else if (w[k] == "use") list = &c.uses;
                else if (w[k] == "def") list = &c.defs;
                else if ((w[k] == "hint" || w[k] == "hint2") && k + 1 < w.size() && number(w[k + 1], &x)) {
                    if (w[k] == "hint") hint = x;
                    else hint2 = i32(x);
                    k++, list = nullptr;
                } else if (list && number(w[k], &x)) list->push_back(x);
                else return fail("unexpected " + w[k]);
            }
            c.ins_flags.push_back(flags);
            c.use_start.push_back(u32(c.uses.size()));
            c.def_start.push_back(u32(c.defs.size()));
            c.hint.push_back(hint);
            c.hint2.push_back(hint2);
        } else {
            return fail("unknown line " + w[0]);
        }
    }
    if (!values) return fail("no values line");
    if (c.block_start.empty()) return fail("no block");
    // Fills the arrays that had no line, so that they have one entry per value, as in cases from
    // the other sources.
    if (!c.has_value_flags) c.value_flags.assign(c.value_count, 0);
    if (!c.has_pin) c.pin.assign(c.value_count, kRaNone);
    c.block_start.push_back(u32(c.ins_flags.size()));
    *out = std::move(c);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Checker

namespace {

// What the checking passes share: the case, the answer, and the first fault. Both references must
// outlive it.
struct Check {
    const Shape &s;
    const RaOutput &o;
    std::string fault;

    bool bad(const std::string &why) {
        // Keeps the first fault, as later ones may merely follow from it. Returning false lets a
        // caller report and fail in one statement.
        if (fault.empty()) fault = why;
        return false;
    }
    // The register of v at pos, read from the pieces as their readers do.
    i32 at(u32 v, u32 pos) const {
        // The last piece that starts at or before pos decides, which relies on ascending
        // positions. With {0 3} {10 -1} {20 3} the result is 3 at 9, -1 (memory) at 12 and 3 again
        // at 20. Without pieces reg holds everywhere.
        if (!o.piece_first) return o.reg[v];
        i32 r = o.reg[v];
        for (u32 k = o.piece_first[v]; k < o.piece_first[v + 1] && o.piece_pos[k] <= pos; k++) r = o.piece_reg[k];
        return r;
    }
};

// Block liveness, by the definition: live on entry is read before written in the block, or
// live on exit and not written.
void block_liveness(const Shape &s, std::vector<Bits> *in, std::vector<Bits> *out) {
    in->assign(s.nb, Bits(s.nv));
    out->assign(s.nb, Bits(s.nv));
    std::vector<Bits> read_first(s.nb, Bits(s.nv)), written(s.nb, Bits(s.nv));
    for (u32 b = 0; b < s.nb; b++)
        for (u32 i = s.c.block_start[b]; i < s.c.block_start[b + 1]; i++) {
            // Reads are looked at before the definitions of the same instruction, so one that
            // reads and writes a value makes it live on entry.
            s.each_use(i, [&](u32 v) {
                if (!written[b].has(v)) read_first[b].add(v);
            });
            s.each_def(i, [&](u32 v) { written[b].add(v); });
        }
    for (bool changed = true; changed;) {
        changed = false;
        // The sets start empty and grow until a round changes nothing. Liveness flows from
        // successors to predecessors, so going through the blocks backwards usually needs fewer
        // rounds; the order does not affect the result.
        for (u32 b = s.nb; b-- > 0;) {
            Bits o(s.nv);
            for (u32 k = 0; k < 2; k++)
                if (u32 t = s.succ(b, k); t != kRaNone) o.unite((*in)[t]);
            Bits x = o;
            for (size_t k = 0; k < x.w.size(); k++) x.w[k] = (o.w[k] & ~written[b].w[k]) | read_first[b].w[k];
            (*out)[b] = o;
            if (!(x == (*in)[b])) (*in)[b] = x, changed = true;
        }
    }
}

// Which calls are rare: cold calls in a block that some path around its innermost loop avoids.
std::vector<u8> rare_calls(const Shape &s) {
    std::vector<u8> rare(s.ni, 0);
    // The dominator sets below take nb * nb bits, about 50 MB at 20000 blocks. Above that no call
    // counts as rare, and check_structure then accepts an answer only without masks, so this limit
    // is part of what the allocator has to match.
    if (s.nb > 20000) return rare;
    auto reach = reachable_blocks(s);
    auto preds = predecessors(s);
    // Dominator sets by the iterative definition.
    std::vector<Bits> dom(s.nb, Bits(s.nb, true));
    // These sets hold block numbers, not values. Block 0 is dominated by itself alone and is left
    // out of the iteration even if edges lead back to it; the other sets start full and shrink.
    dom[0] = Bits(s.nb);
    dom[0].add(0);
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 b = 1; b < s.nb; b++) {
            if (!reach[b]) continue;
            Bits x(s.nb, true);
            for (u32 p : preds[b])
                if (reach[p]) x.meet(dom[p]);
            x.add(b);
            if (!(x == dom[b])) dom[b] = x, changed = true;
        }
    }
    // best is the size of the smallest loop found so far around a block, with kRaNone for no loop.
    // conditional belongs to that same loop and is reset whenever a smaller one takes over.
    std::vector<u32> best(s.nb, kRaNone);
    std::vector<u8> conditional(s.nb, 0);
    for (u32 h = 0; h < s.nb; h++) {
        if (!reach[h]) continue;
        // A latch is a predecessor that the header dominates, so its edge closes a loop. Loops
        // sharing a header are treated as one, and the search drops the duplicate left by a block
        // with both slots on the header.
        std::vector<u32> latches;
        for (u32 p : preds[h])
            if (reach[p] && dom[p].has(h) && std::find(latches.begin(), latches.end(), p) == latches.end())
                latches.push_back(p);
        if (latches.empty()) continue;
        // The header is put in first, so the backward walk from the latches stops there. In a
        // self-loop the latch is the header, the work list stays empty and the loop has size 1.
        Bits body(s.nb);
        body.add(h);
        std::vector<u32> work;
        for (u32 l : latches)
            if (!body.has(l)) body.add(l), work.push_back(l);
        while (!work.empty()) {
            u32 b = work.back();
            work.pop_back();
            for (u32 p : preds[b])
                if (reach[p] && !body.has(p)) body.add(p), work.push_back(p);
        }
        u32 size = 0;
        body.each([&](u32) { size++; });
        body.each([&](u32 b) {
            if (best[b] <= size) return;
            best[b] = size;
            conditional[b] = 0;
            // A block that does not dominate some latch can be bypassed in an iteration. With
            // edges 0-1, 1-2, 1-3, 2-3 and 3-1 the latch is 3, dominated by 0, 1 and 3: a cold
            // call in block 2 is rare, one in block 3 is not.
            for (u32 l : latches)
                if (!dom[l].has(b)) conditional[b] = 1;
        });
    }
    // Blocks outside loops keep conditional at 0, so a cold call there is not rare and has to
    // follow the ordinary call rules.
    for (u32 i = 0; i < s.ni; i++)
        rare[i] = (s.c.ins_flags[i] & (kRaCall | kRaCold)) == (kRaCall | kRaCold) && conditional[s.block_of[i]];
    return rare;
}

// Tests the shape of the answer, not its meaning. The tests build on one another: rep is bounded
// before reg is read through it, and hi < lo is ruled out before hi - lo is used as an unsigned
// count.
bool check_structure(Check &k, const std::vector<u8> &rare, const std::vector<u8> &occurs) {
    const Shape &s = k.s;
    const RaOutput &o = k.o;
    if (!o.rep || !o.piece_first || !o.piece_pos || !o.piece_reg) return k.bad("rep or the pieces are missing");
    bool any_rare = std::find(rare.begin(), rare.end(), 1) != rare.end();
    // The masks must be present exactly when a rare call exists; both a missing and a superfluous
    // array are faults.
    if (any_rare != (o.save_mask != nullptr) || any_rare != (o.restore_mask != nullptr))
        return k.bad(any_rare ? "a rare call exists but the masks are missing" : "masks without a rare call");
    if (!s.c.split_loops && (o.move_first || o.move_value || o.move_from || o.move_to))
        return k.bad("moves without split_loops");
    if (s.c.split_loops && (!o.move_first || !o.move_value || !o.move_from || !o.move_to))
        return k.bad("split_loops but no move arrays");
    u32 mask = 0;
    auto reg_ok = [&](i32 r) { return r >= -1 && r < i32(s.nr); };
    auto note = [&](i32 r) {
        // Registers 32 apart share a bit: register 35 sets bit 3. Reducing the number also keeps
        // the shift below the width of the word.
        if (r >= 0) mask |= u32(1) << (u32(r) & 31);
    };
    if (o.piece_first[0] != 0) return k.bad("piece_first[0] is not 0");
    for (u32 v = 0; v < s.nv; v++) {
        u32 root = o.rep[v];
        // rep must name the representative directly. With rep = {0, 0, 1} value 2 points to 1,
        // which is not its own representative, so it fails although following the chain would end
        // at 0.
        if (root >= s.nv || o.rep[root] != root) return k.bad(fmt("rep[%u] = %u is not a root", v, root));
        if (!reg_ok(o.reg[v])) return k.bad(fmt("reg[%u] = %d is no register", v, o.reg[v]));
        if (o.reg[v] != o.reg[root]) return k.bad(fmt("value %u and its representative %u differ in register", v, root));
        note(o.reg[v]);
        u32 lo = o.piece_first[v], hi = o.piece_first[v + 1];
        // Pieces alternate between reg and some other place and must end back in reg, which makes
        // their number odd. The loop below checks that pieces at even offsets return to reg.
        if (hi < lo || (hi - lo) % 2 != 1) return k.bad(fmt("value %u has %u pieces, not an odd number", v, hi - lo));
        if (!s.c.split_loops && hi - lo != 1) return k.bad(fmt("value %u has pieces without split_loops", v));
        if ((s.no_reg(v) || !occurs[v]) && (o.reg[v] != -1 || hi - lo != 1))
            return k.bad(fmt("value %u gets no register but has one or has pieces", v));
        if (o.piece_pos[lo] != 0 || o.piece_reg[lo] != o.reg[v])
            return k.bad(fmt("value %u: the first piece is not {0, reg}", v));
        for (u32 p = lo; p < hi; p++) {
            // Equal positions are allowed; at then takes the later piece, and the earlier one
            // covers nothing.
            if (p > lo && o.piece_pos[p] < o.piece_pos[p - 1]) return k.bad(fmt("value %u: pieces not ascending", v));
            if (!reg_ok(o.piece_reg[p])) return k.bad(fmt("value %u: piece register %d", v, o.piece_reg[p]));
            if ((p - lo) % 2 == 0 && o.piece_reg[p] != o.reg[v])
                return k.bad(fmt("value %u: piece %u does not return to reg", v, p - lo));
            note(o.piece_reg[p]);
        }
        // Members of a class must agree in position and register for every piece, since they also
        // share one memory home.
        u32 rlo = o.piece_first[root], rhi = o.piece_first[root + 1];
        if (rhi - rlo != hi - lo) return k.bad(fmt("value %u and its representative differ in pieces", v));
        for (u32 p = 0; p < hi - lo; p++)
            if (o.piece_pos[lo + p] != o.piece_pos[rlo + p] || o.piece_reg[lo + p] != o.piece_reg[rlo + p])
                return k.bad(fmt("value %u and its representative differ in pieces", v));
    }
    // An exact match: a register used but not reported is a fault, and so is one reported but not
    // used.
    if (mask != o.used_mask) return k.bad(fmt("used_mask %#x, the registers given make %#x", o.used_mask, mask));
    if (o.move_first) {
        if (o.move_first[0] != 0) return k.bad("move_first[0] is not 0");
        for (u32 b = 0; b < s.nb; b++)
            for (u32 sl = 0; sl < 2; sl++) {
                // Edges are numbered 2b + slot, so move_first has 2 * nb + 1 entries and slot 1 of
                // block 3 is edge 7.
                u32 e = 2 * b + sl, lo = o.move_first[e], hi = o.move_first[e + 1];
                if (hi < lo) return k.bad("move_first is not ascending");
                u32 t = s.succ(b, sl);
                // When both slots name the same block there is just one edge, and its moves belong
                // to slot 0. check_flow skips the second slot by the same rule, so moves placed
                // there would go unseen.
                if (hi > lo && (t == kRaNone || (sl == 1 && t == s.succ(b, 0))))
                    return k.bad(fmt("moves on slot %u of block %u, which adds no edge", sl, b));
                for (u32 m = lo; m < hi; m++) {
                    u32 v = o.move_value[m];
                    if (v >= s.nv || o.rep[v] != v) return k.bad(fmt("move of %u, no representative", v));
                    if (!reg_ok(o.move_from[m]) || !reg_ok(o.move_to[m])) return k.bad("a move names no register");
                    // The moves of an edge take effect together, so two of them for one value
                    // would have no defined order.
                    for (u32 n = lo; n < m; n++)
                        if (o.move_value[n] == v) return k.bad(fmt("two moves of %u on one edge", v));
                }
            }
    }
    if (o.save_mask)
        for (u32 i = 0; i < s.ni; i++) {
            u32 both = u32(o.save_mask[i]) | u32(o.restore_mask[i]);
            if (both && !rare[i]) return k.bad(fmt("masks at instruction %u, no rare call", i));
            // The masks may name caller-saved registers only, since a call keeps the others. r >=
            // s.nr is tested first, so callee_saved is not read past its end.
            for (u32 r = 0; r < 32; r++)
                if ((both >> r) & 1 && (r >= s.nr || s.c.callee_saved[r]))
                    return k.bad(fmt("instruction %u saves register %u, which needs no saving", i, r));
        }
    return true;
}

// Sets of values in rows of W words.
struct Rows {
    // One flat vector rather than a Bits per row, as there are two rows per instruction. W must
    // stay declared before w, whose size is computed from it during construction.
    u32 W;
    std::vector<u64> w;
    Rows(size_t rows, u32 values) : W((values + 63) / 64), w(rows * W, 0) {}
    const u64 *row(size_t r) const { return w.data() + r * W; }
    u64 *row(size_t r) { return w.data() + r * W; }
    bool has(size_t r, u32 v) const { return (row(r)[v >> 6] >> (v & 63)) & 1; }
    template <typename F>
    void each(size_t r, F f) const {
        const u64 *x = row(r);
        for (u32 k = 0; k < W; k++)
            for (u64 y = x[k]; y; y &= y - 1) f(k * 64 + u32(__builtin_ctzll(y)));
    }
};

// Values live at each position of each instruction: row 2i at the use point, 2i + 1 after it.
Rows live_at_positions(const Shape &s, const std::vector<Bits> &live_out) {
    Rows at(2 * size_t(s.ni), s.nv);
    u32 W = at.W;
    std::vector<u64> live(W), defs(W), uses(W);
    for (u32 b = 0; b < s.nb; b++) {
        // Walks each block backwards from its live-out set; live is what is live after instruction
        // i at the top of the step and before it at the bottom.
        live = live_out[b].w;
        for (u32 i = s.c.block_start[b + 1]; i-- > s.c.block_start[b];) {
            std::fill(defs.begin(), defs.end(), 0);
            std::fill(uses.begin(), uses.end(), 0);
            s.each_def(i, [&](u32 v) { defs[v >> 6] |= u64(1) << (v & 63); });
            s.each_use(i, [&](u32 v) { uses[v >> 6] |= u64(1) << (v & 63); });
            u64 *use_point = at.row(2 * size_t(i)), *def_point = at.row(2 * size_t(i) + 1);
            for (u32 k = 0; k < W; k++) {
                u64 through = live[k] & ~defs[k];
                // Say an instruction reads 1 and writes 2, which is never read, while 3 lives on.
                // The rows are {1, 3} and {2, 3}. With an early definition they are {1, 2, 3} and
                // {3}. A dead result thus still takes up a register at the point where it is
                // written.
                use_point[k] = through | uses[k] | (s.early(i) ? defs[k] : 0);
                def_point[k] = live[k] | (s.early(i) ? 0 : defs[k]);
                live[k] = through | uses[k];
            }
        }
    }
    return at;
}

bool check_interference(Check &k, const Rows &live) {
    const Shape &s = k.s;
    std::vector<u32> owner(s.nr, kRaNone);
    // stamp tells which position an owner entry belongs to, so the table need not be cleared
    // between positions; an entry with an older stamp counts as free.
    std::vector<u32> stamp(s.nr, kRaNone);
    for (u32 p = 0; p < 2 * s.ni; p++) {
        bool ok = true;
        live.each(p, [&](u32 v) {
            i32 r = k.at(v, p);
            // Values in memory cannot collide here, and values of one class may share a register.
            // Whether the shared register really holds what each of them needs is left to
            // check_flow.
            if (!ok || r < 0) return;
            u32 cls = k.o.rep[v];
            if (stamp[u32(r)] == p && owner[u32(r)] != cls) {
                ok = k.bad(fmt("values %u and %u, of different classes, both live in register %d at position %u",
                               owner[u32(r)], v, r, p));
                return;
            }
            stamp[u32(r)] = p;
            owner[u32(r)] = cls;
        });
        if (!ok) return false;
    }
    return true;
}

bool check_calls(Check &k, const Rows &live, const std::vector<u8> &rare) {
    const Shape &s = k.s;
    for (u32 i = 0; i < s.ni; i++) {
        // Rare calls are exempt, as their masks may save and restore caller-saved registers;
        // check_flow tests whether those masks suffice.
        if (!s.call(i) || rare[i]) continue;
        bool ok = true;
        auto in_caller_saved = [&](u32 v, const char *how) {
            i32 r = k.at(v, 2 * i);
            if (ok && r >= 0 && !s.callee(r))
                ok = k.bad(fmt("value %u, %s the call at instruction %u, is in caller-saved register %d", v, how, i, r));
        };
        // Operands are held to the same rule as values living across, even if the call is their
        // last read: at the use point they must be in a callee-saved register or in memory.
        s.each_use(i, [&](u32 v) { in_caller_saved(v, "read by"); });
        // Live after the call's results are written and not among them: it lives across.
        live.each(2 * size_t(i) + 1, [&](u32 v) {
            bool written = false;
            s.each_def(i, [&](u32 d) { written |= d == v; });
            if (!written && live.has(2 * size_t(i), v)) in_caller_saved(v, "living across");
        });
        if (!ok) return false;
    }
    // The flag binds every piece, not just the main register, and memory satisfies it.
    // relax_callee lifts the rule altogether.
    if (!s.c.relax_callee && s.c.has_value_flags)
        for (u32 v = 0; v < s.nv; v++) {
            if (!(s.c.value_flags[v] & kRaNeedsCallee)) continue;
            for (u32 p = k.o.piece_first[v]; p < k.o.piece_first[v + 1]; p++) {
                i32 r = k.o.piece_reg[p];
                if (r >= 0 && !s.callee(r))
                    return k.bad(fmt("value %u must be callee-saved but gets caller-saved register %d", v, r));
            }
        }
    return true;
}

// The contents of every place: each register, one memory home per representative, one save
// cell per register; each holds the set of values whose current contents it has, as W words.
struct Places {
    // Places are numbered registers first, then homes, then save cells. With 4 registers and 10
    // values, register 2 is place 2, the home of representative 5 is place 9, and the save cell of
    // register 2 is place 16.
    u32 W;
    std::vector<u64> held;
    Places(u32 regs, u32 values) : W((values + 63) / 64), held((2 * size_t(regs) + values) * W, 0) {}
    bool operator==(const Places &o) const { return held == o.held; }
    u64 *at(u32 place) { return held.data() + size_t(place) * W; }
    bool has(u32 place, u32 v) const { return (held[size_t(place) * W + (v >> 6)] >> (v & 63)) & 1; }
    void add(u32 place, u32 v) { at(place)[v >> 6] |= u64(1) << (v & 63); }
    void clear(u32 place) { std::fill(at(place), at(place) + W, 0); }
    void copy(u32 to, const u64 *from) { std::copy(from, from + W, at(to)); }
    void meet(const Places &o) {
        for (size_t k = 0; k < held.size(); k++) held[k] &= o.held[k];
    }
    // A write makes old copies of v stale wherever they are, save cells included. The word index
    // steps by W, which hits the word of v in each place in turn.
    void forget(u32 v) {
        u64 keep = ~(u64(1) << (v & 63));
        for (size_t k = v >> 6; k < held.size(); k += W) held[k] &= keep;
    }
};

// Runs the case on Places instead of real data: a place holding v's bit means it has v's current
// contents on each path considered so far.
struct Flow {
    Check &k;
    // A register of -1 selects the memory home of the representative, so the members of a class
    // share one home.
    u32 reg_place(i32 r, u32 v) const { return r >= 0 ? u32(r) : k.s.nr + k.o.rep[v]; }
    u32 place(u32 v, u32 pos) const { return reg_place(k.at(v, pos), v); }
    u32 save_cell(u32 r) const { return k.s.nr + k.s.nv + r; }

    // One instruction on st; with check, every read must find its value.
    bool step(Places &st, u32 i, bool check) {
        const Shape &s = k.s;
        bool ok = true;
        // Reads are tested before the state changes, since operands are taken at position 2i,
        // ahead of any clobber or result.
        if (check)
            s.each_use(i, [&](u32 v) {
                if (!ok || st.has(place(v, 2 * i), v)) return;
                i32 r = k.at(v, 2 * i);
                ok = r >= 0 ? k.bad(fmt("instruction %u reads value %u from register %d, which does not hold it", i, v, r))
                            : k.bad(fmt("instruction %u reads value %u from the memory home of %u, which does not hold it",
                                        i, v, k.o.rep[v]));
            });
        if (!ok) return false;
        if (s.call(i)) {
            // The order matters: save, clobber, restore, and only then the results further down.
            // Restoring before the clobber would lose the values again, and a result written
            // before the restore would be overwritten by the old contents.
            u32 save = k.o.save_mask ? u32(k.o.save_mask[i]) : 0, restore = k.o.restore_mask ? u32(k.o.restore_mask[i]) : 0;
            for (u32 r = 0; r < s.nr && r < 32; r++)
                if ((save >> r) & 1) st.copy(save_cell(r), st.at(r));
            // The masks reach the first 32 registers only, while the clobber covers every
            // caller-saved one, so a value in register 32 or above cannot be carried over a call
            // by a mask.
            for (u32 r = 0; r < s.nr; r++)
                if (!s.c.callee_saved[r]) st.clear(r);
            for (u32 r = 0; r < s.nr && r < 32; r++)
                if ((restore >> r) & 1) st.copy(r, st.at(save_cell(r)));
        }
        u32 src = s.copy_source(i);
        if (src != kRaNone) {
            u32 dst = 0;
            s.each_def(i, [&](u32 v) { dst = v; });
            // After a copy the destination has whatever the source had, so the whole set is taken
            // over and dst is added. That lets both share a register and still be read from it.
            // The set is taken out first, because forget and the write may change the source's
            // place.
            std::vector<u64> contents(st.at(place(src, 2 * i)), st.at(place(src, 2 * i)) + st.W);
            st.forget(dst);
            u32 to = place(dst, s.def_pos(i));
            st.copy(to, contents.data());
            st.add(to, dst);
            return true;
        }
        // A plain result drives out whatever its place held. If two results go to one place the
        // later one wins, and a subsequent read of the earlier one is reported.
        s.each_def(i, [&](u32 v) {
            st.forget(v);
            u32 to = place(v, s.def_pos(i));
            st.clear(to);
            st.add(to, v);
        });
        return true;
    }

    // The moves of an edge as one parallel copy.
    void moves(Places &st, u32 b, u32 slot) const {
        if (!k.o.move_first || k.o.move_first[2 * b + slot] == k.o.move_first[2 * b + slot + 1]) return;
        // Sources are read from the state before the edge, so the order of the moves does not
        // matter and two values can swap registers r1 and r2 without a third.
        Places before = st;
        for (u32 m = k.o.move_first[2 * b + slot]; m < k.o.move_first[2 * b + slot + 1]; m++) {
            u32 v = k.o.move_value[m];
            st.copy(reg_place(k.o.move_to[m], v), before.at(reg_place(k.o.move_from[m], v)));
        }
    }
};

bool check_flow(Check &k, const std::vector<Bits> &live_in) {
    const Shape &s = k.s;
    Flow f{k};
    std::vector<Places> in(s.nb, Places(s.nr, s.nv));
    // Each value live on entry arrives alone in its place: two arriving in one place are two
    // contents, and the later overwrites the earlier.
    live_in[0].each([&](u32 v) {
        in[0].clear(f.place(v, 0));
        in[0].add(f.place(v, 0), v);
    });
    // A block's state is the first one to arrive and afterwards the meet with later arrivals.
    // States can only lose bits and a block is queued again only after a change, so the loop ends.
    std::vector<u8> seen(s.nb, 0), queued(s.nb, 0);
    seen[0] = 1;
    std::vector<u32> work{0};
    queued[0] = 1;
    Places st(s.nr, s.nv), edge(s.nr, s.nv);
    while (!work.empty()) {
        u32 b = work.back();
        work.pop_back();
        queued[b] = 0;
        st = in[b];
        // No reads are judged yet: a state may still claim more than is true until all edges have
        // been met. Faults are looked for once the states have settled.
        for (u32 i = s.c.block_start[b]; i < s.c.block_start[b + 1]; i++) f.step(st, i, false);
        for (u32 slot = 0; slot < 2; slot++) {
            u32 t = s.succ(b, slot);
            if (t == kRaNone || (slot == 1 && t == s.succ(b, 0))) continue;
            edge = st;
            f.moves(edge, b, slot);
            if (!seen[t]) {
                in[t] = edge;
                seen[t] = 1;
            } else {
                edge.meet(in[t]);
                if (edge == in[t]) continue;
                in[t] = edge;
            }
            if (!queued[t]) queued[t] = 1, work.push_back(t);
        }
    }
    // Blocks that control cannot reach have no state and are skipped here; the structure,
    // interference and call checks still cover them.
    for (u32 b = 0; b < s.nb; b++) {
        if (!seen[b]) continue;
        st = in[b];
        for (u32 i = s.c.block_start[b]; i < s.c.block_start[b + 1]; i++)
            if (!f.step(st, i, true)) return false;
    }
    return true;
}

// Adds to the counters in *prefs without clearing them, so totals over several cases can be
// gathered in one object. It reads the pieces untested and so must follow the other checks.
void count_prefs(Check &k, const std::vector<u8> &occurs, RaPrefs *prefs) {
    const Shape &s = k.s;
    const RaOutput &o = k.o;
    for (u32 v = 0; v < s.nv; v++) {
        if (!occurs[v] || s.no_reg(v)) continue;
        bool whole = true, memory = true;
        for (u32 p = o.piece_first[v]; p < o.piece_first[v + 1]; p++) {
            // A pin counts as kept only if every piece stays in the pinned register; a value that
            // moves elsewhere for a while does not qualify.
            if (o.piece_reg[p] != o.reg[v]) whole = false;
            if (o.piece_reg[p] >= 0) memory = false;
        }
        if (s.c.has_pin && s.c.pin[v] < s.nr) {
            prefs->pins++;
            if (whole && o.reg[v] == i32(s.c.pin[v])) prefs->pins_kept++;
        }
        // Spills are counted once per class, at its representative, but extra pieces are added up
        // for each member.
        if (o.rep[v] == v && memory) prefs->spilled++;
        prefs->pieces += o.piece_first[v + 1] - o.piece_first[v] - 1;
    }
    for (u32 i = 0; i < s.ni; i++) {
        // The second hint is consulted only when the first names no value. An id past the values
        // counts as no hint in either array.
        u32 h = s.c.has_hint ? s.c.hint[i] : kRaNone;
        if (h >= s.nv && s.c.has_hint2 && s.c.hint2[i] >= 0) h = u32(s.c.hint2[i]);
        if (h >= s.nv) continue;
        s.each_def(i, [&](u32 v) {
            // Counted per definition: the hint is kept if the result is written to the register in
            // which the hinted value sits at the use point. Both being in memory does not count.
            prefs->hints++;
            i32 r = k.at(v, s.def_pos(i));
            if (r >= 0 && r == k.at(h, 2 * i)) prefs->hints_kept++;
        });
    }
    if (o.move_first) prefs->moves += o.move_first[2 * s.nb];
}

}  // namespace

// The form a declined case must have: reg present and -1 throughout, the other arrays absent.
std::string ra_check_gave_up(const RaCase &c, const RaOutput &o) {
    if (!o.reg) return "reg is missing";
    for (u32 v = 0; v < c.value_count; v++)
        if (o.reg[v] != -1) return fmt("value %u has register %d after a give-up", v, o.reg[v]);
    if (o.rep || o.piece_first || o.piece_pos || o.piece_reg || o.move_first || o.move_value || o.move_from ||
        o.move_to || o.save_mask || o.restore_mask)
        return "an array besides reg after a give-up";
    return "";
}

std::string ra_check(const RaCase &c, const RaOutput &o, RaPrefs *prefs) {
    Shape s(c);
    if (!o.reg) return "reg is missing";
    // Cases that must be declined: no values, instructions or registers, or one liveness set per
    // block totalling over 16 MiB. With up to 64 values that is more than 2097152 blocks. Leaving
    // here also keeps cases without instructions away from the analyses, which assume a block 0.
    u64 words = (u64(s.nv) + 63) / 64;
    if (s.nv == 0 || s.ni == 0 || s.nr == 0 || 8 * words * std::max(s.nb, 1u) > 0x1000000)
        return ra_check_gave_up(c, o);
    Check k{s, o, ""};
    // Set from valid operands alone. A value that appears in no instruction must get no register
    // and is left out of the preference counts.
    std::vector<u8> occurs(s.nv, 0);
    for (u32 i = 0; i < s.ni; i++) {
        s.each_use(i, [&](u32 v) { occurs[v] = 1; });
        s.each_def(i, [&](u32 v) { occurs[v] = 1; });
    }
    std::vector<u8> rare = rare_calls(s);
    std::vector<Bits> live_in, live_out;
    block_liveness(s, &live_in, &live_out);
    // Must pass before the lines below, which use rep, registers and pieces as indices.
    if (!check_structure(k, rare, occurs)) return k.fault;
    Rows live = live_at_positions(s, live_out);
    if (!check_interference(k, live) || !check_calls(k, live, rare) || !check_flow(k, live_in)) return k.fault;
    // Reached only by an answer that passed every check, so a faulty or declined case leaves
    // *prefs untouched.
    if (prefs) count_prefs(k, occurs, prefs);
    return "";
}

// A listing for people to read, which the case parser does not accept. It needs reg, while absent
// arrays are left out, so a declined answer can be printed too.
std::string ra_answer_text(const RaCase &c, const RaOutput &o) {
    std::string t = fmt("mask %#x\n", o.used_mask);
    for (u32 v = 0; v < c.value_count; v++) {
        t += fmt("v%u reg %d", v, o.reg[v]);
        if (o.rep) t += fmt(" rep %u", o.rep[v]);
        if (o.piece_first)
            for (u32 p = o.piece_first[v]; p < o.piece_first[v + 1]; p++) t += fmt(" {%u %d}", o.piece_pos[p], o.piece_reg[p]);
        t += "\n";
    }
    if (o.move_first)
        for (u32 e = 0; e < 2 * ra_case_block_count(c); e++)
            for (u32 m = o.move_first[e]; m < o.move_first[e + 1]; m++)
                t += fmt("edge %u.%u move %u %d %d\n", e / 2, e % 2, o.move_value[m], o.move_from[m], o.move_to[m]);
    // Tests save_mask alone but reads both masks, relying on the two being present together.
    if (o.save_mask)
        for (u32 i = 0; i < ra_case_ins_count(c); i++)
            if (o.save_mask[i] || o.restore_mask[i]) t += fmt("ins %u save %#x restore %#x\n", i, o.save_mask[i], o.restore_mask[i]);
    return t;
}

std::string ra_case_run(const RaCase &c, RaPrefs *prefs) {
    RaInput in = ra_case_input(c);
    RaOutput out{};
    // A false return is reported as a fault of its own, distinct from a declined case, which comes
    // back true and is judged by ra_check.
    if (!ra_allocate(&in, &out)) return "ra_allocate returned false";
    // The check reads the arrays in out, so it must come before ra_result_free. The fault is a
    // string of its own and stays valid afterwards.
    std::string fault = ra_check(c, out, prefs);
    ra_result_free(&out);
    return fault;
}
