/*
 * Searches the intermediate code of a loaded program for recursion and allocation that its context
 * does not permit. ev_program_check first marks the script's functions in a byte array indexed
 * like the module's function table, then hands that array to a recursion walk and an allocation
 * scan, each run only when its permission flag is absent. Both report through refuse_at into the
 * instance's diagnostics, and code from outside the script files is neither reported nor followed.
 */
#include "embed/program_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/src_paths.h"

namespace {

// The script's own functions: those whose first placed instruction lies in a script file.
bool script_fn(const VmInstance *in, const TacModule *m, const TacFn &f) {
    for (u32 b = 0; b < f.block_count; b++) {
        const TacBasicBlock *bb = &f.blocks[b];
        for (u32 i = 0; i < bb->count; i++) {
            // Instructions without a source path decide nothing; the first one that has a path
            // settles the answer for the whole function. A function with no such instruction
            // counts as not the script's.
            const char *path = vesk_src_path(m->paths, bb->ins[i].pos.path_id);
            if (!path) continue;
            for (u32 k = 0; k < in->script_count; k++)
                if (std::strcmp(in->scripts[k].name, path) == 0) return true;
            return false;
        }
    }
    return false;
}

void refuse_at(VmInstance *in, const TacModule *m, SrcPos pos, const char *message) {
    ev_diag_add(in, 3, false, pos.line, pos.col, message, vesk_src_path(m->paths, pos.path_id));
}

// Recursion: a walk from every script function along direct calls, an indirect call counting
// as a call of every script function whose address is taken; the first cycle is reported.
bool no_recursion(VmInstance *in, const TacModule *m, const u8 *script) {
    u32 n = m->fns_count;
    u8 *taken = static_cast<u8 *>(std::calloc(n ? n : 1, 1));
    u8 *state = static_cast<u8 *>(std::calloc(n ? n : 1, 1));  // 1 in progress, 2 finished
    // The walk's stack: a function and where its scan of instructions stands.
    struct Step {
        u32 fn, block, ins, taken_next;
    };
    // One entry per function is enough: a function is pushed only while its state is 0 and is
    // marked 1 at once, so it never enters the stack twice.
    Step *stack = static_cast<Step *>(std::malloc(sizeof(Step) * (n ? n : 1)));
    bool ok = taken && state && stack;
    if (!ok) {
        std::free(taken);
        std::free(state);
        std::free(stack);
        return false;
    }
    for (u32 f = 0; f < n; f++)
        for (u32 b = 0; b < m->fns[f].block_count; b++) {
            const TacBasicBlock *bb = &m->fns[f].blocks[b];
            for (u32 i = 0; i < bb->count; i++)
                if (bb->ins[i].op == TAC_FN_ADDR && bb->ins[i].a.kind == TAC_IMM && u64(bb->ins[i].a.value) < n)
                    taken[bb->ins[i].a.value] = script[bb->ins[i].a.value];
        }
    // A function's address can also sit in relocated data, with no instruction that takes it, so
    // those targets join the set.
    for (u32 r = 0; r < m->str_reloc_count; r++)
        if (m->str_relocs[r].kind == TAC_RELOC_FN && m->str_relocs[r].target < n) taken[m->str_relocs[r].target] = script[m->str_relocs[r].target];
    for (u32 start = 0; start < n && ok; start++) {
        // A finished function is not walked again: a cycle reachable from it would already have
        // ended the search.
        if (!script[start] || state[start]) continue;
        u32 depth = 0;
        stack[depth++] = Step{start, 0, 0, 0};
        state[start] = 1;
        while (depth && ok) {
            // The position is advanced through this reference before a callee is pushed, so the
            // scan goes on after the call when the callee is popped.
            Step &s = stack[depth - 1];
            const TacFn &f = m->fns[s.fn];
            if (s.block >= f.block_count) {
                state[s.fn] = 2;
                depth--;
                continue;
            }
            const TacBasicBlock *bb = &f.blocks[s.block];
            if (s.ins >= bb->count) {
                s.block++;
                s.ins = 0;
                continue;
            }
            const TacIns &ins = bb->ins[s.ins];
            i64 callee = -1;
            if (ins.op == TAC_CALL && ins.a.kind == TAC_IMM && u64(ins.a.value) < n) {
                callee = ins.a.value;
                s.ins++;
            } else if (ins.op == TAC_CALL_IND) {
                // One address-taken function per turn, then the instruction after.
                while (s.taken_next < n && !taken[s.taken_next]) s.taken_next++;
                // With functions 2 and 5 taken, the same instruction yields 2, then 5, then resets
                // the cursor and lets the scan move on.
                if (s.taken_next < n) callee = s.taken_next++;
                else {
                    s.taken_next = 0;
                    s.ins++;
                }
            } else {
                s.ins++;
            }
            if (callee < 0 || !script[callee]) continue;
            // State 1 means the callee is still on the stack, so this call closes a cycle. If f
            // calls g and g calls f, the report lands on the call in g; a function calling itself
            // is caught the same way.
            if (state[callee] == 1) {
                refuse_at(in, m, ins.pos, "recursion is not available in this context");
                ok = false;
            } else if (!state[callee]) {
                state[callee] = 1;
                stack[depth++] = Step{u32(callee), 0, 0, 0};
            }
        }
    }
    std::free(taken);
    std::free(state);
    std::free(stack);
    return ok;
}

// Allocation: every allocating and string-building instruction of the script's functions, one
// report per line of a function.
bool no_allocation(VmInstance *in, const TacModule *m, const u8 *script) {
    bool ok = true;
    for (u32 f = 0; f < m->fns_count; f++) {
        if (!script[f]) continue;
        u32 last_line = 0;
        for (u32 b = 0; b < m->fns[f].block_count; b++) {
            const TacBasicBlock *bb = &m->fns[f].blocks[b];
            for (u32 i = 0; i < bb->count; i++) {
                const TacIns &ins = bb->ins[i];
                const char *message = nullptr;
                if (ins.op == TAC_HEAP_ALLOC) message = "allocating memory is not available in this context";
                else if (ins.op == TAC_STRING_CONCAT || ins.op == TAC_STRING_APPEND || ins.op == TAC_STRING_BUILD ||
                         (ins.op == TAC_INT_TO_STR && !(ins.x & 2)))  // not borrowed: it allocates
                    message = "building a string (concatenation, interpolation) is not available in this context";
                if (!message) continue;
                ok = false;
                if (last_line && ins.pos.line == last_line) continue;
                last_line = ins.pos.line;
                refuse_at(in, m, ins.pos, message);
            }
        }
    }
    return ok;
}

}  // namespace

bool ev_program_check(VmInstance *in, const TacModule *m) {
    u32 flags = in->context->flags;
    if ((flags & VESKVM_RECURSION) && (flags & VESKVM_ALLOCATION)) return true;
    u8 *script = static_cast<u8 *>(std::calloc(m->fns_count ? m->fns_count : 1, 1));
    if (!script) return false;
    for (u32 f = 0; f < m->fns_count; f++) script[f] = script_fn(in, m, m->fns[f]);
    i32 stage = in->stage;
    in->stage = 3;
    bool ok = true;
    if (!(flags & VESKVM_RECURSION)) ok = no_recursion(in, m, script);
    // The scan stands before && so that it runs, and reports, even when recursion was already
    // refused.
    if (!(flags & VESKVM_ALLOCATION)) ok = no_allocation(in, m, script) && ok;
    in->stage = stage;
    std::free(script);
    return ok;
}
