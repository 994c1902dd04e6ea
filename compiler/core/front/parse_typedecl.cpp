// Type declarations: struct, enum, tagged union, union, type alias and attribute declarations,
// and the attribute uses that decorate declarations, fields and variants. Each parser starts at
// the declaration's name (the keyword is consumed by the caller) and returns its record, partly
// filled after an error.
#include "parser.h"

#include <cstring>

// Attribute uses before one field or variant; arguments of one use; parameters of one `attr`.
static constexpr u32 kMaxAttrUses = 16;
// Sizes the stack array in parse_attr_use that holds argument pointers until they are copied out
// in one piece.
static constexpr u32 kMaxAttrArgs = 16;
static constexpr u32 kMaxAttrParams = 16;
// Compile-time blocks of a struct whose place among the fields is recorded.
static constexpr u32 kMaxVeskPositions = 32;
// Later phases keep the variants of an enum and of a tagged union in tables of these sizes.
static constexpr u32 kMaxEnumVariants = 256;
// The count is tested before a variant is added, so the 128th variant is accepted and the 129th is
// reported.
static constexpr u32 kMaxTaggedVariants = 128;

// A null `a` matches nothing, even at length zero, so records left without a name by an error can
// be compared like any other. The lengths are compared first, which keeps memcmp inside both
// texts; neither needs a closing NUL.
static bool same_name(const char *a, u32 a_len, const char *b, u32 b_len) {
    return a && a_len == b_len && std::memcmp(a, b, a_len) == 0;
}

bool grow_fields(Parser *p, AstField **fields, u32 count, u32 *cap) { return parse_grow(p, fields, count, cap); }

// ---------------------------------------------------------------------------------------------
// Attribute uses

void parse_attr_use(Parser *p, AstAttrUse *out) {
    // Each early return below then leaves a record whose untouched members are zero, with no
    // arguments and an argument count of 0.
    std::memset(out, 0, sizeof *out);
    advance(p);  // '@'
    out->pos = p->tok.pos;
    if (p->tok.type != TOK_IDENT) {
        error(p, "expected attribute name");
        return;
    }
    out->name = p->tok.text;
    out->name_len = p->tok.len;
    advance(p);
    // The first identifier was taken as the attribute's name; a dot shows that it was the module.
    // For `@ui.card` the module becomes `ui` and the name `card`. The name is cleared in between,
    // so an error after the dot leaves no module text posing as the attribute.
    if (p->tok.type == TOK_DOT) {
        advance(p);
        out->module = out->name;
        out->module_len = out->name_len;
        out->name = nullptr;
        out->name_len = 0;
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected attribute name after '.'");
            return;
        }
        out->name = p->tok.text;
        out->name_len = p->tok.len;
        advance(p);
    }
    // The argument list is optional: `@packed` ends here with a count of 0.
    if (p->tok.type != TOK_LPAREN) return;
    advance(p);
    AstExpr *args[kMaxAttrArgs];
    u32 count = 0;
    if (p->tok.type != TOK_RPAREN) {
        // The slot is written before the count is tested, so the break at kMaxAttrArgs is what
        // keeps the index below 16. After a ',' the loop goes straight to parse_expr, so the token
        // behind a comma has to begin another argument.
        while (!p->stop) {
            args[count++] = parse_expr(p, 0);
            // After the sixteenth argument a ',' ends the list and meets the ')' check.
            if (p->tok.type == TOK_RPAREN || p->tok.type == TOK_EOF || count == kMaxAttrArgs) break;
            if (p->tok.type != TOK_COMMA) {
                error(p, "expected ','");
                break;
            }
            advance(p);
        }
    }
    expect(p, TOK_RPAREN, "expected ')'");
    out->args = parse_copy(p, args, count);
    // The count follows the pointer: when the copy yields null the count is 0, and a reader
    // looping over it never touches the null array. The same pairing is used for the other copied
    // lists here.
    out->arg_count = out->args ? count : 0;
}

// Up to 16 uses while '@' stands; the count read.
static u32 read_attr_uses(Parser *p, AstAttrUse *uses) {
    // A seventeenth '@' is left as the current token for the caller, whose next check then meets
    // it where a name should stand.
    u32 count = 0;
    while (p->tok.type == TOK_AT && count < kMaxAttrUses && !p->stop) parse_attr_use(p, &uses[count++]);
    return count;
}

u32 parse_attr_uses(Parser *p, AstAttrUse **out) {
    *out = nullptr;
    if (p->tok.type != TOK_AT) return 0;
    AstAttrUse uses[kMaxAttrUses];
    u32 count = read_attr_uses(p, uses);
    *out = parse_copy(p, uses, count);
    // The caller's pointer and count agree here too: null always comes with 0.
    return *out ? count : 0;
}

// ---------------------------------------------------------------------------------------------
// Fields

void parse_field_default(Parser *p, AstField *field) {
    // Cleared first because the record belongs to the caller; a field without '=' must end with a
    // null default.
    field->default_ = nullptr;
    if (p->tok.type != TOK_EQ) return;
    advance(p);
    field->default_ = parse_expr(p, 0);
}

// A field's name: a keyword counts as a name when ':' follows it.
static void field_name(Parser *p, AstField *field, bool splices) {
    // The peek leaves the current token in place. In `type: u32` the keyword is followed by ':'
    // and becomes the name, while a keyword followed by something else falls through to the
    // branches below and is reported there.
    if (is_keyword_type(p->tok.type) && vesk_scanner_peek(p->scanner).type == TOK_COLON) {
        field->name = p->tok.text;
        field->name_len = p->tok.len;
        advance(p);
    } else if (splices) {
        take_decl_name(p, &field->name, &field->name_len, "field");
    } else {
        // The text is saved before expect_decl_name, because that call moves on to the next token.
        field->name = p->tok.text;
        field->name_len = p->tok.len;
        expect_decl_name(p, "field");
    }
}

// From the ':' after a field's name: the type, the bitfield refusal, a default and a separator.
void parse_field_rest(Parser *p, AstField *field) {
    expect(p, TOK_COLON, "expected ':'");
    // The type has to be complete before a second ':' can be recognised: in `flags: u32 : 3` the
    // first colon is consumed above and the one left after `u32` marks a bitfield. The error sets
    // `stop`, which ends the caller's field loop.
    field->type = parse_type(p);
    if (p->tok.type == TOK_COLON) {
        error(p,
              "vesk has no bitfields: a field is as wide as its type. Declare the integer that holds "
              "the bits and read and write them with shifts and masks, or generate accessors with "
              "@vesk");
        return;
    }
    parse_field_default(p, field);
    // The separator is optional, so the last field before '}' may go without one.
    if (p->tok.type == TOK_COMMA || p->tok.type == TOK_SEMICOLON) advance(p);
}

// Reads up to the closing '}' but leaves it for the caller to expect. Union bodies and the braces
// of a tagged variant share this reader. It takes no attribute uses, so an '@' before a field
// reaches the name check and is reported.
u32 parse_struct_fields(Parser *p, AstField **out) {
    ParseList<AstField, 8> fields;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        AstField *f = fields.add(p);
        if (!f) break;
        // Inside emitted code (`emit_names`) a field name may be put together from spliced parts;
        // elsewhere it must be a plain name.
        field_name(p, f, p->emit_names);
        parse_field_rest(p, f);
    }
    *out = fields.done(p);
    return *out ? fields.count() : 0;
}

// ---------------------------------------------------------------------------------------------
// struct

// The struct attributes the parser itself interprets; reports at the struct's name.
static void struct_attrs(Parser *p, AstStruct *s, const AstAttrUse *attrs, u32 count) {
    // When an attribute is repeated the last one wins, since each match overwrites the same
    // member. The loop ends at the first report.
    for (u32 i = 0; i < count && !p->stop; i++) {
        const AstAttrUse &a = attrs[i];
        // A use qualified by a module is never one of the parser's own: `@lib.align(3)` passes
        // without these checks.
        if (a.module) continue;
        if (same_name(a.name, a.name_len, "align", 5)) {
            // Null stands for both a wrong number of arguments and a failed copy, so one test
            // below covers them together with a non-literal argument.
            const AstExpr *arg = a.args && a.arg_count == 1 ? a.args[0] : nullptr;
            if (!arg || arg->kind != EXPR_INT) {
                fail_at(p, s->pos, "@align requires a single integer argument");
                return;
            }
            u64 v = u64(arg->int_lit.value);
            // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 12 & 11 is 8.
            // Zero would pass that test, so it is refused separately.
            if (v == 0 || (v & (v - 1))) {
                fail_at(p, s->pos, "@align value must be a power of 2");
                return;
            }
            // 32 is a power of two and gets this far, so the upper limit needs a check of its own.
            // It also means the narrowing to u32 below can't lose bits.
            if (v > 16) {
                fail_at(p, s->pos, "@align value must be at most 16");
                return;
            }
            s->align = u32(v);
        } else if (same_name(a.name, a.name_len, "packed", 6)) {
            s->packed = 1;
        } else if (same_name(a.name, a.name_len, "opaque", 6)) {
            s->opaque = 1;
        }
    }
}

// The caller has already read the attributes and swizzles that precede the declaration; they are
// copied so the record doesn't depend on the caller's arrays. After an error the remaining steps
// still run, but `stop` keeps the body loop from reading more and fail_at stays silent after its
// first report.
AstStruct *parse_struct_decl(Parser *p, bool pub, AstAttrUse *attrs, u32 attr_count,
                             AstSwizzle *swizzles, u32 swizzle_count) {
    AstStruct *s = parse_new<AstStruct>(p);
    if (!s) return nullptr;
    s->pos = p->tok.pos;
    s->pub = pub;
    s->attrs = parse_copy(p, attrs, attr_count);
    s->attr_count = s->attrs ? attr_count : 0;
    // Runs while the name is still the current token. Reports use the position saved in the
    // record, so they point at the name and not at the attribute.
    struct_attrs(p, s, s->attrs, s->attr_count);
    s->swizzles = parse_copy(p, swizzles, swizzle_count);
    s->swizzle_count = s->swizzles ? swizzle_count : 0;
    if (p->tok.type == TOK_IDENT) {
        s->name = p->tok.text;
        s->name_len = p->tok.len;
        advance(p);
    } else {
        error(p, "expected struct name");
        // The wrong token is skipped so that the '{' check looks at the one after it. EOF stays,
        // as there is nothing behind it.
        if (p->tok.type != TOK_EOF) advance(p);
    }
    expect(p, TOK_LBRACE, "expected '{'");

    ParseList<AstField, 8> fields;
    u32 positions[kMaxVeskPositions];
    u32 position_count = 0;
    // Points at the link to fill next, so blocks are appended in source order without walking the
    // list.
    AstStmt **block_tail = &s->vesk_blocks;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        // This test must come before the attribute uses are read, or `@vesk` would be taken as an
        // attribute of the next field. One token of lookahead is enough to tell them apart.
        if (p->tok.type == TOK_AT && tok_is_word(vesk_scanner_peek(p->scanner), "vesk")) {
            advance(p);
            advance(p);
            AstStmt *block = parse_block(p);
            if (!block) break;
            *block_tail = block;
            block_tail = &block->next;
            // The position is the number of fields before the block: with fields a and b, then a
            // block, then c, it is 2. Blocks after the 32nd are still linked, but no position is
            // stored, so the position count can be lower than the number of blocks.
            if (position_count < kMaxVeskPositions) positions[position_count++] = fields.count();
            continue;
        }
        AstField *f = fields.add(p);
        if (!f) break;
        // The array is reused for each field, so the uses must be copied before the next turn of
        // the loop.
        AstAttrUse uses[kMaxAttrUses];
        u32 use_count = read_attr_uses(p, uses);
        f->attrs = parse_copy(p, uses, use_count);
        f->attr_count = f->attrs ? use_count : 0;
        // Names in a full struct declaration aren't spliced, unlike those read by
        // parse_struct_fields.
        field_name(p, f, false);
        parse_field_rest(p, f);
    }
    // Also reached after a break; by then a report has usually been made, and fail_at delivers no
    // second one.
    expect(p, TOK_RBRACE, "expected '}'");
    s->fields = fields.done(p);
    s->field_count = s->fields ? fields.count() : 0;
    s->vesk_positions = parse_copy(p, positions, position_count);
    s->vesk_position_count = s->vesk_positions ? position_count : 0;
    return s;
}

// ---------------------------------------------------------------------------------------------
// enum

void enum_literal_value(const AstExpr *e, i64 *out) {
    // `out` is written only for an integer or colour literal, or for a minus in front of an
    // integer. With anything else, null included, the caller's value stands, so parse_enum_decl
    // goes on with its running counter. The negation is done on unsigned values, where negating
    // the lowest i64 wraps instead of overflowing.
    if (!e) return;
    if (e->kind == EXPR_INT || e->kind == EXPR_COLOR) {
        *out = e->int_lit.value;
    } else if (e->kind == EXPR_UNARY && e->unary.op == TOK_MINUS && e->unary.operand &&
               e->unary.operand->kind == EXPR_INT) {
        *out = i64(0 - u64(e->unary.operand->int_lit.value));
    }
}

// The attribute uses before a variant, copied into the arena.
static void variant_attrs(Parser *p, AstAttrUse **out, u32 *out_count) {
    // Shared by enum and tagged union variants; the uses come before the variant's name.
    AstAttrUse uses[kMaxAttrUses];
    u32 count = read_attr_uses(p, uses);
    *out = parse_copy(p, uses, count);
    *out_count = *out ? count : 0;
}

AstEnum *parse_enum_decl(Parser *p, bool pub) {
    AstEnum *e = parse_new<AstEnum>(p);
    if (!e) return nullptr;
    e->pos = p->tok.pos;
    e->pub = pub;
    e->name = p->tok.text;
    e->name_len = p->tok.len;
    // Whatever token stands here, its text has already been stored as the name, and the line below
    // moves past it unless it is EOF.
    if (p->tok.type != TOK_IDENT) error(p, "expected enum name");
    if (p->tok.type != TOK_EOF) advance(p);
    if (p->tok.type == TOK_COLON) {
        advance(p);
        e->backing = parse_type(p);
    }
    expect(p, TOK_LBRACE, "expected '{'");

    ParseList<AstEnumVariant, 8> variants;
    // The value the next variant gets if it has none of its own. `A, B = 5, C` yields 0, 5 and 6.
    i64 counter = 0;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        // Tested before adding, so 256 variants fit and the 257th is reported.
        if (variants.count() == kMaxEnumVariants) {
            const char *m = parse_fmt(p, "enum '%.*s' has too many variants (max %u)", int(e->name_len),
                                      e->name ? e->name : "", kMaxEnumVariants);
            // parse_fmt can return null, in which case the fixed text is used.
            error(p, m ? m : "too many enum variants");
            break;
        }
        AstEnumVariant *v = variants.add(p);
        if (!v) break;
        variant_attrs(p, &v->attrs, &v->attr_count);
        v->name = p->tok.text;
        v->name_len = p->tok.len;
        if (p->tok.type != TOK_IDENT) error(p, "expected variant name");
        if (p->tok.type != TOK_EOF) advance(p);
        if (p->tok.type == TOK_EQ) {
            advance(p);
            // Writes straight into the counter, so an explicit value also sets the base for the
            // variants after it.
            enum_literal_value(parse_expr(p, 0), &counter);
        }
        v->value = counter;
        if (p->tok.type == TOK_COLON) {
            advance(p);
            if (p->tok.type == TOK_STRING_LIT) {
                // The description points into the token's text, between the quotes; escapes stay
                // as they were written.
                v->desc = string_lit_inner(p->tok, &v->desc_len);
                advance(p);
            }
        }
        if (p->tok.type == TOK_SEMICOLON || p->tok.type == TOK_COMMA) advance(p);
        // Added as unsigned because this also runs after a variant holding the largest i64, where
        // a signed increment would overflow.
        counter = i64(u64(counter) + 1);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    e->variants = variants.done(p);
    e->variant_count = e->variants ? variants.count() : 0;
    return e;
}

// ---------------------------------------------------------------------------------------------
// tagged, union, type, attr

AstTagged *parse_tagged_decl(Parser *p, bool pub) {
    AstTagged *t = parse_new<AstTagged>(p);
    if (!t) return nullptr;
    t->pos = p->tok.pos;
    t->pub = pub;
    // Unlike the names in an enum, this one and the variant names below may be spliced in emitted
    // code.
    take_decl_name(p, &t->name, &t->name_len, "tagged union");
    expect(p, TOK_LBRACE, "expected '{'");

    ParseList<AstTaggedVariant, 8> variants;
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop) {
        if (variants.count() == kMaxTaggedVariants) {
            const char *m = parse_fmt(p, "tagged union '%.*s' has too many variants (max %u)",
                                      int(t->name_len), t->name ? t->name : "", kMaxTaggedVariants);
            error(p, m ? m : "too many tagged union variants");
            break;
        }
        AstTaggedVariant *v = variants.add(p);
        if (!v) break;
        variant_attrs(p, &v->attrs, &v->attr_count);
        take_decl_name(p, &v->name, &v->name_len, "variant");
        // A variant has either a braced list of fields or an optional separator. After a closing
        // '}' no separator is taken, so the next token begins the next variant or ends the union.
        if (p->tok.type == TOK_LBRACE) {
            advance(p);
            v->field_count = parse_struct_fields(p, &v->fields);
            expect(p, TOK_RBRACE, "expected '}'");
        } else if (p->tok.type == TOK_SEMICOLON || p->tok.type == TOK_COMMA) {
            advance(p);
        }
    }
    expect(p, TOK_RBRACE, "expected '}'");
    t->variants = variants.done(p);
    t->variant_count = t->variants ? variants.count() : 0;
    return t;
}

AstUnion *parse_union_decl(Parser *p, bool pub) {
    AstUnion *u = parse_new<AstUnion>(p);
    if (!u) return nullptr;
    u->pos = p->tok.pos;
    u->pub = pub;
    take_decl_name(p, &u->name, &u->name_len, "union");
    expect(p, TOK_LBRACE, "expected '{'");
    // The same field reader as for tagged variants, so a union has no attributes on its fields and
    // no compile-time blocks.
    u->field_count = parse_struct_fields(p, &u->fields);
    expect(p, TOK_RBRACE, "expected '}'");
    return u;
}

AstAlias *parse_alias_decl(Parser *p, bool pub) {
    AstAlias *a = parse_new<AstAlias>(p);
    if (!a) return nullptr;
    a->pos = p->tok.pos;
    a->pub = pub;
    take_decl_name(p, &a->name, &a->name_len, "type alias");
    // A missing '=' is reported, and expect skips the token standing there, so parse_type starts
    // one token further on.
    expect(p, TOK_EQ, "expected '='");
    a->type = parse_type(p);
    expect(p, TOK_SEMICOLON, "expected ';'");
    return a;
}

// Attribute names the compiler gives a meaning of its own.
static const char *const kBuiltinAttrNames[] = {
    "asm",      "link",       "host",        "vesk",         "emit",          "keeps",
    "align",    "print",      "export",      "inline",       "public",        "packed",
    "opaque",   "sizeof",     "assert",      "typeof",       "target",        "profile",
    "runtime",  "library",    "alignof",     "println",      "program",       "centroid",
    "any_thread", "stack_size", "thread_safe", "thread_local", "constant_time", "compile_error",
};

// Whole names are compared: `aligned` is free to use although it begins with `align`, because the
// lengths differ.
static bool is_builtin_attr_name(const char *name, u32 len) {
    for (const char *b : kBuiltinAttrNames)
        if (same_name(name, len, b, u32(std::strlen(b)))) return true;
    return false;
}

AstAttrDecl *parse_attr_decl(Parser *p, bool pub) {
    AstAttrDecl *a = parse_new<AstAttrDecl>(p);
    if (!a) return nullptr;
    a->pos = p->tok.pos;
    a->pub = pub;
    take_decl_name(p, &a->name, &a->name_len, "attribute");
    // A soft error: the module is marked as failed, but the declaration is read to its end and
    // later errors can still be reported.
    if (is_builtin_attr_name(a->name, a->name_len))
        soft_error_at(p, a->pos, "cannot declare attribute with compiler builtin name");
    if (p->tok.type == TOK_LPAREN) {
        advance(p);
        AstAttrParam params[kMaxAttrParams];
        u32 count = 0;
        while (p->tok.type != TOK_RPAREN && p->tok.type != TOK_EOF && !p->stop) {
            // Tested before the slot is taken, so a seventeenth parameter is never written to the
            // array.
            if (count == kMaxAttrParams) {
                error(p, "attr exceeds 16 parameters");
                break;
            }
            AstAttrParam &param = params[count++];
            // Cleared before filling, so whatever an error leaves unset is zero and not stack
            // content.
            param = AstAttrParam{};
            take_decl_name(p, &param.name, &param.name_len, "parameter");
            expect(p, TOK_COLON, "expected ':'");
            param.type = parse_type(p);
            // After a ',' the loop condition looks for ')' again, so a trailing comma as in `(a:
            // u32,)` is accepted here.
            if (p->tok.type == TOK_RPAREN || p->tok.type == TOK_EOF) break;
            if (p->tok.type != TOK_COMMA) {
                error(p, "expected ','");
                break;
            }
            advance(p);
        }
        expect(p, TOK_RPAREN, "expected ')'");
        a->params = parse_copy(p, params, count);
        a->param_count = a->params ? count : 0;
    }
    expect(p, TOK_SEMICOLON, "expected ';'");
    return a;
}

// ---------------------------------------------------------------------------------------------

bool module_declares_type(const AstModule *m, const char *name, u32 len) {
    // Six lists are searched in turn, components included, since a component's name counts as a
    // type name. Records without a name are passed over by same_name.
    for (const AstStruct *s = m->structs; s; s = s->next) if (same_name(s->name, s->name_len, name, len)) return true;
    for (const AstEnum *e = m->enums; e; e = e->next) if (same_name(e->name, e->name_len, name, len)) return true;
    for (const AstTagged *t = m->taggeds; t; t = t->next) if (same_name(t->name, t->name_len, name, len)) return true;
    for (const AstUnion *u = m->unions; u; u = u->next) if (same_name(u->name, u->name_len, name, len)) return true;
    for (const AstAlias *a = m->aliases; a; a = a->next) if (same_name(a->name, a->name_len, name, len)) return true;
    for (const AstComponent *c = m->components; c; c = c->next) if (same_name(c->name, c->name_len, name, len)) return true;
    return false;
}
