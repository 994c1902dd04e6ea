// The program's dispatch table: every dispatch declaration of the program's components and
// every field a component-type constraint requires, each entry's position being its slot in
// every component's table. Program compilation fills one for the whole program; a module
// lowered alone dispatches through a table of its own declarations.
#pragma once

#include "front/ast.h"
#include "front/diag.h"

inline constexpr u32 kDispatchEntriesMax = 64;

struct DispatchEntry {
    const char *name;             // points into a syntax tree
    u32 name_len;
    u32 param_count;
    u64 sig;                      // signature hash: equal only for equal signatures
    const TypeRef *constraint;    // the required field's type; null for a dispatch declaration
};

struct DispatchRegistry {
    DispatchEntry entries[kDispatchEntriesMax];
    u32 count;
    u8 overflowed;                // a declaration found the table full (it was reported)
};

// Adds one module's declarations; a 65th distinct entry is reported at its declaration and
// sets the overflow mark.
void vesk_dispatch_registry_add(DispatchRegistry *table, const AstModule *module, DiagFn diag, void *user);
// The hash of a type over its whole structure (kinds, names, inner types).
u64 vesk_type_sig(const TypeRef *t);
// The signature of a dispatch declaration: its parameter and result types.
u64 vesk_dispatch_sig(const AstDispatch *d);
// The signature of a constraint field of that type.
u64 vesk_constraint_field_sig(const TypeRef *t);
