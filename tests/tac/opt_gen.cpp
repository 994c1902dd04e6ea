/*
 * Turns a seed into one TAC module: a main made of randomly chosen pieces, and the two leaf
 * functions it calls. run sets up leaves, globals, locals and arrays before body draws the pieces,
 * because the pieces load them freely; checksum then folds the final state into main's result.
 * Values pass between pieces through locals, globals and arrays, except for the row index that a
 * loop hands to its body in a register. The builder's current block is shared too, so a piece must
 * leave b.block where the next one continues.
 */
#include "opt_gen.h"

#include <cstring>
#include <initializer_list>

#include "tac_build.h"

namespace {

constexpr u32 kArrayRows = 12;  // rows of 24 bytes in each array
// Must not exceed kArrayRows: the loop counter doubles as a row index, so a larger limit would let
// element reach past the end of an array.
constexpr u32 kLoopMax = 12;    // counting loops run at most this often

// SplitMix64: the state advances by a fixed odd step and the output is a mix of it, so 0 is as
// good a seed as another.
struct Rng {
    u64 s;
    u64 next() {
        u64 z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // n must not be 0, as it is the divisor.
    u32 below(u32 n) { return u32(next() % n); }
    bool chance(u32 percent) { return below(100) < percent; }
    // Ranges over -20 to 20 inclusive: a draw of 0 gives -20 and a draw of 40 gives 20.
    i64 small() { return i64(below(41)) - 20; }
};

struct Gen {
    Rng rng;
    TacModule *m;
    TacFnBuilder b;
    OptGenOptions opt;
    u32 ints[6];      // i64 / u64 locals
    u32 narrow[2];    // an i32 and a u8 local
    u32 fl;           // an f64 local
    u32 counter, bound;  // the (i + 1) mod n pair, u64
    u32 heap_arr, frame_arr;  // locals holding the two arrays' addresses
    u32 globals[3];
    // Kept out of globals, from which global_rw picks, so checksum alone stores to it.
    u32 sum_global;
    u32 leaves[2];
    u32 loop_locals = 0;

    u32 reg(u32 kind) { return b.reg(kind); }
    // The type has to be recorded here because load and store_int look it up to type their
    // registers and choose casts.
    u32 local(u32 kind) {
        u32 l = tac_fn_add_local(b.f());
        tac_fn_set_local_type(b.f(), l, kind);
        return l;
    }
    u32 load(u32 l) {
        u32 r = reg(tac_fn_local_type(b.f(), l));
        b.emit(TAC_LOAD, r, tac_imm(l), tac_none());
        return r;
    }
    void store(u32 l, u32 r) { b.emit(TAC_STORE, kTacNoReg, tac_imm(l), tac_reg(r)); }
    u32 konst(i64 v, u32 kind = RT_I64) { return b.konst(v, kind); }
    u32 op(u32 o, u32 x, u32 y, u32 kind) {
        u32 r = reg(kind);
        b.emit(o, r, tac_reg(x), tac_reg(y));
        return r;
    }
    // The extra word packs both types: the source in the low 8 bits, the target from bit 8 up.
    u32 cast(u32 r, u32 from, u32 to) {
        u32 d = reg(to);
        b.emit(TAC_CAST, d, tac_reg(r), tac_none(), from | to << 8);
        return d;
    }
    u32 any_int() { return ints[rng.below(6)]; }

    // A value of an i64 local, computed a little.
    u32 int_value() {
        u32 l = any_int();
        u32 v = load(l);
        u32 k = tac_fn_local_type(b.f(), l);
        if (rng.chance(50)) {
            static const u32 ops[] = {TAC_ADD, TAC_SUB, TAC_XOR, TAC_MUL, TAC_AND, TAC_OR};
            v = op(ops[rng.below(6)], v, konst(rng.small(), k), k);
        }
        return k == RT_I64 ? v : cast(v, k, RT_I64);
    }
    // v64 must be an i64 register; it is cast when the local is u64, so callers need not know
    // which kind any_int picked.
    void store_int(u32 l, u32 v64) {
        u32 k = tac_fn_local_type(b.f(), l);
        store(l, k == RT_I64 ? v64 : cast(v64, RT_I64, k));
    }

    // --- straight-line pieces -------------------------------------------------------------
    void arith() {
        u32 l = any_int();
        u32 k = tac_fn_local_type(b.f(), l);
        u32 x = load(l), y = load(any_int());
        u32 ky = tac_fn_reg_type(b.f(), y);
        if (ky != k) y = cast(y, ky, k);
        static const u32 ops[] = {TAC_ADD, TAC_SUB, TAC_XOR, TAC_MUL, TAC_SHL, TAC_SHR, TAC_DIV, TAC_MOD};
        u32 o = ops[rng.below(8)];
        // A loaded value could be any size, so shifts take a constant count from 0 to 62 instead,
        // below the 64-bit width.
        if (o == TAC_SHL || o == TAC_SHR) y = konst(rng.below(63), k);
        if (o == TAC_DIV || o == TAC_MOD) {
            // Divisors are constants too, and a drawn 0 becomes 7, so no division by zero is
            // built. The load of y above then stays behind without a use.
            i64 c = rng.small();
            y = konst(c ? c : 7, k);
        }
        store(l, op(o, x, y, k));
    }
    void narrow_math() {
        u32 l = narrow[rng.below(2)];
        u32 k = tac_fn_local_type(b.f(), l);
        // The constant is a multiple of 9 from -180 to 180, enough to push a u8, or an i32 near
        // its limit, out of range. The comparison below reads the result register directly, not
        // the stored local, so both must agree on the wrapped value.
        u32 x = load(l), y = konst(rng.small() * 9, k);
        u32 r = op(rng.chance(50) ? TAC_ADD : TAC_MUL, x, y, k);
        store(l, r);
        // A comparison of the narrow value decides a wide local.
        u32 c = op(TAC_CMP_LT, r, konst(rng.small(), k), RT_BOOL);
        u32 l2 = any_int();
        u32 k2 = tac_fn_local_type(b.f(), l2);
        store(l2, op(TAC_ADD, load(l2), cast(c, RT_BOOL, k2), k2));
    }
    void float_div() {
        // All of these but 3.0 are powers of two, whose reciprocals are exact; dividing by 3.0 is
        // not the same as multiplying by a rounded 1/3, and checksum compares the bits.
        static const double divisors[] = {8.0, 0.5, 2.0, 3.0, 1024.0, -4.0};
        double dv = divisors[rng.below(6)];
        i64 bits;
        // konst takes an i64, so a double travels as its bit pattern; converting the value would
        // turn 0.5 into 0.
        std::memcpy(&bits, &dv, 8);
        u32 x = load(fl);
        u32 q = op(TAC_DIV, x, konst(bits, RT_F64), RT_F64);
        u32 one;
        double o = 1.0 + double(rng.below(5));
        std::memcpy(&bits, &o, 8);
        one = konst(bits, RT_F64);
        store(fl, op(TAC_ADD, q, one, RT_F64));
    }
    void global_rw() {
        u32 g = globals[rng.below(3)];
        u32 v = reg(RT_I64);
        b.emit(TAC_LOAD_GLOBAL, v, tac_imm(g), tac_none());
        if (rng.chance(60)) {
            u32 w = op(TAC_ADD, v, int_value(), RT_I64);
            b.emit(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(g), tac_reg(w));
            if (rng.chance(30)) {
                // The second store uses w from its register, so nothing reads the global between
                // the two stores and only the last value remains.
                u32 w2 = op(TAC_XOR, w, konst(rng.small()), RT_I64);
                b.emit(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(g), tac_reg(w2));
            }
        } else {
            store_int(any_int(), op(TAC_ADD, v, konst(1), RT_I64));
        }
    }
    // Two linked ADDC steps: the first two share their operands and differ only in the extra word,
    // and c0 from the second becomes the c operand of the third. All loads come before the stores,
    // so the results do not depend on each other; if la and lb are the same local, s1 is what
    // stays.
    void carry_chain() {
        u32 la = any_int(), lb = any_int();
        u32 zero = konst(0);
        u32 a0 = load(la), b0 = load(lb);
        u32 s0 = reg(RT_I64), c0 = reg(RT_I64);
        b.emit(TAC_ADDC, s0, tac_reg(a0), tac_reg(b0), 0, zero);
        b.emit(TAC_ADDC, c0, tac_reg(a0), tac_reg(b0), 2, zero);
        u32 a1 = load(lb), b1 = load(la);
        u32 s1 = reg(RT_I64);
        b.emit(TAC_ADDC, s1, tac_reg(a1), tac_reg(b1), rng.below(2), c0);
        store(la, tac_fn_local_type(b.f(), la) == RT_I64 ? s0 : cast(s0, RT_I64, tac_fn_local_type(b.f(), la)));
        store_int(lb, s1);
    }
    void call_leaf() {
        u32 f = leaves[rng.below(2)];
        u32 x = int_value(), y = int_value();
        u32 r = reg(RT_I64);
        b.call(r, f, {x, y});
        store_int(any_int(), r);
    }
    // Sends a value through both fields of a 32-byte frame: stored at 0, loaded, stored at 8,
    // loaded again. With an int_value of 5, c is 5 and before is 0, so the local receives 6.
    void frame_fields() {
        u32 fr = reg(RT_PTR);
        b.emit(TAC_ALLOCA, fr, tac_imm(32), tac_none());
        // The second field is read before anything writes it: 0 on every run of the alloca.
        u32 before = reg(RT_I64);
        b.emit(TAC_LOAD_FIELD, before, tac_reg(fr), tac_imm(8), 8);
        b.emit(TAC_STORE_FIELD, kTacNoReg, tac_reg(fr), tac_reg(int_value()), tac_store_field_x(8, 0));
        u32 a = reg(RT_I64);
        b.emit(TAC_LOAD_FIELD, a, tac_reg(fr), tac_imm(0), 8);
        b.emit(TAC_STORE_FIELD, kTacNoReg, tac_reg(fr), tac_reg(a), tac_store_field_x(8, 8));
        u32 c = reg(RT_I64);
        b.emit(TAC_LOAD_FIELD, c, tac_reg(fr), tac_imm(8), 8);
        store_int(any_int(), op(TAC_ADD, op(TAC_ADD, c, before, RT_I64), konst(1), RT_I64));
    }
    // An element of an array at row i (an i64 register below kArrayRows): base + i x 24 + off.
    void element(u32 i) {
        u32 arr = rng.chance(50) ? heap_arr : frame_arr;
        u32 base = load(arr);
        // A stride of 8 walks single words instead of rows; row 11 then lies at byte 88, still
        // well inside the array.
        bool eight = rng.chance(25);
        u32 scale = konst(eight ? 8 : 24);
        u32 off = op(TAC_MUL, i, scale, RT_I64);
        u32 p = op(TAC_ADD, base, off, RT_PTR);
        // Picks one of the row's three words. The furthest access is row 11, word 2: 11 x 24 + 16
        // = 280, and its 8 bytes end exactly at the array's 288.
        if (!eight && rng.chance(50)) p = op(TAC_ADD, p, konst(8 * i64(rng.below(3))), RT_PTR);
        if (rng.chance(50)) {
            b.emit(TAC_STORE_PTR, kTacNoReg, tac_reg(p), tac_reg(int_value()), 8);
        } else {
            u32 v = reg(RT_I64);
            b.emit(TAC_LOAD_PTR, v, tac_reg(p), tac_none(), 8);
            store_int(any_int(), op(TAC_ADD, v, konst(rng.small()), RT_I64));
        }
    }

    // --- control flow ---------------------------------------------------------------------
    void diamond(u32 depth) {
        u32 x = int_value();
        u32 c = op(rng.chance(50) ? TAC_CMP_GT : TAC_CMP_EQ, x, konst(rng.small()), RT_BOOL);
        // The current block is saved and put back around the new_block calls, so the branch lands
        // in the block that computed c.
        u32 cur = b.block;
        u32 t = b.new_block(), f = b.new_block(), j = b.new_block();
        b.block = cur;
        b.branch(c, t, f);
        b.block = t;
        if (rng.chance(60)) {
            // A small arm: a computation or two and a store.
            u32 l = ints[rng.below(2)];
            u32 v = load(l);
            store(l, op(TAC_ADD, v, konst(rng.small(), tac_fn_local_type(b.f(), l)), tac_fn_local_type(b.f(), l)));
        } else {
            body(depth + 1, 2, kTacNoReg);
        }
        // The arm may have grown into several blocks, so the jump leaves from wherever body
        // stopped, not necessarily from t.
        b.jump(j);
        b.block = f;
        if (rng.chance(50)) body(depth + 1, 1, kTacNoReg);
        b.jump(j);
        b.block = j;
    }
    // Tests one local against two bounds in two blocks that share the failing exit, the shape of a
    // lo <= x && x <= hi condition. The local is loaded again in the second block, though nothing
    // stores to it in between.
    void range_test(u32 depth) {
        u32 l = ints[rng.below(6)];
        u32 k = tac_fn_local_type(b.f(), l);
        // hi lies from lo - 5 to lo + 24, so the range may be empty: lo 3 with a draw of 2 gives
        // hi 0, and no signed x passes both tests.
        i64 lo = rng.small(), hi = lo + i64(rng.below(30)) - 5;
        u32 x = load(l);
        u32 c1 = op(rng.chance(50) ? TAC_CMP_GE : TAC_CMP_GT, x, konst(lo, k), RT_BOOL);
        u32 cur = b.block;
        u32 second = b.new_block(), in = b.new_block(), out = b.new_block();
        b.block = cur;
        b.branch(c1, second, out);
        b.block = second;
        u32 x2 = load(l);
        u32 c2 = op(rng.chance(50) ? TAC_CMP_LE : TAC_CMP_LT, x2, konst(hi, k), RT_BOOL);
        b.branch(c2, in, out);
        b.block = in;
        store_int(ints[rng.below(6)], op(TAC_ADD, int_value(), konst(3), RT_I64));
        if (rng.chance(30)) body(depth + 1, 1, kTacNoReg);
        b.jump(out);
        b.block = out;
    }
    // Steps counter to (counter + 1) mod bound. run starts counter at 0 and sets bound once, from
    // 1 to 9, so the modulus is never 0 and counter stays below bound: with bound 5, a counter of
    // 4 becomes 5 mod 5 = 0.
    void mod_counter() {
        u32 c = load(counter), n = load(bound);
        u32 t = op(TAC_CMP_LT, c, n, RT_BOOL);
        u32 cur = b.block;
        u32 yes = b.new_block(), join = b.new_block();
        b.block = cur;
        b.branch(t, yes, join);
        b.block = yes;
        u32 c2 = load(counter);
        u32 x = op(TAC_ADD, c2, konst(1, RT_U64), RT_U64);
        u32 n2 = load(bound);
        store(counter, op(TAC_MOD, x, n2, RT_U64));
        b.jump(join);
        b.block = join;
    }
    void counting_loop(u32 depth) {
        u32 kind = rng.chance(50) ? RT_I64 : RT_U64;
        // Fresh locals for each loop: the other pieces cannot pick them, so nothing in the body
        // changes the counter or the limit, and the loop ends.
        u32 i = local(kind), n = local(kind);
        u32 trips = rng.below(kLoopMax + 1);
        store(n, konst(trips, kind));
        // Starting at 1 with a limit of 0 or 1, or at 0 with a limit of 0, gives a loop whose body
        // never runs.
        store(i, konst(rng.chance(80) ? 0 : 1, kind));
        u32 cur = b.block;
        u32 h = b.new_block(), body_block = b.new_block();
        u32 exit = kTacNoReg;
        b.block = cur;
        b.jump(h);
        b.block = h;
        u32 t = load(i), nn = load(n);
        u32 c = op(TAC_CMP_LT, t, nn, RT_BOOL);
        u32 branch_block = b.block;
        b.block = body_block;
        // The body reads the counter (or not at all, the count-down shape).
        bool uses_counter = rng.chance(70);
        u32 iv = kTacNoReg;
        if (uses_counter) {
            u32 li = load(i);
            // Inside the body the counter is below n, hence at most 11, which makes iv a valid row
            // for element. Without it the body is given no row and draws no element.
            iv = kind == RT_I64 ? li : cast(li, RT_U64, RT_I64);
        }
        body(depth + 1, 1 + rng.below(4), iv);
        u32 last = load(i);
        store(i, op(TAC_ADD, last, konst(1, kind), kind));
        b.jump(h);
        // The exit block is created only after the body has been built, so the header's branch is
        // emitted last, back in branch_block.
        exit = b.new_block();
        b.block = branch_block;
        b.branch(c, body_block, exit);
        b.block = exit;
        // Reads the counter after the loop, where it holds the limit, or the start value if the
        // body never ran: 5 trips from 0 leave 5.
        if (rng.chance(20)) store_int(any_int(), op(TAC_ADD, int_value(), cast_to64(load(i), kind), RT_I64));
    }
    u32 cast_to64(u32 r, u32 kind) { return kind == RT_I64 ? r : cast(r, kind, RT_I64); }

    // A run of pieces; `row` is a register holding a row index below kArrayRows, or none.
    void body(u32 depth, u32 count, u32 row) {
        for (u32 k = 0; k < count; k++) {
            // Picks 12 and 13 are element, possible only when there is a row.
            u32 pick = rng.below(row != kTacNoReg ? 14 : 12);
            // At the depth limit the nesting pieces fall back to straight-line ones, which ends
            // the recursion. A depth of 3 allows three nested loops, at most 12 x 12 x 12
            // innermost passes.
            bool nest = depth < opt.depth;
            switch (pick) {
            case 0: arith(); break;
            case 1: narrow_math(); break;
            case 2: float_div(); break;
            case 3: global_rw(); break;
            case 4: carry_chain(); break;
            case 5: call_leaf(); break;
            case 6: frame_fields(); break;
            case 7: mod_counter(); break;
            case 8: nest ? diamond(depth) : arith(); break;
            case 9: nest ? range_test(depth) : global_rw(); break;
            case 10: nest ? counting_loop(depth) : float_div(); break;
            case 11: arith(); break;
            default: element(row); break;
            }
        }
    }

    // Builds a function of two i64 parameters, held in registers 0 and 1, which is why op and
    // store are given the bare numbers 0 and 1. main is already under construction, so its builder
    // is set aside and restored at the end.
    void leaf(u32 index) {
        TacFnBuilder saved = b;
        b = tac_build_fn(m, index ? "leaf1" : "leaf0", 2);
        tac_fn_set_reg_type(b.f(), 0, RT_I64);
        tac_fn_set_reg_type(b.f(), 1, RT_I64);
        u32 x = op(TAC_MUL, 0, konst(i64(rng.below(7)) + 1), RT_I64);
        u32 r = op(rng.chance(50) ? TAC_ADD : TAC_XOR, x, 1, RT_I64);
        if (index == 1) {
            // A diamond: the larger of r and the second argument.
            u32 c = op(TAC_CMP_GT, r, 1, RT_BOOL);
            u32 res = tac_fn_add_local(b.f());
            // The second argument is stored first and replaced only when r is greater, so the
            // diamond needs no else arm: with arguments 3 and 4, a factor of 2 and an add, r is 10
            // and wins over 4.
            store(res, 1);
            u32 cur = b.block;
            u32 t = b.new_block(), j = b.new_block();
            b.block = cur;
            b.branch(c, t, j);
            b.block = t;
            store(res, r);
            b.jump(j);
            b.block = j;
            r = load(res);
        }
        b.ret(r);
        leaves[index] = b.fn;
        b = saved;
    }

    TacModule *run(u64 seed) {
        rng.s = seed;
        b = tac_build_fn(m, "main", 0);
        // Both leaves must exist before body runs, as call_leaf reads their indices from leaves.
        leaf(0);
        leaf(1);
        // Globals: three scalars and the checksum.
        static const char *const gnames[] = {"g0", "g1", "g2", "sum"};
        for (u32 k = 0; k < 4; k++) {
            u32 g = tac_module_add_global(m, gnames[k], u32(std::strlen(gnames[k])), RT_I64);
            m->globals[g].has_init = 1;
            m->globals[g].init = k < 3 ? rng.small() : 0;
            if (k < 3) globals[k] = g;
            else sum_global = g;
        }
        static const u32 kinds[] = {RT_I64, RT_I64, RT_U64, RT_I64, RT_U64, RT_I64};
        for (u32 k = 0; k < 6; k++) {
            ints[k] = local(kinds[k]);
            store(ints[k], konst(rng.small() * 37, kinds[k]));
        }
        narrow[0] = local(RT_I32);
        narrow[1] = local(RT_U8);
        // Starts close to the i32 maximum of 2147483647, so a few steps of narrow_math can cross
        // it.
        store(narrow[0], konst(2147483000 + rng.below(1000), RT_I32));
        store(narrow[1], konst(rng.below(256), RT_U8));
        fl = local(RT_F64);
        double one = 1.5;
        i64 bits;
        std::memcpy(&bits, &one, 8);
        store(fl, konst(bits, RT_F64));
        counter = local(RT_U64);
        bound = local(RT_U64);
        store(counter, konst(0, RT_U64));
        store(bound, konst(1 + rng.below(9), RT_U64));
        heap_arr = local(RT_PTR);
        frame_arr = local(RT_PTR);
        u32 h = reg(RT_PTR);
        b.emit(TAC_HEAP_ALLOC, h, tac_none(), tac_none(), kArrayRows * 24);
        store(heap_arr, h);
        u32 fa = reg(RT_PTR);
        b.emit(TAC_ALLOCA, fa, tac_imm(kArrayRows * 24), tac_none());
        store(frame_arr, fa);
        body(0, opt.segments, kTacNoReg);
        checksum();
        return m;
    }

    // sum = fold of every local, global and array word; main returns it.
    void checksum() {
        u32 acc = local(RT_I64);
        store(acc, konst(0x1234567));
        auto fold = [&](u32 v) {
            u32 a = load(acc);
            store(acc, op(TAC_ADD, op(TAC_MUL, a, konst(1000003), RT_I64), v, RT_I64));
        };
        for (u32 l : ints) fold(cast_to64(load(l), tac_fn_local_type(b.f(), l)));
        for (u32 l : narrow) fold(cast(load(l), tac_fn_local_type(b.f(), l), RT_I64));
        u32 f = load(fl);
        // OR of the register with itself, typed i64, yields the double's bits, so even a
        // difference in the last bit reaches the sum; a cast would drop the fraction.
        fold(op(TAC_OR, f, f, RT_I64));
        fold(cast(load(counter), RT_U64, RT_I64));
        for (u32 g : globals) {
            u32 v = reg(RT_I64);
            b.emit(TAC_LOAD_GLOBAL, v, tac_imm(g), tac_none());
            fold(v);
        }
        // The array words, by a loop over both arrays.
        for (u32 arr : {heap_arr, frame_arr}) {
            u32 j = local(RT_I64);
            store(j, konst(0));
            u32 cur = b.block;
            u32 hb = b.new_block(), bb = b.new_block(), eb = b.new_block();
            b.block = cur;
            b.jump(hb);
            b.block = hb;
            // 12 rows of 3 words make 36 words of 8 bytes, the last at offset 280.
            u32 c = op(TAC_CMP_LT, load(j), konst(kArrayRows * 3), RT_BOOL);
            b.branch(c, bb, eb);
            b.block = bb;
            u32 p = op(TAC_ADD, load(arr), op(TAC_MUL, load(j), konst(8), RT_I64), RT_PTR);
            u32 v = reg(RT_I64);
            b.emit(TAC_LOAD_PTR, v, tac_reg(p), tac_none(), 8);
            fold(v);
            store(j, op(TAC_ADD, load(j), konst(1), RT_I64));
            b.jump(hb);
            b.block = eb;
        }
        u32 total = load(acc);
        b.emit(TAC_STORE_GLOBAL, kTacNoReg, tac_imm(sum_global), tac_reg(total));
        // The heap array is freed only here, after the loop above has read its last word.
        b.emit(TAC_HEAP_FREE, kTacNoReg, tac_reg(load(heap_arr)), tac_none());
        b.ret(total);
    }
};

}  // namespace

// Returns null if the module cannot be created. The module is made in the caller's arena, so it
// must not be used after that arena is destroyed.
TacModule *opt_gen_program(Arena *arena, u64 seed, const OptGenOptions &options) {
    TacModule *m = tac_module_create(arena);
    if (!m) return nullptr;
    Gen g{};
    g.m = m;
    g.opt = options;
    return g.run(seed);
}
