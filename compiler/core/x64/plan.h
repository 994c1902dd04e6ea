// The optimising planner of the x64 back end and the questions it and the block emitter ask:
// which registers an instruction reads, value types and widths, whether an instruction takes
// the register-planned fast path, the passes that fold addresses, order and thread blocks and
// keep carries in the flags, and the emitters of a planned body (blocks, the fast integer
// forms, edge moves).
#pragma once

#include "x64/x64.h"

// Plans the function the context holds (already inlined and optimised). True: the plan and the
// context's per-value tables are filled until x_plan_free and x_plan_ctx_free. False: no
// plan, every table freed and null; the function then takes the generic path.
bool x_plan_build(XFnCtx *ctx, X64Plan *plan);
// Frees every array of the plan and clears it.
void x_plan_free(X64Plan *plan);
// Frees the per-value tables a plan filled in the context and resets what they decide
// (slot_count to the register count, value_total, callee_used, vslot_count, xmm_saved,
// rare_saved to 0).
void x_plan_ctx_free(XFnCtx *ctx);

// ---------------------------------------------------------------------------------------------
// What an instruction reads and defines, and the value types (plan_analyses.cpp)

// Which field of an instruction a register it reads sits in.
enum XUseField : u8 { X_USE_D = 0, X_USE_A = 1, X_USE_B = 2, X_USE_C = 3 };
// The registers the instruction reads, at most three, in the order of the table of the plan
// (a, b; b only; a only; for vec, move_bytes and fill_bytes the destination field first; for
// addc, atomic_cas and string_build c last, always); their fields when fields is given.
u32 x_use_slots(const TacIns *in, u32 vals[3], u8 fields[3] = nullptr);
// Puts value v into a field of the instruction (a pass renaming a value).
void x_set_use(TacIns *in, u8 field, u32 v);
// The value the instruction defines (its destination, or the local's value for a store), or
// kTacNoReg.
u32 x_defined_value(const XFnCtx *ctx, const TacIns *in);
// A call whose result comes back through memory: its destination holds the address and is read.
bool x_reads_dest(const XFnCtx *ctx, const TacIns *in);
// The value's kind (i64 without a type entry) and whether it is f32 or f64.
u32 x_type(const XFnCtx *ctx, u32 v);
bool x_float_value(const XFnCtx *ctx, u32 v);
bool x_is_int(u32 kind);  // i8 … u64
// c as a register of the kind holds it: narrow kinds sign- or zero-extended from their width.
u64 x_norm_const(u64 c, u32 kind);
// Whether value v is a known constant, and the constant.
bool x_known(const XFnCtx *ctx, u32 v);
u64 x_const(const XFnCtx *ctx, u32 v);
// Operand a or b is a register of type u64.
bool x_unsigned_op(const XFnCtx *ctx, const TacIns *in);
// A call or call_ind of the language's own convention (not through a C signature).
bool x_language_call(const XFnCtx *ctx, const TacIns *in);
// The register-planned fast path takes the instruction.
bool x_fast(const XFnCtx *ctx, const TacIns *in);
// A div or mod that may run as a 32-bit signed division.
bool x_div32_ok(const XFnCtx *ctx, const TacIns *in);
// log2 of a known power-of-two divisor (0 to 62), else -1.
i32 x_div_pow2(const XFnCtx *ctx, const TacIns *in);
// A float compare the branch that tests it emits together with it.
bool x_fcmp_fuses(const XFnCtx *ctx, const TacIns *in);
// A call of "__vesk_trap", which never returns.
bool x_noreturn_call(const XFnCtx *ctx, const TacIns *in);
// Some live entry in [from, to) defines v.
bool x_written_between(const XFnCtx *ctx, const X64Plan *plan, u32 v, u32 from, u32 to);
// The second addc of the pair that starts at entry i of the block, or i.
u32 x_addc_end(const X64Plan *plan, u32 block, u32 i);

// ---------------------------------------------------------------------------------------------
// Value widths (value_widths.cpp)

// A register normalised as kind from also holds its value normalised as kind to.
bool x_norm_implies(u32 from, u32 to);
// Value v in its register is normalised for kind.
bool x_operand_extends(const XFnCtx *ctx, u32 v, u32 kind);
// Planned mode, and v's type is a narrow integer kind.
bool x_op32(const XFnCtx *ctx, u32 v);
// The entry reads only the low 32 bits of v.
bool x_use_low32(const XFnCtx *ctx, const X64PlanIns *e, u32 v);
// The entry's definition of v leaves v normalised.
bool x_def_extends(const XFnCtx *ctx, const X64PlanIns *e, u32 v);
// An integer cast whose result is its source register unchanged.
bool x_cast_is_copy(const XFnCtx *ctx, const TacIns *in);

// ---------------------------------------------------------------------------------------------
// Plan passes

// Moves the constant of each add of a base and a known constant, whose sum only addresses
// loads and stores, into those accesses; false only when scratch memory failed.
bool x_fold_fields(XFnCtx *ctx, X64Plan *plan, const u32 *def_counts, const u8 *reads_dest, const u8 *local_ok);
// Follows b through blocks that only jump (at most 8 jumps).
u32 x_thread(const X64Plan *plan, u32 b);
// The emission order: reverse post-order with the taken side of branches behind, trap blocks
// and unreachable blocks last.
void x_plan_order(X64Plan *plan, const u32 *succ, const u8 *trap);
// Moves the test of each loop whose header branches into its body behind the body.
void x_plan_rotate(X64Plan *plan);
// Marks the carries of addc chains that only the next pair consumes.
void x_mark_cf_only(XFnCtx *ctx, X64Plan *plan);
// The planned moves of one edge (2 * block + slot): spills, a parallel copy, reloads.
void x_edge_moves(XFnCtx *ctx, const X64Plan *plan, u32 edge);
// A parallel copy of general registers (dst[i] = src[i]); rax breaks cycles.
void x_parallel_move(XBuf *b, const u8 *dst, const u8 *src, u32 n);

// ---------------------------------------------------------------------------------------------
// Planned emission (block_emit.cpp, int_forms.cpp, frame.cpp)

void x_emit_block(XFnCtx *ctx, X64Plan *plan, u32 block, i32 next);
// The current register of every split value at the block at order position j (frame.cpp).
void x_follow_pieces(XFnCtx *ctx, const X64Plan *p, u32 j);
void x_jmp_block(XFnCtx *ctx, u32 label);
void x_jcc_block(XFnCtx *ctx, u8 cc, u32 label);
void x_branch_cc(XFnCtx *ctx, u8 cc, u32 true_label, u32 false_label, i32 next);
void x_goto(XFnCtx *ctx, X64Plan *plan, i64 edge, u32 target, i32 next);
u32 x_edge_label(X64Plan *plan, u32 edge);

// Operations of x_alu, in the order of its tables.
enum XAluOp : u8 { XA_ADD = 0, XA_SUB = 1, XA_AND = 2, XA_OR = 3, XA_XOR = 4, XA_CMP = 5 };
// r op= v, 64-bit when wide.
void x_alu(XFnCtx *ctx, u32 op, bool wide, u32 r, u32 v);
// The fast add, sub, mul, and, or, xor.
void x_arith(XFnCtx *ctx, const TacIns *in);
void x_shift(XFnCtx *ctx, const TacIns *in);
// The compare of an integer cmp_eq … cmp_ge; the condition that holds when it is true.
u8 x_cmp(XFnCtx *ctx, u32 op, u32 a, u32 b);
void x_emit_cmovs(XFnCtx *ctx, const X64Plan *plan, const X64PlanIns *branch, u8 cc);
// The three division forms; false when the form does not apply.
bool x_div_by_pow2(XFnCtx *ctx, const TacIns *in);
bool x_div_by_const(XFnCtx *ctx, const TacIns *in);
bool x_div32(XFnCtx *ctx, const TacIns *in);
