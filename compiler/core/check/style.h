// The type checker's style pass: a module's #style rules applied: every style value is folded
// to a constant, checked against the prop's declared type and written, as a literal, into each
// use of the component in the module's view trees and struct literals that does not set that
// prop itself.
#pragma once

#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"

// A folded style value.
enum StyleValueKind : u32 {
    STYLE_INT = 0,
    STYLE_FLOAT = 1,
    STYLE_BOOL = 2,
    STYLE_COLOR = 3,
    STYLE_STRING = 4,
    STYLE_NULL = 5,
    STYLE_ENUM = 6,  // a variant
};

struct StyleValue {
    u32 kind;                  // StyleValueKind
    i64 value;                 // integer, bool, color; an enum variant's value
    f64 number;                // float
    const char *text;          // string, or the variant's name
    u32 text_len;
    const AstEnum *enum_home;  // the variant's enum (its home declaration)
    const char *enum_name;     // the enum's name as the style wrote it
    u32 enum_name_len;
};

// What a declared type accepts from a style.
enum StyleClassCode : u32 {
    STYLE_CLASS_INT = 0,       // with its primitive
    STYLE_CLASS_FLOAT = 1,
    STYLE_CLASS_BOOL = 2,
    STYLE_CLASS_COLOR = 3,
    STYLE_CLASS_STRING = 4,    // string or []const u8
    STYLE_CLASS_NULLABLE = 5,  // pointer or optional: takes null
    STYLE_CLASS_ENUM = 6,      // with the enum
    STYLE_CLASS_FN = 7,
    STYLE_CLASS_OTHER = 8,
    STYLE_CLASS_RECURSIVE = 9, // a chain of type aliases that does not end
};

struct StyleClass {
    u32 code;                  // StyleClassCode
    u32 prim;                  // integer: the TokenType of its primitive
    const AstEnum *enum_home;  // enum
};

// A component as a rule names it: its home declaration's position and its own name.
struct StyleSelector {
    SrcPos pos;
    const char *name;
    u32 name_len;
};

struct StyleProp {
    const char *name;  // the component prop's own name
    u32 name_len;
    StyleValue value;
    SrcPos pos;        // the value's
};

struct StyleRule {
    StyleSelector *selectors;  // outermost enclosing rule first, the rule's own component last
    u32 selector_count;
    StyleProp *props;
    u32 prop_count;
};

// Kept on the module after styling, for the modules that import its style region.
struct StyleRuleSet {
    StyleRule *rules;
    u32 count;
};

// Finds the module of a "module#style" import, or null.
typedef AstModule *(*StyleImportFn)(void *user, AstImport *import);

// Applies the module's style once (later calls do nothing). True when the module has no style,
// was styled before, or was styled without any error.
bool vesk_style_module(Arena *arena, AstModule *module, StyleImportFn resolve, void *resolve_user, DiagFn diag,
                       void *user);
