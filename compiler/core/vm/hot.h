// Hot reload in the VM: the state of a Vm whose run has a driver, the instances it tracks, the
// keys and fingerprints that match functions of two builds, the poll, the changes that need a
// restart and the merge of a new program into the running one.
//
// Conventions:
// - Everything here runs on the Vm's own thread, inside the program's call of the poll; a Vm
//   with hot state has no workers, never optimises and caches no extern addresses or plans.
// - Hashes are 64-bit FNV-1a over bytes; they live in one process and are never stored.
// - Every line printed starts with "hot: ", goes to standard error and is flushed at once.
#pragma once

#include "vm/vm.h"

// One live component instance.
struct HotInstance {
    u8 *ptr;    // the instance (a program block of the Vm)
    u32 bytes;  // its allocation, slack included
};

// The live instances of one component, in allocation order.
struct HotInstanceList {
    HotInstance *entries;
    u32 count;
    u32 capacity;  // 8, then doubling
};

// A block a reload replaced while something may still point into it; freed with the Vm.
struct HotKept {
    void *block;
    u64 size;
};

// The arrays of the running program the VM made in place of the program's own; the program's
// own (and those of earlier reloads, when nothing can point into them) are given back as a
// reload replaces them.
struct HotOwned {
    TacFn *fns;
    u32 fns_cap;
    char **strings;
    u32 *string_lens;
    u32 string_cap;
    TacStrReloc *str_relocs;
    u32 str_reloc_cap;
    CabiSig **cabi_sigs;
    u32 cabi_sig_cap;
    TacGlobal *globals;
    u32 global_cap;
    TacComp *comps;
    u32 comp_cap;
    const char **stems;
    u32 *stem_lens;
    const char **stem_paths;
    u32 stem_cap;
};

struct VmHotState {
    HotDriver *driver;            // the run's driver (never written by the VM)
    u32 *owner;                   // per function: its component's index + 1, 0 for none
    u8 *role;                     // per function: 1 some component's alloc function, else 0
    u32 table_count;              // entries of owner and role
    HotInstanceList *instances;   // per component of the running program
    u32 comp_count;               // lists (a reload never adds or removes components)
    u8 *retired;                  // per function slot: 1 for the kept old code of a function
                                  // that was running when a reload replaced it; or null
    u32 retired_count;
    HotKept *kept;                // replaced blocks, freed with the Vm
    u32 kept_count;
    u32 kept_capacity;
    HotOwned owned;               // arrays of the running program that are the VM's
    TacModule original;           // the program's own header, put back when the Vm goes
    u8 merged;                    // a reload was applied: original holds the header
    u8 **watch;                   // while a merge runs the program's code: the instances it
    u32 watch_count;              //   will touch (one released meanwhile is cleared)
};

// The functions of one program by derived key, built for one poll.
struct HotFnIndex {
    u64 *keys;   // per function its derived key; 0 for a skipped (retired) slot
    i32 *slots;  // function index + 1, 0 for empty
    u32 mask;    // slots - 1
    u32 count;   // functions
};

// The string relocations of a program by the string they lie in, so that a string's print
// finds its words without a walk over every relocation.
struct HotRelocs {
    u32 *first;  // per string: index + 1 of its first relocation, 0 for none
    u32 *next;   // per relocation: index + 1 of the next one of the same string, 0 for none
    u32 strings;
    u32 relocs;
};

// ---------------------------------------------------------------------------------------------
// State and instances (hot_state.cpp)

// The state with an empty list per component and the tables of the program's functions, or
// null when memory ran out (the program then runs without hot reload).
VmHotState *vm_hot_create(Vm *vm, HotDriver *driver);
// Frees the state, the blocks it kept and the arrays it made, and gives the program its own
// header back; instances are program blocks and go with the Vm's blocks.
void vm_hot_destroy(Vm *vm, VmHotState *hot);
// Fills owner and role (table_count entries each) for the module's functions.
void index_fns_into(const TacModule *m, u32 *owner, u8 *role, u32 count);
// The extra bytes of every instance of a component: slack rounded up to 8, or with slack 0 the
// var area rounded up to 8 and at least 64.
u32 vm_hot_extra(u32 slack, u32 size, u32 vars_offset);
// At a call of function fn: when it is a component's alloc function the VM makes the instance
// itself (zeroed, with room to grow, counted and charged, tracked) and answers true with it in
// *out (null with the error set when memory ran out); false for any other function.
bool vm_hot_alloc(Vm *vm, u32 fn, u64 *out);
// Whether the VM answers calls of the function itself (a component's alloc function).
bool vm_hot_answers(const Vm *vm, u32 fn);
// A program block is being released: an instance among it is no longer tracked.
void vm_hot_forget(Vm *vm, u64 block);
// Keeps a replaced block until the Vm goes; false when the list cannot take it.
bool vm_hot_keep_room(Vm *vm, u32 more);
void vm_hot_keep(Vm *vm, void *block, u64 size);

// The poll: true when a reload was applied. A poll from inside component code leaves a trap.
bool vm_hot_poll(Vm *vm);

// ---------------------------------------------------------------------------------------------
// Keys, fingerprints and labels (hot_keys.cpp)

inline constexpr u64 kHotBasis = 0xcbf29ce484222325ull;
u64 hot_bytes(u64 h, const void *bytes, u64 n);
u64 hot_mix32(u64 h, u32 v);
u64 hot_mix64(u64 h, u64 v);

// Module path, name, receiver and symbol: the same for a function of two builds.
u64 fn_key(const TacModule *m, const TacFn *fn);
// What decides whether a function changed: its shape, flags, register and local types and
// instructions, with indices that differ between builds replaced by what they name.
// relocs may be null (then every relocation is looked at).
u64 fn_print(const TacModule *m, const TacFn *fn, const HotRelocs *relocs = nullptr);
u64 str_print(const TacModule *m, u32 string, u32 depth, const HotRelocs *relocs = nullptr);
bool hot_relocs_build(Vm *vm, HotRelocs *out, const TacModule *m);
void hot_relocs_free(Vm *vm, HotRelocs *r);
// The component the function belongs to by its name or receiver, or -1.
i32 comp_of_fn(const TacModule *m, const TacFn *fn);
// The component of `in` that corresponds to component n of `from` (same name and occurrence).
i32 find_comp(const TacModule *in, const TacModule *from, u32 n);
// The global of `in` that corresponds to global n of `from`, or -1.
i32 find_global(const TacModule *in, const TacModule *from, u32 n);

// With the state, retired slots are skipped. False when memory ran out.
bool fn_index_build(Vm *vm, HotFnIndex *ix, const TacModule *m, const VmHotState *hot);
// The function of the index with the derived key, or -1.
i32 fn_index_find(const HotFnIndex *ix, u64 key);
void fn_index_free(Vm *vm, HotFnIndex *ix);

// stem.receiver.name (stem only for a module other than the root, receiver when present).
char *fn_label(const TacModule *m, const TacFn *fn, char buf[300]);
// "hot: fn <label> <message>".
void say_fn(const TacModule *m, const TacFn *fn, const char *message);
// A line on standard error, flushed.
void hot_say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------------------------
// Changes that need a restart (hot_refuse.cpp) and the merge (hot_apply.cpp)

// The two programs of one poll: the running one and the new build, their functions by key,
// their relocations by string, and what the check found changed.
struct HotPair {
    Vm *vm;
    TacModule *p;             // the running program
    TacModule *q;             // the new build
    HotFnIndex old_ix;        // p's functions, retired slots skipped
    HotFnIndex new_ix;        // q's functions
    HotRelocs p_relocs;
    HotRelocs q_relocs;
    u8 *changed_comps;        // per component of q
    u8 *changed_fns;          // per function of q
};

// True with one line printed when the new program cannot be merged; otherwise the changed
// components and functions are marked.
bool hot_refused(HotPair *pair);

enum HotApply : u32 {
    HOT_APPLIED = 0,
    HOT_NOT_APPLIED = 1,  // nothing was changed (a line said why)
    HOT_FAILED = 2,       // the program's own code failed during the merge: the error is set
};
// Merges q into p. Everything that can run out of memory is made before anything changes.
HotApply hot_apply(HotPair *pair);

// Whether the coroutine suspended in the old frame can go on in the new layout, at which points.
bool carry_points(const u8 *frame, const TacCompFrame *old_layout, const TacCompFrame *new_layout, u32 *old_point,
                  u32 *new_point);
