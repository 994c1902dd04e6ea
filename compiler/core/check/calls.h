// What the call rule applies: the signature a callee resolves to (a function, a method found by
// its receiver's type, a component method, a constraint's dispatch), the functions a function
// calls, and the reports of a call that does not fit: unknown methods, receivers that may not
// change, arguments of the wrong type or number, variadic extras. check_call fixes their order.
#pragma once

#include "check/check.h"

// The function-table entry of that name, or -1; the callable one prefers an entry without a
// receiver.
i32 find_fn(const TcContext *ctx, const char *name, u32 len);
i32 find_callable_fn(const TcContext *ctx, const char *name, u32 len);
// The first module function, in table order, that is a method of the receiver type named r
// whose name (or the part after its last '.') is m; -1 when none. Hashed.
i32 find_method_for_receiver(TcContext *ctx, const char *m, u32 m_len, const char *r, u32 r_len);
// The rules on the receiver of a method call through the callee x.m: never volatile, never a
// pointer that may be null.
void check_method_receiver(TcContext *ctx, AstExpr *callee, const RType &receiver);

// The callee's signature, or null (a call through a function pointer, an event, an unknown
// callee). Without report nothing is reported and the callee's object is only probed.
const TcFnEntry *resolve_call_sig(TcContext *ctx, AstExpr *call, bool report);
// Adds the callee to the current function's callee list with the position of its first call.
void note_callee(TcContext *ctx, AstFn *callee, SrcPos pos);
// True after reporting the unknown method of a call x.m(...).
bool tc_no_such_method(TcContext *ctx, AstExpr *call);
// The struct, tagged union or enum an identifier (not a local or module variable) or a dotted
// name names, through aliases: its name as the table records it.
bool type_named_by(TcContext *ctx, const AstExpr *expr, const char **out_name, u32 *out_len);

// Reports a receiver or target the action would change but may not be changed; hint_suffix,
// when given, is offered after ", or ".
void check_mutable_receiver(TcContext *ctx, SrcPos pos, AstExpr *receiver, const char *action, const char *hint_suffix);
// The same for a call x.m(...) whose method takes *self: the report names the method and offers
// declaring it with '*const self'.
void check_method_receiver(TcContext *ctx, SrcPos pos, const AstExpr *callee);
// A readonly slice parameter takes a slice that fits its const form.
bool readonly_arg_ok(const TcFnEntry *sig, u32 param, const RType &param_type, const RType &arg);
// Reports the argument (number counted from 1) that does not fit parameter `param`.
void tc_arg_mismatch(TcContext *ctx, AstExpr *call, const TcFnEntry *sig, u32 param, u32 number, const RType &arg,
                     const AstExpr *arg_expr);
// How the messages name the callee: "'f'", "'T.m'", "'mod.f'"; arena text.
const char *call_subject(TcContext *ctx, const AstExpr *call, const TcFnEntry *sig);
// Reports an argument that cannot pass through '...'.
void check_variadic_arg(TcContext *ctx, const AstExpr *arg, const RType &type);
// True after reporting a method called through its type with the value as an argument.
bool tc_method_through_type(TcContext *ctx, const AstExpr *call, const TcFnEntry *sig, u32 params_after_receiver);
// "<subject> takes <count>, given <n>".
void tc_arity_error(TcContext *ctx, SrcPos pos, const char *subject, u32 fewest, u32 most, u32 given);
// The declared parameter behind a signature's parameter, or null (a setter's, a dispatch's).
const AstParam *sig_param(const TcFnEntry *sig, u32 param);
