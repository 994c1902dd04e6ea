// Type syntax: primitives, pointers with their qualifiers, slices, arrays, optionals,
// function pointers with fallible results, named and qualified types, component types with
// constraints and event types; and the structural comparison of machine-code signatures.
#include <cstring>

#include "ast_make.h"
#include "parser.h"

namespace {

// Sizes of the local arrays and limits on the lists below. kMaxFnPtrParams also bounds the types
// inside one `comptime for`, and kMaxConstraints applies separately to vars, props and dispatches.
constexpr u32 kMaxFnPtrParams = 64;
constexpr u32 kMaxEventParams = 16;
constexpr u32 kMaxConstraints = 32;
constexpr u32 kMaxDispatchParams = 16;

// Matches words that the scanner delivers as plain identifiers, such as `required` or `volatile`.
// Lengths are compared first, so memcmp stays within the token's text and a longer word with the
// same beginning does not match.
bool tok_is(const Token &t, const char *word) {
    u32 n = u32(std::strlen(word));
    return t.type == TOK_IDENT && t.len == n && std::memcmp(t.text, word, n) == 0;
}

// Null when the allocation fails, so callers test the result before they fill in the fields of its
// kind.
TypeRef *new_type(Parser *p, u32 kind, SrcPos pos) {
    TypeRef *t = parse_new<TypeRef>(p);
    if (t) {
        t->kind = kind;
        t->pos = pos;
    }
    return t;
}

// What a failed type parse gives: a prim of TOK_ERROR with every other field clear.
TypeRef *error_type(Parser *p, SrcPos pos) {
    TypeRef *t = new_type(p, TYPE_PRIM, pos);
    if (t) t->prim.prim = TOK_ERROR;
    return t;
}

TypeRef *prim_type(Parser *p, u32 prim, SrcPos pos) {
    TypeRef *t = new_type(p, TYPE_PRIM, pos);
    if (t) t->prim.prim = prim;
    return t;
}

template <typename T>
T *copy_array(Parser *p, const T *items, u32 n) {
    // Both an empty list and a failed allocation give null. Callers therefore derive the stored
    // count from the pointer, which keeps a nonzero count from ever standing beside a null array.
    if (!n) return nullptr;
    T *out = vesk_arena_new_array<T>(p->arena, n);
    if (!out) {
        parse_out_of_memory(p);
        return nullptr;
    }
    // Copies raw bytes, so T must be a type for which that is a valid copy.
    std::memcpy(static_cast<void *>(out), items, sizeof(T) * n);
    return out;
}

// Keeps the pointer and does not copy the text, so the name has to outlive the tree: token text, a
// string built by the parser or a literal.
TypeRef *named(Parser *p, const char *name, u32 len, SrcPos pos) {
    TypeRef *t = new_type(p, TYPE_NAMED, pos);
    if (t) {
        t->named.name = name;
        t->named.name_len = len;
    }
    return t;
}

// A template's `comptime for (x in xs) { T1, T2 }` in a list of types.
TypeRef *list_for_type(Parser *p) {
    SrcPos pos = p->tok.pos;
    AstListFor *head = parse_list_for_head(p);
    TypeRef *items[kMaxFnPtrParams];
    u32 n = 0;
    // Types parsed between the braces belong to the context opened for this loop, starting again
    // at sub-index 0. The outer pair is put back after the closing brace so that what follows is
    // counted where it was before.
    i32 saved_cur = p->tpl_cur, saved_sub = p->tpl_sub;
    p->tpl_cur = ctx_open(p, EMIT_CTX_LIST_FOR, head);
    p->tpl_sub = 0;
    // The bound in the condition protects items: after 64 types the loop ends, and anything but
    // '}' is reported by the expect below.
    while (p->tok.type != TOK_RBRACE && p->tok.type != TOK_EOF && !p->stop && n < kMaxFnPtrParams) {
        if (n > 0) {
            if (p->tok.type != TOK_COMMA) {
                error(p, "expected ',' after a type");
                break;
            }
            advance(p);
        }
        items[n++] = parse_type(p);
    }
    expect(p, TOK_RBRACE, "expected '}'");
    p->tpl_cur = saved_cur;
    p->tpl_sub = saved_sub;
    // The whole loop travels through the parameter list as one TYPE_NAMED entry, and list_for is
    // what sets it apart from an ordinary name. The types themselves hang on head.
    TypeRef *t = named(p, "comptime for", 12, pos);
    if (!t) return nullptr;
    t->list_for = head;
    if (head) {
        head->types = copy_array(p, items, n);
        head->count = head->types ? n : 0;
    }
    return t;
}

// After `fn` (and `extern`): `fn(T1, ..., Tn) [-> R [or E]]`.
TypeRef *fn_pointer(Parser *p, SrcPos pos, bool extern_) {
    advance(p);
    expect(p, TOK_LPAREN, "expected '(' in function pointer type");
    TypeRef *t = new_type(p, TYPE_FNPTR, pos);
    if (!t) return nullptr;
    t->fnptr.extern_ = extern_;
    // result_or tells a nested function pointer whether an `or` after its result belongs to
    // someone further out. It is cleared for the parameters, so in `fn(fn() -> i32 or E)` the
    // inner type takes the `or` itself.
    u8 outer_result_or = p->result_or;
    p->result_or = 0;
    TypeRef *params[kMaxFnPtrParams];
    u32 n = 0;
    while (p->tok.type != TOK_RPAREN && p->tok.type != TOK_EOF && !p->stop) {
        if (n > 0) {
            if (p->tok.type != TOK_COMMA) {
                error(p, "expected ','");
                break;
            }
            advance(p);
        }
        if (p->tok.type == TOK_ELLIPSIS) {
            error(p, "a function pointer type cannot be variadic: declare the C function with 'extern fn "
                     "name(..., ...)' and call it directly");
            advance(p);
            continue;
        }
        // Tested before the type is parsed, since params has 64 slots. A `comptime for` takes one
        // slot however many types it lists.
        if (n == kMaxFnPtrParams) {
            error(p, "too many parameters in a function pointer type (max 64)");
            break;
        }
        params[n++] = p->in_template && p->tok.type == TOK_KW_COMPTIME ? list_for_type(p) : parse_type(p);
    }
    p->result_or = outer_result_or;
    expect(p, TOK_RPAREN, "expected ')' in function pointer type");
    t->fnptr.params = copy_array(p, params, n);
    t->fnptr.param_count = t->fnptr.params ? n : 0;
    if (p->tok.type == TOK_ARROW) {
        advance(p);
        // Makes a function pointer in result position leave its `or` to this level. In `fn() ->
        // fn() -> i32 or E` the inner call returns at `or`, and the outer type becomes the
        // fallible one. If this level was itself entered with the flag set, it leaves the `or` to
        // its own caller.
        p->result_or = 1;
        TypeRef *ret = parse_type(p);
        p->result_or = outer_result_or;
        if (!outer_result_or && p->tok.type == TOK_KW_OR && !p->stop) {
            // `or return` and `or {` handle a failed value and are no error type, so the `or`
            // stays current for whoever parses the expression around this type.
            u32 after = vesk_scanner_peek(p->scanner).type;
            if (after != TOK_KW_RETURN && after != TOK_LBRACE) ret = return_or(p, ret);
        }
        // Stays null when no arrow was written; asm_type_eq treats two such results as equal.
        t->fnptr.ret = ret;
    }
    return t;
}

// After `event(`: the parameter types through ')'.
TypeRef *event_type(Parser *p, SrcPos pos) {
    TypeRef *t = new_type(p, TYPE_EVENT_TYPE, pos);
    if (!t) return nullptr;
    TypeRef *params[kMaxEventParams];
    u32 n = 0;
    // `event()` returns at once, with no parameter array and a count of 0.
    if (p->tok.type == TOK_RPAREN) {
        advance(p);
        return t;
    }
    while (p->tok.type != TOK_RPAREN && p->tok.type != TOK_EOF && !p->stop) {
        if (n > 0) {
            if (p->tok.type != TOK_COMMA) {
                error(p, "expected ',' between event parameter types");
                break;
            }
            // Tested at the comma, so 16 types followed by ')' pass and the 17th is refused before
            // params would overflow.
            if (n == kMaxEventParams) {
                error(p, "an event takes at most 16 parameters");
                break;
            }
            advance(p);
        }
        params[n++] = parse_type(p);
    }
    expect(p, TOK_RPAREN, "expected ')' after event type");
    t->event_type.params = copy_array(p, params, n);
    t->event_type.param_count = t->event_type.params ? n : 0;
    return t;
}

// `var NAME: T` or `prop NAME: T` of a component constraint; name and type through *name.
bool constraint_member(Parser *p, const char *missing, const char **name, u32 *len, SrcPos *pos, TypeRef **type) {
    // Steps over `var` or `prop`, which the caller has already told apart; missing is the message
    // for an absent name.
    advance(p);
    if (p->tok.type != TOK_IDENT) {
        error(p, missing);
        return false;
    }
    *name = p->tok.text;
    *len = p->tok.len;
    *pos = p->tok.pos;
    advance(p);
    expect(p, TOK_COLON, "expected ':'");
    *type = parse_type(p);
    if (p->tok.type == TOK_SEMICOLON) advance(p);
    // False tells the caller not to store the member, although name, len and pos may already be
    // written by then.
    return !p->stop;
}

// After `@dispatch`: `[(required)] fn NAME(PARAMS) [-> T] [;]`.
void dispatch_constraint(Parser *p, AstDispatch *d) {
    // Fills d in place. An early return leaves the remaining fields as the caller set them, so d
    // must come in cleared.
    if (p->tok.type == TOK_LPAREN) {
        advance(p);
        if (tok_is(p->tok, "required")) {
            d->required = 1;
            advance(p);
        }
        expect(p, TOK_RPAREN, "expected ')' after 'required'");
    }
    expect(p, TOK_KW_FN, "expected 'fn' after '@dispatch'");
    if (p->tok.type != TOK_IDENT) {
        error(p, "expected dispatch name");
        return;
    }
    d->name = p->tok.text;
    d->name_len = p->tok.len;
    advance(p);
    expect(p, TOK_LPAREN, "expected '(' after dispatch name");
    // In the arena, not on the stack: a parameter's type may be a constrained component type
    // again, and every level of that nesting keeps this frame.
    AstParam *params = nullptr;
    u32 n = 0, cap = 0;
    while (p->tok.type != TOK_RPAREN && p->tok.type != TOK_EOF && !p->stop) {
        if (n > 0) {
            if (p->tok.type != TOK_COMMA) {
                error(p, "expected ','");
                break;
            }
            if (n == kMaxDispatchParams) {
                error(p, "a dispatch constraint takes at most 16 parameters");
                break;
            }
            advance(p);
        }
        if (p->tok.type != TOK_IDENT) {
            error(p, "expected param name");
            break;
        }
        if (!parse_grow(p, &params, n, &cap, 4)) break;
        // Taken after parse_grow, which may replace the array. The reference stays valid through
        // parse_type because nested constraints grow arrays of their own.
        AstParam &param = params[n++];
        param = AstParam{};
        param.name = p->tok.text;
        param.name_len = p->tok.len;
        advance(p);
        expect(p, TOK_COLON, "expected ':'");
        param.type = parse_type(p);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    d->params = n ? params : nullptr;
    d->param_count = n;
    if (p->tok.type == TOK_ARROW) {
        advance(p);
        // component_constraints has cleared result_or, so a function pointer returned here takes
        // its own `or`: `-> fn() -> i32 or E` is accepted, while `-> i32 or E` stops at the error
        // below.
        d->ret = parse_type(p);
        // Read with `or` left out, a fallible result would meet the "expected '@dispatch fn'"
        // rule at its `or`.
        if (p->tok.type == TOK_KW_OR && !p->stop) {
            error(p, "a dispatch of a component constraint returns one type, not `T or E`: return an optional or a "
                     "struct that carries the error");
            return;
        }
    }
    if (p->tok.type == TOK_SEMICOLON) advance(p);
}

// After `*component [`: the constraints through ']'.
void component_constraints(Parser *p, TypeRef *t) {
    // Each constraint is a fresh type position, so an `or` inside the brackets must not be kept
    // for a result outside them. Exits from the loop use break, not return, so that the flag is
    // restored and what was read so far is stored.
    u8 saved = p->result_or;
    p->result_or = 0;
    // The entries grow in the arena rather than on the stack, since a member's type may be a
    // constrained component type again and every level of that nesting keeps this frame.
    AstCompVar *vars = nullptr;
    AstProp *props = nullptr;
    AstDispatch *dispatches = nullptr;
    u32 nv = 0, np = 0, nd = 0, vars_cap = 0, props_cap = 0, dispatches_cap = 0;
    AstStmt **blocks_tail = &t->component_type->vesk_blocks;
    while (!p->stop) {
        // A copy, because advance overwrites p->tok while the branches still need the first
        // token's type and position.
        const Token tok = p->tok;
        if (tok.type == TOK_RBRACKET) {
            advance(p);
            break;
        }
        if (tok.type == TOK_EOF) {
            error(p, "expected ']' after component constraint");
            break;
        }
        if (tok.type == TOK_KW_VAR || tok.type == TOK_KW_PROP) {
            bool is_var = tok.type == TOK_KW_VAR;
            const char *name = nullptr;
            u32 len = 0;
            SrcPos pos{};
            TypeRef *type = nullptr;
            if (!constraint_member(p, is_var ? "expected var name" : "expected prop name", &name, &len, &pos, &type)) {
                break;
            }
            if (is_var && nv < kMaxConstraints) {
                if (!parse_grow(p, &vars, nv, &vars_cap, 4)) break;
                vars[nv] = AstCompVar{};
                vars[nv].name = name, vars[nv].name_len = len, vars[nv].type = type, vars[nv].pos = pos;
                nv++;
            } else if (!is_var && np < kMaxConstraints) {
                if (!parse_grow(p, &props, np, &props_cap, 4)) break;
                props[np] = AstProp{};
                props[np].name = name, props[np].name_len = len, props[np].type = type, props[np].pos = pos;
                np++;
            }
            continue;
        }
        if (tok.type == TOK_AT) {
            advance(p);
            if (tok_is(p->tok, "dispatch")) {
                advance(p);
                // Built in a local and stored once it is parsed; its position is that of the '@',
                // not of the name.
                AstDispatch d{};
                d.pos = tok.pos;
                dispatch_constraint(p, &d);
                if (nd < kMaxConstraints) {
                    if (!parse_grow(p, &dispatches, nd, &dispatches_cap, 4)) break;
                    dispatches[nd++] = d;
                }
            } else if (tok_is(p->tok, "vesk")) {
                advance(p);
                AstStmt *block = parse_block(p);
                if (block) {
                    *blocks_tail = block;
                    blocks_tail = &block->next;
                }
            } else {
                error(p, "expected 'dispatch' or 'vesk' after '@' in component constraint");
                break;
            }
            continue;
        }
        error(p, "expected '@dispatch fn', '@vesk {}', 'var', or 'prop' in component constraint");
        break;
    }
    p->result_or = saved;
    // Copies each growing array at its exact length. Order is kept within a kind, but not between
    // vars, props and dispatches.
    t->component_type->vars = copy_array(p, vars, nv);
    t->component_type->var_count = t->component_type->vars ? nv : 0;
    t->component_type->props = copy_array(p, props, np);
    t->component_type->prop_count = t->component_type->props ? np : 0;
    t->component_type->dispatches = copy_array(p, dispatches, nd);
    t->component_type->dispatch_count = t->component_type->dispatches ? nd : 0;
}

// After '[': an array `[N]T`, a slice `[]T` or `[] const T`.
TypeRef *bracket_type(Parser *p, SrcPos pos) {
    // Entered with '[' current. What follows decides the form: ']' makes a slice, anything else
    // has to be an array size.
    advance(p);
    const Token t = p->tok;
    AstExpr *size = nullptr;
    if (t.type == TOK_RBRACKET) {
        advance(p);
        TypeRef *slice = new_type(p, TYPE_SLICE, pos);
        if (!slice) return nullptr;
        if (p->tok.type == TOK_KW_CONST) {
            slice->slice.const_ = 1;
            advance(p);
        }
        slice->slice.elem = parse_type(p);
        return slice;
    }
    if (t.type == TOK_INT_LIT) {
        size = ast_expr_new(p->arena, EXPR_INT, t.pos);
        if (!size) return error_type(p, pos);
        size->int_lit.value = i64(parse_int_literal(p, t.text, t.len));
        advance(p);
    } else if (t.type == TOK_IDENT) {
        size = ast_expr_new(p->arena, EXPR_IDENT, t.pos);
        if (!size) return error_type(p, pos);
        size->ident.name = t.text;
        size->ident.name_len = t.len;
        advance(p);
        if (p->tok.type == TOK_DOT) {
            advance(p);
            if (p->tok.type != TOK_IDENT) {
                error(p, "expected a constant's name after '.' in an array size");
                return error_type(p, pos);
            }
            // Joins the qualified constant into a single identifier: `Config.SIZE` becomes first
            // `Config.` (7 bytes), then `Config.SIZE` (11), with name_len updated at both steps.
            size->ident.name = name_with_suffix(p, t.text, t.len, ".", 1, "", &size->ident.name_len);
            size->ident.name = name_with_suffix(p, size->ident.name, size->ident.name_len, p->tok.text, p->tok.len,
                                                "", &size->ident.name_len);
            advance(p);
        }
    } else if (t.type == TOK_AT) {
        // Whether the primary reported anything itself, even after earlier errors.
        u8 failed_before = p->failed;
        p->failed = 0;
        size = parse_primary(p);
        bool primary_failed = p->failed;
        p->failed |= failed_before;
        // An '@' form is accepted only if parse_primary has already reduced it to an integer.
        // Otherwise the bracket and the element type are still read, so parsing goes on after the
        // whole type, and the error type replaces it.
        if (!size || size->kind != EXPR_INT) {
            if (size && !primary_failed) {
                soft_error_at(p, size->pos, "array size must be an integer literal or constant");
            }
            expect(p, TOK_RBRACKET, "expected ']' after array size");
            parse_type(p);
            return error_type(p, pos);
        }
    } else if (t.type == TOK_DOLLAR) {
        u32 len = 0;
        const char *name = parse_emit_name_from(p, nullptr, 0, &len);
        size = ast_expr_new(p->arena, EXPR_IDENT, t.pos);
        if (!size) return error_type(p, pos);
        size->ident.name = name;
        size->ident.name_len = len;
    } else {
        error(p, "array size must be an integer literal or constant");
        return error_type(p, pos);
    }
    expect(p, TOK_RBRACKET, "expected ']' after array size");
    TypeRef *array = new_type(p, TYPE_ARRAY, pos);
    if (!array) return nullptr;
    array->array.size = size;
    // The element is a full type of its own, so `[2][3]T` is an array of 2 whose element is an
    // array of 3.
    array->array.elem = parse_type(p);
    return array;
}

// Whether the token after `volatile` shows that `volatile` names the pointed-to type.
bool ends_type(u32 type) {
    // `volatile` is no keyword and may also be a type's name. In `*volatile u32` another type
    // follows, so it qualifies; in `*volatile)` or `*volatile.X` it is the name itself.
    switch (type) {
    case TOK_RPAREN: case TOK_LBRACE: case TOK_RBRACE: case TOK_RBRACKET: case TOK_SEMICOLON:
    case TOK_COMMA: case TOK_DOT: case TOK_ARROW: case TOK_GT: case TOK_EQ: case TOK_EOF:
        return true;
    default:
        return false;
    }
}

// After '*': a pointer with its qualifiers, or a component type.
TypeRef *star_type(Parser *p, SrcPos pos) {
    advance(p);
    if (p->tok.type == TOK_KW_COMPONENT) {
        advance(p);
        TypeRef *t = new_type(p, TYPE_COMPONENT_TYPE, pos);
        if (!t) return nullptr;
        // component_constraints writes through this pointer, so it must be set before the bracket
        // is handled. Without brackets the node stays empty and the component type is
        // unconstrained.
        t->component_type = parse_new<AstComponentType>(p);
        if (!t->component_type) return nullptr;
        if (p->tok.type == TOK_LBRACKET) {
            advance(p);
            component_constraints(p, t);
        }
        return t;
    }
    TypeRef *t = new_type(p, TYPE_PTR, pos);
    if (!t) return nullptr;
    // Qualifiers are read in the fixed order `!`, const, volatile, and describe this pointer level
    // only; parse_type below starts afresh for the next one.
    if (p->tok.type == TOK_BANG) {
        t->ptr.non_null = 1;
        advance(p);
    }
    if (p->tok.type == TOK_KW_CONST) {
        t->ptr.const_ = 1;
        advance(p);
    }
    if (tok_is(p->tok, "volatile") && !ends_type(vesk_scanner_peek(p->scanner).type)) {
        t->ptr.volatile_ = 1;
        advance(p);
        // The misplaced const is reported but still recorded and consumed, so that the pointed-to
        // type comes next.
        if (p->tok.type == TOK_KW_CONST) {
            error(p, "write '*const volatile T': const comes before volatile");
            t->ptr.const_ = 1;
            advance(p);
        }
    }
    t->ptr.inner = parse_type(p);
    return t;
}

// Whether the current `.` is followed, touching, by a splice (`A.$b`, `$a.${b}`) or, after a
// spliced name, by a plain one (`$T.Circle`).
bool dot_then_splice(Parser *p, bool name_too = false) {
    if (p->tok.type != TOK_DOT || p->failed) return false;
    // Peeks, so the dot stays current for the caller whatever the answer. The pointer test demands
    // that nothing stands between dot and splice: `A.$b` joins, `A. $b` does not.
    const Token next = vesk_scanner_peek(p->scanner);
    return (next.type == TOK_DOLLAR || (name_too && next.type == TOK_IDENT)) && next.text == p->tok.text + 1;
}

// The name so far, a dot and the spliced name after it (the dot is the current token).
const char *dotted_splice(Parser *p, const char *name, u32 *len) {
    // len is read for the old length and then receives the new one. For `A.$b` it goes from 1 to 2
    // for `A.`, which then serves as the prefix the spliced part is added to.
    const char *with_dot = name_with_suffix(p, name, *len, ".", 1, "", len);
    advance(p);  // .
    return parse_emit_name_from(p, with_dot, *len, len);
}

TypeRef *named_type(Parser *p) {
    const Token t = p->tok;
    advance(p);
    // Must come before the plain dot case, which would take the dot, find no identifier after it
    // and return just the first name.
    if (dot_then_splice(p)) {
        u32 len = t.len;
        const char *name = dotted_splice(p, t.text, &len);
        return named(p, name, len, t.pos);
    }
    // One dot is joined: `a.b` becomes a single name, and a second dot stays current for the
    // caller.
    if (p->tok.type == TOK_DOT && !p->failed) {
        advance(p);
        if (p->tok.type != TOK_IDENT) return named(p, t.text, t.len, t.pos);
        u32 len = 0;
        const char *name = name_with_suffix(p, t.text, t.len, ".", 1, "", &len);
        name = name_with_suffix(p, name, len, p->tok.text, p->tok.len, "", &len);
        advance(p);
        return named(p, name, len, t.pos);
    }
    if (p->tok.type == TOK_DOLLAR) {
        u32 len = 0;
        const char *name = parse_emit_name_from(p, t.text, t.len, &len);
        return named(p, name, len, t.pos);
    }
    TypeRef *type = named(p, t.text, t.len, t.pos);
    // Collects bare uses of these two names in p->task_type_refs. Qualified or spliced names have
    // returned above and are not collected.
    bool task = (t.len == 10 && std::memcmp(t.text, "TaskHandle", 10) == 0) ||
                (t.len == 6 && std::memcmp(t.text, "cancel", 6) == 0);
    if (type && task) push_ptr(p, &p->task_type_refs, &p->task_type_ref_count, &p->task_type_ref_cap, type);
    return type;
}

TypeRef *type_at(Parser *p) {
    // Copied because the cases advance before they use the first token's text, type or position.
    const Token t = p->tok;
    SrcPos pos = t.pos;
    switch (t.type) {
    case TOK_LBRACKET: return bracket_type(p, pos);
    case TOK_QUESTION: {
        advance(p);
        TypeRef *opt = new_type(p, TYPE_OPTIONAL, pos);
        if (opt) opt->optional.inner = parse_type(p);
        return opt;
    }
    case TOK_STAR: return star_type(p, pos);
    case TOK_KW_EXTERN:
        advance(p);
        if (p->tok.type != TOK_KW_FN) {
            error(p, "expected 'fn' after 'extern' in a type ('extern fn(...)' is a C function pointer)");
            return error_type(p, pos);
        }
        return fn_pointer(p, pos, true);
    case TOK_KW_FN: return fn_pointer(p, pos, false);
    case TOK_KW_TYPE:
    // These two keywords are also valid as types and become named types spelled like the keyword.
    case TOK_KW_ATTR:
        advance(p);
        return named(p, t.text, t.len, pos);
    case TOK_DOLLAR: {
        u32 len = 0;
        const char *name = parse_emit_name_from(p, nullptr, 0, &len);
        // After a spliced name a plain identifier may follow the dot too, so `$T.Circle` is joined
        // as well as `$a.$b`.
        if (dot_then_splice(p, true)) name = dotted_splice(p, name, &len);
        return named(p, name, len, pos);
    }
    case TOK_IDENT: return named_type(p);
    default: break;
    }
    // With p->t0 set, `string` stands for `[]const u8`. The t0_string mark is what still tells it
    // from a slice written out that way.
    if (t.type == TOK_KW_STRING && p->t0) {
        advance(p);
        TypeRef *slice = new_type(p, TYPE_SLICE, pos);
        if (!slice) return nullptr;
        slice->slice.const_ = 1;
        slice->t0_string = 1;
        slice->slice.elem = prim_type(p, TOK_KW_U8, pos);
        return slice;
    }
    // `event` is a type only with '(' right after it. Both tokens are consumed here because
    // event_type starts at the first parameter.
    if (t.type == TOK_KW_EVENT && vesk_scanner_peek(p->scanner).type == TOK_LPAREN) {
        advance(p);
        advance(p);
        return event_type(p, pos);
    }
    // Relies on the order of the token enum: whatever lies from TOK_KW_I8 to TOK_KW_ANY is taken
    // as a primitive, so a token added between them becomes a type.
    if (t.type >= TOK_KW_I8 && t.type <= TOK_KW_ANY) {
        advance(p);
        return prim_type(p, t.type, pos);
    }
    // The offending token is not consumed; it stays current for the caller.
    error(p, "expected type");
    return error_type(p, pos);
}

}  // namespace

// Inner types come back through here, so each level passes the stop test and the nesting guard.
// Syntax errors give the TOK_ERROR primitive, while null comes from a failed allocation, so
// callers have to expect both.
TypeRef *parse_type(Parser *p) {
    if (p->stop) return error_type(p, p->tok.pos);
    ParseNest nest(p);
    if (!nest.ok) return error_type(p, p->tok.pos);
    return type_at(p);
}

// Follows pointer chains in a loop and recurses only for function pointers. `*const u8` and `*u8`
// differ at the first level, before u8 is looked at.
bool asm_type_eq(const TypeRef *a, const TypeRef *b) {
    while (a && b) {
        if (a->kind != b->kind) return false;
        switch (a->kind) {
        case TYPE_PTR:
            if (a->ptr.const_ != b->ptr.const_ || a->ptr.non_null != b->ptr.non_null ||
                a->ptr.volatile_ != b->ptr.volatile_) {
                return false;
            }
            a = a->ptr.inner;
            b = b->ptr.inner;
            continue;
        case TYPE_NAMED:
            // Compares spelling only, so two names for the same type count as different. The
            // length test keeps an empty name's pointer out of memcmp.
            return a->named.name_len == b->named.name_len &&
                   (a->named.name_len == 0 || std::memcmp(a->named.name, b->named.name, a->named.name_len) == 0);
        case TYPE_FNPTR: {
            // A missing parameter array counts as no parameters, so the loop below never indexes
            // null.
            u32 na = a->fnptr.params ? a->fnptr.param_count : 0;
            u32 nb = b->fnptr.params ? b->fnptr.param_count : 0;
            if (na != nb || a->fnptr.extern_ != b->fnptr.extern_ || !asm_type_eq(a->fnptr.ret, b->fnptr.ret)) {
                return false;
            }
            for (u32 i = 0; i < na; i++) {
                if (!asm_type_eq(a->fnptr.params[i], b->fnptr.params[i])) return false;
            }
            return true;
        }
        case TYPE_PRIM:
            return a->prim.prim == b->prim.prim;
        default:
            // Slices, arrays, optionals, fallibles, component and event types: equal kinds are
            // enough for the one user, which compares two bodies' signatures written alike.
            return true;
        }
    }
    // Reached when at least one side has run out. Two absent types are equal, as with two function
    // pointers without a result; one absent type is a difference.
    return !a && !b;
}
