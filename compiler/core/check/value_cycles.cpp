#include "check/value_cycles.h"

#include <cstdio>

#include "check/expr.h"
#include "check/report.h"
#include "check/resolve.h"

namespace {

// The nodes of the walk: the struct table's entries (unions among them), then the tagged
// table's. An edge is a field whose storage is another node's value: the field's type itself,
// an array's element, an optional's payload, either side of a fallible.
struct CycleWalk {
    TcContext *ctx;
    u32 structs;
    u32 nodes;
    u8 *state;     // 0 unseen, 1 on the path, 2 done
    u32 *path;     // the nodes of the path, outermost first
    u32 *field;    // per path entry: the field (flattened over a tagged's variants) it goes on with
    u8 *reported;  // a node a reported cycle went through
};

// The node a type's storage holds by value, or -1.
i32 held_node(const CycleWalk &w, const RType &t) {
    const RType *r = &t;
    for (u32 depth = 0; r && depth < kTypeDepthLimit; depth++) {
        switch (r->kind) {
        case RT_ARRAY: case RT_OPTIONAL: r = r->inner; continue;
        case RT_FALLIBLE: {
            i32 err = r->err ? held_node(w, *r->err) : -1;
            if (err >= 0) return err;
            r = r->inner;
            continue;
        }
        case RT_STRUCT: return r->index < w.structs ? i32(r->index) : -1;
        case RT_TAGGED: return r->index < w.nodes - w.structs ? i32(w.structs + r->index) : -1;
        default: return -1;
        }
    }
    return -1;
}

bool node_skipped(const CycleWalk &w, u32 n) {
    if (n < w.structs) {
        const TcStructEntry &e = w.ctx->structs[n];
        return e.stub || (e.canon >= 0 && u32(e.canon) != n);
    }
    const TcTaggedEntry &e = w.ctx->taggeds[n - w.structs];
    return e.stub || (e.canon >= 0 && u32(e.canon) != n - w.structs);
}

// A written type that may hold a value: a name, an array, an optional or a fallible (a pointer,
// a slice or a primitive never does), so that only those are resolved.
bool may_hold(const TypeRef *t) {
    return t && (t->kind == TYPE_NAMED || t->kind == TYPE_ARRAY || t->kind == TYPE_OPTIONAL || t->kind == TYPE_FALLIBLE);
}

// The k-th field of the node (a tagged's fields counted over its variants in order): its type's
// node, with the field's name and its variant's (or null); false past the last field.
bool node_field(CycleWalk &w, u32 n, u32 k, i32 *to, const char **name, u32 *len, const AstTaggedVariant **variant) {
    *variant = nullptr;
    if (n < w.structs) {
        const TcStructEntry &e = w.ctx->structs[n];
        if (k >= e.field_count || !e.field_types) return false;
        *to = held_node(w, e.field_types[k]);
        *name = e.field_names[k];
        *len = e.field_name_lens[k];
        return true;
    }
    const TcTaggedEntry &e = w.ctx->taggeds[n - w.structs];
    for (u32 v = 0; v < e.variant_count; v++) {
        const AstTaggedVariant &var = e.variants[v];
        u32 count = var.fields ? var.field_count : 0;
        if (k >= count) {
            k -= count;
            continue;
        }
        AstField &f = var.fields[k];
        *to = -1;
        if (may_hold(f.type)) {
            // Resolved quietly: what is wrong with the type is said where the field is checked.
            TcSilent s = tc_silent_begin(w.ctx);
            *to = held_node(w, resolve_type_ref_lenient(w.ctx, f.type));
            tc_silent_end(w.ctx, s);
        }
        *name = f.name;
        *len = f.name_len;
        *variant = &var;
        return true;
    }
    return false;
}

const char *node_name(const CycleWalk &w, u32 n, u32 *len) {
    if (n < w.structs) {
        *len = w.ctx->structs[n].name_len;
        return w.ctx->structs[n].name;
    }
    *len = w.ctx->taggeds[n - w.structs].name_len;
    return w.ctx->taggeds[n - w.structs].name;
}

SrcPos node_pos(const CycleWalk &w, u32 n) {
    if (n >= w.structs) return w.ctx->taggeds[n - w.structs].decl->pos;
    const TcStructEntry &e = w.ctx->structs[n];
    return e.is_union ? static_cast<const AstUnion *>(e.decl)->pos : static_cast<const AstStruct *>(e.decl)->pos;
}

// The cycle from path entry `from` to the top, which comes back to the node at `from`.
void report_cycle(CycleWalk &w, u32 from, u32 top) {
    for (u32 i = from; i <= top; i++)
        if (w.reported[w.path[i]]) return;
    char route[400];
    u32 at = 0;
    for (u32 i = from; i <= top && at + 1 < sizeof route; i++) {
        u32 len, flen;
        const char *name = node_name(w, w.path[i], &len), *fname;
        const AstTaggedVariant *variant;
        i32 to;
        if (!node_field(w, w.path[i], w.field[i] - 1, &to, &fname, &flen, &variant)) return;
        int n = variant ? std::snprintf(route + at, sizeof route - at, "%s%.*s.%.*s.%.*s", i > from ? " -> " : "",
                                        int(len > 60 ? 60 : len), name, int(variant->name_len > 60 ? 60 : variant->name_len),
                                        variant->name, int(flen > 60 ? 60 : flen), fname)
                        : std::snprintf(route + at, sizeof route - at, "%s%.*s.%.*s", i > from ? " -> " : "",
                                        int(len > 60 ? 60 : len), name, int(flen > 60 ? 60 : flen), fname);
        if (n < 0) return;
        at = u32(n) + at < sizeof route ? at + u32(n) : u32(sizeof route - 1);
    }
    for (u32 i = from; i <= top; i++) w.reported[w.path[i]] = 1;
    u32 len;
    const char *name = node_name(w, w.path[from], &len);
    int shown = int(len > 60 ? 60 : len);
    tc_errorf(w.ctx, node_pos(w, w.path[from]),
              "'%.*s' holds itself by value through %s, so it has no size: hold %s through a pointer (*%.*s) or a slice",
              shown, name, route, from == top ? "it" : "one of them", shown, name);
}

}  // namespace

void check_value_cycles(TcContext *ctx) {
    CycleWalk w{ctx, ctx->struct_count, ctx->struct_count + ctx->tagged_count, nullptr, nullptr, nullptr, nullptr};
    if (!w.nodes) return;
    w.state = vesk_arena_new_array<u8>(ctx->arena, w.nodes);
    w.reported = vesk_arena_new_array<u8>(ctx->arena, w.nodes);
    w.path = vesk_arena_new_array<u32>(ctx->arena, w.nodes);
    w.field = vesk_arena_new_array<u32>(ctx->arena, w.nodes);
    if (!w.state || !w.reported || !w.path || !w.field) {
        tc_error(ctx, SrcPos{}, vesk_arena_oom_message());
        return;
    }
    for (u32 root = 0; root < w.nodes; root++) {
        if (w.state[root] || node_skipped(w, root)) continue;
        u32 top = 0;
        w.path[0] = root;
        w.field[0] = 0;
        w.state[root] = 1;
        for (;;) {
            u32 n = w.path[top];
            i32 to;
            const char *fname;
            u32 flen;
            const AstTaggedVariant *variant;
            if (!node_field(w, n, w.field[top]++, &to, &fname, &flen, &variant)) {
                w.state[n] = 2;
                if (!top) break;
                top--;
                continue;
            }
            if (to < 0 || w.state[to] == 2 || node_skipped(w, u32(to))) continue;
            if (w.state[to] == 1) {
                u32 from = top;
                while (w.path[from] != u32(to)) from--;
                report_cycle(w, from, top);
                continue;
            }
            w.state[to] = 1;
            w.path[++top] = u32(to);
            w.field[top] = 0;
        }
    }
}
