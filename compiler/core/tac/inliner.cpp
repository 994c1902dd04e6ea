// What prepares one function for code generation: the functions on cycles of direct calls, the
// inliner that splices chosen callees into a copy of a function, and the blocks a back end may
// treat as unlikely.
#include "tac/dce.h"
#include "tac/opt.h"
#include "tac/opt_work.h"

namespace {

// The block's successors by the rule every analysis here shares.
u32 block_succs(const InsVec *blocks, u32 count, u32 b, u32 out[2]) {
    const InsVec &list = blocks[b];
    u32 t = opt_term(list);
    u32 n = 0;
    auto put = [&](i64 to) {
        // Targets outside the function are dropped, so callers may index their arrays with a
        // result unchecked. The last block falling off the end has no successor.
        if (to >= 0 && to < i64(count)) out[n++] = u32(to);
    };
    // With no terminator in the list, opt_term gives list.n and control falls into the next block.
    if (t == list.n) put(i64(b) + 1);
    else if (list.v[t].op == TAC_JUMP) put(list.v[t].a.value);
    else if (list.v[t].op == TAC_BRANCH) {
        put(list.v[t].b.value);
        // A branch with the same block on both sides yields one edge, which keeps the predecessor
        // counts in tac_rare_blocks honest.
        if (i64(list.v[t].x) != list.v[t].b.value) put(list.v[t].x);
    }
    return n;
}

// Copies of a function's blocks as instruction lists (for the questions below).
struct Blocks {
    InsVec *v = nullptr;
    u32 n = 0;
    bool load(const TacFn *fn) {
        n = fn->block_count;
        v = opt_alloc<InsVec>(n);
        if (!v) return false;
        for (u32 b = 0; b < n; b++) {
            // The instructions are borrowed, so these lists must not be pushed to or passed to
            // iv_free, and the function must outlive them.
            v[b].v = fn->blocks[b].ins;
            v[b].n = fn->blocks[b].count;
        }
        return true;
    }
    // Views only: the lists point into the function.
    ~Blocks() { std::free(v); }
};

// A depth-first search from block 0 that meets a block already on its path; true also when its
// scratch memory cannot be had.
bool has_loop(const TacFn *fn) {
    Blocks bl;
    u32 n = fn->block_count;
    if (!n) return false;
    u8 *state = opt_alloc<u8>(n);  // 0 new, 1 on the path, 2 done
    // A block is pushed only while its state is 0, so n entries are enough.
    u32 *stack = opt_alloc<u32>(n);
    // How many successors of a block were already followed. Nothing here clears the arrays, so the
    // search counts on opt_alloc handing out zeroed memory.
    u8 *next = opt_alloc<u8>(n);
    // Starting from true after a failed allocation makes callee_cost and leaf_fn turn the function
    // down instead of taking it for loop-free.
    bool found = !state || !stack || !next || !bl.load(fn);
    if (!found) {
        u32 sp = 0;
        stack[sp++] = 0;
        state[0] = 1;
        while (sp && !found) {
            u32 b = stack[sp - 1];
            u32 s[2];
            u32 k = block_succs(bl.v, n, b, s);
            if (next[b] < k) {
                u32 t = s[next[b]++];
                // State 1 means the edge goes back along the current path: in 0 to 1 to 2 to 1,
                // block 1 is still open. Where two paths merely join, the shared block is already
                // 2 and is no loop.
                if (state[t] == 1) found = true;
                else if (state[t] == 0) {
                    state[t] = 1;
                    stack[sp++] = t;
                }
                continue;
            }
            state[b] = 2;
            sp--;
        }
    }
    std::free(state);
    std::free(stack);
    std::free(next);
    return found;
}

// True when the only calls are direct ones to "__vesk_trap" and the blocks have no loop. A call
// target that is not a valid function index also counts against it. Outside a cycle, tac_inline_fn
// accepts no other callee.
bool leaf_fn(const TacModule *m, const TacFn *fn) {
    for (u32 b = 0; b < fn->block_count; b++)
        for (u32 i = 0; i < fn->blocks[b].count; i++) {
            const TacIns &in = fn->blocks[b].ins[i];
            if (in.op == TAC_CALL_IND) return false;
            if (in.op != TAC_CALL) continue;
            if (!is_imm(in.a) || in.a.value < 0 || u64(in.a.value) >= m->fns_count) return false;
            if (!name_is(&m->fns[in.a.value], "__vesk_trap")) return false;
        }
    return !has_loop(fn);
}

}  // namespace

// Returns one byte per function in the arena, 1 when it can reach itself through direct calls.
// Calls through a pointer are not followed. Null means no module or no arena memory, which is why
// an empty module still gets one byte.
u8 *tac_recursive_fns(Arena *arena, const TacModule *m) {
    if (!m) return nullptr;
    u32 n = m->fns_count;
    u8 *flags = static_cast<u8 *>(vesk_arena_alloc(arena, n ? n : 1, 1));
    if (!flags) return nullptr;
    std::memset(flags, 0, n ? n : 1);
    // Tarjan's algorithm, iterative: per function its index, low link, and where its walk over
    // its instructions stands.
    i32 *index = opt_fill<i32>(n, -1);
    i32 *low = opt_alloc<i32>(n);
    u8 *on = opt_alloc<u8>(n);
    u32 *stack = opt_alloc<u32>(n);
    // These functions are the path of the walk, kept on the heap so that a long chain of calls
    // cannot exhaust the native stack. The two arrays after it record where to resume in a
    // function after a callee is finished.
    u32 *call_stack = opt_alloc<u32>(n);
    u32 *at_block = opt_alloc<u32>(n);
    u32 *at_ins = opt_alloc<u32>(n);
    if (index && low && on && stack && call_stack && at_block && at_ins) {
        i32 counter = 0;
        u32 sp = 0;
        for (u32 root = 0; root < n; root++) {
            if (index[root] >= 0) continue;
            u32 csp = 0;
            call_stack[csp++] = root;
            index[root] = low[root] = counter++;
            // This second stack holds functions whose group is still undecided, and "on" tells in
            // one lookup whether a function is there. They stay on it after leaving call_stack.
            stack[sp++] = root;
            on[root] = 1;
            while (csp) {
                u32 v = call_stack[csp - 1];
                const TacFn &f = m->fns[v];
                bool descended = false;
                while (at_block[v] < f.block_count && !descended) {
                    const TacBasicBlock &bl = f.blocks[at_block[v]];
                    if (at_ins[v] >= bl.count) {
                        at_block[v]++;
                        at_ins[v] = 0;
                        continue;
                    }
                    // The position moves on before a descent, so the walk resumes at the
                    // instruction after the call and does not take the same call twice.
                    const TacIns &in = bl.ins[at_ins[v]++];
                    if (in.op != TAC_CALL || !is_imm(in.a) || in.a.value < 0 || u64(in.a.value) >= n) continue;
                    u32 w = u32(in.a.value);
                    // A function that calls itself forms a group of one, which the size test below
                    // would leave unflagged.
                    if (w == v) flags[v] = 1;
                    if (index[w] < 0) {
                        index[w] = low[w] = counter++;
                        stack[sp++] = w;
                        on[w] = 1;
                        call_stack[csp++] = w;
                        descended = true;
                    } else if (on[w] && index[w] < low[v]) {
                        // Only a function still on the stack can lower the link. One already taken
                        // off belongs to a finished group that cannot reach v.
                        low[v] = index[w];
                    }
                }
                if (descended) continue;
                csp--;
                // What a recursive version would do on return: the caller inherits the lowest
                // index its callee could reach.
                if (csp && low[v] < low[call_stack[csp - 1]]) low[call_stack[csp - 1]] = low[v];
                // Equal values make v the first-visited member of its group, and the rest lie
                // above it on the stack. If A (index 0) calls B (index 1) and B calls A, low of B
                // becomes 0, so B waits; at A the group has size 2 and both are flagged.
                if (low[v] != index[v]) continue;
                u32 size = 0, first = sp;
                do {
                    first--;
                    size++;
                } while (stack[first] != v);
                for (u32 k = first; k < sp; k++) {
                    on[stack[k]] = 0;
                    if (size > 1) flags[stack[k]] = 1;
                }
                sp = first;
            }
        }
    }
    std::free(index);
    std::free(low);
    std::free(on);
    std::free(stack);
    std::free(call_stack);
    std::free(at_block);
    std::free(at_ins);
    return flags;
}

// ---------------------------------------------------------------------------------------------
// The inliner

namespace {

// Kept apart from kNever so that a refusal is cached as well; real costs are zero or more.
constexpr i32 kNotComputed = -2;
constexpr i32 kNever = -1;

// The working copy of one function while calls are spliced into it. It owns its blocks, their
// instructions, the type lists and the cost table until free_inliner; the module is only read.
struct Inliner {
    const TacModule *m;
    const TacFn *fn;
    u32 self;
    // Mode 1 lets callees contain loops. Mode 2 inlines only at calls that lie on a cycle, and
    // leaves recursive functions as they are.
    u32 mode;
    // May be null, in which case no function is taken to be recursive.
    const u8 *recursive;
    i32 *cost;            // per callee, kNotComputed until asked
    InsVec *blocks = nullptr;
    u32 block_count = 0;
    u32 block_cap = 0;
    U32Vec reg_types;     // every register's type
    U32Vec local_types;   // every local's type
    u32 regs0 = 0;        // registers before inlining began
    // Checked against the budget before a splice, so code that adds or removes instructions must
    // keep it in step.
    u64 total = 0;        // instructions in the working copy
    // Set once a constant-time callee has been spliced in, so that the result carries the mark
    // too.
    bool constant_time = false;
    bool oom = false;
};

bool named(const TacFn &f, const char *prefix) {
    u32 n = u32(std::strlen(prefix));
    return f.name && f.name_len >= n && std::memcmp(f.name, prefix, n) == 0;
}

// Depends on the numeric order of the RT_ kinds: a new kind placed before RT_PTR becomes inlinable
// without any change here.
bool returns_inlinable(u32 k) { return k <= RT_PTR || k == RT_ENUM || k == RT_FN_PTR || k == RT_COLOR; }

// Estimates the size of a callee, or gives kNever when it must stay a call. The answer depends on
// the callee, the mode and the function being built, not on the call site, so one cached value per
// callee is enough.
i32 callee_cost(Inliner &in, u32 c) {
    if (in.cost[c] != kNotComputed) return in.cost[c];
    const TacFn &f = in.m->fns[c];
    i32 cost = kNever;
    bool ok = !(in.recursive && in.recursive[c]) && c != in.self && f.block_count > 0 && !f.cabi && !f.cabi_entry &&
              !f.link_only && !f.asm_ && !named(f, "__") && f.drop_fn == 0 && returns_inlinable(f.ret) &&
              opt_fn_in_range(&f);
    if (ok) {
        i64 sum = 0, frame = 0;
        for (u32 b = 0; b < f.block_count && ok; b++)
            for (u32 i = 0; i < f.blocks[b].count && ok; i++) {
                const TacIns &x = f.blocks[b].ins[i];
                switch (x.op) {
                case TAC_CALL:
                    // Splicing such a body would bring in another call to the callee or to the
                    // function being built.
                    if (is_imm(x.a) && (u64(x.a.value) == c || u64(x.a.value) == in.self)) ok = false;
                    else if (is_imm(x.a) && x.a.value >= 0 && u64(x.a.value) < in.m->fns_count &&
                             name_is(&in.m->fns[x.a.value], "__vesk_trap"))
                        break;
                    else sum += 4;
                    break;
                case TAC_CALL_IND: sum += 4; break;
                case TAC_ALLOCA:
                    sum += 1;
                    // The frame limit counts 15 bytes on top of each size: one alloca of 241 gives
                    // 256 and passes, while two of 120 give 270 and refuse the callee.
                    frame += x.a.value + 15;
                    break;
                // These add nothing to the cost: a body of two loads, an add and a ret costs 2.
                case TAC_CONST_INT:
                case TAC_CONST_STR:
                case TAC_ARG:
                case TAC_JUMP:
                case TAC_LOAD:
                case TAC_STORE: break;
                default: sum += 1;
                }
                // Instructions after the terminator cannot run, so they are not counted.
                if (tac_is_terminator(x.op)) break;
            }
        if (frame > 256) ok = false;
        if (ok && in.mode != 1 && has_loop(&f)) ok = false;
        // The cap keeps the sum within an i32. Its exact size no longer matters there, since
        // tac_inline_fn refuses anything above 40.
        if (ok) cost = i32(sum > 1000000 ? 1000000 : sum);
    }
    in.cost[c] = cost;
    return cost;
}

// Whether control can leave the block and come back to it. The block itself is not marked as seen
// at the start, so it is found only through a real edge. Without scratch memory the answer is
// false, which leaves the stricter rules for calls outside loops in force.
bool in_cycle(const Inliner &in, u32 block) {
    u8 *seen = opt_alloc<u8>(in.block_count);
    u32 *stack = opt_alloc<u32>(in.block_count);
    bool found = false;
    if (seen && stack) {
        u32 sp = 0, s[2];
        u32 k = block_succs(in.blocks, in.block_count, block, s);
        for (u32 j = 0; j < k; j++)
            if (!seen[s[j]]) {
                seen[s[j]] = 1;
                stack[sp++] = s[j];
            }
        while (sp && !found) {
            u32 b = stack[--sp];
            if (b == block) found = true;
            k = block_succs(in.blocks, in.block_count, b, s);
            for (u32 j = 0; j < k; j++)
                if (!seen[s[j]]) {
                    seen[s[j]] = 1;
                    stack[sp++] = s[j];
                }
        }
    }
    std::free(seen);
    std::free(stack);
    return found;
}

// The position of the arg instruction for each parameter, scanning back from the call to an
// earlier call; false when a position has none.
bool find_args(const InsVec &list, u32 call, u32 params, u32 *at) {
    for (u32 p = 0; p < params; p++) at[p] = kTacNoIndex;
    for (u32 i = call; i-- > 0;) {
        const TacIns &x = list.v[i];
        // Args before an earlier call belong to that call.
        if (x.op == TAC_CALL || x.op == TAC_CALL_IND) break;
        // inline_call turns an arg into a store of its register, so one with an immediate value is
        // passed over and its position then counts as missing.
        if (x.op != TAC_ARG || !is_imm(x.b) || !is_reg(x.a)) continue;
        // The arg nearest the call wins when a position appears twice.
        if (x.b.value >= 0 && u64(x.b.value) < params && at[x.b.value] == kTacNoIndex) at[x.b.value] = i;
    }
    for (u32 p = 0; p < params; p++)
        if (at[p] == kTacNoIndex) return false;
    return true;
}

bool if_add_block(Inliner &in) {
    if (in.block_count == in.block_cap) {
        u32 cap = in.block_cap ? in.block_cap * 2 : 8;
        // This can move the array, so a reference to a block taken earlier is invalid afterwards.
        // On failure the old array stays in place for free_inliner.
        auto *v = static_cast<InsVec *>(std::realloc(in.blocks, u64(cap) * sizeof(InsVec)));
        if (!v) return false;
        in.blocks = v;
        in.block_cap = cap;
    }
    in.blocks[in.block_count++] = InsVec{};
    return true;
}

// For instructions the inliner makes up itself: they take the position of the call they replace.
// Copied instructions go through iv_push and keep their own.
bool ib_push(Inliner &in, u32 block, TacIns x, SrcPos pos) {
    x.pos = pos;
    if (!iv_push(&in.blocks[block], x)) return false;
    in.total++;
    return true;
}

// Splices callee c into block k in place of the call at position `call`.
bool inline_call(Inliner &in, u32 k, u32 call, u32 c, const u32 *arg_at) {
    const TacFn &callee = in.m->fns[c];
    // A copy, because adding blocks may move the list and block k is cut at this call further
    // down.
    const TacIns call_ins = in.blocks[k].v[call];
    SrcPos pos = call_ins.pos;
    u32 d = call_ins.d;
    bool has_d = d != kTacNoReg;
    // Callee numbers are shifted by the sizes before the splice. With 10 registers and 4 blocks
    // here, callee register 2 becomes 12 and callee block 1 becomes 5.
    u32 reg_off = in.reg_types.n, loc_off = in.local_types.n, blk_off = in.block_count;
    u32 P = callee.params, B = callee.block_count;
    for (u32 r = 0; r < callee.regs; r++)
        if (!kv_push(&in.reg_types, tac_fn_reg_type(&callee, r))) return false;
    for (u32 l = 0; l < callee.locals; l++)
        if (!kv_push(&in.local_types, tac_fn_local_type(&callee, l))) return false;
    // One extra local per parameter carries the argument from its arg instruction to the
    // parameter's register.
    u32 arg_loc = in.local_types.n;
    for (u32 p = 0; p < P; p++)
        if (!kv_push(&in.local_types, tac_fn_reg_type(&callee, p))) return false;
    // The returns of the callee meet in this local, since several of them may supply the value
    // that register d receives.
    u32 result = in.local_types.n;
    if (!kv_push(&in.local_types, callee.ret ? callee.ret : RT_I64)) return false;
    // One block more than the callee has: the last is the continuation. Splicing 2 blocks into a
    // function of 4 uses 4 and 5 for the callee and 6 for the continuation.
    for (u32 b = 0; b <= B; b++)
        if (!if_add_block(in)) return false;
    u32 cont = blk_off + B;
    // Block k: its head keeps the instructions before the call, the args become stores.
    InsVec tail;
    // Taken only now, after the last block was added, because if_add_block may move the array.
    InsVec &kb = in.blocks[k];
    // The tail must be saved before the cut, as the loads and the jump pushed below overwrite its
    // place.
    if (!iv_insert(&tail, 0, kb.v + call + 1, kb.n - call - 1)) return false;
    kb.n = call;
    // The call and the tail leave the count; the tail is counted again as it enters the
    // continuation. The args become stores one for one, so they stay counted.
    in.total -= tail.n + 1;
    for (u32 p = 0; p < P; p++) {
        TacIns &a = kb.v[arg_at[p]];
        // The store sits exactly where the arg was, so it captures the register's value at that
        // point even if the register changes before the call.
        a = TacIns{TAC_STORE, a.pos, kTacNoReg, tac_imm(arg_loc + p), a.a, 0, 0};
    }
    bool ok = true;
    for (u32 p = 0; p < P && ok; p++)
        ok = ib_push(in, k, tac_ins(TAC_LOAD, reg_off + p, tac_imm(arg_loc + p), tac_none(), 0), pos);
    // The call names a result register but the callee returns nothing, so a zero is stored for the
    // continuation to load.
    if (ok && has_d && callee.ret == RT_VOID) {
        u32 z = in.reg_types.n;
        ok = kv_push(&in.reg_types, RT_I64) &&
             ib_push(in, k, tac_ins(TAC_CONST_INT, z, tac_imm(0), tac_none(), 0), pos) &&
             ib_push(in, k, tac_ins(TAC_STORE, kTacNoReg, tac_imm(result), tac_reg(z), 0), pos);
    }
    ok = ok && ib_push(in, k, tac_ins(TAC_JUMP, kTacNoReg, tac_imm(blk_off), tac_none(), 0), pos);
    // The callee's blocks, renumbered.
    for (u32 b = 0; b < B && ok; b++) {
        const TacBasicBlock &src = callee.blocks[b];
        u32 nb = blk_off + b;
        bool ended = false;
        for (u32 i = 0; i < src.count && ok && !ended; i++) {
            TacIns x = src.ins[i];
            const TacOpInfo *info = tac_op_info(x.op);
            // Registers, locals and block targets are each shifted by their own offset. Field c
            // holds a register only for opcodes with the flag, and an immediate in a is a local
            // only where the opcode table says so.
            if (x.d != kTacNoReg) x.d += reg_off;
            if (is_reg(x.a)) x.a.value += reg_off;
            if (is_reg(x.b)) x.b.value += reg_off;
            if (info->flags & TAC_OPF_USES_C) x.c += reg_off;
            if (info->a_imm == TAC_IMM_LOCAL && is_imm(x.a)) x.a.value += loc_off;
            if (x.op == TAC_JUMP) x.a.value += blk_off;
            if (x.op == TAC_BRANCH) {
                x.b.value += blk_off;
                x.x += blk_off;
            }
            // A return becomes a store to the result local and a jump to the continuation. Its
            // operand was renumbered above, so the store already names the new register.
            if (x.op == TAC_RET) {
                if (has_d && is_reg(x.a))
                    ok = ib_push(in, nb, tac_ins(TAC_STORE, kTacNoReg, tac_imm(result), x.a, 0), pos);
                ok = ok && ib_push(in, nb, tac_ins(TAC_JUMP, kTacNoReg, tac_imm(cont), tac_none(), 0), pos);
                ended = true;
                continue;
            }
            ok = iv_push(&in.blocks[nb], x);
            in.total++;
            if (tac_is_terminator(x.op)) ended = true;
        }
        // A callee block without a terminator falls into the next one, which is made an explicit
        // jump. Falling off the last block acts as a return of zero.
        if (!ended && ok) {
            if (b + 1 < B) {
                ok = ib_push(in, nb, tac_ins(TAC_JUMP, kTacNoReg, tac_imm(nb + 1), tac_none(), 0), pos);
            } else {
                if (has_d) {
                    u32 z = in.reg_types.n;
                    ok = kv_push(&in.reg_types, RT_I64) &&
                         ib_push(in, nb, tac_ins(TAC_CONST_INT, z, tac_imm(0), tac_none(), 0), pos) &&
                         ib_push(in, nb, tac_ins(TAC_STORE, kTacNoReg, tac_imm(result), tac_reg(z), 0), pos);
                }
                ok = ok && ib_push(in, nb, tac_ins(TAC_JUMP, kTacNoReg, tac_imm(cont), tac_none(), 0), pos);
            }
        }
    }
    // The continuation: the result, then what followed the call.
    if (ok && has_d) ok = ib_push(in, cont, tac_ins(TAC_LOAD, d, tac_imm(result), tac_none(), 0), pos);
    bool term = false;
    for (u32 i = 0; i < tail.n && ok; i++) {
        ok = iv_push(&in.blocks[cont], tail.v[i]);
        in.total++;
        term |= tac_is_terminator(tail.v[i].op);
    }
    if (ok && !term) {
        // Block k used to fall into k + 1, but the continuation stands at the end of the list, so
        // it needs a jump. When k was the last block, k + 1 equals blk_off, nothing followed it,
        // and a return is added instead.
        if (k + 1 < blk_off) ok = ib_push(in, cont, tac_ins(TAC_JUMP, kTacNoReg, tac_imm(k + 1), tac_none(), 0), pos);
        else ok = ib_push(in, cont, tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0), pos);
    }
    iv_free(&tail);
    if (callee.constant_time) in.constant_time = true;
    return ok;
}

// Copies the working copy into the arena so that it survives free_inliner. Fields not replaced
// here come from the original function, which is left unchanged. Null means the arena had no room.
const TacFn *build_result(Arena *arena, const Inliner &in) {
    auto *out = static_cast<TacFn *>(vesk_arena_alloc(arena, sizeof(TacFn), alignof(TacFn)));
    auto *blocks = static_cast<TacBasicBlock *>(
        vesk_arena_alloc(arena, u64(in.block_count) * sizeof(TacBasicBlock), alignof(TacBasicBlock)));
    auto *rt = static_cast<u32 *>(vesk_arena_alloc(arena, u64(in.reg_types.n ? in.reg_types.n : 1) * 4, 4));
    auto *lt = static_cast<u32 *>(vesk_arena_alloc(arena, u64(in.local_types.n ? in.local_types.n : 1) * 4, 4));
    if (!out || !blocks || !rt || !lt) return nullptr;
    *out = *in.fn;
    for (u32 b = 0; b < in.block_count; b++) {
        const InsVec &src = in.blocks[b];
        auto *ins = static_cast<TacIns *>(
            vesk_arena_alloc(arena, u64(src.n ? src.n : 1) * sizeof(TacIns), alignof(TacIns)));
        if (!ins) return nullptr;
        if (src.n) std::memcpy(ins, src.v, u64(src.n) * sizeof(TacIns));
        // The capacity matches the slots allocated, at least one, even for an empty block.
        blocks[b] = TacBasicBlock{b, ins, src.n, src.n ? src.n : 1, arena};
    }
    if (in.reg_types.n) std::memcpy(rt, in.reg_types.v, u64(in.reg_types.n) * 4);
    if (in.local_types.n) std::memcpy(lt, in.local_types.v, u64(in.local_types.n) * 4);
    out->blocks = blocks;
    out->block_count = out->block_cap = in.block_count;
    out->reg_types = rt;
    out->reg_types_cap = out->regs = in.reg_types.n;
    out->local_types = lt;
    out->local_types_cap = out->locals = in.local_types.n;
    if (in.constant_time) out->constant_time = 1;
    return out;
}

void free_inliner(Inliner &in) {
    for (u32 b = 0; b < in.block_count; b++) iv_free(&in.blocks[b]);
    std::free(in.blocks);
    std::free(in.reg_types.v);
    std::free(in.local_types.v);
    std::free(in.cost);
}

}  // namespace

// Returns either the function in the module, when nothing was inlined or memory ran out, or a new
// one in the arena. The module is not modified, so callers must use the returned pointer. Null is
// returned only for a missing module or an index out of range.
const TacFn *tac_inline_fn(Arena *arena, const TacModule *m, u32 index, u32 mode, const u8 *recursive) {
    if (!m || index >= m->fns_count) return nullptr;
    const TacFn *fn = &m->fns[index];
    // A native back end also inlines into a function on a call cycle (the callees themselves are
    // never on one): quicksort's partition loop calls its small address helper otherwise.
    if (fn->block_count < 1 || fn->block_count > 50000 || fn->asm_ || (mode == 2 && recursive && recursive[index]))
        return fn;
    // A scan before any scratch is allocated: without a direct call to a function that has a body
    // there is nothing to do.
    bool any_call = false;
    u64 count = 0;
    for (u32 b = 0; b < fn->block_count; b++)
        for (u32 i = 0; i < fn->blocks[b].count; i++) {
            const TacIns &x = fn->blocks[b].ins[i];
            count++;
            if (x.op == TAC_CALL && is_imm(x.a) && x.a.value >= 0 && u64(x.a.value) < m->fns_count &&
                m->fns[x.a.value].block_count > 0)
                any_call = true;
        }
    if (!any_call || !opt_fn_in_range(fn)) return fn;
    Inliner in{};
    in.m = m;
    in.fn = fn;
    in.self = index;
    in.mode = mode;
    in.recursive = recursive;
    in.cost = opt_fill<i32>(m->fns_count, kNotComputed);
    // Growth is limited to four times the size plus 256, at most 20000 instructions: 100 may grow
    // to 656, while 5000 stops at 20000.
    u64 budget = 4 * count + 256 < 20000 ? 4 * count + 256 : 20000;
    bool ok = in.cost != nullptr;
    for (u32 b = 0; ok && b < fn->block_count; b++) {
        ok = if_add_block(in);
        if (ok && fn->blocks[b].count) ok = iv_insert(&in.blocks[b], 0, fn->blocks[b].ins, fn->blocks[b].count);
    }
    for (u32 r = 0; ok && r < fn->regs; r++) ok = kv_push(&in.reg_types, tac_fn_reg_type(fn, r));
    for (u32 l = 0; ok && l < fn->locals; l++) ok = kv_push(&in.local_types, tac_fn_local_type(fn, l));
    in.regs0 = fn->regs;
    in.total = count;
    bool inlined = false;
    // Matches the limit of 64 parameters tested before find_args fills it.
    u32 *arg_at = opt_alloc<u32>(64);
    U32Vec work;
    ok = ok && arg_at;
    // A pass visits the blocks present at its start and the continuations it creates. Spliced
    // callee blocks wait for the next pass, so three passes bound how deep nested calls are
    // followed.
    for (u32 pass = 0; ok && pass < 3; pass++) {
        bool this_pass = false;
        work.n = 0;
        for (u32 b = 0; ok && b < in.block_count; b++) ok = kv_push(&work, b);
        for (u32 wi = 0; ok && wi < work.n; wi++) {
            u32 k = work.v[wi];
            InsVec &list = in.blocks[k];
            u32 t = opt_term(list);
            // Whether the block lies on a cycle, asked once per visit: the block does not change
            // until a call in it is inlined, which ends the visit.
            i32 cyc_known = -1;
            for (u32 i = 0; i < t; i++) {
                const TacIns &x = list.v[i];
                if (x.op != TAC_CALL || !is_imm(x.a) || x.a.value < 0 || u64(x.a.value) >= m->fns_count) continue;
                u32 c = u32(x.a.value);
                i32 cost = callee_cost(in, c);
                const TacFn &callee = m->fns[c];
                // x.x is the number of arguments passed; a mismatch would leave parameters without
                // a value.
                if (cost == kNever || x.x != callee.params || cost > 40 || callee.params > 64) continue;
                // The result must go to a register the function had from the start and of the same
                // type. A call that came in with a spliced body and returns into a new register is
                // therefore left alone.
                if (x.d != kTacNoReg && callee.ret != RT_VOID &&
                    (x.d >= in.regs0 || in.reg_types.v[x.d] != callee.ret))
                    continue;
                u64 callee_count = 0;
                for (u32 cb = 0; cb < callee.block_count; cb++) callee_count += callee.blocks[cb].count;
                // Four more per block allow for the loads, stores and jumps a splice adds. With a
                // budget of 416 and 400 used, a callee of 10 instructions in 2 blocks would need
                // 418 and is skipped.
                if (in.total + callee_count + 4 * u64(callee.block_count) > budget) continue;
                if (!find_args(list, i, callee.params, arg_at)) continue;
                if (cyc_known < 0) cyc_known = in_cycle(in, k) ? 1 : 0;
                bool cyc = cyc_known == 1;
                // On a cycle a cost up to 40 is enough. Elsewhere the callee must be a leaf of
                // cost 10 or less, the mode must not be 2, and neither side may be constant-time.
                if (!cyc && (mode == 2 || cost > 10 || !leaf_fn(m, &callee) || callee.constant_time || fn->constant_time))
                    continue;
                // Worked out before the splice changes block_count; it is the same index
                // inline_call gives the continuation.
                u32 cont = in.block_count + callee.block_count;
                // A failure can leave the working copy half spliced, so ok is cleared and the
                // original function is returned.
                if (!inline_call(in, k, i, c, arg_at)) {
                    ok = false;
                    break;
                }
                // The calls after this one have moved to the continuation, which joins the list so
                // that this pass still sees them. The list reference may be stale by now, hence
                // the break.
                ok = kv_push(&work, cont);
                inlined = this_pass = true;
                break;
            }
        }
        if (!this_pass) break;
    }
    const TacFn *out = fn;
    if (ok && inlined)
        if (const TacFn *built = build_result(arena, in)) out = built;
    std::free(arg_at);
    std::free(work.v);
    free_inliner(in);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Rare blocks

bool tac_rare_blocks(const TacFn *fn, u8 *flags) {
    u32 n = fn->block_count;
    if (!n) return true;
    // The caller provides one byte per block. Likely rare sides of branches are marked first, then
    // blocks reached only from rare ones. False means no scratch memory, with the flags left at
    // zero.
    std::memset(flags, 0, n);
    Blocks bl;
    u32 *preds = opt_alloc<u32>(n);
    u32 *pred_off = opt_alloc<u32>(u64(n) + 1);
    u32 *list = nullptr;
    bool ok = preds && pred_off && bl.load(fn);
    if (ok) {
        for (u32 b = 0; b < n; b++) {
            u32 s[2];
            u32 k = block_succs(bl.v, n, b, s);
            for (u32 j = 0; j < k; j++) preds[s[j]]++;
        }
        // Running sums give each block its slice of the predecessor list: counts 0, 1, 2 give
        // offsets 0, 0, 1, 3, so block 2 owns entries 1 and 2.
        for (u32 b = 0; b < n; b++) pred_off[b + 1] = pred_off[b] + preds[b];
        list = opt_alloc<u32>(pred_off[n]);
        ok = list != nullptr;
    }
    if (ok) {
        // The counts are reused as fill positions for the second walk, which brings them back to
        // the same values for the tests below.
        std::memset(preds, 0, u64(n) * 4);
        for (u32 b = 0; b < n; b++) {
            u32 s[2];
            u32 k = block_succs(bl.v, n, b, s);
            for (u32 j = 0; j < k; j++) list[pred_off[s[j]] + preds[s[j]]++] = b;
        }
        for (u32 b = 0; b < n; b++) {
            const InsVec &bb = bl.v[b];
            u32 t = opt_term(bb);
            // Only a branch on a register with two different targets has a side to choose.
            if (t == bb.n || bb.v[t].op != TAC_BRANCH || !is_reg(bb.v[t].a) || u64(bb.v[t].b.value) == bb.v[t].x) continue;
            u32 cond = reg_of(bb.v[t].a);
            i64 cand = -1;
            // The nearest definition before the branch decides. A condition computed in another
            // block gives no candidate.
            for (u32 i = t; i-- > 0;) {
                if (tac_ins_defines(&bb.v[i]) != cond) continue;
                // The side taken when the two values are equal is the unlikely one: target b for
                // an equality test, target x for an inequality test.
                if (bb.v[i].op == TAC_CMP_EQ) cand = bb.v[t].b.value;
                else if (bb.v[i].op == TAC_CMP_NE) cand = bb.v[t].x;
                break;
            }
            // With another predecessor the block might also be reached by a common path.
            if (cand >= 0 && cand < i64(n) && preds[cand] == 1) flags[cand] = 1;
        }
        // Repeats until nothing changes, since a block may come before its predecessors in the
        // list. Flags are only ever set here, so it ends.
        for (bool changed = true; changed;) {
            changed = false;
            // Block 0 is skipped because the function is entered there, whatever jumps to it.
            for (u32 b = 1; b < n; b++) {
                // A block without predecessors would pass the test below with nothing checked.
                if (flags[b] || preds[b] == 0) continue;
                bool all = true;
                for (u32 p = pred_off[b]; p < pred_off[b + 1] && all; p++) all = flags[list[p]] != 0;
                if (all) {
                    flags[b] = 1;
                    changed = true;
                }
            }
        }
    }
    std::free(preds);
    std::free(pred_off);
    std::free(list);
    if (!ok) std::memset(flags, 0, n);
    return ok;
}
