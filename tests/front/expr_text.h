// Short S-expression text of expressions and types for tests, so that a table row shows the
// shape of a parsed tree at a glance: `(+ a (* b c))`, `(call f 1 y:2)`, `*const u8`.
#pragma once

#include <cstdio>
#include <string>

#include "front/ast.h"
#include "front/scanner.h"

// Declared ahead because the two printers call each other: a cast prints a type, and an array type
// prints its size expression.
inline std::string type_text(const TypeRef *t);

// Gives the spelling that stands first in a printed operation. Expected strings in the test tables
// contain these spellings, so changing one changes what those rows must say.
inline std::string op_text(u32 op) {
    switch (op) {
    case TOK_PLUS: return "+";
    case TOK_MINUS: return "-";
    case TOK_STAR: return "*";
    case TOK_SLASH: return "/";
    case TOK_PERCENT: return "%";
    case TOK_AMP: return "&";
    case TOK_PIPE: return "|";
    case TOK_CARET: return "^";
    case TOK_TILDE: return "~";
    case TOK_BANG: return "!";
    case TOK_QUESTION: return "?";
    case TOK_LT: return "<";
    case TOK_GT: return ">";
    case TOK_EQEQ: return "==";
    case TOK_BANGEQ: return "!=";
    case TOK_LTEQ: return "<=";
    case TOK_GTEQ: return ">=";
    case TOK_LTLT: return "<<";
    case TOK_GTGT: return ">>";
    case TOK_AMPAMP: return "&&";
    case TOK_PIPEPIPE: return "||";
    case TOK_DOTDOT: return "..";
    case TOK_DOTDOTEQ: return "..=";
    case TOK_LBRACKET: return "[]";
    // A token without a spelling above falls back to its scanner name, so an unexpected operator
    // still shows up in the text.
    default: return vesk_token_type_name(op);
    }
}

// Works on a counted byte range, so an embedded NUL appears as `\x00` instead of ending the text.
// Bytes outside printable ASCII are escaped one by one: a UTF-8 é gives `\xc3\xa9`. A null pointer
// gives `""` whatever n says.
inline std::string quoted(const char *s, u32 n) {
    std::string out = "\"";
    for (u32 i = 0; s && i < n; i++) {
        // Where char is signed, a byte such as 0xc3 would widen to a negative int and print as
        // `ffffffc3`; going through unsigned char keeps it at two digits.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c > 0x7e) {
            // An escape takes four characters and the NUL.
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Null and empty stay apart: a null name prints as `-`, a non-null one of length 0 as nothing. The
// length decides where the name ends, so it needs no NUL.
inline std::string text_of(const char *s, u32 n) { return s ? std::string(s, n) : std::string("-"); }

// Prints the tree in prefix form by recursion, with operators in their own parentheses so that
// grouping is visible. A null child becomes `-` and keeps its place, so a missing operand can't be
// confused with a shorter node.
inline std::string expr_text(const AstExpr *e) {
    if (!e) return "-";
    // Each item brings its own leading space, so an empty list adds nothing. That is why the array
    // case closes with ` ]`: two elements give `[ 1 2 ]`, none gives `[ ]`.
    auto list = [](AstExpr *const *items, u32 n) {
        std::string s;
        for (u32 i = 0; items && i < n; i++) s += " " + expr_text(items[i]);
        return s;
    };
    char b[64];
    switch (e->kind) {
    // Printed as a signed number: a u64 constant holding 2^64-1 reads `-1`.
    case EXPR_INT: return std::to_string(e->int_lit.value);
    case EXPR_FLOAT:
        // Seventeen significant digits tell any two different doubles apart, so 0.1 prints as
        // `f0.10000000000000001`. The `f` keeps the float 3.0 (`f3`) distinct from the integer
        // `3`.
        std::snprintf(b, sizeof b, "%.17g", e->float_lit.value);
        return std::string("f") + b;
    case EXPR_STRING: {
        std::string s = quoted(e->string_lit.text, e->string_lit.text_len);
        // A nonzero builtin number goes in front, as in `@3""`, so such a literal differs from an
        // ordinary string with the same text.
        if (e->string_lit.builtin) s = "@" + std::to_string(e->string_lit.builtin) + s;
        return s;
    }
    case EXPR_COLOR:
        std::snprintf(b, sizeof b, "#%llx", (unsigned long long)e->color_lit.value);
        return b;
    case EXPR_BOOL: return e->bool_lit.value ? "true" : "false";
    case EXPR_NULL: return "null";
    case EXPR_ERROR: return "<error>";
    case EXPR_IDENT: return text_of(e->ident.name, e->ident.name_len);
    case EXPR_BINARY:
        return "(" + op_text(e->binary.op) + " " + expr_text(e->binary.left) + " " + expr_text(e->binary.right) + ")";
    case EXPR_UNARY: return "(" + op_text(e->unary.op) + " " + expr_text(e->unary.operand) + ")";
    case EXPR_CALL: {
        std::string s = "(call " + expr_text(e->call.callee);
        for (u32 i = 0; e->call.args && i < e->call.arg_count; i++) {
            s += " ";
            // Two levels of null: no array at all when no names were recorded, and a null entry
            // for an argument without a name.
            if (e->call.arg_names && e->call.arg_names[i]) {
                s += std::string(e->call.arg_names[i], e->call.arg_name_lens[i]) + ":";
            }
            s += expr_text(e->call.args[i]);
        }
        // Follows the array, not its entries: a call with an array of only null names still ends
        // in ` named`.
        if (e->call.arg_names) s += " named";
        return s + ")";
    }
    case EXPR_INDEX: return "(index " + expr_text(e->index.object) + " " + expr_text(e->index.index) + ")";
    case EXPR_FIELD: return "(. " + expr_text(e->field.object) + " " + text_of(e->field.name, e->field.name_len) + ")";
    case EXPR_CAST: return "(as " + expr_text(e->cast.expr) + " " + type_text(e->cast.type) + ")";
    case EXPR_IS: return "(is " + expr_text(e->is.expr) + " " + type_text(e->is.type) + ")";
    case EXPR_STRUCT_LIT: {
        std::string s = "(lit " + text_of(e->struct_lit.type, e->struct_lit.type_len);
        for (u32 i = 0; e->struct_lit.fields && i < e->struct_lit.field_count; i++) {
            const AstFieldInit &f = e->struct_lit.fields[i];
            s += " " + text_of(f.name, f.name_len);
            // A field without a value prints as its bare name, `a` rather than `a:-`.
            if (f.value) s += ":" + expr_text(f.value);
        }
        if (e->struct_lit.rest_zero) s += " ..";
        return s + ")";
    }
    case EXPR_UNWRAP: return "(unwrap " + expr_text(e->unwrap.operand) + ")";
    case EXPR_PIPE:
        return std::string(e->pipe.fan ? "(fan " : "(pipe ") + expr_text(e->pipe.left) + " " +
               expr_text(e->pipe.right) + ")";
    case EXPR_OR_RETURN: return "(or_return " + expr_text(e->or_return.expr) + " " + expr_text(e->or_return.return_val) + ")";
    case EXPR_OR_BLOCK: return "(or_block " + expr_text(e->or_block.expr) + ")";
    case EXPR_BUILTIN: {
        std::string s = "(@" + text_of(e->builtin.name, e->builtin.name_len) + list(e->builtin.args, e->builtin.arg_count);
        if (e->builtin.type_arg) s += " type:" + type_text(e->builtin.type_arg);
        if (e->builtin.has_notice) s += " notice";
        return s + ")";
    }
    case EXPR_INTERP: return "(interp" + list(e->interp.parts, e->interp.part_count) + ")";
    case EXPR_ARRAY_LIT: return "[" + list(e->array_lit.elems, e->array_lit.elem_count) + " ]";
    case EXPR_IF_EXPR:
        // A missing else branch shows as `-` in third place.
        return "(if " + expr_text(e->if_expr.cond) + " " + expr_text(e->if_expr.then) + " " + expr_text(e->if_expr.else_) + ")";
    case EXPR_TYPE_EXPR: return "(type " + type_text(e->type_expr.type) + ")";
    case EXPR_ASYNC_CALL: {
        std::string s = "(async " + expr_text(e->async_call.call);
        for (u32 i = 0; e->async_call.bindings && i < e->async_call.binding_count; i++) {
            const AstAsyncBinding &b = e->async_call.bindings[i];
            s += " " + text_of(b.name, b.name_len) + ":" + expr_text(b.value);
        }
        // Shows the call with its bindings and, after `=>`, the lowered expression, or `-` while
        // there is none.
        return s + " => " + expr_text(e->async_call.lowered) + ")";
    }
    // An unlisted kind prints its number, so a mismatch names the node instead of hiding it.
    default: return "<kind " + std::to_string(e->kind) + ">";
    }
}

inline std::string type_text(const TypeRef *t) {
    if (!t) return "-";
    // The mark belongs to one node, not to the whole type: recursion adds it again in front of an
    // inner type that carries the flag.
    std::string s = t->t0_string ? "t0:" : "";
    auto list = [](TypeRef *const *items, u32 n) {
        std::string out;
        for (u32 i = 0; items && i < n; i++) out += (i ? "," : "") + type_text(items[i]);
        return out;
    };
    switch (t->kind) {
    case TYPE_PRIM:
        if (t->prim.prim == TOK_ERROR) return s + "<error>";
        // This is the token's name, not the source spelling: a cast of 3 to u8 reads `(as 3
        // KW_U8)`.
        return s + vesk_token_type_name(t->prim.prim);
    case TYPE_PTR:
        // Qualifiers come out in this fixed order.
        return s + "*" + (t->ptr.non_null ? "!" : "") + (t->ptr.const_ ? "const " : "") +
               (t->ptr.volatile_ ? "volatile " : "") + type_text(t->ptr.inner);
    case TYPE_SLICE: return s + "[]" + (t->slice.const_ ? "const " : "") + type_text(t->slice.elem);
    // The size is an expression, so a missing one reads `[-]`.
    case TYPE_ARRAY: return s + "[" + expr_text(t->array.size) + "]" + type_text(t->array.elem);
    case TYPE_OPTIONAL: return s + "?" + type_text(t->optional.inner);
    // The parentheses separate an optional around a fallible, `?(A or B)`, from a fallible whose
    // ok type is optional, `(?A or B)`.
    case TYPE_FALLIBLE: return s + "(" + type_text(t->fallible.ok) + " or " + type_text(t->fallible.err) + ")";
    case TYPE_FNPTR:
        return s + (t->fnptr.extern_ ? "extern fn(" : "fn(") + list(t->fnptr.params, t->fnptr.param_count) + ")" +
               (t->fnptr.ret ? "->" + type_text(t->fnptr.ret) : "");
    case TYPE_NAMED: return s + text_of(t->named.name, t->named.name_len);
    case TYPE_COMPONENT_TYPE:
        // Only the counts appear, so two component types with equal counts print alike.
        return s + "*component[" + std::to_string(t->component_type->var_count) + " vars " +
               std::to_string(t->component_type->prop_count) + " props " +
               std::to_string(t->component_type->dispatch_count) + " dispatches]";
    case TYPE_EVENT_TYPE: return s + "event(" + list(t->event_type.params, t->event_type.param_count) + ")";
    default: return "<type " + std::to_string(t->kind) + ">";
    }
}
