// The frame builtins. A saved frame is a tree of named entries: "layout" (the frame map's
// hash), "point" ("new", "done", "start", a yield's label or "#<index>"), for a suspended frame
// "point_layout", the group "args" and the group "locals" with the values the frame map lists.
// The code is straight-line TAC over the frame's own words, one branch per possible state.
#include "lower/frames.h"

#include <cstdio>
#include <cstring>

#include "front/arena.h"
#include "front/token.h"
#include "lower/components.h"
#include "lower/emit.h"
#include "lower/expr.h"
#include "lower/expr_types.h"
#include "lower/hash.h"
#include "lower/kinds.h"
#include "lower/layout.h"
#include "lower/lookup.h"
#include "lower/managed.h"
#include "lower/services.h"
#include "lower/stmt.h"

namespace {

// The state word is 0 for a new frame, 1 for a started one, j + 2 when suspended at point j, and
// this value when done. So point 0 is state 2 and point 5 is state 7. Save and load both use this
// numbering and must change together.
constexpr u64 kStateDone = 4294967295ull;
// The code stored for a pointer that lands neither in the frame nor in its component instance, and
// so has no offset that could be saved.
constexpr u32 kFailForeign = 1;
// The code for a save that another shape of the coroutine wrote: a point's layout hash differs, or
// its point is unknown here and the map hashes differ too.
constexpr u32 kFailLayout = 2;
// The code for a save whose entries are missing or out of range, and for a frame whose state word
// matches no known state.
constexpr u32 kFailMalformed = 3;
// Nesting allowed inside one value. A struct field, an optional's payload and an array element
// each go one deeper, starting from 0, and fr_value reports an error beyond 16. Lowering recurses
// over types, so this bounds the recursion.
constexpr u32 kMaxDepth = 16;

// The length is compared first, so memcmp does not read past a shorter name. Names here carry a
// length and need no terminator.
bool text_is(const char *a, u32 alen, const char *text) {
    u32 n = u32(std::strlen(text));
    return alen == n && std::memcmp(a, text, n) == 0;
}

bool is(const AstExpr *e, const char *name) { return text_is(e->builtin.name, e->builtin.name_len, name); }

// Struct fields with this prefix are passed over by fr_struct in both directions, so they are
// neither in the saved tree nor written by a load.
bool dunder(const char *n, u32 len) { return len >= 2 && n[0] == '_' && n[1] == '_'; }

// One builtin being lowered.
struct FrameIo {
    LowerCtx *ctx;
    SrcPos pos;
    u32 frame;         // register: the frame's address
    u32 io;            // register: the Writer's or Reader's address
    i32 io_row;        // its struct row
    // Two words: a tag at byte 0 (0 success, 1 failure) and the failure code at byte 8. It starts
    // as success, so a path that succeeds just jumps to `exit`.
    u32 result;        // register: the fallible result slot
    u32 exit;          // block after the builtin
    // Set by lower_save before a value is written, because fr_save_pointer subtracts it from
    // pointers to get offsets into the frame.
    u32 base;          // register: the frame's "__base" word (save)
    u32 inst;          // register: the component instance, kTacNoReg for a plain coroutine
    u32 inst_size;     // the instance's byte size
    i32 frame_row;
    u32 frame_size;
    // Byte offset of the frame's "__w" field, where the spill slots lie, 8 bytes apart.
    u32 work_off;
    const char *co_name;
    u32 co_name_len;
    u8 error;          // an unsupported value was reported
    bool save;
    const FramePoint *loading;  // load: the point whose values are being read, or null
    const char *top;            // the local or argument whose value is being written, or null
    u32 top_len;
};

// The coroutine whose step functions take the frame struct as receiver.
const AstFn *coroutine_of(LowerCtx *ctx, const char *name, u32 len) {
    // Takes the first match. Null means that the struct is no coroutine's frame among this AST's
    // functions, and fr_value relies on that to tell ordinary structs from frames.
    for (const AstFn *f = ctx->ast->functions; f; f = f->next)
        if (f->co_of && f->receiver_len == len && std::memcmp(f->receiver, name, len) == 0) return f->co_of;
    return nullptr;
}

void emit(FrameIo *io, TacIns ins) { lwr_emit(io->ctx, ins, io->pos); }

u32 fr_const(FrameIo *io, i64 v, u32 kind) { return lwr_emit_const(io->ctx, v, kind, io->pos); }

u32 fr_add(FrameIo *io, u32 base, i64 off) {
    // With offset 0 the base register itself comes back and nothing is emitted, so the result must
    // not be taken for a fresh register that may be overwritten.
    if (!off) return base;
    u32 c = fr_const(io, off, RT_I64);
    u32 r = lwr_alloc_reg_typed(io->ctx, RT_PTR);
    emit(io, tac_ins(TAC_ADD, r, tac_reg(base), tac_reg(c), 0));
    return r;
}

u32 fr_alloca(FrameIo *io, u32 n) {
    u32 r = lwr_alloc_reg_typed(io->ctx, RT_PTR);
    emit(io, tac_ins(TAC_ALLOCA, r, tac_imm(n), tac_none(), 0));
    return r;
}

void fr_store(FrameIo *io, u32 addr, u32 off, u32 value, u32 width) { lwr_emit_store_at(io->ctx, addr, off, value, width, io->pos); }

// `width` is the number of bytes read and `kind` the type the register gets. The two are given
// apart because an enum, for instance, is read at its own size into a u64 register.
u32 fr_load(FrameIo *io, u32 addr, u32 off, u32 width, u32 kind) {
    u32 r = lwr_alloc_reg_typed(io->ctx, kind);
    TacIns ins;
    lwr_tac_load_field_for_type(&ins, r, addr, off, width, kind, io->pos);
    emit(io, ins);
    return r;
}

// A name: the address of a {pointer, length} view of the bytes.
u32 fr_view(FrameIo *io, const char *text, u32 len) {
    u32 s = tac_module_add_string(io->ctx->tac, text, len);
    u32 view = fr_alloca(io, 16);
    u32 p = lwr_alloc_reg_typed(io->ctx, RT_PTR);
    emit(io, tac_ins(TAC_CONST_STR, p, tac_imm(s), tac_none(), 0));
    fr_store(io, view, 0, p, 8);
    fr_store(io, view, 8, fr_const(io, len, RT_I64), 8);
    return view;
}

// A literal string value {pointer, length, 0}, which owns nothing.
u32 fr_strlit(FrameIo *io, const char *text, u32 len) {
    u32 s = tac_module_add_string(io->ctx->tac, text, len);
    u32 v = fr_alloca(io, 24);
    u32 p = lwr_alloc_reg_typed(io->ctx, RT_PTR);
    emit(io, tac_ins(TAC_CONST_STR, p, tac_imm(s), tac_none(), 0));
    fr_store(io, v, 0, p, 8);
    fr_store(io, v, 8, fr_const(io, len, RT_I64), 8);
    fr_store(io, v, 16, fr_const(io, 0, RT_I64), 8);
    return v;
}

// A call of one of the object's methods with ctx first; the answer (bool) or kTacNoReg.
u32 fr_call(FrameIo *io, const char *method, u32 name, u32 value, bool answers) {
    LowerCtx *ctx = io->ctx;
    // The object is a struct holding function pointers next to a "ctx" word. The offsets are used
    // unchecked here: io_fields_present must have accepted the row before a call is lowered.
    i32 off = i32(lwr_struct_field_offset(ctx, io->io_row, method, u32(std::strlen(method))));
    i32 ctx_off = i32(lwr_struct_field_offset(ctx, io->io_row, "ctx", 3));
    u32 fp = fr_load(io, io->io, u32(off), 8, RT_FN_PTR);
    u32 c = fr_load(io, io->io, u32(ctx_off), 8, RT_PTR);
    // Argument 0 is ctx, and the later ones take the next free position, so argc ends as the count
    // the call needs. A name with a value gives 3, a name alone 2, and "end" or "leave" 1.
    u32 argc = 1;
    emit(io, tac_ins(TAC_ARG, kTacNoReg, tac_reg(c), tac_imm(0), 0));
    if (name != kTacNoReg) emit(io, tac_ins(TAC_ARG, kTacNoReg, tac_reg(name), tac_imm(argc++), 0));
    if (value != kTacNoReg) emit(io, tac_ins(TAC_ARG, kTacNoReg, tac_reg(value), tac_imm(argc++), 0));
    u32 d = answers ? lwr_alloc_reg_typed(ctx, RT_BOOL) : kTacNoReg;
    emit(io, tac_ins(TAC_CALL_IND, d, tac_reg(fp), tac_none(), argc));
    return d;
}

u32 fr_call_named(FrameIo *io, const char *method, const char *name, u32 len, u32 value, bool answers) {
    return fr_call(io, method, fr_view(io, name, len), value, answers);
}

void fr_drop_areas(FrameIo *io, const FramePoint &p);

// Stores the failure code and leaves; lowering goes on in a block nothing reaches. A load that
// fails among a point's values first drops what those already read hold.
void fr_fail(FrameIo *io, u32 code) {
    // The drops have to come before the jump: the exit block is shared by all paths and can't tell
    // which point was being read.
    if (io->loading) fr_drop_areas(io, *io->loading);
    fr_store(io, io->result, 0, fr_const(io, 1, RT_I64), 8);
    fr_store(io, io->result, 8, fr_const(io, code, RT_I64), 8);
    lwr_emit_jump(io->ctx, io->exit, io->pos);
    // Callers go on emitting after a failure, often a jump of their own. The fresh block takes
    // that code, so that nothing is appended behind the jump to `exit`.
    io->ctx->block = lwr_new_block(io->ctx);
}

// Continues when the condition holds, fails with the code otherwise.
void fr_require(FrameIo *io, u32 cond, u32 code) {
    LowerCtx *ctx = io->ctx;
    u32 ok = lwr_new_block(ctx), bad = lwr_new_block(ctx);
    lwr_emit_branch(ctx, cond, ok, bad, io->pos);
    ctx->block = bad;
    fr_fail(io, code);
    // This jump ends the unreached block that fr_fail left current. Lowering then goes on in `ok`,
    // so code after fr_require may count on the condition.
    lwr_emit_jump(ctx, ok, io->pos);
    ctx->block = ok;
}

// Runs `then` when cond holds; both paths join after it.
template <typename F>
void fr_when(FrameIo *io, u32 cond, F then) {
    LowerCtx *ctx = io->ctx;
    u32 yes = lwr_new_block(ctx), join = lwr_new_block(ctx);
    lwr_emit_branch(ctx, cond, yes, join, io->pos);
    ctx->block = yes;
    // `then` may open blocks of its own, for example through fr_require, so the jump to the join
    // is emitted from whichever block is current afterwards, not necessarily from `yes`.
    then();
    lwr_emit_jump_open(ctx, join, io->pos);
    ctx->block = join;
}

u32 fr_cmp(FrameIo *io, u32 op, u32 a, u32 b) {
    u32 c = lwr_alloc_reg_typed(io->ctx, RT_BOOL);
    emit(io, tac_ins(op, c, tac_reg(a), tac_reg(b), 0));
    return c;
}

// Both operands are already computed when this runs, so there is no short circuit. That suits
// plain comparisons; a check that guards a later load or call needs a branch instead.
u32 fr_and(FrameIo *io, u32 a, u32 b) {
    u32 c = lwr_alloc_reg_typed(io->ctx, RT_BOOL);
    emit(io, tac_ins(TAC_AND, c, tac_reg(a), tac_reg(b), 0));
    return c;
}

// The first report sets `error`, which silences later ones and stops the loops over fields,
// elements, values and points. A local `buf` with a slice in its field `data` reads "'buf' holds a
// slice (its 'data')"; a local that is itself a slice reads "'buf' is a slice".
void fr_unsupported(FrameIo *io, const char *name, u32 len, const char *what) {
    if (io->error) return;
    io->error = 1;
    char msg[640];
    // Inside a local's struct or array, the local is named first: "'0'" alone says nothing.
    if (io->top && !(io->top_len == len && std::memcmp(io->top, name, len) == 0))
        std::snprintf(msg, sizeof msg,
                      "frame of '%.*s' can't be saved: '%.*s' holds %s (its '%.*s'), which a frame doesn't save yet",
                      int(io->co_name_len), io->co_name, int(io->top_len), io->top, what, int(len), name);
    else
        std::snprintf(msg, sizeof msg, "frame of '%.*s' can't be saved: '%.*s' is %s, which a frame doesn't save yet",
                      int(io->co_name_len), io->co_name, int(len), name, what);
    lwr_error(io->ctx, io->pos, msg);
}

// An unnamed value of a type the map does not hold, told by what the compiler keeps it for.
void fr_unsupported_hidden(FrameIo *io, const FrameValue &v, const char *name, u32 len) {
    const char *why = nullptr;
    // A prefix test, so that names with more text after "__yf" match too, whereas "__iter" below
    // has to match in full.
    if (v.hidden && v.hidden_len >= 4 && std::memcmp(v.hidden, "__yf", 4) == 0)
        why = "the coroutine its `yield from` runs is a frame inside its frame, which a frame doesn't save yet";
    else if (v.hidden && text_is(v.hidden, v.hidden_len, "__iter"))
        why = "a `for` loop in it walks an iterator that is a temporary, which a frame doesn't save yet: "
              "iterate a variable (`var it = ...; for (x in it)`)";
    if (!why) {
        fr_unsupported(io, name, len, "of a type it can't see");
        return;
    }
    if (io->error) return;
    io->error = 1;
    char msg[512];
    std::snprintf(msg, sizeof msg, "frame of '%.*s' can't be saved: %s", int(io->co_name_len), io->co_name, why);
    lwr_error(io->ctx, io->pos, msg);
}

// The range test depends on the order of the RT_ constants: a kind inserted between RT_BOOL and
// RT_F64 counts as a scalar at once, and scalar_method would send it to "unsigned" unless told
// otherwise.
bool scalar_kind(u32 k) { return (k >= RT_BOOL && k <= RT_F64) || k == RT_ENUM || k == RT_COLOR; }

// The four answers are field names of the Writer and the Reader and must match the lists in
// io_fields_present. Enums and colors, like the unsigned integers, take the last one.
const char *scalar_method(u32 k) {
    if (k == RT_BOOL) return "boolean";
    if (k >= RT_I8 && k <= RT_I64) return "integer";
    if (k == RT_F32 || k == RT_F64) return "real";
    return "unsigned";
}

// The first letter is enough because the four names from scalar_method start with different
// letters. A new method name must keep that true. Integers and reals travel in their 64-bit form,
// whatever the width of the value.
u32 method_kind(const char *m) {
    if (m[0] == 'b') return RT_BOOL;
    if (m[0] == 'i') return RT_I64;
    if (m[0] == 'r') return RT_F64;
    return RT_U64;
}

// The value is read at its own size and then widened to the kind the method takes. An i32 of -5 is
// loaded from 4 bytes, cast to i64 and handed to "integer" as -5; an i64 needs no cast.
void fr_save_scalar(FrameIo *io, const char *name, u32 len, u32 addr, u32 kind, u32 size) {
    const char *m = scalar_method(kind);
    u32 want = method_kind(m);
    u32 reg_kind = kind == RT_ENUM || kind == RT_COLOR ? RT_U64 : kind;
    u32 v = fr_load(io, addr, 0, size, reg_kind);
    if (reg_kind != want) v = lwr_emit_cast(io->ctx, v, want, io->pos);
    fr_call_named(io, m, name, len, v, false);
}

void fr_load_scalar(FrameIo *io, const char *name, u32 len, u32 addr, u32 kind, u32 size) {
    const char *m = scalar_method(kind);
    u32 want = method_kind(m);
    // The Reader writes into this word rather than into the frame, since the value may be narrower
    // than the 8 bytes a number takes.
    u32 slot = fr_alloca(io, 8);
    fr_store(io, slot, 0, fr_const(io, 0, RT_I64), 8);
    // A refused read leaves before the store below, so `addr` keeps what it held.
    fr_require(io, fr_call_named(io, m, name, len, slot, true), kFailMalformed);
    u32 v = fr_load(io, slot, 0, want == RT_BOOL ? 1 : 8, want);
    u32 reg_kind = kind == RT_ENUM || kind == RT_COLOR ? RT_U64 : kind;
    // The way back from the save's widening: an f32 was read as f64 and becomes f32 again before
    // `size` bytes are stored.
    if (reg_kind != want) v = lwr_emit_cast(io->ctx, v, reg_kind, io->pos);
    fr_store(io, addr, 0, v, size);
}

// A pointer is saved as a group with a single entry that says what it is relative to: "null",
// "frame" with an offset, or "self" with an offset. The raw address would mean nothing to the run
// that loads it. With a base of 4096 and a frame of 200 bytes, the pointer 4160 becomes "frame"
// 64.
void fr_save_pointer(FrameIo *io, const char *name, u32 len, u32 addr) {
    LowerCtx *ctx = io->ctx;
    fr_call_named(io, "begin", name, len, kTacNoReg, false);
    u32 p = fr_load(io, addr, 0, 8, RT_I64);
    u32 zero = fr_const(io, 0, RT_I64);
    u32 null_blk = lwr_new_block(ctx), some = lwr_new_block(ctx), done = lwr_new_block(ctx);
    lwr_emit_branch(ctx, fr_cmp(io, TAC_CMP_EQ, p, zero), null_blk, some, io->pos);
    ctx->block = null_blk;
    fr_call_named(io, "integer", "null", 4, fr_const(io, 0, RT_I64), false);
    lwr_emit_jump(ctx, done, io->pos);
    ctx->block = some;
    u32 off = lwr_alloc_reg_typed(ctx, RT_I64);
    // The difference is signed, so a pointer below the base gives a negative offset and fails the
    // first comparison. An offset equal to the frame's size is outside as well.
    emit(io, tac_ins(TAC_SUB, off, tac_reg(p), tac_reg(io->base), 0));
    u32 inside = fr_and(io, fr_cmp(io, TAC_CMP_GE, off, zero), fr_cmp(io, TAC_CMP_LT, off, fr_const(io, io->frame_size, RT_I64)));
    u32 in_blk = lwr_new_block(ctx), out_blk = lwr_new_block(ctx);
    lwr_emit_branch(ctx, inside, in_blk, out_blk, io->pos);
    ctx->block = in_blk;
    fr_call_named(io, "integer", "frame", 5, off, false);
    lwr_emit_jump(ctx, done, io->pos);
    ctx->block = out_blk;
    // A plain coroutine has no instance to compare with, so for it a pointer outside the frame
    // goes straight to the failure.
    if (io->inst != kTacNoReg) {
        u32 at = lwr_alloc_reg_typed(ctx, RT_I64);
        emit(io, tac_ins(TAC_SUB, at, tac_reg(p), tac_reg(io->inst), 0));
        u32 in_inst = fr_and(io, fr_cmp(io, TAC_CMP_GE, at, zero), fr_cmp(io, TAC_CMP_LT, at, fr_const(io, io->inst_size, RT_I64)));
        u32 inst_blk = lwr_new_block(ctx), foreign = lwr_new_block(ctx);
        lwr_emit_branch(ctx, in_inst, inst_blk, foreign, io->pos);
        ctx->block = inst_blk;
        fr_call_named(io, "integer", "self", 4, at, false);
        lwr_emit_jump(ctx, done, io->pos);
        ctx->block = foreign;
    }
    fr_fail(io, kFailForeign);
    lwr_emit_jump(ctx, done, io->pos);
    ctx->block = done;
    fr_call(io, "end", kTacNoReg, kTacNoReg, false);
}

// A saved offset from a base (the frame, or the instance): an offset the saver could not have
// written is a malformed save, never an address; else base + offset goes to addr, then done.
void load_based(FrameIo *io, u32 slot, u32 base, u32 size, u32 addr, u32 done) {
    LowerCtx *ctx = io->ctx;
    u32 off = fr_load(io, slot, 0, 8, RT_I64);
    u32 zero = fr_const(io, 0, RT_I64);
    // The same half-open range that fr_save_pointer accepts. For a frame of 200 bytes, 0 and 199
    // pass while -1 and 200 fail.
    fr_require(io, fr_and(io, fr_cmp(io, TAC_CMP_GE, off, zero), fr_cmp(io, TAC_CMP_LT, off, fr_const(io, size, RT_I64))),
               kFailMalformed);
    u32 p = lwr_alloc_reg_typed(ctx, RT_PTR);
    emit(io, tac_ins(TAC_ADD, p, tac_reg(base), tac_reg(off), 0));
    fr_store(io, addr, 0, p, 8);
    // The current block is finished here, so the caller has to choose another before it emits
    // more.
    lwr_emit_jump(ctx, done, io->pos);
}

void fr_load_pointer(FrameIo *io, const char *name, u32 len, u32 addr) {
    LowerCtx *ctx = io->ctx;
    fr_require(io, fr_call_named(io, "enter", name, len, kTacNoReg, true), kFailMalformed);
    u32 slot = fr_alloca(io, 8);
    fr_store(io, slot, 0, fr_const(io, 0, RT_I64), 8);
    u32 done = lwr_new_block(ctx);
    u32 frame_blk = lwr_new_block(ctx), not_frame = lwr_new_block(ctx);
    // The entry's name tells which base applies, so the names are tried in turn: "frame", then
    // "self", then "null". The `slot` is shared by the tries, and its content is used as an offset
    // only after the Reader answered true.
    lwr_emit_branch(ctx, fr_call_named(io, "integer", "frame", 5, slot, true), frame_blk, not_frame, io->pos);
    ctx->block = frame_blk;
    load_based(io, slot, io->frame, io->frame_size, addr, done);
    ctx->block = not_frame;
    // Without an instance "self" is not looked for, and a save that holds it ends in the malformed
    // branch.
    if (io->inst != kTacNoReg) {
        u32 inst_blk = lwr_new_block(ctx), not_inst = lwr_new_block(ctx);
        lwr_emit_branch(ctx, fr_call_named(io, "integer", "self", 4, slot, true), inst_blk, not_inst, io->pos);
        ctx->block = inst_blk;
        load_based(io, slot, io->inst, io->inst_size, addr, done);
        ctx->block = not_inst;
    }
    u32 null_blk = lwr_new_block(ctx), bad = lwr_new_block(ctx);
    lwr_emit_branch(ctx, fr_call_named(io, "integer", "null", 4, slot, true), null_blk, bad, io->pos);
    ctx->block = null_blk;
    fr_store(io, addr, 0, fr_const(io, 0, RT_I64), 8);
    lwr_emit_jump(ctx, done, io->pos);
    // None of the expected names was in the group, so no pointer can be made from it.
    ctx->block = bad;
    fr_fail(io, kFailMalformed);
    lwr_emit_jump(ctx, done, io->pos);
    ctx->block = done;
    fr_call(io, "leave", kTacNoReg, kTacNoReg, false);
}

// Save and load walk a value's type with the same code and differ at the leaves. This and fr_close
// give a group its start and end in either direction, so the two must be paired around the same
// entries.
void fr_open(FrameIo *io, const char *name, u32 len) {
    if (io->save) fr_call_named(io, "begin", name, len, kTacNoReg, false);
    else fr_require(io, fr_call_named(io, "enter", name, len, kTacNoReg, true), kFailMalformed);
}

void fr_close(FrameIo *io) { fr_call(io, io->save ? "end" : "leave", kTacNoReg, kTacNoReg, false); }

void fr_value(FrameIo *io, const char *name, u32 len, u32 addr, const TypeRef *type, u32 depth);

void fr_struct(FrameIo *io, const char *name, u32 len, u32 addr, i32 row, u32 depth) {
    fr_open(io, name, len);
    const StructLayout &s = io->ctx->structs[row];
    for (u32 i = 0; i < s.field_count && !io->error; i++) {
        // A load leaves such a field as it is, so its content comes from what the memory held
        // before.
        if (dunder(s.field_names[i], s.field_name_lens[i])) continue;
        u32 at = fr_add(io, addr, s.field_offsets[i]);
        // A row without field types passes null, which fr_value reports as an error instead of
        // guessing a form.
        fr_value(io, s.field_names[i], s.field_name_lens[i], at, s.field_types ? s.field_types[i] : nullptr, depth + 1);
    }
    fr_close(io);
}

void fr_string(FrameIo *io, const char *name, u32 len, u32 addr) {
    if (io->save) {
        // The string value has a third word, which the view leaves out: a writer is handed just
        // the pointer and the length.
        u32 view = fr_alloca(io, 16);
        fr_store(io, view, 0, fr_load(io, addr, 0, 8, RT_PTR), 8);
        fr_store(io, view, 8, fr_load(io, addr, 8, 8, RT_I64), 8);
        fr_call_named(io, "text", name, len, view, false);
    } else {
        // The Reader gets the address of the string itself, not of a view, and fills the value in
        // place.
        fr_require(io, fr_call_named(io, "text", name, len, addr, true), kFailMalformed);
    }
}

// An optional is a tag word at byte 0 with the payload from byte 8. It is saved as a group with
// the boolean "some" and, if that is true, the entry "value".
void fr_optional(FrameIo *io, const char *name, u32 len, u32 addr, const TypeRef *payload, u32 depth) {
    fr_open(io, name, len);
    if (io->save) {
        u32 tag = fr_load(io, addr, 0, 8, RT_I64);
        u32 some = fr_cmp(io, TAC_CMP_NE, tag, fr_const(io, 0, RT_I64));
        fr_call_named(io, "boolean", "some", 4, some, false);
        // The payload of an empty optional is not looked at, since its bytes need not form a
        // value.
        fr_when(io, some, [&] { fr_value(io, "value", 5, fr_add(io, addr, 8), payload, depth + 1); });
    } else {
        u32 slot = fr_alloca(io, 8);
        fr_store(io, slot, 0, fr_const(io, 0, RT_I64), 8);
        fr_require(io, fr_call_named(io, "boolean", "some", 4, slot, true), kFailMalformed);
        u32 b = fr_load(io, slot, 0, 1, RT_BOOL);
        fr_store(io, addr, 0, fr_const(io, 0, RT_I64), 8);
        fr_when(io, b, [&] {
            // The tag is set before the payload is read. If that read fails half way, the drop of
            // the area then sees a filled optional and reaches the parts already read.
            fr_store(io, addr, 0, fr_const(io, 1, RT_I64), 8);
            fr_value(io, "value", 5, fr_add(io, addr, 8), payload, depth + 1);
        });
    }
    fr_close(io);
}

// The order of the tests matters, as several of them can fit one type. Pointers come first, then
// scalars, plain structs, strings, vectors, optionals and arrays; what is left is reported as
// unsupported.
void fr_value(FrameIo *io, const char *name, u32 len, u32 addr, const TypeRef *type, u32 depth) {
    LowerCtx *ctx = io->ctx;
    const TypeRef *t = type ? lwr_resolve_alias(ctx, type) : nullptr;
    if (!t || depth > kMaxDepth) {
        fr_unsupported(io, name, len, "of a type it can't see");
        return;
    }
    VKind k;
    lwr_vkind_of_type(&k, ctx, t);
    // An optional pointer or component is treated as one pointer word in which null stands for
    // none. It must be caught here, before fr_optional would look for a tag and a payload 8 bytes
    // on.
    bool pointer_payload = t->kind == TYPE_OPTIONAL && t->optional.inner &&
                           (t->optional.inner->kind == TYPE_PTR || t->optional.inner->kind == TYPE_COMPONENT_TYPE);
    if (t->kind == TYPE_PTR || pointer_payload) {
        if (io->save) fr_save_pointer(io, name, len, addr);
        else fr_load_pointer(io, name, len, addr);
        return;
    }
    // An array is kept out whatever kind it was given, so that it reaches the element loop below
    // and is not saved as one scalar.
    if (scalar_kind(k.kind) && t->kind != TYPE_ARRAY) {
        // An enum's size comes from the type it resolves to, so one stored in a byte is read and
        // written as a single byte.
        u32 size = vesk_type_size(k.kind == RT_ENUM ? u32(lwr_resolve_rtype_with_enums(ctx, t)) : k.kind);
        if (io->save) fr_save_scalar(io, name, len, addr, k.kind, size);
        else fr_load_scalar(io, name, len, addr, k.kind, size);
        return;
    }
    // Tagged unions and unions don't pass: which of their members is valid can't be told from the
    // field list. They fall through to the error at the end.
    if (t->kind == TYPE_NAMED && k.kind == RT_STRUCT && k.struct_idx >= 0 && k.tagged_idx < 0 &&
        !ctx->structs[k.struct_idx].union_decl) {
        // Another coroutine's frame keeps its state in fields a save passes over, and words
        // whose meaning only its own frame map knows.
        const StructLayout &st = ctx->structs[k.struct_idx];
        if (coroutine_of(ctx, st.name, st.name_len)) {
            char what[320];
            std::snprintf(what, sizeof what, "the frame of the coroutine '%.*s'", int(st.name_len), st.name);
            fr_unsupported(io, name, len, what);
            return;
        }
        fr_struct(io, name, len, addr, k.struct_idx, depth);
        return;
    }
    if (k.kind == RT_STRING) {
        fr_string(io, name, len, addr);
        return;
    }
    // A vector's 16 bytes go as two words, whatever its lanes: the lane kind is the declared
    // type's, which the layout hash holds.
    if (k.kind == RT_VEC && t->kind == TYPE_NAMED) {
        fr_open(io, name, len);
        for (u32 w = 0; w < 2 && !io->error; w++) {
            const char *word = w ? "1" : "0";
            u32 at = fr_add(io, addr, 8 * i64(w));
            if (io->save) fr_save_scalar(io, word, 1, at, RT_U64, 8);
            else fr_load_scalar(io, word, 1, at, RT_U64, 8);
        }
        fr_close(io);
        return;
    }
    // An optional with a void payload has no value to recurse into and is left to the error below.
    if (t->kind == TYPE_OPTIONAL && k.payload_kind != RT_VOID) {
        fr_optional(io, name, len, addr, t->optional.inner, depth);
        return;
    }
    if (t->kind == TYPE_ARRAY) {
        u64 size = 0, esize = 0;
        u32 align = 0, ealign = 0;
        i64 count = lwr_array_type_count(ctx, t);
        // When both layouts are known the count is taken from the sizes: 72 bytes of 24-byte
        // elements make 3.
        if (lwr_type_layout(ctx, t, &size, &align) && lwr_type_layout(ctx, t->array.elem, &esize, &ealign) && esize)
            count = i64(size / esize);
        // The loop is unrolled, with code of its own for each element, so the limit keeps one
        // array from flooding the function. An empty array or one above 1024 elements is reported
        // as unsupported.
        if (count >= 1 && count <= 1024) {
            fr_open(io, name, len);
            for (u32 i = 0; i < u32(count) && !io->error; i++) {
                char idx[16];
                int n = std::snprintf(idx, sizeof idx, "%u", i);
                // The index text is copied to the arena because `idx` is gone after this round. It
                // has no terminator; its length is passed along with it.
                const char *stored = static_cast<const char *>(vesk_arena_alloc(ctx->tac->arena, u32(n), 1));
                if (!stored) return;
                std::memcpy(const_cast<char *>(stored), idx, u32(n));
                fr_value(io, stored, u32(n), fr_add(io, addr, i64(i) * i64(esize)), t->array.elem, depth + 1);
            }
            fr_close(io);
            return;
        }
    }
    const char *what = "of a type with no saved form";
    if (t->kind == TYPE_SLICE) what = "a slice";
    else if (t->kind == TYPE_FALLIBLE) what = "a T or E";
    else if (k.tagged_idx >= 0 || k.kind == RT_TAGGED) what = "a tagged union";
    else if (t->kind == TYPE_OPTIONAL) what = "an optional";
    fr_unsupported(io, name, len, what);
}

void fr_args(FrameIo *io) {
    LowerCtx *ctx = io->ctx;
    const StructLayout &f = ctx->structs[io->frame_row];
    char name[320];
    // The arguments have a struct of their own, named after the frame: a frame `gen` has
    // `gen__args`, kept in its "__args" field.
    int n = std::snprintf(name, sizeof name, "%.*s__args", int(f.name_len), f.name);
    i32 row = n > 0 && n < int(sizeof name) ? lwr_find_struct(ctx, name, u32(n)) : -1;
    i32 off = i32(lwr_struct_field_offset(ctx, io->frame_row, "__args", 6));
    // Without that struct or field there is no "args" group. Save and load both decide it here, so
    // they agree on whether to expect one.
    if (row < 0 || off < 0) return;
    // Stands in for a local's name in error messages; the length below is that of this text, 13
    // characters.
    io->top = "its arguments";
    io->top_len = 13;
    fr_struct(io, "args", 4, fr_add(io, io->frame, off), row, 0);
    io->top = nullptr;
}

// FNV-1a over the point's values: names, kinds, whether each has an area, named types.
u64 point_layout_hash(const FramePoint &p) {
    u64 h = kLwrHashBasis;
    for (u32 i = 0; i < p.value_count; i++) {
        const FrameValue &v = p.values[i];
        if (v.name) h = lwr_hash_bytes(h, v.name, v.name_len);
        else h = lwr_hash_bytes(h, "$", 1);
        // Copied to one byte so that exactly that byte enters the hash, whatever the width of the
        // field.
        u8 kind = v.kind;
        h = lwr_hash_bytes(h, &kind, 1);
        // Where the area lies is left out. A value whose area merely moved still matches, as its
        // content is saved by name and pointers into the frame are saved as offsets.
        u8 area = v.area_off >= 0 ? 1 : 0;
        h = lwr_hash_bytes(h, &area, 1);
        if (v.decl_type && v.decl_type->kind == TYPE_NAMED) h = lwr_hash_bytes(h, v.decl_type->named.name, v.decl_type->named.name_len);
    }
    return h;
}

// The kind a value kept in a frame area is dropped as; false for one that owns nothing.
bool area_kind(FrameIo *io, const FrameValue &v, VKind *k) {
    if (v.area_off < 0 || text_is(v.name, v.name_len, "__self")) return false;
    if (v.decl_type) lwr_vkind_of_type(k, io->ctx, v.decl_type);
    else if (v.kind == RT_STRING) *k = VKind{RT_STRING, -1, -1, 0, 0, 0, 0, 0, 0};
    else return false;
    return true;
}

// Drops all owning areas of the point, also those not read yet. This works because fr_point_values
// zeroed them beforehand and relies on the drop of a zeroed value doing nothing.
void fr_drop_areas(FrameIo *io, const FramePoint &p) {
    for (u32 i = 0; i < p.value_count; i++) {
        VKind k;
        if (area_kind(io, p.values[i], &k)) lwr_emit_drop_at(io->ctx, fr_add(io, io->frame, p.values[i].area_off), &k, io->pos);
    }
}

void fr_point_values(FrameIo *io, const FramePoint &p) {
    u32 unnamed = 0;
    // A load empties the point's areas first, so that a failure part way drops only what was
    // read.
    if (!io->save) {
        for (u32 i = 0; i < p.value_count; i++) {
            VKind k;
            if (area_kind(io, p.values[i], &k))
                lwr_emit_memzero(io->ctx, fr_add(io, io->frame, p.values[i].area_off), p.values[i].area_size, io->pos);
        }
        // Set after the zeroing and not before: from here on a failure emits the drops, which must
        // not meet stale bytes.
        io->loading = &p;
    }
    for (u32 i = 0; i < p.value_count && !io->error; i++) {
        const FrameValue &v = p.values[i];
        const char *name = v.name;
        u32 len = v.name_len;
        if (!name) {
            char buf[16];
            // Unnamed values are numbered among themselves in map order: "$0", "$1" and so on.
            // Save and load walk the same list, so the numbers agree, and the point's layout hash
            // guards against a list that differs.
            int n = std::snprintf(buf, sizeof buf, "$%u", unnamed++);
            char *stored = static_cast<char *>(vesk_arena_alloc(io->ctx->tac->arena, u32(n), 1));
            if (!stored) return;
            std::memcpy(stored, buf, u32(n));
            name = stored;
            len = u32(n);
        }
        // The spill slot's address: with work_off 64, slot 3 lies at byte 64 + 24 = 88 of the
        // frame.
        u32 slot = fr_add(io, io->frame, i64(io->work_off) + 8 * i64(v.slot));
        // The instance a frame belongs to is never written: a load gives the frame the instance
        // whose code loads it.
        if (text_is(name, len, "__self")) {
            if (!io->save && io->inst != kTacNoReg) fr_store(io, slot, 0, io->inst, 8);
            continue;
        }
        if (v.area_off < 0) {
            if (scalar_kind(v.kind)) {
                // A spilled value fills its whole word, as the register it comes back into.
                u32 size = 8;
                if (io->save) fr_save_scalar(io, name, len, slot, v.kind, size);
                else fr_load_scalar(io, name, len, slot, v.kind, size);
            } else if (io->save) {
                // A value with neither an area nor a scalar kind is taken for a pointer, so it
                // must be null or point into the frame or the instance.
                fr_save_pointer(io, name, len, slot);
            } else {
                fr_load_pointer(io, name, len, slot);
            }
            continue;
        }
        // A save reads the area the local points at (one of several when it was stored from
        // several); a load fills the map's and points the local at it.
        u32 area = io->save ? fr_load(io, slot, 0, 8, RT_PTR) : fr_add(io, io->frame, v.area_off);
        io->top = name;
        io->top_len = len;
        if (v.decl_type) fr_value(io, name, len, area, v.decl_type, 0);
        else if (v.kind == RT_STRING) fr_string(io, name, len, area);
        else fr_unsupported_hidden(io, v, name, len);
        io->top = nullptr;
        // The slot gets its pointer after the area has been filled. For a value without a declared
        // type or string kind, an error has been reported by then and the loop ends.
        if (!io->save) fr_store(io, slot, 0, area, 8);
    }
    // The values are complete, so a later failure must not drop them.
    io->loading = nullptr;
}

// The point's text: its label, or "#<index>".
u32 point_text(const FramePoint &p, u32 j, char *buf, u32 cap, const char **out) {
    if (p.name) {
        *out = p.name;
        return p.name_len;
    }
    int n = std::snprintf(buf, cap, "#%u", j);
    *out = buf;
    return n > 0 ? u32(n) : 0;
}

// Branches on state == value into a new block, made current; returns the block to go on in.
u32 fr_state_is(FrameIo *io, u32 state, u64 value) {
    LowerCtx *ctx = io->ctx;
    u32 yes = lwr_new_block(ctx), no = lwr_new_block(ctx);
    lwr_emit_branch(ctx, fr_cmp(io, TAC_CMP_EQ, state, fr_const(io, i64(value), RT_I64)), yes, no, io->pos);
    ctx->block = yes;
    return no;
}

// Emits a chain of comparisons on the state word. A branch that matches writes its entries and
// jumps to `exit`; the others pass control to the next test. The caller makes `exit` current
// afterwards.
void lower_save(FrameIo *io, const FrameMap *map) {
    LowerCtx *ctx = io->ctx;
    u32 state = fr_load(io, io->frame, u32(lwr_struct_field_offset(ctx, io->frame_row, "__state", 7)), 8, RT_I64);
    io->base = fr_load(io, io->frame, u32(lwr_struct_field_offset(ctx, io->frame_row, "__base", 6)), 8, RT_I64);
    // Written ahead of the branches, so that it is in the save whatever the state is; a load
    // requires it even for a frame that is new or done.
    fr_call_named(io, "unsigned", "layout", 6, fr_const(io, i64(map->hash), RT_U64), false);
    struct Fixed {
        u64 state;
        const char *name;
    };
    const Fixed fixed[] = {{0, "new"}, {kStateDone, "done"}, {1, "start"}};
    for (const Fixed &f : fixed) {
        u32 no = fr_state_is(io, state, f.state);
        u32 len = u32(std::strlen(f.name));
        fr_call_named(io, "text", "point", 5, fr_view(io, f.name, len), false);
        // A new or a done frame carries no values at all. A started one has its arguments but no
        // locals yet.
        if (f.state == 1) fr_args(io);
        lwr_emit_jump(ctx, io->exit, io->pos);
        ctx->block = no;
    }
    // Each point gets its own copy of the saving code, since slots, areas and types are known per
    // point at compile time. The state is compared with j + 2, after the fixed states.
    for (u32 j = 0; j < map->point_count && !io->error; j++) {
        const FramePoint &p = map->points[j];
        u32 no = fr_state_is(io, state, u64(j) + 2);
        char buf[16];
        const char *text;
        u32 len = point_text(p, j, buf, sizeof buf, &text);
        fr_call_named(io, "text", "point", 5, fr_view(io, text, len), false);
        fr_call_named(io, "unsigned", "point_layout", 12, fr_const(io, i64(point_layout_hash(p)), RT_U64), false);
        fr_args(io);
        fr_call_named(io, "begin", "locals", 6, kTacNoReg, false);
        fr_point_values(io, p);
        fr_call(io, "end", kTacNoReg, kTacNoReg, false);
        lwr_emit_jump(ctx, io->exit, io->pos);
        ctx->block = no;
    }
    // Reached when the state word fits no state of this coroutine. The failure also closes the
    // last block of the chain.
    fr_fail(io, kFailMalformed);
}

u32 fr_text_is(FrameIo *io, u32 s, const char *text, u32 len) {
    return fr_cmp(io, TAC_STRING_EQ, s, fr_strlit(io, text, len));
}

void lower_load(FrameIo *io, const FrameMap *map) {
    LowerCtx *ctx = io->ctx;
    const StructLayout &f = ctx->structs[io->frame_row];
    u32 state_off = u32(lwr_struct_field_offset(ctx, io->frame_row, "__state", 7));
    u32 base_off = u32(lwr_struct_field_offset(ctx, io->frame_row, "__base", 6));
    u32 self_off = u32(lwr_struct_field_offset(ctx, io->frame_row, "__self", 6));
    i32 reset = lwr_find_method_for_type(ctx, "reset", 5, f.name, f.name_len);
    // The reset is emitted before anything is read, so a load that fails later has still reset the
    // frame it was given.
    if (reset >= 0) {
        emit(io, tac_ins(TAC_ARG, kTacNoReg, tac_reg(io->frame), tac_imm(0), 0));
        emit(io, tac_ins(TAC_CALL, kTacNoReg, tac_imm(reset), tac_none(), 1));
    }
    u32 s = fr_alloca(io, 24);
    // The string is dropped at the exit on failing paths too, even when reading "point" itself
    // fails, so it has to be a valid empty value from the start.
    lwr_emit_memzero(ctx, s, 24, io->pos);
    fr_require(io, fr_call_named(io, "text", "point", 5, s, true), kFailMalformed);
    u32 k = fr_alloca(io, 8);
    fr_require(io, fr_call_named(io, "unsigned", "layout", 6, k, true), kFailMalformed);
    // A difference is no failure yet. It matters for unlabelled points and, at the end, for which
    // code is reported.
    u32 same = fr_cmp(io, TAC_CMP_EQ, fr_load(io, k, 0, 8, RT_U64), fr_const(io, i64(map->hash), RT_U64));
    auto set_state = [&](u64 v) { fr_store(io, io->frame, state_off, fr_const(io, i64(v), RT_I64), 8); };
    const struct {
        u64 state;
        const char *name;
    } ends[] = {{0, "new"}, {kStateDone, "done"}};
    // These two are settled by the state word alone and leave before the arguments are read, as
    // the save wrote none for them.
    for (const auto &e : ends) {
        u32 yes = lwr_new_block(ctx), no = lwr_new_block(ctx);
        lwr_emit_branch(ctx, fr_text_is(io, s, e.name, u32(std::strlen(e.name))), yes, no, io->pos);
        ctx->block = yes;
        set_state(e.state);
        lwr_emit_jump(ctx, io->exit, io->pos);
        ctx->block = no;
    }
    fr_args(io);
    // The frame is tied to the instance of the code that loads it, not to the one it was saved
    // from; a plain coroutine gets 0.
    fr_store(io, io->frame, self_off, io->inst != kTacNoReg ? io->inst : fr_const(io, 0, RT_I64), 8);
    {
        u32 yes = lwr_new_block(ctx), no = lwr_new_block(ctx);
        lwr_emit_branch(ctx, fr_text_is(io, s, "start", 5), yes, no, io->pos);
        ctx->block = yes;
        set_state(1);
        lwr_emit_jump(ctx, io->exit, io->pos);
        ctx->block = no;
    }
    for (u32 j = 0; j < map->point_count && !io->error; j++) {
        const FramePoint &p = map->points[j];
        char buf[16];
        const char *text;
        u32 len = point_text(p, j, buf, sizeof buf, &text);
        u32 match = fr_text_is(io, s, text, len);
        // A text such as "#2" names a point by its position, which may be a different yield once
        // the source has changed. It is accepted only if the whole map is the same, while a label
        // is enough by itself to find its point.
        if (!p.name) match = fr_and(io, match, same);
        u32 yes = lwr_new_block(ctx), no = lwr_new_block(ctx);
        lwr_emit_branch(ctx, match, yes, no, io->pos);
        ctx->block = yes;
        u32 slot = fr_alloca(io, 8);
        fr_require(io, fr_call_named(io, "unsigned", "point_layout", 12, slot, true), kFailMalformed);
        u32 read = fr_load(io, slot, 0, 8, RT_U64);
        // Checked before any local is read: with other names, kinds or areas the entries would not
        // fit the slots of this point.
        fr_require(io, fr_cmp(io, TAC_CMP_EQ, read, fr_const(io, i64(point_layout_hash(p)), RT_U64)), kFailLayout);
        fr_require(io, fr_call_named(io, "enter", "locals", 6, kTacNoReg, true), kFailMalformed);
        fr_point_values(io, p);
        fr_call(io, "leave", kTacNoReg, kTacNoReg, false);
        // Pointers in the frame were rebuilt from its present address, so the base has to be that
        // address too; a later save subtracts it from them.
        fr_store(io, io->frame, base_off, io->frame, 8);
        // The state is stored after the values. A load that fails among them does not leave the
        // frame marked as suspended at a point with half its values.
        set_state(u64(j) + 2);
        lwr_emit_jump(ctx, io->exit, io->pos);
        ctx->block = no;
    }
    u32 malformed = lwr_new_block(ctx), changed = lwr_new_block(ctx);
    // No point matched. If the map is the same, a save could not have produced this text, so it is
    // malformed; otherwise the coroutine has changed since, which is the layout failure.
    lwr_emit_branch(ctx, same, malformed, changed, io->pos);
    ctx->block = malformed;
    fr_fail(io, kFailMalformed);
    lwr_emit_jump(ctx, changed, io->pos);
    ctx->block = changed;
    fr_fail(io, kFailLayout);
    ctx->block = io->exit;
    // Success and failure paths meet here, so the text read for "point" is dropped once for all of
    // them.
    emit(io, tac_ins(TAC_STRING_DROP, kTacNoReg, tac_reg(s), tac_none(), 0));
}

// The struct row the argument names: the operand of `&x`, else the pointee of the pointer.
i32 arg_struct(LowerCtx *ctx, const AstExpr *a) {
    if (!a) return -1;
    if (a->kind == EXPR_UNARY && a->unary.op == TOK_AMP) return lwr_expr_struct_idx(ctx, a->unary.operand);
    return lwr_expr_struct_idx(ctx, a);
}

// Every method the builtin may call; a missing one is named rather than called through
// whatever lies at offset 0.
bool io_fields_present(LowerCtx *ctx, i32 row, bool save, SrcPos pos) {
    static const char *const writer[] = {"ctx", "begin", "end", "integer", "unsigned", "real", "boolean", "text"};
    static const char *const reader[] = {"ctx", "enter", "leave", "integer", "unsigned", "real", "boolean", "text"};
    const char *const *names = save ? writer : reader;
    // Both lists hold 8 names and the loop counts on it, so a method added to one needs a
    // counterpart in the other. The first name missing is reported and ends the check.
    for (u32 i = 0; i < 8; i++) {
        if (lwr_struct_field_offset(ctx, row, names[i], u32(std::strlen(names[i]))) >= 0) continue;
        char msg[256];
        std::snprintf(msg, sizeof msg, "%s calls the %s's '%s', which its struct '%.*s' does not have",
                      save ? "@frame_save" : "@frame_load", save ? "Writer" : "Reader", names[i],
                      int(ctx->structs[row].name_len), ctx->structs[row].name);
        lwr_error(ctx, pos, msg);
        return false;
    }
    return true;
}

// Yields the map's hash as a compile-time constant. A name that leads to no coroutine, or to one
// without a map yet, gives 0 without a report.
u32 lower_frame_layout(LowerCtx *ctx, const AstExpr *e) {
    const AstExpr *a = e->builtin.arg_count == 1 ? e->builtin.args[0] : nullptr;
    const AstFn *co = nullptr;
    if (a && a->kind == EXPR_IDENT) {
        if (lwr_find_struct(ctx, a->ident.name, a->ident.name_len) >= 0) co = coroutine_of(ctx, a->ident.name, a->ident.name_len);
        const AstFn *here = ctx->ast_fn;
        const AstComponent *comp = ctx->comp ? ctx->comp->decl : here ? here->co_comp : nullptr;
        if (!co && comp) {
            char buf[300];
            // Inside a component the frame of its coroutine is named with the component in front:
            // `walk` in `Panel` is looked up as `Panel__walk`. This is tried after the plain name,
            // which therefore wins.
            int n = std::snprintf(buf, sizeof buf, "%.*s__%.*s", int(comp->name_len), comp->name, int(a->ident.name_len), a->ident.name);
            if (n >= 1 && n < int(sizeof buf)) co = coroutine_of(ctx, buf, u32(n));
        }
    }
    u64 hash = co && co->co_map ? co->co_map->hash : 0;
    return lwr_emit_const(ctx, i64(hash), RT_U64, e->pos);
}

}  // namespace

// The type of a save or load is void or a FrameError, with the error taken from the module of the
// Writer or Reader. Null means that the expression is not one of these calls, that the struct is
// unknown or that the arena is full.
const TypeRef *lwr_frame_builtin_type(LowerCtx *ctx, const AstExpr *e) {
    if (!e || e->kind != EXPR_BUILTIN || !(is(e, "frame_save") || is(e, "frame_load")) || e->builtin.arg_count != 2) return nullptr;
    i32 row = arg_struct(ctx, e->builtin.args[1]);
    if (row < 0) return nullptr;
    const StructLayout &s = ctx->structs[row];
    // Ends just after the last dot, or at 0 if there is none. For `io.Writer` it is 3, which gives
    // `io.FrameError`; for `Writer` the result is `FrameError`. The 10 added bytes are that word
    // without a terminator.
    u32 dot = s.name_len;
    while (dot > 0 && s.name[dot - 1] != '.') dot--;
    Arena *arena = ctx->tac->arena;
    char *name = static_cast<char *>(vesk_arena_alloc(arena, dot + 10, 1));
    TypeRef *ok = vesk_arena_new<TypeRef>(arena);
    TypeRef *err = vesk_arena_new<TypeRef>(arena);
    TypeRef *both = vesk_arena_new<TypeRef>(arena);
    if (!name || !ok || !err || !both) return nullptr;
    std::memcpy(name, s.name, dot);
    std::memcpy(name + dot, "FrameError", 10);
    ok->kind = TYPE_PRIM;
    ok->pos = e->pos;
    ok->prim.prim = TOK_KW_VOID;
    err->kind = TYPE_NAMED;
    err->pos = e->pos;
    err->named.name = name;
    err->named.name_len = dot + 10;
    both->kind = TYPE_FALLIBLE;
    both->pos = e->pos;
    both->fallible.ok = ok;
    both->fallible.err = err;
    return both;
}

u32 lwr_lower_frame_builtin(LowerCtx *ctx, const AstExpr *e) {
    if (is(e, "frame_layout")) return lower_frame_layout(ctx, e);
    FrameIo io{};
    io.ctx = ctx;
    io.pos = e->pos;
    io.save = is(e, "frame_save");
    // Made first, with the success tag, because the refusals below return it as well: the
    // expression then still has a value of the right shape after an error.
    io.result = lwr_emit_tag_pair(ctx, 0, kTacNoReg, e->pos);
    if (e->builtin.arg_count != 2) return io.result;
    io.frame_row = arg_struct(ctx, e->builtin.args[0]);
    io.io_row = arg_struct(ctx, e->builtin.args[1]);
    const StructLayout *frame = io.frame_row >= 0 ? &ctx->structs[io.frame_row] : nullptr;
    const AstFn *co = frame ? coroutine_of(ctx, frame->name, frame->name_len) : nullptr;
    if (!co) {
        // Reported only in a run with diagnostics on; a silent run just returns the result slot.
        if (ctx->diag) lwr_error(ctx, e->pos, "a frame is saved and loaded where its coroutine is declared (another module's frame: not yet)");
        return io.result;
    }
    // Offsets here are held in 32 bits: a frame or a Writer past 2 GiB is refused.
    if (frame->size > 0x7FFFFFFF || (io.io_row >= 0 && ctx->structs[io.io_row].size > 0x7FFFFFFF)) {
        lwr_error(ctx, e->pos, "a frame is saved and loaded only when it and its Writer or Reader take at most 2 GiB");
        return io.result;
    }
    i32 work = i32(lwr_struct_field_offset(ctx, io.frame_row, "__w", 3));
    if (io.io_row < 0 || !co->co_map || work < 0 || lwr_struct_field_offset(ctx, io.frame_row, "__base", 6) < 0 ||
        lwr_struct_field_offset(ctx, io.frame_row, "__self", 6) < 0 || lwr_struct_field_offset(ctx, io.frame_row, "__state", 7) < 0) {
        // Only the reporting run is told: a silent run may meet the builtin before the coroutine
        // has its map. A frame the builtin cannot describe is an error, never a save or load that
        // does nothing and succeeds.
        if (ctx->diag) {
            char msg[400];
            if (io.io_row < 0)
                std::snprintf(msg, sizeof msg, "%s: the second argument's struct is not known here",
                              io.save ? "@frame_save" : "@frame_load");
            else
                std::snprintf(msg, sizeof msg, "%s: the frame of '%.*s' has no map of its values to %s it by",
                              io.save ? "@frame_save" : "@frame_load", int(frame->name_len), frame->name,
                              io.save ? "save" : "load");
            lwr_report_once(ctx, e, e->pos, msg);
        }
        return io.result;
    }
    const CompLayout *owner = nullptr;
    for (u32 c = 0; co->co_comp && c < ctx->comp_count; c++)
        if (ctx->comps[c].decl == co->co_comp) owner = &ctx->comps[c];
    // Both parts are needed: the code must belong to the same component and have a "__self" local
    // to take the instance from.
    bool own_code = owner && ctx->comp == owner && ctx->self_local != kTacNoReg;
    if (owner && !own_code && !io.save) {
        lwr_report_once(ctx, e, e->pos, "a component's frame is loaded in its component's own code, which gives it its instance");
        return io.result;
    }
    if (!io_fields_present(ctx, io.io_row, io.save, e->pos)) return io.result;
    // The arguments are lowered after the checks, so a refused builtin emits no code for them. The
    // frame comes before the Writer or Reader, in source order.
    io.frame = lwr_lower_expr(ctx, e->builtin.args[0]);
    io.io = lwr_lower_expr(ctx, e->builtin.args[1]);
    io.inst = kTacNoReg;
    if (owner) {
        // In the component's own code the instance is its "__self"; elsewhere a save takes the
        // one the frame was started on.
        if (own_code) {
            io.inst = lwr_alloc_reg_typed(ctx, RT_PTR);
            lwr_emit(ctx, tac_ins(TAC_LOAD, io.inst, tac_imm(ctx->self_local), tac_none(), 0), e->pos);
        } else {
            io.inst = fr_load(&io, io.frame, u32(lwr_struct_field_offset(ctx, io.frame_row, "__self", 6)), 8, RT_PTR);
        }
        io.inst_size = owner->size;
    }
    // Has to exist before saving or loading is lowered, since fr_fail and the finished branches
    // jump to it.
    io.exit = lwr_new_block(ctx);
    io.frame_size = u32(frame->size);
    io.work_off = u32(work);
    io.co_name = frame->name;
    io.co_name_len = frame->name_len;
    if (io.save) {
        lower_save(&io, co->co_map);
        // lower_save leaves a block that nothing reaches current, whereas lower_load moves to the
        // exit by itself to drop its text. Either way the code after the builtin goes on in
        // `exit`.
        ctx->block = io.exit;
    } else {
        lower_load(&io, co->co_map);
    }
    return io.result;
}
