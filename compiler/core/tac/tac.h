// The three-address code: the one program representation between lowering and every consumer
// (the passes, the virtual machine, the back ends, the writers, the dumps), with the type kinds
// of check/type_kinds.h, its one opcode table, and the builders that grow it.
//
// Conventions for every record:
// - Everything lives in the Arena given to tac_module_create; nothing is freed singly, and a
//   grown array is a new arena block (the old one is abandoned).
// - Records are named by index (function, block, string, global, signature). A pointer to a
//   TacFn, TacBasicBlock or TacIns is valid only until the next call that grows the array
//   holding it, so callers keep indices across builder calls.
// - Builders answer -1 (all bits set), null or false when the arena is exhausted and leave the
//   record as it was; an instruction emitted into a block that cannot grow is dropped.
// - A flag is a u8 holding 0 or 1. A field name that is a C++ keyword carries a trailing
//   underscore (`export_`, `inline_`, `asm_`, `extern_`).
#pragma once

#include <cstdio>

#include "check/type_kinds.h"
#include "front/arena.h"
#include "front/base.h"

struct TypeRef;

// ---------------------------------------------------------------------------------------------
// Instructions

enum TacOp : u32 {
    TAC_CONST_INT = 0,
    TAC_CONST_STR = 1,
    TAC_ADD = 2,
    TAC_SUB = 3,
    TAC_MUL = 4,
    TAC_DIV = 5,
    TAC_MOD = 6,
    TAC_AND = 7,
    TAC_OR = 8,
    TAC_XOR = 9,
    TAC_SHL = 10,
    TAC_SHR = 11,
    TAC_CMP_EQ = 12,
    TAC_CMP_NE = 13,
    TAC_CMP_LT = 14,
    TAC_CMP_LE = 15,
    TAC_CMP_GT = 16,
    TAC_CMP_GE = 17,
    TAC_CALL = 18,
    TAC_CALL_IND = 19,
    TAC_FN_ADDR = 20,
    TAC_ARG = 21,
    TAC_RET = 22,
    TAC_JUMP = 23,
    TAC_BRANCH = 24,
    TAC_LOAD = 25,
    TAC_STORE = 26,
    TAC_ALLOCA = 27,
    TAC_LOCAL_ADDR = 28,
    TAC_LOAD_FIELD = 29,
    TAC_STORE_FIELD = 30,
    TAC_LOAD_PTR = 31,
    TAC_STORE_PTR = 32,
    TAC_CAST = 33,
    TAC_LOAD_GLOBAL = 34,
    TAC_STORE_GLOBAL = 35,
    TAC_GLOBAL_ADDR = 36,
    TAC_HEAP_ALLOC = 37,
    TAC_STRING_COPY = 38,
    TAC_STRING_DROP = 39,
    TAC_STRING_CONCAT = 40,
    TAC_STRING_APPEND = 41,
    TAC_STRING_EQ = 42,
    TAC_INT_TO_STR = 43,
    TAC_TRAP = 44,
    TAC_HEAP_FREE = 45,
    TAC_VEC = 46,
    TAC_VEC_GET = 47,
    TAC_ASM = 48,
    TAC_CPU_FEATURES = 49,
    TAC_CPUID = 50,
    TAC_LOAD_VOLATILE = 51,
    TAC_STORE_VOLATILE = 52,
    TAC_MOVE_BYTES = 53,
    TAC_FILL_BYTES = 54,
    TAC_YIELD = 55,
    TAC_FSQRT = 56,
    TAC_MULHI = 57,
    TAC_ADDC = 58,
    TAC_ATOMIC_LOAD = 59,
    TAC_ATOMIC_STORE = 60,
    TAC_ATOMIC_ADD = 61,
    TAC_ATOMIC_CAS = 62,
    TAC_STRING_BUILD = 63,
};
inline constexpr u32 kTacOpCount = 64;

enum TacOperandKind : u32 {
    TAC_NONE = 0,  // no operand
    TAC_REG = 1,   // value is a register number (at or above regs: local slot number - regs)
    TAC_IMM = 2,   // value is a constant, or by opcode an index, slot, block id, size or position
};

struct TacOperand {
    u32 kind;   // TacOperandKind
    i64 value;  // register number or immediate
};

// The register field value that names no register.
inline constexpr u32 kTacNoReg = 0xFFFFFFFFu;
// The index a builder answers when it failed (-1).
inline constexpr u32 kTacNoIndex = 0xFFFFFFFFu;

// One instruction; a copy of the record is an exact copy of the instruction.
struct TacIns {
    u32 op;        // TacOp, 0 to 63
    SrcPos pos;    // where it was lowered from; its path (TacModule::paths) is also the file printed in traps
    u32 d;         // destination register, kTacNoReg for none; the address input of vec,
                   // move_bytes and fill_bytes
    TacOperand a;  // first operand
    TacOperand b;  // second operand
    u32 x;         // opcode-dependent extra word (widths, counts, block ids, flags)
    u32 c;         // third register of addc, atomic_cas and string_build; 0 elsewhere
};
static_assert(sizeof(TacIns) == 64, "an instruction is 64 bytes");

inline TacOperand tac_none() { return TacOperand{TAC_NONE, 0}; }
inline TacOperand tac_reg(u32 r) { return TacOperand{TAC_REG, i64(r)}; }
inline TacOperand tac_imm(i64 v) { return TacOperand{TAC_IMM, v}; }
// An instruction with c = 0 and no position.
inline TacIns tac_ins(u32 op, u32 d, TacOperand a, TacOperand b, u32 x) {
    return TacIns{op, SrcPos{}, d, a, b, x, 0};
}

// The vector operations, in the low byte of x of vec and vec_get; the second byte of x is the
// lane kind (RT_I8 .. RT_U64).
enum TacVecOp : u32 {
    VOP_COPY = 0,
    VOP_SPLAT = 1,
    VOP_ADD = 2,
    VOP_SUB = 3,
    VOP_MUL = 4,
    VOP_AND = 5,
    VOP_OR = 6,
    VOP_XOR = 7,
    VOP_NOT = 8,
    VOP_NEG = 9,
    VOP_SHL = 10,
    VOP_SHR = 11,
    VOP_EQ = 12,
    VOP_LT = 13,
    VOP_GT = 14,
    VOP_WIDEN_LO = 15,
    VOP_WIDEN_HI = 16,
    VOP_NARROW = 17,
    VOP_SET = 18,
    VOP_GET = 19,
    VOP_ANY = 20,
    VOP_ALL = 21,
    VOP_NARROW_US = 22,
    VOP_MIN = 23,
    VOP_MAX = 24,
    VOP_MIN_LANES = 25,
    VOP_MAX_LANES = 26,
    VOP_AES_ENC = 27,
    VOP_AES_ENC_LAST = 28,
    VOP_AES_DEC = 29,
    VOP_AES_DEC_LAST = 30,
    VOP_AES_IMC = 31,
    VOP_AES_KEYGEN = 32,
    VOP_CLMUL_LO = 33,
    VOP_CLMUL_HI = 34,
    VOP_AVG = 35,
    VOP_ADD_SAT = 36,
    VOP_SUB_SAT = 37,
    VOP_MUL_HI = 38,
    VOP_MADD = 39,
    VOP_ZIP_LO = 40,
    VOP_ZIP_HI = 41,
    VOP_EVEN = 42,
    VOP_ODD = 43,
};
inline constexpr u32 kTacVecOpCount = 44;

// Operand b of call_ind: the calling convention.
enum TacConv : i32 {
    TAC_CONV_PAIR = -1,  // the callee returns a 16-byte pair in two result registers; d holds
                         // the address where they are stored
    TAC_CONV_VESK = 0,   // the language's own convention (also operand b none)
    // n >= 1: the C convention of the module's cabi_sigs[n - 1]
};

// ---------------------------------------------------------------------------------------------
// The opcode table: the one place that says what each field of an instruction means. Every
// reader of TAC (listings, reader, verifier, dead-code elimination, purity, the optimiser, the
// virtual machine, the back ends) asks it instead of switching on opcodes of its own.

// What the destination field is.
enum TacDRole : u8 {
    TAC_D_NONE = 0,    // always kTacNoReg
    TAC_D_DEF = 1,     // the result register
    TAC_D_USE = 2,     // an input register (the address written through)
    TAC_D_RESULT = 3,  // a call's result register or kTacNoReg; also read when the result
                       // comes back through memory at that address (tac_ins_uses)
};

// Operand kinds an opcode admits, as bits.
enum : u8 {
    TAC_K_NONE = 1u << TAC_NONE,
    TAC_K_REG = 1u << TAC_REG,
    TAC_K_IMM = 1u << TAC_IMM,
};

// What an immediate operand names; the verifier checks the indices against the module.
enum TacImmRole : u8 {
    TAC_IMM_VALUE = 0,   // a constant (or no immediate is admitted)
    TAC_IMM_STRING = 1,  // a string index
    TAC_IMM_FN = 2,      // a function index
    TAC_IMM_GLOBAL = 3,  // a global index
    TAC_IMM_LOCAL = 4,   // a local slot
    TAC_IMM_BLOCK = 5,   // a block id of the function
    TAC_IMM_ARGPOS = 6,  // an argument position, 0 to 63
    TAC_IMM_CONV = 7,    // a TacConv
    TAC_IMM_SIZE = 8,    // a byte size or byte offset
};

// What the extra word holds.
enum TacXRole : u8 {
    TAC_X_ZERO = 0,        // nothing (0)
    TAC_X_ARGC = 1,        // the argument count of a call
    TAC_X_C_ENTRY = 2,     // fn_addr: bit 0, the address is wanted by C
    TAC_X_BLOCK = 3,       // branch: the block taken when the condition is zero
    TAC_X_LOAD_FIELD = 4,  // width in the low byte (0 and 8 mean 8), 0x100 sign extension
    TAC_X_STORE_FIELD = 5, // width in bits 28-31 (0 and 8 mean 8), offset in the low 28 bits
    TAC_X_WIDTH = 6,       // a width 1, 2, 4 or 8 (0 means 8)
    TAC_X_ATOMIC = 7,      // a width 4 or 8
    TAC_X_CAST = 8,        // source kind in the low byte, target kind in the next
    TAC_X_SIZE = 9,        // heap_alloc: the byte size when a is none
    TAC_X_RESERVE = 10,    // string_concat: extra bytes to reserve
    TAC_X_INT_TO_STR = 11, // bit 0 unsigned, bit 1 borrowed
    TAC_X_VEC = 12,        // TacVecOp in the low byte, lane kind in the next
    TAC_X_FLOAT = 13,      // fsqrt: 4 for f32, else f64
    TAC_X_UNSIGNED = 14,   // mulhi: bit 0 unsigned
    TAC_X_ADDC = 15,       // bit 0 subtract, bit 1 carry out
    TAC_X_BUILD = 16,      // string_build: room in the low 15 bits, bit 31 append
};

// Facts of an opcode, as bits.
enum : u16 {
    TAC_OPF_TERMINATOR = 1u << 0,    // ret, jump, branch: the first one ends its block
    TAC_OPF_REMOVABLE = 1u << 1,     // no effect but its result: dropped when d is unused
    TAC_OPF_READS_MEM = 1u << 2,     // reads memory through an address or a global
    TAC_OPF_WRITES_MEM = 1u << 3,    // writes memory through an address or a global
    TAC_OPF_READS_LOCAL = 1u << 4,   // reads a local slot named by an immediate
    TAC_OPF_WRITES_LOCAL = 1u << 5,  // writes a local slot named by an immediate
    TAC_OPF_MAY_TRAP = 1u << 6,      // may end the program with a trap line by itself
    TAC_OPF_USES_C = 1u << 7,        // c is the third register
    TAC_OPF_CALL = 1u << 8,          // consumes the arguments staged by arg
    TAC_OPF_HEAP = 1u << 9,          // allocates or releases heap memory
    TAC_OPF_VOLATILE = 1u << 10,     // a volatile access, never removed or merged
    TAC_OPF_STORE_AT_A = 1u << 11,   // writes memory at the address in register a
    TAC_OPF_STORE_AT_D = 1u << 12,   // writes memory at the address in register d
    TAC_OPF_STORE_AT_C = 1u << 13,   // writes memory at the address in register c
};

struct TacOpInfo {
    const char *name;  // the opcode's name in both listings
    u8 d;              // TacDRole
    u8 a_kinds;        // TAC_K_* bits admitted for a
    u8 b_kinds;        // TAC_K_* bits admitted for b
    u8 a_imm;          // TacImmRole of an immediate a
    u8 b_imm;          // TacImmRole of an immediate b
    u8 x;              // TacXRole
    u16 flags;         // TAC_OPF_* bits
};
extern const TacOpInfo TAC_OPS[kTacOpCount];

// The opcode's row, null above 63.
const TacOpInfo *tac_op_info(u32 op);
// The opcode's name, "???" above 63.
const char *tac_opcode_name(u32 op);
// The vector operation's name, "?" above 43.
const char *tac_vec_op_name(u32 vop);
// The vector type of a lane kind ("i8x16" .. "u64x2"), "vector" for any other lane byte.
const char *tac_vec_type_name(u32 lane);
bool tac_is_terminator(u32 op);

struct TacModule;

// The register the instruction writes, kTacNoReg when none.
u32 tac_ins_defines(const TacIns *ins);
// Where in an instruction a register it reads sits.
enum TacRegField : u8 {
    TAC_FIELD_D = 0,
    TAC_FIELD_A = 1,
    TAC_FIELD_B = 2,
    TAC_FIELD_C = 3,
};
// The registers the instruction reads (at most 4), in field order a, b, c, d; with fields
// given, which field each came from. The module, when given, tells whether a call's result
// comes back through memory at d (a pair-returning callee or C signature, or the pair
// convention of call_ind), which makes d read as well as written; without it only the pair
// convention does.
u32 tac_ins_uses(const TacModule *module, const TacIns *ins, u32 regs[4], u8 fields[4] = nullptr);
// Puts register r into the field of the instruction (for passes that rename registers).
void tac_ins_set_reg(TacIns *ins, u8 field, u32 r);

// The extra word of store_field for a width of 1, 2, 4 or 8 bytes (0 means 8) at an offset
// below 256 MiB; kTacNoReg for anything else, which the packing cannot hold.
u32 tac_store_field_x(u32 width, u64 offset);
// The largest offset store_field packs.
inline constexpr u64 kTacStoreFieldOffsetMax = 0x0FFFFFFF;

// ---------------------------------------------------------------------------------------------
// C signatures and call plans

// One scalar field of a flattened C aggregate.
struct CabiLeaf {
    u32 off;   // byte offset inside the aggregate
    u32 kind;  // scalar RTypeKind
};

struct CabiType {
    u32 kind;        // RTypeKind: a scalar kind, or RT_STRUCT for an aggregate by value
    u32 size;        // bytes
    u32 align;       // bytes
    u32 leaves;      // number of entries in leaf
    CabiLeaf *leaf;  // scalar leaves in offset order
};

// A C function signature (built by lowering).
struct CabiSig {
    u32 params;            // number of named parameters
    CabiType *param_types; // one per parameter
    CabiType ret;          // kind 0 for void
    u8 variadic;           // takes extra arguments after the named ones
};

enum CabiAbi : u32 {
    CABI_WIN64 = 0,        // Microsoft x64
    CABI_SYSV = 1,         // System V x86-64
    CABI_AAPCS64 = 2,      // AArch64 procedure call standard
    CABI_APPLE_ARM64 = 3,  // Apple's AArch64 variant
};

enum CabiClass : u8 {
    CABI_INT_REG = 0,
    CABI_FLOAT_REG = 1,
    CABI_STACK = 2,
};

// One part of a value's transport.
struct CabiPiece {
    u8 class_;       // CabiClass
    u8 reg;          // register number within its class; the argument slot on Win64
    u8 dup_int;      // Win64: a float extra of a variadic call also goes in the integer register
    u8 spare;        // 0
    u32 size;        // bytes moved
    u32 value_off;   // offset of the piece inside the value
    u32 stack_off;   // offset in the outgoing argument area (class stack)
};

enum CabiArgMode : u8 {
    CABI_SCALAR = 0,     // one scalar piece
    CABI_BY_VALUE = 1,   // an aggregate in its pieces
    CABI_BY_REF = 2,     // an aggregate by reference to a copy; the address travels as a scalar
};

struct CabiArgPlan {
    u8 mode;              // CabiArgMode
    u8 piece_count;       // 0 to 4
    CabiPiece pieces[4];  // where the value (or, by reference, its copy's address) goes
    u32 kind;             // RTypeKind of the argument
    u32 size;             // bytes
    u32 copy_off;         // by reference: offset of the copy in the copy area
};

enum CabiRetMode : u8 {
    CABI_RET_NONE = 0,
    CABI_RET_SCALAR = 1,     // register 0 of its class
    CABI_RET_PIECES = 2,     // an aggregate in register pieces
    CABI_RET_MEMORY = 3,     // through a hidden pointer (or x8 on AArch64)
};

inline constexpr u32 kCabiMaxArgs = 64;

// Where every argument and the result of one C call travel.
struct CabiPlan {
    u32 abi;                       // CabiAbi
    u8 ret_mode;                   // CabiRetMode
    u8 ret_piece_count;            // 0 to 4
    CabiPiece ret_pieces[4];       // the result's pieces
    u32 ret_kind;                  // RTypeKind of the result
    u32 ret_size;                  // bytes
    u32 argc;                      // arguments planned
    CabiArgPlan args[kCabiMaxArgs];
    u32 stack_size;                // outgoing argument area, a multiple of 16
    u32 copy_size;                 // by-reference copies right after it, a multiple of 16
    u32 int_regs;                  // integer argument registers used
    u32 float_regs;                // float argument registers used
    i32 sret_reg;                  // -1 none; 0 the hidden result pointer takes the first
                                   // integer argument register
    u8 ret_indirect;               // AArch64: result through x8, which takes no argument register
    u8 variadic;                   // copied from the signature
};

// ---------------------------------------------------------------------------------------------
// Functions, blocks, globals, strings, machine code, components

struct TacBasicBlock {
    u32 id;        // equal to its position in the function
    TacIns *ins;   // instructions
    u32 count;     // instructions in use
    u32 cap;       // instructions allocated
    Arena *arena;  // the module's arena; null for the spare block
};

// A call site in a machine-code body.
struct TacAsmCall {
    u32 at;  // code offset of the call site
    u32 fn;  // function index it calls
};

// One machine-code body of a bytecode function.
struct TacAsmBody {
    const u8 *code;     // the bytes, or null
    u32 len;            // bytes in code
    TacAsmCall *calls;  // call sites
    u32 call_count;     // entries in calls
};

// The machine code of a function written in a bytecode region.
struct TacAsm {
    TacAsmBody body[3];  // 0 x86-64 Windows convention (win64, uefi); 1 x86-64 System V
                         // (linux, macos, orvo); 2 AArch64
    u8 bodies;           // bit 0: the x86-64 bodies are present; bit 1: the AArch64 body
};

struct TacFn {
    const char *name;         // not copied by tac_fn_create
    u32 name_len;
    u32 params;               // registers 0 .. params - 1 hold the arguments on entry
    u32 locals;               // local slots (8-byte frame cells) from 0
    u32 regs;                 // virtual registers from 0; starts equal to params
    TacBasicBlock *blocks;    // block 0 is the entry; a block's position is its id
    u32 block_count;
    u32 block_cap;
    Arena *arena;             // the module's arena
    const char *link_lib;     // an extern's library, or null
    const char *symbol;       // an extern's import name when it differs from name, or null
    u32 link_lib_len;
    u32 symbol_len;
    u32 *reg_types;           // RTypeKind per register; slots past the array read as i64
    u32 reg_types_cap;
    u32 *local_types;         // RTypeKind per local slot, the same way
    u32 local_types_cap;
    u32 ret;                  // result RTypeKind, 0 for none
    u8 export_;               // exported from the output
    u8 pub;                   // declared pub
    u8 lib_export;            // exported by a library build that carries a library name
    u8 lib_import;            // an extern from a library built by this toolchain
    const char *receiver;     // a method's receiver type name, or null
    u32 receiver_len;
    u32 module;               // module index in a merged program; kTacNoIndex for none
    u8 inline_;               // asks to be inlined
    u8 host_adapter;          // a generated adapter of the embedding host
    u8 constant_time;         // runs in time independent of secret values
    u8 any_thread;            // a C entry may be called on threads the program did not start
    u8 import_stub;           // a generated extern stub for a function of another module
    u32 variant;              // index + 1 of its "#part" variant, 0 for none
    u32 base;                 // for a "#part" variant, index + 1 of the function it came from
    u64 drop_fn;              // a "#drop" function: identity of the type it drops; else 0
    TacAsm *asm_;             // machine code of a bytecode function, or null
    u8 cabi_entry;            // entered from C under its cabi signature
    u8 link_only;             // an extern that only makes the program link its library
    CabiSig *cabi;            // C signature of an extern C function or a C entry, or null
    u8 dead;                  // unreachable: dead-code elimination replaced its body
    TacBasicBlock spare;      // handed out when blocks cannot grow; drops what it receives
};

struct TacGlobal {
    const char *name;  // not copied
    u32 name_len;
    u32 type;          // RTypeKind
    i64 init;          // initial value of a scalar global
    u8 has_init;       // init holds the initial value
    u32 array_count;   // elements of a static array
    u64 data_size;     // non-zero: the value is a byte block apart; the slot holds its address
    u32 data_align;    // alignment of that block
    u8 extern_;        // defined by another module of the program
    u8 alloc_counter;  // counts the program's live allocations (in the virtual machine)
};

enum TacRelocKind : u32 {
    TAC_RELOC_STR = 0,  // the address of string target's bytes
    TAC_RELOC_FN = 1,   // the value of function target
};

// A machine word inside string data that holds an address.
struct TacStrReloc {
    u32 str;     // the string that contains the word
    u32 off;     // byte offset of the 8-byte little-endian word in it
    u32 target;  // string index (kind 0) or function index (kind 1)
    u32 kind;    // TacRelocKind
};

// One value a suspended coroutine frame holds at a yield point.
struct FrameValue {
    const char *name;          // the local's name, or null for an unnamed value
    u32 name_len;
    const TypeRef *decl_type;  // declared type of a named local, or null
    u8 kind;                   // RTypeKind recorded for the register or local, 0 for none
    u32 slot;                  // spill slot: the word at offset("__w") + 8 * slot
    i32 area_off;              // frame offset of the area the local points to, -1 for none
    u32 area_size;             // that area's bytes, 0 without one
    const char *hidden;        // the compiler's own local an unnamed value is, or null (for messages)
    u32 hidden_len;
};

// One yield point of a coroutine.
struct FramePoint {
    const char *name;      // the yield's label, or null
    u32 name_len;
    SrcPos pos;            // where the yield stands
    FrameValue *values;    // values held while suspended there, or null
    u32 value_count;
};

// The suspension points of a coroutine frame, with the hash of that description.
struct FrameMap {
    FramePoint *points;  // one per yield point, in index order
    u32 point_count;
    u64 hash;            // layout hash
};

// Layout of a coroutine frame held in a component member.
struct TacCompFrame {
    FrameMap *map;   // the coroutine's resume map, or null
    u32 size;        // bytes of the frame struct
    u32 off_state;   // offsets of "__state", "__base", "__self", "__args" and "__w"
    u32 off_base;
    u32 off_self;
    u32 off_args;
    u32 off_w;
    u32 args_size;   // bytes of the argument struct
    u64 args_hash;   // hash of the coroutine's parameters
};

// One state member of a component.
struct TacCompVar {
    const char *name;
    u32 name_len;
    u32 offset;           // in the instance
    u32 size;             // slot size
    u64 type_hash;        // fingerprint of the member's type
    u8 managed;           // the member owns memory
    u64 frame_hash;       // 0, or a held coroutine frame's map hash with bit 0 set
    TacCompFrame *frame;  // a held coroutine frame's layout, or null
};

// A component descriptor (written by the module lowering, compared by hot reload).
struct TacComp {
    const char *name;
    u32 name_len;
    u32 size;              // instance bytes
    u32 vars_offset;       // smallest member offset; size when there are none
    u32 reserved0;         // 0
    u64 iface_hash;        // interface hash
    u64 vars_hash;         // hash of the member records
    u64 view_hash;         // shape of the view tree
    i32 alloc;             // the nine generated functions by index, -1 when absent
    i32 free;
    i32 vtable;
    i32 init_vars;
    i32 drop_fields;
    i32 init_props;
    i32 init_view;
    i32 on_mount;
    i32 on_unmount;
    u8 scriptable;         // reachable from the embedding host: its functions are DCE roots
    i32 vtable_global;     // index of the global "<name>$vt", -1 when absent
    u32 vt_filled_off;     // byte offset of the table's filled word
    u32 vt_reload_off;     // byte offset of the on_reload slot
    u32 reserved1;         // 0
    TacCompVar *records;   // the member records, or null
    u32 vars;              // entries in records
};

// A lowered module, or the merged program.
struct TacModule {
    TacFn *fns;                    // a function's index is its identity everywhere
    u32 fns_count;
    u32 fns_cap;
    char **strings;                // string literals, trap messages and constant blobs, each
                                   // an arena copy with a NUL after its length
    u32 *string_lens;              // lengths; may be absent (then strlen)
    u32 string_count;
    u32 string_cap;
    u8 *string_aligns;             // alignment per entry, 0 or missing meaning 1; may be absent
    u32 string_aligns_len;         // entries in string_aligns
    TacStrReloc *str_relocs;
    u32 str_reloc_count;
    u32 str_reloc_cap;
    u8 str_relocs_applied;         // the relocations were written into the string bytes
    TacGlobal *globals;
    u32 global_count;
    u32 global_cap;
    Arena *arena;                  // where every record of the module comes from
    const SrcPaths *paths;         // the table its positions' path ids index, or null
    u32 root_fn_offset;            // the root module's range of function indices
    u32 root_fn_count;
    u8 freestanding;               // the module's runtime profile is t0
    u64 stack_size;                // requested stack bytes, 0 for the default
    u8 profiling;                  // instrumented for profiling
    const char *library_name;      // the library being built, or null
    u32 library_name_len;
    const char *library_api;       // the library interface text, or null
    u64 library_api_len;
    u8 want_symbol_map;            // the driver asked for a symbol map
    char *symbol_map;              // heap text the writer produced, or null
    u64 symbol_map_len;
    CabiSig **cabi_sigs;           // signatures of C calls through function pointers
    u32 cabi_sig_count;
    u32 cabi_sig_cap;
    TacComp *comps;                // component descriptors
    u32 comp_count;
    const char **module_stems;     // per module of a merged program: base name without
                                   // directory and ".vesk"; may be absent
    u32 *module_stem_lens;
    u32 module_stem_count;
    const char **module_stem_paths;// NUL-terminated path per module ("" for none)
    u8 dce_done;                   // dead-code elimination ran (it runs once)
    u32 dce_stub;                  // index + 1 of "__vesk_unreachable", 0 for none
    u32 fault_sites;               // index + 1 of the blob the code generator fills with the
                                   // code's fault sites (fault_sites.h), 0 for none
};

// What the caller of dead-code elimination asks of it; a null pointer means a program, no kill
// name and no report.
struct DceOptions {
    u8 library;        // the output is a library: the root module's pub functions are roots
    const char *kill;  // functions of exactly this name are never made live (tests the stub)
    FILE *report;      // where the report goes, or null
};

// ---------------------------------------------------------------------------------------------
// Builders

TacModule *tac_module_create(Arena *arena);
bool tac_module_reserve_fns(TacModule *m, u32 count);
// The new function (zeroed, regs = params), or null.
TacFn *tac_fn_create(TacModule *m, const char *name, u32 name_len, u32 params);
u32 tac_fn_alloc_reg(TacFn *fn);
u32 tac_fn_add_local(TacFn *fn);
// The type array after recording the register's type; null when the arena fails.
u32 *tac_fn_set_reg_type(TacFn *fn, u32 reg, u32 kind);
u32 *tac_fn_set_local_type(TacFn *fn, u32 slot, u32 kind);
// The recorded type of a register (i64 when none); a number at or above regs names local slot
// (number - regs).
u32 tac_fn_reg_type(const TacFn *fn, u32 reg);
u32 tac_fn_local_type(const TacFn *fn, u32 slot);
bool tac_fn_reserve_blocks(TacFn *fn, u32 count);
// Moves what a function was built in (its blocks, their instructions, its type arrays) from
// the function's arena into `home`, each cut to what it holds, and makes `home` the function's
// arena: a body can be built in a scratch arena that is reset for the next. False when `home`
// refused the room or the function's arena ever did (home is then marked out of memory).
bool tac_fn_settle(TacFn *fn, Arena *home);
// The new block, or the function's spare block when the array cannot grow.
TacBasicBlock *tac_block_create(TacFn *fn);
bool tac_block_reserve(TacBasicBlock *b, u32 count);
// The stored copy, or null (spare block, or the arena failed).
TacIns *tac_block_emit(TacBasicBlock *b, const TacIns *ins);

u32 tac_module_add_string(TacModule *m, const char *bytes, u32 len);
u32 tac_module_add_blob(TacModule *m, const char *bytes, u32 len, u32 align);
u32 tac_module_string_len(const TacModule *m, u32 index);
u32 tac_module_string_align(const TacModule *m, u32 index);
bool tac_module_add_str_reloc(TacModule *m, u32 str, u32 off, u32 target);
bool tac_module_add_fn_reloc(TacModule *m, u32 str, u32 off, u32 fn);
// Appends the source's strings, alignments and relocations; the result is the offset to add to
// the source's string indices, or -1 with the destination unchanged when the arena fails.
u32 tac_module_append_strings(TacModule *dst, const TacModule *src, u32 fn_offset);
void tac_module_apply_str_relocs(TacModule *m);
u32 tac_module_add_global(TacModule *m, const char *name, u32 name_len, u32 kind);
u32 tac_module_add_cabi_sig(TacModule *m, CabiSig *sig);
// The machine-code record to use after merging at a function offset.
TacAsm *tac_asm_code_offset(Arena *arena, TacAsm *asm_, u32 fn_offset);
