// The changes a running program cannot take: its instances, globals and suspended frames were
// laid out by the old code, and the code a reload does not replace was compiled against the
// old interfaces. The programs are compared in a fixed order and the first such change is
// named in one line; otherwise the changed components and functions are marked.
#include <cstring>

#include "vm/hot.h"

namespace {

bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || std::memcmp(a, b, an) == 0); }

bool ends(const char *s, u32 n, const char *tail) {
    u32 t = u32(std::strlen(tail));
    return s && n >= t && std::memcmp(s + n - t, tail, t) == 0;
}

bool deps_global(const TacGlobal &g) { return g.name_len > 5 && ends(g.name, g.name_len, "$deps"); }

// The register type of parameter i as a caller passes it (i64 when none is recorded).
u32 param_type(const TacFn &fn, u32 i) { return tac_fn_reg_type(&fn, i); }

bool signature_differs(const TacFn &a, const TacFn &b) {
    if (a.params != b.params || a.ret != b.ret || a.export_ != b.export_ || a.constant_time != b.constant_time ||
        a.cabi_entry != b.cabi_entry || (a.cabi != nullptr) != (b.cabi != nullptr) || a.lib_export != b.lib_export ||
        a.lib_import != b.lib_import || a.host_adapter != b.host_adapter)
        return true;
    for (u32 i = 0; i < a.params; i++)
        if (param_type(a, i) != param_type(b, i)) return true;
    return false;
}

// A thread's own functions (its body and the parts the desugaring made of it) share a base
// name whose "__async" function exists in the same module: the function's own name, or that
// name less the part's ending.
bool thread_fn(const TacModule *q, const TacFn &fn) {
    auto has_async = [&](u32 base) {
        if (base == 0 || base > 292) return false;
        for (u32 j = 0; j < q->fns_count; j++) {
            const TacFn &g = q->fns[j];
            if (g.module == fn.module && g.name_len == base + 7 && std::memcmp(g.name, fn.name, base) == 0 &&
                std::memcmp(g.name + base, "__async", 7) == 0)
                return true;
        }
        return false;
    };
    if (has_async(fn.name_len)) return true;
    for (const char *end : {"__async", "__run", "__deliver", "__drop", "__fanrun"})
        if (ends(fn.name, fn.name_len, end) && has_async(fn.name_len - u32(std::strlen(end)))) return true;
    return false;
}

void say_thread_fn(const TacModule *q, const TacFn &fn, bool added) {
    char label[300], dotted[300];
    fn_label(q, &fn, label);
    u32 o = 0;
    for (u32 i = 0; label[i] && o + 1 < sizeof dotted; i++) {
        if (i > 0 && label[i] == '_' && label[i + 1] == '_') {
            dotted[o++] = '.';
            i++;
            continue;
        }
        dotted[o++] = label[i];
    }
    dotted[o] = 0;
    hot_say("hot: thread fn %s %s\n", dotted,
            added ? "was added: restart to apply (a thread's own functions are not reloaded)"
                  : "changed: restart to apply (a thread's own functions are not reloaded; what they call is)");
}

}  // namespace

bool hot_refused(HotPair *pair) {
    const TacModule *p = pair->p, *q = pair->q;
    const VmHotState *hot = pair->vm->hot;
    // 1. Components of the new program.
    for (u32 w = 0; w < q->comp_count; w++) {
        const TacComp &nc = q->comps[w];
        i32 x = find_comp(p, q, w);
        int nl = int(nc.name_len);
        if (x < 0) {
            hot_say("hot: component %.*s was added: restart to apply\n", nl, nc.name);
            return true;
        }
        const TacComp &oc = p->comps[x];
        if (oc.iface_hash != nc.iface_hash) {
            hot_say("hot: %.*s's props, events, slots or dispatch signatures changed: restart to apply\n", nl, nc.name);
            return true;
        }
        if (oc.view_hash != nc.view_hash) {
            hot_say("hot: %.*s's view changed shape: restart to apply (a reload keeps a view's components and nesting as "
                    "they are, for now)\n",
                    nl, nc.name);
            return true;
        }
        if (oc.vars_hash == nc.vars_hash) continue;
        pair->changed_comps[w] = 1;
        const HotInstanceList &list = hot->instances[x];
        for (u32 i = 0; i < list.count; i++) {
            if (list.entries[i].bytes >= nc.size) continue;
            hot_say("hot: %.*s's vars need %u bytes, its instances have %u: restart to apply\n", nl, nc.name,
                    nc.size - nc.vars_offset, list.entries[i].bytes - nc.vars_offset);
            return true;
        }
    }
    // 2. Components of the running program.
    for (u32 x = 0; x < p->comp_count; x++) {
        if (find_comp(q, p, x) >= 0) continue;
        hot_say("hot: component %.*s was removed: restart to apply\n", int(p->comps[x].name_len), p->comps[x].name);
        return true;
    }
    // 3. and 4. Globals: their slots and storage were made for the old program.
    for (u32 g = 0; g < q->global_count; g++) {
        const TacGlobal &ng = q->globals[g];
        i32 o = find_global(p, q, g);
        const char *what = nullptr;
        if (o < 0) {
            what = "was added";
        } else {
            const TacGlobal &og = p->globals[o];
            if (og.type != ng.type || og.array_count != ng.array_count || og.extern_ != ng.extern_ ||
                (og.data_size != ng.data_size && !deps_global(ng)))
                what = "changed";
            else if (og.has_init != ng.has_init || (og.has_init && og.init != ng.init))
                what = "changed: restart to apply (its initial value: the globals keep the values they have)";
        }
        if (what) {
            bool own = std::strchr(what, ':') != nullptr;
            hot_say("hot: global %.*s %s%s\n", int(ng.name_len), ng.name, what, own ? "" : ": restart to apply");
            return true;
        }
    }
    for (u32 g = 0; g < p->global_count; g++) {
        if (find_global(q, p, g) >= 0) continue;
        hot_say("hot: global %.*s was removed: restart to apply\n", int(p->globals[g].name_len), p->globals[g].name);
        return true;
    }
    // 5. Functions of the new program.
    bool outside_changed = false;
    for (u32 j = 0; j < q->fns_count; j++) {
        const TacFn &nf = q->fns[j];
        i32 old = fn_index_find(&pair->old_ix, pair->new_ix.keys[j]);
        bool unchanged = old >= 0 && fn_print(p, &p->fns[old], &pair->p_relocs) == fn_print(q, &nf, &pair->q_relocs);
        if (unchanged) continue;
        i32 comp = comp_of_fn(q, &nf);
        if (comp >= 0) {
            pair->changed_comps[comp] = 1;
            continue;
        }
        if (same(nf.name, nf.name_len, "__vesk_init", 11)) {
            say_fn(q, &nf, "changed: restart to apply (a global's initial value: the globals keep the values they have)");
            return true;
        }
        if (thread_fn(q, nf)) {
            say_thread_fn(q, nf, old < 0);
            return true;
        }
        if (old >= 0) {
            const TacFn &of = p->fns[old];
            if (!of.block_count || !nf.block_count) {
                say_fn(q, &nf, "changed: restart to apply (an extern fn)");
                return true;
            }
            if (signature_differs(of, nf)) {
                say_fn(q, &nf, "changed its signature: restart to apply (its callers were compiled against the old one)");
                return true;
            }
            if (nf.name_len >= 6 && ends(nf.name, nf.name_len, "__body")) {
                say_fn(q, &nf, "changed: restart to apply (a plain coroutine: a suspended frame would resume in other code)");
                return true;
            }
        }
        pair->changed_fns[j] = 1;
        outside_changed = true;
    }
    // 6. Functions of the running program that are gone.
    for (u32 i = 0; i < p->fns_count; i++) {
        if (hot->retired && i < hot->retired_count && hot->retired[i]) continue;
        if (fn_index_find(&pair->new_ix, pair->old_ix.keys[i]) >= 0) continue;
        i32 comp = comp_of_fn(p, &p->fns[i]);
        if (comp < 0) {
            say_fn(p, &p->fns[i], "was removed: restart to apply");
            return true;
        }
        i32 w = find_comp(q, p, u32(comp));
        if (w >= 0) pair->changed_comps[w] = 1;
    }
    // 7. Code outside components was compiled against the old layout of a type.
    const char *changed_type = hot->driver->changed_type;
    if (outside_changed && changed_type) {
        hot_say("hot: %s changed: restart to apply (code outside components is compiled against it)\n", changed_type);
        return true;
    }
    return false;
}
