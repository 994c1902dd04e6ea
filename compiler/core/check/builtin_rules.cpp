// The builtins the expression checker hands to their own rules: @select, @declassify and
// @cpu_has; the code-blob builtins, which assemble the blob now and leave a literal in the
// tree; the four atomics; the coroutine frame builtins; and the known-name fallback.
#include "check/builtins.h"

#include <cstdio>
#include <cstring>

#include "asm/asm.h"
#include "check/assign.h"
#include "check/expr.h"
#include "check/operators.h"
#include "check/relations.h"
#include "check/report.h"
#include "check/resolve.h"
#include "check/scope.h"
#include "front/src_paths.h"

namespace {

// A call without an argument array counts as having no arguments, whatever arg_count holds, so
// loops bounded by this never index a null array. arg checks nothing itself: compare the count
// first.
u32 arg_count(const AstExpr *e) { return e->builtin.args ? e->builtin.arg_count : 0; }
AstExpr *arg(const AstExpr *e, u32 i) { return e->builtin.args[i]; }

// Used where the argument count is wrong: the call gets no proper check, but mistakes inside its
// arguments are still reported.
void check_args(TcContext *ctx, AstExpr *e) {
    for (u32 i = 0; i < arg_count(e); i++) check_expr(ctx, arg(e, i));
}

SrcPos arg_pos(const AstExpr *e, u32 i) { return arg(e, i) ? arg(e, i)->pos : e->pos; }

bool is_ident(const AstExpr *x) { return x && x->kind == EXPR_IDENT; }

// Integers, bools, enum values and vectors: what @select chooses between without a branch.
bool selectable(const RType &t) {
    return rtype_kind_is_int(t.kind) || t.kind == RT_BOOL || t.kind == RT_ENUM || t.kind == RT_VEC;
}

// True means the call was handled, not that it is valid; after an error the result stays poison,
// so the value causes no follow-up reports. The three arguments are checked before any of the type
// rules returns, so each gets its own errors.
bool check_select(TcContext *ctx, AstExpr *e, RType *out) {
    *out = rtype_poison();
    if (arg_count(e) != 3) {
        tc_error(ctx, e->pos, "@select takes a bool and two values of one type: @select(c, a, b)");
        check_args(ctx, e);
        return true;
    }
    AstExpr *a = arg(e, 1), *b = arg(e, 2);
    RType c = check_expr(ctx, arg(e, 0));
    RType ta = check_expr(ctx, a);
    RType tb = check_expr(ctx, b);
    // A bad condition is reported, but the two values are still compared and the result still gets
    // its type. A condition that is already poison adds no second report.
    if (c.kind != RT_BOOL && c.kind != RT_ERROR)
        tc_errorf(ctx, arg_pos(e, 0), "@select's condition is a bool, got '%s'", rtype_name(ctx, c));
    if (ta.kind == RT_ERROR || tb.kind == RT_ERROR) return true;
    // An integer literal on the left takes the type of the right side: in `@select(c, 1, x)` with
    // x a u64 the result is u64. In `@select(c, x, 1)` the left type is already the wanted one.
    RType r = rtype_kind_is_int(tb.kind) && tc_is_int_literal(a) ? tb : ta;
    if (!selectable(r)) {
        tc_errorf(ctx, e->pos, "@select chooses between integers, bools, enum values or vectors, got '%s'",
                  rtype_name(ctx, r));
        return true;
    }
    // Two different integer types are accepted only when one side is a literal. A u32 and a u64
    // variable fail here, as do a literal and a bool, since the bool is no integer.
    bool literal_side = tc_is_int_literal(a) || tc_is_int_literal(b);
    if (types_equal(ta, tb) || (rtype_kind_is_int(ta.kind) && rtype_kind_is_int(tb.kind) && literal_side)) {
        *out = r;
        return true;
    }
    tc_errorf(ctx, e->pos, "@select's two values have one type, got '%s' and '%s'", rtype_name(ctx, ta),
              rtype_name(ctx, tb));
    return true;
}

// Yields its argument's own type unchanged. Use outside a @constant_time function is an error, yet
// the argument is still checked and typed so that the surrounding expression can be checked too.
bool check_declassify(TcContext *ctx, AstExpr *e, RType *out) {
    if (arg_count(e) != 1) {
        tc_error(ctx, e->pos, "@declassify takes one value: @declassify(e)");
        check_args(ctx, e);
        *out = rtype_poison();
        return true;
    }
    if (!ctx->fn || !ctx->fn->constant_time)
        tc_error(ctx, e->pos,
                 "@declassify outside a @constant_time function: only there are values secret, so there is nothing "
                 "to declassify");
    *out = check_expr(ctx, arg(e, 0));
    return true;
}

// The result is bool even after an error, so an `if` around a misspelt feature gets no second
// report. The argument is matched as a bare name and never passed to check_expr, which means a
// feature needs no declaration.
bool check_cpu_has(TcContext *ctx, AstExpr *e, RType *out) {
    *out = rtype_of(RT_BOOL);
    if (arg_count(e) == 1 && is_ident(arg(e, 0)))
        for (const char *name : kCpuFeatureNames)
            if (text_is(arg(e, 0)->ident.name, arg(e, 0)->ident.name_len, name)) return true;
    char list[160];
    u32 n = 0;
    for (const char *name : kCpuFeatureNames) {
        int w = std::snprintf(list + n, sizeof list - n, "%s%s", n ? ", " : "", name);
        // snprintf returns the length it wanted to write, not what fitted. When the text is cut, n
        // moves to the last byte, at most 159, so the remaining size stays at least 1 and later
        // calls write nothing but the terminator.
        if (w > 0) n += u32(w) < sizeof list - n ? u32(w) : u32(sizeof list - n - 1);
    }
    tc_errorf(ctx, e->pos, "@cpu_has takes a processor feature: %s", list);
    return true;
}

// The first function of the module (not an injected stub) of that name.
AstFn *module_fn(const TcContext *ctx, const char *name, u32 len) {
    for (AstFn *f = ctx->module->functions; f; f = f->next)
        if (!f->extern_stub && same_text(f->name, f->name_len, name, len)) return f;
    return nullptr;
}

// Serves both builtins: `bytes` picks @bytes_of with one name, otherwise @label_offset with two.
// On success the call node is overwritten with a literal, so later passes see a string or an
// integer and no builtin.
bool check_blob(TcContext *ctx, AstExpr *e, RType *out, bool bytes) {
    *out = rtype_poison();
    u32 want = bytes ? 1 : 2;
    // The count is tested first, which makes the argument reads after it valid. The arguments are
    // taken as names and not checked as expressions.
    if (arg_count(e) != want || !is_ident(arg(e, 0)) || (!bytes && !is_ident(arg(e, 1)))) {
        tc_error(ctx, e->pos, bytes ? "@bytes_of(f) names a code blob: @bytes_of(ap_start)"
                                    : "@label_offset(f, name) names a code blob and a label in it");
        return true;
    }
    const AstExpr *f = arg(e, 0);
    AstFn *blob = module_fn(ctx, f->ident.name, f->ident.name_len);
    // The name must be a function of this module with an assembly body and its bits set; an
    // imported function is not found by module_fn.
    if (!blob || !blob->asm_ || !blob->asm_bits) {
        tc_errorf(ctx, f->pos, "'%.*s' is not a code blob (a @bits #bytecode function)", int(f->ident.name_len),
                  f->ident.name);
        return true;
    }
    if (bytes) {
        u8 *code = nullptr;
        u32 len = 0;
        // Code blobs run where the Windows and UEFI convention holds, on every host.
        DiagPathFill fill{vesk_arena_paths(ctx->arena), ctx->diag, ctx->diag_user};
        if (!asm_x64_encode(ctx->arena, blob, 0, asm_fn_lookup, ctx->module, &code, &len, nullptr, nullptr,
                            ctx->diag ? vesk_diag_fill_path : nullptr, &fill)) {
            // The assembler gets the diagnostic callback directly and does not go through
            // tc_error, so the error flag has to be set by hand or the check would look
            // successful.
            ctx->had_error = 1;
            return true;
        }
        RType view = type_byte_view(ctx);
        // A null code pointer counts as out of memory only with a nonzero length; an empty blob is
        // valid and becomes a string of length 0.
        if (view.kind == RT_ERROR || (!code && len)) {
            tc_error(ctx, e->pos, vesk_arena_oom_message());
            return true;
        }
        // The node is rewritten last, after each failure path has returned, so a failed call stays
        // a builtin call. The tag 4 differs from the 0 of a plain string literal, so code that
        // tests for one does not take the blob for it.
        e->kind = EXPR_STRING;
        e->string_lit.text = reinterpret_cast<const char *>(code);
        e->string_lit.text_len = len;
        e->string_lit.builtin = 4;
        *out = view;
        return true;
    }
    const AstExpr *label = arg(e, 1);
    // Starts as all ones, which is -1 as an i64. The lookup returns false for a failure of its
    // own, while a label that is simply absent leaves a negative offset, tested below.
    u64 offset = ~u64(0);
    DiagPathFill fill{vesk_arena_paths(ctx->arena), ctx->diag, ctx->diag_user};
    if (!asm_x64_blob_label_offset(blob, label->ident.name, label->ident.name_len, &offset,
                                   ctx->diag ? vesk_diag_fill_path : nullptr, &fill)) {
        ctx->had_error = 1;
        return true;
    }
    if (i64(offset) < 0) {
        tc_errorf(ctx, label->pos, "code blob '%.*s' has no label '%.*s'", int(f->ident.name_len), f->ident.name,
                  int(label->ident.name_len), label->ident.name);
        return true;
    }
    // The offset is known not to be negative here, so it fits an i64 and the above-i64 mark is
    // cleared.
    e->kind = EXPR_INT;
    e->int_lit.value = i64(offset);
    e->int_lit.above_i64 = 0;
    *out = rtype_of(RT_I64);
    return true;
}

// One atomic operation: its name without the @, its argument count with the pointer included, and
// the words its messages are built from. `further` describes the arguments after the pointer, so
// argument i uses further[i - 1].
struct AtomicRow {
    const char *name;
    u32 args;
    const char *takes;
    const char *usage;
    const char *further[2];
};

// The order matters: check_atomic_builtin recognises the store by index 1 and the compare-and-swap
// by index 3, so a new row belongs at the end.
constexpr AtomicRow kAtomics[] = {
    {"atomic_load", 1, "one pointer", "@atomic_load(p)", {nullptr, nullptr}},
    {"atomic_store", 2, "a pointer and the value to store", "@atomic_store(p, v)", {"value stored", nullptr}},
    {"atomic_add", 2, "a pointer and the value to add", "@atomic_add(p, v)", {"value added", nullptr}},
    {"atomic_cas", 3, "a pointer, the value expected and the new value", "@atomic_cas(p, old, new)",
     {"value expected", "new value"}},
};

bool atomic_word(u32 kind) { return kind == RT_I32 || kind == RT_I64 || kind == RT_U32 || kind == RT_U64; }

// The operation's pointer argument: false when it makes the operation invalid (reported, or
// poison).
bool atomic_pointer_ok(TcContext *ctx, const AtomicRow &row, int nl, AstExpr *p, const RType &t) {
    // Position of the argument for the reports; a null argument leaves it empty instead of being
    // dereferenced.
    SrcPos at = p ? p->pos : SrcPos{};
    if (t.kind == RT_ERROR) return false;
    bool is_ptr = t.kind == RT_PTR && t.inner;
    // is_ptr is tested first because the second half reads t.inner. Later tests, and the caller
    // after a true result, rely on inner being a 32- or 64-bit integer.
    if (!is_ptr || !atomic_word(t.inner->kind)) {
        tc_errorf(ctx, at, "%.*s works on a word: a *i32, *u32, *i64 or *u64, not a '%s'", nl, row.usage,
                  rtype_name(ctx, t));
        return false;
    }
    if (t.is_volatile) {
        tc_errorf(ctx, at,
                  "%.*s takes no *volatile pointer: device memory has no atomic operations; they are for ordinary "
                  "memory that threads share",
                  nl, row.usage);
        return false;
    }
    if (t.optional) {
        tc_errorf(ctx, at, "%.*s takes a pointer, not a '%s': unwrap it first (p!)", nl, row.usage, rtype_name(ctx, t));
        return false;
    }
    // The load is the one operation that only reads, so it alone accepts a pointer to const; add
    // and compare-and-swap write as well as the store.
    if (t.is_const && std::strcmp(row.name, "atomic_load") != 0) {
        tc_errorf(ctx, at, "%.*s writes through its pointer: a pointer to const can't be one", nl, row.usage);
        return false;
    }
    // Looks at a `&place` written directly as the argument, where the place is still visible. A
    // packed struct puts fields without padding, so a word in it may start at an unaligned
    // address.
    if (p && p->kind == EXPR_UNARY && p->unary.op == TOK_AMP && place_in_packed(ctx, p->unary.operand)) {
        tc_error(ctx, at, "an atomic operation needs an aligned word; this field of a @packed struct may not be");
        return false;
    }
    return true;
}

// Coroutine frame types: structs that a coroutine's generated step functions take as receiver.
bool frame_type_named(const TcContext *ctx, const char *name, u32 len) {
    for (const AstFn *f = ctx->module->functions; f; f = f->next)
        if (f->co_of && same_text(f->receiver, f->receiver_len, name, len)) return true;
    return false;
}

// The result is u64 whether or not the name is found, so a wrong name gives one report. The
// argument is a type name and is matched as text, not checked as a value.
bool check_frame_layout(TcContext *ctx, AstExpr *e, RType *out) {
    *out = rtype_of(RT_U64);
    if (arg_count(e) == 1 && is_ident(arg(e, 0))) {
        const AstExpr *x = arg(e, 0);
        if (frame_type_named(ctx, x->ident.name, x->ident.name_len)) return true;
        // Inside a component the frame type carries the component's name as a prefix: `walk_route`
        // in a component `Guard` is looked up as `Guard__walk_route`. The plain name is tried
        // first.
        if (ctx->component) {
            char buf[300];
            int n = std::snprintf(buf, sizeof buf, "%.*s__%.*s", int(ctx->component->name_len), ctx->component->name,
                                  int(x->ident.name_len), x->ident.name);
            // A result of 300 or more means that the joined name was cut, and a cut name could
            // match a different type, so it is not looked up.
            if (n > 0 && n < int(sizeof buf) && frame_type_named(ctx, buf, u32(n))) return true;
        }
    }
    tc_error(ctx, e->pos, "@frame_layout takes a coroutine's frame type: @frame_layout(walk_route)");
    return true;
}

// The import through which the pointer reaches serial's Writer or Reader, or null.
const AstImport *serial_import(TcContext *ctx, const RType &t, const char *want) {
    if (t.kind != RT_PTR || !t.inner || t.inner->kind != RT_STRUCT) return nullptr;
    for (const AstImport *i = ctx->module->imports; i; i = i->next) {
        // Only imports that give the module a local name qualify, because both the struct lookup
        // here and the error type in frame_result are spelled through that name. Style imports and
        // imports of single symbols are passed over.
        if (i->style || (i->symbols && i->symbol_count) || !i->local || !i->local_len) continue;
        char name[256];
        int n;
        // Struct entries are named with the import's alias, so `serial` imported as `s` gives
        // "s.Writer". The host's import is recognised by its local name `__serial` instead of by
        // its path.
        if (text_is(i->path, i->path_len, "serial"))
            n = std::snprintf(name, sizeof name, "%.*s.%s", int(i->local_len), i->local, want);
        else if (i->host && text_is(i->local, i->local_len, "__serial"))
            n = std::snprintf(name, sizeof name, "__serial.%s", want);
        else
            continue;
        if (n <= 0 || n >= int(sizeof name)) continue;
        // The first entry with that name decides. Its canonical index is used when it has one,
        // since the same struct can be listed under several names and the pointer's type is
        // compared by index.
        i32 at = -1;
        for (u32 k = 0; k < ctx->struct_count && at < 0; k++)
            if (same_text(ctx->structs[k].name, ctx->structs[k].name_len, name, u32(n)))
                at = ctx->structs[k].canon >= 0 ? ctx->structs[k].canon : i32(k);
        if (at < 0 || u32(at) != t.inner->index) continue;
        // The alias must also resolve, because the caller builds a type name from it.
        if (find_import_alias(ctx, i->local, i->local_len)) return i;
    }
    return nullptr;
}

// `void or L.FrameError`, resolved from nodes made at the call.
RType frame_result(TcContext *ctx, const AstExpr *e, const AstImport *imp) {
    // The type nodes come from the arena and resolve_type_ref does the rest, so the error type is
    // found by the same rules as one written in source. With an import named `s` the second node
    // is `s.FrameError`.
    TypeRef *ok = vesk_arena_new<TypeRef>(ctx->arena);
    TypeRef *err = vesk_arena_new<TypeRef>(ctx->arena);
    TypeRef *both = vesk_arena_new<TypeRef>(ctx->arena);
    const char *name = tc_fmt(ctx, "%.*s.FrameError", int(imp->local_len), imp->local);
    if (!ok || !err || !both || !name) {
        tc_error(ctx, e->pos, vesk_arena_oom_message());
        return rtype_poison();
    }
    ok->kind = TYPE_PRIM;
    // The nodes take the call's position, so a failure to resolve them is reported at the call and
    // not at an empty position.
    ok->pos = e->pos;
    ok->prim.prim = TOK_KW_VOID;
    err->kind = TYPE_NAMED;
    err->pos = e->pos;
    err->named.name = name;
    err->named.name_len = u32(std::strlen(name));
    both->kind = TYPE_FALLIBLE;
    both->pos = e->pos;
    both->fallible.ok = ok;
    both->fallible.err = err;
    return resolve_type_ref(ctx, both);
}

// Saving needs a Writer and loading a Reader; the rest is shared. The tests run in order and stop
// at the first error, leaving the result poison. Both arguments are checked before that, so each
// still gets its own errors.
bool check_frame_io(TcContext *ctx, AstExpr *e, RType *out, bool save) {
    *out = rtype_poison();
    const char *name = save ? "@frame_save" : "@frame_load";
    const char *usage = save ? "@frame_save(&frame, &writer) (a serial.Writer)" : "@frame_load(&frame, &reader) (a serial.Reader)";
    if (arg_count(e) != 2) {
        tc_errorf(ctx, e->pos, "%s takes two arguments: %s", name, usage);
        check_args(ctx, e);
        return true;
    }
    RType frame = check_expr(ctx, arg(e, 0));
    RType io = check_expr(ctx, arg(e, 1));
    // A pointer to a value whose type was already refused is as silent as that value.
    auto poisoned = [](const RType &t) { return t.kind == RT_ERROR || (t.kind == RT_PTR && t.inner && t.inner->kind == RT_ERROR); };
    if (poisoned(frame) || poisoned(io)) return true;
    // Each part guards the next: the inner type is read only behind a pointer, and the struct
    // table only with an index inside it.
    bool is_frame = frame.kind == RT_PTR && frame.inner && frame.inner->kind == RT_STRUCT &&
                    frame.inner->index < ctx->struct_count &&
                    frame_type_named(ctx, ctx->structs[frame.inner->index].name, ctx->structs[frame.inner->index].name_len);
    if (!is_frame) {
        tc_errorf(ctx, arg_pos(e, 0), "the first argument is a pointer to a coroutine frame of this module: %s", usage);
        return true;
    }
    // Loading fills the frame through the pointer, so const is refused there; saving accepts a
    // pointer to const.
    if (!save && frame.is_const) {
        tc_error(ctx, arg_pos(e, 0), "@frame_load writes the frame: a pointer to const can't be one");
        return true;
    }
    const AstImport *imp = serial_import(ctx, io, save ? "Writer" : "Reader");
    if (!imp) {
        tc_errorf(ctx, arg_pos(e, 1), "the second argument is a pointer to a %s of the module serial: %s",
                  save ? "Writer" : "Reader", usage);
        return true;
    }
    *out = frame_result(ctx, e, imp);
    return true;
}

// The names check_builtin_known accepts without a report. Being listed says nothing about
// arguments or types, so a builtin with rules of its own still needs its check elsewhere.
constexpr const char *kRuntimeBuiltins[] = {
    "sizeof",       "alignof",     "assert",      "assert_trap",  "assert_err",   "fail",
    "t",            "cpu_has",     "declassify",  "select",       "trap",         "drop",
    "replace",      "sqrt",        "mul_hi",      "add_carry",    "sub_borrow",   "offset",
    "move_bytes",   "fill_bytes",  "atomic_load", "atomic_store", "atomic_add",   "atomic_cas",
    "__task_slices", "frame_save", "frame_load",  "frame_layout", "aes_enc",      "aes_enc_last",
    "aes_dec",      "aes_dec_last", "aes_imc",    "aes_keygen_assist", "clmul_lo", "clmul_hi",
};

// The form is quoted in the error as the line to write, with a semicolon added by the message.
struct TestStatement {
    const char *name;
    const char *form;
};
constexpr TestStatement kTestStatements[] = {
    {"assert", "@assert(cond)"},
    {"assert_err", "@assert_err(expr, Error.Variant)"},
    {"assert_trap", "@assert_trap(expr)"},
    {"fail", "@fail(\"why\")"},
};

// These names are refused in ordinary expressions, but with a message that says where they can be
// used instead of "unknown builtin".
constexpr const char *kComptimeBuiltins[] = {"emit",      "embed",      "print",      "typeof",     "println",
                                             "has_field", "has_method", "inner_type", "field_type", "compile_error"};

}  // namespace

bool builtin_is(const AstExpr *e, const char *name) { return text_is(e->builtin.name, e->builtin.name_len, name); }

// In this function and the blob, atomic and frame ones below, true means that the name was
// recognised and handled, errors included; false means that it belongs to another group, with
// nothing reported and `out` untouched.
bool check_ct_builtin(TcContext *ctx, AstExpr *e, RType *out) {
    if (builtin_is(e, "select")) return check_select(ctx, e, out);
    if (builtin_is(e, "declassify")) return check_declassify(ctx, e, out);
    if (builtin_is(e, "cpu_has")) return check_cpu_has(ctx, e, out);
    return false;
}

bool check_blob_builtin(TcContext *ctx, AstExpr *e, RType *out) {
    if (builtin_is(e, "bytes_of")) return check_blob(ctx, e, out, true);
    if (builtin_is(e, "label_offset")) return check_blob(ctx, e, out, false);
    return false;
}

bool check_atomic_builtin(TcContext *ctx, AstExpr *e, RType *out) {
    const AtomicRow *row = nullptr;
    for (const AtomicRow &r : kAtomics)
        if (builtin_is(e, r.name)) row = &r;
    if (!row) return false;
    // A store has no value even when it is wrong, so its type is void from the start; the others
    // stay poison until the checks pass.
    bool store = row == &kAtomics[1];
    *out = store ? rtype_of(RT_VOID) : rtype_poison();
    // Length of the name with its @, taken from the usage text: "@atomic_load(p)" gives 12.
    // Messages print the name with it through `%.*s`, so each usage string must contain a
    // parenthesis.
    int nl = int(std::strchr(row->usage, '(') - row->usage);
    if (arg_count(e) != row->args) {
        tc_errorf(ctx, e->pos, "%.*s takes %s: %s", nl, row->usage, row->takes, row->usage);
        check_args(ctx, e);
        return true;
    }
    AstExpr *p = arg(e, 0);
    RType t = check_expr(ctx, p);
    bool valid = atomic_pointer_ok(ctx, *row, nl, p, t);
    // Runs even when the pointer was refused, so errors in the value arguments are reported in the
    // same pass. A poison value makes the call invalid without a further message.
    for (u32 i = 1; i < row->args; i++) {
        RType v = check_expr(ctx, arg(e, i));
        if (v.kind == RT_ERROR) {
            valid = false;
        } else if (!rtype_kind_is_int(v.kind)) {
            tc_errorf(ctx, arg_pos(e, i), "the %s is an integer of the word's type, not a '%s': %s", row->further[i - 1],
                      rtype_name(ctx, v), row->usage);
            valid = false;
        }
    }
    // Must come before the lines below, which read t.inner; only an accepted pointer guarantees
    // that it is set.
    if (!valid) return true;
    // Leaves the word's kind on the node, so that the operation's width and sign can be read there
    // without resolving the pointer's type again.
    e->builtin.atomic_kind = u8(t.inner->kind);
    // Store gives void, compare-and-swap a bool, and load and add the word's own type:
    // `@atomic_add(p, 1)` on a *u32 is a u32.
    if (store) *out = rtype_of(RT_VOID);
    else if (row == &kAtomics[3]) *out = rtype_of(RT_BOOL);
    else *out = *t.inner;
    return true;
}

bool check_frame_builtin(TcContext *ctx, AstExpr *e, RType *out) {
    if (builtin_is(e, "frame_layout")) return check_frame_layout(ctx, e, out);
    if (builtin_is(e, "frame_save")) return check_frame_io(ctx, e, out, true);
    if (builtin_is(e, "frame_load")) return check_frame_io(ctx, e, out, false);
    return false;
}

// Here false means that an error was reported, unlike in the functions above, where it means "not
// mine". True only says that the name is known.
bool check_builtin_known(TcContext *ctx, AstExpr *e) {
    // The test statements are statements only: where a value is wanted they stand for none.
    for (const TestStatement &row : kTestStatements) {
        // This loop has to run before the one over kRuntimeBuiltins: the four statements are
        // listed there too and would otherwise be accepted as values.
        if (!builtin_is(e, row.name)) continue;
        tc_errorf(ctx, e->pos, "@%s is a statement, not a value: write it on a line of its own, `%s;`", row.name, row.form);
        return false;
    }
    for (const char *name : kRuntimeBuiltins)
        if (builtin_is(e, name)) return true;
    int n = int(e->builtin.name_len);
    for (const char *name : kComptimeBuiltins) {
        if (!builtin_is(e, name)) continue;
        tc_errorf(ctx, e->pos, "@%.*s is a compile-time builtin: use it inside @vesk { }, a @vesk fn or a @vesk const", n,
                  e->builtin.name);
        return false;
    }
    // Known to the language but not as an expression, so it gets the placement message before the
    // general report for unknown names.
    if (builtin_is(e, "stack_size")) {
        tc_error(ctx, e->pos,
                 "@stack_size is a statement of its own at the top level of the program's root file: "
                 "`@stack_size(64 * 1024 * 1024);`");
        return false;
    }
    tc_errorf(ctx, e->pos, "unknown builtin '@%.*s'", n, e->builtin.name);
    return false;
}
