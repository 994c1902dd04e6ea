// The syntax tree: the module record, its declarations, and the expression, statement and
// type nodes inside them. Every phase after the parser reads these records.
//
// Conventions for every record:
// - Allocated zeroed in the compile's Arena (vesk_arena_new) and never freed singly; a zeroed
//   record is a valid empty one (lists empty, texts absent, flags 0).
// - A text is a pointer and a u32 length (`name`, `name_len`). The bytes are not NUL-terminated;
//   a null pointer means absent, which differs from a present empty text. Only AstModule's
//   `path` and `test_file` are NUL-terminated strings.
// - A flag is a u8 holding 0 or 1.
// - A list is linked through each item's own `next`, in source order (builders append at the
//   tail). An array is a pointer and a u32 count (`params`, `param_count`); a null pointer
//   reads as empty whatever the count holds.
// - A reference points at a record reached elsewhere in the tree (or nowhere); it owns nothing.
// - Operators and primitive type names are stored as TokenType values.
// - Field names are the names the lossless dump prints; a name that is a C++ keyword carries a
//   trailing underscore (`default_`, `const_`, `extern_`, ...).
// - AstExpr, AstStmt, TypeRef and AstViewNode begin with their kind and position (TypeRef keeps
//   a flag between the two, where padding would be); the rest is a payload by kind, one member
//   of an anonymous union per kind (kinds that share a payload have members of the same type,
//   readable through either).
#pragma once

#include "base.h"
#include "token.h"

struct AstExpr;
struct AstStmt;
struct TypeRef;
struct AstModule;
struct FrameMap;
struct AstFn;
struct AstStruct;
struct AstEnum;
struct AstTagged;
struct AstConst;
struct AstComponent;
struct AstThread;
struct AstListFor;
struct AstConstIndex;
struct Arena;
struct TrCatalog;
struct StyleRuleSet;
struct NoticeNode;

// ---------------------------------------------------------------------------------------------
// Enumerations (numbers are stored values; the dumps print the names in the comments)

enum ModuleProfile : u32 {
    PROFILE_T0 = 0,  // t0: no implicit allocation
    PROFILE_T1 = 1,  // t1
    PROFILE_T2 = 2,  // t2
};

enum ImportOrigin : u32 {
    IMPORT_SOURCE = 0,     // source: written in the file
    IMPORT_INJECTED = 1,   // injected: added by the compiler (conversion, locale, threads)
    IMPORT_GENERATED = 2,  // generated
};

// How a function came to be: the sandbox's feature check walks what may hold the script's
// own code and passes over what the compiler wrote from its own text alone.
enum AstSynth : u8 {
    SYNTH_NONE = 0,  // written in the source
    SYNTH_USER = 1,  // made by the compiler; may hold copies of the user's code
    SYNTH_GLUE = 2,  // made by the compiler from its own text and the user's names alone
};

enum ShaderStage : u8 {
    SHADER_NONE = 0,     // none
    SHADER_HELPER = 1,   // helper
    SHADER_VERTEX = 2,   // vertex
    SHADER_PIXEL = 3,    // pixel
    SHADER_COMPUTE = 4,  // compute
    SHADER_TASK = 5,     // task
    SHADER_MESH = 6,     // mesh
};

enum ShaderParamMod : u8 {
    SHADER_MOD_PLAIN = 0,       // plain
    SHADER_MOD_UNIFORM = 1,     // uniform
    SHADER_MOD_INSTANCE = 2,    // instance
    SHADER_MOD_PAYLOAD = 3,     // payload
    SHADER_MOD_VERTICES = 4,    // vertices
    SHADER_MOD_PRIMITIVES = 5,  // primitives
};

enum AstViewKind : u32 {
    VIEW_INSTANCE = 0,  // instance
    VIEW_IF = 1,        // view_if
    VIEW_FOR = 2,       // view_for
    VIEW_SLOT_REF = 3,  // slot_ref
};

enum AsmOperandKind : u32 {
    ASM_OP_NAME = 0,   // name: register, parameter, label or function
    ASM_OP_IMM = 1,    // imm
    ASM_OP_MEM = 2,    // mem
    ASM_OP_SHIFT = 3,  // shift or extend
};

enum AstExprKind : u32 {
    EXPR_INT = 0,          // int
    EXPR_FLOAT = 1,        // float
    EXPR_STRING = 2,       // string
    EXPR_COLOR = 3,        // color
    EXPR_BOOL = 4,         // bool
    EXPR_NULL = 5,         // null
    EXPR_IDENT = 6,        // ident
    EXPR_BINARY = 7,       // binary
    EXPR_UNARY = 8,        // unary
    EXPR_CALL = 9,         // call
    EXPR_INDEX = 10,       // index
    EXPR_FIELD = 11,       // field
    EXPR_CAST = 12,        // cast
    EXPR_IS = 13,          // is
    EXPR_STRUCT_LIT = 14,  // struct_lit
    EXPR_UNWRAP = 15,      // unwrap
    EXPR_PIPE = 16,        // pipe
    EXPR_OR_RETURN = 17,   // or_return
    EXPR_OR_BLOCK = 18,    // or_block
    EXPR_BUILTIN = 19,     // builtin
    EXPR_INTERP = 20,      // interp
    EXPR_ARRAY_LIT = 21,   // array_lit
    EXPR_DISPATCH = 22,    // dispatch
    EXPR_IF_EXPR = 23,     // if_expr
    EXPR_TYPE_EXPR = 24,   // type_expr
    EXPR_ASYNC_CALL = 25,  // async_call
    EXPR_ERROR = 26,       // error: built after a syntax error
};
inline constexpr u32 kAstExprKindCount = 27;

// How the checker resolved a unary or binary operator, for lowering.
enum AstOpImpl : u8 {
    OP_IMPL_NONE = 0,     // not resolved: a folded constant, vector operands, an error
    OP_IMPL_BUILTIN = 1,  // the language's own operator
    OP_IMPL_LEFT = 2,     // the left operand's struct method (op_neg for a unary '-')
    OP_IMPL_RIGHT = 3,    // the right operand's struct method, operands swapped
};

// How the checker formats an interpolated value (part_kinds of an interpolation).
enum AstPartKind : u8 {
    PART_NONE = 0,    // a text piece, or a value that cannot be formatted
    PART_STRING = 1,
    PART_BYTES = 2,   // a slice of i8 or u8
    PART_SIGNED = 3,  // i8 ... i64, color
    PART_UNSIGNED = 4,
    PART_BOOL = 5,
    PART_ENUM = 6,
    PART_F32 = 7,
    PART_F64 = 8,
    PART_TYPE = 9,
};

// What a match statement matches, as the checker found it.
enum AstMatchMode : u8 {
    MATCH_VARIANTS = 0,  // variants of an enum or a tagged union
    MATCH_INTEGER = 1,
    MATCH_TEXT = 2,
};

// What an unwrap (x!) takes out, as the checker found it.
enum AstUnwrapForm : u8 {
    UNWRAP_NONE = 0,      // not unwrapped: the operand is poison or cannot be unwrapped
    UNWRAP_OPTIONAL = 1,  // an optional's payload
    UNWRAP_FALLIBLE = 2,  // a fallible's success value
    UNWRAP_POINTER = 3,   // a nullable pointer made non-null
};

enum AstStmtKind : u32 {
    STMT_EXPR = 0,         // expr
    STMT_LET = 1,          // let
    STMT_VAR = 2,          // var
    STMT_CONST = 3,        // const
    STMT_RETURN = 4,       // return
    STMT_IF = 5,           // if
    STMT_WHILE = 6,        // while
    STMT_FOR = 7,          // for
    STMT_MATCH = 8,        // match
    STMT_CT_MATCH = 9,     // ct_match
    STMT_BLOCK = 10,       // block
    STMT_BREAK = 11,       // break
    STMT_CONTINUE = 12,    // continue
    STMT_DEFER = 13,       // defer
    STMT_ERRDEFER = 14,    // errdefer
    STMT_ASSIGN = 15,      // assign
    STMT_EMIT = 16,        // emit
    STMT_VESK_BLOCK = 17,  // vesk_block
    STMT_YIELD = 18,       // yield
};
inline constexpr u32 kAstStmtKindCount = 19;

enum TypeRefKind : u32 {
    TYPE_PRIM = 0,            // prim
    TYPE_PTR = 1,             // ptr
    TYPE_SLICE = 2,           // slice
    TYPE_ARRAY = 3,           // array
    TYPE_OPTIONAL = 4,        // optional
    TYPE_FALLIBLE = 5,        // fallible: `T or E`
    TYPE_FNPTR = 6,           // fnptr
    TYPE_NAMED = 7,           // named
    TYPE_COMPONENT_TYPE = 8,  // component_type
    TYPE_EVENT_TYPE = 9,      // event_type
};
inline constexpr u32 kTypeRefKindCount = 10;

// What an @emit statement generates; says which of its payload pointers is set.
enum AstEmitKind : u32 {
    EMIT_STRUCT = 0,            // struct
    EMIT_FN = 1,                // fn
    EMIT_CONST = 2,             // const
    EMIT_FIELD = 3,             // field
    EMIT_DISPATCH = 4,          // dispatch
    EMIT_VAR = 5,               // var
    EMIT_LET = 6,               // let
    EMIT_PROP = 7,              // prop
    EMIT_THREAD = 8,            // thread
    EMIT_ENUM = 9,              // enum
    EMIT_DISPATCH_ENTRIES = 10, // dispatch_entries
    EMIT_VIEW_ENTRIES = 11,     // view_entries
    EMIT_TAGGED = 12,           // tagged
    EMIT_UNION = 13,            // union
    EMIT_TYPE = 14,             // type
    EMIT_EVENT = 15,            // event
    EMIT_SLOT = 16,             // slot
    EMIT_STATE = 17,            // state
    EMIT_COMPONENT = 18,        // component
    EMIT_TEST = 19,             // test
    EMIT_ATTR = 20,             // attr
    EMIT_LINK = 21,             // link
};
inline constexpr u32 kAstEmitKindCount = 22;

// The compile-time construct an @emit template context stands in.
enum EmitCtxKind : u32 {
    EMIT_CTX_IF = 0,          // if
    EMIT_CTX_FOR = 1,         // for
    EMIT_CTX_MATCH = 2,       // match
    EMIT_CTX_LIST_FOR = 3,    // list_for
    EMIT_CTX_STRUCT_FOR = 4,  // struct_for
    EMIT_CTX_ENUM_FOR = 5,    // enum_for
};
inline constexpr u32 kEmitCtxKindCount = 6;

// ---------------------------------------------------------------------------------------------
// Attributes, imports and links

struct AstImportSymbol {
    const char *name;  // one name of a selective import
    u32 name_len;
};

// The names one selective import may list; a longer list is an error of the parse.
inline constexpr u32 kMaxImportSymbols = 64;

// Why an import has a placeholder module.
enum ImportUnresolved : u8 {
    IMPORT_RESOLVED = 0,
    IMPORT_FAILED = 1,        // the registry reported the failure: a use of its names fails the check
    IMPORT_HOST_UNKNOWN = 2,  // a host module of a checked script, unknown here (warned about)
};

struct AstImport {
    SrcPos pos;
    u32 origin;                // ImportOrigin
    const char *local;         // the name the module is known by in this file
    u32 local_len;
    const char *path;          // module path as written, without extension
    u32 path_len;
    AstImportSymbol *symbols;  // names of a selective import; null for a whole-module import
    u32 symbol_count;
    u8 optional;               // added in advance; dropped by the registry when not needed
    u8 style;                  // a region import "module#style"
    u8 host;                   // the embedding host's interface (`host` in place of the path)
    u8 unresolved;             // the registry stood a placeholder in for it: its names stay silent (ImportUnresolved)
    AstModule *module;         // reference: the imported module, once the registry resolved it
    AstImport *next;
};

struct AstLink {
    SrcPos pos;
    const char *lib;  // library named by @link
    u32 lib_len;
    AstLink *next;
};

struct AstAttrParam {
    const char *name;
    u32 name_len;
    TypeRef *type;
};

struct AstAttrDecl {
    SrcPos pos;
    const char *name;
    u32 name_len;
    AstAttrParam *params;
    u32 param_count;
    u8 pub;
    AstAttrDecl *next;
};

// One use of a declared attribute on a declaration, field or variant.
struct AstAttrUse {
    const char *module;  // qualifier before '.', absent when none
    u32 module_len;
    const char *name;
    u32 name_len;
    AstExpr **args;      // at most 16
    u32 arg_count;
    SrcPos pos;
};

// ---------------------------------------------------------------------------------------------
// Type aliases, constants and module variables

struct AstAlias {
    SrcPos pos;
    const char *name;
    u32 name_len;
    TypeRef *type;
    u8 pub;
    AstAlias *stub_origin;  // reference: for a stub of another module's alias, the alias
    AstAlias *next;
};

// A module constant; the same record is a module variable in AstModule::globals.
struct AstConst {
    SrcPos pos;
    const char *name;
    u32 name_len;
    TypeRef *type;      // null when not written
    AstExpr *init;      // null when absent
    u8 pub;
    union {
        u8 in_style;    // constant: declared by the style region
        u8 mutable_;    // variable: `var` rather than `let`
    };
    u8 comptime;
    u8 setting;         // `@setting const`, settable with "--set"
    AstFn *shader_of;   // reference: the shader entry whose description this constant holds
    AstThread *thread;  // reference: the thread a generated module variable belongs to
    u8 thread_var;      // a module variable generated for a thread
    u8 stub;            // a copy of another module's const or variable put here by program compilation
    AstConst *stub_origin;  // reference: for a stub, the declaration it copies
    AstConst *next;
};

// ---------------------------------------------------------------------------------------------
// Structs, enums, tagged unions and unions

// A field of a struct, union or tagged variant, or a loose field declared by @emit; no position.
struct AstField {
    const char *name;
    u32 name_len;
    u32 attr_count;
    TypeRef *type;
    AstAttrUse *attrs;
    AstExpr *default_;  // null when none
    AstExpr *default_value;  // written by the checker: the folded literal of the default, or null
};

struct AstSwizzle {
    const char *pattern;  // @swizzle pattern
    u32 pattern_len;
    const char *result;   // the result type's name
    u32 result_len;
    SrcPos pos;
};

struct AstStruct {
    SrcPos pos;
    const char *name;
    u32 name_len;
    AstField *fields;
    u32 field_count;
    AstAttrUse *attrs;
    u32 attr_count;
    AstSwizzle *swizzles;
    u32 swizzle_count;
    AstStmt *vesk_blocks;       // compile-time blocks (vesk_block statements)
    u32 *vesk_positions;        // per compile-time block: the fields declared before it
    u32 vesk_position_count;
    u8 pub;
    u8 packed;
    u8 opaque;
    u32 align;                  // 0: natural
    const char *ct_for_var;     // compile-time `for` generating fields: loop variable
    u32 ct_for_var_len;
    const char *ct_for_idx;     // its index variable
    u32 ct_for_idx_len;
    AstExpr *ct_for_iterable;   // its list
    AstField *ct_for_fields;    // its field templates
    u32 ct_for_field_count;
    u8 synthesized;             // AstSynth: made by the compiler, and from what
    AstStruct *stub_origin;     // reference: for a stub of another module's struct, the struct
    AstStruct *next;
};

struct AstEnumVariant {
    const char *name;
    u32 name_len;
    i64 value;
    const char *desc;    // description string, absent when none
    u32 desc_len;
    AstExpr *desc_expr;  // description given as an expression
    AstAttrUse *attrs;
    u32 attr_count;
};

struct AstEnum {
    SrcPos pos;
    const char *name;
    u32 name_len;
    TypeRef *backing;                // null: the default backing type
    AstEnumVariant *variants;
    u32 variant_count;
    u8 pub;
    const char *ct_for_var;          // compile-time `for` generating variants: loop variable
    u32 ct_for_var_len;
    const char *ct_for_idx;          // its index variable
    u32 ct_for_idx_len;
    AstExpr *ct_for_iterable;        // its list
    AstEnumVariant *ct_for_variants; // its variant templates
    u32 ct_for_variant_count;
    i64 ct_for_next;                 // the value the next generated variant takes
    AstEnum *stub_origin;            // reference: for a stub of another module's enum, the enum
    AstEnum *next;
};

struct AstTaggedVariant {
    const char *name;
    u32 name_len;
    AstField *fields;
    u32 field_count;
    AstAttrUse *attrs;
    u32 attr_count;
};

struct AstTagged {
    SrcPos pos;
    const char *name;
    u32 name_len;
    AstTaggedVariant *variants;
    u32 variant_count;
    u8 pub;
    AstTagged *stub_origin;  // reference: for a stub of another module's tagged union, that union
    AstTagged *next;
};

struct AstUnion {
    SrcPos pos;
    const char *name;
    u32 name_len;
    AstField *fields;
    u32 field_count;
    u8 pub;
    AstUnion *next;
};

// ---------------------------------------------------------------------------------------------
// Functions, parameters and machine code

// A parameter of a function, dispatch, thread event or compile-time list loop; no position.
struct AstParam {
    const char *name;
    u32 name_len;
    u8 list_splice;       // a spliced list of a compile-time template
    u8 readonly;
    u8 public_;           // @public
    u8 keeps;             // @keeps
    TypeRef *type;
    AstExpr *default_;    // null when none
    AstListFor *list_for; // compile-time `for` generating parameters, null otherwise
    AstExpr *keeps_cond;  // condition of a conditional @keeps
    u8 shader_mod;        // ShaderParamMod
};

inline constexpr u32 kAsmMaxOperands = 8;

struct AstAsmOperand {
    u32 kind;          // AsmOperandKind
    const char *name;  // name: register/parameter/label/function; mem: base; shift: the word
    u32 name_len;
    i64 imm;           // imm: value; mem: displacement; shift: amount
    SrcPos pos;
    const char *index; // mem: index register, absent when none
    u32 index_len;
    const char *ext;   // mem: extend word of the index (lsl, uxtw, sxtw, sxtx), absent when none
    u32 ext_len;
    i64 amount;        // mem: the amount of the index's extend
    u8 has_amount;     // an amount was written (shift and mem)
    u8 writeback;      // mem: ended with '!'
};

struct AstAsmInstr {
    const char *mnemonic;
    u32 mnemonic_len;
    AstAsmOperand ops[kAsmMaxOperands];
    u32 op_count;  // at most kAsmMaxOperands stored
    SrcPos pos;
};

// Bits of AstFn::asm_bodies.
inline constexpr u8 kAsmBodyX64 = 1;
inline constexpr u8 kAsmBodyA64 = 2;

// A function, method, extern, test, shader or machine-code function.
struct AstFn {
    SrcPos pos;
    AstFn *next;
    const char *name;        // a shader entry later takes "__shader_" and its own name
    u32 name_len;
    const char *receiver;    // receiver type of a method, absent for a plain function
    u32 receiver_len;
    u8 receiver_ptr;         // receiver taken by pointer
    u8 receiver_const;       // receiver taken by const pointer
    AstParam *params;        // at most 64
    u32 param_count;
    TypeRef *ret;            // null: no result
    AstStmt *body;           // null for an extern or a machine-code function
    const char *link_lib;    // the @link in force when an extern fn was declared
    u32 link_lib_len;
    const char *symbol;      // external symbol (extern's symbol string or @export's string)
    u32 symbol_len;
    AstAttrUse *attrs;
    u32 attr_count;
    u8 pub;
    u8 extern_;
    u8 variadic;             // ends with `...` (extern only)
    u8 export_;              // @export under `symbol`
    u8 inline_;              // @inline
    u8 constant_time;        // @constant_time
    u8 comptime;             // `@vesk fn`
    u8 shader_stage;         // ShaderStage
    u8 early_depth;          // pixel shader with early depth testing
    // What the checker's passes over every function look at, near the front: a pass reads
    // the record's first lines only.
    u8 test_intrinsic;       // a test-runner intrinsic
    u8 synthesized;          // AstSynth: made by the compiler, and from what
    u8 co;                   // `co fn`
    u8 thread_safe;
    u8 any_thread;           // @any_thread: C code may call it from any thread
    u8 extern_stub;          // an extern stub program compilation added to the module
    u8 hands_out_fresh;      // written by its own module's lowering: 1 when it returns only fresh
                             // component instances, 2 when not, 0 before (importers read it)
    u8 asm_;                 // body is machine-code instructions
    u8 unit_fn;              // made or rewritten for a compile-time unit (its copies of @vesk
                             // fns, its entries, the prelude): checked and lowered there
    AstThread *from_thread;  // reference: the thread this fn was moved out of (threads desugaring)
    AstFn *stub_origin;      // reference: for an extern stub, the declaration it copies
    u32 workgroup[3];        // stage functions: 1 per unwritten size; 0,0,0 for a non-stage
    const char *shader_name; // the shader's own name, kept when the entry is renamed
    u32 shader_name_len;
    const char *shader_tree; // written by the checker for a stage function: its JSON description
    u32 shader_tree_len;
    const char *src;         // own source from `fn` to its last token (every `pub @vesk fn`)
    u32 src_len;
    const char **globals_used;  // written by the checker: the mutable module variables it uses, NUL-terminated
    u32 *global_use_lens;       // beside each, its length
    SrcPos *global_use_pos;     // and the position of its first use
    u32 global_use_count;
    u32 global_use_cap;
    AstAsmInstr *asm_instrs; // x86-64 instructions
    u32 asm_instr_count;
    AstAsmInstr *a64_instrs; // AArch64 instructions
    u32 a64_instr_count;
    u8 asm_bodies;           // kAsmBodyX64 | kAsmBodyA64: which lists are present
    SrcPos a64_pos;          // where the AArch64 body was declared
    i32 asm_bits;            // @bits of a code blob, 0 when not given
    u8 asm_has_org;          // @org given
    i64 asm_org;             // run address of a code blob
    AstFn *co_of;            // reference: the coroutine a generated step function came from
    AstComponent *co_comp;   // reference: the component whose method the coroutine is
    AstExpr *co_work_len;    // array length of the coroutine frame's work area
    FrameMap *co_map;        // the coroutine's frame map, built by lowering; null until then
    AstFn **callees;         // written by the checker: the functions this one calls, first call first
    SrcPos *callee_pos;      // beside each, the position of its first call
    u32 callee_count;
    u32 callee_cap;
};

// ---------------------------------------------------------------------------------------------
// Components and views

struct AstProp {
    const char *name;
    u32 name_len;
    TypeRef *type;
    AstExpr *default_;
    SrcPos pos;
    SrcPos origin;  // an emitted member: the generator call that emitted it; zero otherwise
};

struct AstCompVar {
    const char *name;
    u32 name_len;
    TypeRef *type;
    AstExpr *init;
    AstAttrUse *attrs;
    u32 attr_count;
    SrcPos pos;
    SrcPos origin;  // as for props
    u8 emitted;     // made by a compile-time @emit
};

struct AstState {
    const char *name;
    u32 name_len;
    AstExpr *init;
    SrcPos pos;
    SrcPos origin;  // as for props
};

struct AstEventParam {
    const char *name;
    u32 name_len;
    TypeRef *type;
};

struct AstEvent {
    const char *name;
    u32 name_len;
    AstEventParam *params;
    u32 param_count;
    SrcPos pos;
    SrcPos origin;  // as for props
};

struct AstSlot {
    const char *name;
    u32 name_len;
    SrcPos pos;
    SrcPos origin;  // as for props
};

struct AstDispatch {
    SrcPos pos;
    const char *name;
    u32 name_len;
    AstParam *params;
    u32 param_count;
    TypeRef *ret;
    u8 required;
};

struct AstViewNode;

struct AstViewProp {
    const char *name;
    u32 name_len;
    AstExpr *value;
};

struct AstViewFill {
    const char *name;       // the slot filled
    u32 name_len;
    AstViewNode *children;  // list
    SrcPos pos;
};

// One node of a component's view tree.
struct AstViewNode {
    u32 kind;           // AstViewKind
    SrcPos pos;
    AstViewNode *next;  // next sibling
    union {
        struct {
            const char *type;       // the component or control instantiated
            u32 type_len;
            AstViewProp *props;
            u32 prop_count;
            AstViewNode *children;  // list
            AstViewFill *fills;
            u32 fill_count;
        } instance;
        struct {
            AstExpr *cond;
            AstViewNode *then;      // list
            AstViewNode *else_;     // list
        } view_if;
        struct {
            const char *var;
            u32 var_len;
            SrcPos var_at;          // the loop variable's position
            AstExpr *iterable;
            AstViewNode *body;      // list
        } view_for;
        struct {
            const char *name;       // the slot whose content goes here
            u32 name_len;
        } slot_ref;
    };
};

struct AstComponent {
    SrcPos pos;
    const char *name;
    u32 name_len;
    AstProp *props;
    u32 prop_count;
    AstCompVar *vars;
    u32 var_count;
    AstState *states;
    u32 state_count;
    AstEvent *events;
    u32 event_count;
    AstSlot *slots;
    u32 slot_count;
    AstDispatch *dispatches;
    u32 dispatch_count;
    AstFn *methods;        // list through the functions' next
    AstViewNode *view;     // list: the view tree's roots
    AstStmt *vesk_blocks;  // compile-time blocks
    SrcPos origin;         // an emitted component: the generator call that emitted it; zero otherwise
    u8 pub;
    u8 stub;               // a copy of another module's component put here by program compilation
    AstComponent *stub_origin;  // reference: for a stub, the component it copies (never a stub)
    u8 instances_ownable;  // written by its own module's lowering: 1 when plain code may own its
                           // instances (no method keeps `self`, no view), 2 when not, 0 before
    u8 glue;               // its compile-time blocks call a host module: it gets the save,
                           // dispatch and view glue (set by compile-time evaluation)
    u8 scriptable;         // an embedding host may spawn it (set by compile-time evaluation)
    AstComponent *next;
};

// ---------------------------------------------------------------------------------------------
// Threads

// A thread's state variable, and a module's @thread_local variable.
struct AstThreadVar {
    SrcPos pos;
    const char *name;
    u32 name_len;
    TypeRef *type;
    AstExpr *init;
    u8 mutable_;
};

struct AstThreadEvent {
    SrcPos pos;
    const char *name;
    u32 name_len;
    AstParam *params;
    u32 param_count;
};

struct AstThread {
    SrcPos pos;
    const char *name;
    u32 name_len;
    u32 pool_min;                 // worker pool bounds
    u32 pool_max;
    AstThreadVar *vars;           // state variables
    u32 var_count;
    AstThreadEvent *events;
    u32 event_count;
    AstStmt *vesk_blocks;         // compile-time blocks
    u8 desugared;                 // rewritten by the threads desugaring
    AstFn *methods;               // list, before desugaring
    AstFn **method_fns;           // after desugaring: the methods, with their names beside
    const char **method_names;
    u32 *method_name_lens;
    u32 method_count;
    AstThread *nested;            // list
    u8 pub;
    const char *gen_name;         // generated name (parent's generated name, "__", own name)
    u32 gen_name_len;
    AstThread *parent;            // reference: the enclosing thread of a nested one
    AstThread *next;
};

// ---------------------------------------------------------------------------------------------
// Module-level compile-time blocks and refactor blocks

struct AstVeskBlock {
    SrcPos pos;
    AstStmt *body;  // the block statement
    AstVeskBlock *next;
};

// A refactor block: its target path and the declarations it contributed, which are linked into
// the module's ordinary lists; each reference marks where the block's run of that list begins.
struct AstRefactor {
    SrcPos pos;
    const char *path;         // target file as written
    u32 path_len;
    const char *body;         // the text between the braces
    u32 body_len;
    const char *block_start;  // the whole block's span in the source
    const char *block_end;
    AstFn *fns;
    u32 fn_count;
    AstStruct *structs;
    u32 struct_count;
    AstEnum *enums;
    u32 enum_count;
    AstTagged *taggeds;
    u32 tagged_count;
    AstConst *consts;
    u32 const_count;
    AstConst *globals;
    u32 global_count;
    AstComponent *components;
    u32 component_count;
    AstRefactor *next;
};

// ---------------------------------------------------------------------------------------------
// Translations and styles

// A translatable text: piece i comes before placeholder i; count + 1 pieces.
struct AstTrText {
    SrcPos pos;
    const char **segs;  // literal pieces
    u32 *seg_lens;
    const char **names; // placeholder names
    u32 *name_lens;
    u32 count;          // placeholders
};

// A translatable string used in code; begins with its text.
struct AstTrUse {
    AstTrText text;
    const char *key;  // explicit key, absent when none
    u32 key_len;
    AstExpr **args;
    u32 arg_count;
    AstExpr *call;    // reference: the node the localization pass rewrites (key form only)
    AstTrUse *next;
};

// One translation of an entry; begins with its text.
struct AstTranslation {
    AstTrText text;
    const char *lang;
    u32 lang_len;
    AstTranslation *next;
};

// An entry of the localization region; begins with its source text.
struct AstTrEntry {
    AstTrText source;
    AstTranslation *translations;  // list
    AstTrEntry *next;
};

struct AstTrLang {
    const char *code;
    u32 code_len;
    SrcPos pos;
    AstTrLang *next;
};

struct AstTrImport {
    SrcPos pos;
    const char *path;
    u32 path_len;
    u8 plurals;  // the file holds plural rules
    AstTrImport *next;
};

struct AstTrPluralForm {
    const char *cat;  // plural category
    u32 cat_len;
    SrcPos pos;
    AstExpr *text;
    AstTrPluralForm *next;
};

struct AstTrKeyText {
    const char *lang;
    u32 lang_len;
    SrcPos pos;
    AstExpr *text;
    AstTrPluralForm *forms;  // list
    AstTrKeyText *next;
};

struct AstTrKeyEntry {
    SrcPos pos;
    const char *key;
    u32 key_len;
    u8 plural;
    AstTrKeyText *texts;  // list
    AstTrKeyEntry *next;
};

struct AstStyleProp {
    SrcPos pos;
    const char *name;
    u32 name_len;
    const char *state;  // state selector, absent when none
    u32 state_len;
    AstExpr *value;
    AstStyleProp *next;
};

struct AstStyleRule {
    SrcPos pos;
    const char *name;
    u32 name_len;
    AstStyleRule *parent;  // reference: the enclosing rule, null at top level
    AstStyleProp *props;   // list
    AstStyleRule *next;
};

// The localization catalog of a module, built by program compilation.
struct TrText {
    const char *pattern;  // null: the text is absent
    u32 pattern_len;
    u16 mask;             // bit k-1 set when placeholder k occurs
    u8 types[8];          // per placeholder 's', 'd', 'a' (any), 0 when it does not occur
    u8 printf;            // came from a translation file with printf placeholders
    SrcPos pos;
};

struct TrKey {
    const char *name;  // the dotted key
    u32 name_len;
    u64 hash;          // FNV-1a 64 of the name
    u8 plural;
    u8 in_region;      // the region declared the key or gave it a text
    u8 used;
    SrcPos pos;        // first appearance
    TrText *texts;     // per language one, or six (one per plural category) for a plural key
};

struct TrCatalog {
    const char *file;        // path of the file holding the region (NUL-terminated)
    u64 file_hash;           // FNV-1a 64 of that path
    u32 lang_count;
    const char **lang_codes; // index 0 is the source language
    u32 *lang_lens;
    u32 *sorted;             // language indexes ordered by code
    TrKey *keys;             // in order of first appearance
    u32 key_count;
    u32 key_capacity;
    i32 *slots;              // hash index: key index + 1, 0 empty
    u32 slot_count;
    u8 cat_mask;             // plural categories any language uses (1 zero ... 32 other)
};

// ---------------------------------------------------------------------------------------------
// Expressions

struct AstFieldInit {
    const char *name;
    u32 name_len;
    AstExpr *value;
};

struct AstAsyncBinding {
    SrcPos pos;
    const char *name;
    u32 name_len;
    AstExpr *value;
};

// Shared payloads of kinds written alike.
struct AstIntLit {
    i64 value;  // a color packs red, green, blue, alpha from the high byte down
    u8 above_i64;  // an int written from 2^63 to 2^64 - 1: a u64, its value wrapped below zero
};

struct AstCastExpr {
    AstExpr *expr;
    TypeRef *type;
};

struct AstExpr {
    u32 kind;  // AstExprKind
    SrcPos pos;
    union {
        AstIntLit int_lit;    // int
        AstIntLit color_lit;  // color
        struct {
            f64 value;
            const char *text;  // the literal as written
            u32 text_len;
        } float_lit;
        struct {
            const char *text;  // processed bytes, escapes resolved
            u32 text_len;
            u8 builtin;        // 0 plain, 1 @target, 2 @program, 3 @notices
        } string_lit;
        struct {
            u8 value;
        } bool_lit;
        struct {
            const char *name;
            u32 name_len;
            u8 method_ref;      // written by the checker: a component method passed as a callback
        } ident;
        struct {
            u32 op;  // TokenType
            AstExpr *left;
            AstExpr *right;
            u8 op_impl;         // written by the checker: AstOpImpl
            AstFn *op_method;   // written by the checker: the operator method, op_impl 2 or 3
        } binary;
        struct {
            u32 op;  // TokenType
            AstExpr *operand;
            u8 op_impl;         // written by the checker for '-': AstOpImpl (1 or 2)
            AstFn *op_method;   // written by the checker: the op_neg method, op_impl 2
            u8 vol;             // written by the checker for '*': read through a volatile pointer
            u8 vol_kind;        // its RTypeKind moved; 0 for a struct or array addressed further
        } unary;
        struct {
            AstExpr *callee;
            AstExpr **args;
            u32 arg_count;
            const char **arg_names;  // one per argument (null text: positional); null: none named
            u32 *arg_name_lens;
        } call;
        struct {
            AstExpr *object;
            AstExpr *index;
            u8 vol;                 // written by the checker: reached through a volatile pointer
            u8 vol_kind;            // the RTypeKind moved; 0 for a struct or array addressed further
            u8 vol_elem_kind;       // RTypeKind of the innermost element after nested arrays
            u32 vol_elems;          // scalars the element consists of (1 for a scalar)
            u32 vol_array_count;    // elements of the indexed array, 0 when it is no array
            AstStruct *vol_struct;  // the innermost element's struct, or null
        } index;
        struct {
            AstExpr *object;
            const char *name;  // the member
            u32 name_len;
            u8 vol;                 // written by the checker: reached through a volatile pointer
            u8 vol_kind;            // the RTypeKind moved; 0 for a struct or array addressed further
            AstStruct *vol_struct;  // the struct declaring the field, or null
            AstFn *resolved_method; // written by the checker: the method a call through it resolved to
        } field;
        AstCastExpr cast;  // cast
        AstCastExpr is;    // is
        struct {
            const char *type;  // the type's name as written (a name, or module.name)
            u32 type_len;
            AstFieldInit *fields;
            u32 field_count;
            u8 rest_zero;      // ends with the marker that zero-fills unnamed fields
            u32 written_count; // written by the checker: the entries the source wrote, before the defaults
            u8 filled;         // written by the checker: the defaulted fields were appended
        } struct_lit;
        struct {
            AstExpr *operand;
            u8 unwrap_form;           // written by the checker: AstUnwrapForm
            TypeRef *unwrapped_type;  // written by the checker: the value's type, null when none
        } unwrap;
        struct {
            AstExpr *left;
            AstExpr *right;
            u8 fan;  // an @fan(...) fan-out pipe
        } pipe;
        struct {
            AstExpr *expr;
            AstExpr *return_val;  // returned on failure, null for the bare form
            TypeRef *value_type;  // written by the checker: the value's type, null when none
        } or_return;
        struct {
            AstExpr *expr;
            AstStmt *block;  // the handler block
            u8 has_tail;     // the handler's last statement gives the value
            TypeRef *value_type;  // written by the checker: the value's type, null when none
        } or_block;
        struct {
            const char *name;  // after '@'
            AstExpr **args;
            TypeRef *type_arg; // null when none
            u32 name_len;
            u32 arg_count;
            u8 has_notice;     // an @embed that names its notice
            u8 atomic_kind;    // written by the checker: the RTypeKind of an atomic's word
        } builtin;
        struct {
            AstExpr **parts;  // literal pieces and interpolated expressions in order
            u32 part_count;
            u8 *part_kinds;   // written by the checker: per part, how its value is formatted
            const char *int_note;  // set by localization for @t arguments that must be integers:
                                   // the rule a value of another type breaks, or null
        } interp;
        struct {
            AstExpr **elems;
            u32 elem_count;
            TypeRef *type;    // written by the checker: the literal's own array type
        } array_lit;
        struct {
            AstExpr *object;
            const char *method;  // the dispatch name
            u32 method_len;
            AstExpr **args;
            u32 arg_count;
        } dispatch;
        struct {
            AstExpr *cond;
            AstExpr *then;
            AstExpr *else_;
        } if_expr;
        struct {
            TypeRef *type;  // a type used as a value
        } type_expr;
        struct {
            AstExpr *call;
            AstAsyncBinding *bindings;
            u32 binding_count;
            AstExpr *lowered;  // the plain call the async call stands for
        } async_call;
    };
};

// ---------------------------------------------------------------------------------------------
// Statements

struct AstBinding {
    const char *field;
    u32 field_len;
    const char *as;
    u32 as_len;
    SrcPos field_pos;  // where the field's name is written
    SrcPos as_pos;     // where the bound name is written (the field's name when it has no alias)
    TypeRef *type;  // written by the checker: the binding's type, null when unwritable
};

struct AstPattern {
    const char *type;
    u32 type_len;
    const char *name;
    u32 name_len;
    AstExpr *value;  // a value pattern, null otherwise
    u8 braces;       // had a binding list in braces
    SrcPos pos;
    i64 arm_value;   // written by the checker in an integer match: the pattern's constant
    u8 arm_valued;   // written by the checker: arm_value holds the pattern's constant
};

struct AstMatchArm {
    const char *type;  // of the first pattern: the variant's type ("_" for the wildcard)
    u32 type_len;
    const char *name;  // and its name ("_" for the wildcard)
    u32 name_len;
    AstBinding *bindings;
    u32 binding_count;
    u8 ignore_rest;    // bindings end with ".."
    AstStmt *body;
    AstPattern *pats;
    u32 pat_count;
};

struct AstCtMatchArm {
    const char **types;  // type names; count 0 for the wildcard arm
    u32 *type_lens;
    u32 type_count;
    AstStmt *body;
};

// One splice of an @emit template.
struct AstEmitSplice {
    AstExpr *expr;     // the spliced expression
    const char *text;  // as written
    u32 text_len;
    SrcPos pos;
    i32 ctx;           // enclosing AstEmitCtx, -1 at top level
    u32 branch;        // which branch of that context it stands in
    u8 in_string;      // inside a string literal of the template
};

// One compile-time context of an @emit template.
struct AstEmitCtx {
    u32 kind;     // EmitCtxKind
    i32 parent;   // enclosing context, -1 at top level
    u32 branch;   // the parent's branch it opened in
    void *node;   // reference: if/for/match the AstStmt, list_for the AstListFor,
                  // struct_for the AstStruct, enum_for the AstEnum
};

struct AstLetStmt {
    const char *name;
    u32 name_len;
    TypeRef *type;   // null when not written
    AstExpr *init;   // null when absent
    u8 uninitialized;  // var: @uninitialized var
    u8 shared;         // var: the shared form
};

struct AstBlockStmt {
    AstStmt *stmts;  // first statement of the list
};

struct AstDeferStmt {
    AstStmt *stmt;  // the deferred statement
};

// An @emit statement's payload; the parser makes it with the statement.
struct AstEmitStmt {
    u32 kind;             // AstEmitKind
    u32 pub_splice;
    AstExpr *test_name;   // an emitted test's name
    AstEmitSplice *splices;
    AstEmitCtx *ctxs;
    void *decl;           // the generated declaration, its record type by kind
    AstExpr *of;          // dispatch_entries and view_entries
    const char *lib;      // link
    u32 splice_count;
    u32 ctx_count;
    u32 lib_len;
    u8 pub;
};

struct AstStmt {
    u32 kind;  // AstStmtKind
    SrcPos pos;
    AstStmt *next;  // next statement of its list
    union {
        struct {
            AstExpr *expr;
        } expr;
        AstLetStmt let;     // let
        AstLetStmt var;     // var
        AstLetStmt const_;  // const
        struct {
            AstExpr *value;  // null for a bare return
        } return_;
        struct {
            AstExpr *cond;
            AstStmt *then;
            AstStmt *else_;  // null when none; else-if nests
            u8 comptime;
        } if_;
        struct {
            AstExpr *cond;
            AstStmt *body;
        } while_;
        struct {
            const char *var;  // loop variable
            u32 var_len;
            u32 idx_len;
            AstExpr *iterable;
            AstStmt *body;
            const char *idx;  // index variable, absent when none (its length beside var's)
            TypeRef *var_type;  // written by the checker: the loop variable's type, null when unwritable
            u8 comptime;
        } for_;
        struct {
            AstExpr *value;
            AstMatchArm *arms;
            u32 arm_count;
            u8 match_mode;  // written by the checker: AstMatchMode
            u8 value_kind;  // written by the checker in an integer or text match: the value's RTypeKind
        } match;
        struct {
            AstExpr *value;
            AstCtMatchArm *arms;
            u32 arm_count;
        } ct_match;
        AstBlockStmt block;       // block
        AstBlockStmt vesk_block;  // vesk_block
        AstDeferStmt defer;       // defer
        AstDeferStmt errdefer;    // errdefer
        struct {
            AstExpr *target;
            u32 op;  // TokenType: plain or compound assignment
            AstExpr *value;
            u8 value_kind;     // written by the checker for a compound operator: the target's
                               // RTypeKind, 1 for a bool
            AstExpr *op_expr;  // written by the checker on a struct target: the operator call
        } assign;
        AstEmitStmt *emit;  // emit: held apart, as few statements are one and it is the largest
        struct {
            const char *label;  // absent for a plain yield
            u32 label_len;
            AstExpr *from;      // `yield from`, null otherwise
        } yield;
    };
};

// ---------------------------------------------------------------------------------------------
// Types

// The constraints a `*component [...]` type puts on a component; the parser makes it with the
// type, empty for a bare `*component`.
struct AstComponentType {
    AstDispatch *dispatches;
    AstCompVar *vars;
    AstProp *props;
    AstStmt *vesk_blocks;
    u32 dispatch_count;
    u32 var_count;
    u32 prop_count;
};

struct TypeRef {
    u32 kind;              // TypeRefKind
    u8 t0_string;          // the string type written in a t0 module (beside the kind: no padding)
    SrcPos pos;
    AstListFor *list_for;  // a compile-time `for` in the type's place in a type list
    union {
        struct {
            u32 prim;  // TokenType of the keyword (KW_I8 ... KW_ANY)
        } prim;
        struct {
            TypeRef *inner;
            u8 const_;
            u8 non_null;
            u8 volatile_;
        } ptr;
        struct {
            TypeRef *elem;
            u8 const_;
        } slice;
        struct {
            TypeRef *elem;
            AstExpr *size;  // the length expression
        } array;
        struct {
            TypeRef *inner;     // the checker puts the pointer an alias stands for here
            TypeRef *replaced;  // written by the checker: the alias's named node inner replaced
        } optional;
        struct {
            TypeRef *ok;
            TypeRef *err;
        } fallible;
        struct {
            TypeRef **params;
            u32 param_count;
            TypeRef *ret;
            u8 extern_;  // a C function pointer
        } fnptr;
        struct {
            const char *name;  // possibly qualified: module.name
            u32 name_len;
        } named;
        AstComponentType *component_type;  // held apart: few types are one, and it is the largest
        struct {
            TypeRef **params;
            u32 param_count;
        } event_type;
    };
};

// A compile-time `for` inside a list of parameters or types.
struct AstListFor {
    const char *var;
    u32 var_len;
    const char *idx;     // absent when none
    u32 idx_len;
    AstExpr *iterable;
    AstParam *params;    // templates of the generated parameters
    TypeRef **types;     // templates of the generated types
    u32 count;           // of whichever array is used; the other is null
};

// ---------------------------------------------------------------------------------------------
// The module

// The program-information fields of @program_info, by index.
enum ProgramInfoIndex : u32 {
    PROGRAM_INFO_DESCRIPTION = 0,  // description
    PROGRAM_INFO_PRODUCT = 1,      // product
    PROGRAM_INFO_VERSION = 2,      // version
    PROGRAM_INFO_COMPANY = 3,      // company
    PROGRAM_INFO_COPYRIGHT = 4,    // copyright
    PROGRAM_INFO_LANGUAGE = 5,     // language
};
inline constexpr u32 kProgramInfoFieldCount = 6;

// The @program_info fields gathered back from a module's generated consts, per field index.
struct ProgramInfo {
    u8 present[kProgramInfoFieldCount];           // the field is in the block
    const char *text[kProgramInfoFieldCount];     // the value, null when not a string literal
    u32 len[kProgramInfoFieldCount];
    SrcPos pos[kProgramInfoFieldCount];           // the field's const
};

struct AstModule {
    const char *path;            // NUL-terminated: the registry's path or a generated name
    Arena *arena;                // the arena it was parsed into (holds its lookup indexes), or null
    AstConstIndex *const_index;  // consts by name, built on the first lookup; null until then
    u8 host_module;              // the interface module of an embedding host
    u8 no_raw;                   // a sandboxed script without raw memory features
    u32 profile;                 // ModuleProfile
    AstImport *imports;
    AstFn *functions;            // top-level functions
    AstStruct *structs;
    AstEnum *enums;
    AstTagged *taggeds;
    AstUnion *unions;
    AstConst *consts;
    AstConst *globals;           // module variables
    AstAlias *aliases;
    AstAttrDecl *attrs;
    AstComponent *components;
    AstThread *threads;          // top-level threads
    AstThreadVar *tl_vars;       // @thread_local module variables
    u32 tl_var_count;
    AstVeskBlock *vesk_blocks;
    AstRefactor *refactors;
    AstLink *links;
    AstTrUse *tr_uses;           // translatable strings in code
    AstTrEntry *tr_entries;      // entries of the localization region
    AstTrLang *tr_langs;         // languages the localization region declares
    u8 tr_done;                  // localized: the catalog is built
    u8 tr_keys_done;             // its keyed @t calls were resolved and its unused keys told
    AstTrLang *tr_source;        // the source language, or null
    AstTrLang *tr_languages;     // the region's language list
    AstTrImport *tr_imports;     // translation files the region imports
    AstTrKeyEntry *tr_kentries;  // keyed entries
    TrCatalog *tr_catalog;       // built by the localization phase, or null
    const char **tr_files;       // NUL-terminated paths the catalog was read from
    u32 tr_file_count;
    AstStyleRule *style_rules;
    u8 has_style;                // the file had a style region
    u8 runtime;                  // @runtime
    SrcPos runtime_at;
    u8 windowed;                 // @windowed in the resource region
    SrcPos windowed_at;
    u8 program_info;             // @program_info in the resource region
    SrcPos program_info_at;
    u8 stack_size;               // @stack_size(...) (the size becomes __vesk_stack_size)
    SrcPos stack_size_at;
    const char *host;            // @host: the host program's module this script compiles against
    u32 host_len;
    SrcPos host_at;
    const char *library;         // @library: the module is a shared library of this name
    u32 library_len;
    SrcPos library_at;
    u8 styles_applied;           // written by the checker: the #style pass ran on the module
    StyleRuleSet *style_set;     // written by the checker: the module's compiled style rules
    u8 float_fmt_used;           // written by the checker: a float is formatted into text here
    u8 with_tests;               // the test region was merged
    u8 emits_link;               // an `@emit @link` was parsed
    const char *test_file;       // NUL-terminated file of the test region, or null
    u32 test_first_line;         // at least 1
    u32 test_last_line;
    NoticeNode *notices;         // notice directories of embedded files, and files warned about
    AstExpr **notice_lits;       // the @notices() literals of the module
    u32 notice_lit_count;
    u32 notice_lit_capacity;
    const char *notices_text;    // the program's notices text, cached by the compile
    u32 notices_len;
    u8 notices_ready;            // notices_text holds the program's text
    // Told once, when compile-time code is done with the module (so the declarations it made
    // are there) and before it is checked; cleared before the call. Null for none.
    void (*comptime_done)(void *user, AstModule *m);
    void *comptime_done_user;
};
