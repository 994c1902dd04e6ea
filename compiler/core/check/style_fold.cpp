// Style values: folding them to constants, the classes of declared types, whether a value fits
// one, and the literal it becomes.
#include <cstring>

#include "check/lookup.h"
#include "check/marks.h"
#include "check/names.h"
#include "check/style_parts.h"
#include "front/ast_make.h"
#include "front/gen_source.h"
#include "front/walk_stack.h"

namespace {

// Limits how many consts may be followed one into another, not how deep operators nest. The value
// itself is at depth 0 and the 32nd const's initialiser at 32; the next is refused, which also
// ends a cycle such as a = b, b = a.
constexpr u32 kFoldDepthLimit = 33;
const char *const kNotConstant = "a style value is a constant: a literal, a const, an enum variant, or arithmetic on them";

// Finds an enum by the full name the module knows it under, dots included, or null.
const AstEnum *enum_named(const AstModule *m, const char *name, u32 len) {
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (same_text(e->name, e->name_len, name, len)) return e;
    return nullptr;
}

const AstConst *const_named(const AstModule *m, const char *name, u32 len) {
    for (const AstConst *c = m->consts; c; c = c->next)
        if (same_text(c->name, c->name_len, name, len)) return c;
    return nullptr;
}

StyleValue int_value(i64 v) {
    StyleValue s{};
    s.kind = STYLE_INT;
    s.value = v;
    return s;
}

StyleValue float_value(f64 v) {
    StyleValue s{};
    s.kind = STYLE_FLOAT;
    s.number = v;
    return s;
}

// Relies on the primitive type tokens being numbered in one run, so that a range of types is a
// range of values. A null type, as for a const declared without one, is in no range.
bool prim_is(const TypeRef *t, u32 lo, u32 hi) {
    return t && t->kind == TYPE_PRIM && t->prim.prim >= lo && t->prim.prim <= hi;
}

// A const's value taken as its declared type: an integer for a color or a float const, a
// color for an integer const.
StyleValue adjust_to(const AstConst *c, StyleValue v) {
    // A kind that matches none of these pairs passes unchanged. An integer 3 in an f32 const
    // becomes 3.0, so a later "/ 2" gives 1.5 and not 1.
    const TypeRef *t = c->type;
    if (v.kind == STYLE_INT && prim_is(t, TOK_KW_COLOR, TOK_KW_COLOR)) v.kind = STYLE_COLOR;
    else if (v.kind == STYLE_INT && prim_is(t, TOK_KW_F32, TOK_KW_F64)) v = float_value(f64(v.value));
    else if (v.kind == STYLE_COLOR && prim_is(t, TOK_KW_I8, TOK_KW_U64)) v.kind = STYLE_INT;
    return v;
}

// Handles the expressions that are values by themselves. False means only that the expression
// needs more work, and *out is then untouched.
bool literal_value(const AstExpr *e, StyleValue *out) {
    StyleValue v{};
    switch (e->kind) {
    case EXPR_INT: v = int_value(e->int_lit.value); break;
    case EXPR_FLOAT: v = float_value(e->float_lit.value); break;
    case EXPR_STRING:
        v.kind = STYLE_STRING;
        v.text = e->string_lit.text;
        v.text_len = e->string_lit.text_len;
        break;
    case EXPR_COLOR:
        v.kind = STYLE_COLOR;
        v.value = e->color_lit.value;
        break;
    case EXPR_BOOL:
        v.kind = STYLE_BOOL;
        v.value = e->bool_lit.value;
        break;
    case EXPR_NULL: v.kind = STYLE_NULL; break;
    default: return false;
    }
    *out = v;
    return true;
}

// Two integers, with the wrap-around of 64-bit two's complement. Division never traps: the
// smallest value divided by -1 stays itself, and shift counts are taken modulo 64.
bool int_binary(u32 op, i64 a, i64 b, i64 *out, bool *by_zero) {
    // The sums are done unsigned because signed overflow is undefined in C++, while unsigned
    // arithmetic wraps.
    u64 x = u64(a), y = u64(b);
    *by_zero = false;
    switch (op) {
    case TOK_PLUS: *out = i64(x + y); return true;
    case TOK_MINUS: *out = i64(x - y); return true;
    case TOK_STAR: *out = i64(x * y); return true;
    case TOK_SLASH:
    case TOK_PERCENT:
        // Reported apart from an unsupported operator, so that the caller can give the more
        // precise message.
        if (b == 0) {
            *by_zero = true;
            return false;
        }
        // The smallest i64 divided by -1 overflows and traps on some machines, for the remainder
        // as well. Negating in unsigned arithmetic gives the quotient instead, and the remainder
        // by -1 is 0 for every value.
        if (b == -1) *out = op == TOK_SLASH ? i64(0 - x) : 0;
        else *out = op == TOK_SLASH ? a / b : a % b;
        return true;
    case TOK_AMP: *out = i64(x & y); return true;
    case TOK_PIPE: *out = i64(x | y); return true;
    case TOK_CARET: *out = i64(x ^ y); return true;
    // A C++ shift by 64 or more is undefined. The mask makes 1 << 65 the same as 1 << 1, which is
    // 2.
    case TOK_LTLT: *out = i64(x << (y & 63)); return true;
    // An arithmetic shift built from unsigned ones: a negative value is inverted, shifted with
    // zeros coming in, and inverted back. For -8 >> 1, ~x is 7, shifted 3, inverted -4.
    case TOK_GTGT: *out = a < 0 ? i64(~(~x >> (y & 63))) : i64(x >> (y & 63)); return true;
    default: return false;
    }
}

// Used when at least one operand is a float. Remainder, bit operators and shifts have no float
// form and make the caller report a non-constant.
bool float_binary(u32 op, f64 a, f64 b, f64 *out) {
    switch (op) {
    case TOK_PLUS: *out = a + b; return true;
    case TOK_MINUS: *out = a - b; return true;
    case TOK_STAR: *out = a * b; return true;
    case TOK_SLASH: *out = a / b; return true;
    default: return false;
    }
}

// One pending step of a fold: evaluate an expression, combine the values its operands left,
// or take a const's value as its declared type.
struct FoldStep {
    // The module travels with the step, because names inside an imported const's initialiser are
    // looked up in the module that declares it and not in the one being styled.
    const AstExpr *expr;
    const AstModule *module;
    const AstConst *adjust;  // stage 2: the const whose value is on top
    u32 depth;
    u8 stage;                // 0 evaluate, 1 combine, 2 adjust
};

}  // namespace

// A small stack machine: stage 0 steps push a value or schedule more steps, and stages 1 and 2
// rework the values on top. On success exactly one value is left and goes to *out; on failure an
// error has been reported and *out is untouched.
bool style_fold(StyleCtx *ctx, const AstModule *m, const AstExpr *expr, StyleValue *out) {
    // Operator chains nest as deep as the source makes them: a heap stack, not the machine's.
    WalkStack<FoldStep> steps;
    WalkStack<StyleValue> values;
    steps.push(FoldStep{expr, m, nullptr, 0, 0});
    FoldStep s;
    while (steps.pop(&s)) {
        // A failed push may have lost a step or a value, so the later stages could find too few
        // operands. Leaving at once avoids that, and the check after the loop reports it.
        if (steps.failed || values.failed) break;
        const AstExpr *e = s.expr;
        if (s.stage == 2) {
            // Replaces the top value in place. The const's initialiser was pushed above this step,
            // so its value is there by now.
            values.items[values.count - 1] = adjust_to(s.adjust, values.items[values.count - 1]);
            continue;
        }
        if (s.stage == 1) {
            if (e->kind == EXPR_UNARY) {
                // A unary operator changes its operand in place, so the number of values stays the
                // same and nothing is pushed.
                StyleValue &v = values.items[values.count - 1];
                // Negates through u64, so that the smallest i64 wraps to itself instead of
                // overflowing.
                if (e->unary.op == TOK_MINUS && v.kind == STYLE_INT) v.value = i64(0 - u64(v.value));
                else if (e->unary.op == TOK_MINUS && v.kind == STYLE_FLOAT) v.number = -v.number;
                else if (e->unary.op == TOK_TILDE && v.kind == STYLE_INT) v.value = ~v.value;
                else if (e->unary.op == TOK_BANG && v.kind == STYLE_BOOL) v.value = !v.value;
                else {
                    s_error(ctx, e->pos, "%s", kNotConstant);
                    return false;
                }
                continue;
            }
            StyleValue b{}, a{};
            // The right operand was evaluated last and comes off first. For 7 - 2 the values are
            // 7, 2, so b is 2 and a is 7, giving 5.
            values.pop(&b);
            values.pop(&a);
            u32 op = e->binary.op;
            // Two integers stay integers, so 7 / 2 is 3. If the operator isn't an integer one,
            // control falls through to the common error below.
            if (a.kind == STYLE_INT && b.kind == STYLE_INT) {
                i64 r;
                bool by_zero;
                if (int_binary(op, a.value, b.value, &r, &by_zero)) {
                    values.push(int_value(r));
                    continue;
                }
                if (by_zero) {
                    s_error(ctx, e->pos, "division by zero in a style value");
                    return false;
                }
            } else if ((a.kind == STYLE_INT || a.kind == STYLE_FLOAT) && (b.kind == STYLE_INT || b.kind == STYLE_FLOAT)) {
                // A mixed pair is computed in f64: 1 + 0.5 gives 1.5. An integer beyond 2^53 may
                // be rounded by the conversion.
                f64 x = a.kind == STYLE_INT ? f64(a.value) : a.number, y = b.kind == STYLE_INT ? f64(b.value) : b.number;
                f64 r;
                if (float_binary(op, x, y, &r)) {
                    values.push(float_value(r));
                    continue;
                }
            }
            s_error(ctx, e->pos, "%s", kNotConstant);
            return false;
        }
        // Checked before anything is evaluated, so each initialiser in a cycle passes here and the
        // fold is certain to end.
        if (s.depth >= kFoldDepthLimit) {
            s_error(ctx, e->pos, "constants refer to each other too deeply (a cycle?)");
            return false;
        }
        StyleValue lit;
        if (literal_value(e, &lit)) {
            values.push(lit);
            continue;
        }
        if (e->kind == EXPR_BINARY) {
            // Pushed in reverse of the order they run in: left, then right, then the combine step.
            // Both operands keep the depth, since only following a const adds to it.
            steps.push(FoldStep{e, s.module, nullptr, s.depth, 1});
            steps.push(FoldStep{e->binary.right, s.module, nullptr, s.depth, 0});
            steps.push(FoldStep{e->binary.left, s.module, nullptr, s.depth, 0});
            continue;
        }
        if (e->kind == EXPR_UNARY) {
            steps.push(FoldStep{e, s.module, nullptr, s.depth, 1});
            steps.push(FoldStep{e->unary.operand, s.module, nullptr, s.depth, 0});
            continue;
        }
        if (e->kind != EXPR_IDENT && e->kind != EXPR_FIELD) {
            s_error(ctx, e->pos, "%s", kNotConstant);
            return false;
        }
        // Holds the whole dotted name for the lookups and messages of this step only. Values must
        // point at names owned by the syntax tree, never into this buffer.
        char text[512];
        u32 len;
        if (!vesk_expr_dotted(e, text, sizeof text, &len)) {
            s_error(ctx, e->pos, "%s", kNotConstant);
            return false;
        }
        const char *dot = static_cast<const char *>(std::memchr(text, '.', len));
        // Only a name without a dot is looked up among the module's own consts; the dotted forms
        // are enum variants or consts of an imported module.
        const AstConst *c = dot ? nullptr : const_named(s.module, text, len);
        if (c) {
            if (!c->init) {
                s_error(ctx, e->pos, "'%.*s' has no value", int(len), text);
                return false;
            }
            // The adjust step goes below the initialiser, so it runs once the initialiser's value
            // is complete. The depth grows by one here because a const is being followed.
            steps.push(FoldStep{e, s.module, c, s.depth, 2});
            steps.push(FoldStep{c->init, s.module, nullptr, s.depth + 1, 0});
            continue;
        }
        if (dot) {
            // Splits at the last dot, since the enum's own name may contain one. For
            // "ui.Align.center" head is 9, the enum is the first 8 characters "ui.Align", and the
            // variant is the remaining "center". The loop ends because a dot is known to exist.
            u32 head = len;
            while (text[head - 1] != '.') head--;
            const AstEnum *en = enum_named(s.module, text, head - 1);
            if (en) {
                const char *name = text + head;
                u32 name_len = len - head;
                const AstEnumVariant *var = nullptr;
                for (u32 i = 0; en->variants && i < en->variant_count && !var; i++)
                    if (same_text(en->variants[i].name, en->variants[i].name_len, name, name_len)) var = &en->variants[i];
                // Once the enum is found the name is settled, so a missing variant is an error and
                // the imports are not tried.
                if (!var) {
                    s_error(ctx, e->pos, "enum '%.*s' has no variant '%.*s'", int(head - 1), text, int(name_len), name);
                    return false;
                }
                StyleValue v{};
                v.kind = STYLE_ENUM;
                v.value = var->value;
                v.text = var->name;
                v.text_len = var->name_len;
                // The home declaration is what style_value_fits compares, so one enum known under
                // different names in two modules is still the same type.
                v.enum_home = enum_home(en);
                v.enum_name = en->name;
                v.enum_name_len = en->name_len;
                values.push(v);
                continue;
            }
            const AstImport *imp = nullptr;
            u32 first = u32(dot - text);
            // A const of an import is exactly "local.name", so a name with a second dot is never
            // matched against the imports.
            if (!std::memchr(dot + 1, '.', len - first - 1))
                for (AstImport *i = s.module->imports; i && !imp; i = i->next)
                    if (i->local && same_text(i->local, i->local_len, text, first)) imp = i;
            // Without a resolver, or if it finds no module, the name falls to the general "not a
            // constant" error below.
            const AstModule *from = imp && ctx->resolve ? ctx->resolve(ctx->resolve_user, const_cast<AstImport *>(imp)) : nullptr;
            if (from) {
                const AstConst *pub = nullptr;
                // The const must be pub and come from the same side as the import: an import of a
                // #style region sees only the consts declared in that region, and a plain import
                // only those outside it.
                for (const AstConst *k = from->consts; k && !pub; k = k->next)
                    if (k->pub && k->in_style == imp->style && same_text(k->name, k->name_len, dot + 1, len - first - 1))
                        pub = k;
                if (!pub || !pub->init) {
                    s_error(ctx, e->pos, "'%.*s' is not a pub const of %s'%.*s'", int(len), text,
                            imp->style ? "the #style region of " : "", int(imp->path_len), imp->path);
                    return false;
                }
                // Continues in the module that declares the const, so that its initialiser can use
                // names the styled module doesn't have.
                steps.push(FoldStep{pub->init, from, nullptr, s.depth + 1, 0});
                continue;
            }
        }
        s_error(ctx, e->pos, "'%.*s' is not a constant: a style value is a literal, a const, an enum variant, or arithmetic on them",
                int(len), text);
        return false;
    }
    // Every other failure has returned already, so what gets here without its single value is
    // reported as out of memory.
    if (steps.failed || values.failed || values.count != 1) {
        s_error(ctx, expr->pos, "%s", vesk_arena_oom_message());
        return false;
    }
    *out = values.items[0];
    return true;
}

namespace {

const AstAlias *style_alias_step(const void *user, const char *name, u32 len) {
    const AstModule *m = static_cast<const AstModule *>(user);
    // Stops the alias chain at an enum's name, so that the end of the chain is still a named type
    // that style_classify can look up as an enum.
    if (enum_named(m, name, len)) return nullptr;
    return vesk_module_alias_step(m, name, len);
}

}  // namespace

// Follows type aliases to their end and then classifies what is there. A type no case recognises,
// or a missing one, stays STYLE_CLASS_OTHER, which style_value_fits refuses.
StyleClass style_classify(const AstModule *m, const TypeRef *type) {
    StyleClass cls{STYLE_CLASS_OTHER, 0, nullptr};
    AliasChain chain = vesk_alias_chain(type, style_alias_step, m);
    if (chain.too_deep) {
        cls.code = STYLE_CLASS_RECURSIVE;
        return cls;
    }
    const TypeRef *t = chain.end;
    if (!t) return cls;
    switch (t->kind) {
    case TYPE_PRIM: {
        u32 p = t->prim.prim;
        // The integer tokens run from i8 to u64 without a gap. The exact one is kept for the range
        // check and for choosing the literal's form.
        if (p >= TOK_KW_I8 && p <= TOK_KW_U64) {
            cls.code = STYLE_CLASS_INT;
            cls.prim = p;
        } else if (p == TOK_KW_F32 || p == TOK_KW_F64) {
            cls.code = STYLE_CLASS_FLOAT;
        } else if (p == TOK_KW_BOOL) {
            cls.code = STYLE_CLASS_BOOL;
        } else if (p == TOK_KW_COLOR) {
            cls.code = STYLE_CLASS_COLOR;
        } else if (p == TOK_KW_STRING) {
            cls.code = STYLE_CLASS_STRING;
        }
        return cls;
    }
    case TYPE_PTR:
    case TYPE_OPTIONAL: cls.code = STYLE_CLASS_NULLABLE; return cls;
    case TYPE_SLICE:
        // Only a const slice of u8 counts as a string; a mutable one, or one of another element
        // type, stays in the "other" class.
        if (t->slice.const_ && prim_is(t->slice.elem, TOK_KW_U8, TOK_KW_U8)) cls.code = STYLE_CLASS_STRING;
        return cls;
    case TYPE_FNPTR: cls.code = STYLE_CLASS_FN; return cls;
    case TYPE_NAMED:
        // A named type that is no enum, such as a struct, keeps the "other" class.
        if (const AstEnum *e = enum_named(m, t->named.name, t->named.name_len)) {
            cls.code = STYLE_CLASS_ENUM;
            cls.enum_home = enum_home(e);
        }
        return cls;
    default: return cls;
    }
}

namespace {

const char *value_kind_name(const StyleValue &v, char *buf, u32 cap) {
    static const char *const kNames[] = {"i64", "f64", "bool", "color", "string", "null"};
    // The table follows the order of StyleValueKind, from STYLE_INT to STYLE_NULL. A new kind
    // needs its name at the same index, and STYLE_ENUM must not reach the table.
    if (v.kind != STYLE_ENUM) return kNames[v.kind];
    // Cut to leave room for the terminator: a 128-byte buffer takes at most 127 characters of the
    // enum's name.
    u32 n = v.enum_name_len < cap - 1 ? v.enum_name_len : cap - 1;
    std::memcpy(buf, v.enum_name, n);
    buf[n] = 0;
    return buf;
}

// Tells whether the value is in the primitive's range. The 64-bit types take everything, since the
// value is already held in 64 bits.
bool int_fits_prim(u32 prim, i64 v) {
    switch (prim) {
    case TOK_KW_I8: return v >= -128 && v <= 127;
    case TOK_KW_I16: return v >= -32768 && v <= 32767;
    case TOK_KW_I32: return v >= INT32_MIN && v <= INT32_MAX;
    // The cast turns a negative value into a huge one, so a single comparison checks both ends:
    // 255 passes, while 256 and -1 fail.
    case TOK_KW_U8: return u64(v) < (u64(1) << 8);
    case TOK_KW_U16: return u64(v) < (u64(1) << 16);
    case TOK_KW_U32: return u64(v) < (u64(1) << 32);
    default: return true;
    }
}

const char *prim_name(u32 prim) {
    // In the order of the primitive tokens, so the distance from i8 is the index: u8 is the fifth,
    // at 4.
    static const char *const kNames[] = {"i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64"};
    return prim >= TOK_KW_I8 && prim <= TOK_KW_U64 ? kNames[prim - TOK_KW_I8] : "?";
}

// Wraps a literal in a unary minus. A null magnitude gives null, so callers pass on a failed
// allocation without a test of their own.
AstExpr *negated(Arena *arena, AstExpr *magnitude, SrcPos pos) {
    AstExpr *neg = magnitude ? ast_expr_new(arena, EXPR_UNARY, pos) : nullptr;
    if (neg) {
        neg->unary.op = TOK_MINUS;
        neg->unary.operand = magnitude;
    }
    return neg;
}

// The field access chain of a dotted enum name, then its variant.
AstExpr *variant_access(Arena *arena, const StyleValue &v, SrcPos pos) {
    AstExpr *head = nullptr;
    u32 start = 0;
    // Runs one step past the end, so the last part is closed like those that a dot ends.
    // "ui.Align" gives an identifier "ui" at i = 2 and a field "Align" on it at i = 8.
    for (u32 i = 0; i <= v.enum_name_len; i++) {
        if (i < v.enum_name_len && v.enum_name[i] != '.') continue;
        const char *part = v.enum_name + start;
        u32 part_len = i - start;
        start = i + 1;
        AstExpr *node = ast_expr_new(arena, head ? EXPR_FIELD : EXPR_IDENT, pos);
        if (!node) return nullptr;
        if (head) {
            node->field.object = head;
            node->field.name = part;
            node->field.name_len = part_len;
        } else {
            node->ident.name = part;
            node->ident.name_len = part_len;
        }
        head = node;
    }
    // The variant becomes the outermost access, so the result is shaped like Align.center written
    // in source. The nodes point at the names and do not copy them.
    AstExpr *access = head ? ast_expr_new(arena, EXPR_FIELD, pos) : nullptr;
    if (access) {
        access->field.object = head;
        access->field.name = v.text;
        access->field.name_len = v.text_len;
    }
    return access;
}

}  // namespace

// True when v can be written into a prop of class cls. Otherwise exactly one error is reported,
// with word and name saying what was being set.
bool style_value_fits(StyleCtx *ctx, const StyleClass &cls, const StyleValue &v, const char *word, const char *name,
                      u32 len, const TypeRef *type, SrcPos pos) {
    const char *type_text = "?";
    if (type) {
        const char *src = vesk_type_ref_source(ctx->arena, type);
        type_text = src ? src : "this type";
    }
    char kind_buf[128];
    int n = int(len);
    switch (cls.code) {
    case STYLE_CLASS_INT:
        // Another kind of value breaks out to the general mismatch message at the end, while an
        // integer out of range gets its own message with the number.
        if (v.kind == STYLE_INT) {
            if (int_fits_prim(cls.prim, v.value)) return true;
            s_error(ctx, pos, "%s '%.*s' is '%s': %lld does not fit", word, n, name, prim_name(cls.prim),
                    static_cast<long long>(v.value));
            return false;
        }
        break;
    case STYLE_CLASS_FLOAT:
        // An integer is welcome in a float prop, and style_value_expr converts it. The reverse
        // does not hold: 2.0 does not fit an integer prop.
        if (v.kind == STYLE_INT || v.kind == STYLE_FLOAT) return true;
        break;
    case STYLE_CLASS_BOOL:
        if (v.kind == STYLE_BOOL) return true;
        break;
    case STYLE_CLASS_COLOR:
        if (v.kind == STYLE_COLOR) return true;
        break;
    case STYLE_CLASS_STRING:
        if (v.kind == STYLE_STRING) return true;
        break;
    case STYLE_CLASS_NULLABLE:
        // Null is the only value taken here; an optional integer prop does not accept 5 from a
        // style.
        if (v.kind == STYLE_NULL) return true;
        break;
    case STYLE_CLASS_ENUM:
        // Enums are compared by declaration, not by name, so two enums that are both called Align
        // don't mix.
        if (v.kind == STYLE_ENUM && v.enum_home == cls.enum_home) return true;
        break;
    case STYLE_CLASS_FN:
        s_error(ctx, pos, "%s '%.*s' is a function: a style sets data, not behaviour (bind it at the instantiation)", word,
                n, name);
        return false;
    case STYLE_CLASS_RECURSIVE:
        s_error(ctx, pos, "recursive type alias");
        return false;
    default:
        s_error(ctx, pos, "%s '%.*s' is '%s', which a style can't set (numbers, bool, color, strings, enums and null)",
                word, n, name, type_text);
        return false;
    }
    // Reached by every class that accepts some kind of value when it was given another one.
    s_error(ctx, pos, "%s '%.*s' is '%s', got '%s'", word, n, name, type_text, value_kind_name(v, kind_buf, sizeof kind_buf));
    return false;
}

// Builds the expression that the source would have held for v, at the position of the style's
// value. Null means that an allocation failed or that an enum value met a class that isn't an
// enum.
AstExpr *style_value_expr(Arena *arena, const StyleValue &v, const StyleClass &cls, SrcPos pos) {
    switch (v.kind) {
    case STYLE_INT: {
        if (cls.code == STYLE_CLASS_FLOAT) {
            AstExpr *f = ast_expr_new(arena, EXPR_FLOAT, pos);
            if (f) f->float_lit.value = f64(v.value);
            return f;
        }
        // A negative number is normally written as a minus on its magnitude, so -5 becomes a
        // negation of 5. The smallest i64 has no positive counterpart, and for a u64 prop a
        // negative i64 is the bit pattern of a number of 2^63 or more, so these two keep their
        // bits.
        bool as_is = v.value >= 0 || v.value == INT64_MIN || (cls.code == STYLE_CLASS_INT && cls.prim == TOK_KW_U64);
        AstExpr *lit = ast_expr_new(arena, EXPR_INT, pos);
        if (!lit) return nullptr;
        lit->int_lit.value = as_is ? v.value : -v.value;
        return as_is ? lit : negated(arena, lit, pos);
    }
    case STYLE_FLOAT: {
        AstExpr *lit = ast_expr_new(arena, EXPR_FLOAT, pos);
        if (!lit) return nullptr;
        // As with integers, the sign becomes a unary minus: -1.5 is a negation of the literal 1.5.
        bool negative = v.number < 0;
        lit->float_lit.value = negative ? -v.number : v.number;
        return negative ? negated(arena, lit, pos) : lit;
    }
    case STYLE_BOOL: {
        AstExpr *lit = ast_expr_new(arena, EXPR_BOOL, pos);
        if (lit) lit->bool_lit.value = u8(v.value != 0);
        return lit;
    }
    case STYLE_COLOR: {
        AstExpr *lit = ast_expr_new(arena, EXPR_COLOR, pos);
        if (lit) lit->color_lit.value = v.value;
        return lit;
    }
    case STYLE_STRING: {
        AstExpr *lit = ast_expr_new(arena, EXPR_STRING, pos);
        if (lit) {
            lit->string_lit.text = v.text;
            lit->string_lit.text_len = v.text_len;
        }
        return lit;
    }
    case STYLE_NULL: return ast_expr_new(arena, EXPR_NULL, pos);
    // Only enum values are left here. They have no literal form and are written as an access to
    // the variant.
    default: return cls.code == STYLE_CLASS_ENUM ? variant_access(arena, v, pos) : nullptr;
    }
}
