// Members of components as expressions reach them: the props of a component, the constraint
// members an open component (a *component value) reveals, and the types whose values have no
// members at all. (open_component_member is declared with the expression kinds.)
#pragma once

#include "check/check.h"

// What a component constraint node (under one pointer too) names: 0 nothing, 1 a dispatch
// (into *out_dispatch), 2 a var or prop (its written type into *out_type).
u32 constraint_member(const TypeRef *constraint, const char *name, u32 len, const AstDispatch **out_dispatch,
                      const TypeRef **out_type);
// Some component of the module, or a constraint alias, declares a dispatch of that name.
bool dispatch_name_known(const TcContext *ctx, const char *name, u32 len);
// The prop of that name, or null.
const AstProp *find_prop_in_component(const AstComponent *comp, const char *name, u32 len);
// Reports a member of an open component used without the `is` test that reveals it.
void open_component_error(TcContext *ctx, SrcPos pos, const AstExpr *object, const RType &type, const char *name,
                          u32 len, bool dispatch);
// The dispatch of that name in a list of dispatches, or null.
const AstDispatch *dispatch_in(const AstDispatch *list, u32 count, const char *name, u32 len);
// Reports a dispatch named where a value is wanted (x.draw without a call): it has no value of
// its own, it is only called.
void dispatch_as_field_error(TcContext *ctx, SrcPos pos, const AstExpr *object, const RType &type, const AstDispatch *d);
// Values of the type have no members: integers, and pointers to anything but a struct, an enum,
// a tagged union or a component.
bool rtype_memberless(const RType &type);
// The component an expression's value is an instance of: expr_instance_component, or the
// current component for `self` inside one.
AstComponent *instance_component(TcContext *ctx, AstExpr *expr);
