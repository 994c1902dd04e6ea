#include "check/duplicates.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/lookup.h"
#include "check/marks.h"
#include "check/names.h"
#include "check/report.h"
#include "front/src_paths.h"

namespace {

struct NameEntry {
    const char *name;
    u32 len;
    const char *receiver;  // set for a method
    u32 receiver_len;
    const TypeRef *rhs;    // an operator method's second parameter type
    u8 op;                 // an operator method
    SrcPos pos;
    const char *kind;      // the phrase naming what the name is
    u32 seq;               // order of collection
};

struct Member {
    const char *name;
    u32 len;
    const char *word;  // what the member is ("field", "prop" ...)
    SrcPos pos;
};

// A heap array that grows by doubling; freed with its owner.
template <typename T>
struct Grown {
    T *items = nullptr;
    u32 count = 0;
    u32 cap = 0;
    Grown() = default;
    Grown(const Grown &) = delete;
    Grown &operator=(const Grown &) = delete;
    ~Grown() { std::free(items); }
    bool push(const T &item) {
        if (count == cap) {
            u32 grown_cap = cap ? cap * 2 : 64;
            void *p = grown_cap > cap ? std::realloc(items, sizeof(T) * grown_cap) : nullptr;
            if (!p) return false;
            items = static_cast<T *>(p);
            cap = grown_cap;
        }
        items[count++] = item;
        return true;
    }
};

// The top-level names, in an arena of their own that is given back when the check ends: a
// large module's table is backed by huge pages, so filling it costs few page faults.
struct NameTable {
    Arena *arena = nullptr;
    NameEntry *items = nullptr;
    u32 count = 0;
    u32 cap = 0;
    NameTable() = default;
    NameTable(const NameTable &) = delete;
    NameTable &operator=(const NameTable &) = delete;
    ~NameTable() { vesk_arena_destroy(arena); }
    bool push(const NameEntry &item) {
        if (count == cap) {
            u32 grown_cap = cap ? cap * 2 : 64;
            void *p = arena && grown_cap > cap ? vesk_arena_realloc(arena, items, u64(cap) * sizeof(NameEntry),
                                                                    u64(grown_cap) * sizeof(NameEntry), alignof(NameEntry))
                                               : nullptr;
            if (!p) return false;
            items = static_cast<NameEntry *>(p);
            cap = grown_cap;
        }
        items[count++] = item;
        return true;
    }
};

struct DupCtx {
    Arena *arena;
    const ModuleDecls *d;
    DiagFn diag;
    void *user;
    bool failed;
    bool said_memory;
    NameTable names;
    Grown<Member> members;  // the container being compared
};

void name_error(DupCtx *c, SrcPos pos, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

void name_error(DupCtx *c, SrcPos pos, const char *fmt, ...) {
    c->failed = true;
    va_list ap;
    va_start(ap, fmt);
    tc_deliver_vformat(c->arena, c->diag, c->user, DIAG_ERROR, pos, 768, "a name is declared twice", fmt, ap);
    va_end(ap);
}

// A table the heap refused to grow: the check cannot vouch for the module, and says why.
void out_of_memory(DupCtx *c, SrcPos pos) {
    c->failed = true;
    if (c->said_memory || !c->diag) return;
    c->said_memory = true;
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.path = vesk_arena_pos_path(c->arena, pos);
    d.message = vesk_arena_oom_message();
    c->diag(&d, c->user);
}

void add_name(DupCtx *c, const char *name, u32 len, const char *kind, SrcPos pos, const char *receiver = nullptr,
              u32 receiver_len = 0, bool op = false, const TypeRef *rhs = nullptr) {
    if (!name || !len) return;
    NameEntry e{name, len, receiver, receiver_len, rhs, u8(op), pos, kind, c->names.count};
    if (!c->names.push(e)) out_of_memory(c, pos);
}

const char *path_or_unknown(const DupCtx *c, const SrcPos &p) {
    const char *path = vesk_arena_pos_path(c->arena, p);
    return path ? path : "<unknown>";
}

bool no_dot(const char *name, u32 len) { return len && name[0] != '.' && !std::memchr(name, '.', len); }

void collect_thread_names(DupCtx *c, const AstModule *m, const AstThread *t) {
    for (const AstConst *g = m->globals; g; g = g->next) {
        if (global_owner_thread(g) != t) continue;
        bool earlier = false;
        for (const AstConst *h = m->globals; h != g && !earlier; h = h->next)
            earlier = global_owner_thread(h) == t && same_text(h->name, h->name_len, g->name, g->name_len);
        if (!earlier) add_name(c, g->name, g->name_len, "the compiled name of a thread's state", g->pos);
    }
    for (u32 i = 0; t->method_fns && i < t->method_count; i++) {
        const AstFn *f = t->method_fns[i];
        if (!f) continue;
        bool taken = false;
        for (const AstConst *g = m->globals; g && !taken; g = g->next)
            taken = global_owner_thread(g) == t && same_text(g->name, g->name_len, f->name, f->name_len);
        for (u32 k = 0; k < i && !taken; k++)
            taken = t->method_fns[k] && same_text(t->method_fns[k]->name, t->method_fns[k]->name_len, f->name, f->name_len);
        if (!taken) add_name(c, f->name, f->name_len, "the compiled name of a thread's fn", f->pos);
    }
    for (const AstThread *n = t->nested; n; n = n->next) collect_thread_names(c, m, n);
}

template <typename L>
u32 count_list(const L *list) {
    u32 n = 0;
    for (; list; list = list->next) n++;
    return n;
}

u32 thread_names(const AstThread *t) {
    u32 n = 0;
    for (; t; t = t->next) n += 1 + t->method_count + thread_names(t->nested);
    return n;
}

// As many entries as the module can contribute, the compiled names of threads' state included.
u32 name_capacity(const DupCtx *c, const AstModule *m) {
    const ModuleDecls &d = *c->d;
    u32 n = decl_count(d.fns) + decl_count(d.consts) + 2 * decl_count(d.globals) + decl_count(d.structs) +
            decl_count(d.enums) + decl_count(d.taggeds) + decl_count(d.unions) + decl_count(d.aliases) +
            thread_names(m->threads);
    for (const AstImport *i = m->imports; i; i = i->next) n += i->symbols && i->symbol_count ? i->symbol_count : 1;
    for (const AstComponent *k = m->components; k; k = k->next) n += 1 + count_list(k->methods);
    return n;
}

// Slots of the hash that looks for a repeated key among n: a power of two, at most three
// quarters full.
// A slot of the repeat table: the key's hash beside its entry, so that a probe passing another
// key reads neither that entry nor its text.
struct RepeatSlot {
    u32 hash;
    u32 at;  // entry + 1; 0 marks a free slot
};

// At most half full: a new key, the usual case, ends its probe within a slot or two.
u32 repeat_slots(u32 n) {
    u32 cap = 16;
    while (cap < 0x80000000u && cap / 2 < n) cap *= 2;
    return cap;
}

void collect(DupCtx *c, const AstModule *m) {
    u32 n = name_capacity(c, m);
    // Room for the table and the hash slots of any_repeat, so that neither needs a second chunk.
    c->names.arena = vesk_arena_create(u64(n) * sizeof(NameEntry) + u64(repeat_slots(n)) * sizeof(RepeatSlot) + 4096);
    if (c->names.arena) {
        c->names.items = static_cast<NameEntry *>(vesk_arena_alloc(c->names.arena, u64(n ? n : 1) * sizeof(NameEntry), alignof(NameEntry)));
        c->names.cap = c->names.items ? (n ? n : 1) : 0;
    }
    for (const AstImport *i = m->imports; i; i = i->next) {
        if (i->origin != IMPORT_SOURCE || i->style) continue;
        if (i->symbols && i->symbol_count) {
            for (u32 k = 0; k < i->symbol_count; k++) add_name(c, i->symbols[k].name, i->symbols[k].name_len, "an import", i->pos);
        } else {
            add_name(c, i->local, i->local_len, "an import", i->pos);
        }
    }
    each_decl(c->d->fns, [&](const AstFn *f) {
        if (fn_is_stub(f) || f->test_intrinsic || fn_owner_thread(f)) return;
        if (f->receiver) {
            bool op = f->name_len >= 4 && std::memcmp(f->name, "op_", 3) == 0;
            const TypeRef *rhs = op && f->params && f->param_count >= 2 ? f->params[1].type : nullptr;
            add_name(c, f->name, f->name_len, "a method", f->pos, f->receiver, f->receiver_len, op, rhs);
        } else {
            add_name(c, f->name, f->name_len, vesk_fn_decl_phrase(f), f->pos);
        }
    });
    each_decl(c->d->consts, [&](const AstConst *k) {
        if (!const_is_stub(k)) add_name(c, k->name, k->name_len, "a const", k->pos);
    });
    each_decl(c->d->globals, [&](const AstConst *g) {
        if (!const_is_stub(g) && !global_owner_thread(g)) add_name(c, g->name, g->name_len, g->mutable_ ? "a var" : "a let", g->pos);
    });
    each_decl(c->d->structs, [&](const AstStruct *s) {
        if (!struct_is_stub(s)) add_name(c, s->name, s->name_len, "a struct", s->pos);
    });
    each_decl(c->d->enums, [&](const AstEnum *e) {
        if (!enum_is_stub(e)) add_name(c, e->name, e->name_len, "an enum", e->pos);
    });
    each_decl(c->d->taggeds, [&](const AstTagged *t) {
        if (!tagged_is_stub(t)) add_name(c, t->name, t->name_len, "a tagged union", t->pos);
    });
    each_decl(c->d->unions, [&](const AstUnion *u) { add_name(c, u->name, u->name_len, "a union", u->pos); });
    each_decl(c->d->aliases, [&](const AstAlias *a) {
        if (!alias_is_stub(a)) add_name(c, a->name, a->name_len, "a type alias", a->pos);
    });
    for (const AstComponent *k = m->components; k; k = k->next) {
        if (component_is_stub(k) || !no_dot(k->name, k->name_len)) continue;
        add_name(c, k->name, k->name_len, "a component", k->pos);
        for (const AstFn *f = k->methods; f; f = f->next) {
            char *compiled = static_cast<char *>(vesk_arena_alloc(c->arena, u64(k->name_len) + 2 + f->name_len, 1));
            if (!compiled) {
                out_of_memory(c, f->pos);
                continue;
            }
            std::memcpy(compiled, k->name, k->name_len);
            std::memcpy(compiled + k->name_len, "__", 2);
            if (f->name_len) std::memcpy(compiled + k->name_len + 2, f->name, f->name_len);
            add_name(c, compiled, k->name_len + 2 + f->name_len, "the compiled name of a component method", f->pos);
        }
    }
    for (const AstThread *t = m->threads; t; t = t->next) {
        add_name(c, t->name, t->name_len, "a thread", t->pos);
        collect_thread_names(c, m, t);
    }
}

// Plain names before methods; then receiver, then name, each shorter first and then bytewise;
// then collection order.
bool entry_before(const NameEntry &a, const NameEntry &b) {
    if ((a.receiver != nullptr) != (b.receiver != nullptr)) return !a.receiver;
    if (a.receiver_len != b.receiver_len) return a.receiver_len < b.receiver_len;
    if (a.receiver_len) {
        int r = std::memcmp(a.receiver, b.receiver, a.receiver_len);
        if (r) return r < 0;
    }
    if (a.len != b.len) return a.len < b.len;
    int r = std::memcmp(a.name, b.name, a.len);
    if (r) return r < 0;
    return a.seq < b.seq;
}

bool same_key(const NameEntry &a, const NameEntry &b) {
    if ((a.receiver != nullptr) != (b.receiver != nullptr)) return false;
    if (a.receiver && !same_text(a.receiver, a.receiver_len, b.receiver, b.receiver_len)) return false;
    return same_text(a.name, a.len, b.name, b.len);
}

bool in_one_file(const NameEntry &a, const NameEntry &b) {
    return a.pos.path_id && a.pos.path_id == b.pos.path_id && a.pos.line && b.pos.line;
}

// Source order within a file, collection order otherwise.
bool position_before(const NameEntry &a, const NameEntry &b) {
    if (in_one_file(a, b)) {
        if (a.pos.line != b.pos.line) return a.pos.line < b.pos.line;
        if (a.pos.col != b.pos.col) return a.pos.col < b.pos.col;
    }
    return a.seq < b.seq;
}

void order_run(NameEntry *run, u32 n) {
    bool one_file = true;
    for (u32 i = 1; i < n && one_file; i++) one_file = in_one_file(run[0], run[i]);
    if (one_file) {
        // One file throughout: the order is a plain sort by line, column and collection order.
        std::stable_sort(run, run + n, position_before);
        return;
    }
    for (u32 i = 1; i < n; i++) {
        NameEntry e = run[i];
        u32 k = i;
        while (k > 0 && position_before(e, run[k - 1])) {
            run[k] = run[k - 1];
            k--;
        }
        run[k] = e;
    }
}

void report_run(DupCtx *c, NameEntry *run, u32 n) {
    for (u32 i = 1; i < n; i++) {
        const NameEntry &e = run[i];
        const NameEntry *first = &run[0];
        if (e.op) {
            first = nullptr;
            for (u32 k = 0; k < i && !first; k++)
                if (type_eq(run[k].rhs, e.rhs)) first = &run[k];
            if (!first) continue;
            name_error(c, e.pos, "operator method `%.*s.%.*s` for this right-hand type is already defined at %s:%u",
                       int(e.receiver_len), e.receiver, int(e.len), e.name, path_or_unknown(c, first->pos), first->pos.line);
        } else if (e.receiver) {
            name_error(c, e.pos, "method `%.*s.%.*s` is already defined at %s:%u", int(e.receiver_len), e.receiver,
                       int(e.len), e.name, path_or_unknown(c, first->pos), first->pos.line);
        } else if (std::strcmp(e.kind, first->kind) == 0) {
            name_error(c, e.pos, "`%.*s` is already defined at %s:%u", int(e.len), e.name, path_or_unknown(c, first->pos),
                       first->pos.line);
        } else {
            name_error(c, e.pos, "`%.*s` is already defined at %s:%u, as %s", int(e.len), e.name,
                       path_or_unknown(c, first->pos), first->pos.line, first->kind);
        }
    }
}

u32 key_hash(const NameEntry &e) {
    // The name's hash, mixed with the receiver's for a method, so that a function and a method
    // of one name rarely meet.
    u32 h = name_hash(e.name, e.len);
    if (e.receiver) h ^= (name_hash(e.receiver, e.receiver_len) + 1u) * 0x9E3779B1u;
    return h;
}

// Whether any key is collected twice, in one hashed pass: a module without a duplicate, the
// usual case, needs no sort. True when the table cannot be had, so that the sort decides.
bool any_repeat(Arena *arena, const NameEntry *e, u32 n) {
    u32 cap = repeat_slots(n);
    RepeatSlot *slots = arena ? vesk_arena_new_array<RepeatSlot>(arena, cap) : nullptr;
    if (!slots) return true;
    for (u32 i = 0; i < n; i++) {
        if (i + 8 < n) __builtin_prefetch(e[i + 8].name);
        u32 h = key_hash(e[i]);
        for (u32 s = h & (cap - 1);; s = (s + 1) & (cap - 1)) {
            if (!slots[s].at) {
                slots[s] = RepeatSlot{h, i + 1};
                break;
            }
            if (slots[s].hash == h && same_key(e[slots[s].at - 1], e[i])) return true;
        }
    }
    return false;
}

void top_level(DupCtx *c) {
    NameEntry *e = c->names.items;
    u32 n = c->names.count;
    if (!any_repeat(c->names.arena, e, n)) return;
    std::sort(e, e + n, entry_before);
    for (u32 i = 0; i < n;) {
        u32 j = i + 1;
        while (j < n && same_key(e[i], e[j])) j++;
        if (j - i > 1) {
            order_run(e + i, j - i);
            report_run(c, e + i, j - i);
        }
        i = j;
    }
}

// The earlier member whose name member k repeats, or -1. Long lists are hashed.
i32 earlier_member(DupCtx *c, u32 k, NameIndex *index) {
    const Member &m = c->members.items[k];
    if (index) return name_index_find(index, m.name, m.len);
    for (u32 i = 0; i < k; i++)
        if (same_text(c->members.items[i].name, c->members.items[i].len, m.name, m.len)) return i32(i);
    return -1;
}

// A component's methods join its members only so that no member shares a method's name.
constexpr const char *kMethodWord = "method";

enum MemberForm {
    FORM_PLAIN,     // "_" may repeat; one wording
    FORM_WORDS,     // every name counts; the wording tells the two member words apart
};

// Compares the gathered members; each member that repeats an earlier name is reported once.
void compare_members(DupCtx *c, MemberForm form, const char *container, const char *cname, u32 clen, SrcPos at,
                     bool at_member) {
    u32 n = c->members.count;
    NameIndex index{};
    NameIndex *hashed = n > 64 && name_index_init(&index, c->arena, n) ? &index : nullptr;
    for (u32 k = 0; k < n; k++) {
        const Member &m = c->members.items[k];
        bool counts = m.name && m.len && (form == FORM_WORDS || !text_is(m.name, m.len, "_"));
        i32 prior = k && counts ? earlier_member(c, k, hashed) : -1;
        if (hashed && m.name) name_index_add(hashed, m.name, m.len, k);
        if (prior < 0) continue;
        SrcPos pos = at_member && m.pos.path_id && m.pos.line ? m.pos : at;
        const Member &p = c->members.items[prior];
        // Two methods of one name are the parser's report.
        if (p.word == kMethodWord && m.word == kMethodWord) continue;
        if (form == FORM_PLAIN || std::strcmp(p.word, m.word) == 0)
            name_error(c, pos, "%s `%.*s` is declared twice in %s `%.*s`", m.word, int(m.len), m.name, container,
                       int(clen), cname);
        else
            name_error(c, pos, "%s `%.*s` of %s `%.*s` has the name of its %s", m.word, int(m.len), m.name, container,
                       int(clen), cname, p.word);
    }
    c->members.count = 0;
}

void add_member(DupCtx *c, const char *name, u32 len, const char *word, SrcPos pos = SrcPos{}) {
    if (!c->members.push(Member{name, len, word, pos})) out_of_memory(c, pos);
}

void check_params(DupCtx *c, const AstParam *params, u32 count, const char *container, const char *cname, u32 clen,
                  SrcPos at) {
    for (u32 k = 0; params && k < count; k++) add_member(c, params[k].name, params[k].name_len, "parameter");
    compare_members(c, FORM_PLAIN, container, cname, clen, at, false);
}

void check_fields(DupCtx *c, const AstField *fields, u32 count, const char *container, const char *cname, u32 clen,
                  SrcPos at) {
    for (u32 k = 0; fields && k < count; k++) add_member(c, fields[k].name, fields[k].name_len, "field");
    compare_members(c, FORM_PLAIN, container, cname, clen, at, false);
}

bool ends_with(const char *s, u32 len, const char *suffix) {
    u32 n = u32(std::strlen(suffix));
    return len >= n && std::memcmp(s + len - n, suffix, n) == 0;
}

// A struct the threads desugaring made for a thread: "<compiled name>__State", or one whose
// rest ends in "__Task" or "__Fan".
bool thread_struct_of(const AstThread *t, const char *name, u32 len) {
    for (; t; t = t->next) {
        u32 g = t->gen_name_len;
        if (t->gen_name && len > g + 2 && std::memcmp(name, t->gen_name, g) == 0 && std::memcmp(name + g, "__", 2) == 0) {
            const char *rest = name + g + 2;
            u32 rest_len = len - g - 2;
            if (text_is(rest, rest_len, "State") || ends_with(rest, rest_len, "__Task") || ends_with(rest, rest_len, "__Fan"))
                return true;
        }
        if (thread_struct_of(t->nested, name, len)) return true;
    }
    return false;
}

bool thread_made_struct(const AstModule *m, const AstStruct *s) {
    if (m->tl_vars && m->tl_var_count && text_is(s->name, s->name_len, "__tl__State")) return true;
    if (s->name_len >= 13 && std::memcmp(s->name, "__thread_ev_", 12) == 0) return true;
    return thread_struct_of(m->threads, s->name, s->name_len);
}

void check_fn_params(DupCtx *c, const AstFn *f) {
    u32 count = f->params ? f->param_count : 0;
    if (!f->receiver) {
        check_params(c, f->params, count, "fn", f->name, f->name_len, f->pos);
        return;
    }
    char name[256];
    u32 len = 0;
    if (!join_dotted(name, sizeof name, f->receiver, f->receiver_len, f->name, f->name_len, &len)) {
        int n = std::snprintf(name, sizeof name, "%.*s.%.*s", int(f->receiver_len), f->receiver, int(f->name_len), f->name);
        len = n < 0 ? 0 : u32(n) < sizeof name ? u32(n) : u32(sizeof name - 1);
    }
    check_params(c, f->params, count, "method", name, len, f->pos);
}

void check_thread(DupCtx *c, const AstThread *t) {
    for (u32 k = 0; t->vars && k < t->var_count; k++)
        add_member(c, t->vars[k].name, t->vars[k].name_len, t->vars[k].mutable_ ? "var" : "let", t->vars[k].pos);
    for (u32 k = 0; t->events && k < t->event_count; k++)
        add_member(c, t->events[k].name, t->events[k].name_len, "event", t->events[k].pos);
    if (t->method_fns) {
        for (u32 k = 0; k < t->method_count; k++)
            add_member(c, t->method_names ? t->method_names[k] : nullptr, t->method_name_lens ? t->method_name_lens[k] : 0,
                       "fn", t->method_fns[k] ? t->method_fns[k]->pos : SrcPos{});
    } else {
        for (const AstFn *f = t->methods; f; f = f->next) add_member(c, f->name, f->name_len, "fn", f->pos);
    }
    for (const AstThread *n = t->nested; n; n = n->next) add_member(c, n->name, n->name_len, "nested thread", n->pos);
    compare_members(c, FORM_WORDS, "thread", t->name, t->name_len, t->pos, true);
    if (t->method_fns) {
        for (u32 k = 0; k < t->method_count; k++) {
            const AstFn *f = t->method_fns[k];
            if (!f) continue;
            const char *name = t->method_names ? t->method_names[k] : f->name;
            u32 len = t->method_names && t->method_name_lens ? t->method_name_lens[k] : f->name_len;
            check_params(c, f->params, f->params ? f->param_count : 0, "thread fn", name, len, f->pos);
        }
    } else {
        for (const AstFn *f = t->methods; f; f = f->next)
            check_params(c, f->params, f->params ? f->param_count : 0, "thread fn", f->name, f->name_len, f->pos);
    }
    for (const AstThread *n = t->nested; n; n = n->next) check_thread(c, n);
}

void check_component(DupCtx *c, const AstComponent *k) {
    for (u32 i = 0; k->props && i < k->prop_count; i++)
        add_member(c, k->props[i].name, k->props[i].name_len, "prop", k->props[i].pos);
    for (u32 i = 0; k->vars && i < k->var_count; i++) add_member(c, k->vars[i].name, k->vars[i].name_len, "var", k->vars[i].pos);
    for (u32 i = 0; k->states && i < k->state_count; i++)
        add_member(c, k->states[i].name, k->states[i].name_len, "state", k->states[i].pos);
    for (u32 i = 0; k->events && i < k->event_count; i++)
        add_member(c, k->events[i].name, k->events[i].name_len, "event", k->events[i].pos);
    for (u32 i = 0; k->slots && i < k->slot_count; i++)
        add_member(c, k->slots[i].name, k->slots[i].name_len, "slot", k->slots[i].pos);
    // `c.size` would name both a prop and a method.
    for (const AstFn *f = k->methods; f; f = f->next) add_member(c, f->name, f->name_len, kMethodWord, f->pos);
    // Each repeat is told at the member that repeats the name.
    compare_members(c, FORM_WORDS, "component", k->name, k->name_len, k->pos, true);
    // One name may stand for several dispatches of other signatures; the same one twice is a
    // repeat, written or emitted.
    for (u32 i = 1; k->dispatches && i < k->dispatch_count; i++) {
        const AstDispatch &d = k->dispatches[i];
        bool repeat = false;
        for (u32 p = 0; p < i && !repeat; p++) repeat = vesk_dispatch_same(&k->dispatches[p], &d);
        if (!repeat) continue;
        SrcPos at = d.pos.path_id && d.pos.line ? d.pos : k->pos;
        name_error(c, at, "dispatch `%.*s` is declared twice in component `%.*s`", int(d.name_len), d.name, int(k->name_len),
                   k->name);
    }
    for (u32 i = 0; k->events && i < k->event_count; i++) {
        const AstEvent &e = k->events[i];
        for (u32 p = 0; e.params && p < e.param_count; p++) add_member(c, e.params[p].name, e.params[p].name_len, "parameter");
        compare_members(c, FORM_PLAIN, "event", e.name, e.name_len, k->pos, false);
    }
    for (u32 i = 0; k->dispatches && i < k->dispatch_count; i++) {
        const AstDispatch &d = k->dispatches[i];
        check_params(c, d.params, d.params ? d.param_count : 0, "dispatch", d.name, d.name_len, d.pos);
    }
    for (const AstFn *f = k->methods; f; f = f->next)
        check_params(c, f->params, f->params ? f->param_count : 0, "method", f->name, f->name_len, f->pos);
}

void attributes(DupCtx *c, const AstModule *m) {
    u32 count = 0;
    for (const AstAttrDecl *a = m->attrs; a; a = a->next) count++;
    // Earlier declarations by name; a long list is hashed.
    NameIndex index{};
    const AstAttrDecl **seen = count > 64 ? vesk_arena_new_array<const AstAttrDecl *>(c->arena, count) : nullptr;
    bool hashed = seen && name_index_init(&index, c->arena, count);
    u32 at = 0;
    for (const AstAttrDecl *a = m->attrs; a; a = a->next, at++) {
        const AstAttrDecl *prior = nullptr;
        if (hashed) {
            i32 k = name_index_find(&index, a->name, a->name_len);
            if (k >= 0) prior = seen[k];
            seen[at] = a;
            name_index_add(&index, a->name, a->name_len, at);
        } else {
            for (const AstAttrDecl *b = m->attrs; b != a && !prior; b = b->next)
                if (same_text(b->name, b->name_len, a->name, a->name_len)) prior = b;
        }
        if (prior)
            name_error(c, a->pos, "attribute `@%.*s` is already defined at %s:%u", int(a->name_len), a->name,
                       path_or_unknown(c, prior->pos), prior->pos.line);
        for (u32 k = 0; a->params && k < a->param_count; k++) add_member(c, a->params[k].name, a->params[k].name_len, "parameter");
        compare_members(c, FORM_PLAIN, "attribute", a->name, a->name_len, a->pos, false);
    }
}

void members(DupCtx *c, const AstModule *m) {
    each_decl_with(c->d->fns, decl_params, [&](const AstFn *f) {
        if (!fn_is_stub(f) && !f->test_intrinsic) check_fn_params(c, f);
    });
    each_decl_with(c->d->structs, decl_fields, [&](const AstStruct *s) {
        if (!struct_is_stub(s) && !thread_made_struct(m, s))
            check_fields(c, s->fields, s->field_count, "struct", s->name, s->name_len, s->pos);
    });
    each_decl(c->d->unions, [&](const AstUnion *u) {
        check_fields(c, u->fields, u->field_count, "union", u->name, u->name_len, u->pos);
    });
    each_decl_with(c->d->enums, [](const AstEnum *e) { return e->variants; }, [&](const AstEnum *e) {
        if (enum_is_stub(e)) return;
        for (u32 k = 0; e->variants && k < e->variant_count; k++)
            add_member(c, e->variants[k].name, e->variants[k].name_len, "variant");
        compare_members(c, FORM_PLAIN, "enum", e->name, e->name_len, e->pos, false);
    });
    each_decl(c->d->taggeds, [&](const AstTagged *t) {
        if (tagged_is_stub(t)) return;
        for (u32 v = 0; t->variants && v < t->variant_count; v++) {
            const AstTaggedVariant &var = t->variants[v];
            check_fields(c, var.fields, var.field_count, "variant", var.name, var.name_len, t->pos);
        }
        for (u32 v = 0; t->variants && v < t->variant_count; v++)
            add_member(c, t->variants[v].name, t->variants[v].name_len, "variant");
        compare_members(c, FORM_PLAIN, "tagged union", t->name, t->name_len, t->pos, false);
    });
    for (const AstComponent *k = m->components; k; k = k->next)
        if (!component_is_stub(k) && no_dot(k->name, k->name_len)) check_component(c, k);
    for (const AstThread *t = m->threads; t; t = t->next) check_thread(c, t);
    attributes(c, m);
}

}  // namespace

bool vesk_check_declarations(Arena *arena, AstModule *module, DiagFn diag, void *user) {
    if (!module) return true;
    ModuleDecls decls;
    gather_module_decls(arena, module, &decls);
    return check_declarations_with(arena, module, decls, diag, user);
}

bool check_declarations_with(Arena *arena, AstModule *module, const ModuleDecls &decls, DiagFn diag, void *user) {
    if (!module) return true;
    DupCtx c{arena, &decls, diag, user, false, false, {}, {}};
    collect(&c, module);
    top_level(&c);
    members(&c, module);
    return !c.failed;
}
