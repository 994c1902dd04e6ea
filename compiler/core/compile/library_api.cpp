// The library interface text: written from the library's modules, and compared line by line
// between an old and a new build.
#include "compile/library_api.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "check/marks.h"
#include "front/utf8.h"
#include "comptime/module_api.h"

namespace {

// ---- Writing ----

// "<kind><id>.<name>", in pieces: names are not cut, however long.
void decl(ApiBuf *b, const char *kind, const char *id, u32 il, const char *name, u32 nl) {
    ab_puts(b, kind);
    ab_put(b, id, il);
    ab_puts(b, ".");
    ab_put(b, name, nl);
}

// "<kind><id>.<component> <member>".
void member_decl(ApiBuf *b, const char *kind, const char *id, u32 il, const AstComponent *c, const char *name, u32 nl) {
    decl(b, kind, id, il, c->name, c->name_len);
    ab_puts(b, " ");
    ab_put(b, name, nl);
}

void params_out(ApiBuf *b, const AstFn *f, bool method) {
    bool first = !method;
    for (u32 i = 0; i < f->param_count; i++) {
        const AstParam &p = f->params[i];
        // A receiver written as a first parameter is the receiver already on the line.
        if (method && i == 0 && p.name_len == 4 && std::memcmp(p.name, "self", 4) == 0) continue;
        if (!first) ab_puts(b, ", ");
        first = false;
        if (p.keeps) ab_puts(b, "@keeps ");
        ab_put(b, p.name, p.name_len);
        ab_puts(b, ": ");
        type_out(b, p.type);
    }
}

void fn_out(ApiBuf *b, const char *id, u32 il, const AstFn *f) {
    if (f->receiver) {
        decl(b, "method ", id, il, f->receiver, f->receiver_len);
        ab_puts(b, ".");
        ab_put(b, f->name, f->name_len);
        ab_puts(b, "(");
        ab_puts(b, f->receiver_const ? "*const self" : f->receiver_ptr ? "*self" : "self");
        params_out(b, f, true);
    } else {
        decl(b, "fn ", id, il, f->name, f->name_len);
        ab_puts(b, "(");
        params_out(b, f, false);
    }
    ab_puts(b, ") -> ");
    type_out(b, f->ret);
    ab_puts(b, "\n");
}

void fields_out(ApiBuf *b, const AstField *fields, u32 count) {
    ab_puts(b, "{ ");
    for (u32 i = 0; i < count; i++) {
        if (i) ab_puts(b, "; ");
        ab_put(b, fields[i].name, fields[i].name_len);
        ab_puts(b, ": ");
        type_out(b, fields[i].type);
    }
    ab_puts(b, " }");
}

void component_out(ApiBuf *b, const char *id, u32 il, const AstComponent *c) {
    decl(b, "component ", id, il, c->name, c->name_len);
    ab_puts(b, "\n");
    for (u32 i = 0; i < c->slot_count; i++) {
        member_decl(b, "slot ", id, il, c, c->slots[i].name, c->slots[i].name_len);
        ab_puts(b, "\n");
    }
    for (u32 i = 0; i < c->event_count; i++) {
        const AstEvent &e = c->events[i];
        member_decl(b, "event ", id, il, c, e.name, e.name_len);
        ab_puts(b, "(");
        for (u32 k = 0; k < e.param_count; k++) {
            if (k) ab_puts(b, ", ");
            type_out(b, e.params[k].type);
        }
        ab_puts(b, ")\n");
    }
    for (u32 i = 0; i < c->prop_count; i++) {
        const AstProp &p = c->props[i];
        member_decl(b, "prop ", id, il, c, p.name, p.name_len);
        ab_puts(b, ": ");
        type_out(b, p.type);
        ab_puts(b, p.default_ ? " default\n" : "\n");
    }
    // The variables a compile-time @emit made, in their order.
    for (u32 i = 0; i < c->var_count; i++) {
        const AstCompVar &v = c->vars[i];
        if (!v.emitted) continue;
        member_decl(b, "emitted ", id, il, c, v.name, v.name_len);
        ab_puts(b, ": ");
        type_out(b, v.type);
        ab_puts(b, "\n");
    }
}

void module_out(ApiBuf *b, const AstModule *m, const char *id, u32 il) {
    for (const AstFn *f = m->functions; f; f = f->next)
        if (f->pub && !f->extern_ && !f->comptime && !fn_is_stub(f)) fn_out(b, id, il, f);
    for (const AstStruct *s = m->structs; s; s = s->next) {
        if (!s->pub || struct_is_stub(s)) continue;
        if (s->opaque) {
            decl(b, "opaque ", id, il, s->name, s->name_len);
            ab_puts(b, "\n");
            continue;
        }
        decl(b, "struct ", id, il, s->name, s->name_len);
        ab_puts(b, " ");
        fields_out(b, s->fields, s->field_count);
        ab_puts(b, "\n");
    }
    for (const AstEnum *e = m->enums; e; e = e->next) {
        if (!e->pub || enum_is_stub(e)) continue;
        decl(b, "enum ", id, il, e->name, e->name_len);
        ab_puts(b, " : ");
        type_out(b, e->backing);
        ab_puts(b, " { ");
        for (u32 i = 0; i < e->variant_count; i++) {
            if (i) ab_puts(b, "; ");
            ab_put(b, e->variants[i].name, e->variants[i].name_len);
            ab_printf(b, " = %lld", static_cast<long long>(e->variants[i].value));
        }
        ab_puts(b, " }\n");
    }
    for (const AstTagged *t = m->taggeds; t; t = t->next) {
        if (!t->pub || tagged_is_stub(t)) continue;
        decl(b, "tagged ", id, il, t->name, t->name_len);
        ab_puts(b, " { ");
        for (u32 i = 0; i < t->variant_count; i++) {
            const AstTaggedVariant &v = t->variants[i];
            if (i) ab_puts(b, "; ");
            ab_put(b, v.name, v.name_len);
            if (v.field_count) {
                ab_puts(b, " ");
                fields_out(b, v.fields, v.field_count);
            }
        }
        ab_puts(b, " }\n");
    }
    for (const AstConst *c = m->consts; c; c = c->next) {
        if (!c->pub || const_is_stub(c)) continue;
        decl(b, "const ", id, il, c->name, c->name_len);
        ab_puts(b, ": ");
        type_out(b, c->type);
        ab_puts(b, " = ");
        value_out(b, c->init);
        ab_puts(b, "\n");
    }
    for (const AstAlias *a = m->aliases; a; a = a->next) {
        if (!a->pub || alias_is_stub(a)) continue;
        decl(b, "type ", id, il, a->name, a->name_len);
        ab_puts(b, " = ");
        type_out(b, a->type);
        ab_puts(b, "\n");
    }
    for (const AstComponent *c = m->components; c; c = c->next)
        if (c->pub && !component_is_stub(c)) component_out(b, id, il, c);
}

// ---- Reading and checking ----

struct Line {
    const char *text;
    u32 len;
    u32 number;  // 1-based, as an editor counts the file's lines
};

struct Lines {
    Line *at;
    u32 count;
    u32 cap;
};

// The maximal runs of bytes that are neither CR nor LF.
bool api_parse(const char *text, u64 len, Lines *out) {
    *out = Lines{};
    u64 i = 0;
    u32 number = 1;
    while (i < len) {
        while (i < len && (text[i] == '\r' || text[i] == '\n')) {
            // CR LF ends one line, as a lone CR or LF does.
            if (text[i] == '\n' || i + 1 >= len || text[i + 1] != '\n') number++;
            i++;
        }
        u64 start = i;
        while (i < len && text[i] != '\r' && text[i] != '\n') i++;
        if (i == start) continue;
        if (out->count == out->cap) {
            u32 cap = out->cap ? out->cap * 2 : 64;
            void *grown = cap > out->cap ? std::realloc(out->at, sizeof(Line) * cap) : nullptr;
            if (!grown) return false;
            out->at = static_cast<Line *>(grown);
            out->cap = cap;
        }
        u64 n = i - start;
        out->at[out->count++] = Line{text + start, u32(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n), number};
    }
    return true;
}

bool starts(const Line &l, const char *prefix) {
    u32 n = u32(std::strlen(prefix));
    return l.len >= n && std::memcmp(l.text, prefix, n) == 0;
}

// A line as compared: its text with at most one piece [cut, cut_end) left out.
struct Norm {
    Line line;
    u32 cut;
    u32 cut_end;
};

// A method line that lists its self parameter after the receiver reads as one that does not.
Norm old_receiver(const Line &l) {
    Norm n{l, l.len, l.len};
    if (!starts(l, "method ")) return n;
    const char *open = static_cast<const char *>(std::memchr(l.text, '(', l.len));
    if (!open) return n;
    u32 at = u32(open - l.text) + 1;
    for (const char *receiver : {"*const self", "*self", "self"}) {
        u32 rl = u32(std::strlen(receiver));
        if (l.len - at < rl || std::memcmp(l.text + at, receiver, rl) != 0) continue;
        u32 from = at + rl;
        static const char kSelf[] = ", self: ";
        if (l.len - from >= sizeof kSelf - 1 && std::memcmp(l.text + from, kSelf, sizeof kSelf - 1) == 0) {
            u32 to = from + sizeof kSelf - 1;
            while (to < l.len && l.text[to] != ',' && l.text[to] != ')') to++;
            n.cut = from;
            n.cut_end = to;
        }
        break;
    }
    return n;
}

u32 norm_len(const Norm &n) { return n.line.len - (n.cut_end - n.cut); }
char norm_at(const Norm &n, u32 i) { return i < n.cut ? n.line.text[i] : n.line.text[i + (n.cut_end - n.cut)]; }

bool same_line(const Line &a, const Line &b) {
    Norm x = old_receiver(a), y = old_receiver(b);
    u32 n = norm_len(x);
    if (n != norm_len(y)) return false;
    for (u32 i = 0; i < n; i++)
        if (norm_at(x, i) != norm_at(y, i)) return false;
    return true;
}

// What pairs an old line with its new counterpart: the line up to the end of its second word,
// and for an operator method (its name begins with "op_", and operators may be overloaded)
// also the type of its first parameter after the receiver.
struct Key {
    const char *text;
    u32 len;
    Norm norm;     // the operator's parameter type lies in the normalised line
    u32 type_at;   // in the normalised line
    u32 type_len;
};

// The length of the line's first two words: up to the first ' ', '(' or ':' after its first
// space.
u32 two_words(const Line &l) {
    u32 i = 0;
    while (i < l.len && l.text[i] != ' ') i++;
    if (i < l.len) i++;
    while (i < l.len && l.text[i] != ' ' && l.text[i] != '(' && l.text[i] != ':') i++;
    return i;
}

Key key_of(const Line &l) {
    Key k{l.text, two_words(l), old_receiver(l), 0, 0};
    if (!starts(l, "method ")) return k;
    u32 name = 0;
    for (u32 j = 0; j < k.len; j++)
        if (l.text[j] == '.' || l.text[j] == ' ') name = j + 1;
    if (k.len - name < 3 || std::memcmp(l.text + name, "op_", 3) != 0) return k;
    // After the receiver: ", " and the first parameter, "name: type", up to its ',' or ')'.
    const Norm &n = k.norm;
    u32 len = norm_len(n), at = 0;
    while (at < len && norm_at(n, at) != '(') at++;
    while (at < len && norm_at(n, at) != ',' && norm_at(n, at) != ')') at++;
    if (at >= len || norm_at(n, at) != ',') return k;
    while (at < len && norm_at(n, at) != ':' && norm_at(n, at) != ')') at++;
    if (at + 2 > len || norm_at(n, at) != ':') return k;
    at += 2;
    u32 end = at, depth = 0;
    while (end < len) {
        char c = norm_at(n, end);
        if ((c == ',' || c == ')') && depth == 0) break;
        if (c == '(' || c == '[') depth++;
        if ((c == ')' || c == ']') && depth) depth--;
        end++;
    }
    k.type_at = at;
    k.type_len = end - at;
    return k;
}

bool same_key(const Key &a, const Key &b) {
    if (a.len != b.len || std::memcmp(a.text, b.text, a.len) != 0 || a.type_len != b.type_len) return false;
    for (u32 i = 0; i < a.type_len; i++)
        if (norm_at(a.norm, a.type_at + i) != norm_at(b.norm, b.type_at + i)) return false;
    return true;
}

constexpr u64 kFnvBasis = 0xCBF29CE484222325ull;
u64 fnv(u64 h, const char *p, u32 n) {
    for (u32 i = 0; i < n; i++) h = (h ^ u8(p[i])) * 0x100000001B3ull;
    return h;
}

u64 key_hash(const Key &k) {
    u64 h = fnv(kFnvBasis, k.text, k.len);
    for (u32 i = 0; i < k.type_len; i++) {
        char c = norm_at(k.norm, k.type_at + i);
        h = fnv(h, &c, 1);
    }
    return h;
}

constexpr u32 kNone = 0xFFFFFFFFu;
// How many lines ahead a pass asks for the table slots it will probe.
constexpr u32 kAhead = 16;

// Line indices by hash, open addressed: each slot holds the hash's upper half (so that most
// slots of other keys are passed over without a look at their lines) and index + 1, or 0.
struct Table {
    u64 *slot = nullptr;
    u64 mask = 0;
    ~Table() { std::free(slot); }
    bool make(u32 entries) {
        u64 cap = 16;
        while (cap < 2 * u64(entries)) cap *= 2;
        slot = static_cast<u64 *>(std::calloc(cap, sizeof(u64)));
        mask = cap - 1;
        return slot != nullptr;
    }
    // Asks for the slot's memory ahead of its use: the lines of a large text reach their
    // slots in no order, and each fetch would otherwise wait for the one before.
    void prefetch(u64 hash) const { __builtin_prefetch(slot + (hash & mask)); }
    // The slot of the entry for which same(index) holds, or the empty slot where it would go.
    template <class Same>
    u64 *at(u64 hash, Same same) const {
        u64 tag = hash >> 32 << 32;
        for (u64 i = hash & mask;; i = (i + 1) & mask) {
            u64 v = slot[i];
            if (!v || ((v >> 32 << 32) == tag && same(u32(v) - 1))) return &slot[i];
        }
    }
    // The index of the entry for which same holds, or kNone.
    template <class Same>
    u32 find(u64 hash, Same same) const {
        u64 v = *at(hash, same);
        return v ? u32(v) - 1 : kNone;
    }
    // The index of the entry for which same holds; else the index goes in, and kNone.
    template <class Same>
    u32 add(u64 hash, u32 index, Same same) {
        u64 *s = at(hash, same);
        if (*s) return u32(*s) - 1;
        *s = (hash >> 32 << 32) | (u64(index) + 1);
        return kNone;
    }
};

const char *const kMemberKinds[] = {"slot ", "event ", "prop ", "emitted "};

// A component's member line ("<kind><component> <member>"): the length of its first two
// words, else 0.
u32 member_prefix(const Line &l) {
    for (const char *kind : kMemberKinds)
        if (starts(l, kind)) {
            u32 i = u32(std::strlen(kind));
            while (i < l.len && l.text[i] != ' ') i++;
            return i < l.len ? i : 0;
        }
    return 0;
}

// The member lines of a text in order, by kind and component: the first of each, and from each
// the next of the same kind and component.
struct Members {
    const Lines *lines;
    Table first{};
    u32 *next = nullptr;
    u32 *last = nullptr;  // of the chain that starts at a line
    u64 *hash = nullptr;  // of each line's kind and component
    ~Members() {
        std::free(next);
        std::free(last);
        std::free(hash);
    }

    bool build() {
        u32 n = lines->count ? lines->count : 1, members = 0;
        next = static_cast<u32 *>(std::malloc(sizeof(u32) * n));
        last = static_cast<u32 *>(std::malloc(sizeof(u32) * n));
        hash = static_cast<u64 *>(std::malloc(sizeof(u64) * n));
        if (!next || !last || !hash) return false;
        // last[i] holds each line's prefix length until the line joins its chain.
        for (u32 i = 0; i < lines->count; i++) {
            const Line &l = lines->at[i];
            last[i] = member_prefix(l);
            hash[i] = fnv(kFnvBasis, l.text, last[i]);
            members += last[i] != 0;
        }
        if (!first.make(members)) return false;
        u32 run = kNone;  // the head of the chain the line before joined, while it was a member line
        for (u32 i = 0; i < lines->count; i++) {
            if (i + kAhead < lines->count && last[i + kAhead]) first.prefetch(hash[i + kAhead]);
            const Line &l = lines->at[i];
            next[i] = kNone;
            u32 p = last[i];
            if (!p) {
                run = kNone;
                continue;
            }
            // A line of the same kind and component as the one before joins its chain unlooked-up.
            const Line &before = lines->at[i - (i > 0)];
            bool same_run = run != kNone && member_prefix(before) == p && std::memcmp(before.text, l.text, p) == 0;
            u32 head = same_run ? run : first.add(hash[i], i, [&](u32 j) {
                return member_prefix(lines->at[j]) == p && std::memcmp(lines->at[j].text, l.text, p) == 0;
            });
            run = head == kNone ? i : head;
            if (head != kNone) {
                next[last[head]] = i;
                last[head] = i;
            } else {
                last[i] = i;
            }
        }
        return true;
    }

    static u64 head_hash(const char *kind, const Line &component) {
        return fnv(fnv(kFnvBasis, kind, u32(std::strlen(kind))), component.text, component.len);
    }
    void prefetch_heads(const Line &component) const {
        for (const char *kind : kMemberKinds) first.prefetch(head_hash(kind, component));
    }
    // The first line of the kind and component, or kNone.
    u32 head(const char *kind, const Line &component) const {
        u32 kl = u32(std::strlen(kind));
        return first.find(head_hash(kind, component), [&](u32 j) {
            const Line &l = lines->at[j];
            return member_prefix(l) == kl + component.len && std::memcmp(l.text, kind, kl) == 0 &&
                   std::memcmp(l.text + kl, component.text, component.len) == 0;
        });
    }
};

struct Checker {
    const Lines *old_lines;
    const Lines *new_lines;
    const u64 *old_hashes;    // of each old line's key
    const u64 *new_hashes;    // of each new line's key
    const u8 *new_first;      // whether a new line is the first of its key
    const Table *new_index;   // the first new line of each key
    const Table *new_heads;   // the new "library " and "abi " lines, by their text
    const Members *old_members;
    const Members *new_members;
    DiagFn diag;
    void *user;
    int count;

    void report(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char text[1200];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        count++;
        if (!diag) return;
        Diag d{};
        d.severity = DIAG_ERROR;
        d.message = text;
        diag(&d, user);
    }

    void component_rules(const Line &name) {
        static const char *const kKinds[][2] = {{"slot ", "slot"}, {"event ", "event"}, {"emitted ", "generator var"}};
        const Lines &ol = *old_lines, &nl = *new_lines;
        for (const auto &kind : kKinds) {
            // Each list walked in step with the other; a longer or shorter one is a change.
            u32 o = old_members->head(kind[0], name), n = new_members->head(kind[0], name);
            bool changed = false;
            while (o != kNone && n != kNone && !changed) {
                changed = !same_line(ol.at[o], nl.at[n]);
                o = old_members->next[o];
                n = new_members->next[n];
            }
            if (changed || o != kNone || n != kNone)
                report("component %.*s: its %ss changed (they are where a program writes): a new library name", int(name.len),
                       name.text, kind[1]);
        }
        u32 o = old_members->head("prop ", name), n = new_members->head("prop ", name), old_props = 0;
        bool moved = false;
        for (; o != kNone && n != kNone; o = old_members->next[o], n = new_members->next[n], old_props++) {
            if (!moved && !same_line(ol.at[o], nl.at[n])) {
                report("component %.*s: prop changed or moved: %.*s (props are only appended)", int(name.len), name.text,
                       int(ol.at[o].len), ol.at[o].text);
                moved = true;
            }
        }
        if (!moved && o != kNone)
            report("component %.*s: prop changed or moved: %.*s (props are only appended)", int(name.len), name.text,
                   int(ol.at[o].len), ol.at[o].text);
        for (; o != kNone; o = old_members->next[o]) old_props++;
        u32 k = 0;
        for (u32 p = new_members->head("prop ", name); p != kNone; p = new_members->next[p], k++) {
            const Line &l = nl.at[p];
            static const char kDefault[] = " default";
            bool defaulted = l.len >= sizeof kDefault - 1 &&
                             std::memcmp(l.text + l.len - (sizeof kDefault - 1), kDefault, sizeof kDefault - 1) == 0;
            if (k >= old_props && !defaulted)
                report("component %.*s: a new prop needs a default (a program built before it does not give it): %.*s",
                       int(name.len), name.text, int(l.len), l.text);
        }
    }

    // The slots the line kAhead lines on will probe; its key's only while the texts are out
    // of step.
    void prefetch(u32 i, bool in_step) const {
        if (i >= old_lines->count) return;
        const Line &l = old_lines->at[i];
        if (!in_step) new_index->prefetch(old_hashes[i]);
        static const u32 kWord = sizeof "component " - 1;
        if (!starts(l, "component ")) return;
        Line name{l.text + kWord, l.len - kWord, l.number};
        old_members->prefetch_heads(name);
        new_members->prefetch_heads(name);
    }

    // Lines that are no member of their own: the header and a component's members.
    static bool unkeyed(const Line &l) {
        for (const char *word : {"veskapi ", "library ", "abi ", "slot ", "event ", "prop ", "emitted "})
            if (starts(l, word)) return true;
        return false;
    }

    void check() {
        // Where the new text's next member is expected: texts of one library keep their
        // order, so the counterpart is mostly found there, without a probe of the table.
        u32 cursor = 0;
        bool in_step = true;
        for (u32 i = 0; i < old_lines->count; i++) {
            prefetch(i + kAhead, in_step);
            const Line &l = old_lines->at[i];
            if (starts(l, "veskapi ")) continue;
            if (starts(l, "library ") || starts(l, "abi ")) {
                u32 kept = new_heads->find(fnv(kFnvBasis, l.text, l.len), [&](u32 j) { return same_line(l, new_lines->at[j]); });
                if (kept == kNone) report("'%.*s' differs: a library's name and its vesk ABI stay the same under one name", int(l.len), l.text);
                continue;
            }
            if (starts(l, "slot ") || starts(l, "event ") || starts(l, "prop ") || starts(l, "emitted ")) continue;
            Key key = key_of(l);
            auto same = [&](u32 k) { return same_key(key, key_of(new_lines->at[k])); };
            while (cursor < new_lines->count && unkeyed(new_lines->at[cursor])) cursor++;
            in_step = cursor < new_lines->count && new_first[cursor] && new_hashes[cursor] == old_hashes[i] && same(cursor);
            u32 j = in_step ? cursor : new_index->find(old_hashes[i], same);
            if (j == kNone) {
                report("removed: %.*s", int(l.len), l.text);
                continue;
            }
            cursor = j + 1;
            const Line &counterpart = new_lines->at[j];
            if (!same_line(l, counterpart)) {
                report("changed: %.*s\n    now: %.*s", int(l.len), l.text, int(counterpart.len), counterpart.text);
            } else if (starts(l, "component ")) {
                static const u32 kWord = sizeof "component " - 1;
                component_rules(Line{l.text + kWord, l.len - kWord, l.number});
            }
        }
    }
};

// ---- The reader's judgement of a file

const char *const kKindWords[] = {"fn ",     "method ", "struct ",    "opaque ", "enum ",  "tagged ", "const ",
                                  "type ",   "component ", "slot ",   "event ",  "prop ", "emitted "};

// The bytes of a line as a message shows them: at most 60, printable ones as they are (whole
// UTF-8 sequences), every other one as \xNN, then "..." when there was more.
void show(char *out, u32 cap, const Line &l) {
    u32 at = 0, i = 0;
    auto put = [&](const char *p, u32 n) {
        if (at + n < cap) {
            std::memcpy(out + at, p, n);
            at += n;
        }
    };
    while (i < l.len && i < 60) {
        u32 cp = 0;
        u32 n = lsp_utf8_char(l.text + i, l.len - i, &cp);
        if (n && cp >= 0x20 && cp != 0x7F) {
            put(l.text + i, n);
            i += n;
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(u8(l.text[i])));
        put(hex, 4);
        i++;
    }
    if (i < l.len) put("...", 3);
    out[at < cap ? at : cap - 1] = 0;
}

// What is wrong with a member line, or null: its kind word, its module and name, and what the
// kind puts after them.
const char *member_fault(const Line &l) {
    const char *kind = nullptr;
    for (const char *k : kKindWords)
        if (starts(l, k)) kind = k;
    if (!kind)
        return "begins with no kind word (fn, method, struct, opaque, enum, tagged, const, type, component, slot, event, "
               "prop or emitted) and a space";
    u32 from = u32(std::strlen(kind)), end = two_words(l);
    if (end == from || !std::memchr(l.text + from, '.', end - from)) return "names no member as \"<module>.<name>\"";
    Line rest{l.text + end, l.len - end, l.number};
    auto ends_with = [&](const char *tail) {
        u32 n = u32(std::strlen(tail));
        return rest.len >= n && std::memcmp(rest.text + rest.len - n, tail, n) == 0;
    };
    auto has = [&](const char *piece) {
        u32 n = u32(std::strlen(piece));
        for (u32 i = 0; i + n <= rest.len; i++)
            if (std::memcmp(rest.text + i, piece, n) == 0) return true;
        return false;
    };
    auto is = [&](const char *word) { return std::strcmp(kind, word) == 0; };
    bool ok;
    if (is("fn ") || is("method ")) ok = starts(rest, "(") && has(") -> ");
    else if (is("struct ") || is("tagged ")) ok = starts(rest, " { ") && ends_with(" }");
    else if (is("opaque ") || is("component ")) ok = rest.len == 0;
    else if (is("enum ")) ok = starts(rest, " : ") && has(" { ") && ends_with(" }");
    else if (is("const ")) ok = starts(rest, ": ") && has(" = ");
    else if (is("type ")) ok = starts(rest, " = ") && rest.len > 3;
    else if (is("event ")) ok = starts(rest, " ") && has("(") && ends_with(")");
    else if (is("slot ")) ok = starts(rest, " ") && rest.len > 1 && !std::memchr(rest.text + 1, ' ', rest.len - 1);
    else ok = starts(rest, " ") && has(": ");  // prop, emitted
    return ok ? nullptr : "is cut short or laid out as no line of its kind is";
}

bool digits(const Line &l, u32 from) {
    if (from >= l.len) return false;
    for (u32 i = from; i < l.len; i++)
        if (l.text[i] < '0' || l.text[i] > '9') return false;
    return true;
}

}  // namespace

char *vesk_library_api(const char *name, u32 name_len, const AstModule *const *modules, const char *const *ids,
                       const u32 *id_lens, u32 count, u64 *out_len) {
    ApiBuf b{};
    ab_puts(&b, "veskapi 1\n");
    ab_puts(&b, "library ");
    ab_put(&b, name, name_len);
    ab_puts(&b, "\n");
    ab_printf(&b, "abi %d\n", 1);
    for (u32 i = 0; i < count; i++)
        if (modules[i]) module_out(&b, modules[i], ids[i], id_lens[i]);
    if (b.failed) {
        std::free(b.data);
        return nullptr;
    }
    if (out_len) *out_len = b.length;
    return b.data;
}

int vesk_library_api_check(const char *old_text, u64 old_len, const char *new_text, u64 new_len, DiagFn diag,
                           void *user) {
    Lines old_lines, new_lines;
    bool ok = api_parse(old_text, old_len, &old_lines);
    ok = api_parse(new_text, new_len, &new_lines) && ok;
    u64 *new_hashes = static_cast<u64 *>(std::malloc(sizeof(u64) * (new_lines.count ? new_lines.count : 1)));
    u64 *old_hashes = static_cast<u64 *>(std::malloc(sizeof(u64) * (old_lines.count ? old_lines.count : 1)));
    u8 *new_first = static_cast<u8 *>(std::malloc(new_lines.count ? new_lines.count : 1));
    Table new_index, new_heads;
    Members old_members{&old_lines}, new_members{&new_lines};
    u32 heads = 0;
    for (u32 j = 0; j < new_lines.count; j++) heads += starts(new_lines.at[j], "library ") || starts(new_lines.at[j], "abi ");
    ok = new_hashes && old_hashes && new_first && new_index.make(new_lines.count) && new_heads.make(heads) && old_members.build() &&
         new_members.build();
    if (ok) {
        for (u32 j = 0; j < new_lines.count; j++) new_hashes[j] = key_hash(key_of(new_lines.at[j]));
        for (u32 i = 0; i < old_lines.count; i++) old_hashes[i] = key_hash(key_of(old_lines.at[i]));
        // The first new line of each key is the counterpart of the old lines of that key.
        for (u32 j = 0; j < new_lines.count; j++) {
            if (j + kAhead < new_lines.count) new_index.prefetch(new_hashes[j + kAhead]);
            const Line &l = new_lines.at[j];
            new_first[j] = new_index.add(new_hashes[j], j, [&](u32 i) { return same_key(key_of(l), key_of(new_lines.at[i])); }) ==
                           kNone;
            if (starts(l, "library ") || starts(l, "abi "))
                new_heads.add(fnv(kFnvBasis, l.text, l.len), j, [&](u32 i) { return same_line(l, new_lines.at[i]); });
        }
    }
    int count = -1;
    if (!ok) {
        if (diag) {
            Diag d{};
            d.severity = DIAG_ERROR;
            d.message = "out of memory reading the manifests";
            diag(&d, user);
        }
    } else {
        Checker c{&old_lines, &new_lines, old_hashes, new_hashes, new_first, &new_index, &new_heads, &old_members, &new_members, diag, user, 0};
        c.check();
        count = c.count;
    }
    std::free(new_hashes);
    std::free(new_first);
    std::free(old_hashes);
    std::free(old_lines.at);
    std::free(new_lines.at);
    return count;
}

bool vesk_library_api_readable(const char *text, u64 len, u32 *line, u32 *col, char *why, u32 why_cap) {
    Lines lines;
    *line = *col = 0;
    if (!api_parse(text, len, &lines)) {
        std::snprintf(why, why_cap, "out of memory reading it");
        return false;
    }
    // The first fault: a byte no interface text holds, or a line that is not what its place wants.
    static const char *const kHeads[] = {"the format's line (\"veskapi 1\")", "the library's line (\"library <name>\")",
                                         "the ABI's line (\"abi 1\")"};
    char shown[300];
    bool readable = true;
    for (u32 at = 0; at < lines.count && readable; at++) {
        const Line &l = lines.at[at];
        *line = l.number;
        *col = 1;
        for (u32 i = 0; i < l.len && readable;) {
            u32 cp = 0, n = lsp_utf8_char(l.text + i, l.len - i, &cp);
            if (!n || (cp < 0x20 && cp != '\t') || cp == 0x7F) {
                std::snprintf(why, why_cap,
                              "not a library interface text: a byte 0x%02X, where it holds UTF-8 text without control bytes",
                              unsigned(u8(l.text[i])));
                *col = i + 1;
                readable = false;
            }
            i += n ? n : 1;
        }
        if (!readable) break;
        bool head = at == 0   ? starts(l, "veskapi ") && digits(l, 8)
                    : at == 1 ? starts(l, "library ") && l.len > 8 && !std::memchr(l.text + 8, ' ', l.len - 8)
                    : at == 2 ? starts(l, "abi ") && digits(l, 4)
                              : true;
        const char *fault = at > 2 ? member_fault(l) : nullptr;
        if (head && !fault) continue;
        show(shown, sizeof shown, l);
        if (!head) std::snprintf(why, why_cap, "not a library interface text: \"%s\" stands where %s belongs", shown, kHeads[at]);
        else std::snprintf(why, why_cap, "not a library interface text: \"%s\" %s", shown, fault);
        readable = false;
    }
    if (readable && lines.count < 3) {
        *line = lines.count ? lines.at[lines.count - 1].number + 1 : 1;
        *col = 1;
        readable = false;
        std::snprintf(why, why_cap, "not a library interface text: it ends where %s belongs", kHeads[lines.count]);
    }
    std::free(lines.at);
    return readable;
}
