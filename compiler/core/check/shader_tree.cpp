// The shader description tree: for each stage function of a module the checker accepted, a
// JSON text that describes it completely enough for a GPU code generator: its stage, its
// parameters with their binding kinds and slots, its result, its body with the checker's types,
// the helpers it calls and the layout of every struct it uses. The keys, their order and their
// values are the contract with the standard library's shader compiler.
#include "check/shader_tree.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/expr.h"
#include "check/report.h"
#include "check/resolve.h"
#include "front/ast_dump.h"
#include "front/json.h"
#include "front/numtext.h"
#include "front/src_paths.h"

namespace {

// Nodes nest at most this deep in a tree; deeper code gets no tree (and an error), so the
// writer never runs out of machine stack.
constexpr u32 kTreeDepth = 512;

// The writer's state while one stage function is turned into text. Writing a body appends JSON and
// also collects the helpers it calls and the structs it uses. build_tree writes those two lists
// after the body, once they are known. The text and both lists live in the context's arena, and
// growing one moves it to a new block.
struct Tree {
    TcContext *tc;
    char *text;
    u32 len;
    u32 cap;
    bool failed;            // an append could not grow the text: no tree is stored
    u32 depth;              // nesting of the node being written
    bool too_deep;          // the code nests deeper than the writer goes: no tree is stored
    AstFn *fn;              // the function whose object is being written
    // Helpers called by plain name from the stage or from a helper already listed, without
    // repeats, in the order they are first met.
    AstFn **helpers;
    u32 helper_count;
    u32 helper_cap;
    u32 *used_structs;
    u32 used_count;
    u32 used_cap;
    PtrMap noted;           // struct indexes already in used_structs, as index + 1
    PtrMap types;           // expression to its last shader_types record, + 1
};

// The base of the text writers. After a failure it ignores further appends, so callers need not
// test each one: build_tree looks at the flag once at the end.
void put(Tree *w, const char *s, u32 n) {
    if (w->failed) return;
    // The extra byte is for the terminator written after each append; len does not count it. The
    // sum is taken in 64 bits so that it can't wrap.
    u64 need = u64(w->len) + n + 1;
    if (need > w->cap) {
        u64 cap = w->cap ? w->cap : 4096;
        while (cap < need) cap *= 2;
        // Capacity doubles from 4096: with len 4000 and 200 more bytes, need is 4201 and cap
        // becomes 8192. The field holds 32 bits, so the largest buffer is 2^31 bytes and a text
        // needing more fails.
        if (cap > 0xffffffffu) {
            w->failed = true;
            return;
        }
        char *grown = static_cast<char *>(vesk_arena_alloc(w->tc->arena, cap, 1));
        if (!grown) {
            w->failed = true;
            return;
        }
        if (w->len) std::memcpy(grown, w->text, w->len);
        w->text = grown;
        w->cap = u32(cap);
    }
    std::memcpy(w->text + w->len, s, n);
    w->len += n;
    w->text[w->len] = 0;
}

void jb_puts(Tree *w, const char *s) { put(w, s, u32(std::strlen(s))); }

void put_text(void *to, const char *s, u64 n) { put(static_cast<Tree *>(to), s, u32(n)); }

// Writes the quotes itself and passes the bytes through the JSON text writer, so names and
// literals must come in unescaped.
void jb_str(Tree *w, const char *s, u32 n) {
    put(w, "\"", 1);
    lsp_json_text_to(put_text, w, s, n, JSON_TEXT_TREE);
    put(w, "\"", 1);
}

void jb_cstr(Tree *w, const char *s) { jb_str(w, s, u32(std::strlen(s))); }

// Starts with a comma, so it can't write an object's first key. First keys are spelled out by hand
// together with their opening brace.
void jb_key(Tree *w, const char *key) {
    put(w, ",", 1);
    jb_cstr(w, key);
    put(w, ":", 1);
}

void jb_int(Tree *w, long long v) {
    char b[32];
    std::snprintf(b, sizeof b, "%lld", v);
    jb_puts(w, b);
}

void jb_bool(Tree *w, bool b) { jb_puts(w, b ? "true" : "false"); }

const char *file_part(const char *path) {
    const char *start = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') start = p + 1;
    return start;
}

// The index must be below struct_count. Callers test it or take it from a list that was tested
// when it was filled.
const TcStructEntry *canonical(const TcContext *ctx, u32 index) {
    const TcStructEntry *e = &ctx->structs[index];
    if (e->canon >= 0 && u32(e->canon) < ctx->struct_count) e = &ctx->structs[e->canon];
    return e;
}

// A union gives null, because its decl points to an AstUnion and must not be read as an AstStruct.
const AstStruct *struct_decl(const TcContext *ctx, u32 index) {
    const TcStructEntry *e = canonical(ctx, index);
    return e->is_union ? nullptr : static_cast<const AstStruct *>(e->decl);
}

}  // namespace

// Structs of both files get the same "gpu." prefix, so a type declared in math3d.vesk is also
// written as gpu.<name>. Null means the type is no library struct and is spelled in the ordinary
// way.
const char *shader_lib_name(TcContext *ctx, const RType &t) {
    if (t.kind != RT_STRUCT || t.index >= ctx->struct_count || ctx->structs[t.index].is_union) return nullptr;
    const AstStruct *d = struct_decl(ctx, t.index);
    const char *path = d ? vesk_arena_pos_path(ctx->arena, d->pos) : nullptr;
    if (!path) return nullptr;
    const char *file = file_part(path);
    if (std::strcmp(file, "math3d.vesk") != 0 && std::strcmp(file, "gpu.vesk") != 0) return nullptr;
    return tc_fmt(ctx, "gpu.%.*s", int(d->name_len), d->name);
}

namespace {

// Spells a type from the outside in, one wrapper per call, so library names are also found inside
// wrappers: a const slice of the library's Vec4 becomes "[]const gpu.Vec4". With enums_as_backing
// an enum is written as its integer type, at whatever depth it stands.
const char *type_text(TcContext *ctx, const RType &t, bool enums_as_backing) {
    if (enums_as_backing && t.kind == RT_ENUM && t.index < ctx->enum_count && ctx->enums[t.index].backing.kind != RT_ENUM)
        return rtype_name(ctx, ctx->enums[t.index].backing);
    if (const char *lib = shader_lib_name(ctx, t)) return lib;
    char prefix[48];
    const RType *inner = nullptr;
    if (t.kind == RT_PTR && t.inner) {
        std::snprintf(prefix, sizeof prefix, "%s%s%s", t.optional ? "?" : t.non_null ? "*!" : "*", t.is_const ? "const " : "",
                      t.is_volatile ? "volatile " : "");
        inner = t.inner;
    } else if (t.kind == RT_SLICE && t.inner) {
        std::snprintf(prefix, sizeof prefix, "%s", t.is_const ? "[]const " : "[]");
        inner = t.inner;
    } else if (t.kind == RT_ARRAY && t.inner) {
        std::snprintf(prefix, sizeof prefix, "[%u]", t.count);
        inner = t.inner;
    } else if (t.kind == RT_OPTIONAL && t.inner) {
        std::snprintf(prefix, sizeof prefix, "?");
        inner = t.inner;
    }
    if (!inner) return rtype_name(ctx, t);
    const char *joined = tc_fmt(ctx, "%s%s", prefix, type_text(ctx, *inner, enums_as_backing));
    // When the joined text can't be made, the checker's own name for the type is used, so the
    // result does not depend on that allocation.
    return joined ? joined : rtype_name(ctx, t);
}

}  // namespace

// Use the first where a generator needs the stored type, with enums as their integers. The second
// keeps enum names and serves struct names, method names and the choice of binding kinds.
const char *tree_type_text(TcContext *ctx, const RType &t) { return type_text(ctx, t, true); }
const char *tree_rtype_name(TcContext *ctx, const RType &t) { return type_text(ctx, t, false); }

namespace {

// Structs are followed into the structs they hold at most this deep: a deeper nesting, or a
// struct that holds itself, is laid out as an 8-byte word instead of exhausting the stack.
constexpr u32 kLayoutDepth = 256;

// Computes size and alignment in bytes. Types without a case, such as pointers and 64-bit numbers,
// take 8 and 8. tree_struct works out field offsets by the same rounding, so a change to the
// struct rule here must be made there too.
void layout(TcContext *ctx, const RType &t, u32 *size, u32 *align, u32 depth) {
    switch (t.kind) {
    case RT_BOOL: case RT_I8: case RT_U8: *size = *align = 1; return;
    case RT_I16: case RT_U16: *size = *align = 2; return;
    case RT_I32: case RT_U32: case RT_F32: *size = *align = 4; return;
    case RT_STRING: *size = 24; *align = 8; return;
    case RT_SLICE: case RT_FALLIBLE: *size = 16; *align = 8; return;
    case RT_VEC: *size = *align = 16; return;
    case RT_ENUM:
        // An enum takes the layout of its integer type. One whose backing is itself of kind
        // RT_ENUM gets 4 bytes.
        if (t.index < ctx->enum_count && ctx->enums[t.index].backing.kind != RT_ENUM) {
            layout(ctx, ctx->enums[t.index].backing, size, align, depth);
            return;
        }
        *size = *align = 4;
        return;
    case RT_ARRAY:
        if (!t.inner) {
            *size = 0;
            *align = 1;
            return;
        }
        layout(ctx, *t.inner, size, align, depth);
        *size *= t.count;
        return;
    case RT_OPTIONAL:
        *align = 8;
        // An optional pointer stays one word. Another payload is rounded up to 8 and followed by 8
        // bytes more: an optional u32 is (4 + 7) / 8 * 8 + 8 = 16 bytes.
        if (!t.inner || t.inner->kind == RT_PTR) {
            *size = 8;
            return;
        }
        layout(ctx, *t.inner, size, align, depth);
        *size = (*size + 7) / 8 * 8 + 8;
        *align = 8;
        return;
    case RT_STRUCT: {
        // depth counts structs within structs. At the limit the break leads to the 8-byte answer
        // at the end of the function.
        if (t.index >= ctx->struct_count || depth >= kLayoutDepth) break;
        const TcStructEntry &e = ctx->structs[t.index];
        const AstStruct *d = e.is_union ? nullptr : static_cast<const AstStruct *>(e.decl);
        u32 a = 1, s = 0;
        // Each offset is rounded up to the field's alignment. Fields u8, u32, u16 end at 1, 8 and
        // 10, and rounding to the alignment of 4 gives 12 bytes. Packed, they end at 1, 5 and 7,
        // for a size of 7. In a union the fields overlap, so the largest one sets the size.
        for (u32 k = 0; e.field_types && k < e.field_count; k++) {
            u32 fs, fa;
            layout(ctx, e.field_types[k], &fs, &fa, depth + 1);
            u32 f = d && d->packed ? 1 : fa;
            if (f > a) a = f;
            if (e.is_union) s = fs > s ? fs : s;
            else s = (s + f - 1) / f * f + fs;
        }
        // A declared alignment can raise the struct's alignment but not lower it.
        if (d && d->align > a) a = d->align;
        *size = (s + a - 1) / a * a;
        *align = a;
        return;
    }
    default: break;
    }
    *size = *align = 8;
}

}  // namespace

void tree_layout(TcContext *ctx, const RType &t, u32 *size, u32 *align) { layout(ctx, t, size, align, 0); }

namespace {

void note_struct(Tree *w, const RType &t);

void note_fields(Tree *w, u32 index) {
    const TcStructEntry &e = w->tc->structs[index];
    for (u32 k = 0; e.field_types && k < e.field_count; k++) note_struct(w, e.field_types[k]);
}

// Looks through pointers, slices, arrays and optionals to the struct inside, then records it and
// the structs its fields hold, so the types list covers everything reachable from a type in use.
void note_struct(Tree *w, const RType &t) {
    const RType *x = &t;
    while ((x->kind == RT_PTR || x->kind == RT_SLICE || x->kind == RT_ARRAY || x->kind == RT_OPTIONAL) && x->inner) x = x->inner;
    if (x->kind != RT_STRUCT || x->index >= w->tc->struct_count) return;
    u32 seen;
    // One is added so that struct 0 does not become a null key.
    const void *key = reinterpret_cast<const void *>(uintptr_t(x->index) + 1);
    if (ptr_map_get(&w->noted, key, &seen)) return;
    if (w->used_count == w->used_cap) {
        u32 cap = w->used_cap ? w->used_cap * 2 : 128;
        u32 *grown = vesk_arena_new_array<u32>(w->tc->arena, cap);
        if (!grown) {
            w->failed = true;
            return;
        }
        if (w->used_count) std::memcpy(grown, w->used_structs, sizeof(u32) * w->used_count);
        w->used_structs = grown;
        w->used_cap = cap;
    }
    // The mark must be set before the fields are followed. A struct holding a pointer to itself
    // would otherwise recurse without end.
    if (!ptr_map_put(&w->noted, w->tc->arena, key, 1)) {
        w->failed = true;
        return;
    }
    w->used_structs[w->used_count++] = x->index;
    note_fields(w, x->index);
}

// Gives the checker's type for an expression, or null when none was recorded. The map stores the
// record's position plus one, hence the subtraction.
const RType *recorded(Tree *w, const AstExpr *e) {
    u32 at;
    if (!e || !ptr_map_get(&w->types, e, &at)) return nullptr;
    return &w->tc->shader_types[at - 1].type;
}

// Writes the type and notes its struct in one step, so a type written through here can't be
// missing from the types list. An unknown type is written as "?".
void tree_type(Tree *w, const RType *t) {
    jb_key(w, "type");
    if (!t) {
        jb_cstr(w, "?");
        return;
    }
    jb_cstr(w, tree_type_text(w->tc, *t));
    note_struct(w, *t);
}

// Leaves the object open: the caller adds its keys and the closing brace.
void tree_open(Tree *w, const char *kind, SrcPos pos) {
    jb_puts(w, "{\"kind\":");
    jb_cstr(w, kind);
    jb_key(w, "line");
    jb_int(w, pos.line);
    jb_key(w, "col");
    jb_int(w, pos.col);
}

// Writes a complete object, unlike tree_open. Its callers must return at once instead of falling
// through to their shared closing brace.
void tree_unsupported(Tree *w, const char *what, SrcPos pos) {
    tree_open(w, "unsupported", pos);
    jb_key(w, "what");
    jb_cstr(w, what);
    jb_puts(w, "}");
}

// Compares the whole name, so a const reached through an import is asked for as "alias.NAME".
AstConst *tree_const(TcContext *ctx, const char *name, u32 len) {
    for (AstConst *c = ctx->module->consts; c; c = c->next)
        if (same_text(c->name, c->name_len, name, len)) return c;
    return nullptr;
}

// Methods are passed over: a plain call can't mean a function with a receiver.
AstFn *tree_helper(TcContext *ctx, const char *name, u32 len) {
    for (AstFn *f = ctx->module->functions; f; f = f->next)
        if (f->shader_stage == SHADER_HELPER && !f->receiver && same_text(f->name, f->name_len, name, len)) return f;
    return nullptr;
}

// The list can grow while build_tree is walking it, which is how helpers called by helpers get in.
void add_helper(Tree *w, AstFn *f) {
    for (u32 i = 0; i < w->helper_count; i++)
        if (w->helpers[i] == f) return;
    if (w->helper_count == w->helper_cap) {
        u32 cap = w->helper_cap ? w->helper_cap * 2 : 64;
        AstFn **grown = vesk_arena_new_array<AstFn *>(w->tc->arena, cap);
        if (!grown) {
            w->failed = true;
            return;
        }
        if (w->helper_count) std::memcpy(grown, w->helpers, sizeof(AstFn *) * w->helper_count);
        w->helpers = grown;
        w->helper_cap = cap;
    }
    w->helpers[w->helper_count++] = f;
}

void tree_expr(Tree *w, AstExpr *e);

// A float's value as JSON: 17 significant digits, or one of the strings "inf", "-inf" and
// "nan", which JSON has no number for.
void float_value(Tree *w, f64 v) {
    if (std::isnan(v)) {
        jb_cstr(w, "nan");
        return;
    }
    if (std::isinf(v)) {
        jb_cstr(w, v < 0 ? "-inf" : "inf");
        return;
    }
    char b[64];
    vesk_fmt_g(b, sizeof b, v, 17);
    jb_puts(w, b);
}

// The shortest %g text of 1 to 8 significant digits that reads back as the same f32, else 9.
void float_text(Tree *w, f64 v) {
    float want = float(v);
    char b[64];
    for (int digits = 1; digits <= 9; digits++) {
        // Tries ever more digits until the text reads back equal. 0.1 stops at "0.1", while a
        // third needs eight digits, "0.33333334". NaN equals nothing, itself included, so it has
        // its own test.
        std::snprintf(b, sizeof b, "%.*g", digits, double(want));
        if (digits == 9 || std::strtof(b, nullptr) == want || (std::isnan(want) && std::isnan(std::strtof(b, nullptr)))) break;
    }
    jb_cstr(w, b);
}

// Tells Enum.Variant from a field access and hands back the enum and the variant. The outputs are
// set only when it returns true.
bool is_enum_constant(Tree *w, const AstExpr *e, const TcEnumEntry **out_enum, const AstEnumVariant **out_var) {
    TcContext *ctx = w->tc;
    const AstExpr *x = e->field.object;
    if (!x || (x->kind != EXPR_IDENT && x->kind != EXPR_FIELD)) return false;
    i32 at = -1;
    // The recorded type is asked first, which also serves an enum written as alias.Enum. Looking
    // the enum up by name is the fallback, and works for a plain identifier alone.
    const RType *t = recorded(w, e);
    if (t && t->kind == RT_ENUM && t->index < ctx->enum_count) at = i32(t->index);
    if (at < 0 && x->kind == EXPR_IDENT) at = find_enum_at(ctx, x->ident.name, x->ident.name_len);
    if (at < 0 || u32(at) >= ctx->enum_count) return false;
    const TcEnumEntry &en = ctx->enums[at];
    for (u32 v = 0; en.variants && v < en.variant_count; v++)
        if (same_text(en.variants[v].name, en.variants[v].name_len, e->field.name, e->field.name_len)) {
            *out_enum = &en;
            *out_var = &en.variants[v];
            return true;
        }
    return false;
}

// A method's receiver is written as the first argument, so a generator sees a method call as a
// call with one more argument.
void tree_args(Tree *w, AstExpr *receiver, const AstExpr *call) {
    jb_key(w, "args");
    jb_puts(w, "[");
    bool first = true;
    if (receiver) {
        tree_expr(w, receiver);
        first = false;
    }
    for (u32 i = 0; call->call.args && i < call->call.arg_count; i++) {
        if (!first) jb_puts(w, ",");
        tree_expr(w, call->call.args[i]);
        first = false;
    }
    jb_puts(w, "]");
}

// Writes the "fn" and "args" keys into a call object that is already open. The import form is
// tried first, since alias.f(x) and value.f(x) are the same kind of syntax node.
void tree_call(Tree *w, AstExpr *e) {
    TcContext *ctx = w->tc;
    AstExpr *c = e->call.callee;
    jb_key(w, "fn");
    if (c && c->kind == EXPR_FIELD && c->field.object && c->field.object->kind == EXPR_IDENT) {
        const AstExpr *x = c->field.object;
        if (const AstImport *imp = find_import_alias(ctx, x->ident.name, x->ident.name_len)) {
            // Decided by the import's path, not its local name, so a library imported under
            // another alias still comes out as "gpu".
            bool gpu = text_is(imp->path, imp->path_len, "math3d") || text_is(imp->path, imp->path_len, "gpu");
            jb_puts(w, "{\"module\":");
            if (gpu) jb_cstr(w, "gpu");
            else jb_str(w, x->ident.name, x->ident.name_len);
            jb_key(w, "name");
            jb_str(w, c->field.name, c->field.name_len);
            jb_puts(w, "}");
            tree_args(w, nullptr, e);
            return;
        }
    }
    if (c && c->kind == EXPR_FIELD) {
        const RType *t = recorded(w, c->field.object);
        // Without a recorded type the receiver becomes the poison type, so there is still a name
        // to write. One pointer level is removed, which makes a method called through a pointer
        // read the same as one called on the value.
        RType r = t ? *t : rtype_poison();
        if (r.kind == RT_PTR && r.inner) r = *r.inner;
        const char *n = tree_rtype_name(ctx, r);
        const char *dot = std::strrchr(n, '.');
        char full[256];
        // The type's name is split at its last dot: method len on "gpu.Vec3" gives the module
        // "gpu" and the name "Vec3.len". A type without a dot gets an empty module.
        std::snprintf(full, sizeof full, "%s.%.*s", dot ? dot + 1 : n, int(c->field.name_len), c->field.name);
        jb_puts(w, "{\"module\":");
        jb_str(w, n, dot ? u32(dot - n) : 0);
        jb_key(w, "name");
        jb_cstr(w, full);
        jb_puts(w, "}");
        tree_args(w, c->field.object, e);
        return;
    }
    jb_puts(w, "{\"module\":\"\",\"name\":");
    if (c && c->kind == EXPR_IDENT) {
        jb_str(w, c->ident.name, c->ident.name_len);
        // A name that is no helper of this module is still written, but adds nothing to the
        // helpers list.
        if (AstFn *h = tree_helper(ctx, c->ident.name, c->ident.name_len)) add_helper(w, h);
    } else {
        jb_cstr(w, "?");
    }
    jb_puts(w, "}");
    tree_args(w, nullptr, e);
}

bool fn_has_param(const AstFn *f, const char *name, u32 len) {
    for (u32 k = 0; f && f->params && k < f->param_count; k++)
        if (same_text(f->params[k].name, f->params[k].name_len, name, len)) return true;
    return false;
}

void tree_expr_node(Tree *w, AstExpr *e);

// Counts nesting for tree_expr_node, which must not be called directly. At the limit a placeholder
// keeps the text well formed, and too_deep makes build_tree drop the whole tree.
void tree_expr(Tree *w, AstExpr *e) {
    if (w->depth >= kTreeDepth) {
        w->too_deep = true;
        jb_puts(w, "{\"kind\":\"none\"}");
        return;
    }
    w->depth++;
    tree_expr_node(w, e);
    w->depth--;
}

// Cases that break share the ending, which adds the recorded type and the closing brace. Cases
// that return have already closed their object.
void tree_expr_node(Tree *w, AstExpr *e) {
    TcContext *ctx = w->tc;
    if (!e) {
        jb_puts(w, "{\"kind\":\"none\"}");
        return;
    }
    switch (e->kind) {
    case EXPR_INT:
        tree_open(w, "int", e->pos);
        jb_key(w, "value");
        jb_int(w, e->int_lit.value);
        break;
    case EXPR_FLOAT:
        tree_open(w, "float", e->pos);
        jb_key(w, "value");
        float_value(w, e->float_lit.value);
        jb_key(w, "text");
        if (e->float_lit.text) jb_str(w, e->float_lit.text, e->float_lit.text_len);
        else float_text(w, e->float_lit.value);
        // Floats are always typed f32 here, whatever was recorded, so this case closes its own
        // object.
        jb_puts(w, ",\"type\":\"f32\"}");
        return;
    case EXPR_BOOL:
        tree_open(w, "bool", e->pos);
        jb_key(w, "value");
        jb_bool(w, e->bool_lit.value);
        break;
    case EXPR_IDENT:
        tree_open(w, "ident", e->pos);
        jb_key(w, "name");
        jb_str(w, e->ident.name, e->ident.name_len);
        jb_key(w, "ref");
        // Tried in the order parameter, module const, local. "local" is the remainder: no search
        // for the declaration is made. Parameters are those of w->fn, so it must name the helper
        // while a helper's body is written.
        if (fn_has_param(w->fn, e->ident.name, e->ident.name_len)) {
            jb_cstr(w, "param");
        } else if (AstConst *c = tree_const(ctx, e->ident.name, e->ident.name_len)) {
            jb_cstr(w, "const");
            jb_key(w, "value");
            // The initialiser is written out at each use, so a const built from other consts
            // unfolds in full, and its nesting counts toward the depth limit.
            tree_expr(w, c->init);
        } else {
            jb_cstr(w, "local");
        }
        break;
    case EXPR_BINARY:
        tree_open(w, "binary", e->pos);
        jb_key(w, "op");
        jb_cstr(w, op_str(e->binary.op));
        jb_key(w, "lhs");
        tree_expr(w, e->binary.left);
        jb_key(w, "rhs");
        tree_expr(w, e->binary.right);
        break;
    case EXPR_UNARY:
        // Taking an address gets a kind of its own and no "op" key.
        if (e->unary.op == TOK_AMP) {
            tree_open(w, "addr", e->pos);
        } else {
            tree_open(w, "unary", e->pos);
            jb_key(w, "op");
            jb_cstr(w, e->unary.op == TOK_STAR ? "*" : op_str(e->unary.op));
        }
        jb_key(w, "operand");
        tree_expr(w, e->unary.operand);
        break;
    case EXPR_CALL:
        tree_open(w, "call", e->pos);
        tree_call(w, e);
        break;
    case EXPR_INDEX:
        tree_open(w, "index", e->pos);
        jb_key(w, "object");
        tree_expr(w, e->index.object);
        jb_key(w, "index");
        tree_expr(w, e->index.index);
        break;
    case EXPR_FIELD: {
        const TcEnumEntry *en;
        const AstEnumVariant *var;
        // Tested before the import and field forms: Enum.Variant has the same shape as a field
        // access, but must come out as an integer.
        if (is_enum_constant(w, e, &en, &var)) {
            tree_open(w, "int", e->pos);
            jb_key(w, "value");
            jb_int(w, var->value);
            jb_key(w, "variant");
            jb_str(w, var->name, var->name_len);
            RType t = rtype_of(RT_ENUM);
            // The entry's position in the enum table is its index. From it the type is written as
            // the enum's integer type, beside the variant's value.
            t.index = u32(en - ctx->enums);
            jb_key(w, "type");
            jb_cstr(w, tree_type_text(ctx, t));
            jb_puts(w, "}");
            return;
        }
        const AstExpr *x = e->field.object;
        if (x && x->kind == EXPR_IDENT && find_import_alias(ctx, x->ident.name, x->ident.name_len)) {
            tree_open(w, "ident", e->pos);
            jb_key(w, "module");
            jb_str(w, x->ident.name, x->ident.name_len);
            jb_key(w, "name");
            jb_str(w, e->field.name, e->field.name_len);
            jb_key(w, "ref");
            jb_cstr(w, "const");
            char full[256];
            int n = std::snprintf(full, sizeof full, "%.*s.%.*s", int(x->ident.name_len), x->ident.name, int(e->field.name_len),
                                  e->field.name);
            // A name cut by the buffer could match the wrong const, so it is not looked up. The
            // node is then written without a value, as it is for a const whose initialiser is
            // absent.
            AstConst *c = n > 0 && n < int(sizeof full) ? tree_const(ctx, full, u32(n)) : nullptr;
            if (c && c->init) {
                jb_key(w, "value");
                tree_expr(w, c->init);
            }
            break;
        }
        tree_open(w, "field", e->pos);
        jb_key(w, "object");
        tree_expr(w, e->field.object);
        jb_key(w, "name");
        jb_str(w, e->field.name, e->field.name_len);
        break;
    }
    case EXPR_CAST: {
        tree_open(w, "cast", e->pos);
        // The type is resolved here a second time, after the checker. The silent pair keeps this
        // pass from reporting, and must be closed before anything else resolves.
        TcSilent silent = tc_silent_begin(ctx);
        RType to = resolve_type_ref(ctx, e->cast.type);
        tc_silent_end(ctx, silent);
        jb_key(w, "to");
        jb_cstr(w, tree_type_text(ctx, to));
        note_struct(w, to);
        jb_key(w, "value");
        tree_expr(w, e->cast.expr);
        break;
    }
    case EXPR_STRUCT_LIT:
        tree_open(w, "struct_lit", e->pos);
        jb_key(w, "fields");
        jb_puts(w, "[");
        for (u32 k = 0; e->struct_lit.fields && k < e->struct_lit.field_count; k++) {
            if (k) jb_puts(w, ",");
            jb_puts(w, "{\"name\":");
            jb_str(w, e->struct_lit.fields[k].name, e->struct_lit.fields[k].name_len);
            jb_key(w, "value");
            tree_expr(w, e->struct_lit.fields[k].value);
            jb_puts(w, "}");
        }
        jb_puts(w, "]");
        break;
    case EXPR_ARRAY_LIT:
        tree_open(w, "array_lit", e->pos);
        jb_key(w, "elems");
        jb_puts(w, "[");
        for (u32 k = 0; e->array_lit.elems && k < e->array_lit.elem_count; k++) {
            if (k) jb_puts(w, ",");
            tree_expr(w, e->array_lit.elems[k]);
        }
        jb_puts(w, "]");
        break;
    default:
        tree_unsupported(w, "this expression", e->pos);
        return;
    }
    tree_type(w, recorded(w, e));
    jb_puts(w, "}");
}

void tree_stmt(Tree *w, AstStmt *s);

// Also takes a missing block, such as an absent else, and a single statement without braces. Real
// blocks are written here and other statements go to tree_stmt, so the two functions can't call
// each other forever on one node.
void tree_block(Tree *w, AstStmt *s) {
    if (!s) {
        jb_puts(w, "{\"kind\":\"none\"}");
        return;
    }
    if (s->kind != STMT_BLOCK) {
        tree_stmt(w, s);
        return;
    }
    tree_open(w, "block", s->pos);
    jb_key(w, "stmts");
    jb_puts(w, "[");
    for (AstStmt *x = s->block.stmts; x; x = x->next) {
        if (x != s->block.stmts) jb_puts(w, ",");
        tree_stmt(w, x);
    }
    jb_puts(w, "]}");
}

void tree_stmt_node(Tree *w, AstStmt *s);

// Shares its depth counter with tree_expr, so statements and expressions nested in one another
// count toward the same limit.
void tree_stmt(Tree *w, AstStmt *s) {
    if (w->depth >= kTreeDepth) {
        w->too_deep = true;
        jb_puts(w, "{\"kind\":\"none\"}");
        return;
    }
    w->depth++;
    tree_stmt_node(w, s);
    w->depth--;
}

void tree_stmt_node(Tree *w, AstStmt *s) {
    TcContext *ctx = w->tc;
    switch (s->kind) {
    case STMT_EXPR:
        tree_open(w, "expr", s->pos);
        jb_key(w, "expr");
        tree_expr(w, s->expr.expr);
        break;
    case STMT_LET:
    case STMT_VAR: {
        // let and var share the kind "let" and are told apart by "mutable". The "shared" key
        // appears only when it is true.
        tree_open(w, "let", s->pos);
        jb_key(w, "name");
        jb_str(w, s->let.name, s->let.name_len);
        jb_key(w, "mutable");
        jb_bool(w, s->kind == STMT_VAR);
        if (s->kind == STMT_VAR && s->let.shared) jb_puts(w, ",\"shared\":true");
        RType t = rtype_poison();
        const RType *init = recorded(w, s->let.init);
        // The declared type wins over the initialiser's, since the two may differ, as when a
        // literal initialises a narrower integer.
        if (s->let.type) {
            TcSilent silent = tc_silent_begin(ctx);
            t = resolve_type_ref(ctx, s->let.type);
            tc_silent_end(ctx, silent);
        } else if (init) {
            t = *init;
        }
        tree_type(w, &t);
        jb_key(w, "init");
        tree_expr(w, s->let.init);
        break;
    }
    case STMT_RETURN:
        tree_open(w, "return", s->pos);
        jb_key(w, "value");
        tree_expr(w, s->return_.value);
        break;
    case STMT_IF:
        tree_open(w, "if", s->pos);
        jb_key(w, "cond");
        tree_expr(w, s->if_.cond);
        jb_key(w, "then");
        tree_block(w, s->if_.then);
        jb_key(w, "els");
        tree_block(w, s->if_.else_);
        break;
    case STMT_WHILE:
        tree_open(w, "while", s->pos);
        jb_key(w, "cond");
        tree_expr(w, s->while_.cond);
        jb_key(w, "body");
        tree_block(w, s->while_.body);
        break;
    case STMT_FOR: {
        AstExpr *r = s->for_.iterable;
        // Ranges a..b without an index variable are the one loop form with a description. The test
        // comes before tree_open so that the unsupported object is not nested in a half-written
        // one.
        if (s->for_.idx || !r || r->kind != EXPR_BINARY || r->binary.op != TOK_DOTDOT) {
            tree_unsupported(w, "for over other than a range", s->pos);
            return;
        }
        tree_open(w, "for_range", s->pos);
        jb_key(w, "name");
        jb_str(w, s->for_.var, s->for_.var_len);
        jb_key(w, "from");
        tree_expr(w, r->binary.left);
        jb_key(w, "to");
        tree_expr(w, r->binary.right);
        jb_key(w, "body");
        tree_block(w, s->for_.body);
        break;
    }
    // tree_block writes a complete object, so the closing brace below must be skipped.
    case STMT_BLOCK: tree_block(w, s); return;
    case STMT_BREAK: tree_open(w, "break", s->pos); break;
    case STMT_CONTINUE: tree_open(w, "continue", s->pos); break;
    case STMT_ASSIGN:
        tree_open(w, "assign", s->pos);
        jb_key(w, "op");
        jb_cstr(w, op_str(s->assign.op));
        jb_key(w, "target");
        tree_expr(w, s->assign.target);
        jb_key(w, "value");
        tree_expr(w, s->assign.value);
        break;
    case STMT_MATCH: tree_unsupported(w, "match", s->pos); return;
    case STMT_DEFER:
    case STMT_ERRDEFER: tree_unsupported(w, "defer", s->pos); return;
    default: tree_unsupported(w, "this statement", s->pos); return;
    }
    jb_puts(w, "}");
}

const char *stage_name(u8 stage) {
    switch (stage) {
    case SHADER_VERTEX: return "vertex";
    case SHADER_PIXEL: return "pixel";
    case SHADER_COMPUTE: return "compute";
    case SHADER_TASK: return "task";
    case SHADER_MESH: return "mesh";
    default: return "helper";
    }
}

// The character after "Image" must be a capital, so a struct named Image or Images is not taken
// for one. For the exact name "Image", n[5] is the terminator.
bool starts_image(const char *n) { return std::strncmp(n, "Image", 5) == 0 && n[5] >= 'A' && n[5] <= 'Z'; }

// A stage parameter's binding kind.
const char *param_kind(TcContext *ctx, const AstFn *f, u32 k, const RType &t) {
    // Indexed by shader_mod, so the order must follow the SHADER_MOD values. An explicit marker
    // decides the kind before the type is looked at.
    static const char *const kMarked[] = {nullptr, "uniform", "instance", "payload", "mesh_vertices", "mesh_primitives"};
    u8 mod = f->params[k].shader_mod;
    if (mod >= 1 && mod <= 5) return kMarked[mod];
    if (t.kind == RT_PTR) return "storage_one";
    if (t.kind == RT_SLICE) return t.is_const ? "storage_ro" : "storage";
    if (t.kind == RT_STRUCT) {
        const char *n = tree_rtype_name(ctx, t);
        const char *dot = std::strrchr(n, '.');
        // The part after the last dot is compared, so the module in front of a resource type's
        // name plays no part.
        const char *last = dot ? dot + 1 : n;
        static const char *const kTextures[][2] = {{"Texture2D", "texture"},          {"UTexture2D", "utexture"},
                                                   {"DepthTexture2D", "depth_texture"}, {"Texture2DArray", "texture_array"},
                                                   {"Texture3D", "texture_3d"},        {"Texture2DTable", "texture_table"}};
        for (const auto &row : kTextures)
            if (std::strcmp(last, row[0]) == 0) return row[1];
        // Image3d is tested by itself because starts_image wants a capital where it has a digit.
        if (std::strncmp(last, "Image3d", 7) == 0 || starts_image(last)) return "image";
        if (std::strcmp(last, "Tlas") == 0) return "tlas";
    }
    // Reached after the resource types, so a texture in first place is still a texture. What
    // remains of a pixel stage's first parameter is the interpolated input.
    if (f->shader_stage == SHADER_PIXEL && k == 0) return "varying";
    return f->shader_stage == SHADER_VERTEX ? "vertex" : "value";
}

// Next free number in each of three separate series. Textures, images and tlas parameters draw
// from one series.
struct Slots {
    u32 storage, texture, vertex;
};

// For parameters uniform, storage_ro, texture, storage the slots are 0, 0, 0, 1: the uniform draws
// from no series, and the second storage buffer follows the first. Reordering parameters therefore
// changes slots.
u32 take_slot(Slots *s, const char *kind) {
    if (std::strncmp(kind, "storage", 7) == 0) return s->storage++;
    if (std::strstr(kind, "texture") || std::strstr(kind, "image") || std::strstr(kind, "tlas")) return s->texture++;
    // Compared whole, so "mesh_vertices" takes no vertex slot. It gets 0, as do uniforms,
    // payloads, varyings and plain values.
    if (std::strcmp(kind, "vertex") == 0 || std::strcmp(kind, "instance") == 0) return s->vertex++;
    return 0;
}

// Serves stages and helpers. Stage, workgroup, binding kinds and slots are written for stages
// alone. The object is left open, so that build_tree can add the helpers and types to a stage and
// simply close a helper.
void tree_fn_head(Tree *w, AstFn *f, bool is_stage) {
    TcContext *ctx = w->tc;
    w->fn = f;
    jb_puts(w, "{\"name\":");
    if (f->shader_name) jb_str(w, f->shader_name, f->shader_name_len);
    else jb_str(w, f->name, f->name_len);
    jb_key(w, "line");
    jb_int(w, f->pos.line);
    jb_key(w, "col");
    jb_int(w, f->pos.col);
    if (is_stage) {
        jb_key(w, "stage");
        jb_cstr(w, stage_name(f->shader_stage));
        jb_key(w, "workgroup");
        char b[64];
        std::snprintf(b, sizeof b, "[%u,%u,%u]", f->workgroup[0], f->workgroup[1], f->workgroup[2]);
        jb_puts(w, b);
        if (f->early_depth) jb_puts(w, ",\"early_depth\":true");
    }
    jb_key(w, "params");
    jb_puts(w, "[");
    Slots slots{};
    for (u32 k = 0; f->params && k < f->param_count; k++) {
        const AstParam &p = f->params[k];
        TcSilent silent = tc_silent_begin(ctx);
        RType t = resolve_type_ref(ctx, p.type);
        tc_silent_end(ctx, silent);
        if (k) jb_puts(w, ",");
        jb_puts(w, "{\"name\":");
        jb_str(w, p.name, p.name_len);
        tree_type(w, &t);
        if (is_stage) {
            const char *kind = param_kind(ctx, f, k, t);
            jb_key(w, "kind");
            jb_cstr(w, kind);
            jb_key(w, "slot");
            jb_int(w, take_slot(&slots, kind));
        }
        jb_key(w, "line");
        jb_int(w, f->pos.line);
        jb_key(w, "col");
        jb_int(w, f->pos.col);
        jb_puts(w, "}");
    }
    jb_puts(w, "]");
    TcSilent silent = tc_silent_begin(ctx);
    // A function without a declared result is described as returning void.
    RType ret = f->ret ? resolve_type_ref(ctx, f->ret) : rtype_of(RT_VOID);
    tc_silent_end(ctx, silent);
    jb_key(w, "ret");
    jb_cstr(w, tree_type_text(ctx, ret));
    note_struct(w, ret);
    jb_key(w, "body");
    tree_block(w, f->body);
}

// The declaration file's name without ".vesk", a ".", and the struct's name.
void struct_origin(Tree *w, const AstStruct *d) {
    const char *file = file_part(vesk_arena_pos_path(w->tc->arena, d->pos));
    u32 n = u32(std::strlen(file));
    // "scene.vesk" with struct Light gives "scene.Light". A file named just ".vesk" is kept whole,
    // so the part before the dot is not empty.
    if (n > 5 && std::strcmp(file + n - 5, ".vesk") == 0) n -= 5;
    jb_key(w, "origin");
    const char *o = tc_fmt(w->tc, "%.*s.%.*s", int(n), file, int(d->name_len), d->name);
    if (o) jb_cstr(w, o);
    else jb_cstr(w, "");
}

// Finds the attribute when written without a module prefix. A prefixed one of the same name does
// not count.
const AstAttrUse *centroid_use(const AstField &f) {
    for (u32 a = 0; f.attrs && a < f.attr_count; a++)
        if (!f.attrs[a].module && text_is(f.attrs[a].name, f.attrs[a].name_len, "centroid")) return &f.attrs[a];
    return nullptr;
}

void tree_struct(Tree *w, u32 index) {
    TcContext *ctx = w->tc;
    const TcStructEntry &e = ctx->structs[index];
    RType t = rtype_of(RT_STRUCT);
    t.index = index;
    jb_puts(w, "{\"name\":");
    jb_cstr(w, tree_rtype_name(ctx, t));
    // Names and positions come from the canonical declaration, while packing below follows this
    // entry's own, as layout does.
    const AstStruct *d = e.is_union ? nullptr : struct_decl(ctx, index);
    // Without a path there is no file to name, so the origin key is left out.
    if (d && d->pos.path_id && d->name) struct_origin(w, d);
    u32 size, align;
    tree_layout(ctx, t, &size, &align);
    jb_key(w, "size");
    jb_int(w, size);
    jb_key(w, "align");
    jb_int(w, align);
    jb_key(w, "fields");
    jb_puts(w, "[");
    const AstField *fields = e.is_union ? static_cast<const AstUnion *>(e.decl)->fields : d ? d->fields : nullptr;
    const AstStruct *own = e.is_union ? nullptr : static_cast<const AstStruct *>(e.decl);
    u32 running = 0;
    for (u32 k = 0; e.field_types && k < e.field_count; k++) {
        u32 fs, fa;
        tree_layout(ctx, e.field_types[k], &fs, &fa);
        u32 f = own && own->packed ? 1 : fa;
        // For fields u8 and u32 the second offset is (1 + 3) / 4 * 4 = 4, or 1 when packed. Union
        // fields all start at 0.
        u32 offset = e.is_union ? 0 : (running + f - 1) / f * f;
        if (!e.is_union) running = offset + fs;
        if (k) jb_puts(w, ",");
        jb_puts(w, "{\"name\":");
        jb_str(w, e.field_names[k], e.field_name_lens[k]);
        jb_key(w, "type");
        jb_cstr(w, tree_type_text(ctx, e.field_types[k]));
        jb_key(w, "offset");
        jb_int(w, offset);
        jb_key(w, "size");
        jb_int(w, fs);
        // Pairs the declaration's field k with the entry's field k, so both must list the same
        // fields in the same order.
        if (const AstAttrUse *c = fields ? centroid_use(fields[k]) : nullptr) {
            // An attribute without a position of its own falls back to the struct's. Line and
            // column are written for centroid fields alone.
            SrcPos at = c->pos.line ? c->pos : own ? own->pos : SrcPos{};
            jb_puts(w, ",\"centroid\":true");
            jb_key(w, "line");
            jb_int(w, at.line);
            jb_key(w, "col");
            jb_int(w, at.col);
        }
        jb_puts(w, "}");
    }
    jb_puts(w, "]}");
}

// The order of the parts matters: the body finds the helpers, the helpers' bodies can find more
// helpers and structs, and the types list comes last, when both collections are complete.
void build_tree(TcContext *ctx, AstFn *f, const PtrMap &types) {
    Tree w{};
    w.tc = ctx;
    w.types = types;
    tree_fn_head(&w, f, true);
    jb_key(&w, "helpers");
    jb_puts(&w, "[");
    // helper_count is read again on each round, because writing a helper can append the ones it
    // calls. add_helper refuses repeats, so the loop ends.
    for (u32 i = 0; i < w.helper_count; i++) {
        if (i) jb_puts(&w, ",");
        tree_fn_head(&w, w.helpers[i], false);
        jb_puts(&w, "}");
    }
    jb_puts(&w, "]");
    jb_key(&w, "types");
    jb_puts(&w, "[");
    // tree_struct notes no structs, so this list no longer grows. The fields' structs were added
    // when their owner was noted.
    for (u32 i = 0; i < w.used_count; i++) {
        if (i) jb_puts(&w, ",");
        tree_struct(&w, w.used_structs[i]);
    }
    jb_puts(&w, "]}");
    // Tested once here, since the writers keep going after either failure. The text may then be
    // incomplete or hold placeholders, so it is not stored and an error is reported instead.
    if (w.failed || w.too_deep) {
        const char *name = f->shader_name ? f->shader_name : f->name;
        int n = int(f->shader_name ? f->shader_name_len : f->name_len);
        if (w.failed)
            tc_errorf(ctx, f->pos, "the shader description of '%.*s' could not be written: %s", n, name, vesk_arena_oom_message());
        else
            tc_errorf(ctx, f->pos, "the shader description of '%.*s' could not be written: its code nests more than %u deep", n,
                      name, kTreeDepth);
        return;
    }
    // The text stays in the arena, so it lives as long as the arena does. The length leaves out
    // the terminator.
    f->shader_tree = w.text;
    f->shader_tree_len = w.len;
}

}  // namespace

// Builds the map from expression to type once and lends it to every tree, where it is only read.
// If the map can't be completed, no tree is written, since types would be missing from it.
void build_shader_trees(TcContext *ctx) {
    PtrMap types{};
    for (u32 i = 0; i < ctx->shader_type_count; i++)
        if (!ptr_map_put(&types, ctx->arena, ctx->shader_types[i].expr, i + 1)) {
            tc_error(ctx, ctx->module->functions ? ctx->module->functions->pos : SrcPos{}, vesk_arena_oom_message());
            return;
        }
    // The comparison relies on the stage values from SHADER_VERTEX on being the real stages.
    // Helpers get no tree of their own: they are written inside the tree of each stage that
    // reaches them.
    for (AstFn *f = ctx->fn_kinds.shader ? ctx->module->functions : nullptr; f; f = f->next)
        if (f->shader_stage >= SHADER_VERTEX) build_tree(ctx, f, types);
}
