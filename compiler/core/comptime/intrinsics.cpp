// The compile-time call hook and the call gate of a compile-time machine. Every address a
// program hands an intrinsic is checked against the memory the machine owns before it is read
// or written: outside it, the run stops with an error at the user's call.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "check/marks.h"
#include "comptime/comptime.h"
#include "comptime/emit.h"
#include "lower/notices.h"
#include "comptime/settings.h"
#include "front/ast_make.h"
#include "front/numtext.h"
#include "front/gen_source.h"
#include "vm/memory.h"
#include "vm/vm.h"

namespace {

// Exact comparison: the lengths must agree before the bytes are read, so a longer name that merely
// starts with the text does not match, and a function without a name matches nothing.
bool named(const TacFn &f, const char *text) {
    u32 n = u32(std::strlen(text));
    return f.name && f.name_len == n && std::memcmp(f.name, text, n) == 0;
}

// Needs at least one character after the five of the prefix. "__ctentry_" does not match, since
// its fifth character is 'e', so entry functions are treated as user frames by ct_user_loc.
bool ct_prefixed(const char *name, u32 len) { return name && len >= 6 && std::memcmp(name, "__ct_", 5) == 0; }

// The machine's ct_user must point at the CtRun before any intrinsic or gate runs, since both
// hooks start from it.
CtRun *run_of(Vm *vm) { return static_cast<CtRun *>(vm->ct_user); }

// Where the running function was called: the frame below the innermost one.
SrcPos caller_loc(Vm *vm) { return vm->depth >= 2 ? vesk_vm_frame_loc(vm, vm->frames[vm->depth - 2]) : ct_user_loc(vm); }

const char *kBadMemory = "compile-time code handed an intrinsic memory it does not own";
const char *kNotAType = "not a type value (a type value from another compile-time execution, or none)";

// The text of a string value {pointer, length, capacity} at an address of machine memory.
bool machine_string(Vm *vm, CtRun *run, u64 address, const char **text, u64 *len) {
    // The 16 bytes cover the pointer and the length, the two words read here; the capacity is not
    // looked at.
    if (!ct_mem_ok(vm, address, 16)) {
        ct_fail(vm, run, ct_user_loc(vm), kBadMemory);
        return false;
    }
    const u64 *s = reinterpret_cast<const u64 *>(address);
    // The pointer is checked when there are bytes to read. An empty string may carry any pointer,
    // null included, and comes back as "".
    if (s[1] && !ct_mem_ok(vm, s[0], s[1])) {
        ct_fail(vm, run, ct_user_loc(vm), kBadMemory);
        return false;
    }
    *text = s[1] ? reinterpret_cast<const char *>(s[0]) : "";
    *len = s[1];
    return true;
}

// The bytes [p, p + n) of machine memory that a text argument names; false after stopping
// the run. An empty text needs no address.
bool machine_bytes(Vm *vm, CtRun *run, u64 p, u64 n, const char **text) {
    if (!n) {
        *text = "";
        return true;
    }
    // A length with the top bit set is refused before the ownership check, so p + n is not asked
    // about for a count that is negative as an i64.
    if (i64(n) < 0 || !ct_mem_ok(vm, p, n)) {
        ct_fail(vm, run, ct_user_loc(vm), kBadMemory);
        return false;
    }
    *text = reinterpret_cast<const char *>(p);
    return true;
}

// Writes a text at an address of machine memory, as a byte slice {pointer, length} or as a
// string {pointer, length, capacity 0} that the machine reads without owning it; false after
// stopping the run.
bool put_text(Vm *vm, CtRun *run, u64 out, const char *text, u64 len, bool string) {
    // The whole record is checked before anything is lent or written: three words for a string,
    // two for a slice. A refusal leaves the destination untouched.
    if (!ct_mem_writable(vm, out, string ? 24 : 16)) {
        ct_fail(vm, run, ct_user_loc(vm), kBadMemory);
        return false;
    }
    // An empty text is written as address 0 and length 0, so nothing has to be lent for it, and a
    // null text is fine when the length is 0.
    u64 at = len ? u64(reinterpret_cast<uintptr_t>(text)) : 0;
    // The machine gets the address itself, not a copy. Text the compiler holds, such as arena
    // text, is lent through ct_grant; text the machine can already read is not granted again. The
    // bytes must stay alive as long as the machine may read them.
    if (len && !ct_mem_ok(vm, at, len) && !ct_grant(run->exec, at, len)) {
        ct_fail(vm, run, ct_user_loc(vm), "out of memory for compile-time execution");
        return false;
    }
    u64 words[3] = {at, len, 0};
    std::memcpy(reinterpret_cast<void *>(out), words, string ? 24 : 16);
    return true;
}

// The shortest "%g" text that reads back as the same value (a float as the same f32).
u64 shortest(char *buf, u64 cap, f64 x, bool single) {
    u64 n = 0;
    // Seventeen significant digits are enough for every f64 to read back exactly. For the f32
    // nearest 0.1, one digit already does, because "0.1" is compared as f32; compared as f64, the
    // same value would print as 0.10000000149011612.
    for (u32 digits = 1; digits <= 17; digits++) {
        n = vesk_fmt_g(buf, cap, x, digits);
        f64 back = std::strtod(buf, nullptr);
        if (single ? f32(back) == f32(x) : back == x) break;
        // NaN is unequal to itself, so the test above cannot succeed for it; this ends the loop
        // after the first digit count.
        if (x != x) break;
    }
    return n;
}

// The parts of a print or a compile-time error: the first argument is the text of their kinds
// (a digit of AstPartKind each), then one value per part; strings and byte slices arrive as the
// address of their record.
bool format_parts(Vm *vm, CtRun *run, const u64 *args, u32 argc, strbuf *out) {
    const char *kinds;
    u64 kind_count;
    if (!argc || !machine_string(vm, run, args[0], &kinds, &kind_count)) {
        if (!argc) ct_fail(vm, run, ct_user_loc(vm), "internal error: a bad id given to the compile-time intrinsic '__ct_print_parts'");
        return false;
    }
    for (u32 i = 1; i < argc; i++) {
        u64 v = args[i];
        // args[0] is the kinds text itself, so args[i] pairs with kinds[i - 1]. A value past the
        // end of the kinds is taken as PART_NONE and read as the address of a string record.
        u32 kind = i - 1 < kind_count ? u32(kinds[i - 1] - '0') : u32(PART_NONE);
        char num[64];
        switch (kind) {
        case PART_NONE:
        case PART_STRING:
        case PART_BYTES: {
            const char *text;
            u64 len;
            if (!machine_string(vm, run, v, &text, &len)) return false;
            strbuf_append_n(out, text, len);
            break;
        }
        case PART_BOOL: strbuf_append(out, v ? "true" : "false"); break;
        // An f32 travels as its bit pattern in the low half of the word, hence the cut to u32 and
        // the bit_cast; converting the word as a number would print something else.
        case PART_F32: strbuf_append_n(out, num, shortest(num, sizeof num, f64(std::bit_cast<f32>(u32(v))), true)); break;
        case PART_F64: strbuf_append_n(out, num, shortest(num, sizeof num, std::bit_cast<f64>(v), false)); break;
        case PART_UNSIGNED: strbuf_appendf(out, "%llu", static_cast<unsigned long long>(v)); break;
        case PART_TYPE: {
            // A type value is a plain integer to the program, so it can hold anything; it is
            // checked before its text is asked for.
            if (!vesk_ct_type_valid(run->exec, i64(v))) {
                ct_fail(vm, run, ct_user_loc(vm), kNotAType);
                return false;
            }
            char text[256];
            strbuf_append(out, vesk_ct_type_text(run->exec, i64(v), text, sizeof text));
            break;
        }
        default: strbuf_appendf(out, "%lld", static_cast<long long>(i64(v))); break;
        }
    }
    return true;
}

// The returned word is 0 on every path. The outcome is left in the run: result holds the literal,
// or no_literal says why there is none.
u64 result_value(Vm *vm, CtRun *run, const u64 *args, const u32 *kinds, u32 argc) {
    if (!argc || !run->exec->current_const) {
        run->no_literal = "no value";
        return 0;
    }
    u64 word = args[0];
    u32 kind = kinds ? kinds[0] : RT_I64;
    SrcPos at = run->exec->current_const->pos;
    // A constant with no type set takes it from the machine kind of the value, with i64 when no
    // kinds were passed. The type is stored in the run, so later reads see the same one.
    if (!run->const_type) run->const_type = ct_prim_type(run->exec, kind, at);
    if (!run->const_type) {
        run->no_literal = "no type";
        return 0;
    }
    // A scalar arrives as its value, an aggregate as its address in machine memory.
    const TypeRef *t = run->const_type;
    bool by_address = ct_by_address(run->exec, t);
    const char *reason = nullptr;
    AstExpr *lit = nullptr;
    if (by_address) {
        lit = vesk_ct_mem_to_expr(run->exec, vm, t, word, at, &reason);
    } else {
        // The value is read from a cell of the machine's own, made for the conversion.
        void *cell = vesk_vm_alloc(vm, sizeof word);
        if (!cell) {
            ct_fail(vm, run, ct_user_loc(vm), "out of memory for compile-time execution");
            return 0;
        }
        // Writing the word into machine memory lets vesk_ct_mem_to_expr read scalars and
        // aggregates the same way, through an address.
        std::memcpy(cell, &word, sizeof word);
        lit = vesk_ct_mem_to_expr(run->exec, vm, t, u64(reinterpret_cast<uintptr_t>(cell)), at, &reason);
        vm_dealloc(vm, cell);
    }
    run->result = lit;
    if (!lit) run->no_literal = reason ? reason : "it has no literal";
    return 0;
}

// __ct_embed_raw (path, length, out) and __ct_embed_notice_raw (path, length, notice
// directory, its length, mode, out).
void embed(Vm *vm, CtRun *run, const u64 *args, u32 argc, bool notice) {
    const char *path, *dir = nullptr;
    u64 dir_len = 0;
    // The destination is the last argument in both forms, so args[need - 1] is args[2] for the
    // plain call and args[5] for the one with a notice.
    u32 need = notice ? 6 : 3;
    if (argc < need) {
        ct_fail(vm, run, ct_user_loc(vm),
                notice ? "internal error: a bad id given to the compile-time intrinsic '__ct_embed_notice_raw'"
                       : "internal error: a bad id given to the compile-time intrinsic '__ct_embed_raw'");
        return;
    }
    // The place of the text is checked before the file is read.
    if (!ct_mem_writable(vm, args[need - 1], 24)) {
        ct_fail(vm, run, ct_user_loc(vm), kBadMemory);
        return;
    }
    if (!machine_bytes(vm, run, args[0], args[1], &path)) return;
    if (notice) {
        dir_len = args[3];
        if (!machine_bytes(vm, run, args[2], dir_len, &dir)) return;
    }
    CtExec *x = run->exec;
    SrcPos at = ct_user_loc(vm);
    // Taken before the call, so that a failure reported by the embed itself can be told apart from
    // one the exec already had.
    u8 was_failed = x->failed;
    const char *bytes = nullptr;
    u64 n = 0;
    // Lengths are capped at 4096 before being narrowed to u32, so a huge length cannot wrap to a
    // small one. A directory length of 5000 is passed as 4096.
    CtEmbedNotice how{notice ? u32(args[4]) : u32(NOTICE_SEARCH), dir, u32(dir_len > 4096 ? 4096 : dir_len)};
    if (!vesk_ct_embed(x, at, path, u32(args[1] > 4096 ? 4096 : args[1]), how, &bytes, &n)) {
        if (!was_failed && x->failed) run->reported = 1;
        ct_fail(vm, run, at, "@embed");
        return;
    }
    // The file's bytes are lent to the machine, not copied into it. The result can be ignored, as
    // put_text stops the run itself on failure.
    put_text(vm, run, args[need - 1], bytes, n, true);
}

// The type value an argument holds, or -1 after stopping the run.
i64 type_arg(Vm *vm, CtRun *run, const u64 *args, u32 argc, u32 i) {
    i64 t = i < argc ? i64(args[i]) : -1;
    if (vesk_ct_type_valid(run->exec, t)) return t;
    ct_fail(vm, run, ct_user_loc(vm), kNotAType);
    return -1;
}

// Stops the run after an operation that reported its own error, or with the message.
void type_failed(Vm *vm, CtRun *run, u8 was_failed, const char *message) {
    // reported is set when the failed flag rose during the operation, meaning that it gave its own
    // error. The message still goes to ct_fail, which is what stops the machine.
    if (!was_failed && run->exec->failed) run->reported = 1;
    ct_fail(vm, run, ct_user_loc(vm), message);
}

// The intrinsics over type values; false when the name is none of them.
bool type_intrinsic(Vm *vm, CtRun *run, const TacFn &f, const u64 *args, u32 argc, u64 *out) {
    // A return of true means the name was recognised, also when the call failed and the run was
    // stopped; *out is 0 unless a branch sets it. was_failed is taken once here, before any branch
    // can raise the flag.
    CtExec *x = run->exec;
    u8 was_failed = x->failed;
    *out = 0;
    if (named(f, "__ct_type_named")) {
        const TypeRef *t;
        AstModule *m;
        if (!argc || !ct_type_ref_at(i64(args[0]), &t, &m)) {
            ct_fail(vm, run, ct_user_loc(vm), "bad type id");
            return true;
        }
        // A type a generator of another module wrote is seen under the alias the module under
        // evaluation knows that module by, directly or through the generators that are active.
        u32 alias_len = 0;
        const char *alias = alias_of(run, m, &alias_len);
        i64 v = vesk_ct_type_ref(x, m, alias, alias_len, t, true);
        if (v < 0) type_failed(vm, run, was_failed, "not a type");
        *out = u64(v);
        return true;
    }
    if (named(f, "__ct_type_make")) {
        if (argc < 5) return false;
        i64 inner = type_arg(vm, run, args, argc, 1);
        if (inner < 0) return true;
        i64 kind = i64(args[0]), n = i64(args[4]);
        // The length matters for arrays alone, so a negative one is refused just for that kind,
        // with a message of its own.
        if (kind == CT_ARRAY && n < 0) {
            ct_fail(vm, run, ct_user_loc(vm), "array length of a type value must be a non-negative integer known at compile time");
            return true;
        }
        // vesk_ct_type_make is passed no position, so the user's is stored in the exec before the
        // call.
        x->type_pos = ct_user_loc(vm);
        // A kind outside 0 to 255 is not passed on; it becomes -1 and ends in the same message as
        // a type that could not be made.
        i64 v = kind >= 0 && kind <= 255 ? vesk_ct_type_make(x, kind, inner, args[2] != 0, args[3] != 0, n) : -1;
        if (v < 0) type_failed(vm, run, was_failed, "this type cannot be a type value");
        *out = u64(v);
        return true;
    }
    bool size = named(f, "__ct_sizeof"), align = named(f, "__ct_alignof");
    if (size || align) {
        i64 t = type_arg(vm, run, args, argc, 0);
        if (t >= 0) *out = size ? vesk_ct_sizeof(x, t) : vesk_ct_alignof(x, t);
        return true;
    }
    if (named(f, "__ct_typeof_into")) {
        i64 t = type_arg(vm, run, args, argc, 0);
        if (t < 0) return true;
        // The destination is checked for the full record size, the same number of bytes the memcpy
        // below writes, before the record is built.
        if (argc < 2 || !ct_mem_writable(vm, args[1], kCtTypeInfoSize)) {
            ct_fail(vm, run, ct_user_loc(vm), kBadMemory);
            return true;
        }
        const u8 *info = vesk_ct_typeof(x, t);
        if (!info) {
            type_failed(vm, run, was_failed, "@typeof");
            return true;
        }
        std::memcpy(reinterpret_cast<void *>(args[1]), info, kCtTypeInfoSize);
        return true;
    }
    bool has_field = named(f, "__ct_has_field_raw"), has_method = named(f, "__ct_has_method_raw"),
         field_type = named(f, "__ct_field_type_raw");
    // These three share their arguments: type, name address, name length. Missing name arguments
    // count as an empty name.
    if (has_field || has_method || field_type) {
        i64 t = type_arg(vm, run, args, argc, 0);
        const char *name;
        if (t < 0 || !machine_bytes(vm, run, argc > 1 ? args[1] : 0, argc > 2 ? args[2] : 0, &name)) return true;
        u64 len = argc > 2 ? args[2] : 0;
        // Capped instead of cut: a length of 4294967296 narrowed to u32 would become 0 and match
        // as an empty name.
        u32 n = len > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(len);
        if (has_field) *out = vesk_ct_has_field(x, t, name, n);
        else if (has_method) *out = vesk_ct_has_method(x, t, name, n);
        else {
            i64 v = vesk_ct_field_type(x, t, name, n);
            // -2 means the type has no such field, any other negative value that the field is
            // there but its type could not be worked out.
            if (v == -2) ct_fail(vm, run, ct_user_loc(vm), "@field_type: field not found");
            else if (v < 0) ct_fail(vm, run, ct_user_loc(vm), "@field_type: cannot resolve field type");
            *out = u64(v);
        }
        // has_field and has_method answer with a plain word, so a failure inside them would look
        // like an answer. The risen failed flag turns it into a stopped run.
        if (!was_failed && x->failed) type_failed(vm, run, was_failed, "out of memory for compile-time execution");
        return true;
    }
    if (named(f, "__ct_inner_type")) {
        i64 t = type_arg(vm, run, args, argc, 0);
        if (t < 0) return true;
        i64 v = vesk_ct_inner_type(x, t);
        if (v < 0) ct_fail(vm, run, ct_user_loc(vm), "@inner_type: type has no inner type");
        *out = u64(v);
        return true;
    }
    if (named(f, "__ct_match_sel")) {
        const AstStmt *match;
        AstModule *m;
        // The kind is checked along with the id, since match->kind decides whether the statement
        // may be handed on as a compile-time match.
        if (argc < 2 || !ct_point_at(i64(args[0]), &match, &m) || match->kind != STMT_CT_MATCH) {
            ct_fail(vm, run, ct_user_loc(vm), "internal error: a bad id given to the compile-time intrinsic '__ct_match_sel'");
            return true;
        }
        // The arm is chosen under the generator context of the running code. The exec's own
        // context is put back right after, before the result is looked at, so a failure cannot
        // leave the wrong one installed.
        CtGenCtx saved = ct_gen_install(x, gen_ctx_of(run));
        i64 arm = vesk_ct_match_arm_index(x, match, i64(args[1]), ct_user_loc(vm));
        x->gen = saved;
        if (arm < 0) type_failed(vm, run, was_failed, "comptime match");
        *out = u64(arm);
        return true;
    }
    if (named(f, "__ct_fn_ref")) {
        const AstExpr *e;
        AstModule *m;
        const AstFn *callee = nullptr;
        u32 param = 0;
        // The id must give both the expression and what it is for. A null callee stands for
        // @typeof, where param is no parameter index, so the range check applies only when there
        // is a callee.
        if (!argc || !ct_handle_arg_at(i64(args[0]), &e, &m) || !ct_handle_arg_for(i64(args[0]), &callee, &param) ||
            (callee && param >= callee->param_count)) {
            ct_fail(vm, run, ct_user_loc(vm), "internal error: a bad id given to the compile-time intrinsic '__ct_fn_ref'");
            return true;
        }
        // A generator's parameter takes the function the argument names; @typeof the one it
        // describes.
        const char *refusal;
        const AstFn *found = callee ? vesk_ct_fn_resolve(run, m, e, callee, param, &refusal) : vesk_ct_fn_value(run, m, e, &refusal);
        if (!found) {
            ct_fail(vm, run, e->pos, refusal ? refusal : "not a function");
            return true;
        }
        // The program gets a handle, not a pointer. __ct_fninfo_into, __ct_fn_check and
        // __ct_fn_addr turn it back with ct_handle_at; the stored position lets a later error
        // point at the argument.
        i64 h = ct_handle_add(found, e->pos);
        if (h < 0) ct_fail(vm, run, ct_user_loc(vm), "out of memory for compile-time execution");
        *out = u64(h);
        return true;
    }
    if (named(f, "__ct_module_ref")) {
        const AstExpr *e;
        AstModule *m;
        if (!argc || !ct_handle_arg_at(i64(args[0]), &e, &m)) {
            ct_fail(vm, run, ct_user_loc(vm), "internal error: a bad id given to the compile-time intrinsic '__ct_module_ref'");
            return true;
        }
        // The alias of an import in scope that names a whole module.
        const AstImport *found = nullptr;
        // The kind test sits in the loop condition, so e->ident is not read for any other
        // expression; such an argument finds nothing and gets the message below.
        for (const AstImport *im = m->imports; im && !found && e->kind == EXPR_IDENT; im = im->next)
            if (im->module && !im->symbols && !im->style && !im->host && im->local_len == e->ident.name_len &&
                std::memcmp(im->local, e->ident.name, im->local_len) == 0)
                found = im;
        if (!found) {
            const AstFn *callee;
            u32 flag;
            // The second value has two meanings: with a callee it is the index of the parameter,
            // without one it tells @module_api (1) from @moduleinfo.
            ct_handle_arg_for(i64(args[0]), &callee, &flag);
            if (callee && flag < callee->param_count)
                ct_fail(vm, run, e->pos,
                        arena_fmt(x->arena, "parameter '%.*s' of '%.*s' needs a module: the alias of an import in scope",
                                  int(callee->params[flag].name_len), callee->params[flag].name, int(callee->name_len),
                                  callee->name));
            else
                ct_fail(vm, run, e->pos,
                        flag == 1 ? "@module_api takes a module: the alias of an import in scope"
                                  : "@moduleinfo takes a module: the alias of an import in scope");
            return true;
        }
        // The alias is stored with the module, so __ct_moduleinfo_into, __ct_module_api_raw and
        // __ct_name_of_module can show the module as the importer wrote it.
        i64 h = ct_module_handle_add(found->local, found->local_len, found->module);
        if (h < 0) ct_fail(vm, run, ct_user_loc(vm), "out of memory for compile-time execution");
        *out = u64(h);
        return true;
    }
    if (named(f, "__ct_moduleinfo_into")) {
        const char *alias;
        u32 alias_len;
        AstModule *m;
        if (!argc || !ct_module_handle_at(i64(args[0]), &alias, &alias_len, &m)) {
            ct_fail(vm, run, ct_user_loc(vm), "internal error: a bad id given to the compile-time intrinsic '__ct_moduleinfo_into'");
            return true;
        }
        if (argc < 2 || !ct_mem_writable(vm, args[1], kCtModuleInfoSize)) {
            ct_fail(vm, run, ct_user_loc(vm), kBadMemory);
            return true;
        }
        const u8 *info = vesk_ct_moduleinfo(x, m, alias, alias_len);
        if (!info) {
            type_failed(vm, run, was_failed, "@moduleinfo");
            return true;
        }
        std::memcpy(reinterpret_cast<void *>(args[1]), info, kCtModuleInfoSize);
        return true;
    }
    if (named(f, "__ct_module_api_raw")) {
        const char *alias;
        u32 alias_len;
        AstModule *m;
        if (argc < 4 || !ct_module_handle_at(i64(args[0]), &alias, &alias_len, &m)) {
            ct_fail(vm, run, ct_user_loc(vm), "internal error: a bad id given to the compile-time intrinsic '__ct_module_api_raw'");
            return true;
        }
        SrcPos at = ct_user_loc(vm);
        // The names: a2 strings at a1 (all of the API without a count).
        i64 count = i64(args[2]);
        const char **names = nullptr;
        u32 *lens = nullptr;
        if (count > 0) {
            // The limit on count comes first because the product could wrap: 2^61 records times 24
            // is 0 in 64 bits, and a length of 0 would not describe the memory read below.
            if (u64(count) > (u64(1) << 32) || !ct_mem_ok(vm, args[1], u64(count) * 24)) {
                ct_fail(vm, run, at, kBadMemory);
                return true;
            }
            names = vesk_arena_new_array<const char *>(x->arena, u32(count));
            lens = vesk_arena_new_array<u32>(x->arena, u32(count));
            if (!names || !lens) {
                ct_fail(vm, run, at, "out of memory for compile-time execution");
                return true;
            }
            // Each record is 24 bytes, so the third name is at args[1] + 48. machine_string checks
            // the bytes behind every record, which the check of the array does not cover. The
            // names point into machine memory and are not copied.
            for (i64 i = 0; i < count; i++) {
                const char *text;
                u64 len;
                if (!machine_string(vm, run, args[1] + u64(i) * 24, &text, &len)) return true;
                names[i] = text;
                lens[i] = len > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(len);
            }
        }
        u32 len = 0;
        const char *text = vesk_ct_module_api_of(x, m, alias, alias_len, names, lens, count > 0 ? u32(count) : 0, at, &len);
        if (!text) {
            type_failed(vm, run, was_failed, "@module_api");
            return true;
        }
        // The text is written as a string with capacity 0 over lent bytes, so the program reads it
        // without owning it.
        put_text(vm, run, args[3], text, len, true);
        return true;
    }
    if (named(f, "__ct_attr_ref")) {
        const AstExpr *e;
        AstModule *m;
        if (!argc || !ct_handle_arg_at(i64(args[0]), &e, &m)) {
            ct_fail(vm, run, ct_user_loc(vm), "internal error: a bad id given to the compile-time intrinsic '__ct_attr_ref'");
            return true;
        }
        CtAttrValue v{"", 0, nullptr, 0, nullptr};
        // A bare name is looked up without a module. A declaration that is not found leaves decl
        // null, and the attribute still becomes a value carrying its name.
        if (e->kind == EXPR_IDENT) {
            v.name = e->ident.name;
            v.name_len = e->ident.name_len;
            v.decl = find_attr_decl(m, nullptr, 0, v.name, v.name_len);
        } else if (e->kind == EXPR_FIELD && e->field.object && e->field.object->kind == EXPR_IDENT) {
            v.module = e->field.object->ident.name;
            v.module_len = e->field.object->ident.name_len;
            v.name = e->field.name;
            v.name_len = e->field.name_len;
            v.decl = find_attr_decl(m, v.module, v.module_len, v.name, v.name_len);
            const AstImport *im = nullptr;
            for (const AstImport *i = m->imports; i && !im; i = i->next)
                if (i->local_len == v.module_len && std::memcmp(i->local, v.module, v.module_len) == 0) im = i;
            // An unknown name is refused only when its qualifier is an import with a module behind
            // it. Otherwise the value is kept with a null decl, as for a bare name.
            if (!v.decl && im && im->module) {
                ct_fail(vm, run, e->pos,
                        arena_fmt(x->arena, "module '%.*s' has no pub type or attribute '%.*s'", int(v.module_len), v.module,
                                  int(v.name_len), v.name));
                return true;
            }
        } else {
            const AstFn *callee;
            u32 param;
            ct_handle_arg_for(i64(args[0]), &callee, &param);
            if (callee && param < callee->param_count)
                ct_fail(vm, run, e->pos,
                        arena_fmt(x->arena, "parameter '%.*s' of '%.*s' needs an attribute", int(callee->params[param].name_len),
                                  callee->params[param].name, int(callee->name_len), callee->name));
            else
                ct_fail(vm, run, e->pos, "has_attr() argument must be an attribute");
            return true;
        }
        // The value is stored in a table and the program gets its index; __ct_has_attr and
        // __ct_name_of_attr read it back with ct_attr_value_at.
        i64 h = ct_attr_value_add(v);
        if (h < 0) ct_fail(vm, run, ct_user_loc(vm), "out of memory for compile-time execution");
        *out = u64(h);
        return true;
    }
    if (named(f, "__ct_has_attr")) {
        const CtAttrValue *a = argc > 1 ? ct_attr_value_at(i64(args[1])) : nullptr;
        if (!a) {
            ct_fail(vm, run, ct_user_loc(vm), "has_attr() argument must be an attribute");
            return true;
        }
        // A set that is none holds no attribute.
        *out = vesk_ct_attrs_have(ct_attr_set_at(i64(args[0])), *a);
        return true;
    }
    if (named(f, "__ct_attr_into")) {
        const char *failure;
        u8 was = x->failed;
        // argc is tested first, so with too few arguments ct_attr_into does not run and failure
        // stays unset. That is why the message below tests argc again before it looks at failure.
        if (argc < 4 || !ct_attr_into(x, vm, i64(args[0]), i64(args[1]), args[2], i64(args[3]), &failure)) {
            if (!was && x->failed) run->reported = 1;
            ct_fail(vm, run, ct_user_loc(vm), argc < 4 ? "internal error: a bad id given to the compile-time intrinsic '__ct_attr_into'"
                                                       : failure ? failure : "attr()");
        }
        return true;
    }
    if (named(f, "__ct_fninfo_into")) {
        const AstFn *g = argc ? ct_handle_at(i64(args[0])) : nullptr;
        if (!g) {
            ct_fail(vm, run, ct_user_loc(vm), "internal error: a bad id given to the compile-time intrinsic '__ct_fninfo_into'");
            return true;
        }
        // Handle first, destination second, record last: ct_fninfo_of is not called for a call
        // that cannot store its result.
        if (argc < 2 || !ct_mem_writable(vm, args[1], kCtFnInfoSize)) {
            ct_fail(vm, run, ct_user_loc(vm), kBadMemory);
            return true;
        }
        const u8 *info = ct_fninfo_of(x, g, CT_RECV_NONE);
        if (!info) {
            type_failed(vm, run, was_failed, "@typeof");
            return true;
        }
        std::memcpy(reinterpret_cast<void *>(args[1]), info, kCtFnInfoSize);
        return true;
    }
    bool fn_name = named(f, "__ct_name_of_fn"), module_name = named(f, "__ct_name_of_module"),
         attr_name = named(f, "__ct_name_of_attr");
    if (fn_name || module_name || attr_name) {
        // A handle that holds nothing of the kind names nothing.
        const char *name = nullptr;
        u32 len = 0;
        // A missing argument reads as handle 0 and goes through the same lookups as any other.
        i64 h = argc ? i64(args[0]) : 0;
        AstModule *m;
        if (const AstFn *g = fn_name ? ct_handle_at(h) : nullptr) {
            name = g->name;
            len = g->name_len;
            // A name with a dot is cut after the first one, so "Point.len" gives "len" and a plain
            // "len" stays as it is.
            for (u32 i = 0; i < len; i++)
                if (name[i] == '.') {
                    name += i + 1;
                    len -= i + 1;
                    break;
                }
        } else if (module_name && !ct_module_handle_at(h, &name, &len, &m)) {
            // The lookup in the condition fills name and len when it succeeds. This branch is the
            // failure, and resets both in case the call touched them.
            name = nullptr;
            len = 0;
        } else if (const CtAttrValue *a = attr_name ? ct_attr_value_at(h) : nullptr) {
            name = a->name;
            len = a->name_len;
        }
        // Written as a two-word slice, not a string. With no name found, the slice is address 0
        // and length 0.
        put_text(vm, run, argc > 1 ? args[1] : 0, name, len, false);
        return true;
    }
    if (named(f, "__ct_type_name_raw")) {
        i64 t = type_arg(vm, run, args, argc, 0);
        if (t < 0) return true;
        u32 len;
        const char *name = vesk_ct_type_name(x, t, &len);
        put_text(vm, run, argc > 1 ? args[1] : 0, name, len, false);
        return true;
    }
    // The type as it is written (`*P`, `fn(i64) -> i64`), as a print shows it: what an
    // interpolated string of compile-time code shows too.
    if (named(f, "__ct_type_text_raw")) {
        i64 t = type_arg(vm, run, args, argc, 0);
        if (t < 0) return true;
        char buf[256];
        const char *text = vesk_ct_type_text(x, t, buf, sizeof buf);
        u32 len = u32(std::strlen(text));
        // The text may lie in buf, which is gone when this function returns, while put_text hands
        // the machine the address itself. The arena copy gives it bytes that last; it has no NUL,
        // as the slice carries the length.
        char *copy = len ? static_cast<char *>(vesk_arena_alloc(x->arena, len, 1)) : nullptr;
        if (len && !copy) {
            x->failed = 1;
            ct_fail(vm, run, ct_user_loc(vm), "out of memory for compile-time execution");
            return true;
        }
        if (len) std::memcpy(copy, text, len);
        put_text(vm, run, argc > 1 ? args[1] : 0, copy, len, false);
        return true;
    }
    // Not a name handled here: ct_call goes on to ct_emit_intrinsic and then to its own list.
    return false;
}

}  // namespace

bool ct_machine_string(Vm *vm, CtRun *run, u64 address, const char **text, u64 *len) {
    return machine_string(vm, run, address, text, len);
}

// Makes [address, address + len) readable to the machine and records it in the exec. False means
// that either the list could not grow or the machine did not take the range. The list grows 16,
// 32, 64 and so on.
bool ct_grant(CtExec *x, u64 address, u64 len) {
    if (x->grant_count == x->grant_cap) {
        u32 cap = x->grant_cap ? x->grant_cap * 2 : 16;
        // Held apart from x->grants so that a failed growth keeps the old list and its records.
        void *grown = std::realloc(x->grants, sizeof(CtGrant) * cap);
        if (!grown) return false;
        x->grants = static_cast<CtGrant *>(grown);
        x->grant_cap = cap;
    }
    x->grants[x->grant_count++] = CtGrant{address, len};
    return vesk_vm_lend(x->vm, reinterpret_cast<const void *>(uintptr_t(address)), len);
}

// The first message of a run wins: later calls keep it and its position, so a general message
// after a precise one does no harm. The pointer is stored without a copy, so the text must be a
// literal or live in the arena.
void ct_fail(Vm *vm, CtRun *run, SrcPos pos, const char *message) {
    if (!run->message) {
        run->message = message;
        run->message_pos = pos;
    }
    vm_set_error(vm, "compile-time execution stopped");
}

// Walks from the innermost frame outwards past the functions with the "__ct_" prefix. If a user
// function calls a prefixed wrapper that calls an intrinsic, the position is the one in the user
// function. An empty position comes back when no such frame exists.
SrcPos ct_user_loc(const Vm *vm) {
    for (u32 d = vm->depth; d-- > 0;) {
        const VmFrame *f = vm->frames[d];
        const TacFn &t = vm->program->fns[f->pf->index];
        if (ct_prefixed(t.name, t.name_len)) continue;
        return vesk_vm_frame_loc(vm, f);
    }
    return SrcPos{};
}

bool ct_mem_ok(const Vm *vm, u64 address, u64 len) { return vesk_vm_owns(vm, address, len, false); }

bool ct_mem_writable(const Vm *vm, u64 address, u64 len) { return vesk_vm_owns(vm, address, len, true); }

// malloc(0) may return null, which would look like a failed allocation, so a request for nothing
// gets one byte.
void *ct_malloc(void *, u64 size) { return std::malloc(size ? size : 1); }

void *ct_calloc(void *, u64 size) { return std::calloc(1, size ? size : 1); }

void ct_free(void *, void *block, u64) { std::free(block); }

// Runs an intrinsic by its name and returns its result word. A failing call goes through ct_fail
// and still returns a word, usually 0; it is the error set on the machine that stops the run, not
// the value. New names must be tested before the final "unknown" message.
u64 ct_call(Vm *vm, u32 fn, const u64 *args, const u32 *kinds, u32 argc, void *) {
    CtRun *run = run_of(vm);
    const TacFn &f = vm->program->fns[fn];
    u64 a0 = argc ? args[0] : 0;
    if (named(f, "__ct_assert")) {
        if (!a0) ct_fail(vm, run, ct_user_loc(vm), "@assert failed at compile time");
        return 0;
    }
    if (named(f, "__ct_print_parts") || named(f, "__ct_compile_error_parts")) {
        bool print = named(f, "__ct_print_parts");
        strbuf out{};
        bool ok = format_parts(vm, run, args, argc, &out);
        // The appends do not report failure one by one; the buffer remembers it in failed, so one
        // test after the formatting covers all of them.
        if (ok && out.failed) {
            ct_fail(vm, run, ct_user_loc(vm), "out of memory for compile-time execution");
            ok = false;
        }
        if (ok && print) {
            if (out.length) vesk_ct_out(out.text, u32(out.length));
        } else if (ok) {
            // ct_fail keeps the pointer, and the buffer is freed just below, so the message has to
            // be copied into the arena first.
            const char *text = ast_text_copy(run->exec->arena, out.text ? out.text : "", u32(out.length));
            ct_fail(vm, run, ct_user_loc(vm), text ? text : "@compile_error");
        }
        strbuf_free(&out);
        return 0;
    }
    bool print_raw = named(f, "__ct_print_raw");
    if (print_raw || named(f, "__ct_compile_error_raw")) {
        const char *text;
        u64 n = argc > 1 ? args[1] : 0;
        if (!machine_bytes(vm, run, a0, n, &text)) return 0;
        if (print_raw) {
            if (n) vesk_ct_out(text, u32(n > 0xFFFFFFFFu ? 0xFFFFFFFFu : n));
            return 0;
        }
        // The text lies in machine memory, and the message is read after the run has stopped, so
        // it is copied out.
        const char *copy = ast_text_copy(run->exec->arena, text, u32(n > 0xFFFFFFFFu ? 0xFFFFFFFFu : n));
        ct_fail(vm, run, ct_user_loc(vm), copy ? copy : "@compile_error");
        return 0;
    }
    if (named(f, "__ct_result")) return result_value(vm, run, args, kinds, argc);
    if (named(f, "__ct_embed_raw") || named(f, "__ct_embed_notice_raw")) {
        embed(vm, run, args, argc, named(f, "__ct_embed_notice_raw"));
        return 0;
    }
    u64 out;
    // out has a meaning only when the call returns true, so each result is used right where its
    // function accepted the name.
    if (type_intrinsic(vm, run, f, args, argc, &out)) return out;
    if (ct_emit_intrinsic(vm, run, f, args, argc, &out)) return out;
    if (named(f, "__ct_enter")) {
        // Past the recorded depth the calls are only counted, so the leaves still balance.
        if (run->gen_depth < kCtGenStack) {
            // Remembers which generator was entered and where it was called. caller_loc is needed
            // because the innermost frame is the generator's own.
            run->gen_stack[run->gen_depth] = i64(a0);
            run->gen_pos[run->gen_depth] = caller_loc(vm);
        }
        run->gen_depth++;
        // Type bindings belong to one generator call, so entering another clears the flags. The
        // values in bound_types stay but count as unset.
        std::memset(run->bound, 0, sizeof run->bound);
        return 0;
    }
    if (named(f, "__ct_leave")) {
        // The test keeps a leave without an enter from wrapping the unsigned depth around.
        if (run->gen_depth) run->gen_depth--;
        return 0;
    }
    if (named(f, "__ct_fn_bind_type")) {
        // Records the type bound to a slot for the __ct_fn_check calls that follow. An index past
        // the table is ignored rather than written out of bounds.
        if (a0 < kCtBoundTypes && argc >= 2) {
            run->bound_types[a0] = i64(args[1]);
            run->bound[a0] = 1;
        }
        return 0;
    }
    if (named(f, "__ct_fn_check")) {
        const AstFn *gen;
        AstModule *gm;
        SrcPos at;
        // Also fetches the position stored with the handle, so that a mismatch is reported at the
        // function argument and not inside the generator.
        const AstFn *fnv = argc >= 3 ? ct_handle_at(i64(args[2]), &at) : nullptr;
        // args[1] is checked against the generator's parameter count before it is narrowed to u32
        // and used. The count of arguments comes first, as args[1] and args[2] may not exist.
        if (argc < 3 || !ct_generator_at(i64(a0), &gen, &gm) || args[1] >= gen->param_count || !fnv) {
            ct_fail(vm, run, ct_user_loc(vm), "internal error: a bad id given to the compile-time intrinsic '__ct_fn_check'");
            return 0;
        }
        const char *message;
        if (!vesk_ct_fn_matches(run->exec, gen, gm, u32(args[1]), run->bound_types, run->bound, fnv, &message))
            ct_fail(vm, run, at, message ? message : "fn argument");
        return 0;
    }
    if (named(f, "__ct_fn_addr")) {
        const AstFn *fnv = ct_handle_at(i64(a0));
        if (!fnv) {
            ct_fail(vm, run, ct_user_loc(vm), "internal error: a bad id given to the compile-time intrinsic '__ct_fn_addr'");
            return 0;
        }
        i64 index = fn_image_index(run->image, fnv);
        if (index < 0) {
            ct_fail(vm, run, ct_user_loc(vm),
                    arena_fmt(run->exec->arena, "'%.*s' is not part of the compile-time image", int(fnv->name_len), fnv->name));
            return 0;
        }
        // One is added so that the first function, index 0, does not get the value of a null
        // function. Whoever calls through the value has to subtract it again.
        return u64(index + 1);
    }
    if (named(f, "__ct_fn_refused")) {
        // The desugaring refuses such calls where it meets them; no index names one.
        ct_fail(vm, run, ct_user_loc(vm), "internal error: a bad id given to the compile-time intrinsic '__ct_fn_refused'");
        return 0;
    }
    if (named(f, "__ct_not_ready")) {
        // The id is kept when the table knows it, else -1 is stored, so that a reader of not_ready
        // does not look up a bad one.
        run->not_ready = ct_unready_at(i64(a0)) ? i64(a0) : -1;
        // Where the function that cannot run was called.
        SrcPos at = caller_loc(vm);
        run->not_ready_pos = at;
        ct_fail(vm, run, at, "a function that cannot run at compile time here");
        return 0;
    }
    // Reached when no test above took the name. It stops the run, so a misspelt or new intrinsic
    // is noticed instead of yielding 0.
    ct_fail(vm, run, ct_user_loc(vm), arena_fmt(run->exec->arena, "unknown compile-time intrinsic '%.*s'", int(f.name_len), f.name));
    return 0;
}

// A function of another module counts as compile-time code when that module declares a
// compile-time function of its name, or it is one of the prelude's.
static bool ct_counts_compile_time(const AstModule *m, const TacFn &f) {
    if (ct_prefixed(f.name, f.name_len)) return true;
    // Compared by name because the TacFn has no link back to its declaration here. Stubs do not
    // count, and a null module leaves just the prefix test.
    for (const AstFn *g = m ? m->functions : nullptr; g; g = g->next)
        if (g->comptime && !fn_is_stub(g) && g->name_len == f.name_len && std::memcmp(g->name, f.name, f.name_len) == 0)
            return true;
    return false;
}

// Decides whether a function may run at compile time. False comes only after ct_fail has set the
// message. Functions with a body are checked for the purity of their module and for module
// variables; those without one pass only as a compile-time intrinsic or one of two runtime
// functions.
bool ct_gate(Vm *vm, u32 fn, SrcPos pos) {
    CtRun *run = run_of(vm);
    // A function that passed is not scanned again in this run. The table is indexed by the
    // function's place in the merged program, so it needs an entry for each of its functions.
    if (run->gate_passed[fn]) return true;
    const TacModule *m = vm->program;
    const TacFn &f = m->fns[fn];
    const CtImage *img = run->image;
    const CtImageModule *slot = image_module_of(img, fn);
    // Indexes of the merged program differ from those of the unit: with a base of 9, function 12
    // is the unit's function 3. The declaration is looked up for the own module alone, since
    // img->unit.fns lists no others.
    u32 local = slot ? fn - u32(slot->fn_base) : fn;
    const AstFn *ast = slot && slot->own && local < img->unit.fn_count ? img->unit.fns[local] : nullptr;
    if (f.block_count && slot && !slot->own && slot->purity == 0 && !ct_counts_compile_time(slot->module, f)) {
        const char *shown;
        u32 shown_len;
        ct_module_display(slot->module, &shown, &shown_len);
        ct_fail(vm, run, pos,
                arena_fmt(run->exec->arena,
                          "compile-time code cannot call %.*s.%.*s: %.*s is a capability module (it %s); only pure modules "
                          "run at compile time",
                          int(shown_len), shown, int(f.name_len), f.name, int(shown_len), shown,
                          slot->reason ? slot->reason : "reaches the outside world"));
        return false;
    }
    if (f.block_count) {
        // The scan covers the whole body, so a module variable in a branch that would not be taken
        // is refused too. Functions called from here are not followed; they get their own check
        // when they are called.
        for (u32 b = 0; b < f.block_count; b++) {
            const TacBasicBlock *bb = &f.blocks[b];
            for (u32 i = 0; i < bb->count; i++) {
                const TacIns &in = bb->ins[i];
                // In these three operations a.value is the index of a global in the merged
                // program, the same numbering module_vars uses.
                if (in.op != TAC_LOAD_GLOBAL && in.op != TAC_STORE_GLOBAL && in.op != TAC_GLOBAL_ADDR) continue;
                u64 g = u64(in.a.value);
                if (g >= m->global_count || !run->module_vars[g]) continue;
                const TacGlobal &gl = m->globals[g];
                ct_fail(vm, run, in.pos,
                        arena_fmt(run->exec->arena,
                                  "compile-time code cannot use the module variable '%.*s': @vesk code runs before the "
                                  "program has its state (a `let` or `const` it can read)",
                                  int(gl.name_len), gl.name));
                // The error points into the function's body, so the note adds the call that led
                // there. Prelude and entry functions get none, as their names mean nothing to the
                // user.
                if (!run->note && !ct_prefixed(f.name, f.name_len) &&
                    !(f.name_len >= 10 && std::memcmp(f.name, "__ctentry_", 10) == 0)) {
                    run->note = arena_fmt(run->exec->arena, "in %.*s, called here", int(f.name_len), f.name);
                    run->note_pos = pos;
                }
                return false;
            }
        }
        run->gate_passed[fn] = 1;
        return true;
    }
    // Tested before the library check, because a stub has no body either and would otherwise be
    // reported as an extern function.
    if ((ast && fn_is_stub(ast)) || f.import_stub) {
        ct_fail(vm, run, pos,
                arena_fmt(run->exec->arena, "compile-time code cannot call '%.*s': its module is not part of the compile-time image",
                          int(f.name_len), f.name));
        return false;
    }
    // Both the library and the name must match: the runtime's alloc and free are let through, and
    // its other functions fall to the refusal below.
    bool rt = f.link_lib_len == 9 && std::memcmp(f.link_lib, "veskrt100", 9) == 0 &&
              (named(f, "__veskrt_alloc") || named(f, "__veskrt_free"));
    // The intrinsics carry this library name and are run by ct_call, so no real library is
    // involved.
    bool ct = f.link_lib_len == 6 && std::memcmp(f.link_lib, "__ct__", 6) == 0;
    if (rt || ct) {
        run->gate_passed[fn] = 1;
        return true;
    }
    ct_fail(vm, run, pos,
            arena_fmt(run->exec->arena, "compile-time code cannot call extern fn '%.*s': no library is called at compile time",
                      int(f.name_len), f.name));
    return false;
}
