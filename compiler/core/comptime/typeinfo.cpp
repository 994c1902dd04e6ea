// The questions compile-time code asks about a type value: size, alignment, fields, methods,
// inner type, name, source text, and the whole TypeInfo record `@typeof` returns.
#include <cstring>

#include "check/marks.h"
#include "comptime/comptime.h"
#include "lower/layout.h"

namespace {

// The prelude's records as the lowering lays them out (C layout of the prelude's fields).
namespace ti {
// Byte offsets into one record. A string takes 24 bytes (address, length, capacity) and a slice 16
// (address, count), so name fills 0 to 23, fields 48 to 63 and variants 64 to 79. The flags at 80
// and 96 to 98 are single bytes, and the next 8-byte value starts at the next multiple of 8. These
// numbers must move together with the prelude's fields.
constexpr u32 name = 0, kind = 24, size = 32, align = 40, fields = 48, variants = 64, is_const = 80, len = 88,
              is_volatile = 96, profile = 97, is_coroutine = 98, attrs = 104, methods = 112, props = 128, events = 144,
              slots = 160, vars = 176;
}
namespace fi {
// record is the stride between array items: attrs at 56 plus its 8 bytes gives 64.
constexpr u32 name = 0, type = 24, offset = 32, size = 40, has_default = 48, attrs = 56, record = 64;
}
namespace vi {
constexpr u32 name = 0, value = 24, fields = 32, attrs = 48, record = 56;
}
namespace fn {
constexpr u32 name = 0, params = 24, ret = 40, err = 48, recv = 56, type = 64, kind = 72, attrs = 80, record = 88;
}
namespace pi {
// keeps is one byte, but the stride is 40, not 33, so that the 8-byte values of the next record
// stay aligned.
constexpr u32 name = 0, type = 24, keeps = 32, record = 40;
}

// Two empty texts are equal without their pointers being read, so a null pointer with length 0 is
// allowed.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (!an || std::memcmp(a, b, an) == 0); }

// Works for any alignment, not only powers of two; 0 and 1 leave the value alone. For example 12
// rounded to 8 is (12 + 7) / 8 * 8 = 16.
u64 round_up(u64 v, u64 a) { return a <= 1 ? v : (v + a - 1) / a * a; }

void put64(u8 *at, u64 v) { std::memcpy(at, &v, 8); }

// A string value that the machine reads but does not own (capacity 0).
void put_string(u8 *at, const char *text, u32 len) {
    // Only the address is stored, so the text must outlive the record and lie in memory granted to
    // the machine. An empty string gets address 0, whatever pointer came in.
    put64(at, len ? u64(reinterpret_cast<uintptr_t>(text)) : 0);
    put64(at + 8, len);
    put64(at + 16, 0);
}

// Stores the address without copying the items; an empty slice gets address 0 even when the array
// has an allocation behind it.
void put_slice(u8 *at, const u8 *items, u64 count) {
    put64(at, count ? u64(reinterpret_cast<uintptr_t>(items)) : 0);
    put64(at + 8, count);
}

// Appends to a bounded text; returns the length the whole text needs.
struct Text {
    char *buf;
    u32 cap;
    // Counts all text offered, also what did not fit, so it can exceed cap and must not be used as
    // an index without a check.
    u64 len;
};

// The last byte of the buffer is kept free for a terminator, which the caller writes. With cap 8
// and len 5, putting 4 characters leaves room for 2: two are copied and len becomes 9.
void text_put(Text &t, const char *s, u64 n) {
    if (t.cap && t.len + 1 < t.cap) {
        u64 room = t.cap - 1 - t.len;
        std::memcpy(t.buf + t.len, s, n < room ? n : room);
    }
    t.len += n;
}

void text_puts(Text &t, const char *s) { text_put(t, s, std::strlen(s)); }

// Writes a type as source by walking from the outer type inwards: each wrapper puts its prefix and
// the loop goes on with the inner row. Only function parameters recurse. The depth count ends the
// walk after 256 steps, so a row that leads back to itself cannot loop forever; an invalid row
// ends it silently.
void type_entry_text(const CtExec *x, i64 t, Text &out, u32 depth) {
    while (vesk_ct_type_valid(x, t) && depth++ < 256) {
        const CtTypeEntry &e = x->types[t];
        switch (e.kind) {
        case CT_POINTER:
            text_puts(out, e.is_const ? "*const " : "*");
            if (e.is_volatile) text_puts(out, "volatile ");
            t = e.inner;
            continue;
        case CT_SLICE:
            text_puts(out, e.is_const ? "[]const " : "[]");
            t = e.inner;
            continue;
        case CT_ARRAY: {
            char n[32];
            int k = std::snprintf(n, sizeof n, "[%lld]", static_cast<long long>(e.length));
            text_put(out, n, u64(k));
            t = e.inner;
            continue;
        }
        case CT_FUNCTION: {
            text_puts(out, "fn(");
            for (u32 i = 0; i < e.param_count; i++) {
                if (i) text_puts(out, ", ");
                // The depth already used is handed on, so nesting through parameters counts
                // against the same limit of 256.
                type_entry_text(x, e.params[i], out, depth);
            }
            text_puts(out, ")");
            // Row 0 is the one void_row returns. A function with that result ends after its
            // parameters, as in "fn(i32)", while another result gives "fn(i32) -> bool".
            if (!vesk_ct_type_valid(x, e.result) || (x->types[e.result].kind == CT_PRIMITIVE && e.result == 0)) return;
            text_puts(out, " -> ");
            t = e.result;
            continue;
        }
        case CT_OPTIONAL:
            text_puts(out, "?");
            t = e.inner;
            continue;
        default:
            if (e.qual_len) {
                text_put(out, e.qual, e.qual_len);
                text_puts(out, ".");
            }
            text_put(out, e.name, e.name_len);
            return;
        }
    }
}

// The whole source text of a type, uncut, in the arena (null when memory ran out).
const char *full_text(CtExec *x, i64 t, u32 *len) {
    // Two passes: the first writes into a small buffer only to learn the length, since Text counts
    // what it cuts off; the second fills a buffer of exactly that length plus the terminator. A
    // null result does not set x->failed and leaves len unwritten, so the caller has to record the
    // failure.
    char small[256];
    Text probe{small, sizeof small, 0};
    type_entry_text(x, t, probe, 0);
    char *buf = static_cast<char *>(vesk_arena_alloc(x->arena, probe.len + 1, 1));
    if (!buf) return nullptr;
    Text whole{buf, u32(probe.len + 1), 0};
    type_entry_text(x, t, whole, 0);
    buf[probe.len] = 0;
    *len = u32(probe.len);
    return buf;
}

const AstField *field_named(const CtTypeEntry &e, const char *name, u32 len) {
    for (u32 i = 0; i < e.field_count; i++)
        if (same(e.fields[i].name, e.fields[i].name_len, name, len)) return &e.fields[i];
    return nullptr;
}

// Drops one leading '~' from a name and shortens the length to match: "~Box" with 4 becomes "Box"
// with 3. The result points into the same text.
const char *shown(const char *name, u32 *len) {
    if (*len && name[0] == '~') {
        (*len)--;
        return name + 1;
    }
    return name;
}

// Bytes of the compiler's memory the machine may read, zeroed; null when memory ran out.
u8 *granted(CtExec *x, u64 n) {
    // A request for 0 bytes still gets a real address, so null means failure and nothing else.
    // Callers with empty arrays rely on this when they test the pointer.
    u8 *p = static_cast<u8 *>(vesk_arena_alloc(x->arena, n ? n : 1, 8));
    // An empty block has nothing to read and needs no grant. A refused grant counts as a failure
    // just like a failed allocation, because the machine could not read the record.
    if (!p || (n && !ct_grant(x, u64(reinterpret_cast<uintptr_t>(p)), n))) {
        x->failed = 1;
        return nullptr;
    }
    std::memset(p, 0, n);
    return p;
}

// A string value of a copy of the text the machine may read.
bool put_text(CtExec *x, u8 *at, const char *text, u32 len) {
    // The copy has no terminator; readers go by the length in the string value.
    u8 *copy = granted(x, len);
    if (!copy) return false;
    if (len) std::memcpy(copy, text, len);
    put_string(at, reinterpret_cast<const char *>(copy), len);
    return true;
}

i64 void_row(const CtExec *x) {
    (void)x;
    return 0;  // the first primitive
}

// Where a function's types were written: its module, seen under an alias.
struct FnLookup {
    AstModule *module;  // null: the module under evaluation
    const char *alias;
    u32 alias_len;
};

// Resolves a written type in the module of the lookup, falling back to the module under
// evaluation. A negative result means the type did not resolve.
i64 type_in(CtExec *x, const FnLookup &l, const TypeRef *t) {
    return vesk_ct_type_ref(x, l.module ? l.module : x->module, l.alias, l.alias_len, t, false);
}

// Hides a type that did not resolve behind the void row. Code that must tell the two apart calls
// type_in instead.
i64 resolved_or_void(CtExec *x, const FnLookup &l, const TypeRef *t) {
    i64 v = type_in(x, l, t);
    return v < 0 ? void_row(x) : v;
}

const u8 *fninfo(CtExec *x, const AstFn *f, i32 recv, const FnLookup &l);

}  // namespace

// Types are resolved in the module under evaluation. A negative recv asks for the receiver kind to
// be worked out from the function itself.
const u8 *ct_fninfo_of(CtExec *x, const AstFn *f, i32 recv) { return fninfo(x, f, recv, FnLookup{nullptr, nullptr, 0}); }

namespace {

// Builds one function record, with its parameter array and names in separate granted blocks.
// Callers copy the record into their own arrays; that is enough, since the addresses inside it
// stay good as long as the arena does.
const u8 *fninfo(CtExec *x, const AstFn *f, i32 recv, const FnLookup &l) {
    u32 first = 0;
    if (recv < 0) {
        recv = CT_RECV_NONE;
        // Only a first parameter named "self" counts as the receiver. It is then left out of the
        // parameter list: (self, n) gives one entry, n. When the caller passes recv, this step is
        // skipped and every parameter is listed.
        if (f->receiver && f->param_count && same(f->params[0].name, f->params[0].name_len, "self", 4)) {
            // Constness is tested first, so a const receiver is reported as a const pointer even
            // when receiver_ptr is unset.
            recv = f->receiver_const ? CT_RECV_CONST_PTR : f->receiver_ptr ? CT_RECV_PTR : CT_RECV_VALUE;
            first = 1;
        }
    }
    u32 count = f->param_count - first;
    u8 *r = granted(x, fn::record);
    u8 *params = granted(x, u64(count) * pi::record);
    if (!r || !params) return nullptr;
    u32 nl = f->name_len;
    const char *name = f->name;
    // Keeps what follows the first dot: "List.push" becomes "push", and "a.b.c" becomes "b.c".
    for (u32 i = 0; i < f->name_len; i++)
        if (f->name[i] == '.') {
            name = f->name + i + 1;
            nl = f->name_len - i - 1;
            break;
        }
    // A coroutine goes by the name it was written with, not the one its frames gave it.
    if (f->co && f->co_work_len && nl > 4 && std::memcmp(name + nl - 4, "__co", 4) == 0) nl -= 4;
    if (!put_text(x, r + fn::name, name, nl)) return nullptr;
    i64 types[64];
    // Tells whether a function type can be formed: at most 64 parameters, and each type resolved.
    // With 65 parameters the records are still complete, but the type slot keeps the void row.
    bool all = count <= 64;
    for (u32 i = 0; i < count; i++) {
        const AstParam &p = f->params[first + i];
        u8 *at = params + u64(i) * pi::record;
        if (!put_text(x, at + pi::name, p.name, p.name_len)) return nullptr;
        i64 v = type_in(x, l, p.type);
        if (v < 0) all = false;
        if (i < 64) types[i] = v;
        put64(at + pi::type, u64(v < 0 ? void_row(x) : v));
        at[pi::keeps] = p.keeps;
    }
    put_slice(r + fn::params, params, count);
    i64 ret = void_row(x), err = void_row(x), type = void_row(x);
    // A fallible result is split into its ok and error types. No function type is interned on this
    // path, so the type slot stays at the void row.
    if (f->ret && f->ret->kind == TYPE_FALLIBLE) {
        ret = resolved_or_void(x, l, f->ret->fallible.ok);
        err = resolved_or_void(x, l, f->ret->fallible.err);
    } else {
        i64 v = f->ret ? type_in(x, l, f->ret) : void_row(x);
        if (v < 0) all = false;
        ret = v < 0 ? void_row(x) : v;
        // Interning happens only when the whole signature resolved; otherwise the row would
        // describe a function with void where a type was not found.
        if (all) {
            i64 t = intern_type(x, CT_FUNCTION, -1, 0, 0, 0, types, count, ret);
            if (t >= 0) type = t;
        }
    }
    put64(r + fn::ret, u64(ret));
    put64(r + fn::err, u64(err));
    r[fn::recv] = u8(recv);
    put64(r + fn::type, u64(type));
    r[fn::kind] = CT_FUNCTION;
    // Attributes are registered with the module that declares the function, which for an imported
    // one is not the module under evaluation.
    put64(r + fn::attrs, u64(ct_attr_set_add(f->attrs, f->attr_count, l.module ? l.module : x->module)));
    // Steps above can set x->failed without returning null themselves, so it is tested once more
    // before the record is handed out.
    return x->failed ? nullptr : r;
}

}  // namespace

namespace mi {
constexpr u32 name = 0, functions = 24, types = 40;
}

// Counts first, allocates exact arrays, then walks the same lists again to fill them. Both walks
// must use the same conditions, or the second would write past the arrays.
const u8 *vesk_ct_moduleinfo(CtExec *x, AstModule *m, const char *alias, u32 alias_len) {
    FnLookup l{m, alias, alias_len};
    // Keeps public plain functions; methods, compile-time functions, extern ones and synthesized
    // ones are left out.
    auto listed = [](const AstFn *f) {
        return f->pub && !fn_is_stub(f) && !f->extern_ && !f->comptime && !f->receiver && !f->synthesized;
    };
    u32 fn_count = 0, type_count = 0;
    for (const AstFn *f = m->functions; f; f = f->next) fn_count += listed(f);
    for (const AstStruct *s = m->structs; s; s = s->next) type_count += s->pub && !s->stub_origin;
    for (const AstEnum *e = m->enums; e; e = e->next) type_count += e->pub && !e->stub_origin;
    for (const AstTagged *t = m->taggeds; t; t = t->next) type_count += t->pub && !t->stub_origin;
    u8 *r = granted(x, kCtModuleInfoSize);
    u8 *fns = granted(x, u64(fn_count) * fn::record);
    u8 *types = granted(x, u64(type_count) * 8);
    if (!r || !fns || !types || !put_text(x, r + mi::name, alias, alias_len)) return nullptr;
    u32 k = 0;
    for (const AstFn *f = m->functions; f; f = f->next) {
        if (!listed(f)) continue;
        const u8 *info = fninfo(x, f, CT_RECV_NONE, l);
        if (!info) return nullptr;
        std::memcpy(fns + u64(k++) * fn::record, info, fn::record);
    }
    // The index restarts for the types array and runs on through structs, enums and tagged types,
    // in that order.
    k = 0;
    auto type_of = [&](const char *name, u32 len) {
        // Types of the module are looked up under their qualified name. For alias "geo" and type
        // "Point" the key is "geo.Point", of length 3 + 1 + 5 = 9. A name without a row is listed
        // as void, which keeps the count right.
        i64 v = type_lookup(x, arena_fmt(x->arena, "%.*s.%.*s", int(alias_len), alias, int(len), name), alias_len + 1 + len);
        put64(types + u64(k++) * 8, u64(v < 0 ? void_row(x) : v));
    };
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (s->pub && !s->stub_origin) type_of(s->name, s->name_len);
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (e->pub && !e->stub_origin) type_of(e->name, e->name_len);
    for (const AstTagged *t = m->taggeds; t; t = t->next)
        if (t->pub && !t->stub_origin) type_of(t->name, t->name_len);
    put_slice(r + mi::functions, fns, fn_count);
    put_slice(r + mi::types, types, type_count);
    return x->failed ? nullptr : r;
}

// This and the small queries below index the table directly, so the caller must have checked that
// t is a valid row.
u64 vesk_ct_sizeof(const CtExec *x, i64 t) { return x->types[t].size; }

// A row with alignment 0 reports 1, the same answer the full record gives.
u64 vesk_ct_alignof(const CtExec *x, i64 t) { return x->types[t].align ? x->types[t].align : 1; }

i64 vesk_ct_inner_type(const CtExec *x, i64 t) { return x->types[t].inner; }

bool vesk_ct_has_field(const CtExec *x, i64 t, const char *name, u32 len) {
    const CtTypeEntry &e = x->types[t];
    // Only structs and unions have fields here. A pointer to a struct is not followed and answers
    // false.
    return (e.kind == CT_STRUCT || e.kind == CT_UNION) && field_named(e, name, len);
}

// Methods are found by comparing the receiver as written with the full source text of the type,
// among the functions of the module under evaluation. False also comes back when memory ran out;
// x->failed tells that case apart.
bool vesk_ct_has_method(CtExec *x, i64 t, const char *name, u32 len) {
    u32 tl = 0;
    const char *text = full_text(x, t, &tl);
    if (!text) {
        x->failed = 1;
        return false;
    }
    for (const AstFn *f = x->module->functions; f; f = f->next)
        if (f->receiver && same(f->receiver, f->receiver_len, text, tl) && same(f->name, f->name_len, name, len)) return true;
    return false;
}

i64 vesk_ct_field_type(CtExec *x, i64 t, const char *name, u32 len) {
    const CtTypeEntry &e = x->types[t];
    const AstField *f = e.kind == CT_STRUCT || e.kind == CT_UNION ? field_named(e, name, len) : nullptr;
    // Answers -2 both for a missing field and for a type that is neither struct nor union.
    if (!f) return -2;
    return vesk_ct_type_ref(x, nullptr, nullptr, 0, f->type, false);
}

// Gives the stored name unchanged: without the qualifier, and with a leading '~' if there is one.
const char *vesk_ct_type_name(const CtExec *x, i64 t, u32 *len) {
    *len = x->types[t].name_len;
    return x->types[t].name;
}

// Cuts the text to fit and always terminates it when cap is not 0. A text of 10 characters with
// cap 8 gives 7 characters and the terminator at index 7.
const char *vesk_ct_type_text(const CtExec *x, i64 t, char *buf, u32 cap) {
    Text out{buf, cap, 0};
    if (cap) buf[0] = 0;
    type_entry_text(x, t, out, 0);
    if (cap) buf[out.len < cap ? out.len : cap - 1] = 0;
    return buf;
}

namespace {

// A component's members as FieldInfo records (offset 0), in memory the machine may read.
struct Member {
    const char *name;
    u32 name_len;
    const TypeRef *type;  // null: void
    bool has_default;
    const AstAttrUse *attrs;
    u32 attr_count;
};

// Everything is copied out of members before returning, so the caller may reuse that array for its
// next list.
u8 *member_infos(CtExec *x, const FnLookup &l, const AstModule *home, const Member *members, u32 count) {
    u8 *out = granted(x, u64(count) * fi::record);
    for (u32 i = 0; out && i < count; i++) {
        const Member &m = members[i];
        u8 *r = out + u64(i) * fi::record;
        if (!put_text(x, r + fi::name, m.name, m.name_len)) return nullptr;
        i64 type = m.type ? resolved_or_void(x, l, m.type) : void_row(x);
        // A member without a type keeps size 0 and the void row.
        u64 size = 0;
        u32 align;
        if (m.type && !ct_layout(x, m.type, &size, &align, 0)) return nullptr;
        put64(r + fi::type, u64(type));
        put64(r + fi::size, size);
        r[fi::has_default] = m.has_default;
        put64(r + fi::attrs, u64(ct_attr_set_add(m.attrs, m.attr_count, home)));
    }
    return out;
}

// The component a row names: in the module imported under the row's qualifier, or the
// module under evaluation's own.
const AstComponent *row_component(CtExec *x, const CtTypeEntry &e, FnLookup *l) {
    *l = FnLookup{nullptr, nullptr, 0};
    const AstModule *home = x->module;
    // A qualified row belongs to an import: the qualifier is matched against the local import
    // names, and the lookup is set so that the component's types resolve in that module.
    if (e.qual_len) {
        home = nullptr;
        for (const AstImport *im = x->module->imports; im && !home; im = im->next)
            if (im->module && same(im->local, im->local_len, e.qual, e.qual_len)) home = im->module;
        if (!home) return nullptr;
        *l = FnLookup{const_cast<AstModule *>(home), e.qual, e.qual_len};
    }
    u32 nl = e.name_len;
    const char *name = shown(e.name, &nl);
    // An entry with a stub_origin yields that origin, so members are read from there.
    for (const AstComponent *c = home->components; c; c = c->next)
        if (same(c->name, c->name_len, name, nl)) return c->stub_origin ? c->stub_origin : c;
    return nullptr;
}

// False means a failure. A component that is not found returns true and leaves its slices empty,
// as the zeroed block already has them.
bool component_members(CtExec *x, const CtTypeEntry &e, u8 *block) {
    FnLookup l;
    const AstComponent *c = row_component(x, e, &l);
    if (!c) return true;
    const AstModule *home = l.module ? l.module : x->module;
    u32 n = 0;
    // Names starting with two underscores and synthesized functions are not shown as methods.
    auto is_method = [](const AstFn *f) { return !f->synthesized && !(f->name_len >= 2 && f->name[0] == '_' && f->name[1] == '_'); };
    for (const AstFn *f = c->methods; f; f = f->next) n += is_method(f);
    u8 *methods = granted(x, u64(n) * fn::record);
    u8 *events = granted(x, u64(c->event_count) * fn::record);
    // One scratch array serves props, vars and slots in turn. It is sized for their sum, more than
    // any one list needs, and the extra item keeps the size above 0.
    Member *members = vesk_arena_new_array<Member>(x->arena, c->prop_count + c->var_count + c->slot_count + 1);
    if (!methods || !events || !members) {
        x->failed = 1;
        return false;
    }
    u32 k = 0;
    for (const AstFn *f = c->methods; f && k < n; f = f->next) {
        if (!is_method(f)) continue;
        // The receiver kind is passed in, so fninfo does not search for "self" and lists the
        // parameters as they stand.
        const u8 *info = fninfo(x, f, CT_RECV_PTR, l);
        if (!info) return false;
        std::memcpy(methods + u64(k++) * fn::record, info, fn::record);
    }
    put_slice(block + ti::methods, methods, n);
    // An event is described as a function of its parameters.
    for (u32 i = 0; i < c->event_count; i++) {
        const AstEvent &ev = c->events[i];
        // A temporary function on the stack carries the event into fninfo. It has no return type,
        // so the result is described as void.
        AstFn f{};
        f.name = ev.name;
        f.name_len = ev.name_len;
        f.pos = ev.pos;
        f.param_count = ev.param_count;
        f.params = vesk_arena_new_array<AstParam>(x->arena, ev.param_count ? ev.param_count : 1);
        if (!f.params) {
            x->failed = 1;
            return false;
        }
        for (u32 p = 0; p < ev.param_count; p++) {
            f.params[p].name = ev.params[p].name;
            f.params[p].name_len = ev.params[p].name_len;
            f.params[p].type = ev.params[p].type;
        }
        const u8 *info = fninfo(x, &f, CT_RECV_NONE, l);
        if (!info) return false;
        std::memcpy(events + u64(i) * fn::record, info, fn::record);
    }
    put_slice(block + ti::events, events, c->event_count);
    for (u32 i = 0; i < c->prop_count; i++)
        members[i] = Member{c->props[i].name, c->props[i].name_len, c->props[i].type, c->props[i].default_ != nullptr, nullptr, 0};
    // Each list must be turned into records before the scratch array is filled with the next one.
    u8 *props = member_infos(x, l, home, members, c->prop_count);
    for (u32 i = 0; i < c->var_count; i++) {
        const AstCompVar &v = c->vars[i];
        members[i] = Member{v.name, v.name_len, v.type, v.init != nullptr, v.attrs, v.attr_count};
    }
    u8 *vars = props ? member_infos(x, l, home, members, c->var_count) : nullptr;
    for (u32 i = 0; i < c->slot_count; i++) members[i] = Member{c->slots[i].name, c->slots[i].name_len, nullptr, false, nullptr, 0};
    u8 *slots = vars ? member_infos(x, l, home, members, c->slot_count) : nullptr;
    // One test covers all three lists: a null from props or vars is passed down the chain to
    // slots.
    if (!slots) return false;
    put_slice(block + ti::props, props, c->prop_count);
    put_slice(block + ti::vars, vars, c->var_count);
    put_slice(block + ti::slots, slots, c->slot_count);
    return true;
}

}  // namespace

const u8 *vesk_ct_typeof(CtExec *x, i64 t) {
    // The record is built once per row; later questions get the same address.
    if (x->types[t].info) return x->types[t].info;
    ct_settle(x, t);
    // One block for the record and every array it points to: one grant covers it.
    const CtTypeEntry e = x->types[t];
    u32 variant_count = e.kind == CT_ENUM ? e.enum_variant_count : e.kind == CT_TAGGED ? e.tagged_variant_count : 0;
    // Payload fields of all variants share one array at the end of the records, so their number is
    // summed over the variants first.
    u64 payload_fields = 0;
    for (u32 v = 0; e.kind == CT_TAGGED && v < variant_count; v++) payload_fields += e.tagged_variants[v].field_count;
    u32 field_count = e.kind == CT_STRUCT || e.kind == CT_UNION ? e.field_count : 0;
    // The names are copied into the block too: the machine reads nothing outside it.
    u64 text = e.name_len;
    for (u32 i = 0; i < field_count; i++) text += e.fields[i].name_len;
    for (u32 v = 0; v < variant_count; v++) {
        if (e.kind == CT_ENUM) {
            text += e.enum_variants[v].name_len;
            continue;
        }
        text += e.tagged_variants[v].name_len;
        for (u32 i = 0; i < e.tagged_variants[v].field_count; i++) text += e.tagged_variants[v].fields[i].name_len;
    }
    // The size must match what is written below byte for byte. A struct "Point" with fields "x"
    // and "y" takes kCtTypeInfoSize + 2 * 64 bytes of records and 5 + 2 = 7 bytes of text. A new
    // kind of name or record has to be counted here too.
    u64 records = kCtTypeInfoSize + u64(field_count) * fi::record + u64(variant_count) * vi::record + payload_fields * fi::record;
    u64 total = records + text;
    u8 *block = static_cast<u8 *>(vesk_arena_alloc(x->arena, total, 8));
    if (!block || !ct_grant(x, u64(reinterpret_cast<uintptr_t>(block)), total)) {
        x->failed = 1;
        return nullptr;
    }
    // Zeroing makes each slot that is not filled later read as 0, false or an empty slice.
    std::memset(block, 0, total);
    // Order within the block: the record, fields, variants, payload fields, and last the text,
    // which needs no alignment.
    u8 *fields = block + kCtTypeInfoSize;
    u8 *variants = fields + u64(field_count) * fi::record;
    u8 *payloads = variants + u64(variant_count) * vi::record;
    char *texts = reinterpret_cast<char *>(block + records);
    // Copies a name to the end of the text used so far and moves on; nothing checks the room,
    // which the count above guarantees.
    auto put_name = [&](u8 *at, const char *name, u32 len) {
        std::memcpy(texts, name, len);
        put_string(at, texts, len);
        texts += len;
    };

    if (field_count) {
        // Only a struct's declaration is read for packing; a union lays out as not packed.
        const AstStruct *s = e.kind == CT_STRUCT ? static_cast<const AstStruct *>(e.decl) : nullptr;
        VeskLayout l;
        vesk_layout_init(&l, s ? s->packed : 0);
        for (u32 i = 0; i < field_count; i++) {
            const AstField &f = e.fields[i];
            u64 fs;
            u32 fa;
            if (!ct_layout(x, f.type, &fs, &fa, 0)) return nullptr;
            // The offsets are computed again field by field, in declaration order, because each
            // depends on the fields before it. For a union the result is replaced by 0, as its
            // fields overlap.
            u64 off = vesk_layout_field(&l, fs, field_align(x, f.type));
            if (e.kind == CT_UNION) off = 0;
            u8 *r = fields + u64(i) * fi::record;
            put_name(r + fi::name, f.name, f.name_len);
            put64(r + fi::type, u64(vesk_ct_type_ref(x, nullptr, nullptr, 0, f.type, false)));
            put64(r + fi::offset, off);
            put64(r + fi::size, fs);
            r[fi::has_default] = f.default_ ? 1 : 0;
            put64(r + fi::attrs, u64(ct_attr_set_add(f.attrs, f.attr_count, x->module)));
        }
    }
    for (u32 v = 0; v < variant_count; v++) {
        u8 *r = variants + u64(v) * vi::record;
        if (e.kind == CT_ENUM) {
            const AstEnumVariant &ev = e.enum_variants[v];
            put_name(r + vi::name, ev.name, ev.name_len);
            put64(r + vi::value, u64(ev.value));
            put64(r + vi::attrs, u64(ct_attr_set_add(ev.attrs, ev.attr_count, x->module)));
            continue;
        }
        const AstTaggedVariant &tv = e.tagged_variants[v];
        put_name(r + vi::name, tv.name, tv.name_len);
        // A tagged variant's value is its position in the declaration, while an enum variant
        // carries its declared value.
        put64(r + vi::value, v);
        put64(r + vi::attrs, u64(ct_attr_set_add(tv.attrs, tv.attr_count, x->module)));
        // After the 8-byte tag, each payload field takes its size rounded up to 8.
        u64 off = 8;
        for (u32 i = 0; i < tv.field_count; i++) {
            const AstField &f = tv.fields[i];
            u64 fs;
            u32 fa;
            if (!ct_layout(x, f.type, &fs, &fa, 0)) return nullptr;
            u8 *p = payloads + u64(i) * fi::record;
            put_name(p + fi::name, f.name, f.name_len);
            put64(p + fi::type, u64(vesk_ct_type_ref(x, nullptr, nullptr, 0, f.type, false)));
            put64(p + fi::offset, off);
            put64(p + fi::size, fs);
            // Payload fields of 1 and 12 bytes get offsets 8 and 16, and the next one would start
            // at 32. A field of size 0 still takes 8 bytes.
            off += fs ? round_up(fs, 8) : 8;
        }
        put_slice(r + vi::fields, payloads, tv.field_count);
        // Moves to the next variant's share of the payload array.
        payloads += u64(tv.field_count) * fi::record;
    }
    u32 nl = e.name_len;
    const char *name = shown(e.name, &nl);
    // The text was counted with a possible '~', so dropping it here leaves one byte unused and
    // never runs over.
    put_name(block + ti::name, name, nl);
    block[ti::kind] = u8(e.kind);
    put64(block + ti::size, e.size);
    put64(block + ti::align, e.align ? e.align : 1);
    put_slice(block + ti::fields, fields, field_count);
    put_slice(block + ti::variants, variants, variant_count);
    block[ti::is_const] = e.is_const;
    put64(block + ti::len, e.kind == CT_ARRAY ? u64(e.length) : 0);
    block[ti::is_volatile] = e.kind == CT_POINTER ? e.is_volatile : 0;
    block[ti::profile] = u8(x->module->profile);
    bool coroutine = false;
    // Only an unqualified struct can be marked: it is a coroutine when a function of this module
    // with co_of set has it as receiver. The search stops at the first one.
    for (const AstFn *f = x->module->functions; e.kind == CT_STRUCT && !e.qual_len && f && !coroutine; f = f->next)
        coroutine = f->co_of && f->receiver && same(f->receiver, f->receiver_len, e.name, e.name_len);
    block[ti::is_coroutine] = coroutine;
    put64(block + ti::attrs, u64(e.kind == CT_STRUCT ? ct_attr_set_add(e.attrs, e.attr_count, x->module) : 0));
    if (e.kind == CT_STRUCT || e.kind == CT_ENUM || e.kind == CT_TAGGED || e.kind == CT_UNION) {
        u32 tl = 0;
        const char *text = full_text(x, t, &tl);
        if (!text) {
            x->failed = 1;
            return nullptr;
        }
        u32 n = 0;
        // The receiver is compared with the full text of the type; compile-time functions and
        // names starting with two underscores are left out.
        auto is_method = [&](const AstFn *f) {
            return f->receiver && !f->comptime && same(f->receiver, f->receiver_len, text, tl) &&
                   !(f->name_len >= 2 && f->name[0] == '_' && f->name[1] == '_');
        };
        for (const AstFn *f = x->module->functions; f; f = f->next) n += is_method(f);
        // Methods are counted only now and live in a block of their own, outside the one sized
        // above.
        u8 *methods = granted(x, u64(n) * fn::record);
        if (!methods) return nullptr;
        u32 k = 0;
        for (const AstFn *f = x->module->functions; f && k < n; f = f->next) {
            if (!is_method(f)) continue;
            // With -1, fninfo works out the receiver and drops "self" from the parameters.
            const u8 *info = ct_fninfo_of(x, f, -1);
            if (!info) return nullptr;
            std::memcpy(methods + u64(k++) * fn::record, info, fn::record);
        }
        put_slice(block + ti::methods, methods, n);
    }
    if (e.kind == CT_COMPONENT && !component_members(x, e, block)) return nullptr;
    // Stored only once the record is complete, so a failed attempt is not kept. It goes through
    // the table because e is a copy of the row.
    x->types[t].info = block;
    return block;
}

// Returns the index of the chosen arm, or -1 once an error has been reported or x->failed is set.
i64 vesk_ct_match_arm_index(CtExec *x, const AstStmt *match, i64 t, SrcPos pos) {
    if (!vesk_ct_type_valid(x, t)) {
        vesk_ct_error(x, pos, "comptime match requires a type value");
        return -1;
    }
    // Every name of every arm must name a type, also after the arm chosen.
    i64 chosen = -1;
    for (u32 i = 0; i < match->ct_match.arm_count; i++) {
        const AstCtMatchArm &arm = match->ct_match.arms[i];
        // An arm without types matches anything and is taken when reached, if nothing was chosen
        // before. Order therefore matters: with `_` first and i32 second, the type i32 gets arm 0.
        if (!arm.type_count && chosen < 0) chosen = i64(i);
        for (u32 k = 0; k < arm.type_count; k++) {
            TypeRef named{};
            named.kind = TYPE_NAMED;
            named.pos = pos;
            named.named.name = arm.types[k];
            named.named.name_len = arm.type_lens[k];
            // An arm names types as the generator's module that wrote it sees them.
            i64 v = vesk_ct_type_ref(x, x->gen.module, x->gen.alias, x->gen.alias_len, &named, false);
            // A failure inside the lookup ends the match at once, without a second message about
            // an unknown type.
            if (x->failed) return -1;
            if (v < 0) {
                ct_errorf(x, pos, "comptime match arm names unknown type '%.*s'", int(arm.type_lens[k]), arm.types[k]);
                return -1;
            }
            // The first matching arm wins, and the loop goes on only to check the remaining names.
            if (v == t && chosen < 0) chosen = i64(i);
        }
    }
    if (chosen < 0) {
        u32 len = x->types[t].name_len;
        const char *name = shown(x->types[t].name, &len);
        ct_errorf(x, pos, "comptime match has no arm for type '%.*s' (add `_ => { ... }`)", int(len), name);
    }
    return chosen;
}
