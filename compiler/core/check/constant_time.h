// The constant-time checker of @constant_time functions: a taint propagation over the whole
// function. Every parameter not marked @public is secret; secrecy flows through bindings,
// assignments, containers and calls. The walk repeats, silently, until no binding changes, and
// once more with reports on. Each report names the secret that caused it and explains, line by
// line, how that value became secret. Everything lives in the check's arena.
#pragma once

#include "check/check.h"

// The taint of one expression.
struct CtTaint {
    u8 secret;   // the value depends on a secret
    u8 shape;    // which alternative it holds (optional, fallible, tagged) depends on a secret
    i32 origin;  // the binding the secret comes from, -1 for none
};

// Why a binding became secret.
enum CtReason : u8 {
    CT_PUBLIC = 0,
    CT_PARAM = 1,        // a parameter that is not @public
    CT_ASSIGNED = 2,     // a secret initializer or assignment
    CT_FOR_ELEMS = 3,    // a loop variable over a secret iterable
    CT_MATCH_BIND = 4,   // a match binding from a secret value
    CT_OR_ERR = 5,       // the err binding of an `or { }` block over a secret
    CT_PASSED = 6,       // passed by mutable pointer or slice to a call with a secret argument
    CT_STORED = 7,       // a secret stored into a part of it
};

// What a report is about; a repeated report of one kind at one place is delivered once.
enum CtReportKind : u32 {
    CT_BRANCH = 0,
    CT_LOOP_BOUND = 1,
    CT_SHORT_CIRCUIT = 2,
    CT_INDEX = 3,
    CT_ADDRESS = 4,
    CT_DIVISION = 5,
    CT_FLOAT = 6,
    CT_UNCHECKED = 7,
    CT_PUBLIC_PARAM = 8,
    CT_PUBLIC_FIELD = 9,
    CT_GLOBAL = 10,
    CT_RETURN_SHAPE = 11,
    CT_DECIDE_SHAPE = 12,
    CT_STRING = 13,
};

// One tracked parameter, local or binding.
struct CtBinding {
    const void *key;          // the node that declares it: found again by it on every pass
    const char *name;
    u32 name_len;
    u8 secret;
    u8 shape;
    u8 reason;                // CtReason; 0 while public
    SrcPos reason_pos;
    const AstExpr *reason_expr;  // the expression that made it secret, or null
    i32 origin;               // the binding its secret came from, -1 for none
    const char *callee;       // reason 6: the callee
    u32 callee_len;
};

// A report made in this function: its kind and place.
struct CtReport {
    SrcPos pos;
    u32 kind;
};

// The walk of one function.
struct CtWalkState {
    AstFn *fn;
    CtBinding *bindings;
    u32 binding_count;
    u32 binding_cap;
    PtrMap keys;              // declaring node to 1 + its binding's index
    u8 changed;               // a pass made a binding more secret
    u8 reporting;             // the final pass: reports are made
    DiagFn diag;              // the context's, which is null while the walk runs
    void *diag_user;
    u8 failed;                // a report was delivered
    u8 lost;                  // a binding could not be tracked: the function is not checked
    CtReport *reports;        // grown in the arena
    u32 report_count;
    u32 report_cap;
};

// Checks the function, reporting through the context's DiagFn; sets the error flag on a report.
void ct_check_function(TcContext *ctx, AstFn *fn);

// The walk's pieces, shared by its statement and expression halves.
inline CtTaint ct_public() { return CtTaint{0, 0, -1}; }
inline bool ct_any(const CtTaint &t) { return t.secret || t.shape; }
CtTaint ct_join(const CtTaint &a, const CtTaint &b);
// The bit that decides a branch, an index or a length for a value of the kind.
bool ct_deciding(const CtTaint &t, u32 kind);
i32 ct_push(TcContext *ctx, const char *name, u32 len, const RType &type, const void *key);
void ct_mark(TcContext *ctx, i32 binding, const CtTaint &t, u8 reason, SrcPos pos, const AstExpr *expr,
             const char *callee, u32 callee_len);
// The binding at the root of a place (through fields, indexes, casts, unwraps, & and *), or -1.
i32 ct_root(TcContext *ctx, const AstExpr *place);
void ct_fail(TcContext *ctx, SrcPos pos, u32 kind, i32 binding, const char *message, const char *what,
             const char *hint);
// The short source text of an expression, cut to the buffer.
void ct_text(const AstExpr *expr, char *buf, u32 size, u32 depth);
void ct_stmt(TcContext *ctx, AstStmt *stmt);
// A statement list of a nested body, its names gone after it.
void ct_body(TcContext *ctx, AstStmt *first);

CtTaint ct_expr(TcContext *ctx, AstExpr *expr);
CtTaint ct_binary(TcContext *ctx, AstExpr *binary);
CtTaint ct_call(TcContext *ctx, AstExpr *call);
bool ct_is_global_var(TcContext *ctx, const AstExpr *expr);
void ct_global(TcContext *ctx, const AstExpr *expr);
bool ct_field_is_public(TcContext *ctx, const RType &type, const char *name, u32 len);
void ct_unchecked(TcContext *ctx, SrcPos pos, i32 binding, const char *what, const char *hint);
// The function a struct type's method of that name is, or null.
const TcFnEntry *ct_method(TcContext *ctx, u32 struct_index, const char *name);
