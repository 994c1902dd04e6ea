// The declaration tables of a check and the rules that concern declarations alone. The phases
// of the module driver call these in order: the tables exist before any rule reads them.
#pragma once

#include "check/check.h"

// Gathers the module's functions and structs for the passes over them (once: the tables'
// allocation gathers them when the driver has not).
void tc_gather_decls(TcContext *ctx);
// Allocates every table with room for what the module can need, and the name indexes beside
// them. What the arena refuses stays empty: lookups then find nothing.
void tc_alloc_tables(TcContext *ctx);
// Fills the enum, tagged-union, component and struct tables and resolves the field types;
// refuses a struct, enum or tagged union named as a vector type.
void tc_build_tables(TcContext *ctx);
// @swizzle, the function table (module functions, component methods, var setters), default
// parameters, methods on another module's type, operator methods, components inside tagged
// unions, aliases (one named as a vector type, the private types a pub one names), component
// member types.
void tc_declaration_rules(TcContext *ctx);
// The defaults of struct, union and tagged-union fields.
void tc_field_defaults(TcContext *ctx);
