// The script side of dispatch: for each dispatch of a component whose values do not all fit
// single slots, a flat wrapper method "__dx_<name>" that unpacks the arguments from slot
// arrays, calls the handler and packs its result, and beside it "__dxn_<name>", which gives
// the wrapper's slot counts as they were planned here, so that a host's flat dispatch is held
// to them.
#include <cstdio>
#include <cstring>

#include "comptime/comptime.h"
#include "comptime/host_exchange.h"
#include "front/parser.h"
#include "front/scanner.h"
#include "front/src_paths.h"

namespace {

// Turns dispatch declarations into source text and parses that text back into the module, instead
// of building syntax nodes by hand. Each declaration is planned first and adds text to two buffers
// only once its plans fit: free helper functions in one, methods in the other. The methods are
// then enclosed in a carrier component after the helpers, and the whole is scanned and parsed
// once. From the parsed tree the functions move to the module's list and the methods to the
// component's, while the carrier itself is dropped.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && std::memcmp(a, b, an) == 0; }

// A range test: it relies on the kinds from HX_STRUCT to HX_OPTIONAL standing together in their
// enum.
bool compound(const HxPlan *p) { return p->kind >= HX_STRUCT && p->kind <= HX_OPTIONAL; }

const AstFn *handler_of(const AstComponent *c, const AstDispatch &d) {
    for (const AstFn *m = c->methods; m; m = m->next)
        if (same(m->name, m->name_len, d.name, d.name_len)) return m;
    return nullptr;
}

bool has_fn(const AstModule *m, const char *name) {
    for (const AstFn *f = m->functions; f; f = f->next)
        if (same(f->name, f->name_len, name, u32(std::strlen(name)))) return true;
    return false;
}

// One declaration's wrapper and counts into the wrappers text, its helpers into the helpers
// text; false when it gets none.
bool wrapper(CtExec *x, AstModule *module, const AstComponent *c, const AstDispatch &d, HxBuffer *helpers, HxBuffer *wrappers) {
    const AstFn *h = handler_of(c, d);
    // The bound keeps the params array below from overflowing. Every early return here comes
    // before the first write to the shared buffers, so a declaration that is passed over leaves no
    // partial text.
    if (!h || d.param_count > 64) return false;
    CtHxLookup user{};
    user.x = x;
    HxPlan *params[64];
    char why[256];
    bool any_compound = false;
    for (u32 i = 0; i < d.param_count; i++) {
        params[i] = vesk_hx_plan(x->arena, ct_hx_lookup, &user, module, d.params[i].type, why, sizeof why);
        if (!params[i]) return false;
        any_compound = any_compound || compound(params[i]);
    }
    // A dispatch without a return type is planned as returning void, so the result goes through
    // the same calls as any other.
    TypeRef void_type{};
    void_type.kind = TYPE_PRIM;
    void_type.prim.prim = TOK_KW_VOID;
    HxPlan *result = vesk_hx_plan(x->arena, ct_hx_lookup, &user, module, d.ret ? d.ret : &void_type, why, sizeof why);
    if (!result || result->kind == HX_RESULT || !(compound(result) || any_compound)) return false;
    char prefix[600];
    std::snprintf(prefix, sizeof prefix, "__dx_%.*s_%.*s_", int(c->name_len), c->name, int(h->name_len), h->name);
    // One counter runs through all parameters and the result, carried from each emit call to the
    // next.
    u32 counter = 1;
    for (u32 i = 0; i < d.param_count; i++) vesk_hx_emit(helpers, params[i], HX_MODE_ARRAYS, prefix, "__dxf_", &counter);
    vesk_hx_emit(helpers, result, HX_MODE_ARRAYS, prefix, "__dxf_", &counter);
    vesk_hx_printf(wrappers, "    fn __dx_%.*s(r: *const i64, rs: *const string, s: *i64, ss: *string) {\n", int(h->name_len), h->name);
    // Running offsets into r and rs: if the first two parameters take 1 and 3 slots and 0 and 1
    // strings, the third is read from slot 4 and string 1.
    u64 slots = 0, strings = 0;
    // The call is built apart because its argument list grows while the let lines are still being
    // written to the wrappers.
    HxBuffer call{};
    vesk_hx_printf(&call, "%.*s(", int(h->name_len), h->name);
    for (u32 j = 0; j < d.param_count; j++) {
        char slot_at[24], string_at[24];
        std::snprintf(slot_at, sizeof slot_at, "%llu", (unsigned long long)slots);
        std::snprintf(string_at, sizeof string_at, "%llu", (unsigned long long)strings);
        vesk_hx_printf(wrappers, "        let __p%u: %s = ", j, params[j]->text);
        vesk_hx_read(wrappers, params[j], HX_MODE_ARRAYS, prefix, "__dxf_", slot_at, string_at);
        vesk_hx_printf(wrappers, ";\n");
        vesk_hx_printf(&call, "%s__p%u", j ? ", " : "", j);
        slots += params[j]->slots;
        strings += params[j]->strings;
    }
    vesk_hx_printf(&call, ")");
    // The result's slots start at the out arrays' first.
    vesk_hx_printf(wrappers, "    ");
    vesk_hx_write_result(wrappers, result, HX_MODE_ARRAYS, prefix, "__dxf_", call.oom ? "" : call.text, "0", "0");
    // Passes the failure on, so that a wrapper written with an empty call is never parsed.
    if (call.oom) wrappers->oom = 1;
    vesk_hx_buffer_free(&call);
    vesk_hx_printf(wrappers, "    }\n");
    vesk_hx_printf(wrappers,
                   "    fn __dxn_%.*s(k: i64) -> i64 {\n        if (k == 0) { return %llu; }\n        if (k == 1) { return %llu; }\n"
                   "        if (k == 2) { return %u; }\n        return %u;\n    }\n",
                   int(h->name_len), h->name, (unsigned long long)slots, (unsigned long long)strings, result->slots, result->strings);
    return true;
}

void place(AstFn *list, SrcPos pos) {
    for (AstFn *f = list; f; f = f->next) {
        f->synthesized = SYNTH_GLUE;
        f->pos = pos;
    }
}

// Gives the address of the final null link, which for an empty list is the head itself, so
// appending needs no special case.
AstFn **tail_of(AstFn **list) {
    while (*list) list = &(*list)->next;
    return list;
}

}  // namespace

bool ct_dispatch_unpack(CtExec *x, AstModule *module, AstComponent *c, const AstDispatch *decls, u32 count) {
    HxBuffer helpers{}, wrappers{};
    u32 made = 0;
    for (u32 i = 0; i < count; i++) made += wrapper(x, module, c, decls[i], &helpers, &wrappers);
    // Nothing to generate counts as success; the caller goes on with the component unchanged.
    if (!made) {
        vesk_hx_buffer_free(&helpers);
        vesk_hx_buffer_free(&wrappers);
        return true;
    }
    // An earlier component of the same module may already have brought these helpers in, and a
    // second set would declare them twice.
    if (!has_fn(module, "__dxf_f64_bits")) vesk_hx_float_helpers(&helpers, "__dxf_");
    vesk_hx_printf(&helpers, "component __Dx {\n%s}\n", wrappers.oom ? "" : wrappers.text);
    bool ok = !helpers.oom && !wrappers.oom;
    vesk_hx_buffer_free(&wrappers);
    // The copy outlives the heap buffer freed below, and the extra byte takes the terminating
    // zero.
    char *text = ok ? static_cast<char *>(vesk_arena_alloc(x->arena, u64(helpers.len) + 1, 1)) : nullptr;
    if (text) std::memcpy(text, helpers.text, u64(helpers.len) + 1);
    u32 len = u32(helpers.len);
    vesk_hx_buffer_free(&helpers);
    const char *path = vesk_arena_pos_path(x->arena, c->pos);
    Scanner *sc = text ? vesk_scanner_create(x->arena, text, len, path ? path : "<dispatch code>") : nullptr;
    AstModule *parsed = sc ? vesk_parse(x->arena, sc, x->diag, x->diag_user) : nullptr;
    AstComponent *carrier = parsed ? parsed->components : nullptr;
    // Running out of memory and a failed parse both end here, as a failed run.
    if (!carrier) {
        x->failed = 1;
        return false;
    }
    place(parsed->functions, c->pos);
    *tail_of(&module->functions) = parsed->functions;
    place(carrier->methods, c->pos);
    *tail_of(&c->methods) = carrier->methods;
    return true;
}
