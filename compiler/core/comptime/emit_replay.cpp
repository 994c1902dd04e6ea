// Replay: the declaration a template describes, built with the values of one execution's log,
// checked, and added where the running compile-time block may add it (the module, the struct
// or component whose block runs, or the function body whose block runs).
#include <cstdio>
#include <cstring>

#include "check/lookup.h"
#include "check/names.h"
#include "comptime/emit.h"
#include "front/ast_make.h"
#include "front/src_paths.h"
#include "front/token.h"

namespace {

// vesk_ct_replay sets this pair and puts the former values back when it ends, so a replay started
// within another one leaves the outer one intact.
thread_local CtReplay *g_replay = nullptr;  // the replay that runs, and its outermost scope
thread_local CtScope *g_replay_scope = nullptr;
// Stays in force across the emits of an execution until another @link replaces it or
// ct_emit_exec_reset clears it.
thread_local const char *g_link = nullptr;  // the library of the last @emit @link of the execution
thread_local u32 g_link_len = 0;

// Two empty texts are equal without a look at the pointers, which may then be null.
bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (!an || std::memcmp(a, b, an) == 0); }

// Limits a name in a message to 200 characters and gives the int that the `%.*s` format expects.
int cut(u32 n) { return int(n > 200 ? 200 : n); }

// The suffix that names the generator call that emitted, or "".
const char *gen_suffix(CtReplay *r) {
    const CtGenCtx &g = r->x->gen;
    if (!g.name) return "";
    const char *path = vesk_arena_pos_path(r->x->arena, g.pos);
    return arena_fmt(r->x->arena, " (emitted by the call of %.*s at %s:%u)", int(g.name_len), g.name,
                     path ? path : "<unknown>", g.pos.line);
}

// Names the running block for an error message. The flag decides what a module block yields:
// "module level" when the sentence needs a place, otherwise an empty string.
const char *where_text(CtReplay *r, const CtBlockCtx &b, bool module_level_word) {
    Arena *a = r->x->arena;
    switch (b.kind) {
    case CT_BLOCK_STRUCT: return arena_fmt(a, "struct `%.*s`", int(b.strukt->name_len), b.strukt->name);
    case CT_BLOCK_COMPONENT: return arena_fmt(a, "component `%.*s`", int(b.component->name_len), b.component->name);
    case CT_BLOCK_THREAD: return arena_fmt(a, "thread `%.*s`", int(b.thread->name_len), b.thread->name);
    case CT_BLOCK_FN: return "a function body";
    default: return module_level_word ? "module level" : "";
    }
}

// Accepts a module's block and nothing else. A function body is refused too, unlike in
// ct_var_scope.
bool ct_module_level(CtReplay *r, const char *word) {
    const CtBlockCtx &b = *ct_block_ctx();
    if (b.kind == CT_BLOCK_MODULE) return true;
    ct_errorf(r->x, r->emit->pos, "@emit %s declares a module-level declaration: it runs in a module's @vesk block, not in %s", word,
              where_text(r, b, false));
    return false;
}

// Returns the component whose block runs, or nullptr once the error is reported, so the caller can
// simply return.
AstComponent *ct_component_scope(CtReplay *r, const char *word) {
    const CtBlockCtx &b = *ct_block_ctx();
    if (b.kind == CT_BLOCK_COMPONENT && b.component) return b.component;
    ct_errorf(r->x, r->emit->pos, "@emit %s declares a component member: it runs in a component's @vesk block, not in %s", word,
              where_text(r, b, true));
    return nullptr;
}

// Refuses struct and thread blocks. For a thread that belongs to a component, the message names
// the component.
bool ct_var_scope(CtReplay *r, const char *word) {
    const CtBlockCtx &b = *ct_block_ctx();
    if (b.kind != CT_BLOCK_STRUCT && b.kind != CT_BLOCK_THREAD) return true;
    const char *where = b.kind == CT_BLOCK_STRUCT ? where_text(r, b, false)
                      : b.component ? arena_fmt(r->x->arena, "component `%.*s`", int(b.component->name_len), b.component->name)
                                    : where_text(r, b, false);
    ct_errorf(r->x, r->emit->pos,
              "@emit %s declares a variable: it runs in a module's, a function body's or a component's @vesk block, not in %s", word,
              where);
    return false;
}

// Meant for a name after splicing, since the text a splice yields can be anything, for example
// empty or with a space in it.
bool ct_ident_ok(CtReplay *r, const char *word, const char *name, u32 len) {
    if (ct_emit_ident(name, len)) return true;
    ct_errorf(r->x, r->emit->pos, "@emit %s: the name `%.*s` is not an identifier", word, cut(len), name);
    return false;
}

// Reports a clash with the place of the first definition when its path is known. The receiver is
// optional: `Vec` and `len` print as `Vec.len`, while an empty receiver drops the dot and prints
// `len`.
void ct_duplicate(CtReplay *r, const char *word, const char *recv, u32 recv_len, const char *name, u32 len, SrcPos at) {
    const char *dot = recv_len ? "." : "";
    if (const char *path = vesk_arena_pos_path(r->x->arena, at))
        ct_errorf(r->x, r->emit->pos, "%s`%.*s%s%.*s` is already defined at %s:%u%s", word, int(recv_len), recv ? recv : "", dot,
                  cut(len), name, path, at.line, gen_suffix(r));
    else
        ct_errorf(r->x, r->emit->pos, "%s`%.*s%s%.*s` is already defined%s", word, int(recv_len), recv ? recv : "", dot, cut(len),
                  name, gen_suffix(r));
}

// The names the module declares at its top level, as an open-addressing set in the arena: a
// generator that emits thousands of declarations asks for each name in constant time. It holds
// every name the module had when the execution first asked and every name a replay added; a
// name it holds is looked up exactly.
struct NameSlot {
    // A null name marks an empty slot. The text is not copied, so a stored name must live as long
    // as the set.
    const char *name;
    u32 len;
};
thread_local NameSlot *g_names = nullptr;
thread_local u32 g_name_size = 0;  // a power of two, 0 before the first question
thread_local u32 g_name_count = 0;

// The u32 arithmetic wraps, so equal bytes give an equal hash for any length. Callers mask the
// result down to the table size.
u32 name_hash(const char *s, u32 n) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < n; i++) h = (h ^ u8(s[i])) * 16777619u;
    return h;
}

// Declared ahead because growing reinserts through names_put, which itself grows the table when it
// is half full.
bool names_put(Arena *a, const char *name, u32 len);

// Doubles the table, starting at 1024, and inserts the old names again, because their slots depend
// on the size. The names fill at most a quarter of the new table, so the reinsertion cannot
// trigger another growth.
bool names_grow(Arena *a) {
    u32 size = g_name_size ? g_name_size * 2 : 1024;
    NameSlot *old = g_names;
    u32 old_size = g_name_size;
    NameSlot *slots = vesk_arena_new_array<NameSlot>(a, size);
    if (!slots) return false;
    g_names = slots;
    g_name_size = size;
    // names_put counts the reinserted names again, so the count has to start from zero.
    g_name_count = 0;
    for (u32 i = 0; i < old_size; i++)
        if (old[i].name && !names_put(a, old[i].name, old[i].len)) return false;
    return true;
}

bool names_put(Arena *a, const char *name, u32 len) {
    if (!name) return true;
    // Keeps the table at most half full. In 1024 slots the 513th name gives 513 * 2 = 1026 and
    // grows the table to 2048 first. The free slots are what ends the probe loops here and in
    // names_have. A size of 0 also grows here.
    if ((g_name_count + 1) * 2 > g_name_size && !names_grow(a)) return false;
    // The mask replaces a division and wraps the probe at the end of the table. It needs a size
    // that is a power of two.
    u32 mask = g_name_size - 1;
    for (u32 i = name_hash(name, len) & mask;; i = (i + 1) & mask) {
        if (!g_names[i].name) {
            g_names[i] = NameSlot{name, len};
            g_name_count++;
            return true;
        }
        // A name that is already present counts as stored, so repeated puts do not fill the table.
        if (same(g_names[i].name, g_names[i].len, name, len)) return true;
    }
}

// Needs a table that exists: with size 0 the mask would have all bits set and g_names would be
// null. ct_name_free builds the set before it asks.
bool names_have(const char *name, u32 len) {
    u32 mask = g_name_size - 1;
    for (u32 i = name_hash(name, len) & mask;; i = (i + 1) & mask) {
        if (!g_names[i].name) return false;
        if (same(g_names[i].name, g_names[i].len, name, len)) return true;
    }
}

bool names_build(CtExec *x) {
    const AstModule *m = x->module;
    Arena *a = x->arena;
    // Allocates the table even when the module has no names at all, so g_name_size is nonzero
    // afterwards.
    bool ok = names_grow(a);
    // Methods are left out, because their names are taken within their receiver and not at the top
    // level.
    for (const AstFn *f = m->functions; f && ok; f = f->next)
        if (!f->receiver) ok = names_put(a, f->name, f->name_len);
    for (const AstConst *c = m->consts; c && ok; c = c->next) ok = names_put(a, c->name, c->name_len);
    for (const AstConst *g = m->globals; g && ok; g = g->next) ok = names_put(a, g->name, g->name_len);
    for (const AstStruct *s = m->structs; s && ok; s = s->next) ok = names_put(a, s->name, s->name_len);
    for (const AstEnum *e = m->enums; e && ok; e = e->next) ok = names_put(a, e->name, e->name_len);
    for (const AstTagged *t = m->taggeds; t && ok; t = t->next) ok = names_put(a, t->name, t->name_len);
    for (const AstUnion *u = m->unions; u && ok; u = u->next) ok = names_put(a, u->name, u->name_len);
    for (const AstAlias *al = m->aliases; al && ok; al = al->next) ok = names_put(a, al->name, al->name_len);
    for (const AstComponent *c = m->components; c && ok; c = c->next) ok = names_put(a, c->name, c->name_len);
    // An import takes its local name and also every symbol it lists by name.
    for (const AstImport *i = m->imports; i && ok; i = i->next) {
        ok = names_put(a, i->local, i->local_len);
        for (u32 k = 0; k < i->symbol_count && i->symbols && ok; k++) ok = names_put(a, i->symbols[k].name, i->symbols[k].name_len);
    }
    return ok;
}

// Tells whether a top-level name can be used and reserves it at once. Callers ask last, when the
// declaration is complete, and append it right after a true.
bool ct_name_free(CtReplay *r, const char *name, u32 len) {
    if (!g_name_size && !names_build(r->x)) {
        r->x->failed = 1;
        return false;
    }
    SrcPos at{};
    // A name missing from the set is free without a walk over the module's lists. A name in the
    // set is confirmed by the exact lookup, which also gives the position for the message. If that
    // lookup finds no declaration, the name still counts as free.
    if (!names_have(name, len) || !vesk_module_decl_named(r->x->module, name, len, &at)) {
        // The caller adds the declaration: its name is taken from now on.
        if (!names_put(r->x->arena, name, len)) {
            r->x->failed = 1;
            return false;
        }
        return true;
    }
    ct_duplicate(r, "", nullptr, 0, name, len, at);
    return false;
}

// Checks a name against the members of the struct or component whose block runs. In any other
// block there is nothing to compare and the answer is true. It reserves nothing: the member counts
// as taken once the caller has added it.
bool ct_member_free(CtReplay *r, const char *word, const char *name, u32 len) {
    const CtBlockCtx &b = *ct_block_ctx();
    bool taken = false;
    const char *owner = nullptr;
    u32 owner_len = 0;
    if (b.kind == CT_BLOCK_STRUCT && b.strukt) {
        owner = b.strukt->name;
        owner_len = b.strukt->name_len;
        for (u32 i = 0; i < b.strukt->field_count && !taken; i++) taken = same(b.strukt->fields[i].name, b.strukt->fields[i].name_len, name, len);
    } else if (b.kind == CT_BLOCK_COMPONENT && b.component) {
        const AstComponent *c = b.component;
        owner = c->name;
        owner_len = c->name_len;
        // Props, vars, states, events, slots and methods share one set of names, so an event
        // cannot take the name of a prop.
        for (u32 i = 0; i < c->prop_count && !taken; i++) taken = same(c->props[i].name, c->props[i].name_len, name, len);
        for (u32 i = 0; i < c->var_count && !taken; i++) taken = same(c->vars[i].name, c->vars[i].name_len, name, len);
        for (u32 i = 0; i < c->state_count && !taken; i++) taken = same(c->states[i].name, c->states[i].name_len, name, len);
        for (u32 i = 0; i < c->event_count && !taken; i++) taken = same(c->events[i].name, c->events[i].name_len, name, len);
        for (u32 i = 0; i < c->slot_count && !taken; i++) taken = same(c->slots[i].name, c->slots[i].name_len, name, len);
        for (const AstFn *f = c->methods; f && !taken; f = f->next) taken = same(f->name, f->name_len, name, len);
    }
    if (!taken) return true;
    ct_errorf(r->x, r->emit->pos, "%s `%.*s` is already declared in `%.*s`%s", word, cut(len), name, int(owner_len), owner,
              gen_suffix(r));
    return false;
}

// The last item each module list had after a replay appended to it, so that appending does not
// walk the list again; an item that has a successor by now is not the last one any more.
struct ListTail {
    // head is the address of the list's head pointer, which identifies the list even while it is
    // empty.
    void *head;
    void *tail;
};
// One slot per list that has been appended to. A list that finds no free slot is still appended to
// correctly, by a walk from its head.
thread_local ListTail g_tails[16];

// Appends item to the end of the list. The item's own next must be null, because it is not cleared
// here.
template <typename T> void append_list(T **head, T *item) {
    ListTail *slot = nullptr;
    // Picks the slot of this list, or else the first empty one. The scan goes on after an empty
    // slot because the list's own slot may come later and then takes precedence.
    for (ListTail &t : g_tails)
        if (t.head == head || (!slot && !t.head)) slot = &t;
    T **link = head;
    // Starts at the remembered tail when that is still the last item, and the walk below ends at
    // once. When something else has been linked after it, the walk starts from the head.
    if (slot && slot->head == head && slot->tail && !static_cast<T *>(slot->tail)->next) link = &static_cast<T *>(slot->tail)->next;
    while (*link) link = &(*link)->next;
    *link = item;
    // Remembers the new last item, or claims the empty slot for this list.
    if (slot) *slot = ListTail{head, item};
}

// Grows an arena array by one, copying the old items.
template <typename T> T *grow_one(CtReplay *r, T *items, u32 count) {
    // The last slot is left for the caller to fill. The old array is not touched, so until the
    // caller stores the new pointer and count, its owner is unchanged and an error can simply
    // return.
    T *out = vesk_arena_new_array<T>(r->x->arena, count + 1);
    if (!out) {
        r->x->failed = 1;
        return nullptr;
    }
    // With no items the source pointer may be null, which memcpy must not be given.
    if (count) std::memcpy(out, items, sizeof(T) * count);
    return out;
}

// The spliced name of a declaration, checked as an identifier when a word is given.
bool spliced_name(CtReplay *r, CtScope *scope, const char *word, const char **name, u32 *len) {
    *name = splice_name(r, scope, *name, *len, len);
    if (r->x->failed) return false;
    return !word || ct_ident_ok(r, word, *name, *len);
}

// Settling takes the row's index, computed from its place in the types array. A null row means
// that registering it failed, which is passed on as a failure of the execution.
void settle_row(CtReplay *r, CtTypeEntry *e) {
    if (e) ct_settle(r->x, i64(e - r->x->types));
    else r->x->failed = 1;
}

// The fields of a struct template: the written ones, then the field loop's per iteration.
bool struct_fields(CtReplay *r, CtScope *scope, const AstStruct *t, AstField **out, u32 *count) {
    // The clone leaves the template's fields as they are, so the same template can be replayed
    // again with other values.
    AstField *written = clone_splice_fields(r, scope, t->fields, t->field_count);
    if (r->x->failed) return false;
    *out = written;
    *count = t->field_count;
    // Without a field loop the written fields are the whole result.
    if (!t->ct_for_iterable || !t->ct_for_field_count) return true;
    CtScope *iters;
    u32 n;
    // Gives one scope per recorded iteration, so the splices of the looped fields read the values
    // of their own iteration.
    if (!ct_emit_iters(r, scope, t, t->pos, &iters, &n)) return false;
    u32 total = t->field_count + n * t->ct_for_field_count;
    if (total > 0xFFFFFFu) {
        vesk_ct_error(r->x, r->emit->pos, "@emit struct: too many fields");
        return false;
    }
    AstField *all = total ? vesk_arena_new_array<AstField>(r->x->arena, total) : nullptr;
    if (total && !all) {
        r->x->failed = 1;
        return false;
    }
    // The written fields keep the front. With 2 of them and 3 iterations of 2 fields there are 8
    // in all, and the iterations start at 2, 4 and 6.
    if (t->field_count) std::memcpy(all, written, sizeof(AstField) * t->field_count);
    u32 k = t->field_count;
    for (u32 i = 0; i < n; i++) {
        AstField *f = clone_splice_fields(r, &iters[i], t->ct_for_fields, t->ct_for_field_count);
        if (r->x->failed) return false;
        std::memcpy(all + k, f, sizeof(AstField) * t->ct_for_field_count);
        k += t->ct_for_field_count;
    }
    *out = all;
    *count = total;
    return true;
}

// "align", "packed" and "opaque" of a struct after splicing.
void struct_attrs(CtReplay *r, CtScope *scope, const AstStruct *t, AstStruct *s) {
    // t is the template with its arguments as written, s the copy with the splices filled in. Both
    // lists run in parallel: s gives the spliced argument, and t tells how it was written and
    // leads to the recorded value.
    for (u32 i = 0; i < s->attr_count && !r->x->failed; i++) {
        const AstAttrUse &u = s->attrs[i];
        if (u.module) continue;
        if (same(u.name, u.name_len, "packed", 6)) s->packed = 1;
        if (same(u.name, u.name_len, "opaque", 6)) s->opaque = 1;
        if (!same(u.name, u.name_len, "align", 5)) continue;
        if (u.arg_count != 1) {
            vesk_ct_error(r->x, u.pos, "@align requires a single integer argument");
            return;
        }
        i64 v;
        // Covers a number written in the source and a splice that has become one.
        if (u.args[0] && u.args[0]->kind == EXPR_INT) {
            v = i64(u.args[0]->int_lit.value);
        } else if (!ct_align_computed(t->attrs[i].args[0])) {
            // The argument contains a splice, or is absent, and did not turn into an integer. A
            // lone splice gave a value of the wrong kind, while a splice inside a larger
            // expression is a form the attribute does not take, so the two get different messages.
            const AstExpr *a = t->attrs[i].args[0];
            if (a && a->kind == EXPR_IDENT)
                vesk_ct_error(r->x, u.pos, "@align requires a single integer argument: the splice gives no integer");
            else
                vesk_ct_error(r->x, u.pos,
                              "@align requires a single integer argument: a splice stands for the whole argument (as "
                              "${n}), or the generator computes an expression without one (as n * 2)");
            return;
        } else {
            // The lookup uses the template's argument node, because that is the node the producer
            // reported. The clone in s is unknown to the log.
            CtValue cv = ct_emit_value(r, scope, t->attrs[i].args[0], u.pos);
            if (r->x->failed) return;
            if (cv.kind != CTV_INT) {
                vesk_ct_error(r->x, u.pos, "@align requires a single integer argument");
                return;
            }
            v = cv.i;
        }
        // A power of two has a single bit set, so v & (v - 1) is 0: 8 & 7 gives 0, while 12 & 11
        // gives 8 and is refused. Zero and negative values are caught by the first test.
        if (v < 1 || (v & (v - 1))) {
            vesk_ct_error(r->x, u.pos, "@align value must be a power of 2");
            return;
        }
        if (v > 16) {
            vesk_ct_error(r->x, u.pos, "@align value must be at most 16");
            return;
        }
        // With several @align attributes the last one decides, as each overwrites the value before
        // it.
        s->align = u32(v);
    }
}

void emit_struct(CtReplay *r, CtScope *scope) {
    const AstStruct *t = static_cast<const AstStruct *>(r->emit->emit->decl);
    AstStruct *s = vesk_arena_new<AstStruct>(r->x->arena);
    if (!s) {
        r->x->failed = 1;
        return;
    }
    *s = *t;
    // The struct copy also brought the template's list link, which must not lead into the module's
    // list.
    s->next = nullptr;
    // The field loop is expanded into plain fields below, so the copy must not keep the loop as
    // well.
    s->ct_for_iterable = nullptr;
    s->ct_for_fields = nullptr;
    s->ct_for_field_count = 0;
    s->ct_for_var = s->ct_for_idx = nullptr;
    s->ct_for_var_len = s->ct_for_idx_len = 0;
    if (!spliced_name(r, scope, nullptr, &s->name, &s->name_len)) return;
    if (!struct_fields(r, scope, t, &s->fields, &s->field_count)) return;
    s->attrs = clone_splice_attrs(r, scope, t->attrs, t->attr_count);
    struct_attrs(r, scope, t, s);
    // Asked last because it reserves the name. A struct that failed earlier leaves no reservation
    // behind.
    if (r->x->failed || !ct_name_free(r, s->name, s->name_len)) return;
    append_list(&r->x->module->structs, s);
    ct_emitted_add(s);
    // The type row repeats the fields and attributes of the new struct. It has to be filled before
    // settle_row runs on it.
    CtTypeEntry *e = reg_named(r->x, CT_STRUCT, s->name, s->name_len);
    if (e) {
        e->fields = s->fields;
        e->field_count = s->field_count;
        e->attrs = s->attrs;
        e->attr_count = s->attr_count;
        e->align = 1;
        e->decl = s;
    }
    settle_row(r, e);
}

// Emits a compile-time function. Its name, parameters and result type are spliced, but the body
// stays the template's own, shared and not cloned.
void emit_generator(CtReplay *r, CtScope *scope, const AstFn *t) {
    if (!ct_module_level(r, "@vesk fn")) return;
    AstFn *f = vesk_arena_new<AstFn>(r->x->arena);
    if (!f) {
        r->x->failed = 1;
        return;
    }
    *f = *t;
    f->next = nullptr;
    if (!spliced_name(r, scope, "@vesk fn", &f->name, &f->name_len)) return;
    if (t->param_count) {
        // A new array is needed because the struct copy still points at the template's parameters,
        // and writing the splices there would change the template.
        f->params = vesk_arena_new_array<AstParam>(r->x->arena, t->param_count);
        if (!f->params) {
            r->x->failed = 1;
            return;
        }
        for (u32 i = 0; i < t->param_count; i++) {
            f->params[i] = t->params[i];
            // A name without a dollar sign is kept as copied above.
            if (ct_has_dollar(t->params[i].name, t->params[i].name_len))
                f->params[i].name = splice_name(r, scope, t->params[i].name, t->params[i].name_len, &f->params[i].name_len);
            f->params[i].type = splice_type_ref(r, scope, t->params[i].type);
            f->params[i].default_ = clone_splice_expr(r, scope, t->params[i].default_);
        }
    }
    f->ret = splice_type_ref(r, scope, t->ret);
    if (r->x->failed || !ct_name_free(r, f->name, f->name_len)) return;
    append_list(&r->x->module->functions, f);
}

void emit_fn(CtReplay *r, CtScope *scope) {
    const AstFn *t = static_cast<const AstFn *>(r->emit->emit->decl);
    // A compile-time function keeps its body unexpanded, so it takes a path of its own.
    if (t->comptime) {
        emit_generator(r, scope, t);
        return;
    }
    AstFn *f = clone_splice_fn(r, scope, t);
    if (!f || r->x->failed) return;
    AstModule *m = r->x->module;
    // The library of the last @emit @link of this execution goes before whatever the template
    // carried.
    if (f->extern_ && g_link) {
        f->link_lib = g_link;
        f->link_lib_len = g_link_len;
    }
    // An extern needs a library from somewhere, except in a host module or a runtime module, where
    // it may go without.
    if (f->extern_ && !f->link_lib && !m->host_module && !m->runtime) {
        ct_errorf(r->x, r->emit->pos,
                  "extern fn '%.*s' has no library: an emitted extern binds to the `@emit @link(\"...\")` its @vesk block ran "
                  "before it, or to a module-level @link written before the block",
                  cut(f->name_len), f->name);
        return;
    }
    const CtBlockCtx &b = *ct_block_ctx();
    // In a component's block a plain function becomes a method of the component, and its name is
    // checked against the members instead of the module. With a receiver it goes to the module's
    // functions as a method of that type.
    if (b.kind == CT_BLOCK_COMPONENT && b.component && !f->receiver) {
        if (!ct_member_free(r, "fn", f->name, f->name_len)) return;
        append_list(&b.component->methods, f);
        return;
    }
    if (f->receiver) {
        const TypeRef *rhs = f->param_count > 1 ? f->params[1].type : nullptr;
        // For names such as `op_add` the type of the second parameter takes part in the lookup, so
        // one receiver can have the same operator for different right-hand types. For other
        // methods the name alone decides.
        bool op = f->name_len > 3 && std::memcmp(f->name, "op_", 3) == 0;
        if (AstFn *old = vesk_module_method_named(m, f->receiver, f->receiver_len, f->name, f->name_len, op ? rhs : nullptr)) {
            ct_duplicate(r, "method ", f->receiver, f->receiver_len, f->name, f->name_len, old->pos);
            return;
        }
    } else if (!ct_name_free(r, f->name, f->name_len)) {
        return;
    }
    append_list(&m->functions, f);
}

void emit_const(CtReplay *r, CtScope *scope) {
    const AstConst *t = static_cast<const AstConst *>(r->emit->emit->decl);
    AstConst *c = vesk_arena_new<AstConst>(r->x->arena);
    if (!c) {
        r->x->failed = 1;
        return;
    }
    *c = *t;
    c->next = nullptr;
    if (!spliced_name(r, scope, nullptr, &c->name, &c->name_len)) return;
    c->type = splice_type_ref(r, scope, t->type);
    const AstExpr *init = t->init;
    // When splicing gives a plain string, that string becomes the initializer. Otherwise the copy
    // keeps the template's expression.
    if (init && init->kind == EXPR_INTERP) {
        AstExpr *s = splice_string_interp(r, scope, init);
        if (!s) return;
        if (s->kind == EXPR_STRING) c->init = s;
    } else if (init && init->kind == EXPR_IDENT && ct_has_dollar(init->ident.name, init->ident.name_len)) {
        // The whole initializer is one splice, so its value can become a literal of the declared
        // type. When there is no value or no literal for it, the spliced clone of the expression
        // is used.
        CtValue v = whole_splice(r, scope, init->ident.name, init->ident.name_len);
        AstExpr *lit = v.kind ? ct_value_to_expr(r, v, init->pos, c->type) : nullptr;
        c->init = lit ? lit : clone_splice_expr(r, scope, init);
    } else if (init) {
        // Here the producer reported the value of the entire expression, for example `n * 2`, so
        // the const gets the computed result and not the expression.
        CtValue v = ct_emit_value(r, scope, init, init->pos);
        AstExpr *lit = ct_value_to_expr(r, v, init->pos, c->type);
        if (lit) c->init = lit;
    }
    if (r->x->failed || !ct_name_free(r, c->name, c->name_len)) return;
    append_list(&r->x->module->consts, c);
}

// The initial value of an emitted variable: its recorded bool or int as a literal, else the
// template's expression.
AstExpr *var_init(CtReplay *r, CtScope *scope, const AstCompVar *t, const TypeRef *type) {
    // Returns nullptr both for a variable without an initializer and on failure. The caller tells
    // them apart by the failed flag.
    const AstExpr *init = t->init;
    if (!init) return nullptr;
    if (init->kind == EXPR_NULL) return const_cast<AstExpr *>(init);
    if (init->kind == EXPR_IDENT && ct_has_dollar(init->ident.name, init->ident.name_len)) {
        // One splice: its value as a literal of the declared type, as for a const.
        CtValue v = whole_splice(r, scope, init->ident.name, init->ident.name_len);
        AstExpr *lit = v.kind ? ct_value_to_expr(r, v, init->pos, type) : nullptr;
        // A literal ends the search. Without one and without an error, the splice is handled as an
        // expression just below.
        if (lit || r->x->failed) return lit;
    }
    if (init->kind == EXPR_CALL || (init->kind == EXPR_IDENT && ct_has_dollar(init->ident.name, init->ident.name_len)))
        return clone_splice_expr(r, scope, init);
    // A scope need not have a frame of its own, so the nearest enclosing one that has a frame is
    // used.
    CtFrame *frame = nullptr;
    for (CtScope *s = scope; s && !frame; s = s->parent) frame = s->frame;
    // A missing value is no error here, because the producer reports an initializer just when the
    // block can evaluate it and wants it. The log is therefore asked directly, and the expression
    // serves as the fallback.
    if (CtValue *v = vesk_ct_frame_get(frame, init)) {
        if (v->kind == CTV_BOOL || v->kind == CTV_INT) return ct_value_to_expr(r, *v, init->pos, type);
    }
    return clone_splice_expr(r, scope, init);
}

// Where an emitted component member came from, besides the @emit it stands at: the call of
// the generator that emitted it (zero when no generator runs).
SrcPos member_origin(const CtReplay *r) { return r->x->gen.name ? r->x->gen.pos : SrcPos{}; }

// Where an emitted member is declared: its place in the template, else the @emit's.
SrcPos member_pos(const CtReplay *r, SrcPos written) { return written.path_id ? written : r->emit->pos; }

// Has three destinations: a var in a component's block becomes a member, a variable in a function
// body's block becomes a local after the block, and the rest become globals of the module. A let
// in a component's block is among the rest.
void emit_var(CtReplay *r, CtScope *scope, bool let) {
    const char *word = let ? "let" : "var";
    const AstCompVar *t = static_cast<const AstCompVar *>(r->emit->emit->decl);
    if (!ct_var_scope(r, word)) return;
    CtBlockCtx &b = *ct_block_ctx();
    const char *name = t->name;
    u32 len = t->name_len;
    // The name and length are local copies, so splicing does not write into the template.
    if (!spliced_name(r, scope, nullptr, &name, &len)) return;
    TypeRef *type = splice_type_ref(r, scope, t->type);
    if (b.kind == CT_BLOCK_COMPONENT && !let) {
        // The count is kept per block in the block context, apart from the component's own total.
        if (b.vars >= kCtBlockMembers) {
            vesk_ct_error(r->x, r->emit->pos, "@emit var: too many emitted vars");
            return;
        }
        if (!ct_ident_ok(r, "var", name, len) || !ct_member_free(r, "var", name, len)) return;
        AstComponent *c = b.component;
        // The grown array is stored in the component after the initializer has been cloned. An
        // error in between leaves the component as it was.
        AstCompVar *vars = grow_one(r, c->vars, c->var_count);
        if (!vars) return;
        AstCompVar &v = vars[c->var_count];
        v = AstCompVar{};
        v.name = name;
        v.name_len = len;
        v.type = type;
        // The initial value stays code, run when an instance is made; only its splices are
        // filled in.
        v.init = t->init ? clone_splice_expr(r, scope, t->init) : nullptr;
        if (r->x->failed) return;
        v.pos = member_pos(r, t->pos);
        v.origin = member_origin(r);
        v.emitted = 1;
        c->vars = vars;
        c->var_count++;
        b.vars++;
        return;
    }
    AstExpr *init = var_init(r, scope, t, type);
    if (r->x->failed) return;
    if (b.kind == CT_BLOCK_FN && b.fn_block) {
        // A local of the function: it follows the block (and what the block emitted before).
        AstStmt *s = vesk_arena_new<AstStmt>(r->x->arena);
        if (!s) {
            r->x->failed = 1;
            return;
        }
        s->kind = let ? STMT_LET : STMT_VAR;
        s->pos = r->emit->pos;
        s->let.name = name;
        s->let.name_len = len;
        s->let.type = type;
        s->let.init = init;
        // Emitted locals go in behind one another. For a block B followed by x, emitting a and
        // then b gives B, a, b, x. Linking after B each time would reverse them to B, b, a, x.
        AstStmt *after = b.fn_tail ? b.fn_tail : b.fn_block;
        s->next = after->next;
        after->next = s;
        // The next local emitted by this block is linked after this one.
        b.fn_tail = s;
        return;
    }
    AstConst *g = vesk_arena_new<AstConst>(r->x->arena);
    if (!g) {
        r->x->failed = 1;
        return;
    }
    g->pos = r->emit->pos;
    g->name = name;
    g->name_len = len;
    g->type = type;
    g->init = init;
    g->pub = r->emit->emit->pub;
    // Globals of both kinds share the AstConst type. This flag is what separates a var from a let.
    g->mutable_ = !let;
    // The name is tested after everything else has succeeded, since the test also reserves it.
    if (!ct_name_free(r, name, len)) return;
    append_list(&r->x->module->globals, g);
}

// Inserts a field into the struct whose block runs, and brings along what depends on field
// indexes: the block's insertion point, the recorded positions and the type rows of the struct.
void emit_field(CtReplay *r, CtScope *scope) {
    CtBlockCtx &b = *ct_block_ctx();
    if (b.kind != CT_BLOCK_STRUCT || !b.strukt) {
        vesk_ct_error(r->x, r->emit->pos, "@emit field outside of struct @vesk block");
        return;
    }
    const AstField *t = static_cast<const AstField *>(r->emit->emit->decl);
    AstStruct *s = b.strukt;
    if (b.fields >= kCtBlockFields) {
        vesk_ct_error(r->x, r->emit->pos, "@emit field: too many emitted fields");
        return;
    }
    AstField f = *t;
    if (!spliced_name(r, scope, nullptr, &f.name, &f.name_len)) return;
    f.type = splice_type_ref(r, scope, t->type);
    f.default_ = clone_splice_expr(r, scope, t->default_);
    if (r->x->failed || !ct_member_free(r, "field", f.name, f.name_len)) return;
    // Allocates room for one more field while the struct still uses its old array, so a failure
    // here changes nothing.
    AstField *fields = grow_one(r, s->fields, s->field_count);
    if (!fields) return;
    // The field goes where the block stands, after the fields it emitted before.
    u32 at = b.field_at <= s->field_count ? b.field_at : s->field_count;
    // Opens a gap at the insertion point. With 3 fields and at = 1, fields 1 and 2 move to 2 and
    // 3, and the new field takes index 1. The ranges overlap, which is why this is memmove.
    std::memmove(fields + at + 1, fields + at, sizeof(AstField) * (s->field_count - at));
    fields[at] = f;
    s->fields = fields;
    s->field_count++;
    // Advancing the point keeps emitted fields in the order of their @emit statements.
    b.field_at = at + 1;
    b.fields++;
    // Recorded positions beyond the insertion point move up with the fields behind it. A position
    // equal to it stays.
    for (u32 i = 0; i < s->vesk_position_count; i++)
        if (s->vesk_positions[i] > at) s->vesk_positions[i]++;
    // A type row holds its own field pointer and count, which would still describe the old array.
    // Every row of this struct is updated, and its settle mark is cleared because the fields have
    // changed.
    for (u32 i = 0; i < r->x->type_count; i++)
        if (r->x->types[i].decl == s) {
            r->x->types[i].fields = s->fields;
            r->x->types[i].field_count = s->field_count;
            r->x->types[i].settle = 0;
        }
}

// The description of a variant: its spliced expression when it became a string, else its
// recorded value, which must be a string.
bool variant_desc(CtReplay *r, CtScope *scope, AstEnumVariant *v, const AstEnumVariant *t) {
    // t is the template's variant, whose description node the log knows, and v the copy that
    // receives the text. A variant without a description expression keeps the text it was copied
    // with.
    if (!t->desc_expr) return true;
    AstExpr *s = t->desc_expr->kind == EXPR_INTERP ? splice_string_interp(r, scope, t->desc_expr) : nullptr;
    if (r->x->failed) return false;
    if (s && s->kind == EXPR_STRING) {
        v->desc = s->string_lit.text;
        v->desc_len = s->string_lit.text_len;
    } else {
        // Reached when the description is no interpolated string or still has a part that is not a
        // splice. The producer then reported its value as a whole.
        CtValue cv = ct_emit_value(r, scope, t->desc_expr, t->desc_expr->pos);
        if (r->x->failed) return false;
        if (cv.kind != CTV_STRING) {
            vesk_ct_error(r->x, r->emit->pos, "@emit enum: a description is a string known at compile time");
            return false;
        }
        v->desc = cv.text;
        v->desc_len = cv.len;
    }
    // The text is final now, so the expression must not remain beside it.
    v->desc_expr = nullptr;
    return true;
}

void emit_enum(CtReplay *r, CtScope *scope) {
    u32 kind = ct_block_ctx()->kind;
    if (kind == CT_BLOCK_STRUCT || kind == CT_BLOCK_COMPONENT || kind == CT_BLOCK_THREAD) {
        vesk_ct_error(r->x, r->emit->pos, "@emit enum declares a module's enum: it runs in a module-level @vesk block");
        return;
    }
    const AstEnum *t = static_cast<const AstEnum *>(r->emit->emit->decl);
    AstEnum *e = vesk_arena_new<AstEnum>(r->x->arena);
    if (!e) {
        r->x->failed = 1;
        return;
    }
    *e = *t;
    // The copy gets neither the template's list link nor its variant loop, which is expanded into
    // ordinary variants below.
    e->next = nullptr;
    e->ct_for_iterable = nullptr;
    e->ct_for_variants = nullptr;
    e->ct_for_variant_count = 0;
    e->ct_for_var = e->ct_for_idx = nullptr;
    e->ct_for_var_len = e->ct_for_idx_len = 0;
    if (!spliced_name(r, scope, nullptr, &e->name, &e->name_len)) return;
    e->backing = splice_type_ref(r, scope, t->backing);
    CtScope *iters = nullptr;
    u32 n = 0;
    // Iterations are fetched just for a loop that has variants. Otherwise n stays 0 and the
    // written variants are all there is.
    if (t->ct_for_iterable && t->ct_for_variant_count && !ct_emit_iters(r, scope, t, t->pos, &iters, &n)) return;
    // Computed in 64 bits so that the product cannot wrap before the limit is tested: 70000
    // iterations of 70000 variants are 4900000000, more than a u32 holds.
    u64 total = u64(t->variant_count) + u64(n) * t->ct_for_variant_count;
    if (total > 0xFFFFFFu) {
        vesk_ct_error(r->x, r->emit->pos, "@emit enum: too many variants");
        return;
    }
    AstEnumVariant *vs = total ? vesk_arena_new_array<AstEnumVariant>(r->x->arena, u32(total)) : nullptr;
    if (total && !vs) {
        r->x->failed = 1;
        return;
    }
    u32 k = 0;
    // Written variants are spliced in the outer scope and keep the values they have in the
    // template.
    for (u32 i = 0; i < t->variant_count; i++, k++) {
        vs[k] = t->variants[i];
        if (!spliced_name(r, scope, nullptr, &vs[k].name, &vs[k].name_len) || !variant_desc(r, scope, &vs[k], &t->variants[i])) return;
    }
    // Looped variants are numbered on from the template's ct_for_next. If that is 3, two
    // iterations of two variants get 3, 4, 5 and 6.
    i64 next = t->ct_for_next;
    for (u32 it = 0; it < n; it++)
        for (u32 j = 0; j < t->ct_for_variant_count; j++, k++) {
            vs[k] = t->ct_for_variants[j];
            vs[k].value = next++;
            if (!spliced_name(r, &iters[it], nullptr, &vs[k].name, &vs[k].name_len) ||
                !variant_desc(r, &iters[it], &vs[k], &t->ct_for_variants[j]))
                return;
        }
    char text[320];
    // The names are checked after expansion, because a clash can arise between two iterations or
    // between the loop and the written variants.
    for (u32 i = 0; i < k; i++) {
        if (!ct_emit_ident(vs[i].name, vs[i].name_len)) {
            // Two names of up to 200 characters can exceed the buffer. snprintf then cuts the
            // message and still terminates it.
            std::snprintf(text, sizeof text, "@emit enum %.*s: variant name `%.*s` is not an identifier", cut(e->name_len), e->name,
                          cut(vs[i].name_len), vs[i].name);
            // The message is copied into the arena because the buffer is local to this function.
            vesk_ct_error(r->x, r->emit->pos, arena_fmt(r->x->arena, "%s", text));
            return;
        }
        for (u32 j = 0; j < i; j++)
            if (same(vs[j].name, vs[j].name_len, vs[i].name, vs[i].name_len)) {
                std::snprintf(text, sizeof text, "@emit enum %.*s: variant `%.*s` twice", cut(e->name_len), e->name, cut(vs[i].name_len),
                              vs[i].name);
                vesk_ct_error(r->x, r->emit->pos, arena_fmt(r->x->arena, "%s", text));
                return;
            }
    }
    e->variants = vs;
    e->variant_count = k;
    // Tested once the variants have passed, so an enum that is refused for them does not reserve
    // its name.
    if (!ct_name_free(r, e->name, e->name_len)) return;
    append_list(&r->x->module->enums, e);
    ct_emitted_add(e);
    // The row is filled before it is settled. A null row skips the filling and is turned into a
    // failure by settle_row.
    CtTypeEntry *row = reg_named(r->x, CT_ENUM, e->name, e->name_len);
    if (row) {
        row->enum_variants = e->variants;
        row->enum_variant_count = e->variant_count;
        row->decl = e;
    }
    settle_row(r, row);
}

void emit_tagged(CtReplay *r, CtScope *scope) {
    if (!ct_module_level(r, "tagged")) return;
    const AstTagged *t = static_cast<const AstTagged *>(r->emit->emit->decl);
    AstTagged *g = vesk_arena_new<AstTagged>(r->x->arena);
    if (!g) {
        r->x->failed = 1;
        return;
    }
    *g = *t;
    g->next = nullptr;
    if (!spliced_name(r, scope, "tagged", &g->name, &g->name_len)) return;
    if (t->variant_count) {
        // The copies get an array of their own, since the names, fields and attributes written
        // into it below would otherwise change the template.
        g->variants = vesk_arena_new_array<AstTaggedVariant>(r->x->arena, t->variant_count);
        if (!g->variants) {
            r->x->failed = 1;
            return;
        }
    }
    for (u32 i = 0; i < t->variant_count; i++) {
        AstTaggedVariant &v = g->variants[i];
        v = t->variants[i];
        if (!spliced_name(r, scope, "tagged", &v.name, &v.name_len)) return;
        // Compares with the variants done so far, whose names are already spliced. Two different
        // templates such as `$a` and `$b` can yield the same name.
        for (u32 j = 0; j < i; j++)
            if (same(g->variants[j].name, g->variants[j].name_len, v.name, v.name_len)) {
                ct_errorf(r->x, r->emit->pos, "@emit tagged %.*s: variant `%.*s` twice", cut(g->name_len), g->name, cut(v.name_len), v.name);
                return;
            }
        v.fields = clone_splice_fields(r, scope, t->variants[i].fields, t->variants[i].field_count);
        v.attrs = clone_splice_attrs(r, scope, t->variants[i].attrs, t->variants[i].attr_count);
    }
    // Also catches a failure left by the cloning of the variants' fields and attributes, which the
    // loop itself does not test.
    if (r->x->failed || !ct_name_free(r, g->name, g->name_len)) return;
    append_list(&r->x->module->taggeds, g);
    ct_emitted_add(g);
    settle_row(r, reg_tagged_entry(r->x, g));
}

void emit_union(CtReplay *r, CtScope *scope) {
    if (!ct_module_level(r, "union")) return;
    const AstUnion *t = static_cast<const AstUnion *>(r->emit->emit->decl);
    AstUnion *u = vesk_arena_new<AstUnion>(r->x->arena);
    if (!u) {
        r->x->failed = 1;
        return;
    }
    *u = *t;
    u->next = nullptr;
    if (!spliced_name(r, scope, "union", &u->name, &u->name_len)) return;
    // The result is tested together with the name below, before the union reaches the module's
    // list.
    u->fields = clone_splice_fields(r, scope, t->fields, t->field_count);
    if (r->x->failed || !ct_name_free(r, u->name, u->name_len)) return;
    append_list(&r->x->module->unions, u);
    CtTypeEntry *row = reg_named(r->x, CT_UNION, u->name, u->name_len);
    // Gives the row the cloned fields, which must be in place before it is settled.
    if (row) {
        row->fields = u->fields;
        row->field_count = u->field_count;
        row->decl = u;
    }
    settle_row(r, row);
}

void emit_alias(CtReplay *r, CtScope *scope) {
    if (!ct_module_level(r, "type")) return;
    const AstAlias *t = static_cast<const AstAlias *>(r->emit->emit->decl);
    AstAlias *a = vesk_arena_new<AstAlias>(r->x->arena);
    if (!a) {
        r->x->failed = 1;
        return;
    }
    *a = *t;
    a->next = nullptr;
    if (!spliced_name(r, scope, "type", &a->name, &a->name_len)) return;
    a->type = splice_type_ref(r, scope, t->type);
    if (r->x->failed || !ct_name_free(r, a->name, a->name_len)) return;
    // An alias is added to the module's list and nowhere else: no type row is registered for it
    // here.
    append_list(&r->x->module->aliases, a);
}

void emit_attr(CtReplay *r, CtScope *scope) {
    if (!ct_module_level(r, "attr")) return;
    const AstAttrDecl *t = static_cast<const AstAttrDecl *>(r->emit->emit->decl);
    AstAttrDecl *a = vesk_arena_new<AstAttrDecl>(r->x->arena);
    if (!a) {
        r->x->failed = 1;
        return;
    }
    *a = *t;
    a->next = nullptr;
    if (!spliced_name(r, scope, "attr", &a->name, &a->name_len)) return;
    if (t->param_count) {
        // As with functions, the parameters move to a new array so that splicing leaves the
        // template's array alone.
        a->params = vesk_arena_new_array<AstAttrParam>(r->x->arena, t->param_count);
        if (!a->params) {
            r->x->failed = 1;
            return;
        }
        for (u32 i = 0; i < t->param_count; i++) {
            a->params[i] = t->params[i];
            if (ct_has_dollar(t->params[i].name, t->params[i].name_len))
                a->params[i].name = splice_name(r, scope, t->params[i].name, t->params[i].name_len, &a->params[i].name_len);
            a->params[i].type = splice_type_ref(r, scope, t->params[i].type);
        }
    }
    if (r->x->failed) return;
    // Attributes are compared with other attributes alone and not with the module's top-level
    // names. An attribute may therefore share its name with a function or a struct.
    for (const AstAttrDecl *d = r->x->module->attrs; d; d = d->next)
        if (same(d->name, d->name_len, a->name, a->name_len)) {
            ct_duplicate(r, "attribute ", nullptr, 0, a->name, a->name_len, d->pos);
            return;
        }
    append_list(&r->x->module->attrs, a);
}

void emit_test(CtReplay *r, CtScope *scope) {
    if (!ct_module_level(r, "test")) return;
    AstModule *m = r->x->module;
    // Without tests in the module the emit does nothing and is no error. The check of the block's
    // kind comes first, so a misplaced test is reported either way.
    if (!m->with_tests) return;
    const AstExpr *n = r->emit->emit->test_name;
    const char *name = nullptr;
    u32 len = 0;
    // A test name comes in three forms: a plain string, an interpolated string that splicing turns
    // into a string, or an expression whose recorded value must be a string.
    AstExpr *s = n && n->kind == EXPR_INTERP ? splice_string_interp(r, scope, n) : nullptr;
    if (r->x->failed) return;
    if (n && n->kind == EXPR_STRING) {
        name = n->string_lit.text;
        len = n->string_lit.text_len;
    } else if (s && s->kind == EXPR_STRING) {
        name = s->string_lit.text;
        len = s->string_lit.text_len;
    } else if (n) {
        CtValue v = ct_emit_value(r, scope, n, n->pos);
        if (r->x->failed) return;
        if (v.kind == CTV_STRING) {
            name = v.text;
            len = v.len;
        }
    }
    if (!name) {
        vesk_ct_error(r->x, r->emit->pos, "@emit test: the name is a string known at compile time");
        return;
    }
    // Room for the seven characters of "__test_", the name and the terminating zero: 7 + len + 1.
    char *fn_name = static_cast<char *>(vesk_arena_alloc(r->x->arena, len + 8, 1));
    const AstFn *t = static_cast<const AstFn *>(r->emit->emit->decl);
    if (!fn_name || !t) {
        r->x->failed = 1;
        return;
    }
    std::memcpy(fn_name, "__test_", 7);
    // Everything but ASCII letters and digits becomes an underscore, one for one, so the length
    // stays the same. The test "add: 1+2" becomes `__test_add__1_2`.
    for (u32 i = 0; i < len; i++) {
        char c = name[i];
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        fn_name[7 + i] = keep ? c : '_';
    }
    fn_name[7 + len] = 0;
    // The function names are compared, not the titles. Two titles that differ just in punctuation,
    // such as "a+b" and "a-b", both give `__test_a_b` and clash.
    for (const AstFn *f = m->functions; f; f = f->next)
        if (!f->receiver && same(f->name, f->name_len, fn_name, len + 7)) {
            const char *path = vesk_arena_pos_path(r->x->arena, f->pos);
            ct_errorf(r->x, r->emit->pos, "test \"%.*s\" is already defined at %s:%u%s", cut(len), name,
                      path ? path : "<unknown>", f->pos.line, gen_suffix(r));
            return;
        }
    // A block body is opened so that its statements form a plain chain, at the end of which the
    // return can be linked.
    AstStmt *body = t->body ? clone_splice_stmt(r, scope, t->body->kind == STMT_BLOCK ? t->body->block.stmts : t->body) : nullptr;
    if (r->x->failed) return;
    AstFn *f = vesk_arena_new<AstFn>(r->x->arena);
    AstStmt *block = vesk_arena_new<AstStmt>(r->x->arena);
    AstStmt *ret = vesk_arena_new<AstStmt>(r->x->arena);
    AstExpr *zero = ast_expr_new(r->x->arena, EXPR_INT, r->emit->pos);
    TypeRef *i64t = vesk_arena_new<TypeRef>(r->x->arena);
    if (!f || !block || !ret || !zero || !i64t) {
        r->x->failed = 1;
        return;
    }
    *f = *t;
    f->next = nullptr;
    f->name = fn_name;
    f->name_len = len + 7;
    i64t->kind = TYPE_PRIM;
    i64t->pos = r->emit->pos;
    i64t->prim.prim = TOK_KW_I64;
    // The test becomes a function that returns i64, and reaching its end returns 0 through the
    // statement built below.
    f->ret = i64t;
    ret->kind = STMT_RETURN;
    ret->pos = r->emit->pos;
    ret->return_.value = zero;
    block->kind = STMT_BLOCK;
    block->pos = t->body ? t->body->pos : r->emit->pos;
    if (body) {
        // The return has to follow the last statement, so the chain is walked to its end.
        AstStmt *tail = body;
        while (tail->next) tail = tail->next;
        tail->next = ret;
        block->block.stmts = body;
    } else {
        // An empty test consists of the return alone.
        block->block.stmts = ret;
    }
    f->body = block;
    append_list(&m->functions, f);
}

// Component members: each grows the component's list by one.
void emit_member(CtReplay *r, CtScope *scope, u32 kind) {
    static const char *const kWords[] = {"event", "slot", "state"};
    // Every kind that is neither an event nor a slot takes the last word. ct_emit_stmt calls this
    // for events, slots and states.
    const char *word = kWords[kind == EMIT_EVENT ? 0 : kind == EMIT_SLOT ? 1 : 2];
    AstComponent *c = ct_component_scope(r, word);
    if (!c) return;
    const void *decl = r->emit->emit->decl;
    SrcPos origin = member_origin(r);
    if (kind == EMIT_EVENT) {
        const AstEvent *t = static_cast<const AstEvent *>(decl);
        AstEvent e = *t;
        if (!spliced_name(r, scope, "event", &e.name, &e.name_len) || !ct_member_free(r, "event", e.name, e.name_len)) return;
        // The limit is on the component's total, so events written in the source count along with
        // the emitted ones.
        if (c->event_count >= 16) {
            vesk_ct_error(r->x, r->emit->pos, "too many events (max 16)");
            return;
        }
        if (t->param_count) {
            // The event was copied by value, but its params still point into the template until
            // this array replaces them.
            e.params = vesk_arena_new_array<AstEventParam>(r->x->arena, t->param_count);
            if (!e.params) {
                r->x->failed = 1;
                return;
            }
            for (u32 i = 0; i < t->param_count; i++) {
                e.params[i] = t->params[i];
                if (ct_has_dollar(t->params[i].name, t->params[i].name_len))
                    e.params[i].name = splice_name(r, scope, t->params[i].name, t->params[i].name_len, &e.params[i].name_len);
                e.params[i].type = splice_type_ref(r, scope, t->params[i].type);
            }
        }
        e.pos = member_pos(r, t->pos);
        e.origin = origin;
        // After a failed splice nothing is grown and the null ends the emit, so a half-built event
        // never reaches the component.
        AstEvent *list = r->x->failed ? nullptr : grow_one(r, c->events, c->event_count);
        if (!list) return;
        list[c->event_count] = e;
        c->events = list;
        c->event_count++;
    } else if (kind == EMIT_SLOT) {
        AstSlot s = *static_cast<const AstSlot *>(decl);
        if (!spliced_name(r, scope, "slot", &s.name, &s.name_len) || !ct_member_free(r, "slot", s.name, s.name_len)) return;
        if (c->slot_count >= 16) {
            vesk_ct_error(r->x, r->emit->pos, "too many slots (max 16)");
            return;
        }
        // A slot has just a name to splice, so the copied value needs no further cloning.
        s.pos = member_pos(r, s.pos);
        s.origin = origin;
        AstSlot *list = grow_one(r, c->slots, c->slot_count);
        if (!list) return;
        list[c->slot_count] = s;
        c->slots = list;
        c->slot_count++;
    } else {
        const AstState *t = static_cast<const AstState *>(decl);
        AstState s = *t;
        if (!spliced_name(r, scope, "state", &s.name, &s.name_len) || !ct_member_free(r, "state", s.name, s.name_len)) return;
        if (c->state_count >= 16) {
            vesk_ct_error(r->x, r->emit->pos, "too many state fields (max 16)");
            return;
        }
        // The initial value stays an expression with its splices filled in. It is not evaluated
        // here.
        s.init = clone_splice_expr(r, scope, t->init);
        s.pos = member_pos(r, t->pos);
        s.origin = origin;
        AstState *list = r->x->failed ? nullptr : grow_one(r, c->states, c->state_count);
        if (!list) return;
        list[c->state_count] = s;
        c->states = list;
        c->state_count++;
    }
}

void emit_prop(CtReplay *r, CtScope *scope) {
    CtBlockCtx &b = *ct_block_ctx();
    if (b.kind != CT_BLOCK_COMPONENT || !b.component) {
        vesk_ct_error(r->x, r->emit->pos, "@emit prop outside of component @vesk block");
        return;
    }
    // The limit applies to the props emitted by one block, counted in its context. The component's
    // own props are not part of it.
    if (b.props >= kCtBlockMembers) {
        vesk_ct_error(r->x, r->emit->pos, "@emit prop: too many emitted props");
        return;
    }
    AstComponent *c = b.component;
    const AstProp *t = static_cast<const AstProp *>(r->emit->emit->decl);
    AstProp p = *t;
    if (!spliced_name(r, scope, nullptr, &p.name, &p.name_len)) return;
    p.type = splice_type_ref(r, scope, t->type);
    p.default_ = clone_splice_expr(r, scope, t->default_);
    // Since spliced_name was given no word, the identifier test is made here, after the type and
    // default have been cloned without error.
    if (r->x->failed || !ct_ident_ok(r, "prop", p.name, p.name_len) || !ct_member_free(r, "prop", p.name, p.name_len)) return;
    p.pos = member_pos(r, t->pos);
    p.origin = member_origin(r);
    AstProp *list = grow_one(r, c->props, c->prop_count);
    if (!list) return;
    list[c->prop_count] = p;
    c->props = list;
    c->prop_count++;
    // Counted after the prop has been added, so a refused prop does not use up the block's limit.
    b.props++;
}

void emit_dispatch(CtReplay *r, CtScope *scope) {
    CtBlockCtx &b = *ct_block_ctx();
    if (b.kind != CT_BLOCK_COMPONENT || !b.component) {
        vesk_ct_error(r->x, r->emit->pos, "@emit @dispatch outside of component @vesk block");
        return;
    }
    if (b.dispatches >= kCtBlockMembers) {
        vesk_ct_error(r->x, r->emit->pos, "@emit @dispatch: too many emitted dispatches");
        return;
    }
    AstComponent *c = b.component;
    const AstDispatch *t = static_cast<const AstDispatch *>(r->emit->emit->decl);
    AstDispatch d = *t;
    // Passing a word makes spliced_name test the result as an identifier, too.
    if (!spliced_name(r, scope, "@dispatch", &d.name, &d.name_len)) return;
    if (t->param_count) {
        d.params = vesk_arena_new_array<AstParam>(r->x->arena, t->param_count);
        if (!d.params) {
            r->x->failed = 1;
            return;
        }
        for (u32 i = 0; i < t->param_count; i++) {
            d.params[i] = t->params[i];
            // Just the types of the parameters are spliced. Names and the remaining parts stay as
            // copied.
            d.params[i].type = splice_type_ref(r, scope, t->params[i].type);
        }
    }
    d.ret = splice_type_ref(r, scope, t->ret);
    if (r->x->failed) return;
    // An emitted dispatch takes a name the component's dispatches, written or emitted before
    // it, do not have yet.
    for (u32 i = 0; c->dispatches && i < c->dispatch_count; i++)
        if (same_text(c->dispatches[i].name, c->dispatches[i].name_len, d.name, d.name_len)) {
            ct_errorf(r->x, r->emit->pos, "duplicate dispatch '%.*s' in component '%.*s'", cut(d.name_len), d.name,
                      cut(c->name_len), c->name);
            return;
        }
    // Allocated after the duplicate test, with the component still on its old list until the new
    // entry is in place.
    AstDispatch *list = grow_one(r, c->dispatches, c->dispatch_count);
    if (!list) return;
    list[c->dispatch_count] = d;
    c->dispatches = list;
    c->dispatch_count++;
    b.dispatches++;
}

void emit_thread(CtReplay *r, CtScope *scope) {
    // Unlike most emits, this one extends neither the module nor a component: the new thread is
    // nested in the thread whose block runs.
    const CtBlockCtx &b = *ct_block_ctx();
    if (b.kind != CT_BLOCK_THREAD || !b.thread) {
        vesk_ct_error(r->x, r->emit->pos,
                      "@emit thread runs in a thread's @vesk block: a generated thread is nested in the thread that asks for it");
        return;
    }
    AstThread *t = clone_splice_thread(r, scope, static_cast<const AstThread *>(r->emit->emit->decl));
    if (!t || r->x->failed) return;
    // The cloned thread gets its link to the enclosing thread here, before it joins that thread's
    // nested list.
    t->parent = b.thread;
    append_list(&b.thread->nested, t);
}

// The emitted components that have @vesk blocks themselves, in the order of emission.
// ct_emitted_components hands the list out.
thread_local AstComponent **g_components = nullptr;  // in the arena of the execution
thread_local u32 g_component_count = 0;
thread_local u32 g_component_cap = 0;

void emit_component(CtReplay *r, CtScope *scope) {
    if (!ct_module_level(r, "component")) return;
    AstComponent *c = clone_splice_component(r, scope, static_cast<const AstComponent *>(r->emit->emit->decl));
    if (!c || r->x->failed) return;
    // The identifier is tested first, so a name that is no identifier is never reserved.
    if (!ct_ident_ok(r, "component", c->name, c->name_len) || !ct_name_free(r, c->name, c->name_len)) return;
    c->origin = member_origin(r);
    // A component without blocks of its own goes to the module and is not listed here.
    if (c->vesk_blocks) {
        if (g_component_count == g_component_cap) {
            u32 cap = g_component_cap ? g_component_cap * 2 : 8;
            AstComponent **grown = vesk_arena_new_array<AstComponent *>(r->x->arena, cap);
            if (!grown) {
                r->x->failed = 1;
                return;
            }
            // Growing moves the list to a new array and leaves the old one in the arena. A pointer
            // taken from ct_emitted_components before that does not see later additions.
            if (g_component_count) std::memcpy(grown, g_components, sizeof(AstComponent *) * g_component_count);
            g_components = grown;
            g_component_cap = cap;
        }
        g_components[g_component_count++] = c;
    }
    append_list(&r->x->module->components, c);
    CtTypeEntry *row = reg_named(r->x, CT_COMPONENT, c->name, c->name_len);
    if (!row) {
        r->x->failed = 1;
        return;
    }
    // A component's row gets a fixed size and alignment. It is not settled like the rows of
    // structs and enums.
    row->size = 8;
    row->align = 8;
}

// Selects the function for the template's kind. Those functions report problems through the
// execution's failed flag and have no result of their own.
void ct_emit_stmt(CtReplay *r, CtScope *scope) {
    const AstStmt *e = r->emit;
    // The three kinds named here work without a declaration. For the others the cast of decl would
    // give a null pointer, so they stop at this point.
    if (!e->emit->decl && e->emit->kind != EMIT_LINK && e->emit->kind != EMIT_DISPATCH_ENTRIES && e->emit->kind != EMIT_VIEW_ENTRIES) {
        vesk_ct_error(r->x, e->pos, "internal error: an @emit template without its declaration");
        return;
    }
    switch (e->emit->kind) {
    case EMIT_STRUCT: emit_struct(r, scope); break;
    case EMIT_FN: emit_fn(r, scope); break;
    case EMIT_CONST: emit_const(r, scope); break;
    case EMIT_FIELD: emit_field(r, scope); break;
    case EMIT_VAR: emit_var(r, scope, false); break;
    case EMIT_LET: emit_var(r, scope, true); break;
    case EMIT_ENUM: emit_enum(r, scope); break;
    case EMIT_TAGGED: emit_tagged(r, scope); break;
    case EMIT_UNION: emit_union(r, scope); break;
    case EMIT_TYPE: emit_alias(r, scope); break;
    case EMIT_ATTR: emit_attr(r, scope); break;
    case EMIT_TEST: emit_test(r, scope); break;
    case EMIT_EVENT:
    case EMIT_SLOT:
    case EMIT_STATE: emit_member(r, scope, e->emit->kind); break;
    case EMIT_PROP: emit_prop(r, scope); break;
    case EMIT_DISPATCH: emit_dispatch(r, scope); break;
    case EMIT_LINK:
        // Emits nothing itself. It sets the library for the extern functions that this execution
        // emits afterwards.
        g_link = e->emit->lib;
        g_link_len = e->emit->lib_len;
        break;
    case EMIT_THREAD: emit_thread(r, scope); break;
    case EMIT_COMPONENT: emit_component(r, scope); break;
    case EMIT_DISPATCH_ENTRIES: ct_errorf(r->x, e->pos, "%s is not available in this build", "@emit @dispatch_entries"); break;
    case EMIT_VIEW_ENTRIES: ct_errorf(r->x, e->pos, "%s is not available in this build", "@emit @view_entries"); break;
    default: vesk_ct_error(r->x, e->pos, "internal error: an @emit template of an unknown kind"); break;
    }
}

// The kinds for which a spliced visibility is accepted. pub_of must have a case for each of them,
// since vesk_ct_replay needs both answers.
bool has_visibility(u32 kind) {
    switch (kind) {
    case EMIT_STRUCT: case EMIT_FN: case EMIT_CONST: case EMIT_VAR: case EMIT_LET: case EMIT_ENUM: case EMIT_TAGGED:
    case EMIT_UNION: case EMIT_TYPE: case EMIT_COMPONENT: case EMIT_ATTR: return true;
    default: return false;
    }
}

// The pub flag of the template's declaration, by kind.
u8 *pub_of(const AstStmt *e) {
    void *d = e->emit->decl;
    if (!d) return nullptr;
    switch (e->emit->kind) {
    case EMIT_STRUCT: return &static_cast<AstStruct *>(d)->pub;
    case EMIT_FN: return &static_cast<AstFn *>(d)->pub;
    case EMIT_CONST: return &static_cast<AstConst *>(d)->pub;
    // A variable's flag is kept in the emit data and not in its declaration, and emit_var reads it
    // from there. The const is cast away because the replay overwrites the flag for a while.
    case EMIT_VAR: case EMIT_LET: return const_cast<u8 *>(&e->emit->pub);
    case EMIT_ENUM: return &static_cast<AstEnum *>(d)->pub;
    case EMIT_TAGGED: return &static_cast<AstTagged *>(d)->pub;
    case EMIT_UNION: return &static_cast<AstUnion *>(d)->pub;
    case EMIT_TYPE: return &static_cast<AstAlias *>(d)->pub;
    case EMIT_COMPONENT: return &static_cast<AstComponent *>(d)->pub;
    case EMIT_ATTR: return &static_cast<AstAttrDecl *>(d)->pub;
    default: return nullptr;
    }
}

}  // namespace

AstComponent *const *ct_emitted_components(u32 *count) {
    *count = g_component_count;
    return g_components;
}

// Drops all state that refers to one execution. The arrays lie in that execution's arena, so the
// pointers are forgotten and not freed. Left in place, they would make the next execution read
// names and list tails of the previous one.
void ct_emit_exec_reset() {
    g_names = nullptr;
    // A size of 0 makes the next ct_name_free build the set again from the module it is asked
    // about.
    g_name_size = g_name_count = 0;
    for (ListTail &t : g_tails) t = ListTail{};
    g_components = nullptr;
    g_component_count = g_component_cap = 0;
    g_link = nullptr;
    g_link_len = 0;
    ct_renames_reset();
}

// Returns -1 when no replay of this execution is running, 1 when the splice is a valid type, whose
// row goes to type, and 0 when the name was replaced by its spliced text.
i32 ct_emit_type_name(CtExec *x, const char **name, u32 *len, i64 *type) {
    if (!g_replay || g_replay->x != x) return -1;
    // The splice is first tried as a value, because a type value has to keep its identity and not
    // be reduced to text.
    CtValue v = whole_splice(g_replay, g_replay_scope, *name, *len);
    if (v.kind == CTV_TYPE && vesk_ct_type_valid(x, v.i)) {
        *type = v.i;
        return 1;
    }
    *name = splice_name(g_replay, g_replay_scope, *name, *len, len);
    return 0;
}

// Builds one declaration from the template and the log. Returns 0 on success and -1 when this
// replay failed, whether or not something had failed before it.
int vesk_ct_replay(CtExec *x, const AstStmt *emit, CtLog *log, const CtGenCtx *gen) {
    // The flag is cleared so that the steps below, which stop when it is set, react to their own
    // errors alone. The earlier state is merged back at the end.
    u8 was_failed = x->failed;
    x->failed = 0;
    // The generator context feeds the origins and the "emitted by the call" notes. A null gen
    // leaves the current one in place, and the restore at the end suits both cases.
    CtGenCtx saved_gen = gen ? ct_gen_install(x, *gen) : x->gen;
    CtReplay r{x, emit, log, 0, 0, 0};
    // The outermost scope reads from the root frame of the log. Scopes for loop iterations are
    // nested in it.
    CtScope scope{nullptr, vesk_ct_log_root(log)};
    u8 *pub = pub_of(emit);
    // The replay may overwrite the pub flag inside the template, which can be replayed again, so
    // the written value is kept for the restore below.
    u8 saved_pub = pub ? *pub : 0;
    bool go = true;
    if (emit->emit->pub_splice) {
        // The stored number is the splice's index plus one, so that 0 can mean no visibility
        // splice: 1 stands for splices[0].
        u32 k = emit->emit->pub_splice - 1;
        // An index outside the list gives a null splice, which is reported as a missing value
        // below.
        const AstEmitSplice *s = k < emit->emit->splice_count ? &emit->emit->splices[k] : nullptr;
        CtValue v = s ? ct_emit_value(&r, &scope, s->expr, s->pos) : CtValue{};
        if (!s && !x->failed) ct_emit_missing(&r, emit->pos);
        if (x->failed) {
            go = false;
        } else if (v.kind == CTV_BOOL) {
            // Written into the template before the declaration is built, so the copy made from the
            // template carries the flag along.
            if (has_visibility(emit->emit->kind) && pub) {
                *pub = u8(v.i != 0);
            } else {
                vesk_ct_error(x, emit->pos,
                              "only a module-level declaration has a visibility: `@emit $visible` goes before a fn, struct, enum, "
                              "const, var, ...");
                go = false;
            }
        } else {
            ct_errorf(x, emit->pos,
                      "the visibility of an emitted declaration is a compile-time bool (`@emit $visible fn ...`: pub when true), "
                      "not '%.*s'",
                      int(s->text_len), s->text);
            go = false;
        }
    }
    // The outer pair is kept because building this declaration can start another replay, and names
    // resolved afterwards must use the outer one again.
    CtReplay *outer = g_replay;
    CtScope *outer_scope = g_replay_scope;
    g_replay = &r;
    g_replay_scope = &scope;
    if (go) ct_emit_stmt(&r, &scope);
    g_replay = outer;
    g_replay_scope = outer_scope;
    // Runs whether or not the emit succeeded, as no path above returns early. The next replay
    // therefore starts from the visibility written in the source.
    if (pub) *pub = saved_pub;
    x->gen = saved_gen;
    bool failed = x->failed;
    // A failure from before this replay stays visible to the execution, while the return value
    // speaks of this replay alone.
    x->failed = u8(was_failed || failed);
    return failed ? -1 : 0;
}
