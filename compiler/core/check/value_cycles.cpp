#include "check/value_cycles.h"

#include <cstdio>
#include <cstring>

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
    // The edges first, in one pass over the nodes in order: each node's fields are read once,
    // and the walk then moves over these arrays alone.
    u32 *first = vesk_arena_new_array<u32>(ctx->arena, w.nodes + 1);
    if (!first) {
        tc_error(ctx, SrcPos{}, vesk_arena_oom_message());
        return;
    }
    // Which nodes take part, in one pass: an edge's target is then a byte, not an entry.
    u8 *skipped = vesk_arena_new_array<u8>(ctx->arena, w.nodes);
    if (!skipped) {
        tc_error(ctx, SrcPos{}, vesk_arena_oom_message());
        return;
    }
    for (u32 n = 0; n < w.nodes; n++) skipped[n] = node_skipped(w, n);
    u32 edge_count = 0, edge_cap = 0;
    u32 *edge_to = nullptr, *edge_field = nullptr;
    auto add_edge = [&](u32 to, u32 k) {
        if (edge_count == edge_cap) {
            u32 cap = edge_cap ? edge_cap * 2 : 256;
            u32 *to_grown = vesk_arena_new_array<u32>(ctx->arena, cap), *field_grown = vesk_arena_new_array<u32>(ctx->arena, cap);
            if (!to_grown || !field_grown) return false;
            if (edge_count) {
                std::memcpy(to_grown, edge_to, sizeof(u32) * edge_count);
                std::memcpy(field_grown, edge_field, sizeof(u32) * edge_count);
            }
            edge_to = to_grown;
            edge_field = field_grown;
            edge_cap = cap;
        }
        edge_to[edge_count] = to;
        edge_field[edge_count++] = k;
        return true;
    };
    for (u32 n = 0; n < w.nodes; n++) {
        first[n] = edge_count;
        if (skipped[n]) continue;
        auto edge = [&](i32 to, u32 k) {
            if (to < 0 || skipped[to] || add_edge(u32(to), k)) return true;
            tc_error(ctx, SrcPos{}, vesk_arena_oom_message());
            return false;
        };
        if (n < w.structs) {
            const TcStructEntry &e = ctx->structs[n];
            for (u32 k = 0; e.field_types && k < e.field_count; k++)
                if (!edge(held_node(w, e.field_types[k]), k)) return;
            continue;
        }
        // A tagged union's fields are counted over its variants in order; their types were
        // resolved with the tables.
        u32 t = n - w.structs;
        if (ctx->tagged_field_first) {
            for (u32 k = 0, at = ctx->tagged_field_first[t]; at < ctx->tagged_field_first[t + 1]; k++, at++)
                if (!edge(held_node(w, ctx->tagged_field_types[at]), k)) return;
            continue;
        }
        const TcTaggedEntry &e = ctx->taggeds[t];
        u32 k = 0;
        for (u32 v = 0; v < e.variant_count; v++)
            for (u32 f = 0; e.variants[v].fields && f < e.variants[v].field_count; f++, k++) {
                const AstField &field = e.variants[v].fields[f];
                if (!may_hold(field.type)) continue;
                TcSilent quiet = tc_silent_begin(ctx);
                i32 to = held_node(w, resolve_type_ref_lenient(ctx, field.type));
                tc_silent_end(ctx, quiet);
                if (!edge(to, k)) return;
            }
    }
    first[w.nodes] = edge_count;
    if (!edge_count) return;
    w.state = vesk_arena_new_array<u8>(ctx->arena, w.nodes);
    w.reported = vesk_arena_new_array<u8>(ctx->arena, w.nodes);
    w.path = vesk_arena_new_array<u32>(ctx->arena, w.nodes);
    w.field = vesk_arena_new_array<u32>(ctx->arena, w.nodes);
    u32 *cursor = vesk_arena_new_array<u32>(ctx->arena, w.nodes);
    if (!w.state || !w.reported || !w.path || !w.field || !cursor) {
        tc_error(ctx, SrcPos{}, vesk_arena_oom_message());
        return;
    }
    for (u32 root = 0; root < w.nodes; root++) {
        if (w.state[root] || first[root] == first[root + 1]) continue;
        u32 top = 0;
        w.path[0] = root;
        cursor[0] = first[root];
        w.state[root] = 1;
        for (;;) {
            u32 n = w.path[top];
            if (cursor[top] == first[n + 1]) {
                w.state[n] = 2;
                if (!top) break;
                top--;
                continue;
            }
            u32 e = cursor[top]++;
            u32 to = edge_to[e];
            // The field the path goes on with, counted from 1 as the report reads it.
            w.field[top] = edge_field[e] + 1;
            if (w.state[to] == 2) continue;
            if (w.state[to] == 1) {
                u32 from = top;
                while (w.path[from] != to) from--;
                report_cycle(w, from, top);
                continue;
            }
            w.state[to] = 1;
            w.path[++top] = to;
            cursor[top] = first[to];
        }
    }
}
