// The type checker's records: the resolved type, the declaration tables, the scope rows, the
// compile-time unit a check may belong to, and the context of one check that every checking
// function receives. Everything a check keeps lives in the caller's Arena.
#pragma once

#include "check/decl_list.h"
#include "check/lookup.h"
#include "check/names.h"
#include "check/type_kinds.h"
#include "front/arena.h"
#include "front/ast.h"
#include "front/diag.h"

// A resolved type, copied by value. The types it points to live in the arena and are shared
// between copies (resolution remembers its results), so they are never written.
struct RType {
    u32 kind;  // RTypeKind
    union {
        u32 index;      // struct, enum, tagged: canonical position in the context's table
        u32 lane_kind;  // vec: the RTypeKind of a lane, i8 ... u64
    };
    union {
        u32 count;        // array: elements
        u32 lanes;        // vec: lanes
        u32 param_count;  // fn_ptr: parameters, in order at inner
    };
    u8 is_const;     // ptr, slice: the target is read-only
    u8 non_null;     // ptr: *!T
    u8 optional;     // ptr: ?*T (an optional pointer is a ptr, never an optional of one)
    u8 is_volatile;  // ptr
    u8 null_lit;     // ptr: the type of the null literal (pointee void)
    u8 read_only;    // array: cannot be written through
    u8 literal;      // string: the type of a string literal written in the source
    u8 is_extern;    // fn_ptr: the C calling convention
    u8 fn_value;     // fn_ptr: 0 a written type, 1 a function named directly, 2 an extern fn so named
    u8 is_event;     // fn_ptr: an event type (void result)
    const RType *inner;  // ptr pointee, slice or array element, optional payload, fallible
                         // success, fn_ptr parameters; null where there is none
    union {
        const RType *err;         // fallible: the error type
        const RType *result;      // fn_ptr: the result, null for none
        AstComponent *component;  // ptr without pointee: the instance's component (its home
                                  // declaration), null for a constraint or any component
    };
    TypeRef *constraints;         // ptr without pointee: the component_type node it must meet
};

// One struct, then one untagged union, of the module.
struct TcStructEntry {
    const char *name;
    u32 name_len;
    RType *field_types;        // one per field, resolved after every table exists
    const char **field_names;
    u32 *field_name_lens;
    u32 field_count;
    AstSwizzle *swizzles;      // the struct's @swizzle list; none for unions
    u32 swizzle_count;
    u8 *public_fields;         // one byte per field, 1 for @public; null when no field has it
    const void *decl;          // the home declaration: AstStruct, or AstUnion when is_union
    i32 canon;                 // the canonical entry of decl; -1 for unions (the entry itself)
    u8 is_union;
    u8 opaque_stub;            // an injected stub of an opaque struct
    u8 stub;                   // the module's own declaration is an injected stub
    u8 has_defaults;           // a field has a default
};

struct TcEnumEntry {
    const char *name;
    u32 name_len;
    RType backing;             // i64 when the enum writes none
    AstEnumVariant *variants;
    u32 variant_count;
    const AstEnum *decl;       // home declaration
    i32 canon;
    u8 stub;                   // the module's own declaration is an injected stub
};

struct TcTaggedEntry {
    const char *name;
    u32 name_len;
    AstTaggedVariant *variants;
    u32 variant_count;
    const AstTagged *decl;     // home declaration
    i32 canon;
    u8 stub;                   // the module's own declaration is an injected stub
    u8 has_defaults;           // a variant's field has a default
};

struct TcComponentEntry {
    const char *name;
    u32 name_len;
    AstComponent *comp;  // the module's own declaration (its home is the instance's identity)
};

// A module function, a method, a component method or a component var's setter.
// Fields in an order that leaves no padding: a module holds one entry per function.
struct TcFnEntry {
    const char *name;           // a method "Type.name", a component method "C__m", a setter
    u32 name_len;               // "C__set_v"; the last three NUL-terminated in the arena
    i32 setter_var;             // a setter's var, by position in the component's list
    RType *param_types;         // the four arrays are null without parameters
    const char **param_names;
    u32 *param_name_lens;
    u8 *param_has_default;
    u32 param_count;
    u32 required_count;         // parameters left after the trailing run of defaulted ones
    RType result;
    u8 has_receiver;
    u8 receiver_mut;            // the receiver is a pointer that is not const
    u8 test_intrinsic;
    u8 is_extern;               // extern and not an injected stub
    u8 variadic;
    u8 is_comp_method;
    AstFn *decl;                // null for a setter
    AstComponent *setter_of;    // a setter's component
    const RType *member_result; // a component method's result as its members' scope points at
                                // it: one copy for every method checked, not one each
};

// A module variable.
struct TcGlobalEntry {
    const char *name;
    u32 name_len;
    RType type;
    u8 mutable_;          // a var
    u8 readonly;          // a let
    u8 readonly_reason;   // ReadOnlyReason
    AstComponent *comp;   // the component whose instance it holds, or null
    u8 receiver_reported; // a method that changes its receiver was refused on it once
};

// Why a scope row may not be written.
enum ReadOnlyReason : u8 {
    READONLY_LET = 0,
    READONLY_PARAM = 1,
    READONLY_LOOP_VAR = 2,
    READONLY_MATCH_BINDING = 3,
    READONLY_PROP = 4,
    READONLY_ASYNC_ARG = 5,
    READONLY_CONST = 6,
};

// One visible parameter, local, loop variable, binding or component member.
struct TcScopeRow {
    const char *name;
    u32 name_len;
    RType type;
    u8 mutable_;             // may be assigned as a whole
    u8 readonly;             // the value and its parts may not be written
    u8 readonly_reason;      // ReadOnlyReason
    AstComponent *method_of; // a method or generated member of the enclosing component
    u32 member_fn;           // 1 + the function-table index of a generated member, else 0
    i32 freeze_depth;        // the block whose end lifts a temporary freeze
    const char *freeze_note; // why the row is frozen
    u8 declared;             // 1 for parameters and locals, 0 for component members
    SrcPos decl_pos;
    AstComponent *comp;      // the component whose instance the value holds, or null
    u32 shadowed;            // 1 + the live row of the same name this one hides, 0 none
    u8 receiver_reported;    // a method that changes its receiver was refused on it once
    u32 ct_binding;          // 1 + the constant-time walk's binding the row stands for, 0 none
    u32 first_declared;      // 1 + the outermost declared live row of its name, 0 none
};

// The scope's rows live in chunks of 64, 128, 256 ... rows: the table grows while rows are
// held by pointer, and no row moves.
inline constexpr u32 kScopeFirstChunk = 64;
inline constexpr u32 kScopeChunks = 26;  // room for more rows than a u32 counts

// The innermost live scope row of each name, beside the rows: looking a name up costs the same
// in a function of ten locals and in one of a million. Kept by the scope functions.
struct TcScopeIndex {
    struct Slot {
        const char *name;  // null marks a free slot
        u32 len;
        u32 hash;          // of the name: a probe that passes another name reads no text
        u32 row;           // 1 + the innermost live row of the name, 0 none
    };
    Slot *slots;
    u32 mask;  // capacity - 1 (a power of two); 0 while no slot array exists
    u32 used;  // slots holding a name
};

// What the checks of one statement learned about its expressions, for the probes that ask
// again: the type of an expression, and whether a place is volatile. Emptied whenever the scope
// changes or a statement begins, so an answer is never reused where a name means something else.
inline constexpr u32 kMemoNear = 8;
struct TcExprMemo {
    struct Slot {
        const AstExpr *expr;
        u32 gen;   // the slot holds an answer only while gen is the memo's
        u8 flags;  // TcMemoFlag
        RType type;
    };
    Slot *slots;
    u32 mask;
    u32 live;  // slots of the current generation
    u32 gen;
    // A statement's first answers, scanned in order: the same few cache lines serve every
    // statement, where the hashed slots of a small statement would each be a line of their own.
    // Past kMemoNear answers they move to the hashed slots until the memo is emptied.
    Slot near[kMemoNear];
    u32 near_count;
    u8 hashed;
};
enum TcMemoFlag : u8 {
    MEMO_TYPE = 1,          // type holds the expression's type
    MEMO_VOLATILE_SEEN = 2, // whether the place is volatile is known
    MEMO_VOLATILE = 4,      // it is
};

// A name an enclosing `is` test narrowed.
struct TcNarrowing {
    const char *name;
    u32 name_len;
    TypeRef *constraint;  // narrowed to a component constraint, else null
    i32 tagged;           // narrowed to a variant: the tagged table index, else -1
    i32 variant;
};

// A checked expression of a shader stage function and its type.
struct TcShaderType {
    const AstExpr *expr;
    RType type;
};

// A call from a shader function to a helper.
struct TcShaderCall {
    AstFn *caller;
    AstFn *callee;
    SrcPos pos;
};

// What compile-time evaluation hands to vesk_typecheck_unit; owned by the caller.
struct CompileUnitCheck {
    void (*report)(void *user, AstFn *fn, const Diag *diag);  // every diagnostic of the check
    void *report_user;
    u8 check_only;  // built only to be checked: facts and completion apply
};

// A function-pointer type whose fallible result was already reported.
struct TcTypeRefLink {
    const TypeRef *type;
    TcTypeRefLink *next;
};

// What resolution remembers: the type each alias stands for, by the alias's TypeRef, with how
// many aliases deep its walk went (the alias included); a result is reused only where the same
// walk would stay within the alias limit.
// A slot holds its key and result side by side, one cache line, so that a probe reads one line.
struct TcTypeMemoSlot {
    const TypeRef *key;  // the alias's TypeRef; null marks a free slot
    RType type;
    u32 alias_depth;     // aliases gone through
};
struct TcTypeMemo {
    TcTypeMemoSlot *slots;  // open addressing, at most three quarters full; sized from the aliases
    u32 mask;               // capacity - 1 (a power of two); 0 while no slot array exists
    u32 count;
};

inline constexpr u32 kTcReportedMax = 64;     // positions remembered as reported bad types
inline constexpr u32 kTypeDepthLimit = 1024;  // nesting of one resolution, aliases included

// The kinds of function the module holds, noted as the tables are sized: a pass over the
// functions that looks at one kind only skips the list when the module has none of it.
struct TcFnKinds {
    u8 shader;    // a shader stage
    u8 threaded;  // not extern, and a thread's function or @any_thread
    u8 pub;       // pub and not extern
    u8 extern_;   // extern
    u8 op;        // a method whose name begins with "op_"
};

// The context of one check, zeroed on the stack of typecheck_module.
struct TcContext {
    Arena *arena;
    AstModule *module;
    DiagFn diag;            // null while a rule re-checks silently
    void *diag_user;
    u8 had_error;           // the check fails
    u8 float_fmt;           // a float is formatted into text somewhere
    TcStructEntry *structs;
    u32 struct_count;
    TcEnumEntry *enums;
    u32 enum_count;
    TcTaggedEntry *taggeds;
    u32 tagged_count;
    TcFnEntry *fns;
    u32 fn_count;
    u32 fn_table_cap;       // entries the function table has room for
    TcFnKinds fn_kinds;
    ModuleDecls decls;      // the module's lists, gathered before the tables (the check adds
    u8 decls_gathered;      //   nothing to them)
    TcComponentEntry *components;
    u32 component_count;
    TcScopeRow *scope_chunks[kScopeChunks];  // the rows, in chunks that never move (scope.h)
    u32 scope_cap;                           // rows the chunks made so far hold
    u32 scope_count;
    u8 scope_oom_said;                       // a row found no room: said once
    RType result;           // the result of the function being checked
    AstComponent *component;
    AstFn *fn;
    TcShaderType *shader_types;
    u32 shader_type_count;
    u32 shader_type_cap;
    TcShaderCall *shader_calls;
    u32 shader_call_count;
    u32 shader_call_cap;
    i32 defer_depth;
    i32 defer_loop_depth;
    u8 in_errdefer;
    AstThread *thread;
    struct CtWalkState *ct;  // the constant-time walk, while it runs
    TcNarrowing narrowings[8];
    u32 narrowing_count;
    TcGlobalEntry *globals;
    u32 global_count;
    u32 alias_depth;        // nesting of alias resolutions
    u32 alias_peak;         // the deepest alias_depth of the resolution under way
    i32 block_depth;
    u8 expr_stmt;
    AstExpr *parent_expr;
    u8 facts_muted;
    u8 building_tables;
    AstExpr *kept_expr;
    const AstExpr *loop_range;  // the range a `for` iterates, the one place a range stands alone
    u8 saw_volatile;        // a volatile pointer type was resolved
    SrcPos reported_at[kTcReportedMax];
    u32 reported_count;
    u32 last_context_line;
    const CompileUnitCheck *unit;
    TcTypeRefLink *checked_fallibles;
    u32 error_count;

    // Beside the tables: their hashed names (first entry of a name), the module's aliases and
    // int-literal constants by name, and what resolution remembers.
    TypeNameIndex type_names;   // struct (and union), enum, tagged, component and alias names
    u8 any_attr_uses;           // the table builders met an attribute use (or could not look)
    NameIndex fn_names;
    NameIndex global_names;     // first module variable of a name
    AstAlias **aliases;     // the module's aliases in list order
    u32 alias_count;
    AstConst **consts;      // the module's constants in list order
    u32 const_count;
    NameIndex const_names;      // first constant of a name
    NameIndex int_const_names;  // first constant of a name whose initializer is an int literal
    TcTypeMemo memo;
    u32 error_marks;        // times had_error was set: a resolution that set it is not remembered
    u32 type_depth;         // nesting of resolve_type_ref calls
    u8 in_stub;             // the types of an injected stub are being resolved
    AstAlias *alias_path[kAliasChainLimit];  // the aliases resolution is inside, outermost first
    PtrMap recursive_aliases;  // aliases found on a cycle: reported once, poison since
    PtrMap long_aliases;       // aliases a reported chain too long to follow went through
    PtrMap component_homes;    // an instance's identity (a component's home) -> its first table entry
    // The types of the tagged unions' fields, resolved once for the rules that read them all:
    // per field (counted over each union's variants in order, from tagged_field_first[t]),
    // null when none were resolved.
    RType *tagged_field_types;
    u32 *tagged_field_first;
    u8 component_homes_lost;   // the map lacked room: the table is read in order
    // Per component table entry, what pushing its members takes (the member types resolved,
    // the member functions' entries found): made at the first push, read at the others. Null
    // until then, and for a module checked with facts or completion armed.
    struct TcMemberCache **member_caches;
    struct TcNearTables *near; // the module's names by length, for "did you mean"; made at the
                               // first name that misses

    // Beside the scope rows: the index of their names, how far it is kept, and the rows a
    // constant's initializer must not see.
    TcScopeIndex scope_names;
    u32 scope_synced;       // the scope count the index was last kept for
    u8 scope_names_lost;    // the index lacked room: names are found by a scan
    u32 scope_floor;        // rows below it are hidden (a constant's initializer is being checked)
    u32 frozen_rows;        // rows with a freeze a block's end lifts
    // The member rows of the component whose methods are being checked, pushed once for all
    // of them: the rows below scope_kept, while a cut leaves them (null otherwise).
    AstComponent *scope_kept_of;
    u32 scope_kept;
    u8 kept_rows_reported;  // a receiver report was made on a row: kept rows forget theirs
    TcExprMemo expr_memo;
    // An operand of a long left-leaning chain, checked before its parent by the chain's walk.
    const AstExpr *spine_node;
    RType spine_type;
    u32 expr_depth;         // expressions being checked inside one another
    PtrMap stub_reported;   // nodes already reported once (tc_first_report)
    AstConst *const_path[64];  // constants whose untyped initializer is being checked, outermost first
    u32 const_depth;
    PtrMap consts_checked;  // constants whose initializer a use checked with its reports
    u32 *op_methods;        // function-table positions of the operator methods, in module order
    u32 op_method_count;
    u8 op_methods_listed;
    // The module's methods by receiver and method name, built at the first method lookup.
    NameIndex method_names;
    u8 method_names_built;
    PtrMap callee_slots;    // a callee to 1 + its place in the list of the function that last noted it
    NameIndex use_index;    // the names of use_index_fn's list of module variables used, by place
    AstFn *use_index_fn;    //   (kept for a long list; null when none is)
};

// What a fact's name stands for.
enum FactKind : u32 {
    FACT_LOCAL = 1,        // let, var and const locals, compile-time locals
    FACT_PARAM = 2,        // function and event parameters
    FACT_LOOP_VAR = 3,     // for variables, view list variables
    FACT_BINDING = 4,      // match-arm bindings, the err of an or-block
    FACT_GLOBAL = 5,       // module variables
    FACT_CONST = 6,        // module constants
    FACT_FUNCTION = 7,     // functions without a receiver, compile-time functions
    FACT_METHOD = 8,       // functions with a receiver, component methods, setters, accessors
    FACT_FIELD = 9,        // struct, union and variant fields, "len"
    FACT_VARIANT = 10,     // enum and tagged-union variants, the "_" arm
    FACT_TYPE = 11,        // every named type
    FACT_MODULE = 12,      // imports
    FACT_COMP_MEMBER = 13, // props, vars and states of components
    FACT_EVENT = 14,       // component events
    FACT_SLOT = 15,        // component slots
};

// One fact for the editor, built on the producer's stack and valid during the callback only;
// the texts live in the check's arena or in the module's source text.
struct SymFact {
    u32 kind;              // FactKind
    const char *name;      // the name's bytes, not terminated; in the source where written there
    u32 name_len;
    SrcPos use_pos;        // the node the fact arises from; zero for candidates and declarations
    const char *text;      // hover text, NUL-terminated, never null
    const char *container; // short name of a member's owner, or null
    u32 container_len;
    SrcPos def_pos;        // the declaration (a member's owner unless exact_def), or zero
    u8 is_decl;            // produced at the declaration itself
    u8 mutable_;           // a var local or module variable
    u8 has_value;          // value holds an enum variant's value
    i64 value;
    const char *doc;       // an enum variant's description, or null
    u32 doc_len;
    SrcPos type_def_pos;   // the declaration of the fact's type, or zero
    const char *label;     // completion label, or null
    const char *insert;    // completion insert text, or null
    u8 exact_def;          // def_pos is the member's own declaration
    SrcPos generated_at;   // the compile-time code that generated the declaration, or zero
    const char *decl_name; // a scope row's name (its declaration in the source), or null
    u8 shorthand;          // the text is also a binding's declaration
};

// A name compile-time code declares, as the facts walk of that code sees it.
struct CtScopeEntry {
    const char *name;
    u32 name_len;
    const TypeRef *type;  // written type, or null
    u32 kind;             // FactKind: local or loop variable
};

// The names in scope during the facts walk of one compile-time block; grown in the arena, so
// that every declaration of a long block resolves to itself.
struct CtScope {
    CtScopeEntry *entries;
    u32 count;
    u32 cap;
};

// The growable text every fact text is built in; its blocks come from the arena.
struct FactText {
    TcContext *ctx;
    char *text;  // NUL-terminated after every append, null before the first
    u32 len;
    u32 cap;
};

typedef void (*FactObserverFn)(const SymFact *fact, void *user);
typedef void (*CompletionFn)(const SymFact *fact, void *user);
