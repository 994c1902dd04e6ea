// Compile-time evaluation: a module's `@vesk` consts, consts initialised by calls or builtins,
// and its `@vesk` blocks are compiled by the ordinary checker and lowering into one image
// (the module's syntax tree extended for a while with the prelude, the entries and the
// desugared compile-time functions) and run in a virtual machine whose extern hook serves the
// "__ct_" intrinsics. The records of one module's evaluation, field by field.
//
// Conventions:
// - Entry points return 0 on success and -1 after an error went to the execution's DiagFn;
//   the execution's failed flag stops the driver at its next check.
// - Everything made for a module lives in the compile's Arena; the image's machine and the
//   tables' arrays live on the heap and are freed when the module's evaluation ends.
// - The tables and the host are per thread: two compiles on two threads share nothing.
#pragma once

#include "comptime/host.h"
#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"
#include "tac/tac.h"

struct Vm;
struct LowerCtx;

// Memory outside the machine that compile-time code may read (the text of an embedded file).
struct CtGrant {
    u64 address;
    u64 len;
};


// One error the checker or the lowering reported while a unit was compiled.
struct CtUnitError {
    AstFn *fn;        // the unit function being checked, null outside one (and for lowering)
    SrcPos pos;
    const char *message;  // copied into the arena
};

// A function of the unit that cannot run: its body became a call of `__ct_not_ready` with
// its index in the tables.
inline constexpr u32 kCtUnreadyErrors = 8;
struct CtUnreadyFn {
    const char *name;  // the function's name
    u32 name_len;
    const char *messages[kCtUnreadyErrors];  // the errors reported in it
    SrcPos positions[kCtUnreadyErrors];
    u32 message_count;
    const char *missing[kCtUnreadyErrors];   // names they quote that the module does not declare
    u32 missing_lens[kCtUnreadyErrors];
    SrcPos missing_pos[kCtUnreadyErrors];
    u32 missing_count;
};

// One compile-time entry: a `@vesk` const or a `@vesk` block, with the function made for it.
struct CtEntry {
    AstStmt *node;     // the block statement (a function-body block) or the module-level block's
                       // body; null for a const
    AstConst *konst;   // the const, or null
    AstFn *fn;         // the entry function "__ctentry_%u"
    u32 unit_index;    // its position in the unit's function list
    u8 built;          // the function is ready
};

// What the entries of an image reach: the declarations of the module they name, directly or
// through what those name, and the names they need from imported modules. Heap arrays, grown
// by doubling from 64, freed by the owner.
struct CtReachName {
    const char *name;  // null: an empty slot
    u32 len;
};

struct CtWant {
    const AstModule *module;  // null: any module
    const char *name;
    u32 len;
};

struct CtReach {
    const AstModule *module;        // the module walked
    const AstModule **modules;      // wanted modules, never the walked one
    u32 module_count;
    u32 module_cap;
    const void **reached;           // functions, structs, tagged unions, globals and consts
    u32 reached_count;
    u32 reached_cap;
    CtWant *wants;                  // wanted names, no duplicate pair
    u32 want_count;
    u32 want_cap;
    u8 everything;                  // the walk gave up: every function keeps its body
    CtReachName *set;               // the module's declared names, open addressing
    u32 set_size;                   // 0 until the first lookup
    const AstFn **pending;          // reached functions whose bodies are still to walk
    u32 pending_count;
    u32 pending_cap;
};

// A module's compile-time unit: the module extended, checked and lowered.
struct CtUnit {
    TacModule *program;    // the lowered unit, or null
    AstFn **fns;           // the unit's functions in order (copies where compile-time code was
                           // rewritten)
    u32 fn_count;
    CtUnitError *errors;   // heap, grows by doubling from 64
    u32 error_count;
    u32 error_cap;
    u32 lower_first_error; // errors from here on are the lowering's
    u8 check_failed;       // the checker reported an error outside every function: not lowered
    u8 lowering_failed;    // the lowering reported an error it could not blame on a function
    u8 incomplete;         // a function other than an entry is not ready
    u32 emptied;           // functions the entries do not reach, compiled with empty bodies
    u32 bodies;            // functions compiled with their bodies
};

// One module of an image's program: where its functions and globals landed.
struct CtImageModule {
    i32 fn_base;           // index of its first function in the program
    i32 fn_count;
    i32 global_base;
    i32 global_count;
    AstModule *module;
    i32 purity;            // PurityVerdict: 0 impure, 1 pure, 2 the runtime bridge, 3 a capability module
    const char *reason;    // why it is impure, or null
    u8 own;                // the module under evaluation
};

// A dependency module's compile-time program, kept by the compile for its importers' images:
// rebuilt only when a name is asked for that was not asked before.
struct CtDepTac {
    TacModule *program;    // null until built, or when it has none
    const char **names;    // the names asked for so far (the arena)
    u32 *lens;
    u32 count;
    u32 cap;
    u8 built;
    u8 everything;         // asked for everything: every function keeps its body
};

// The module's compile-time image: built at the first run and rebuilt when something the
// code depends on changed.
struct CtImage {
    u32 generation;        // raised by vesk_ct_vm_touch; starts at 1
    u32 built_generation;  // the generation the unit was built for
    u8 built;              // a build was tried
    u8 build_failed;       // no unit, or no program
    u8 check_only;         // built to check the compile-time functions: every other one is empty
    CtUnit unit;
    CtEntry *entries;      // heap
    u32 entry_count;
    Vm *vm;                // the kept machine, made for program
    TacModule *vm_program;
    u32 vm_grants;         // the execution's grants lent to the kept machine
    AstModule *prelude;    // parsed once per image, relinked for every build
    AstFn **prelude_fns;   // its functions, to relink the list
    u32 prelude_fn_count;
    AstStruct **prelude_structs;  // its records, enums and aliases, to relink them the same way
    u32 prelude_struct_count;
    AstEnum **prelude_enums;
    u32 prelude_enum_count;
    AstAlias **prelude_aliases;
    u32 prelude_alias_count;
    // Imported modules: the program the entries run in (the unit's, or its merge with the
    // compile-time programs of the modules its code calls), and where each module landed.
    TacModule *program;
    u8 owned;              // program is the host's merge, in an arena of its own
    i32 own_base;          // the own module's first function in program
    CtImageModule *modules;  // heap
    u32 module_count;
    u8 dependency;         // built as another module's dependency: no entries, no merge
    const char *const *dep_names;  // what the importers want of it
    const u32 *dep_lens;
    u32 dep_count;
    u8 dep_everything;
    const AstConst **ran_consts;  // heap: the consts computed since the build, whose old
    u32 ran_count;                // initializers its code still holds
    u32 ran_cap;
    CtReach *ran_reach;    // heap: the walk that asks whether an entry reaches one of them,
                           // its name set kept from one ask to the next
};

// One row of an execution's type registry; a type value is its index. Rows are only appended.
struct CtTypeEntry {
    u32 kind;              // CtTypeKind
    const char *name;      // the short name (after the last "."); NUL-terminated for derived rows
    u32 name_len;
    const char *qual;      // the text before the last "." of a qualified name, empty otherwise
    u32 qual_len;
    u64 size;              // at most the most bytes a value may take (kVeskSizeMax)
    u32 align;             // 0 reads as 1
    AstField *fields;      // structs and unions
    u32 field_count;
    AstAttrUse *attrs;     // structs
    u32 attr_count;
    AstEnumVariant *enum_variants;
    u32 enum_variant_count;
    AstTaggedVariant *tagged_variants;
    u32 tagged_variant_count;
    i64 inner;             // pointee, element or payload; -1 for none
    u8 is_const;
    u8 is_volatile;
    i64 length;            // an array's element count
    i64 *params;           // function types
    u32 param_count;
    i64 result;            // a function type's result; -1 for every other row
    const void *decl;      // AstStruct, AstEnum, AstTagged or AstUnion; null otherwise
    u8 settle;             // 0 not laid out, 1 being laid out, 2 laid out
    u8 *info;              // the TypeInfo record made for it (the compiler's memory), or null
};

// The numbering of the prelude's TypeKind.
enum CtTypeKind : u32 {
    CT_PRIMITIVE = 0,
    CT_STRUCT = 1,
    CT_ENUM = 2,
    CT_TAGGED = 3,
    CT_POINTER = 4,
    CT_SLICE = 5,
    CT_ARRAY = 6,
    CT_FUNCTION = 7,
    CT_OPTIONAL = 8,
    CT_UNION = 9,
    CT_COMPONENT = 10,
};

// The generator calls compile-time code runs inside: names written in a generator's module
// mean what they mean there, and messages name the call that started the generation.
struct CtGenCtx {
    AstModule *module;          // the innermost active generator's module; null for the module
                                // under evaluation
    const char *alias;          // the alias under which the module under evaluation sees it
    u32 alias_len;
    const char *name;           // the outermost active generator; null when none is active
    u32 name_len;
    SrcPos pos;                 // where the outermost generator was called
    const char *import_alias;   // the alias under which the module under evaluation imports the
    u32 import_alias_len;       // outermost generator's module
};

// The state of one module's compile-time evaluation, on the driver's stack.
struct CtExec {
    Arena *arena;
    AstModule *module;
    AstModule **deps;      // the modules this one imports, dependency order
    u32 dep_count;
    DiagFn diag;           // where errors go; null: silent
    void *diag_user;
    AstConst *current_const;  // the const being computed, or null
    u8 failed;             // an error was reported
    i64 fuel;              // instruction limit of each run, read once per compile
    SrcPos last_error_pos; // the position of the latest error
    const ComptimeHost *host;  // null for a compile of one module
    CtImage *image;        // null until the first run
    LowerCtx *layouts;     // the module's type layouts, made at the first literal
    CtGrant *grants;       // heap, grows by doubling: the compiler's bytes its machines may read
    u32 grant_count;
    u32 grant_cap;
    Vm *vm;                // the machine of the innermost run, which every new grant is lent to
    AstExpr **format_calls;  // heap: the print and error calls the desugaring made, each with
    u32 format_count;        // one interpolated argument until the unit's check has typed it
    u32 format_cap;
    CtTypeEntry *types;    // the type registry, in the arena
    u32 type_count;
    u32 type_cap;
    u32 settle_depth;      // nested layouts of rows being settled
    SrcPos type_pos;       // where the type being made was written or asked for
    CtGenCtx gen;          // the generation context of the operation that runs (installed and
                           // restored by it)
    const void *running_block;  // the @vesk block running now (as the driver runs it), or null
    u64 emitted_bytes;     // what the declarations @emit added took: each machine's memory
                           // limit is that much less
};

// Charges the bytes an emitted declaration took against the machine's memory limit (and, through
// x->emitted_bytes, every machine's after it); false when the machine is over the limit then.
bool ct_charge_emitted(CtExec *x, Vm *vm, u64 bytes);
// The failure of a run whose emitted declarations filled the memory limit.
extern const char *const kCtEmitMemory;

// One run of one image function, shared by the intrinsic hook and the call gate.
constexpr u32 kCtGenStack = 256;
constexpr u32 kCtBoundTypes = 64;

struct CtRun {
    CtExec *exec;
    CtImage *image;
    u8 *gate_passed;        // per program function: the gate let it run
    u8 *module_vars;        // per program global: a mutable module variable of the module
    const char *message;    // the first failure of the run, or null
    SrcPos message_pos;
    u8 reported;            // the failing operation reported its own diagnostic
    const TypeRef *const_type;  // the type of the const being computed
    AstExpr *result;        // the literal __ct_result made
    const char *no_literal; // why there is none
    i64 gen_stack[kCtGenStack];     // the compile-time functions being called, outermost first
    SrcPos gen_pos[kCtGenStack];    // where each was called
    u32 gen_depth;                  // how many are active; counts on past the recorded ones
    i64 bound_types[kCtBoundTypes]; // type arguments of the current call's function-typed parameters
    u8 bound[kCtBoundTypes];        // 1 where bound_types holds one
    i64 not_ready;          // index into the unready table, -1 for none
    SrcPos not_ready_pos;
    const char *note;       // "in %.*s, called here" for a module-variable refusal, or null
    SrcPos note_pos;
};

// ---------------------------------------------------------------------------------------------
// The driver

// Evaluates the module's compile-time work: 0 when there was none or it succeeded, -1 after an
// error was reported. The dependency modules are what the module imports; a compile-time call
// into one of them is refused (its module is not part of the compile-time image).
i32 vesk_comptime_exec_with_deps(Arena *arena, AstModule *module, AstModule **deps, i32 dep_count, DiagFn diag,
                                 void *user);
i32 vesk_comptime_exec(Arena *arena, AstModule *module, DiagFn diag, void *user);
// Checks the module's compile-time functions as compile-time code sees them (those no const or
// block calls as well); false after reporting an error. Run after the ordinary type check.
bool vesk_typecheck_comptime(Arena *arena, AstModule *module, DiagFn diag, void *user);


// Whether the const is computed at compile time: a `@vesk` const, or one whose initializer
// holds a call or a builtin anywhere (a literal initializer never is).
bool vesk_ct_const_runs(const AstConst *c);
// Whether an expression contains a call (calls, pipes, builtins, dispatches, or-forms).
bool ct_calls_in(const AstExpr *e);

// True when both positions name the same file and line and the first is at or after the call's
// column.
bool vesk_ct_loc_within_call(SrcPos pos, SrcPos call);

// ---------------------------------------------------------------------------------------------
// Pieces of the driver (one file each)

// The tables: the functions that cannot run, by index.
i64 ct_unready_add(const CtUnreadyFn &entry);
const CtUnreadyFn *ct_unready_at(i64 index);
void ct_tables_reset();
// The compile-time functions, by the index their copies pass to `__ct_enter`.
i64 ct_generator_add(const AstFn *fn, AstModule *module);
bool ct_generator_at(i64 index, const AstFn **fn, AstModule **module);
// The written types `__ct_type_named` resolves, by index.
i64 ct_type_ref_add(const TypeRef *type, AstModule *module);
bool ct_type_ref_at(i64 index, const TypeRef **type, AstModule **module);
// The blocks of a component a replay cloned from a template, paired in step with the
// template's (a note that cannot be recorded is dropped: the image is then rebuilt for the
// clone). A run of a cloned block finds the entry of its original.
void vesk_ct_vm_note_clones(const AstStmt *original, const AstStmt *clone);
const AstStmt *ct_clone_original(const void *clone);
// The types replays added to the modules of the compile (a module's own types are the ones its
// source wrote); a declaration that cannot be recorded counts as written.
void ct_emitted_add(const void *decl);
bool ct_emitted(const void *decl);
// The statements a run refers back to by index (a comptime match).
i64 ct_point_add(const AstStmt *stmt, AstModule *module);
bool ct_point_at(i64 index, const AstStmt **stmt, AstModule **module);
// The names of the function locals an @emit template may call (`__ct_named`'s first argument).
i64 ct_named_add(const char *name, u32 len);
bool ct_named_at(i64 index, const char **name, u32 *len);
// The arguments `__ct_fn_ref`, `__ct_module_ref` and `__ct_attr_ref` resolve: the expression,
// and the compile-time function whose parameter it binds (null) with the parameter's index or
// the flag of the builtin that took it.
i64 ct_handle_arg_add(const AstExpr *expr, AstModule *module, const AstFn *callee = nullptr, u32 param = 0);
bool ct_handle_arg_at(i64 index, const AstExpr **expr, AstModule **module);
bool ct_handle_arg_for(i64 index, const AstFn **callee, u32 *param);
// The functions held as handles: 1-based, 0 is never a handle; one function is one handle.
// The position is where an expression named it last.
i64 ct_handle_add(const AstFn *fn, SrcPos pos);
const AstFn *ct_handle_at(i64 handle, SrcPos *pos = nullptr);
// The memo of whether a compile-time function calls its function-pointer parameter: -1 not
// known, 0 being computed, 1 not called, 2 called; setting 3 forgets a verdict. A set that
// cannot grow returns false.
i32 ct_fp_memo_get(const AstFn *fn, u32 param);
bool ct_fp_memo_set(const AstFn *fn, u32 param, u8 verdict);
// The attribute uses written on a declaration, in the module that declares it; handle 0 is the
// empty set.
struct CtAttrSet {
    const AstAttrUse *uses;
    u32 count;
    const AstModule *module;
};
// An attribute compile-time code holds: the alias written before its name, its name, and its
// declaration (null when none was found).
struct CtAttrValue {
    const char *module;
    u32 module_len;
    const char *name;
    u32 name_len;
    const AstAttrDecl *decl;
};
// What `x.attr(A)` reads into: a record with a field per parameter of A's declaration, and the
// compile-time function that fills one from the uses x carries. A module's unit compiles the
// ones its code asked for.
struct CtAttrGetter {
    const AstAttrDecl *decl;
    const AstModule *module;  // the module whose compile-time code asked for it
    AstStruct *record;        // "__ct_attrv_%u"
    AstFn *fn;                // "__ct_attrv_get_%u"
};
i64 ct_attr_getter_add(const CtAttrGetter &getter);
const CtAttrGetter *ct_attr_getter_at(i64 n);
u32 ct_attr_getter_count();
// The getter of the declaration (made and registered at the first ask), or null when memory
// ran out or a parameter type has no source form.
const CtAttrGetter *ct_attr_getter(CtExec *x, const AstAttrDecl *decl, const AstModule *module);
// The use in the set of the attribute, or null.
const AstAttrUse *ct_attr_use_in(const CtAttrSet *set, const CtAttrValue &attr);
// Writes the arguments of the attribute's use in the set into the record of getter n at the
// machine address; false with the failure text (reported: the execution's failed flag says).
bool ct_attr_into(CtExec *x, const Vm *vm, i64 set, i64 attr, u64 address, i64 n, const char **failure);
i64 ct_attr_set_add(const AstAttrUse *uses, u32 count, const AstModule *module);
const CtAttrSet *ct_attr_set_at(i64 handle);
i64 ct_attr_value_add(const CtAttrValue &value);
const CtAttrValue *ct_attr_value_at(i64 handle);
// Whether the set holds a use of the attribute.
bool vesk_ct_attrs_have(const CtAttrSet *set, const CtAttrValue &attr);
const AstAttrDecl *find_attr_decl(const AstModule *m, const char *alias, u32 alias_len, const char *name, u32 len);
// The modules compile-time code holds, by handle: the import's alias and the module. Module
// and attribute handles are 1-based as function handles are.
i64 ct_module_handle_add(const char *alias, u32 alias_len, AstModule *module);
bool ct_module_handle_at(i64 handle, const char **alias, u32 *alias_len, AstModule **module);

inline constexpr const char *kCtPreludePath = "<compile-time prelude>";
// The prelude: parsed into the arena with its functions marked as unit functions.
AstModule *ct_prelude_parse(Arena *arena);

// Desugaring: a new tree in which compile-time builtins are calls of the prelude (the input is
// never changed; unchanged leaves are shared). Null after a reported error (the failed flag
// is set) or when the arena ran out.
AstStmt *dz_stmts(CtExec *x, AstStmt *list);
// The body of a compile-time function, its parameters in scope.
AstStmt *dz_fn_stmts(CtExec *x, const AstFn *fn, AstStmt *list);
// The same, marking in called (64 bytes) each function parameter the body calls.
AstStmt *dz_fn_body(CtExec *x, const AstFn *fn, AstStmt *list, u8 *called);
AstExpr *dz_expr(CtExec *x, AstExpr *e);
// Records a print or error call for the unit to turn into parts and kinds after its check.
bool ct_format_call_add(CtExec *x, AstExpr *call);
// The entry function of a block (its statements) or a const.
AstFn *dz_entry(CtExec *x, u32 number, AstStmt *block, AstConst *konst);

// The image.
void vesk_ct_vm_touch(CtExec *x);
void vesk_ct_vm_done(CtExec *x);
i32 vesk_ct_vm_run_block(CtExec *x, AstStmt *block, SrcPos pos);
i32 vesk_ct_vm_run_const(CtExec *x, AstConst *c);
bool unit_build(CtExec *x, CtImage *image);
// Reports the errors of the module's compile-time functions that no run met (a function no
// const or block calls still has to check): 0, or -1 after reporting.
i32 vesk_ct_check_fns(CtExec *x);
void unit_free(CtUnit *unit);

// The hooks of a compile-time machine.
u64 ct_call(Vm *vm, u32 fn, const u64 *args, const u32 *kinds, u32 argc, void *result);
bool ct_gate(Vm *vm, u32 fn, SrcPos pos);
void *ct_malloc(void *user, u64 size);
// A zeroed block: the storage of a large global is then mapped, not cleared page by page.
void *ct_calloc(void *user, u64 size);
void ct_free(void *user, void *block, u64 size);
// The text of a string value at an address of machine memory; false after stopping the run.
bool ct_machine_string(Vm *vm, CtRun *run, u64 address, const char **text, u64 *len);
// Stores the run's first failure and stops the machine.
void ct_fail(Vm *vm, CtRun *run, SrcPos pos, const char *message);
// The innermost frame of user code (not a prelude wrapper).
SrcPos ct_user_loc(const Vm *vm);
// Lets compile-time code read memory of the compiler's, in the running machine and every later
// one of the execution (false when no memory is left).
bool ct_grant(CtExec *x, u64 address, u64 len);
// Whether compile-time code may read [address, address + len): memory the machine owns (a
// block of the program, its frames or its globals), the program's string data, or bytes it was
// granted.
bool ct_mem_ok(const Vm *vm, u64 address, u64 len);
// Whether compile-time code may have an intrinsic write [address, address + len): program
// memory alone, never a literal or a granted byte of the compiler's.
bool ct_mem_writable(const Vm *vm, u64 address, u64 len);

// Imported modules (dep_units.cpp, image_merge.cpp).
// The stubs of the imported compile-time functions a unit may call, appended to fns; the
// count of functions after them.
u32 unit_import_stubs(CtExec *x, AstFn **fns, u32 count, u32 cap);
u32 unit_import_stub_count(const AstModule *m);
// The compile-time program of a dependency module for the given names (or everything), built
// again only for names not asked before; null when it has none.
TacModule *vesk_ct_dep_tac(Arena *arena, AstModule *module, CtDepTac *cache, const char *const *names, const u32 *lens,
                           u32 count, bool everything, DiagFn diag, void *user);
// What a dependency module's compile-time program must hold for the names: its globals and
// consts, the names, and what they reach.
void ct_dep_reach(CtReach *r, const AstModule *m, const char *const *names, const u32 *lens, u32 count, bool everything);
// Merges the unit's program with the programs of the modules its reach wants; false when the
// image is left without a program.
bool image_merge(CtExec *x, CtImage *image, const CtReach *reach);
void image_merge_free(CtImage *image);
// The module slot whose function range holds the program function, or null.
const CtImageModule *image_module_of(const CtImage *image, u32 fn);
// The name a module is shown by: its file's base name without its extension.
void ct_module_display(const AstModule *m, const char **name, u32 *len);
// The local name under which the module under evaluation imports m, or null.
const char *ct_import_alias(const AstModule *importer, const AstModule *m, u32 *len);

// Reachability (reach.cpp).
void reach_name(CtReach *r, const char *name, u32 len);
void reach_want(CtReach *r, const AstModule *module, const char *name, u32 len);
void reach_fn_now(CtReach *r, const AstFn *f);
void reach_entries(CtReach *r, AstFn *const *entries, u32 count);
bool reach_holds(const CtReach *r, const void *decl);
// Whether the compile-time function calls its function-pointer parameter (true when unsure).
bool fp_called(const AstModule *m, const AstFn *f, u32 param, i32 depth);
void reach_free(CtReach *r);

// What the last image built on this thread for running entries compiled: its functions with
// bodies and those the entries did not reach.
struct CtImageStats {
    u32 bodies;
    u32 emptied;
    u32 modules;       // the modules merged into its program, its own included
    u32 dep_bodies;    // of the dependency programs built for it: functions with bodies
    u32 dep_emptied;   // and those their reach left empty
    u32 builds;        // images built on this thread for running entries, all told
};
CtImageStats vesk_ct_last_image_stats();

// The type registry (types.cpp). A type value is valid only in the execution that made it.
void build_type_registry(CtExec *x);
bool vesk_ct_type_valid(const CtExec *x, i64 t);
// The type value of a syntax type written in module (null: the module under evaluation), which
// that module sees under alias; -1 on failure, reported at the type when report is set.
i64 vesk_ct_type_ref(CtExec *x, AstModule *module, const char *alias, u32 alias_len, const TypeRef *type, bool report);
i64 vesk_ct_type_make(CtExec *x, i64 kind, i64 inner, bool is_const, bool is_volatile, i64 length);
i64 intern_type(CtExec *x, u32 kind, i64 inner, u8 is_const, u8 is_volatile, i64 length, const i64 *params,
                u32 param_count, i64 result);
CtTypeEntry *reg_new(CtExec *x);
CtTypeEntry *reg_named(CtExec *x, u32 kind, const char *name, u32 len);
CtTypeEntry *reg_tagged_entry(CtExec *x, AstTagged *tagged);
void ct_settle(CtExec *x, i64 t);
// Size and alignment of a syntax type; false after a reported refusal (a type too large).
bool ct_layout(CtExec *x, const TypeRef *type, u64 *size, u32 *align, u32 depth);
u64 ct_struct_layout(CtExec *x, const AstStruct *s, const AstField *fields, u32 count, CtTypeEntry *entry);
i64 type_lookup(const CtExec *x, const char *name, u32 len);
i64 ct_array_count(CtExec *x, const TypeRef *type);
const TypeRef *mem_alias(const CtExec *x, const TypeRef *type);
u32 field_align(CtExec *x, const TypeRef *type);
int prim_size_from_tok(u32 token);
// The integer value of a constant expression of the module (literals, consts, casts, the
// arithmetic, bitwise and shift operators, negation and complement), as the program computes
// it; false when it has none.
bool ct_const_int_in(const CtExec *x, const AstModule *module, const AstExpr *e, i64 *out, u32 depth);

// The type intrinsics (typeinfo.cpp).
u64 vesk_ct_sizeof(const CtExec *x, i64 t);
u64 vesk_ct_alignof(const CtExec *x, i64 t);
i64 vesk_ct_inner_type(const CtExec *x, i64 t);
bool vesk_ct_has_field(const CtExec *x, i64 t, const char *name, u32 len);
bool vesk_ct_has_method(CtExec *x, i64 t, const char *name, u32 len);
// -2 no such field, -1 its type does not resolve.
i64 vesk_ct_field_type(CtExec *x, i64 t, const char *name, u32 len);
const char *vesk_ct_type_name(const CtExec *x, i64 t, u32 *len);
// The source text of a type, cut to the buffer and NUL-terminated.
const char *vesk_ct_type_text(const CtExec *x, i64 t, char *buf, u32 cap);
// The TypeInfo record of a type, in the compiler's memory that the machine is granted; null
// when memory ran out (the failed flag is set).
const u8 *vesk_ct_typeof(CtExec *x, i64 t);
inline constexpr u32 kCtTypeInfoSize = 192;
// The receiver kinds of the prelude's Receiver.
enum CtReceiver : i32 {
    CT_RECV_NONE = 0,
    CT_RECV_VALUE = 1,
    CT_RECV_PTR = 2,
    CT_RECV_CONST_PTR = 3,
};
inline constexpr u32 kCtFnInfoSize = 88;
// The FnInfo record of a function (receiver kind negative: worked out from its self), in the
// compiler's memory that the machine is granted; null when memory ran out.
const u8 *ct_fninfo_of(CtExec *x, const AstFn *f, i32 recv);
// The ModuleInfo record of a module imported under the alias: its pub functions and types.
inline constexpr u32 kCtModuleInfoSize = 56;
const u8 *vesk_ct_moduleinfo(CtExec *x, AstModule *m, const char *alias, u32 alias_len);
// The API text of a module imported under the alias (all of it without names), in the arena;
// null after a reported refusal, or with the failed flag set when memory ran out.
const char *vesk_ct_module_api_of(CtExec *x, AstModule *m, const char *alias, u32 alias_len, const char *const *names,
                                  const u32 *lens, u32 count, SrcPos pos, u32 *out_len);
// Functions as values (fn_handles.cpp). The function an argument written in a module names
// for a generator's function parameter, or for @typeof, as the module under evaluation names
// it (a stub of another module's function); null with the refusal.
const AstFn *vesk_ct_fn_resolve(const CtRun *run, AstModule *written_in, const AstExpr *e, const AstFn *gen, u32 param,
                                const char **message);
const AstFn *vesk_ct_fn_value(const CtRun *run, AstModule *written_in, const AstExpr *e, const char **message);
// Whether the function has the type of the generator's function parameter, with the type
// arguments bound to the generator's `type` parameters; false with the message.
bool vesk_ct_fn_matches(CtExec *x, const AstFn *gen, AstModule *gen_module, u32 param, const i64 *bound_types,
                        const u8 *bound, const AstFn *fn, const char **message);
// The index of a function in the image's program (a stub: of the function it copies), or -1.
i64 fn_image_index(const CtImage *image, const AstFn *fn);
// The arm of a comptime match over the type value, or -1 after a reported error.
i64 vesk_ct_match_arm_index(CtExec *x, const AstStmt *match, i64 t, SrcPos pos);

// The generation context (gen_ctx.cpp).
// The alias under which the module under evaluation sees m: its own import of m, else the
// alias an active generator's module gives it at the call site (innermost first); null for
// the module under evaluation itself or when none names it.
const char *alias_of(const CtRun *run, const AstModule *m, u32 *len);
// The context of the generator calls active in the run; only the module when none is.
CtGenCtx gen_ctx_of(const CtRun *run);
// Installs a context (a module equal to the module under evaluation is stored as null) and
// returns the one it replaces, for the caller to restore.
CtGenCtx ct_gen_install(CtExec *x, const CtGenCtx &ctx);
// The alias under which the module under evaluation names what module m imports under alias:
// its own import of the same module, else for a bare module path a generated import
// "path@gen"; null when it cannot name it (or m is the module under evaluation).
const char *vesk_ct_alias_in(CtExec *x, const AstModule *m, const char *alias, u32 alias_len, u32 *len);

// Failure reports: one error and the "called here" trail.
void report_failure(CtRun *run, Vm *vm, SrcPos fallback);
int vesk_ct_error(CtExec *x, SrcPos pos, const char *message);
int ct_errorf(CtExec *x, SrcPos pos, const char *format, ...);
// The save and load methods of a component with script glue, parsed from generated text into
// its methods; false after an error was reported (save_code.cpp).
bool ct_save_code(CtExec *x, AstComponent *c);
// The text of those methods: a carrier component `__Save`, into out (heap, the caller frees
// it with vesk_hx_buffer_free); false after an error was reported.
struct HxBuffer;
bool ct_save_text(CtExec *x, AstComponent *c, HxBuffer *out);
// The flat wrappers of a component's dispatches whose values do not all fit single slots, with
// their recorded slot counts, parsed into the component's methods (dispatch_code.cpp); false
// when the parse failed.
bool ct_dispatch_unpack(CtExec *x, AstModule *module, AstComponent *c, const AstDispatch *decls, u32 count);
// The text of the host entry adapter of the pub function f of the imported module (known as
// mod here) and of its entry "<mod>__host__<f>__entry", appended to out; false after an
// error was reported (host_adapter.cpp).
bool ct_host_adapter_text(CtExec *x, SrcPos pos, const char *mod, u32 mod_len, const AstModule *imported, const AstFn *f,
                          HxBuffer *out);
// Generates that adapter and entry in the module under evaluation, once per function, and names
// the entry; false after an error was reported or when memory failed.
bool ct_host_adapter(CtExec *x, SrcPos pos, const char *mod, u32 mod_len, const AstModule *imported, const AstFn *f,
                     const char **out_name, u32 *out_len);
// The lookup of host-exchange plans in generated code (hx_lookup.cpp); its user record.
struct CtHxLookup {
    CtExec *x;
    const AstModule *module;  // the module whose alias prefix applies, or null
    const char *alias;
    u32 alias_len;
    char qualified[256];      // a type the module under evaluation cannot name, qualified by its stem
    char stem[128];
};
bool ct_hx_lookup(void *user, const AstModule *module, const char *name, u32 len, const AstStruct **out_struct,
                  const AstEnum **out_enum, const AstTagged **out_tagged, const AstModule **out_module, char *text,
                  u32 text_cap, char *message, u32 message_cap);
void ct_note(CtExec *x, SrcPos pos, const char *message);

// Block order (say_later.cpp). When a name compile-time code uses is emitted by a block that
// has not run, says so (with the function that does not check, or none for a block's own
// code) and answers true; false when no later block emits any of the names.
bool ct_say_later(CtExec *x, const char *fn_name, u32 fn_len, SrcPos report_pos, const char *const *names, const u32 *lens,
                  const SrcPos *positions, u32 count);
// The names a message quotes ('name') that the module does not declare, at most max.
u32 ct_quoted_names(const AstModule *m, const char *message, const char **names, u32 *lens, u32 max);
// The same, and for a message that quotes none the type of a struct literal of the function at
// the error's position.
u32 ct_missing_names(const AstModule *m, const AstFn *fn, const char *message, SrcPos pos, const char **names, u32 *lens,
                     u32 max);
void ct_warning(CtExec *x, SrcPos pos, const char *message);
// A text formatted into the arena (at most 1023 bytes); "compile-time error" when it refuses.
const char *arena_fmt(Arena *arena, const char *format, ...);

// Output, embedding and literals.
// How an embedded file's licence is found: the notices service's mode, and the directory an
// `@embed(..., notice: "dir")` names (relative paths as for the file).
struct CtEmbedNotice {
    u32 mode;
    const char *dir;
    u32 dir_len;
};
bool vesk_ct_embed(CtExec *x, SrcPos pos, const char *path, u32 path_len, CtEmbedNotice notice, const char **bytes,
                   u64 *len);
inline constexpr u64 kCtEmbedMax = 16777216;  // bytes one @embed may read
// The primitive type of a value that arrived with the kind (a const whose type is not written),
// or null for a kind no primitive has.
const TypeRef *ct_prim_type(CtExec *x, u32 kind, SrcPos pos);
// Whether a value of the type reaches a call as the address of its bytes (strings, slices,
// arrays, optionals, structs and tagged unions) rather than as its 64-bit value.
bool ct_by_address(CtExec *x, const TypeRef *type);
// The literal of a value of the type at an address of machine memory, or null with the reason.
AstExpr *vesk_ct_mem_to_expr(CtExec *x, const Vm *vm, const TypeRef *type, u64 address, SrcPos pos,
                             const char **reason);
