/*
 * Keeps the build's NAME=VALUE arguments in a per-thread table and writes their values into the
 * syntax tree. An argument is split and its form checked when it is added, but its value is judged
 * later, in vesk_settings_apply, because the type that decides how it must be spelled belongs to a
 * const of the build's modules. There the matching const's type is classified, the value becomes a
 * literal or an enum variant access, and that expression replaces the const's initialiser. Arming
 * the table makes the next apply also report entries that matched no const. Entries stay recorded
 * from build to build until they are cleared.
 */
#include "check/settings.h"

#include <cstdio>
#include <cstring>

#include "check/lookup.h"
#include "check/marks.h"
#include "check/names.h"
#include "front/ast_make.h"

// Entries hold pointers into the caller's argument text, not copies, so that text must outlive its
// entry. Slots at g_set_count and beyond can still hold old entries and must not be read.
static thread_local SettingEntry g_sets[kMaxSettings];
static thread_local u32 g_set_count = 0;
// Set by vesk_settings_arm and dropped by the next apply, so one arming gives one report of
// unmatched entries.
static thread_local u8 g_sets_armed = 0;

static bool ident_start(char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// A non-empty run of identifier characters that does not begin with a digit.
static bool is_ident(const char *s, u64 len) {
    // The length is tested first, so s[0] is not read for an empty name, as in "=5" or "mod.=5".
    if (len == 0 || !ident_start(s[0])) return false;
    for (u64 i = 1; i < len; i++)
        if (!ident_char(s[i])) return false;
    return true;
}

// A refused argument leaves the table as it was: the entry is built in a local and stored as the
// last step, after the form, duplicate and capacity tests.
bool vesk_settings_add(const char *arg, char *msg, u64 msg_size) {
    // The first '=' splits the argument, so a value may hold more of them: "title=a=b" sets title
    // to "a=b".
    const char *eq = arg ? std::strchr(arg, '=') : nullptr;
    if (!eq) {
        std::snprintf(msg, msg_size, "--set takes NAME=VALUE (or module.NAME=VALUE), not '%s'",
                      arg ? arg : "");
        return false;
    }
    SettingEntry e = {};
    e.arg = arg;
    u64 name_part = u64(eq - arg);
    // The search ends at the '=', so a dot in the value makes no module part: "ratio=1.5" has
    // none. A second dot before the '=' lands in the name and fails is_ident.
    const char *dot = static_cast<const char *>(std::memchr(arg, '.', name_part));
    bool ok;
    if (dot) {
        e.module = arg;
        e.module_len = u32(dot - arg);
        e.name = dot + 1;
        e.name_len = u32(eq - e.name);
        ok = is_ident(e.module, e.module_len) && is_ident(e.name, e.name_len);
    } else {
        e.name = arg;
        e.name_len = u32(name_part);
        ok = is_ident(e.name, e.name_len);
    }
    if (!ok) {
        std::snprintf(msg, msg_size,
                      "--set %s: NAME is a setting's name as declared, or module.NAME for another "
                      "module's",
                      arg);
        return false;
    }
    e.value = eq + 1;
    // An empty value, as in "name=", is recorded. Bool and integer settings refuse it when the
    // table is applied.
    e.value_len = u32(std::strlen(e.value));
    for (u32 i = 0; i < g_set_count; i++) {
        const SettingEntry &old = g_sets[i];
        // An entry with a module part and one without count as different settings, so "level=1"
        // and "engine.level=2" can both be recorded.
        bool same_module = (!old.module && !e.module) ||
                           (old.module && e.module &&
                            same_text(old.module, old.module_len, e.module, e.module_len));
        if (same_module && same_text(old.name, old.name_len, e.name, e.name_len)) {
            std::snprintf(msg, msg_size, "--set %.*s is given twice (%s and %s): one value per setting",
                          int(name_part), arg, old.value, e.value);
            return false;
        }
    }
    // Tested after the duplicate search, so a repeated setting is reported as a duplicate even
    // when the table is full.
    if (g_set_count == kMaxSettings) {
        std::snprintf(msg, msg_size, "--set: at most %d settings per build", int(kMaxSettings));
        return false;
    }
    g_sets[g_set_count++] = e;
    return true;
}

u32 vesk_settings_count() { return g_set_count; }

const char *vesk_settings_arg(u32 index) { return index < g_set_count ? g_sets[index].arg : nullptr; }

void vesk_settings_clear() {
    g_set_count = 0;
    g_sets_armed = 0;
}

void vesk_settings_arm() {
    g_sets_armed = 1;
    // Marks left by an earlier build would hide an entry that no module of the next build takes.
    for (u32 i = 0; i < g_set_count; i++) g_sets[i].applied = 0;
}

namespace {

struct IntType {
    u32 token;
    const char *name;
    u32 bits;
    u8 is_signed;
};

// A primitive type without a row here, other than bool, classifies as SETTING_NONE and can't be
// set.
const IntType kInts[] = {
    {TOK_KW_I8, "i8", 8, 1},   {TOK_KW_I16, "i16", 16, 1}, {TOK_KW_I32, "i32", 32, 1}, {TOK_KW_I64, "i64", 64, 1},
    {TOK_KW_U8, "u8", 8, 0},   {TOK_KW_U16, "u16", 16, 0}, {TOK_KW_U32, "u32", 32, 0}, {TOK_KW_U64, "u64", 64, 0},
};

const AstEnum *own_enum(const AstModule *m, const char *name, u32 len) {
    for (const AstEnum *e = m ? m->enums : nullptr; e; e = e->next)
        if (!enum_is_stub(e) && same_text(e->name, e->name_len, name, len)) return e;
    return nullptr;
}

// Aliases are gone through where no enum of the module takes the name first.
const AstAlias *setting_alias_step(const void *user, const char *name, u32 len) {
    const AstModule *m = static_cast<const AstModule *>(user);
    // Null ends the walk along the alias chain at this name, which kind_of_end then looks up as an
    // enum.
    if (own_enum(m, name, len)) return nullptr;
    for (const AstAlias *a = m->aliases; a; a = a->next)
        if (!alias_is_stub(a) && same_text(a->name, a->name_len, name, len)) return a;
    return nullptr;
}

// A null alias marks an enum of the const's own module. variant_access reads it to choose between
// the two spellings of a variant.
SettingKind enum_kind(const AstEnum *e, const char *alias, u32 alias_len) {
    SettingKind k{};
    k.kind = SETTING_ENUM;
    k.enum_decl = e;
    k.alias = alias;
    k.alias_len = alias_len;
    k.enum_name = e->name;
    k.enum_name_len = e->name_len;
    return k;
}

// Takes the type at the end of an alias chain. A form not picked out below leaves the kind at
// SETTING_NONE, which callers read as "not a setting type".
SettingKind kind_of_end(const AstModule *m, const TypeRef *t) {
    SettingKind none{};
    if (!t) return none;
    if (t->kind == TYPE_PRIM) {
        if (t->prim.prim == TOK_KW_BOOL) {
            none.kind = SETTING_BOOL;
            return none;
        }
        for (const IntType &it : kInts) {
            if (it.token != t->prim.prim) continue;
            SettingKind k{};
            k.kind = SETTING_INT;
            k.bits = it.bits;
            k.is_signed = it.is_signed;
            k.type_name = it.name;
            return k;
        }
        return none;
    }
    if (t->kind == TYPE_SLICE) {
        const TypeRef *e = t->slice.elem;
        // Both the const and the u8 element are required, so a plain []u8 is not a setting type.
        if (t->slice.const_ && e && e->kind == TYPE_PRIM && e->prim.prim == TOK_KW_U8) none.kind = SETTING_TEXT;
        return none;
    }
    if (t->kind != TYPE_NAMED) return none;
    const char *n = t->named.name;
    u32 len = t->named.name_len;
    const char *dot = static_cast<const char *>(std::memchr(n, '.', len));
    if (!dot) {
        const AstEnum *e = own_enum(m, n, len);
        return e ? enum_kind(e, nullptr, 0) : none;
    }
    u32 alias_len = u32(dot - n);
    // The first import with the wanted local name decides, and its enum must be public. For
    // "gfx.Mode" the alias takes 3 characters and the enum name the remaining 8 - 3 - 1 = 4.
    for (const AstImport *i = m->imports; i; i = i->next) {
        if (!i->local || !same_text(i->local, i->local_len, n, alias_len)) continue;
        const AstEnum *e = own_enum(i->module, dot + 1, len - alias_len - 1);
        return e && e->pub ? enum_kind(e, n, alias_len) : none;
    }
    return none;
}

void report(DiagFn diag, void *user, const char *text) {
    if (!diag) return;
    Diag d{};
    d.severity = DIAG_ERROR;
    d.message = text;
    diag(&d, user);
}

// The names of the module's @setting consts, joined with ", " and cut to 511 bytes.
void settings_list(const AstModule *m, char *out, u32 cap) {
    u32 len = 0;
    out[0] = 0;
    for (const AstConst *c = m ? m->consts : nullptr; c; c = c->next) {
        if (!c->setting || const_is_stub(c)) continue;
        int n = std::snprintf(out + len, cap - len, "%s%.*s", len ? ", " : "", int(c->name_len), c->name);
        // snprintf returns the length the whole text needs, so a sum reaching cap means this name
        // was cut. The list ends there, possibly in the middle of a name.
        if (n < 0 || len + u32(n) >= cap) {
            out[cap - 1] = 0;
            return;
        }
        len += u32(n);
    }
}

// The digits of a decimal value with an optional '-'; false when it is not one or passes
// 64 unsigned bits.
bool decimal(const char *s, u32 len, bool *negative, u64 *magnitude) {
    u32 i = 0;
    *negative = len && s[0] == '-';
    if (*negative) i = 1;
    // Empty text and a lone "-" both leave no digits and are refused.
    if (i == len) return false;
    u64 v = 0;
    for (; i < len; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        u32 digit = u32(s[i] - '0');
        // Tested before multiplying, so v can't wrap. For 18446744073709551616 the last digit is 6
        // and the limit is 1844674407370955160, which v = 1844674407370955161 exceeds. With a last
        // digit of 5 the limit is one higher and the value is accepted.
        if (v > (~u64(0) - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *magnitude = v;
    return true;
}

// A null result has two meanings that *fits separates: false when the text is no integer of this
// type, true when the arena gave no node.
AstExpr *int_value(Arena *arena, const SettingKind &k, const char *s, u32 len, SrcPos pos, bool *fits) {
    bool negative;
    u64 mag;
    *fits = false;
    if (!decimal(s, len, &negative, &mag)) return nullptr;
    // Shifting a 64-bit value by 64 is undefined, so the widest maximum is written out directly.
    // For 8 bits the result is 255.
    u64 max = k.bits == 64 ? ~u64(0) : (u64(1) << k.bits) - 1;
    if (k.is_signed) {
        u64 top = u64(1) << (k.bits - 1);
        // The signed range reaches one further below zero. For i8, top is 128: "-128" passes,
        // "128" is refused and "127" passes. An unsigned type still takes "-0", whose magnitude is
        // 0.
        if (negative ? mag > top : mag > top - 1) return nullptr;
    } else if ((negative && mag != 0) || mag > max) {
        return nullptr;
    }
    *fits = true;
    AstExpr *lit = ast_expr_new(arena, EXPR_INT, pos);
    // The negation is done on the unsigned magnitude, so the lowest i64, with magnitude 2^63, is
    // formed without signed overflow. A u64 above INT64_MAX is kept as the same 64 bits in the
    // signed field.
    if (lit) lit->int_lit.value = negative ? i64(0 - mag) : i64(mag);
    return lit;
}

// A null object gives a null result, so variant_access can nest calls and test for exhausted
// memory once at the end.
AstExpr *field_of(Arena *arena, AstExpr *object, const char *name, u32 len, SrcPos pos) {
    AstExpr *f = object ? ast_expr_new(arena, EXPR_FIELD, pos) : nullptr;
    if (f) {
        f->field.object = object;
        f->field.name = name;
        f->field.name_len = len;
    }
    return f;
}

// «Enum.Variant» or «alias.Enum.Variant».
AstExpr *variant_access(Arena *arena, const SettingKind &k, const AstEnumVariant &v, SrcPos pos) {
    AstExpr *head = ast_expr_new(arena, EXPR_IDENT, pos);
    if (!head) return nullptr;
    // With an alias the tree is two field accesses deep, (alias.Enum).Variant. Without one it is a
    // single access on the enum's name.
    if (k.alias) {
        head->ident.name = k.alias;
        head->ident.name_len = k.alias_len;
        head = field_of(arena, head, k.enum_name, k.enum_name_len, pos);
    } else {
        head->ident.name = k.enum_name;
        head->ident.name_len = k.enum_name_len;
    }
    return field_of(arena, head, v.name, v.name_len, pos);
}

// The literal of one entry's value for its const, or null after reporting why (or, when
// memory ran out, *no_memory set).
AstExpr *setting_value(Arena *arena, const SettingEntry &e, const AstConst *c, const SettingKind &k, SrcPos pos,
                       DiagFn diag, void *user, bool *no_memory) {
    char msg[1024];
    *no_memory = false;
    int cn = int(c->name_len);
    switch (k.kind) {
    case SETTING_BOOL: {
        // The match is exact: "True", "1" and "yes" are refused.
        bool t = same_text(e.value, e.value_len, "true", 4), f = same_text(e.value, e.value_len, "false", 5);
        if (!t && !f) {
            std::snprintf(msg, sizeof msg, "--set %s: %.*s is a bool: true or false", e.arg, cn, c->name);
            report(diag, user, msg);
            return nullptr;
        }
        AstExpr *lit = ast_expr_new(arena, EXPR_BOOL, pos);
        if (lit) lit->bool_lit.value = t;
        *no_memory = !lit;
        return lit;
    }
    case SETTING_INT: {
        bool fits;
        AstExpr *lit = int_value(arena, k, e.value, e.value_len, pos, &fits);
        if (fits) {
            *no_memory = !lit;
            return lit;
        }
        char range[64];
        if (k.is_signed) {
            // The lower bound is computed as -top - 1, which stays in range for i64. For i8 that
            // gives "-128 to 127".
            i64 top = k.bits == 64 ? INT64_MAX : (i64(1) << (k.bits - 1)) - 1;
            std::snprintf(range, sizeof range, "%lld to %lld", static_cast<long long>(-top - 1), static_cast<long long>(top));
        } else {
            u64 max = k.bits == 64 ? ~u64(0) : (u64(1) << k.bits) - 1;
            std::snprintf(range, sizeof range, "0 to %llu", static_cast<unsigned long long>(max));
        }
        std::snprintf(msg, sizeof msg, "--set %s: %.*s is %s %s: a decimal integer from %s", e.arg, cn, c->name,
                      k.is_signed ? "an" : "a", k.type_name, range);
        report(diag, user, msg);
        return nullptr;
    }
    case SETTING_TEXT: {
        AstExpr *lit = ast_expr_new(arena, EXPR_STRING, pos);
        // Copied into the arena, so the literal does not depend on the argument text staying
        // alive.
        char *text = lit ? ast_text_copy(arena, e.value, e.value_len) : nullptr;
        if (!text) {
            *no_memory = true;
            return nullptr;
        }
        lit->string_lit.text = text;
        lit->string_lit.text_len = e.value_len;
        return lit;
    }
    // This is the enum case. The caller has already turned SETTING_NONE away, so enum_decl is set
    // here.
    default: {
        const AstEnum *en = k.enum_decl;
        for (u32 i = 0; en->variants && i < en->variant_count; i++) {
            if (!same_text(en->variants[i].name, en->variants[i].name_len, e.value, e.value_len)) continue;
            AstExpr *access = variant_access(arena, k, en->variants[i], pos);
            *no_memory = !access;
            return access;
        }
        int n = std::snprintf(msg, sizeof msg, "--set %s: %.*s has no variant '%.*s'; its variants are ", e.arg,
                              int(k.enum_name_len), k.enum_name, int(e.value_len > 64 ? 64 : e.value_len), e.value);
        // snprintf reports the uncut length, so len is held to 1023, the most that fits beside the
        // terminator. Without this, msg + len could point past the buffer in the loop below.
        u32 len = n < 0 ? 0 : u32(n) < sizeof msg ? u32(n) : u32(sizeof msg - 1);
        for (u32 i = 0; en->variants && i < en->variant_count && len + 1 < sizeof msg; i++) {
            int w = std::snprintf(msg + len, sizeof msg - len, "%s%.*s", i ? ", " : "", int(en->variants[i].name_len),
                                  en->variants[i].name);
            if (w < 0) break;
            len = len + u32(w) < sizeof msg ? len + u32(w) : u32(sizeof msg - 1);
        }
        report(diag, user, msg);
        return nullptr;
    }
    }
}

// A name without a module part binds in the root, index 0, and nowhere else. A name with one is
// compared with the imported modules and does not match the root, even if it spells the root's
// name.
bool module_matches(const SettingEntry &e, u32 index, const char **names, const u32 *name_lens) {
    if (!e.module) return index == 0;
    return index != 0 && names && same_text(e.module, e.module_len, names[index], name_lens[index]);
}

}  // namespace

// A chain that is too deep has no usable end, so the type counts as no setting type.
SettingKind classify(const AstModule *module, const TypeRef *type) {
    AliasChain chain = vesk_alias_chain(type, setting_alias_step, module);
    if (chain.too_deep) return SettingKind{};
    return kind_of_end(module, chain.end);
}

bool vesk_setting_type_ok(const AstModule *module, const TypeRef *type) {
    return classify(module, type).kind != SETTING_NONE;
}

bool vesk_settings_apply(Arena *arena, AstModule **modules, const char **names, const u32 *name_lens, u32 count,
                         DiagFn diag, void *user) {
    // The arming is dropped even with nothing to bind, so it can't carry over to a later apply.
    if (g_set_count == 0) {
        g_sets_armed = 0;
        return true;
    }
    bool ok = true;
    for (u32 mi = 0; mi < count; mi++) {
        AstModule *m = modules[mi];
        if (!m) continue;
        for (AstConst *c = m->consts; c; c = c->next) {
            if (!c->setting || const_is_stub(c)) continue;
            for (u32 i = 0; i < g_set_count; i++) {
                SettingEntry &e = g_sets[i];
                if (!same_text(e.name, e.name_len, c->name, c->name_len) || !module_matches(e, mi, names, name_lens))
                    continue;
                // Marked before the type and the value are judged, so a value that fails is
                // reported for its own reason and not a second time as a setting nobody declares.
                e.applied = 1;
                SettingKind k = classify(m, c->type);
                if (k.kind == SETTING_NONE) continue;
                // The literal takes the position of the initialiser it replaces, or the const's
                // own when it had none.
                SrcPos pos = c->init ? c->init->pos : c->pos;
                bool no_memory;
                AstExpr *lit = setting_value(arena, e, c, k, pos, diag, user, &no_memory);
                if (lit) {
                    // Whoever reads the const's initialiser after this sees the given value. When
                    // the value is refused, the old initialiser stays.
                    c->init = lit;
                    continue;
                }
                ok = false;
                if (no_memory) report(diag, user, vesk_arena_oom_message());
            }
        }
    }
    // Without arming, unmatched entries pass silently and the result speaks for the bound ones
    // alone.
    if (!g_sets_armed) return ok;
    g_sets_armed = 0;
    const AstModule *root = count ? modules[0] : nullptr;
    const char *root_name = count && names ? names[0] : "";
    u32 root_len = count && name_lens ? name_lens[0] : 0;
    for (u32 i = 0; i < g_set_count; i++) {
        const SettingEntry &e = g_sets[i];
        if (e.applied) continue;
        ok = false;
        char list[512], msg[1024];
        int nn = int(e.name_len);
        if (!e.module) {
            settings_list(root, list, sizeof list);
            bool some = list[0] != 0;
            std::snprintf(msg, sizeof msg, "--set %s: the root file's module (%.*s) declares no @setting %.*s%s%s%s", e.arg,
                          int(root_len), root_name, nn, e.name, some ? "; its settings are " : "", some ? list : "",
                          some ? "" : "; another module's setting is module.NAME");
            report(diag, user, msg);
            continue;
        }
        u32 found = 0;
        // Starts at 1 because the root is not addressed by name. Naming it gets its own message
        // below, which shows the right spelling.
        for (u32 mi = 1; mi < count && !found; mi++)
            if (names && same_text(e.module, e.module_len, names[mi], name_lens[mi])) found = mi;
        if (found) {
            settings_list(modules[found], list, sizeof list);
            bool some = list[0] != 0;
            std::snprintf(msg, sizeof msg, "--set %s: module %.*s declares no @setting %.*s%s%s", e.arg, int(e.module_len),
                          e.module, nn, e.name, some ? "; its settings are " : "", some ? list : "");
        } else if (count && same_text(e.module, e.module_len, root_name, root_len)) {
            std::snprintf(msg, sizeof msg,
                          "--set %s: %.*s is the root file's module, whose settings are set by name alone: --set %.*s=%s",
                          e.arg, int(e.module_len), e.module, nn, e.name, e.value);
        } else {
            std::snprintf(msg, sizeof msg,
                          "--set %s: no module %.*s in this build (a module is named as its file is, the way `import` "
                          "names it)",
                          e.arg, int(e.module_len), e.module);
        }
        report(diag, user, msg);
    }
    return ok;
}
