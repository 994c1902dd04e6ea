// The library interface text: written from the library's modules, and compared line by line
// between an old and a new build.
#include "compile/library_api.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "check/marks.h"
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

// ---- Checking ----

struct Line {
    const char *text;
    u32 len;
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
    while (i < len) {
        while (i < len && (text[i] == '\r' || text[i] == '\n')) i++;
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
        out->at[out->count++] = Line{text + start, u32(n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n)};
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

Key key_of(const Line &l) {
    Key k{l.text, 0, old_receiver(l), 0, 0};
    u32 i = 0;
    while (i < l.len && l.text[i] != ' ') i++;
    if (i < l.len) i++;
    u32 name_from = i;
    while (i < l.len && l.text[i] != ' ' && l.text[i] != '(' && l.text[i] != ':') i++;
    k.len = i;
    if (!starts(l, "method ")) return k;
    u32 name = name_from;
    for (u32 j = name_from; j < i; j++)
        if (l.text[j] == '.') name = j + 1;
    if (i - name < 3 || std::memcmp(l.text + name, "op_", 3) != 0) return k;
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

struct Checker {
    const Lines *old_lines;
    const Lines *new_lines;
    const Key *new_keys;  // one per new line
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

    // The lines of a component's members of one kind: "<kind><component> ".
    bool member(const Line &l, const char *kind, const Line &component) const {
        u32 kl = u32(std::strlen(kind));
        return l.len > kl + component.len && std::memcmp(l.text, kind, kl) == 0 &&
               std::memcmp(l.text + kl, component.text, component.len) == 0 && l.text[kl + component.len] == ' ';
    }

    // The k-th member line of the kind in the lines, or null.
    const Line *nth(const Lines *lines, const char *kind, const Line &component, u32 k) const {
        for (u32 i = 0; i < lines->count; i++)
            if (member(lines->at[i], kind, component) && k-- == 0) return &lines->at[i];
        return nullptr;
    }

    u32 members(const Lines *lines, const char *kind, const Line &component) const {
        u32 n = 0;
        for (u32 i = 0; i < lines->count; i++) n += member(lines->at[i], kind, component);
        return n;
    }

    void component_rules(const Line &name) {
        static const char *const kKinds[][2] = {{"slot ", "slot"}, {"event ", "event"}, {"emitted ", "generator var"}};
        for (const auto &kind : kKinds) {
            u32 on = members(old_lines, kind[0], name), nn = members(new_lines, kind[0], name);
            bool changed = on != nn;
            // Each list walked in step with the other, whatever its length.
            u32 oi = 0, ni = 0;
            for (u32 k = 0; !changed && k < on; k++) {
                while (!member(old_lines->at[oi], kind[0], name)) oi++;
                while (!member(new_lines->at[ni], kind[0], name)) ni++;
                changed = !same_line(old_lines->at[oi++], new_lines->at[ni++]);
            }
            if (changed)
                report("component %.*s: its %ss changed (they are where a program writes): a new library name", int(name.len),
                       name.text, kind[1]);
        }
        u32 op = members(old_lines, "prop ", name), np = members(new_lines, "prop ", name);
        u32 oi = 0, ni = 0;
        bool moved = false;
        for (u32 k = 0; k < op && k < np && !moved; k++) {
            while (!member(old_lines->at[oi], "prop ", name)) oi++;
            while (!member(new_lines->at[ni], "prop ", name)) ni++;
            const Line &o = old_lines->at[oi++], &n = new_lines->at[ni++];
            if (!same_line(o, n)) {
                report("component %.*s: prop changed or moved: %.*s (props are only appended)", int(name.len), name.text,
                       int(o.len), o.text);
                moved = true;
            }
        }
        if (!moved && np < op) {
            const Line *o = nth(old_lines, "prop ", name, np);
            report("component %.*s: prop changed or moved: %.*s (props are only appended)", int(name.len), name.text,
                   int(o->len), o->text);
        }
        for (u32 i = 0, k = 0; i < new_lines->count; i++) {
            const Line &n = new_lines->at[i];
            if (!member(n, "prop ", name)) continue;
            static const char kDefault[] = " default";
            bool defaulted = n.len >= sizeof kDefault - 1 &&
                             std::memcmp(n.text + n.len - (sizeof kDefault - 1), kDefault, sizeof kDefault - 1) == 0;
            if (k++ >= op && !defaulted)
                report("component %.*s: a new prop needs a default (a program built before it does not give it): %.*s",
                       int(name.len), name.text, int(n.len), n.text);
        }
    }

    void check() {
        for (u32 i = 0; i < old_lines->count; i++) {
            const Line &l = old_lines->at[i];
            if (starts(l, "veskapi ")) continue;
            if (starts(l, "library ") || starts(l, "abi ")) {
                bool kept = false;
                for (u32 j = 0; j < new_lines->count && !kept; j++) kept = same_line(l, new_lines->at[j]);
                if (!kept) report("'%.*s' differs: a library's name and its vesk ABI stay the same under one name", int(l.len), l.text);
                continue;
            }
            if (starts(l, "slot ") || starts(l, "event ") || starts(l, "prop ") || starts(l, "emitted ")) continue;
            Key key = key_of(l);
            const Line *counterpart = nullptr;
            for (u32 j = 0; j < new_lines->count && !counterpart; j++)
                if (same_key(key, new_keys[j])) counterpart = &new_lines->at[j];
            if (!counterpart) {
                report("removed: %.*s", int(l.len), l.text);
            } else if (!same_line(l, *counterpart)) {
                report("changed: %.*s\n    now: %.*s", int(l.len), l.text, int(counterpart->len), counterpart->text);
            } else if (starts(l, "component ")) {
                static const u32 kWord = sizeof "component " - 1;
                component_rules(Line{l.text + kWord, l.len - kWord});
            }
        }
    }
};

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
    Key *new_keys = ok ? static_cast<Key *>(std::malloc(sizeof(Key) * (new_lines.count ? new_lines.count : 1))) : nullptr;
    if (!new_keys) {
        std::free(old_lines.at);
        std::free(new_lines.at);
        if (diag) {
            Diag d{};
            d.severity = DIAG_ERROR;
            d.message = "out of memory reading the manifests";
            diag(&d, user);
        }
        return -1;
    }
    for (u32 j = 0; j < new_lines.count; j++) new_keys[j] = key_of(new_lines.at[j]);
    Checker c{&old_lines, &new_lines, new_keys, diag, user, 0};
    c.check();
    std::free(new_keys);
    std::free(old_lines.at);
    std::free(new_lines.at);
    return c.count;
}
