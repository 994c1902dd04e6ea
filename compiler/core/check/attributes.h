// Attribute uses on declarations, the links of platform libraries that no @target comparison
// selects, and which types an untagged union may hold.
#pragma once

#include "check/check.h"

// One attribute use: a known attribute of the language, of this module, or a pub one of an
// imported module. The use's own position, or `fallback` when it has none.
void check_attr_use(TcContext *ctx, const AstAttrUse *use, SrcPos fallback);
// Every attribute use on the module's declarations, with the rule on where @centroid goes.
void check_attribute_uses(TcContext *ctx);

// A compile-time block that only selects, by @target, the links, extern fns, fns, consts and
// structs it emits.
bool platform_selection(const AstStmt *stmts);
// @target compared with a string literal, and !, && and || of such comparisons.
bool target_cond(const AstExpr *expr);
// The platform libraries the module links outside a @target branch: its own @links and what
// its compile-time blocks emit.
void check_platform_links(TcContext *ctx);
void check_emitted_links(TcContext *ctx, const AstStmt *stmts);
void platform_link_error(TcContext *ctx, SrcPos pos, const char *lib, u32 len, bool emitted);
// The target a platform library's name suggests: "win64", "linux", "macos", "orvo", or "...".
const char *platform_link_target(const char *lib, u32 len);

// A value type an untagged union may hold: no string, slice, tagged union or fallible inside.
bool union_member_ok(const TcContext *ctx, const RType &type, u32 depth);
