// Host entry adapters: a host written in the language offers the pub function f of an imported
// module m to scripts as a host function. The adapter "m__host__f" reads f's arguments from the
// argument words, calls f and writes its result into the result words; the entry
// "m__host__f__entry" gives the adapter's address as the C function pointer the embedding
// interface calls.
#include <cstdio>
#include <cstring>

#include "comptime/comptime.h"
#include "comptime/host_exchange.h"
#include "front/parser.h"
#include "front/scanner.h"
#include "front/src_paths.h"

namespace {

// Names here are a pointer and a length. The lengths are compared first, so memcmp runs only when
// both texts have the same number of bytes.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && std::memcmp(a, b, an) == 0; }

bool compound(const HxPlan *p) { return p->kind >= HX_STRUCT && p->kind <= HX_OPTIONAL; }

// The alias under which the module imports the vm module, or "vm".
void vm_alias(const AstModule *m, const char **alias, u32 *len) {
    *alias = "vm";
    *len = 2;
    // Imports flagged host and imports without a local name are skipped. The loop does not stop at
    // a match, so with two imports of vm the last alias is the one used.
    for (const AstImport *im = m->imports; im; im = im->next)
        if (!im->host && im->local && same(im->path, im->path_len, "vm", 2)) {
            *alias = im->local;
            *len = im->local_len;
        }
}

// The message of a plan that failed: the import it needs, or the reason.
void plan_failed(CtExec *x, SrcPos pos, const CtHxLookup &l, const char *mod, u32 mod_len, const AstFn *f, const char *what,
                 const char *why) {
    // A filled l.qualified outranks why, since the user can cure that case by adding the import.
    // Otherwise a non-null what means that a parameter failed, and a null one means the return
    // type.
    if (l.qualified[0])
        ct_errorf(x, pos, "vm.host: '%.*s.%.*s' uses %s; import %s in this module to expose it", int(mod_len), mod, int(f->name_len),
                  f->name, l.qualified, l.stem);
    else if (what)
        ct_errorf(x, pos, "vm.host: parameter '%s' of '%.*s.%.*s' does not cross to a script: %s", what, int(mod_len), mod,
                  int(f->name_len), f->name, why);
    else
        ct_errorf(x, pos, "vm.host: '%.*s.%.*s' returns a type that does not cross to a script: %s", int(mod_len), mod,
                  int(f->name_len), f->name, why);
}

// The buffer's text copied into the arena with its NUL, the buffer freed; null when either ran
// out of memory.
char *arena_text(Arena *arena, HxBuffer *buf, u32 *len) {
    // append keeps a NUL behind the text, so len + 1 bytes carry the terminator along.
    char *copy = buf->oom ? nullptr : static_cast<char *>(vesk_arena_alloc(arena, u64(buf->len) + 1, 1));
    if (copy) std::memcpy(copy, buf->text, u64(buf->len) + 1);
    *len = u32(buf->len);
    // The length is read before this call because freeing resets the buffer. It also runs when the
    // copy failed, so a caller never frees the buffer after arena_text.
    vesk_hx_buffer_free(buf);
    return copy;
}

}  // namespace

// Prints the adapter and its entry into out. False means that an error was reported. Running out
// of memory does not return false: it sets out->oom, which the caller notices when arena_text
// gives null.
bool ct_host_adapter_text(CtExec *x, SrcPos pos, const char *mod, u32 mod_len, const AstModule *imported, const AstFn *f,
                          HxBuffer *out) {
    const char *v;
    u32 vl;
    vm_alias(x->module, &v, &vl);
    char V[256];
    std::snprintf(V, sizeof V, "%.*s", int(vl), v);
    // One lookup state serves the parameters and the result, so plan_failed can see what the last
    // lookup left in it.
    CtHxLookup l{};
    l.x = x;
    l.module = imported;
    l.alias = mod;
    l.alias_len = mod_len;
    // The check must come before the loop below, because params has room for exactly 64 plans.
    if (f->param_count > 64) {
        ct_errorf(x, pos, "vm.host: '%.*s.%.*s' takes %u parameters; a host function has at most 64", int(mod_len), mod,
                  int(f->name_len), f->name, f->param_count);
        return false;
    }
    HxPlan *params[64];
    char why[256];
    bool flat = false;
    for (u32 i = 0; i < f->param_count; i++) {
        char pname[256];
        std::snprintf(pname, sizeof pname, "%.*s", int(f->params[i].name_len), f->params[i].name);
        params[i] = vesk_hx_plan(x->arena, ct_hx_lookup, &l, imported, f->params[i].type, why, sizeof why);
        // A plan for void succeeds, since a result may be void. As a parameter it has to be
        // refused here, and it then takes the same error path as a failed plan.
        if (params[i] && params[i]->kind == HX_VOID) {
            params[i] = nullptr;
            std::snprintf(why, sizeof why, "void is not a parameter type");
        }
        if (!params[i]) {
            plan_failed(x, pos, l, mod, mod_len, f, pname, why);
            return false;
        }
        // One compound parameter is enough to switch the whole adapter to the flat layout,
        // including its scalar parameters and its result.
        flat = flat || vesk_hx_param_flat(params[i]);
    }
    TypeRef void_type{};
    void_type.kind = TYPE_PRIM;
    void_type.prim.prim = TOK_KW_VOID;
    // A function declared without a return type has a null ret, and is planned as if it returned
    // void.
    HxPlan *result = vesk_hx_plan(x->arena, ct_hx_lookup, &l, imported, f->ret ? f->ret : &void_type, why, sizeof why);
    if (!result) {
        plan_failed(x, pos, l, mod, mod_len, f, nullptr, why);
        return false;
    }
    flat = flat || vesk_hx_result_flat(result);
    HxBuffer *b = out;
    // The call is printed once as text, for example "m.f(p0, p1)", and placed later wherever the
    // result is handled. The names p0, p1 and so on must match the let lines printed below.
    HxBuffer call{};
    vesk_hx_printf(&call, "%.*s.%.*s(", int(mod_len), mod, int(f->name_len), f->name);
    for (u32 i = 0; i < f->param_count; i++) vesk_hx_printf(&call, "%sp%u", i ? ", " : "", i);
    vesk_hx_printf(&call, ")");
    // The failure is carried over to the output buffer, and the empty text stands in so that the
    // later prints still get a valid C string.
    if (call.oom) b->oom = 1;
    const char *C = call.oom ? "" : call.text;
    HxBuffer adapter{};
    vesk_hx_printf(&adapter, "%.*s__host__%.*s", int(mod_len), mod, int(f->name_len), f->name);
    const char *A = adapter.oom ? "" : adapter.text;
    if (flat) {
        HxBuffer prefix{};
        vesk_hx_printf(&prefix, "%s__", A);
        const char *G = prefix.oom ? "" : prefix.text;
        // Numbering starts at 1 because emit_node takes the number 0 as "not printed yet".
        // Parameters and result share the counter, so the helper names under this prefix stay
        // distinct.
        u32 counter = 1;
        for (u32 i = 0; i < f->param_count; i++) vesk_hx_emit(b, params[i], HX_MODE_HOST, G, V, &counter);
        vesk_hx_emit(b, result, HX_MODE_HOST, G, V, &counter);
        vesk_hx_printf(b, "fn %s(a: *const i64, o: *i64) {\n", A);
        u64 ints = 0, strings = 0, all_ints = 0;
        // In the flat layout the integer slots of all parameters come first and the strings
        // follow, two words each. The total is therefore needed before the first string can be
        // located.
        for (u32 i = 0; i < f->param_count; i++) all_ints += params[i]->slots;
        for (u32 i = 0; i < f->param_count; i++) {
            char slot_at[24], string_at[24];
            std::snprintf(slot_at, sizeof slot_at, "%llu", (unsigned long long)ints);
            // Take a struct of one i32 and one string, followed by an f64. all_ints is 2, so the
            // i32 is a[0], the f64 is a[1], and the string occupies a[2] and a[3].
            std::snprintf(string_at, sizeof string_at, "%llu", (unsigned long long)(all_ints + 2 * strings));
            vesk_hx_printf(b, "    let p%u: %s = ", i, params[i]->text);
            vesk_hx_read(b, params[i], HX_MODE_HOST, G, V, slot_at, string_at);
            vesk_hx_printf(b, ";\n");
            ints += params[i]->slots;
            strings += params[i]->strings;
        }
        // The flat result starts at o[8], while the other branch starts at o[0]. A plain i64
        // result also lands in o[8] when a parameter made the adapter flat.
        vesk_hx_write_result(b, result, HX_MODE_HOST, G, V, C, "8", "0");
        vesk_hx_printf(b, "}\n");
        if (prefix.oom) b->oom = 1;
        vesk_hx_buffer_free(&prefix);
    } else {
        vesk_hx_printf(b, "fn %s(a: *const i64, o: *i64) {\n", A);
        // Without compound parameters the words simply follow the parameter order, with k as the
        // next free one. For (bool, string, i32) the bool is a[0], the string a[1] and a[2], and
        // the i32 a[3].
        u32 k = 0;
        for (u32 i = 0; i < f->param_count; i++) {
            const HxPlan *p = params[i];
            switch (p->kind) {
            case HX_BOOL: vesk_hx_printf(b, "    let p%u: bool = a[%u] != 0;\n", i, k++); break;
            case HX_F32: vesk_hx_printf(b, "    let p%u: f32 = %s.host_f32_arg(a[%u]);\n", i, V, k++); break;
            case HX_F64: vesk_hx_printf(b, "    let p%u: f64 = %s.host_f64_arg(a[%u]);\n", i, V, k++); break;
            case HX_STRING:
                vesk_hx_printf(b, "    let p%u: string = %s.host_string_arg(a, %u);\n", i, V, k);
                k += 2;
                break;
            default: vesk_hx_printf(b, "    let p%u: %s = a[%u] as %s;\n", i, p->text, k++, p->text); break;
            }
        }
        if (result->kind == HX_VOID) {
            vesk_hx_printf(b, "    %s;\n", C);
        } else if (result->kind == HX_OPTIONAL) {
            // Here o[0] is 1 when a value is present, and the value follows in o[1]. A string goes
            // through the host's string function instead and leaves o[1] alone.
            vesk_hx_printf(b, "    let r: %s = %s;\n    if (r != null) {\n    o[0] = 1;\n    ", result->text, C);
            vesk_hx_write(b, result->left, HX_MODE_HOST, "", V, "r!", "1", "0");
            vesk_hx_printf(b, "\n    } else { o[0] = 0; }\n");
        } else if (result->kind == HX_RESULT && result->left && result->left->kind != HX_VOID) {
            // The flag has the opposite sense to that of an optional: o[0] is 1 for an error, with
            // the error in o[1], and 0 for success. The error fits one word because
            // vesk_hx_result_flat sends every error that is not an enum to the flat branch.
            vesk_hx_printf(b, "    let r: %s = %s or { o[0] = 1; o[1] = err as i64; return; };\n    o[0] = 0;\n    ", result->left->text, C);
            vesk_hx_write(b, result->left, HX_MODE_HOST, "", V, "r", "1", "0");
            vesk_hx_printf(b, "\n");
        } else if (result->kind == HX_RESULT) {
            vesk_hx_printf(b, "    %s or { o[0] = 1; o[1] = err as i64; return; };\n    o[0] = 0;\n", C);
        } else {
            vesk_hx_printf(b, "    let r: %s = %s;\n    ", result->text, C);
            // The prefix can be empty in this branch: compound values made the adapter flat, so no
            // helper function is named here.
            vesk_hx_write(b, result, HX_MODE_HOST, "", V, "r", "0", "0");
            vesk_hx_printf(b, "\n");
        }
        vesk_hx_printf(b, "}\n");
    }
    // The entry's name is built again in ct_host_adapter, which searches for it and returns it.
    // Both formats must stay the same.
    vesk_hx_printf(b, "fn %s__entry() -> i64 {\n    return (%s as extern fn(*const i64, *i64)) as i64;\n}\n", A, A);
    if (adapter.oom) b->oom = 1;
    vesk_hx_buffer_free(&adapter);
    vesk_hx_buffer_free(&call);
    return true;
}

// Makes sure the module holds the adapter for f and gives the name of its entry. The outputs are
// set before the adapter is generated, so they count only when the result is true.
bool ct_host_adapter(CtExec *x, SrcPos pos, const char *mod, u32 mod_len, const AstModule *imported, const AstFn *f,
                     const char **out_name, u32 *out_len) {
    HxBuffer name{};
    vesk_hx_printf(&name, "%.*s__host__%.*s__entry", int(mod_len), mod, int(f->name_len), f->name);
    u32 entry_len = 0;
    char *entry = arena_text(x->arena, &name, &entry_len);
    if (!entry) {
        x->failed = 1;
        return false;
    }
    *out_name = entry;
    *out_len = entry_len;
    // A second use of the same function finds the adapter made at the first.
    for (const AstFn *g = x->module->functions; g; g = g->next)
        if (same(g->name, g->name_len, entry, entry_len)) return true;
    HxBuffer text{};
    if (!ct_host_adapter_text(x, pos, mod, mod_len, imported, f, &text)) {
        // arena_text is not reached on this path, so the partly filled buffer has to be freed
        // here.
        vesk_hx_buffer_free(&text);
        return false;
    }
    u32 len = 0;
    // The scanner reads from the arena copy, so its source text lasts as long as the arena that
    // holds the parsed functions.
    char *copy = arena_text(x->arena, &text, &len);
    if (!copy) {
        x->failed = 1;
        return false;
    }
    const char *path = vesk_arena_pos_path(x->arena, pos);
    Scanner *sc = vesk_scanner_create(x->arena, copy, len, path ? path : "<host entry>");
    AstModule *parsed = sc ? vesk_parse(x->arena, sc, x->diag, x->diag_user) : nullptr;
    // Text that parses but yields no function counts as a failure too, since the entry just named
    // would not exist.
    if (!parsed || !parsed->functions) {
        x->failed = 1;
        return false;
    }
    // The new functions go to the end of the module's list, where the search above finds them at
    // the next use.
    AstFn **tail = &x->module->functions;
    while (*tail) tail = &(*tail)->next;
    *tail = parsed->functions;
    // As the parsed list was appended last, this walk reaches only the new functions: the helpers,
    // the adapter and its entry.
    for (AstFn *g = parsed->functions; g; g = g->next) g->synthesized = SYNTH_GLUE;
    return true;
}
