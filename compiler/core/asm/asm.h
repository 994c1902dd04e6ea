// The inline assemblers: entry points, the frame both encoders share (code buffer, labels,
// function references, parameters, reporting) and the x86-64 encoder's records.
#pragma once

#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"

// Asks for the index of the function a name operand names: 0 or more is a function the
// body may reach, negative means there is none. The assembler only stores the index.
typedef i32 (*AsmFnRefFn)(void *user, const char *name, u32 len);

// A function reference of the output: low 32 bits the code offset of the field (x86-64:
// the rel32 field; AArch64: the instruction word), high 32 bits the function index.
typedef u64 AsmFnRef;

inline AsmFnRef asm_fn_ref_make(u32 offset, i32 fn) { return u64(offset) | u64(u32(fn)) << 32; }
inline u32 asm_fn_ref_offset(AsmFnRef r) { return u32(r); }
inline i32 asm_fn_ref_fn(AsmFnRef r) { return i32(u32(r >> 32)); }

enum : u32 {
    ASM_MAX_LABELS = 256,
    ASM_MAX_FIXUPS = 1024,
    ASM_MAX_FN_REFS = 1024,
    ASM_NO_OFFSET = 0xffffffffu,  // a label whose `label` instruction is not reached yet
};

// The growing byte buffer of one run (heap memory, freed by the entry point).
struct AsmCode {
    u8 *bytes;  // heap block, or null before the first byte
    u32 len;
    u32 cap;
    u8 oom;  // growth failed: every later byte is dropped
};

struct AsmLabel {
    const char *name;  // into the source
    u32 len;
    u64 offset;  // byte offset in the body; all ones until its `label` instruction
};

// What both encoders keep for one run; each encoder record starts with it.
struct AsmFrame {
    const AstFn *fn;              // the function being assembled
    const AstAsmInstr *instrs;    // the body: asm_instrs or a64_instrs
    u32 instr_count;
    u32 max_params;               // parameters seen in registers: 8 on AArch64, 4 on x86-64
    u32 msg_cap;                  // the frame's messages are cut to this: 300, 400 on AArch64
    AsmCode code;
    AsmLabel labels[ASM_MAX_LABELS];
    u32 label_count;
    AsmFnRef fn_refs[ASM_MAX_FN_REFS];
    u32 fn_ref_count;
    AsmFnRefFn fnref;             // null when functions may not be named
    void *fnref_user;
    DiagFn diag;                  // null: errors only set the flag
    void *diag_user;
    u8 written[32];               // register numbers an instruction above wrote
    u8 error;                     // set by every reported error; never cleared
};

// Frame operations (frame.cpp).
void asm_frame_init(AsmFrame *f, const AstFn *fn, const AstAsmInstr *instrs, u32 count,
                    u32 max_params, AsmFnRefFn fnref, void *fnref_user, DiagFn diag,
                    void *diag_user);
void asm_frame_free(AsmFrame *f);
void asm_put(AsmFrame *f, u8 byte);
void asm_put16(AsmFrame *f, u16 v);
void asm_put32(AsmFrame *f, u32 v);
void asm_put64(AsmFrame *f, u64 v);
// Formats the message into a buffer of cap bytes (cut there), reports it as an error at pos
// and sets the error flag.
void asm_error(AsmFrame *f, SrcPos pos, u32 cap, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// "'%.*s' does not take these operands" with the mnemonic, at the instruction.
void asm_bad_operands(AsmFrame *f, const AstAsmInstr *in);
// "unknown instruction '%.*s': <region> takes the instructions listed at <docs>".
void asm_unknown_instruction(AsmFrame *f, const AstAsmInstr *in, const char *region);
bool asm_mnemonic_is(const AstAsmInstr *in, const char *word);
bool asm_text_eq(const char *a, u32 alen, const char *b);
// Index of the parameter a name resolves to (its own name, or "arg0".. as an alias), -1
// when none; *alias tells which.
i32 asm_param_of(const AsmFrame *f, const char *name, u32 len, u8 *alias);
i32 asm_label_find(const AsmFrame *f, const char *name, u32 len);
// The label pre-pass; is_register answers for the architecture's register names.
void asm_label_prepass(AsmFrame *f, bool (*is_register)(const char *name, u32 len));
// Appends a function reference; "too many function references" at pos when full.
bool asm_fn_ref_add(AsmFrame *f, u32 offset, i32 fn, SrcPos pos);
// Clears the outputs, and on success (arena and both pointers of a pair given) copies the
// bytes (aligned to 16, at least min_bytes long) and the references into the arena.
// False when the arena refuses.
void asm_clear_outputs(u8 **bytes, u32 *len, u64 **refs, u32 *ref_count);
bool asm_copy_outputs(const AsmFrame *f, Arena *arena, u32 min_bytes, u8 **bytes, u32 *len,
                      u64 **refs, u32 *ref_count);

// The type checker's callback: the user pointer is the AstModule being checked.
i32 asm_fn_lookup(void *user, const char *name, u32 len);

// ---- x86-64 ----

// Resolved operand kinds of the x86-64 encoder.
enum AsmX64Kind : i32 {
    X64_GPR = 0,    // general register
    X64_CR = 1,     // control register
    X64_SREG = 2,   // segment register
    X64_IMM = 3,
    X64_MEM = 4,
    X64_LABEL = 5,
    X64_FN = 6,
};

// One resolved operand of the instruction being encoded.
struct AsmX64Arg {
    i32 kind;                 // AsmX64Kind
    const AstAsmOperand *op;  // for its text and position
    i32 reg;                  // register number; memory: the base, -1 for none
    i32 size;                 // register size in bytes, 0 for a parameter (its user decides)
    u8 is_param;              // the register, or the memory base, names a parameter by name
    u8 is_alias;              // ... or through arg0..arg3
    i32 param;                // that parameter's index
    i64 imm;                  // immediate; memory: the displacement
    i32 addr_bits;            // memory: address size (16, 32, 64)
    u8 seg;                   // memory: 0x64 (fs), 0x65 (gs) or 0
    u8 is_label;              // memory: [label]
    i32 label;                // label index (a label operand or [label])
    i32 fn;                   // function index
};

struct AsmX64Fixup {
    i32 absolute;  // 1: the label's address; 0: relative to the field's end
    u32 offset;    // of the field in the code
    i32 label;     // label index
    i32 width;     // field width in bytes
    i64 addend;
    SrcPos pos;    // where a failure is reported
};

struct AsmX64Encoder {
    AsmFrame f;
    i32 convention;  // 0 Windows and UEFI (rcx, rdx, r8, r9); 1 the others (rdi, rsi, rdx, rcx)
    i32 bits;        // current mode: 16, 32 or 64
    u8 blob;         // a code blob (asm_bits not 0)
    i64 origin;      // the blob's run address, 0 without @org
    const AstAsmInstr *instr;  // the instruction being encoded
    AsmX64Fixup fixups[ASM_MAX_FIXUPS];
    u32 fixup_count;
};

// Assembles the x86-64 body for a parameter convention; outputs as asm_copy_outputs says.
bool asm_x64_encode(Arena *arena, AstFn *fn, i32 convention, AsmFnRefFn fnref, void *fnref_user,
                    u8 **out_bytes, u32 *out_len, u64 **out_refs, u32 *out_ref_count,
                    DiagFn diag, void *diag_user);
// Passes when the body assembles under both conventions (the second run's errors are
// reported only when the first passed).
bool asm_x64_check(AstFn *fn, AsmFnRefFn fnref, void *fnref_user, DiagFn diag, void *diag_user);
// Offset of a code blob's label from the body's start (origin not added), all ones when the
// body has no such label; false, leaving *out_offset alone, when the body does not assemble.
bool asm_x64_blob_label_offset(AstFn *fn, const char *name, u32 len, u64 *out_offset,
                               DiagFn diag, void *diag_user);

// ---- AArch64 ----

// Assembles the a64_instrs body; outputs as asm_copy_outputs says.
bool asm_a64_encode(Arena *arena, AstFn *fn, AsmFnRefFn fnref, void *fnref_user, u8 **out_bytes,
                    u32 *out_len, u64 **out_refs, u32 *out_ref_count, DiagFn diag, void *diag_user);
// asm_a64_encode with no arena and no outputs.
bool asm_a64_check(AstFn *fn, AsmFnRefFn fnref, void *fnref_user, DiagFn diag, void *diag_user);
