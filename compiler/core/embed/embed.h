// The embedding interface: the sealed sandbox profile of a host (VmContext), the scripts loaded
// against it (VmInstance) with their shared program cache, and what a run and a host call keep.
// Its records, field by field.
//
// Conventions:
// - Every record is heap memory made by the host's calls and freed by them; a text the host
//   hands in is copied (with a NUL after it).
// - A context is filled and sealed by one thread; its lock guards only the program cache and
//   the live count, so that instances on several threads load, unload and are made or
//   destroyed at once. An instance is used by one thread at a time.
// - Every context and instance is in the table of live objects from its creation to its
//   destruction; an export refuses a pointer the table does not hold (embed/live.h).
#pragma once

#include <shared_mutex>

#include "embed/platform.h"
#include "front/arena.h"
#include "tac/tac.h"
#include "veskvm100.h"

struct Vm;
struct HostSources;

// ---------------------------------------------------------------------------------------------
// Contexts

// A text the embedding owns: heap, NUL-terminated.
struct EvText {
    char *text;
    u32 len;
};

// One C function the host bound to a host module's function.
struct HostEntry {
    EvText name;
    HostFn fn;            // may be null: the script's call then fails
    u64 string_mask;      // bit i: parameter i of the declared function is a string (a function
                          // has at most 64 parameters)
    u32 param_count;
    u32 words;            // argument words of a direct call: one a parameter, two a string
    u8 bound;             // the seal found its declaration
    u8 wrapper;           // its values cross as slot arrays, in the counts below
    u32 slots;            // 64-bit argument slots, as the seal planned them
    u32 strings;          // string arguments
    u32 result_slots;     // 64-bit result slots
    u32 result_strings;   // string results
};

// A module of the host's, imported by scripts as "host:<name>".
struct HostModule {
    EvText name;
    EvText iface;         // its module interface text
    char *source;         // the source the seal generated from it, or null
    i64 source_len;
    HostEntry *entries;
    u32 entry_count;
    u32 entry_cap;
};

// Declarations a host module's interface qualifies with a module that is no host module,
// imported as "host-types:<name>".
struct HostTypesModule {
    EvText name;
    char *source;
    i64 source_len;
};

struct CachedProgram;

// The sandbox profile of a host.
struct VmContext {
    EvText name;
    u32 flags;               // the VmContextFlags it allows (VESKVM_ in veskvm100.h)
    VmLimits limits;         // memory, call depth, iterations, instructions, string length; 0 none
    HostModule *hosts;       // in the order the host added them; a module's index is its position
    u32 host_count;
    u32 host_cap;
    HostTypesModule *types;  // made by the seal
    u32 type_count;
    EvText *modules;         // the standard modules scripts may import
    u32 module_count;
    u32 module_cap;
    EvText *search;          // the directories script modules are sought in, in order
    u32 search_count;
    u32 search_cap;
    EvText stdlib;           // the standard library directory; text null for none
    u8 relative_imports;     // script imports may begin with "./"
    u8 sealed;               // the seal succeeded: the context takes no more additions
    u8 closed;               // destroyed while instances lived: freed with the last of them
    const char *fault;       // the text explaining the last seal failure, or null
    u32 fault_len;
    char *fault_owned;       // the fault the seal composed, when it did
    CachedProgram *cache;    // programs instances use, most recent first
    std::shared_mutex lock;  // taken exclusively: the cache and the live count
    u64 live;                // instances made against it and not yet destroyed
};

// ---------------------------------------------------------------------------------------------
// Loading

// A module a loaded program was built from, looked at again when the program is taken from
// the cache.
struct EvDependency {
    EvText name;   // the module's name as the host's reader is asked for it, or a file's final path
    u64 hash;      // FNV-1a of its text then (0: it was not there)
    u8 file;       // the module came from a file of a search or standard library directory
};

// A compiled program, shared by the instances that loaded the same text under the same name.
struct CachedProgram {
    u64 key;
    EvText text;              // the script's text
    EvText name;              // its name
    Arena *arena;             // the compile's, holding the program
    TacModule *module;        // the linked program
    EvText *kept;             // texts the compile keeps alive (the script, imported texts, paths)
    u32 kept_count;
    EvDependency *deps;
    u32 dep_count;
    i32 refs;                 // instances that use it (under the context's lock)
    CachedProgram *next;
};

// A module that is the script's own code: the root, a text from the host's reader, or a file
// of a search directory.
struct EvScriptFile {
    const char *name;         // its module path in the compile (one of the kept texts)
    i32 search;               // the search directory it was found in, or -1
};

// One diagnostic of a load.
struct VmDiag {
    i64 stage;                // VESKVM_STAGE_
    i64 line;
    i64 column;
    i64 reserved;             // always 0
    i64 warning;              // 1 when the diagnostic is not an error
    EvText message;
    EvText file;
};

// The host's allocator, used for every machine made after it was given when both functions are.
struct HostAllocator {
    HostAllocateFn allocate;
    HostFreeFn free;
    u64 allocate_user;
    u64 free_user;
    u64 shared;
    u8 set;
};

// ---------------------------------------------------------------------------------------------
// Runs and errors

enum VmRunState : u32 {
    EV_RUN_NONE = 0,      // nothing started
    EV_RUN_STARTED = 1,   // an entry run is pending or suspended
    EV_RUN_ENDED = 2,     // the entry run finished or failed
    EV_RUN_OBJECTS = 3,   // the machine serves component objects
};

struct VmErrorFrame {
    EvText function;
    EvText file;
    i64 line;
};

// The error of the last run, read through __veskvm_error and __veskvm_frame.
struct VmErrorRecord {
    i64 error_class;      // VESKVM_ERROR_, 0 for none
    i64 line;
    i64 column;
    EvText message;
    EvText file;
    VmErrorFrame *frames;  // innermost first
    u32 frame_count;
};

// ---------------------------------------------------------------------------------------------
// Component objects

// A slot of an instance's object table.
struct VmObject {
    u64 object;           // the address the component's alloc function returned
    i32 comp;             // its component, an index into the program's descriptors
    u32 generation;       // 0: the slot is free
};

// What a component's handler of one name was found to be (misses are kept too).
struct EvHandler {
    i32 comp;
    EvText name;          // the handler's name as the host asked for it
    i32 fn;               // its function, or -1 when the component has none
    u8 counted;           // a flat wrapper's slot counts below were read
    u32 counts[4];        // a flat wrapper's argument slots, argument strings, result slots and
                          // result strings, as its compile recorded them
};

// ---------------------------------------------------------------------------------------------
// Instances

struct VmInstance {
    VmContext *context;
    u64 user;                  // the host's, given at creation
    HostAllocator allocator;
    HostReadFn reader;         // may be null
    u64 reader_user;
    CachedProgram *program;    // the program in use, or null
    TacModule *module;         // its linked program
    // A load in progress: what its compile keeps, the modules it read, the script's own files.
    Arena *compile_arena;
    EvText *kept;
    u32 kept_count;
    u32 kept_cap;
    EvDependency *deps;
    u32 dep_count;
    u32 dep_cap;
    EvScriptFile *scripts;
    u32 script_count;
    u32 script_cap;
    Vm *vm;                    // the machine of the run, or null
    u32 run_state;             // VmRunState
    u32 entry;                 // the entry function's index
    u8 entry_returns;          // the entry returns i32, the exit code
    i64 exit_code;
    i32 *init_queue;           // the initialisers still to run before the entry
    u32 init_count;
    u32 init_pos;
    i64 deadline;              // microseconds of the performance counter; 0 none
    i64 dispatch_budget;       // microseconds, 0 none
    u8 hard_deadline;          // the deadline traps instead of suspending
    VmDiag *diags;             // of the last load
    u32 diag_count;
    u32 diag_cap;
    i32 stage;                 // the stage diagnostics are recorded at now
    VmErrorRecord error;
    const HostEntry **entry_cache;  // per function of entry_cache_of: its bound entry, or null
    const TacModule *entry_cache_of;
    u8 *entry_cached;          // per function: the slot was looked up
    EvText *returned;          // the strings host code handed over in the current call
    u32 returned_count;
    u32 returned_cap;
    u64 *result_records;       // the records of the last direct call's results (program blocks
    u32 result_record_count;   // of the machine), freed at the next host call
    u32 result_record_cap;
    u8 in_host_call;
    u8 park;                   // a host function asked the run to stop after it returns
    EvJumpBuf trap_resume;     // where a host trap continues: the trap-catching entry
    u8 trap_armed;
    char trap_message[512];
    char trap_line[768];       // the machine's error text of a host trap
    u8 in_object_call;         // an object call runs
    // Component objects (run state EV_RUN_OBJECTS).
    VmObject *objects;
    u32 object_count;
    u32 object_cap;
    u8 objects_live;           // the machine serves objects
    u8 init_failed;            // an initialiser failed: every spawn fails until the next load
    u8 crashed;                // the last object call's failure was caught
    i64 dispatch_result;
    EvText dispatch_string;    // the last dispatch's string result
    EvHandler *handlers;       // the handler cache, for handlers_of
    u32 handler_count;
    u32 handler_cap;
    const TacModule *handlers_of;
    EvText *flat_strings;      // the last flat dispatch's string results
    u32 flat_string_count;
    u32 flat_string_cap;
    // Save and restore: the host's callback while one runs.
    SerialFn serial;
    u64 serial_user;
    char serial_component[128];  // the component restored, for the retyped warning
};

// ---------------------------------------------------------------------------------------------
// Shared helpers of the embedding

// A heap copy of a host's text (length 0 or less: the empty text); false when memory failed.
bool ev_text_copy(EvText *out, const char *text, i64 len);
void ev_text_free(EvText *t);
// 64-bit FNV-1a of the bytes from the embedding's basis; 0 counts as 1.
u64 ev_hash(const char *bytes, u64 len);
// Grows a heap array by doubling from first so that it holds need entries; false when it
// cannot.
bool ev_grow(void **array, u32 *cap, u32 need, u32 first, u64 size);

// Adds a diagnostic of the load (texts copied; null is the empty text).
void ev_diag_add(VmInstance *in, i64 stage, bool warning, i64 line, i64 column, const char *message, const char *file);
// Frees the diagnostics of the last load.
void ev_instance_free_diags(VmInstance *in);
// Releases a program an instance used: at no user left it leaves the cache and is freed.
void ev_program_release(VmContext *c, CachedProgram *p);
void ev_program_free(CachedProgram *p);
// Ends the run (runs.cpp): the machine destroyed, the run state cleared.
void ev_end_run(VmInstance *in);
// Clears the error record.
void ev_error_clear(VmInstance *in);
// Sets the error record from the machine's error.
void ev_error_take(VmInstance *in);
// Sets the error record to a class-1 message without a place.
void ev_error_say(VmInstance *in, const char *message);
// The host-call hook of an instance's machine (host_calls.cpp).
u64 ev_host_call(Vm *vm, u32 fn, const u64 *args, const u32 *kinds, u32 argc, void *result);
// Empties the strings host code handed over.
void ev_returned_clear(VmInstance *in);
// Frees the records of the last direct call's string results.
void ev_result_records_free(VmInstance *in);
// The instance host code runs for on this thread, or null; set around every call into host code.
VmInstance *ev_current();
VmInstance *ev_set_current(VmInstance *in);
// Unloads the instance's program (its run ended first).
void ev_unload(VmInstance *in);
// Makes the machine of the instance's program under the context's limits, with its queue of
// initialisers (runs.cpp); false when it cannot.
bool ev_make_vm(VmInstance *in);
// Makes the string record (24 bytes of the machine's) hold a copy of the text, in the machine's
// memory; false after a trap.
bool ev_make_string(Vm *vm, u64 *record, const char *text, u64 len);
// Component objects (objects.cpp).
// A bounded call of the machine's function, caught: false after recording its failure.
bool ev_object_call(VmInstance *in, i32 fn, const u64 *args, u32 argc, u64 *out, i64 budget);
// Spawns an object of the named component: its handle, or a VmSpawnCode.
i64 ev_spawn(VmInstance *in, const char *name, u32 len);
// Frees the object of a valid handle, its end run as object calls.
void ev_despawn(VmInstance *in, VmHandle h);
// The slot of a valid handle, or null.
VmObject *ev_object_of(VmInstance *in, VmHandle h);
// The component's function named "<component>__<name>" with a body, through the cache; -1 none.
EvHandler *ev_handler(VmInstance *in, i32 comp, const char *name, u32 len);
// Ends every live object (reset), then frees the table and what the objects family keeps.
void ev_objects_teardown(VmInstance *in);
void ev_objects_free(VmInstance *in);
// A script's serial call (op, name address, name length, a, b) while a save or restore runs
// (serial.cpp); 0 at any other time.
u64 ev_serial_call(VmInstance *in, Vm *vm, const u64 *args, u32 argc);
// Frees a context's records (its cache, modules, texts) and the context itself.
void ev_context_free(VmContext *c);
