// Generation by @emit: the log of one execution of a template (the values its splices and
// control structures took), the producer that turns a template into the statements reporting
// them, and the replay that clones the template with the values in place and adds the result
// to the module, the struct or the function body whose compile-time block runs.
#pragma once

#include "comptime/comptime.h"

// A compile-time value the log stores.
enum CtValueKind : u32 {
    CTV_NONE = 0,
    CTV_INT = 1,
    CTV_FLOAT = 2,
    CTV_BOOL = 3,
    CTV_STRING = 4,
    CTV_TYPE = 5,
    CTV_LIST = 6,    // a compile-time array
    CTV_STRUCT = 7,  // a struct's fields in declaration order, with their names
};

struct CtFieldName {
    const char *text;
    u32 len;
};

struct CtValue {
    u32 kind;            // CtValueKind
    i64 i;               // int, bool (0 or 1) and type values
    f64 f;               // float values
    const char *text;    // string values, in the arena
    u32 len;
    CtValue *elems;      // a list's elements or a struct's fields, in the arena
    CtFieldName *names;  // a struct's field names, one per element
    u32 count;
    const char *type_name;  // a struct's or an enum's declared type, as the module under
    u32 type_len;           // evaluation names it; null for other values
};

// The field of a struct value by its name, or null.
const CtValue *cv_field(const CtValue &v, const char *name);
// Reads a value of a declared type of the module from the machine's memory; false when the
// type holds something no splice can take (a pointer, a function, a tagged union...).
bool mv_read(CtRun *run, const Vm *vm, const TypeRef *type, u64 address, CtValue *out, u32 depth);
// A type module m wrote (a generator's temporary) as the module under evaluation names it; the
// type itself when m is that module or nothing needs renaming, null when out of memory.
const TypeRef *mv_type_seen(CtRun *run, AstModule *m, const TypeRef *t, u32 depth);

struct CtFrame;

struct CtValueEntry {
    const void *site;  // a node of the template
    CtValue value;
    u32 uses;          // how often the replay read it
};

struct CtLoopEntry {
    const void *site;      // the loop's node
    CtFrame **iterations;  // one frame per iteration, in order
    u32 count;
    u32 cap;
};

struct CtFrame {
    CtValueEntry *values;
    u32 value_count;
    u32 value_cap;
    CtLoopEntry *loops;
    u32 loop_count;
    u32 loop_cap;
    CtFrame *parent;        // null for the root
    const void *loop_site;  // the loop whose iteration this frame records; null for the root
};

// A function local of the compile-time code around a template, which the template may call
// by its name.
struct CtLogName {
    const char *name;
    u32 len;
    const AstFn *fn;  // the function the local held
};
inline constexpr u32 kCtLogNames = 32;

// One execution of one template. Heap memory, freed with vesk_ct_log_free.
struct CtLog {
    CtLogName names[kCtLogNames];  // the function locals in scope, innermost last
    u32 name_count;
    CtFrame *root;
    CtFrame *current;  // where value reports go now
    CtFrame **frames;  // every frame made for the log, root first (for freeing)
    u32 frame_count;
    u32 frame_cap;
    i32 missing;       // template sites the replay found no value for
};

CtLog *vesk_ct_log_new();
void vesk_ct_log_free(CtLog *log);
CtFrame *vesk_ct_log_root(CtLog *log);
bool vesk_ct_log_put(CtLog *log, const void *site, const CtValue &value);
bool vesk_ct_log_loop(CtLog *log, const void *site);
bool vesk_ct_log_iter(CtLog *log, const void *site);
bool vesk_ct_log_loop_end(CtLog *log, const void *site);
CtValue *vesk_ct_frame_get(CtFrame *frame, const void *site);
bool vesk_ct_frame_iters(CtFrame *frame, const void *site, CtFrame ***iterations, u32 *count);
void vesk_ct_log_missing(CtLog *log);
u32 vesk_ct_log_stats(const CtLog *log, u32 *values, u32 *unused, u32 *missing);

// What the producer needs from its caller.
struct TemplateOps {
    Arena *arena;
    void *user;
    i64 emit_index;  // identifies the @emit statement
    i64 (*point)(void *user, const void *node);  // a template site's number; negative: failure
    bool (*name_known)(void *user, const char *name, u32 len);
};

// The block of intrinsic calls that stands for the @emit statement in compile-time code, or
// null when an allocation or a site failed.
AstStmt *vesk_ct_template_produce(const TemplateOps *ops, const AstStmt *emit, AstStmt *prefix);
// Visits the compile-time expressions of an @emit statement's template.
void vesk_ct_template_exprs(const AstStmt *emit, void (*visit)(void *user, AstExpr *e), void *user);
// The producer as the desugaring calls it: the template's statement with its sites numbered in
// the tables of the run, or null with the failed flag set; local tells the compile-time locals
// in scope.
AstStmt *ct_emit_produce(CtExec *x, const AstStmt *emit, bool (*local)(void *user, const char *name, u32 len), void *user,
                         AstStmt *prefix);

// Where a compile-time block that may emit runs; set by the driver around each block.
enum CtBlockKind : u32 {
    CT_BLOCK_MODULE = 0,
    CT_BLOCK_STRUCT = 1,
    CT_BLOCK_COMPONENT = 2,
    CT_BLOCK_THREAD = 3,
    CT_BLOCK_FN = 4,
};

struct CtBlockCtx {
    u32 kind;               // CtBlockKind
    AstStruct *strukt;      // the struct whose block runs
    u32 field_at;           // where the block's fields go in it
    AstComponent *component;
    AstThread *thread;
    AstStmt *fn_block;      // the @vesk statement of a function body: emitted locals follow it
    AstStmt *fn_tail;       // the last statement emitted after it
    u32 fields;             // what the block emitted, against the block's limits
    u32 dispatches;
    u32 vars;
    u32 props;
};

// The limits of one block's emitted members.
inline constexpr u32 kCtBlockFields = 128;
inline constexpr u32 kCtBlockMembers = 32;

// The components emitted by this execution that have compile-time blocks of their own, which
// the driver runs after the module's blocks; the list restarts with each execution.
AstComponent *const *ct_emitted_components(u32 *count);

// The context of the blocks that run from now on this thread (restored by the caller).
CtBlockCtx ct_block_ctx_set(const CtBlockCtx &ctx);
CtBlockCtx *ct_block_ctx();

// Forgets what one execution's replays remember (the last @emit @link, the renames).
void ct_emit_exec_reset();

// The emit intrinsics of the dispatcher; false when the name is none of them.
bool ct_emit_intrinsic(Vm *vm, CtRun *run, const TacFn &f, const u64 *args, u32 argc, u64 *out);
// The totals of every log this thread replayed: values recorded, never read, and sites the
// replay found no value for.
void vesk_ct_vm_log_stats(u64 *values, u64 *unused, u64 *missing);
// Frees the logs a run that stopped early left open.
void ct_emit_frames_drop();

// The scope a splice is resolved in: the frame its recorded values are looked up in.
struct CtScope {
    CtScope *parent;
    CtFrame *frame;  // null: the nearest ancestor's
};

// The function a local the template calls by its plain name holds, or null.
const AstFn *ct_log_named(const CtLog *log, const char *name, u32 len);

// The state of one replay.
struct CtReplay {
    CtExec *x;
    const AstStmt *emit;  // the @emit statement
    CtLog *log;
    u32 renames_mark;     // unused by callers
    u8 renaming;          // local declarations get fresh names
    u32 substitutions;    // splices, recorded values, renames and re-qualified names the copies
                          // took: a copy made while it stayed put is the template's equal
};

// Replays the template with the log's values in the generation context (null: the one
// installed): 0 when the declaration was added, -1 after a reported error.
int vesk_ct_replay(CtExec *x, const AstStmt *emit, CtLog *log, const CtGenCtx *gen);

// A type name with splices, resolved in the replay that runs: 1 with the type value when the
// name is one splice of a type, 0 with the name the splices give, -1 when no replay runs.
i32 ct_emit_type_name(CtExec *x, const char **name, u32 *len, i64 *type);

// Splices (splices.cpp).
inline constexpr u32 kCtSpliceNameMax = 255;
const char *splice_name(CtReplay *r, CtScope *scope, const char *text, u32 len, u32 *out_len);
CtValue whole_splice(CtReplay *r, CtScope *scope, const char *text, u32 len);
CtValue ct_emit_value(CtReplay *r, CtScope *scope, const void *site, SrcPos pos);
AstExpr *splice_string_interp(CtReplay *r, CtScope *scope, const AstExpr *interp);
AstExpr *ct_value_to_expr(CtReplay *r, const CtValue &v, SrcPos pos, const TypeRef *target);
TypeRef *entry_to_ref(CtReplay *r, i64 type, SrcPos pos);
bool ct_has_dollar(const char *text, u32 len);
// Whether an @align argument of a struct template is an expression the generator computes:
// not a literal, and no splice in it.
bool ct_align_computed(const AstExpr *arg);
// The primitive keyword a name spells (i8 ... color), or 0.
u32 ct_prim_named(const char *name, u32 len);
// An ASCII letter or "_", then letters, digits and "_".
bool ct_emit_ident(const char *name, u32 len);
// Reports a template site without a recorded value.
void ct_emit_missing(CtReplay *r, SrcPos pos);

// Cloning (clone.cpp).
TypeRef *splice_type_ref(CtReplay *r, CtScope *scope, TypeRef *type);
AstExpr *clone_splice_expr(CtReplay *r, CtScope *scope, const AstExpr *e);
AstStmt *clone_splice_stmt(CtReplay *r, CtScope *scope, const AstStmt *list);
AstAttrUse *clone_splice_attrs(CtReplay *r, CtScope *scope, const AstAttrUse *uses, u32 count);
AstField *clone_splice_fields(CtReplay *r, CtScope *scope, const AstField *fields, u32 count);
AstFn *clone_splice_fn(CtReplay *r, CtScope *scope, const AstFn *fn);
AstThread *clone_splice_thread(CtReplay *r, CtScope *scope, const AstThread *thread);
AstComponent *clone_splice_component(CtReplay *r, CtScope *scope, const AstComponent *component);
AstViewNode *clone_splice_view(CtReplay *r, CtScope *scope, const AstViewNode *list);
// The per-iteration scopes of a loop of the template; false after a reported error.
bool ct_emit_iters(CtReplay *r, CtScope *scope, const void *loop, SrcPos pos, CtScope **out, u32 *count);
// Forgets the renames of the execution (at its start).
void ct_renames_reset();
