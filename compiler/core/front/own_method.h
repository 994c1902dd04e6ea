// Lookups of methods a module declares itself, shared by the desugarings and the type checker.
#pragma once

#include "front/ast.h"

// The first function of the module's own list (imports are not searched) that is a method of
// the type (receiver equal byte for byte), not a test intrinsic, not a compile-time function,
// and named method (the part after the last '.' of its name; an empty method name matches any
// method). That first match decides: it is returned when form is 0 and it has no parameters
// (a method without self), or when form is 1 and it has parameters; otherwise null.
AstFn *vesk_own_method_in_form(AstModule *module, const char *type_name, u32 type_name_len,
                               const char *method_name, u32 method_name_len, i32 form);
