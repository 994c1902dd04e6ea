// Dead-code elimination: a work list of live functions, each walked over the blocks that can
// run; a branch on a parameter that every call passes as the same constant keeps only the side
// that constant selects. Parameter cells only rise (unseen, one constant, varies), so a
// function is walked again at most twice per parameter.
#include "tac/dce.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "tac/verify.h"

namespace {

// Relaxed loads and stores are enough for this switch because no other data is published through
// it.
std::atomic<int> g_dce_enabled{1};

// UNSEEN has to stay 0: the cells come from calloc, and that zero fill is their only
// initialization.
enum : u8 { UNSEEN = 0, ONE_CONSTANT = 1, VARIES = 2 };

// The state only moves upward, and value means nothing outside ONE_CONSTANT; a cell that reaches
// VARIES keeps its old constant there, so test the state first.
struct Cell {
    u8 state;   // UNSEEN, ONE_CONSTANT or VARIES
    i64 value;  // the constant of ONE_CONSTANT
};

// is_root matches these by exact name and asks for no body, so a function that is only declared
// here is a root too.
const char *const kRuntimeRoots[] = {
    "__vesk_init", "__vesk_fini",    "rt_free",   "rt_alloc",    "rt_string_eq",        "rt_string_build",
    "rt_string_drop", "rt_string_copy", "GetProcessHeap", "HeapAlloc", "__vesk_trap",   "__vesk_cpu_features",
    "__vesk_stack_handler", "__vesk_windowed_init", "__veskrt_start",
};

// Tracked slot numbers are 0 or greater, which leaves the negative values free as markers.
constexpr i64 kNoSlot = -1;
constexpr i64 kSlotDropped = -2;  // was tracked, then named elsewhere: never tracked again

// Working memory, freed on every return.
struct Heap {
    // The pass takes 15 arrays and the report 7 more, so 22 of the 32 places are used; raise the
    // limit before adding many more.
    void *blocks[32] = {};
    u32 count = 0;
    // Stays false after the first failure, so a caller can request a whole batch of arrays and
    // check once.
    bool ok = true;
    ~Heap() {
        for (u32 i = 0; i < count; i++) std::free(blocks[i]);
    }
    // The memory is zeroed, and callers rely on that for flags, counts and cells. A request for 0
    // elements still allocates one, so null means failure and not an empty array.
    template <typename T>
    T *array(u64 n) {
        void *p = std::calloc(n ? n : 1, sizeof(T));
        // With the table full the new block could not be recorded for the destructor, so it is
        // freed right here.
        if (!p || count == 32) {
            std::free(p);
            ok = false;
            return nullptr;
        }
        blocks[count++] = p;
        return static_cast<T *>(p);
    }
};

// The state of one run. prepare_parameters finds where each function's parameters can be
// recognized, the roots go through make_live_varying, and the loop in tac_dce then takes functions
// off the work list: scan_references once per function, walk_blocks on each visit. walk_blocks
// feeds call, which raises the callee's cells and queues it again when that may open more blocks.
// The arrays belong to the Heap in tac_dce, and reach, block_queue and store_at are scratch shared
// by all functions.
struct Dce {
    TacModule *m;
    // The name of a function that must stay dead even when something refers to it; null when there
    // is none.
    const char *kill;
    u32 fn_count;
    u8 *live;           // per function
    u8 *queued;         // per function: on the work list
    u8 *visited;        // per function: its strings and taken addresses were scanned
    u8 *str_live;       // per string (one more for the stub's message)
    u32 *param_base;    // per function: its first cell
    Cell *cells;        // per parameter of every function
    i64 *slot;          // per parameter: the local slot that holds it, or kNoSlot / kSlotDropped
    u8 *never_written;  // per parameter: no instruction writes its register
    u32 *work;          // the work list, at most one entry per function
    u32 work_count = 0;
    u32 *str_work;      // strings made live whose relocations are not followed yet
    u32 str_work_count = 0;
    u32 *reloc_head;    // per string: its first relocation, or kTacNoIndex
    u32 *reloc_next;    // per relocation
    u8 *reach;          // per block of the function being walked
    u32 *block_queue;   // its blocks in walk order
    u32 *store_at;      // per parameter of the function being prepared: its tracking store

    const TacFn &fn(u32 i) const { return m->fns[i]; }
    bool killed(u32 f) const { return kill && name_is(&m->fns[f], kill); }

    // The queued flag is what keeps work within fn_count entries. It is cleared when the function
    // is taken off the list, so a function can be queued again, even by its own walk.
    void push(u32 f) {
        if (queued[f]) return;
        queued[f] = 1;
        work[work_count++] = f;
    }

    // Live with every parameter varying: roots, taken addresses, relocations, machine code.
    void make_live_varying(u32 f) {
        // A killed function is turned away here and in call, the two places that set live, so it
        // ends up with a trap body however it is named.
        if (f >= fn_count || killed(f)) return;
        bool changed = false;
        for (u32 p = 0; p < fn(f).params; p++) {
            Cell &c = cells[param_base[f] + p];
            changed |= c.state != VARIES;
            c.state = VARIES;
        }
        // A function that becomes live is queued even without parameters. One already live is
        // queued only when a cell rose, since the outcome of its walk depends on nothing else.
        if (!live[f]) {
            live[f] = 1;
            push(f);
        } else if (changed) {
            push(f);
        }
    }

    // The flag is set before the string is stacked, so a string is stacked at most once: str_work
    // needs one entry per string, and relocations that form a cycle still come to an end.
    void mark_string(u32 s) {
        if (s >= m->string_count || str_live[s]) return;
        str_live[s] = 1;
        str_work[str_work_count++] = s;
    }

    // Strings named by the function's code and functions whose address it takes, in every
    // block, reachable or not; then what the relocations inside newly live strings name.
    void scan_references(u32 f) {
        // Unreachable blocks count because a live function keeps its whole body; their
        // instructions still name strings and functions after the pass. It also means one scan is
        // enough, whatever the cells become later.
        const TacFn &F = fn(f);
        for (u32 bi = 0; F.blocks && bi < F.block_count; bi++) {
            const TacBasicBlock &b = F.blocks[bi];
            for (u32 k = 0; k < b.count; k++) {
                const TacIns &in = b.ins[k];
                if (in.a.kind != TAC_IMM || in.a.value < 0) continue;
                if ((in.op == TAC_CONST_STR || in.op == TAC_TRAP) && u64(in.a.value) < m->string_count)
                    mark_string(u32(in.a.value));
                else if (in.op == TAC_FN_ADDR && u64(in.a.value) < fn_count) make_live_varying(u32(in.a.value));
            }
        }
        // The machine answers an imported __veskrt_arg_get with a copy the program frees, taken
        // from the program's own __veskrt_alloc so that the bridge's free finds it on its heap.
        if (!F.block_count && name_is(&F, "__veskrt_arg_get"))
            for (u32 k = 0; k < fn_count; k++)
                if (import_is(&fn(k), "__veskrt_alloc")) make_live_varying(k);
        // Nothing is known about the arguments machine code passes, so the functions it calls get
        // varying parameters.
        if (const TacAsm *a = F.asm_)
            for (const TacAsmBody &body : a->body)
                for (u32 i = 0; body.calls && i < body.call_count; i++) make_live_varying(body.calls[i].fn);
        // Following a string can stack further strings, so this runs until the stack is empty.
        // Functions found on the way only join the work list and are scanned on their own turn.
        while (str_work_count) {
            u32 s = str_work[--str_work_count];
            for (u32 r = reloc_head[s]; r != kTacNoIndex; r = reloc_next[r]) {
                const TacStrReloc &rel = m->str_relocs[r];
                if (rel.kind == TAC_RELOC_FN) make_live_varying(rel.target);
                else mark_string(rel.target);
            }
        }
    }

    // The constant an argument register holds at the arg instruction at k: the nearest earlier
    // instruction of the block that writes it, when that is a const_int.
    bool argument_constant(const TacBasicBlock &b, u32 k, i64 *value) const {
        // Given const_int 3 into r5 and then arg r5, the backward search meets the const_int first
        // and yields 3. If an add had written r5 in between, the add would be met first and the
        // answer would be false.
        u32 r = u32(b.ins[k].a.value);
        for (u32 j = k; j-- > 0;) {
            if (tac_ins_defines(&b.ins[j]) != r) continue;
            const TacIns &def = b.ins[j];
            if (def.op != TAC_CONST_INT || def.a.kind != TAC_IMM) return false;
            *value = def.a.value;
            return true;
        }
        // No writer in this block means the value came from elsewhere, and the caller then treats
        // the argument as varying.
        return false;
    }

    // Merges one call into the callee's cells. If the first call passes 4, the cell goes from
    // UNSEEN to the constant 4; a second call with 4 changes nothing; a third with 7 makes it
    // VARIES for good.
    void call(const TacBasicBlock &b, u32 callee, const u32 *arg_at, const u8 *has_arg) {
        bool changed = false;
        for (u32 q = 0; q < fn(callee).params; q++) {
            Cell &c = cells[param_base[callee] + q];
            if (c.state == VARIES) continue;
            i64 v = 0;
            // The argument arrays hold 64 positions, so a parameter past them, or one with no
            // recorded arg, counts as varying.
            bool constant = q < 64 && has_arg[q] && argument_constant(b, arg_at[q], &v);
            u8 before = c.state;
            if (!constant || (c.state == ONE_CONSTANT && c.value != v)) {
                c.state = VARIES;
            } else if (c.state == UNSEEN) {
                c.state = ONE_CONSTANT;
                c.value = v;
            }
            changed |= c.state != before;
        }
        // A live callee was perhaps walked under the old constants, so it must be walked again. A
        // new one is queued below whether or not a cell changed, which covers callees without
        // parameters.
        if (changed && live[callee]) push(callee);
        if (!live[callee] && !killed(callee)) {
            live[callee] = 1;
            push(callee);
        }
    }

    // The parameter whose value register r holds at instruction k of the block, or -1.
    i64 parameter_in(u32 f, const TacBasicBlock &b, u32 k, u32 r) const {
        // A parameter is recognized in two ways: the register was last loaded from the slot that
        // tracks the parameter, or it is the parameter's own register and nothing in the function
        // writes it.
        const TacFn &F = fn(f);
        for (u32 j = k; j-- > 0;) {
            // Only the nearest earlier writer counts; if it is anything but a load from a tracked
            // slot, the value is unknown.
            if (tac_ins_defines(&b.ins[j]) != r) continue;
            const TacIns &def = b.ins[j];
            if (def.op != TAC_LOAD || def.a.kind != TAC_IMM) return -1;
            for (u32 p = 0; p < F.params; p++)
                if (slot[param_base[f] + p] == def.a.value) return p;
            return -1;
        }
        // With no writer earlier in the block, the register still holds its entry value only if no
        // block writes it, because another block could have run before this one.
        return r < F.params && never_written[param_base[f] + r] ? i64(r) : -1;
    }

    void walk_blocks(u32 f) {
        const TacFn &F = fn(f);
        if (!F.blocks || !F.block_count) return;
        // The array is shared by all functions and by repeated walks, so marks from the previous
        // walk must go.
        std::memset(reach, 0, F.block_count);
        u32 head = 0, tail = 0;
        // A block is marked as it is queued, so it enters block_queue at most once and the queue
        // cannot outgrow max_blocks. Targets outside the function are ignored.
        auto mark = [&](i64 id) {
            if (id < 0 || u64(id) >= F.block_count || reach[id]) return;
            reach[id] = 1;
            block_queue[tail++] = u32(id);
        };
        mark(0);
        while (head < tail) {
            const TacBasicBlock &b = F.blocks[block_queue[head++]];
            // The pending arguments belong to the next call in the same block, which is why they
            // start empty for each block.
            u32 arg_at[64];
            u8 has_arg[64] = {};
            u32 recorded = 0;
            bool ended = false;
            for (u32 k = 0; k < b.count && !ended; k++) {
                const TacIns &in = b.ins[k];
                switch (in.op) {
                case TAC_ARG:
                    // An arg that does not fit this form is left unrecorded, and call then sees a
                    // missing argument and makes the parameter vary.
                    if (in.a.kind == TAC_REG && in.b.kind == TAC_IMM && in.b.value >= 0 && in.b.value <= 63 && recorded < 64) {
                        arg_at[in.b.value] = k;
                        has_arg[in.b.value] = 1;
                        recorded++;
                    }
                    break;
                // An indirect call uses up the pending arguments without naming a callee.
                // Functions whose address is taken were already made live with varying parameters
                // by scan_references.
                case TAC_CALL:
                case TAC_CALL_IND:
                    if (in.op == TAC_CALL && in.a.kind == TAC_IMM && in.a.value >= 0 && u64(in.a.value) < fn_count)
                        call(b, u32(in.a.value), arg_at, has_arg);
                    // Without this reset a later call that lacks an argument would take over one
                    // meant for this call.
                    std::memset(has_arg, 0, sizeof has_arg);
                    recorded = 0;
                    break;
                case TAC_RET: ended = true; break;
                case TAC_JUMP:
                    if (in.a.kind == TAC_IMM) mark(in.a.value);
                    ended = true;
                    break;
                case TAC_BRANCH: {
                    i64 p = in.a.kind == TAC_REG ? parameter_in(f, b, k, u32(in.a.value)) : -1;
                    const Cell *c = p >= 0 ? &cells[param_base[f] + p] : nullptr;
                    // With the cell at constant 0, a branch with b = 3 and x = 5 marks only block
                    // 5. If another call later makes the cell VARIES, the function is queued again
                    // and that walk marks block 3 as well.
                    if (c && c->state == ONE_CONSTANT) {
                        if (c->value != 0) {
                            if (in.b.kind == TAC_IMM) mark(in.b.value);
                        } else {
                            mark(in.x);
                        }
                    } else {
                        if (in.b.kind == TAC_IMM) mark(in.b.value);
                        mark(in.x);
                    }
                    ended = true;
                    break;
                }
                default: break;
                }
            }
            if (!ended)  // falls through: whatever follows may run
                for (u32 id = 0; id < F.block_count; id++) mark(id);
        }
    }

    // The local slots that hold parameters, and the parameters no instruction writes.
    void prepare_parameters(u32 f) {
        const TacFn &F = fn(f);
        u32 base = param_base[f];
        for (u32 p = 0; p < F.params; p++) {
            slot[base + p] = kNoSlot;
            never_written[base + p] = 1;
            store_at[p] = kTacNoIndex;
        }
        if (!F.params || !F.blocks || !F.block_count) return;
        const TacBasicBlock &b0 = F.blocks[0];
        // First pass: the first store of each parameter register in the entry block names the slot
        // that tracks it. Later stores of the same parameter to other slots are not tracked.
        for (u32 k = 0; k < b0.count; k++) {
            const TacIns &in = b0.ins[k];
            if (in.op != TAC_STORE || in.a.kind != TAC_IMM || in.a.value < 0 || in.a.value > 0x7FFFFFFE ||
                in.b.kind != TAC_REG || in.b.value < 0 || u64(in.b.value) >= F.params)
                continue;
            u32 p = u32(in.b.value);
            if (slot[base + p] != kNoSlot) continue;
            slot[base + p] = in.a.value;
            store_at[p] = k;
        }
        // Second pass, over every block: tracking is dropped for a parameter whose register is
        // written, or whose slot is stored to again or has its address taken, as the slot might
        // then hold something else.
        for (u32 bi = 0; bi < F.block_count; bi++) {
            const TacBasicBlock &b = F.blocks[bi];
            for (u32 k = 0; k < b.count; k++) {
                const TacIns &in = b.ins[k];
                u32 d = tac_ins_defines(&in);
                if (d < F.params) {
                    never_written[base + d] = 0;
                    slot[base + d] = kSlotDropped;
                }
                if ((in.op != TAC_STORE && in.op != TAC_LOCAL_ADDR) || in.a.kind != TAC_IMM) continue;
                for (u32 p = 0; p < F.params; p++) {
                    // The store that set up the tracking must not cancel it. If parameters 0 and 1
                    // are both stored to slot 8, each store cancels the other's tracking and
                    // neither is tracked.
                    bool own_store = in.op == TAC_STORE && bi == 0 && k == store_at[p];
                    if (slot[base + p] == in.a.value && !own_store) slot[base + p] = kSlotDropped;
                }
            }
        }
    }

    bool is_root(u32 f, bool library) const {
        const TacFn &F = fn(f);
        bool has_body = F.block_count > 0;
        if (has_body && (name_is(&F, "main") || name_is(&F, "efi_main") || name_starts(&F, "__test_"))) return true;
        for (const char *name : kRuntimeRoots)
            if (name_is(&F, name)) return true;
        if (name_starts(&F, "__vkt_") || name_starts(&F, "__prof_")) return true;
        if (F.export_ || F.lib_export || F.host_adapter || F.link_only) return true;
        // In a library the public functions are entry points. With offset 10 and count 5, only
        // those numbered 10 to 14 are roots; with count 0, or a range that runs past the last
        // function, all public ones are. The sum is taken in 64 bits so that it cannot wrap.
        if (library && F.pub) {
            u64 end = u64(m->root_fn_offset) + m->root_fn_count;
            if (m->root_fn_count == 0 || end > fn_count) return true;
            return f >= m->root_fn_offset && f < end;
        }
        return false;
    }
};

// Looks for the entry names that is_root accepts, and a body is required. Outside library mode
// tac_dce leaves a module without one alone.
bool has_entry(const TacModule *m) {
    for (u32 i = 0; i < m->fns_count; i++) {
        const TacFn *f = &m->fns[i];
        if (f->block_count && (name_is(f, "main") || name_is(f, "efi_main") || name_starts(f, "__test_"))) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The report

u64 fnv_bytes(const char *s, u32 len) {
    // FNV-1a with the length mixed into the start value. The cast to u8 keeps bytes from 0x80 up
    // from being sign-extended where char is signed. Equal hashes only suggest equal strings, so
    // the report compares the bytes too.
    u64 h = 0xcbf29ce484222325ull ^ len;
    for (u32 i = 0; i < len; i++) h = (h ^ u8(s[i])) * 0x100000001b3ull;
    return h;
}

// Must run before remove_dead, which empties the strings measured here. When memory runs out it
// prints nothing and the pass goes on.
void report(const Dce &d, FILE *out, Heap &heap) {
    const TacModule *m = d.m;
    const u32 stems = m->module_stem_count;
    // With 3 stems, rows 0 to 2 are the modules, row 3 the runtime and row 4 everything else, 5
    // rows in all.
    const u32 runtime_row = stems, other_row = stems + 1, rows = stems + 2;
    u32 *live = heap.array<u32>(rows), *dead = heap.array<u32>(rows);
    u64 *bytes = heap.array<u64>(rows);
    u32 *owner = heap.array<u32>(m->string_count);
    u64 *hash = heap.array<u64>(m->string_count);
    // A power of two, so that a mask can pick the bucket, and at least twice the string count: 100
    // strings give 256 buckets.
    u32 buckets = 16;
    while (buckets < 2 * u64(m->string_count)) buckets *= 2;
    u32 *bucket_head = heap.array<u32>(buckets), *bucket_next = heap.array<u32>(m->string_count);
    if (!heap.ok) return;
    auto row_of = [&](u32 module) { return module == kTacNoIndex ? runtime_row : module < stems ? module : other_row; };

    // The owner of a string is the row of the first function naming it, else of the string
    // whose relocation points at it.
    constexpr u32 kNoOwner = 0xFFFFFFFEu;
    for (u32 s = 0; s < m->string_count; s++) owner[s] = kNoOwner;
    // Dead functions take part as well; a dropped string is usually named by nothing else, and its
    // bytes should count against that module.
    for (u32 f = 0; f < m->fns_count; f++) {
        const TacFn &F = m->fns[f];
        for (u32 bi = 0; F.blocks && bi < F.block_count; bi++)
            for (u32 k = 0; k < F.blocks[bi].count; k++) {
                const TacIns &in = F.blocks[bi].ins[k];
                if ((in.op == TAC_CONST_STR || in.op == TAC_TRAP) && in.a.kind == TAC_IMM && in.a.value >= 0 &&
                    u64(in.a.value) < m->string_count && owner[in.a.value] == kNoOwner)
                    owner[in.a.value] = row_of(F.module);
            }
    }
    // A single pass in table order. A string that still has no owner afterwards is counted in the
    // other row.
    for (u32 r = 0; r < m->str_reloc_count; r++) {
        const TacStrReloc &rel = m->str_relocs[r];
        if (rel.kind == TAC_RELOC_STR && rel.target < m->string_count && rel.str < m->string_count &&
            owner[rel.target] == kNoOwner)
            owner[rel.target] = owner[rel.str];
    }

    for (u32 f = 0; f < d.fn_count; f++) {
        const TacFn &F = m->fns[f];
        // A function without a body is left out of the counts unless it was already marked dead.
        if (!F.block_count && !F.dead) continue;
        (d.live[f] ? live : dead)[row_of(F.module)]++;
    }

    // Filling with 0xFF makes each entry 0xFFFFFFFF, the end mark that the chain loop below tests
    // for as kTacNoIndex.
    std::memset(bucket_head, 0xFF, u64(buckets) * sizeof(u32));
    // All strings are hashed before any is judged, because a dropped string may have its surviving
    // twin later in the table.
    for (u32 s = 0; s < m->string_count; s++) {
        hash[s] = fnv_bytes(m->strings[s], tac_module_string_len(m, s));
        u32 bucket = u32(hash[s]) & (buckets - 1);
        bucket_next[s] = bucket_head[bucket];
        bucket_head[bucket] = s;
    }
    u32 dropped = 0;
    u64 dropped_bytes = 0;
    for (u32 s = 0; s < m->string_count; s++) {
        u32 len = tac_module_string_len(m, s);
        if (d.str_live[s] || !len) continue;
        // An identical string that stays, or that came first, already accounts for these bytes.
        bool counted_elsewhere = false;
        // If strings 4 and 9 are both dropped and hold the same 20 bytes, string 4 counts and
        // string 9 finds it through t < s, so 20 bytes are reported and not 40. The byte
        // comparison comes last, after the cheap tests.
        for (u32 t = bucket_head[u32(hash[s]) & (buckets - 1)]; t != kTacNoIndex && !counted_elsewhere; t = bucket_next[t])
            counted_elsewhere = t != s && hash[t] == hash[s] && tac_module_string_len(m, t) == len && (d.str_live[t] || t < s) &&
                                std::memcmp(m->strings[t], m->strings[s], len) == 0;
        if (counted_elsewhere) continue;
        dropped++;
        dropped_bytes += len;
        bytes[owner[s] == kNoOwner ? other_row : owner[s]] += len;
    }

    std::fprintf(out, "dce: %-24s %8s %8s %14s\n", "module", "live", "dead", "rodata dropped");
    u32 total_live = 0, total_dead = 0;
    for (u32 r = 0; r < rows; r++) {
        total_live += live[r];
        total_dead += dead[r];
        if (!live[r] && !dead[r] && !bytes[r]) continue;
        char name[61];
        if (r < stems) {
            const char *stem = m->module_stems ? m->module_stems[r] : nullptr;
            // Where lengths are given they are used in place of strlen, so such a stem need not
            // end in a null byte. A missing stem gives length 0 and an empty name, and the cut at
            // 60 leaves room for the terminator.
            u32 n = !stem ? 0 : m->module_stem_lens ? m->module_stem_lens[r] : u32(std::strlen(stem));
            if (n > 60) n = 60;
            if (n) std::memcpy(name, stem, n);
            name[n] = 0;
        } else {
            std::snprintf(name, sizeof name, "%s", r == runtime_row ? "(runtime)" : stems ? "(other)" : "(program)");
        }
        std::fprintf(out, "dce: %-24s %8u %8u %14llu\n", name, live[r], dead[r], (unsigned long long)bytes[r]);
    }
    std::fprintf(out, "dce: total: %u live, %u dead functions; %u strings and tables, %llu bytes of rodata dropped\n",
                 total_live, total_dead, dropped, (unsigned long long)dropped_bytes);
}

// ---------------------------------------------------------------------------------------------
// Removal

// Steps after the walk: the stub, dead bodies, emptied strings, the kept relocations.
bool remove_dead(Dce &d) {
    // Returns false when memory runs out. By then some bodies may already be replaced, so false
    // does not mean an unchanged module.
    TacModule *m = d.m;
    bool all_live = true;
    for (u32 f = 0; f < d.fn_count; f++) all_live &= d.live[f] != 0;
    // With no dead function there is nothing to stub, and strings that nothing names are left as
    // they are too.
    if (all_live) return true;

    static const char kMessage[] = "trap: unreachable function\n";
    u32 message = tac_module_add_string(m, kMessage, sizeof kMessage - 1);
    if (message == kTacNoIndex) return false;
    // Without this mark the loop below would empty the message that the trap bodies print.
    d.str_live[message] = 1;
    TacFn *stub = tac_fn_create(m, "__vesk_unreachable", 18, 0);
    if (!stub) return false;
    stub->ret = RT_VOID;
    stub->module = kTacNoIndex;
    if (!make_trap_body(stub, message)) return false;
    m->dce_stub = m->fns_count;

    bool ok = true;
    // fn_count was taken before the stub was added, so the loop passes over the stub, for which
    // live has no entry.
    for (u32 f = 0; f < d.fn_count; f++) {
        if (d.live[f]) continue;
        TacFn *F = &m->fns[f];
        F->dead = 1;
        // Functions without a body are only flagged. After a failure the loop carries on, so the
        // remaining dead functions still get their flag.
        if ((F->block_count || F->asm_) && !make_trap_body(F, message)) ok = false;
    }

    // One byte shared by all emptied strings. It comes from the module's arena because the Heap of
    // this pass is freed on return.
    char *empty = static_cast<char *>(vesk_arena_alloc(m->arena, 1, 1));
    if (!empty) return false;
    *empty = 0;
    // Strings keep their place in the table, since instructions and relocations refer to them by
    // index; only their contents go.
    for (u32 s = 0; s < m->string_count; s++) {
        if (d.str_live[s] || !tac_module_string_len(m, s)) continue;
        m->strings[s] = empty;
        if (m->string_lens) m->string_lens[s] = 0;
        // The alignment table can be shorter than the string table, hence the second bound.
        if (m->string_aligns && s < m->string_aligns_len) m->string_aligns[s] = 0;
    }
    // Compacts the table in place. kept never passes r, so no entry is overwritten before it is
    // read. Relocations inside dropped strings must go, as the bytes they would patch no longer
    // exist.
    u32 kept = 0;
    for (u32 r = 0; r < m->str_reloc_count; r++) {
        const TacStrReloc rel = m->str_relocs[r];
        if (rel.str < m->string_count && d.str_live[rel.str]) m->str_relocs[kept++] = rel;
    }
    m->str_reloc_count = m->str_reloc_cap = kept;
    return ok;
}

}  // namespace

void vesk_set_dce(int on) { g_dce_enabled.store(on != 0, std::memory_order_relaxed); }

int vesk_dce_enabled() { return g_dce_enabled.load(std::memory_order_relaxed); }

// Compares by length and bytes, so the function's name needs no terminating null; a function
// without a name matches nothing.
bool name_is(const TacFn *fn, const char *text) {
    size_t n = std::strlen(text);
    return fn->name && fn->name_len == n && std::memcmp(fn->name, text, n) == 0;
}

// A nonempty symbol takes the place of the name entirely: a function named __veskrt_alloc that
// carries another symbol does not match.
bool import_is(const TacFn *fn, const char *text) {
    size_t n = std::strlen(text);
    if (fn->symbol && fn->symbol_len) return fn->symbol_len == n && std::memcmp(fn->symbol, text, n) == 0;
    return name_is(fn, text);
}

// The name must be longer than the prefix, so a function called just "__test_" does not count as a
// test.
bool name_starts(const TacFn *fn, const char *text) {
    size_t n = std::strlen(text);
    return fn->name && fn->name_len > n && std::memcmp(fn->name, text, n) == 0;
}

// Replaces any body, machine code included, with a trap and a return. The parameter count is kept,
// so existing calls still fit the signature, and regs shrinks to the parameters because the new
// body defines no register.
bool make_trap_body(TacFn *fn, u32 message) {
    fn->asm_ = nullptr;
    fn->inline_ = 0;
    fn->locals = 0;
    fn->blocks = nullptr;
    fn->block_count = 0;
    fn->block_cap = 0;
    fn->regs = fn->params;
    TacBasicBlock *b = tac_block_create(fn);
    // A block without an arena is how a failed creation shows here.
    if (!b->arena) return false;
    TacIns trap = tac_ins(TAC_TRAP, kTacNoReg, tac_imm(message), tac_none(), 0);
    TacIns ret = tac_ins(TAC_RET, kTacNoReg, tac_none(), tac_none(), 0);
    return tac_block_emit(b, &trap) && tac_block_emit(b, &ret);
}

// Returns 1 only when the pass ran to its end; 0 covers a module that was skipped as well as a
// lack of memory.
int tac_dce(TacModule *m, const DceOptions *options) {
    if (!m || !vesk_dce_enabled() || m->dce_done) return 0;
    bool library = options && options->library;
    if (!library && !has_entry(m)) return 0;

    Heap heap;
    Dce d;
    d.m = m;
    d.kill = options ? options->kill : nullptr;
    d.fn_count = m->fns_count;
    u64 params = 0;
    u32 max_blocks = 0, max_params = 0;
    for (u32 f = 0; f < m->fns_count; f++) {
        params += m->fns[f].params;
        if (m->fns[f].block_count > max_blocks) max_blocks = m->fns[f].block_count;
        if (m->fns[f].params > max_params) max_params = m->fns[f].params;
    }
    d.live = heap.array<u8>(d.fn_count);
    d.queued = heap.array<u8>(d.fn_count);
    d.visited = heap.array<u8>(d.fn_count);
    d.str_live = heap.array<u8>(u64(m->string_count) + 1);
    d.param_base = heap.array<u32>(d.fn_count);
    d.cells = heap.array<Cell>(params);
    d.slot = heap.array<i64>(params);
    d.never_written = heap.array<u8>(params);
    d.work = heap.array<u32>(d.fn_count);
    d.str_work = heap.array<u32>(m->string_count);
    d.reloc_head = heap.array<u32>(m->string_count);
    d.reloc_next = heap.array<u32>(m->str_reloc_count);
    d.reach = heap.array<u8>(max_blocks);
    d.block_queue = heap.array<u32>(max_blocks);
    d.store_at = heap.array<u32>(max_params);
    // Nothing in the module has been changed yet, so giving up here leaves it intact.
    if (!heap.ok) return 0;

    // Running sum of the parameter counts: functions with 2, 0 and 3 parameters start at cells 0,
    // 2 and 2. The base must be stored before prepare_parameters, which indexes through it.
    u32 base = 0;
    for (u32 f = 0; f < d.fn_count; f++) {
        d.param_base[f] = base;
        base += m->fns[f].params;
        d.prepare_parameters(f);
    }
    std::memset(d.reloc_head, 0xFF, u64(m->string_count) * sizeof(u32));
    // Each relocation is put at the head of its string's list, so going backward leaves the lists
    // in table order.
    for (u32 r = m->str_reloc_count; r-- > 0;) {
        const TacStrReloc &rel = m->str_relocs[r];
        d.reloc_next[r] = kTacNoIndex;
        if (rel.str >= m->string_count) continue;
        d.reloc_next[r] = d.reloc_head[rel.str];
        d.reloc_head[rel.str] = r;
    }

    for (u32 f = 0; f < d.fn_count; f++)
        if (d.is_root(f, library)) d.make_live_varying(f);
    for (u32 c = 0; m->comps && c < m->comp_count; c++) {
        const TacComp &comp = m->comps[c];
        // The generated functions of a scriptable component are kept even if no call in the module
        // names them; a negative index means there is no such function.
        if (!comp.scriptable) continue;
        const i32 generated[] = {comp.alloc,      comp.free,      comp.vtable,   comp.init_vars, comp.drop_fields,
                                 comp.init_props, comp.init_view, comp.on_mount, comp.on_unmount};
        for (i32 f : generated)
            if (f >= 0) d.make_live_varying(u32(f));
    }
    // Runs until no function is waiting. This ends because live flags are only ever set and cells
    // only rise, so each function can be queued a limited number of times.
    while (d.work_count) {
        u32 f = d.work[--d.work_count];
        // Cleared before the walk, so that a recursive call which raises this function's own cells
        // can queue it again.
        d.queued[f] = 0;
        if (!d.visited[f]) {
            d.visited[f] = 1;
            d.scan_references(f);
        }
        d.walk_blocks(f);
    }

    if (options && options->report) report(d, options->report, heap);
    // Set before the removal, so that a removal that fails halfway is not followed by a second run
    // over trap bodies.
    m->dce_done = 1;
    if (!remove_dead(d)) return 0;
    tac_debug_verify(m, "dead-code elimination");
    return 1;
}
