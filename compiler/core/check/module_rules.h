// The rules that look at a module as a whole: what a pub function's signature exposes, what a
// link module may hold and where an extern fn may stand, the types of @setting constants, the
// dispatches a component must implement, what an untagged union may hold, and which names a
// selective import may take. Each reports and the check goes on.
#pragma once

#include "check/check.h"

void check_pub_signatures(TcContext *ctx);
void check_link_rules(TcContext *ctx);
void check_setting_types(TcContext *ctx);
void check_required_dispatches(TcContext *ctx);
void check_unions(TcContext *ctx);
void check_selective_imports(TcContext *ctx);

// The first named node of a written type that names a type of the module that is not pub, or
// null. Function types are not searched.
const TypeRef *find_non_pub_type_ref(const TypeRef *type, const AstModule *module);
// A generated pub function over another file's private type: reported once per type (the names
// already reported are kept in `reported`, room for 32). True when the case is taken.
bool report_generated_over_non_pub(TcContext *ctx, const TypeRef *named, const char **reported, u32 *reported_lens,
                                   u32 *count);
