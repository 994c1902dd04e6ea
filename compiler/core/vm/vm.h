// The virtual machine: runs a linked TacModule in place. Its records, field by field: the Vm
// itself, what a creator hands it, its hooks, the prepared form of a function and the frames
// of its one register stack.
//
// Conventions:
// - A Vm is used by one thread at a time. Its worker clones run on threads of their own and
//   share the program, the globals, the program blocks, the prepared functions and the
//   library table with it (under the worker share's locks); two Vm families share nothing but
//   the (read-only) program, the callback pool and the process-wide defaults, which the front
//   ends set before any Vm exists.
// - Every block the Vm makes comes from the host allocator when the creator gave one (with
//   32 bytes in front of the payload that the host counts in its sizes), else from the C heap.
// - Failures are left in the Vm: a trap (`trapped` set, `error` a whole line ending in a
//   newline, `trap_kind` saying which) or a plain VM error (a short text).
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "tac/tac.h"

struct Vm;
struct VmFuelMap;
struct VmHotState;
struct VmPlanEntry;
struct VmSandbox;

// ---------------------------------------------------------------------------------------------
// What creators hand in

typedef void *(*VmAllocFn)(void *user, u64 size);           // a block of size bytes, or null
typedef void (*VmFreeFn)(void *user, void *block, u64 size); // size as it was asked for
// An extern answered by the creator: (Vm, function index, argument values, their kinds or
// null, argument count, result area or null) -> the 64-bit result; a failure is left in
// the Vm's error.
typedef u64 (*VmExternHook)(Vm *vm, u32 fn, const u64 *args, const u32 *kinds, u32 argc, void *result);
// Whether the call of the callee at the position may go on; a refusal sets the error.
typedef bool (*VmCallGate)(Vm *vm, u32 callee, SrcPos pos);
// Asked every 256 calls and loop back-edges of a checked run: 0 go on, 2 end the run with
// the time-budget trap, any other answer suspends it.
typedef i32 (*VmCheckHook)(Vm *vm);

// The hot-reload driver of the run command (vm/hot.h): asked at every poll of the program for
// a new build, which must stay valid for the rest of the run.
struct HotDriver {
    TacModule *(*rebuild)(void *user);  // the rebuilt program, or null when nothing changed
    void *user;                         // handed to both callbacks
    u32 slack;                          // extra bytes for every component instance
    const char *changed_type;           // a type whose layout changed in the last rebuild, or null
    void (*applied)(void *user);        // told after a reload was applied
};

struct VmOptions {
    const char *lib_dir;     // library directory, not NUL-terminated; null: empty
    u32 lib_dir_len;         // more than 511 is cut to 511
    const char *home_dir;    // NUL-terminated, null: empty; at most 511 bytes are kept
    const char *const *argv; // the program's arguments (referenced, not copied)
    u32 argc;
    HotDriver *hot;          // hot reload: no optimising, no worker threads
    VmAllocFn alloc_fn;      // the host allocator, used only when both callbacks are set
    VmFreeFn free_fn;
    VmAllocFn alloc_zeroed_fn;  // a zeroed block of the same host, or null: the VM clears what
                                // alloc_fn gives (every page of a large global touched)
    void *alloc_user;        // handed to all three
    u8 optimize;             // optimise functions before their first run
    i64 fuel;                // above 0: the instruction limit, and the checked loop
    u8 comptime;             // a compile-time run; forbids worker threads
    u8 native;               // runs a program as vesk run does: may load native libraries
                             // (never for compile-time runs)
    u8 sandboxed;            // an embedded script's: every access of the program stays in memory
                             // the machine owns or was lent (vm/sandbox.h), the runtime bridge's
                             // allocations are served from its own accounted memory, and no
                             // worker thread starts
};

enum VmTrapKind : u32 {
    VM_TRAP_PLAIN = 0,         // every trap without a kind of its own
    VM_TRAP_ITERATIONS = 1,    // "iteration limit exceeded"
    VM_TRAP_INSTRUCTIONS = 2,  // "instruction limit exceeded"
    VM_TRAP_MEMORY = 3,        // "memory limit exceeded", "out of memory"
    VM_TRAP_DEPTH = 4,         // "stack overflow"
    VM_TRAP_STRING = 5,        // "string length limit exceeded"
    VM_TRAP_HOST = 6,          // a host function trapped (set by the embedding interface)
    VM_TRAP_TIME = 7,          // "time budget exceeded"
};

// One live frame at the latest error, innermost first.
struct VmTraceRow {
    u32 fn;      // function index
    SrcPos pos;  // the frame's current instruction, zeros when unknown
};

// ---------------------------------------------------------------------------------------------
// Prepared functions

// What one decoded instruction does. The plain and the checked loop read the same decoded
// array: `op` is the instruction's own meaning, `fop` what the plain loop runs there (op, or
// a form fused with the next instruction, which the plain loop then skips). The checked loop
// runs a fused form too, unless it is marked plain only, when the fuel left covers it.
#define VM_OP_LIST(X)                                                                          \
    X(NOP)      /* nothing */                                                                  \
    X(REGOVF)   /* a register outside the frame: the "register overflow" error */             \
    X(END)      /* after the last instruction: return 0 */                                     \
    X(RET)      /* return r[a] */                                                              \
    X(RETM)     /* return r[a] of a function whose result is a string or a pair */            \
    X(RET0)     /* return 0 */                                                                 \
    X(CONST)    /* r[d] = k */                                                                 \
    X(MOV)      /* r[d] = r[a]: locals, and arguments staged in the next frame */             \
    X(ADD) X(SUB) X(MUL) X(AND) X(OR) X(XOR) X(SHL) X(SAR) X(SHR)                              \
    X(ADDI) X(SUBI) X(MULI) X(ANDI) X(ORI) X(XORI) X(SHLI) X(SARI) X(SHRI)                     \
    X(EQ) X(NE) X(LT) X(LE) X(GT) X(GE) X(LTU) X(LEU) X(GTU) X(GEU)                            \
    X(EQI) X(NEI) X(LTI) X(LEI) X(GTI) X(GEI) X(LTUI) X(LEUI) X(GTUI) X(GEUI)                  \
    X(FADD) X(FSUB) X(FMUL) X(FDIV) X(FSQRT)                                                   \
    X(FEQ) X(FNE) X(FLT) X(FLE) X(FGT) X(FGE)                                                  \
    X(JUMP)     /* ip += k */                                                                  \
    X(BRANCH)   /* ip += low or high half of k as r[a] is non-zero or zero */                 \
    X(BEQ) X(BNE) X(BLT) X(BLE) X(BGT) X(BGE) X(BLTU) X(BLEU) X(BGTU) X(BGEU)                  \
    X(BEQI) X(BNEI) X(BLTI) X(BLEI) X(BGTI) X(BGEI) X(BLTUI) X(BLEUI) X(BGTUI) X(BGEUI)        \
    /* a jump to a fused comparison: jump, then compare and branch there (plain only) */       \
    X(JBEQ) X(JBNE) X(JBLT) X(JBLE) X(JBGT) X(JBGE) X(JBLTU) X(JBLEU) X(JBGTU) X(JBGEU)        \
    X(JBEQI) X(JBNEI) X(JBLTI) X(JBLEI) X(JBGTI) X(JBGEI) X(JBLTUI) X(JBLEUI) X(JBGTUI) X(JBGEUI) \
    X(DIV) X(MOD) X(DIVU) X(MODU) /* r[d] = r[a] op r[b], 64-bit; 0 and -1 go out of line */   \
    X(DIVI) X(MODI) X(DIVUI) X(MODUI) /* by an immediate that is neither 0 nor -1 */           \
    X(LD64) X(LDU8) X(LDS8) X(LDU16) X(LDS16) X(LDU32) X(LDS32) /* r[d] = [r[a] + k] */         \
    X(ST64) X(ST32) X(ST16) X(ST8)  /* [r[a] + k] = r[b] */                                    \
    X(GLOAD)    /* r[d] = global slot k */                                                     \
    X(GSTORE)   /* global slot k = r[b] */                                                     \
    X(GADDR)    /* r[d] = address of global slot k */                                          \
    X(LADDR)    /* r[d] = address of window slot k */                                          \
    X(ALLOCA)   /* clear a bytes of the frame at byte k, r[d] = their address */              \
    X(ARG)      /* stage r[a] in the Vm's argument slot b with kind k */                       \
    X(SBUILD)   /* string_build of the pieces at r[a] into the string at r[b] (the rest is the */ \
                /* instruction's own) */                                                       \
    X(CALL)     /* call the prepared function k, its arguments already in its window but */  \
                /* the last a parameters */                                                    \
    X(CALLX)    /* any other call, out of line */                                              \
    X(NCALL)    /* call extern a in registers alone, arguments from window slot b, shape k */  \
    X(GENERIC)  /* any other instruction, out of line */                                     \
    X(LEAFRET)  /* the return of a leaf run without a frame: r[a] to the caller (plain only) */ \
    X(MULADD)   /* MULI, then the ADD after it, as one step */                                 \
    X(MOV2)     /* MOV, then the MOV after it */                                               \
    X(ADDIMOV) X(SUBIMOV) /* ADDI or SUBI, then the MOV of its result */                      \
    X(MULADDLD) X(MULADDST) /* MULADD, then the LD64 or ST64 at the sum */                   \
    X(ADDIJ) X(SUBIJ) /* ADDI or SUBI, then the JUMP after it */                               \
    X(ADDI2)    /* ADDI, then the ADDI after it */                                             \
    /* FMUL, or LD64, then the FADD, FSUB or FMUL reading its result as operand a (A) or b */  \
    /* (B) */                                                                                  \
    X(FMULADDA) X(FMULADDB) X(FMULSUBA) X(FMULSUBB)                                            \
    X(LDFADDA) X(LDFADDB) X(LDFSUBA) X(LDFSUBB) X(LDFMULA) X(LDFMULB)                          \
    X(FADDST)   /* FADD, then the ST64 of its result */                                        \
    X(ADDRET)   /* ADD, then the RET after it */                                               \
    X(LD2) X(ST2) /* LD64 or ST64, then another at the same base register */                   \
    /* MULADDLD, then a comparison of the element fused with its branch */                     \
    X(MLBEQ) X(MLBNE) X(MLBLT) X(MLBLE) X(MLBGT) X(MLBGE)                                    \
    /* that, where the branch goes on to a counter step and a jump back: the whole loop (a */  \
    /* checked loop counts every round) */                                                     \
    X(SCANEQ) X(SCANNE) X(SCANLT) X(SCANLE) X(SCANGT) X(SCANGE)                              \
    /* MULADDLD, then a comparison of the element with an immediate fused with its branch (a */ \
    /* tag tested) */                                                                          \
    X(MLBEQI) X(MLBNEI) X(MLBLTI) X(MLBLEI) X(MLBGTI) X(MLBGEI)

enum VmOpId : u16 {
#define VM_OP_ENUM(name) V_##name,
    VM_OP_LIST(VM_OP_ENUM)
#undef VM_OP_ENUM
        V_COUNT
};
static_assert(V_COUNT <= 256, "an opcode of the decoded form is one byte");

// The loop a function's decoded code was made for: its handlers, and which instructions it
// runs as one step.
enum VmLoopKind : u8 {
    VM_LOOP_PLAIN = 0,
    VM_LOOP_CHECKED = 1,
    VM_LOOP_SANDBOXED = 2,  // the checked loop of a compile-time machine
};

// One decoded instruction: registers, locals and frame storage are slots of the frame's
// window (registers from 0, locals after them, then the storage bytes).
struct VmOp {
    const void *h;  // the handler of the loop the code was made for (threaded code), or null;
                    // in a checked loop, where a run starts, the handler's entry that counts
                    // the run's fuel first
    u8 op;          // VmOpId of the instruction alone
    u8 fop;         // VmOpId the loop runs here: a fused form, or op
    u16 seg;        // checked loops: the instructions counted for the run that starts here,
                    // which is entered only at its start and left only after its last
                    // instruction (a jump, a call, an out-of-line step) or by a trap; 0 where
                    // no run starts
    u32 d;          // destination slot
    u32 a;          // slot of operand a, or a count
    u32 b;          // slot of operand b, or a count
    i64 k;          // immediate, byte offset, relative targets (then low, else high), or a
                    // VmPreparedFn pointer
};
static_assert(sizeof(VmOp) == 32, "two decoded instructions per cache line");

// How a function's result reaches its caller.
enum VmRetMode : u8 {
    VM_RET_VALUE = 0,   // the 64-bit value
    VM_RET_STRING = 1,  // the address of a string value, copied into the call's slot
    VM_RET_PAIR = 2,    // the address of an optional or fallible pair, copied to the caller's d
};

// One function as the loops run it, made on its first call.
struct VmPreparedFn {
    u32 *block_start;    // per block, the position of its first instruction
    u32 *storage_off;    // per instruction, the offset of its slot in the frame storage
    u64 storage_size;    // bytes of frame storage (multiple of 16); above the limit when
                         // storage_over is set
    TacIns *code;        // count + 1 copies of the instructions, the last an end sentinel
    VmOp *ops;           // count + 1 decoded instructions
    u32 block_count;     // entries of block_start (the function may be replaced under it)
    VmOp *leaf_ops;      // for a leaf (straight code that cannot fail, call or read a register
                         // before writing it, returning a value): ops again, its return a
                         // LEAFRET, which a plain call runs in the next window without a frame;
                         // else null
    u32 count;           // instructions of the function
    const TacFn *tac;    // the function the code was made from
    u32 index;           // its function index
    u32 reg_count;       // registers: the largest of params, regs and 1
    u32 local_count;     // local slots: locals, at least 1
    u32 storage_base;    // byte offset of the storage in the window (16-aligned)
    u32 window;          // slots of the window: registers, locals and storage
    u64 need;            // stack slots a frame needs: the window and the staging slots after it
    u64 cost;            // bytes a frame charges: 8 per register and local, storage, 72
    u8 ret_mode;         // VmRetMode of the result
    u8 in_place;         // every call finds its arguments staged in the next window
    u8 storage_over;     // the storage passes the limit: every call fails
    u8 ready;            // prepared
    u64 fast_room;       // prepared and within the storage limit, so that calls may push
                         // inline: the bytes of stack such a push needs plus one; else 0
    u8 written_first;    // every register but the parameters is written before any read on
                         // every path: an inline call clears only missing parameters and locals
    u32 params;          // parameters of the prepared function
    u32 clear_from;      // an inline call given every parameter clears clear_count window
    u32 clear_count;     // slots from clear_from (an even number; the window has room)
    u8 loop;             // VmLoopKind the decoded code was made for
    // What each decoded instruction counts against the fuel, when the code is a tightened form
    // of the program's optimised function: instruction i stands for the instructions of the
    // optimised form at fuel_pos[fuel_rows[i]] .. fuel_pos[fuel_rows[i + 1]], in the order they
    // ran. Null: every instruction counts once, at its own position.
    u32 *fuel_rows;      // count + 2 entries
    SrcPos *fuel_pos;
    u32 fuel_pos_count;  // entries of fuel_pos
};

// One live frame of the register stack; records are made once per depth and reused.
struct VmFrame {
    u64 *regs;                // the window: registers, then locals, then storage
    u64 *limit;               // end of the stack chunk the window lies in
    const VmPreparedFn *pf;   // the function running here
    const VmOp *ops;          // its decoded code
    u32 pos;                  // position of the next instruction; 0 before the first
    u32 chunk;                // index of the stack chunk
    VmFrame *below;           // the record of the depth below, null at depth 0
    VmFrame *above;           // the record of the depth above, null for the last one made
    u32 index;                // the record's depth: it is live while the Vm's depth exceeds it
    i64 bytes;                // the Vm's frame_bytes with this frame on top
    const VmOp *resume;       // where the frame below goes on when this one returns (its
                              // ops at its pos when this frame was pushed); null at depth 0
};

// A piece of the register stack. Chunks never move, so addresses of frame storage stay
// valid; a frame that does not fit the rest of one starts the next.
struct VmStackChunk {
    u64 *mem;    // slots
    u64 slots;   // room
};

// The blocks the program may free or resize, by address; what a program writes into memory
// never decides which address is freed.
struct VmBlockEntry {
    u64 addr;  // payload address, 0 for an empty slot
    u64 size;  // payload bytes as asked for
};
struct VmBlockTable {
    VmBlockEntry *slots;  // open addressing, capacity a power of two
    u32 capacity;
    u32 count;
};

// ---------------------------------------------------------------------------------------------
// Native calls

// The register and stack image of one native call, and of one call native code makes into a
// callback stub. The call routine and the callback entry (assembly) address the fields at
// fixed offsets: the order and widths are exact, without padding.
struct FfiBlock {
    u64 int_args[8];    // integer argument registers by number: rdi, rsi, rdx, rcx, r8, r9
                        // (System V) or rcx, rdx, r8, r9 (Win64); the rest stay zero
    u64 float_args[8];  // vector argument registers xmm0.. as raw low 64 bits (8 System V, 4 Win64)
    u64 stack_size;     // call: bytes of the outgoing stack image, a multiple of 16 (Win64: at
                        // least 32, the home area included); callback: not set
    u8 *stack_args;     // call: the stack image; callback: the caller's first stack argument
                        // (System V) or home area (Win64), just above the return address
    void *result_addr;  // result memory for conventions with a register of its own for it
    u64 float_count;    // vector registers the call uses (System V: al of a variadic callee)
    u64 ret_rax;        // rax after the call; a callback's rax
    u64 ret_rdx;        // rdx after the call
    u64 ret_xmm0;       // low 64 bits of xmm0 after the call
    u64 ret_xmm1;       // low 64 bits of xmm1 after the call
    u64 reserved[2];    // zeroed, never read
};
static_assert(sizeof(FfiBlock) == 208, "the assembly routines address the block at fixed offsets");

// One library of the extern calls.
struct VmLibrary {
    char name[128];  // the @link name as written (not NUL-terminated)
    u32 name_len;
    void *module;    // the loaded module; null for a library that failed to load, whose
                     // failure is remembered so that it is reported once
};
inline constexpr u32 kVmMaxLibraries = 32;

// The libraries of a Vm family (the root's; its clones use it). Entries are only appended.
struct VmLibraryTable {
    VmLibrary entries[kVmMaxLibraries];
    u32 count;
};

// One of the process-wide callback slots: what callback stub N leads to.
struct VmCallbackSlot {
    Vm *vm;     // the root Vm the stub is bound to
    u32 fn;     // the function index in its program
    u8 in_use;  // bound
};
inline constexpr u32 kVmCallbackSlots = 4096;

// What a root and its worker clones share beyond the record they copy; made with a root that
// may run threads, so that the root never works on shared state unlocked while a clone does.
struct VmWorkerShare {
    std::shared_mutex lock;         // the library table and function preparation
    std::mutex blocks_lock;         // the table of program blocks
    std::atomic<i64> live_workers;  // worker threads alive, and foreign-thread callbacks running
    std::atomic<i64> in_native;     // worker threads inside a native call
    i32 stop;                       // 1 once the root is being destroyed (atomic accesses)
};

// ---------------------------------------------------------------------------------------------
// The virtual machine

struct Vm {
    TacModule *program;        // run in place; outlives the Vm
    u64 *globals;              // a slot per global: its value, or the address of its storage
    u32 global_count;          // slots
    char lib_dir[512];         // library directory (NUL-terminated, at most 511 bytes)
    char home_dir[512];        // home directory, searched second for libraries
    const char *const *argv;   // the program's arguments
    u32 argc;
    VmAllocFn alloc_fn;        // the host allocator, or null
    VmFreeFn free_fn;
    VmAllocFn alloc_zeroed_fn; // its zeroed blocks, or null
    void *alloc_user;
    VmBlockTable blocks;       // blocks of the program
    VmPreparedFn *prepared;    // one record per function, made at the first call
    u8 optimize;               // inline and optimise each function before its first run
    Arena *opt_arena;          // where optimised functions live, made at the first one; null
                               // before (and for good when it could not be made)
    u8 *opt_recursive;         // the program's recursion flags, in opt_arena
    const TacFn **opt_forms;   // per function, its optimised form once made, in opt_arena
    const VmFuelMap **opt_fuel;  // per function, what a checked loop counts for its tightened
                               // form (vm/frames.h), in opt_arena; null where it counts each
                               // instruction once
    u8 opt_counted;            // a checked Vm that counts only fuel: its optimised forms are
                               // tightened as far as the fuel can be counted as before
    u8 opt_off;                // optimising stopped: its arena could not be made
    std::mutex *opt_lock;      // serialises the optimiser, whose arena is not locked
    VmFrame **frames;          // one record per depth, kept and reused
    u32 frame_capacity;        // entries of frames
    u32 depth;                 // live frames
    i64 frame_bytes;           // bytes the live frames charge
    u64 frame_budget;          // the most frame_bytes may reach
    VmStackChunk *chunks;      // the register stack
    u32 chunk_count;
    u32 chunk_capacity;
    char trap_buf[512];        // the latest formatted trap
    u64 arg_values[64];        // arguments staged by arg instructions
    u32 arg_types[64];         // their RTypeKinds
    const char *error;         // null, or the error text
    u8 trapped;                // the error is a trap line
    u8 test_catch_armed;       // a test armed trap catching
    u8 test_caught;            // a trap was caught
    u8 test_failure_reported;  // a test hook already printed the failure
    u32 test_catch_depth;      // frame depth at which catching was armed
    u32 test_catch_position;   // position of the innermost frame then
    SrcPos test_catch_at;      // source position of the call that armed it (line 0: unknown)
    i64 *live_allocs;          // the program's live-allocation counter, or null
    i64 *total_allocs;         // the program's total-allocation counter, or null
    VmExternHook host_call;    // externs of a "__host__" library
    void *host_user;
    VmExternHook ct_call;      // externs of the "__ct__" library
    void *ct_user;
    u8 comptime;               // a compile-time run
    VmSandbox *sandbox;        // a compile-time or embedded run's: the memory its program may
                               // touch (vm/sandbox.h); null for every other Vm
    VmCallGate call_gate;      // asked before every call
    u8 checked;                // run the checked loop; frames charge the limits
    u8 suspended;              // the last run stopped to be resumed
    u8 park_requested;         // a host call asked the run to stop after it returns
    u32 run_nesting;           // loops active on this Vm
    i32 check_countdown;       // calls and back-edges left until the check hook
    VmCheckHook check_hook;
    i64 iteration_limit;       // loop back-edges (0: none)
    i64 iterations;
    i64 instruction_limit;     // fuel (0: none)
    i64 instructions;
    i64 depth_limit;           // most live frames (0: none)
    i64 memory_limit;          // bytes (0: none)
    i64 memory_used;           // bytes charged
    i64 string_limit;          // longest string a build may make (0: none)
    u32 trap_kind;             // VmTrapKind of the latest trap
    u8 keep_trace;             // take a trace when a run ends in an error
    u8 trace_taken;            // the trace of the current error was taken
    u32 trace_count;           // rows in trace
    u32 trace_capacity;
    VmTraceRow *trace;         // the frames at the latest error, innermost first
    Vm *root;                  // the Vm itself; for a worker clone, the Vm it was cloned from
    u8 threads_allowed;        // worker threads could be started
    u8 native_ok;              // made without options (vesk run, vesk test): may load native
                               // libraries; compile-time and embedded Vms never do
    VmLibraryTable *libs;      // the libraries of extern calls (the root's)
    u64 *extern_addrs;         // resolved native address per function, 0 unresolved (the
                               // root's; atomic accesses), or null
    VmPlanEntry **fn_plans;    // cached C call plan per function: externs and C entries (the
                               // root's; atomic accesses), or null
    VmPlanEntry **sig_plans;   // cached plan per C signature of call_ind, the same way
    u8 *ext_result;            // result memory of extern calls made without a result area
    u32 ext_result_size;       // its bytes
    i32 *cb_slot_of_fn;        // callback slot per function, -1 none (the root's; guarded by
                               // the callback pool's lock)
    u32 cb_slot_count;         // entries in cb_slot_of_fn
    VmWorkerShare *worker_share;  // shared with the clones, or null for a Vm without threads
    const i32 *stop_word;      // a constant 0 for a root; the share's stop for a clone
    const char *foreign_error; // an error a callback on a foreign thread left for the next run
                               // (atomic accesses), or null
    // The instructions a checked loop runs alone on its way to the one where the fuel runs out
    // (prepared code it changed for that, until the trap or an unwinding puts it back).
    VmPreparedFn *fuel_patch_fn;
    u32 fuel_patch_from;       // the first instruction changed
    u32 fuel_patch_to;         // the one where the fuel runs out, which starts a run
    HotDriver *hot_driver;     // the run's hot-reload driver, or null
    VmHotState *hot;           // its state once the program started (vm/hot.h), or null
    u32 reload_count;          // reloads applied
};

// ---------------------------------------------------------------------------------------------
// Life cycle and run entries

// The Vm, or null (a null program, or no memory).
Vm *vesk_vm_create(TacModule *program, const VmOptions *options);
// True when everything was freed (also for null).
bool vesk_vm_destroy(Vm *vm);
// Fresh globals and a clean run state; false for null, while frames are live, or when the
// globals cannot be made.
bool vesk_vm_reset(Vm *vm);
u64 *vesk_vm_global_slot(Vm *vm, u32 index);
// The position of the frame's current instruction; zeros when unknown.
SrcPos vesk_vm_frame_loc(const Vm *vm, const VmFrame *frame);

// Runs one function to its end (or to a suspension) and gives its result, 0 after an error.
u64 exec_fn(Vm *vm, u32 fn, const u64 *args, u32 argc);
u64 vesk_vm_call(Vm *vm, u32 fn, const u64 *args, u32 argc);
// Continues a suspended run down to the base depth.
u64 vesk_vm_resume(Vm *vm, u32 base_depth);
// Runs every "__vesk_init" in index order while no error is set.
void vesk_vm_run_inits(Vm *vm);
// The initialisers, then main: main's result, -1 for no main or a VM error, 101 for a trap.
i64 vesk_vm_main(Vm *vm);
// Writes a trap line to standard error.
void vm_report_trap(Vm *vm, const char *text);
// Creates a Vm over the program with the defaults, runs it and destroys it.
i64 vesk_vm_run_left(TacModule *program, u8 *workers_left);
i64 vesk_vm_run(TacModule *program);
// One test with its setup and teardown (-1 for none): its result, or -1 when it failed.
i64 vesk_vm_test(Vm *vm, i32 setup, u32 test, i32 teardown);
i64 vesk_vm_run_test(TacModule *program, i32 setup, u32 test, i32 teardown);
i64 vesk_vm_run_fn(TacModule *program, i32 fn);
// Records the live frames in trace, innermost first.
void vm_take_trace(Vm *vm);
// Whether a loop of the Vm (or of the Vm it was cloned from) runs on this thread.
bool vm_runs_on_this_thread(const Vm *root);
// The number of libraries loaded for extern calls.
u32 vesk_vm_lib_count(const Vm *vm);
// The code the Vm runs for the function (its optimised and tightened form on an optimising
// Vm, else the program's own), prepared as its first call would; null when it has no blocks
// or memory ran out.
const TacFn *vesk_vm_code_of(Vm *vm, u32 fn);

// The process-wide defaults of a Vm created without options.
void vesk_vm_set_lib_dir(const char *text, u32 len);
void vesk_vm_set_home_dir(const char *text);
void vesk_vm_set_hot(HotDriver *driver);
void vesk_vm_set_optimize(int on);
void vesk_vm_set_fuel(i64 fuel);
void vesk_vm_set_args(const char *const *argv, u32 argc);

// ---------------------------------------------------------------------------------------------
// Memory

// A block for the program (not cleared), or null.
void *vesk_vm_alloc(Vm *vm, u64 size);
// Charges a block against the memory limit (a charge over it leaves the trap in the Vm).
void vesk_vm_mem_take(Vm *vm, void *block);
// Adds to the program's live-allocation counter, and to its total when positive.
void vesk_vm_count_alloc(Vm *vm, i64 delta);
// Releases the text a string value owns and clears the value.
void vesk_vm_string_drop(Vm *vm, void *string_value);
// Blocks the program made and has not freed.
u32 vesk_vm_live_blocks(const Vm *vm);
// A compile-time machine's memory: whether [address, address + size) lies in what it owns
// (writable program memory, when write is set); false for any other Vm, which keeps no
// account of it.
bool vesk_vm_owns(const Vm *vm, u64 address, u64 size, bool write);
// Lets a compile-time machine read bytes of its creator's (a text an intrinsic hands out);
// nothing for any other Vm. False when memory ran out.
bool vesk_vm_lend(Vm *vm, const void *bytes, u64 size);
