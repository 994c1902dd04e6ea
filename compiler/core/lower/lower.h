// Lowering of one checked module to TAC: the context every lowering operation receives first,
// the tables the module driver fills (structs, unions, tagged unions, enums, globals), the
// records of the function being lowered (locals, narrowings, proven indexes, cleanups,
// temporaries) and the value kinds that say how a value lives in memory.
//
// Conventions:
// - The context is zeroed and filled by the module driver for one module; nothing of it
//   outlives that module's lowering. Every record it keeps comes from the TacModule's arena.
// - Names are (pointer, u32 length) byte strings, never NUL-terminated; indexes are 32-bit and
//   -1 means "none" (kTacNoReg for registers).
// - Lookups answer -1, null or i64 on a miss and report nothing; lowering reports problems
//   through the DiagFn (severity 2) and goes on with a placeholder register.
// - Nothing here is process-wide: two lowerings on two threads share nothing.
#pragma once

#include "front/ast.h"
#include "front/diag.h"
#include "tac/tac.h"

struct CompLayout;
struct DispatchEntry;

// ---------------------------------------------------------------------------------------------
// Value kinds

// How a value lives: its RTypeKind plus the facts that decide its bytes. Nine words, copied as a
// block. For an array the indexes and the payload words describe its element; for an optional
// the indexes describe its payload.
struct VKind {
    u32 kind;               // RTypeKind of the value
    i32 struct_idx;         // struct-table row (struct, union, vector-named types), -1 none
    i32 tagged_idx;         // tagged-table row, -1 none
    u32 elem_kind;          // arrays: RTypeKind of the innermost element (nested arrays flattened)
    i32 elem_count;         // arrays: innermost elements in all; 0 when no valid constant
    u32 payload_kind;       // optionals: the payload's kind (0 none); arrays: of optional elements
    u32 payload_elem_kind;  // the payload is an array: its element kind
    i32 payload_elem_count; // the payload is an array: its element count
    u32 payload_elem_payload; // the payload is an array of optionals: their payload kind
};

// ---------------------------------------------------------------------------------------------
// Layouts

// The most bytes one value may take: no target's address space holds more (128 TiB), so a
// type, local or global past it is refused where it is declared.
inline constexpr u64 kVeskSizeMax = u64(1) << 47;
// Sizes past the most are held at this, so that sums and products of them never wrap.
inline constexpr u64 kVeskSizeOver = u64(1) << 48;
inline u64 vesk_size_add(u64 a, u64 b) { return a >= kVeskSizeOver || b >= kVeskSizeOver - a ? kVeskSizeOver : a + b; }
inline u64 vesk_size_mul(u64 a, u64 n) {
    if (n && a > kVeskSizeOver / n) return kVeskSizeOver;
    return a * n > kVeskSizeOver ? kVeskSizeOver : a * n;
}

// The running C layout of a struct being placed field by field.
struct VeskLayout {
    u64 size;   // bytes placed so far (held at kVeskSizeOver once past it)
    u32 align;  // largest field alignment so far
    u8 packed;  // every field at alignment 1
};

// One overload of an operator method: the other operand it takes.
struct OpOverload {
    i32 fn;          // TAC function index of the method; -2 a derived entry (served by another slot)
    u32 rtype;       // RTypeKind of the other operand
    i32 struct_idx;  // the other operand's struct row for struct, tagged and vec; else -1
};

inline constexpr u32 kOpOverloadsMax = 4;
inline constexpr u32 kOpSlotCount = 12;

// The methods of one operator on one struct.
struct OpSlot {
    OpOverload overloads[kOpOverloadsMax];
    i32 count;  // overloads in use
};

// Which operator method a binary expression calls.
struct BinaryMethod {
    i32 fn;          // TAC function index, -1 none
    u8 swapped;      // the struct whose method is called is the right operand
    u8 negate;       // the method implements '==' and the caller negates it for '!='
    u32 lit_rtype;   // the RTypeKind a literal other operand is converted to, 0 none
    i32 struct_idx;  // the struct whose method is called, -1 none
};

// One struct or union of the module (imported ones under dotted names "m.Name").
// A name index over one table of type rows: row + 1 per slot, 0 empty; the first row of a
// name holds its slot. Extended as rows are added, rebuilt when the table shrinks.
struct RowNameIndex {
    u32 *slots;
    u32 cap;                     // a power of two
    u32 inserted;                // rows indexed so far
};

struct StructLayout {
    const char *name;
    u32 name_len;
    const char **field_names;    // per field
    u32 *field_name_lens;
    u32 *field_rtypes;           // RTypeKind (enums resolved to their backing kinds)
    u32 *field_elem_rtypes;      // pointee of a pointer field, element of a slice field, else 0
    u32 *field_array_elem;       // innermost element RTypeKind of an array field
    i32 *field_struct_idx;       // struct row of a struct, tagged or vec field (or its elements)
    i32 *field_enum_idx;         // enum row of an enum field; null for a union
    i32 *field_tagged_idx;       // tagged row of a tagged field; null for a union
    TypeRef **field_types;       // AST field types; null for a union
    u64 *field_offsets;          // byte offsets
    u32 *field_array_counts;     // innermost elements of an array field; 0 no valid constant
    const AstUnion *union_decl;  // the union this row stands for; null for a struct
    u32 field_count;
    u64 size;                    // bytes
    u32 align;                   // bytes
    u8 packed;
    u32 decl_align;              // declared minimum alignment, 0 none
    u8 managed;                  // a value owns memory (a string field, a hook, a managed field)
    i32 drop_hook;               // TAC function "<name>_drop", -1 none
    i32 copy_hook;               // TAC function "<name>_copy", -1 none
    OpSlot ops[kOpSlotCount];    // operator methods by slot
    const void *decl;            // declaring node (AstStruct or AstUnion), shared by aliases
    i32 alias;                   // the row of the same declaration with the fewest '.'; -1 self
    const AstSwizzle *swizzles;  // the struct's swizzle results
    u32 swizzle_count;
    u8 self_reported;            // a by-value cycle through this row was already reported
};

// One tagged union of the module.
struct TaggedLayout {
    const char *name;
    u32 name_len;
    const AstTaggedVariant *variants;  // the declaration's variants
    u32 variant_count;
    u64 max_payload_words;  // (stored size - 8) / 8
    u64 **payload_offsets;  // per variant, per payload field; null until laid out or no payload
    u64 size;               // stored size, 0 until laid out
    u32 align;              // the largest payload alignment, at least 8
    u8 managed;             // a payload owns memory
    const AstTagged *decl;  // declaring node, shared by aliases
    i32 alias;              // the row of the same declaration with the fewest '.'; -1 self
};

// One enum of the module.
struct EnumEntry {
    const char *name;
    u32 name_len;
    const AstEnumVariant *variants;  // name and 64-bit value each
    u32 variant_count;
    i32 alias;              // the row of the same declaration with the fewest '.'; -1 self
    u32 backing;            // RTypeKind of the backing integer
    const AstEnum *decl;    // declaration
    const AstFn *accessor;  // a function record named like a generated accessor, or null
    const AstFn *from_value;  // the synthesized "__from_value" function, or null
    i32 from_value_fn;        // its TAC function, -1 when none
};

// One module variable (imported ones as "m.name").
struct GlobalEntry {
    const char *name;
    u32 name_len;
    u32 tac_global;      // TacGlobal index
    u32 rtype;           // RTypeKind
    i32 array_count;     // elements of a static array, -1 when not an array
    i32 elem_struct_idx; // struct row of the array's elements, -1 none
    u32 elem_rtype;      // RTypeKind of the array's elements
    i32 struct_idx;      // struct row of the value, -1 none
    i32 comp_idx;        // component row when the global holds an instance pointer, -1 none
    TypeRef *type;       // declared type
    u8 owns_instance;    // it owns the instance it holds (instance_owners.h)
};

// ---------------------------------------------------------------------------------------------
// The function being lowered

// One named local; found newest first, so inner declarations shadow outer ones.
struct LocalEntry {
    const char *name;
    u32 name_len;
    u32 tac_local;           // TAC local index holding the value
    i32 struct_idx;          // struct row of the value (of the pointee, of a by-ref element)
    i32 tagged_idx;          // tagged row of the value
    i32 comp_idx;            // component row of the instance held or pointed to
    i32 enum_idx;            // enum row of the value
    u32 rtype;               // RTypeKind of the value
    u32 elem_rtype;          // slice element, or pointee of a pointer; 0 none
    i32 array_count;         // elements when the value is an array, -1 otherwise
    u32 array_elem_rtype;    // element RTypeKind of an array
    i32 elem_struct_idx;     // struct row of the array or slice element
    TypeRef *elem_type;      // AST type of the array or slice element
    TypeRef *payload_type;   // payload of an optional local; the whole type of a fallible one
    TypeRef *decl_type;      // declared AST type
    const AstStmt *owner;    // top of the statement stack when the drop was registered
    u8 is_slice;
    u8 is_optional;
    u8 optional_of_pointer;  // absence is the null pointer (payload a pointer or a component)
    u8 boxed;                // optional kept in a memory box {tag word, payload}
    u8 is_fallible;
    u8 owns;                 // owns a managed value with a registered drop (string params too)
    u8 is_param;             // never dropped by the function
    const AstExpr *viewed;   // expression whose memory the local views (loop element), or null
    u8 by_ref;               // holds the address of a struct element
    u8 moved;                // the value was moved out; no drop at scope end
    u8 vec_lane;             // lane RTypeKind of a SIMD vector local, 0 none
    u8 refill;               // the next assignment is an initialisation (a swap-form move)
    u8 owns_instance;        // releases the component instance it holds when its scope ends
    u8 hidden;               // declared after the deferred statement being lowered: no name finds it
};

// A named local of a coroutine body as it stood at one yield.
struct CoNamedLocal {
    const char *name;
    u32 name_len;
    u32 tac_local;       // TAC local index
    TypeRef *decl_type;  // declared AST type, or null
    u32 rtype;           // RTypeKind
    u8 hidden;           // a local of the compiler's own (its name begins with "__")
};

// One `yield` of the coroutine body being lowered.
struct YieldPoint {
    const char *name;       // the yield's label, or null
    u32 name_len;           // 0 without a label
    SrcPos pos;             // the yield statement
    CoNamedLocal *locals;   // named locals at that point, or null
    u32 local_count;
};

// Where the coroutine transform finds the frame of the body it rewrites.
struct CoFrameInfo {
    i32 state_off;        // byte offset of "__state" in the frame struct
    i32 base_off;         // of "__base"
    i32 work_off;         // of "__w"
    u32 frame_size;       // bytes of the frame struct as laid out now
    AstExpr *work_count;  // the integer literal giving the element count of "__w", or null
    AstStruct *frame;     // the frame struct's declaration, or null
    SrcPos pos;           // the coroutine
    FrameMap **map_slot;  // where the frame map goes in the coroutine's record
};

// A variable narrowed by a test in the current scope.
struct NarrowingEntry {
    const char *name;
    u32 name_len;
    TypeRef *type;    // the type the name is constrained to
    i32 tagged_idx;   // tagged row of the variant, -1 none
    i32 variant_idx;  // variant index, -1 none
};

// A loop fact: index `index` is valid for `array` while the loop body is lowered.
struct ProvenPair {
    const char *index;
    u32 index_len;
    const char *array;
    u32 array_len;
};

// A loop fact: low <= name <= high while the loop body is lowered.
struct RangedVar {
    const char *name;
    u32 name_len;
    i64 low;
    i64 high;
};

enum CleanupKind : u32 {
    CLEANUP_DROP = 0,      // drop a local at scope end
    CLEANUP_DEFER = 1,     // run a deferred statement
    CLEANUP_ERRDEFER = 2,  // run it on error exits only
};

struct CleanupEntry {
    u32 kind;  // CleanupKind
    u8 pending;  // the local is registered but holds no value yet
    u8 moved;    // the local's value was moved out
    u32 visible;  // defer, errdefer: the locals its names may find (those declared before it)
    union {
        u32 local;            // locals-table index (drop)
        const AstStmt *stmt;  // deferred statement (defer, errdefer)
    };
};

// One reusable tail of exit code of the current function.
struct ExitChainEntry {
    u8 kind;     // 1 return without value, 2 return with value, 3 jump, 4 drop
    u8 boxed;    // drop: the dropped local is a boxed optional
    u32 key;     // result rtype (2), target block (3), locals-table index (4)
    u32 next;    // drop: the entry to continue with
    u32 block;   // the block to jump to for this entry
    u32 local;   // TAC local of the return value (2) or of the dropped local (4), else -1
    // Drops that continue with this entry: the first, and the next one continuing with the same
    // entry as this; index + 1, 0 none. A return looks its chain up through them.
    u32 first_child = 0;
    u32 sibling = 0;
};

// An owned value nobody keeps, dropped after its statement or comparison.
struct OwnedTemp {
    u32 reg;    // register holding the value or its address
    VKind kind; // how to drop it
    i32 comp;   // a component instance's row: released as one; -1 for a value of the kind
};

// A loop the break and continue statements may leave.
struct LoopTarget {
    u32 break_block;     // block after the loop
    u32 continue_block;  // block of the next iteration
    u32 cleanup_mark;    // cleanup-stack count when the loop opened
};

inline constexpr u32 kLwrNarrowMax = 8;
inline constexpr u32 kLwrProvenMax = 8;
inline constexpr u32 kLwrStmtStackMax = 128;
inline constexpr u32 kLwrLoopMax = 32;
inline constexpr u32 kLwrPendingDefersMax = 32;
inline constexpr u32 kLwrConstArrayCacheMax = 128;
inline constexpr u32 kLwrDispatchMax = 64;
// Deepest expression lowered; a deeper one is refused with a diagnostic. The type queries give
// their default answer past the same depth.
inline constexpr u32 kLwrExprDepthMax = 1000;
// Longest alias chain resolved; one step more is reported.
inline constexpr u32 kLwrAliasSteps = 32;

// The answers of the type queries (lower/query_memo.h), kept while the context they were
// computed in holds: the function, its visible locals and narrowings, the substitution and the
// component. Any other change of what a query reads forgets them all (a new generation).
struct QueryMemoSlot {
    const AstExpr *node;  // the expression asked about
    u32 kind;             // LwrQueryKind
    u32 gen;              // the generation it was kept in; another one marks the slot empty
    u64 value;            // the answer (a pointer, an index or a kind)
};

struct QueryMemo {
    QueryMemoSlot *slots;         // open addressing, in the module's arena
    u32 cap;                      // slots, a power of two (0 before the first answer)
    u32 live;                     // answers of the current generation
    u32 gen;                      // the current generation, from 1
    // The context the current generation's answers hold in
    const TacFn *fn;
    u32 local_count;
    u32 local_floor;
    u32 narrow_count;
    const AstExpr *subst_expr;
    u32 subst_reg;
    const CompLayout *comp;
    u32 cuts;                     // queries cut at the depth limit so far
};

// A constant array copied into a TAC local once per function.
struct ConstArrayCache {
    const AstConst *decl;
    u32 fn_index;  // the function it was built in (one may be lowered inside another)
    u32 tac_local;
};

// A scalar module constant whose value is built at run time, computed once per function at its
// entry (lower/const_values.h).
struct ConstValueSlot {
    const AstConst *decl;  // null: never used
    u32 fn_index;          // the function it is computed in (one may be lowered inside another)
    u32 gen;               // the function's lowering it was asked in; any other reads as empty
    u32 tac_local;         // the local holding the value; kTacNoIndex: lowered at each use
    u32 rtype;             // the value's kind
    u8 done;               // 0 while the constants it names are being computed
};

// ---------------------------------------------------------------------------------------------
// The context

struct LowerCtx {
    // The module and the function being lowered
    TacModule *tac;           // the module being built; its arena serves every allocation
    TacFn *fn;                // current function, null between functions
    Arena *scratch;           // where a body's blocks grow, reset per body; null: in the module's arena
    u32 fn_index;             // its index in tac
    u32 block;                // current block id (at or past the count: the scratch block)
    AstModule *ast;           // the checked module
    DiagFn diag;              // where problems go, or null
    void *diag_user;
    const AstStmt *body;      // body of the function being lowered
    TypeRef *ret_type;        // its declared result type, null none
    const AstFn *ast_fn;      // the function being lowered, null outside one
    u8 comptime;              // the function being lowered is a compile-time function
    u8 t0_bounds;             // t0 code gets index and slice checks too
    u32 error_count;          // errors reported by this lowering
    SrcPos last_error_pos{};  // the last error shown and a hash of its text: the same error at
    u64 last_error_hash = 0;  // once again (a loop that meets one cause) is counted, not shown
    u32 expr_depth;           // nesting of the expression being lowered
    u32 query_depth;          // nesting of the type query being answered
    QueryMemo memo;           // answers of the type queries (lower/query_memo.h)

    // Tables of the module
    LocalEntry *locals;       // the function's locals, oldest first
    u32 local_cap;            // entries allocated; the table grows
    u32 local_count;
    u32 local_floor;          // locals below it are the caller's of an inlined body: no name finds them
    GlobalEntry *globals;
    u32 global_count;
    StructLayout *structs;
    u32 struct_count;
    EnumEntry *enums;
    u32 enum_count;
    TaggedLayout *taggeds;
    u32 tagged_count;
    CompLayout *comps;        // component layouts
    u32 comp_count;
    CompLayout *comp;         // component of the function being lowered, null outside
    u32 self_local;           // TAC local holding its instance ("__self")

    DispatchEntry *dispatch;  // the program's dispatch table (kLwrDispatchMax entries)
    u32 dispatch_count;
    NarrowingEntry narrow[kLwrNarrowMax];
    u32 narrow_count;

    // Statement state
    CleanupEntry *cleanups;   // grows in the arena
    u32 cleanup_count;
    u32 cleanup_cap;
    const AstStmt *pending_defers[kLwrPendingDefersMax];
    u32 pending_defer_count;
    const AstStmt *stmts[kLwrStmtStackMax];  // statements being lowered, innermost last
    u32 stmt_count;
    LoopTarget loops[kLwrLoopMax];
    u32 loop_count;
    u32 defer_depth;          // raised while a deferred statement is lowered
    OwnedTemp *temps;         // grows in the arena
    u32 temp_count;
    u32 temp_cap;
    u32 temp_mark;            // temporaries count when the current statement began

    // Expression state
    const AstExpr *subst_expr;   // this expression lowers to subst_reg
    u32 subst_reg;
    u8 in_literal;               // inside a struct or array literal
    u32 literal_depth;
    const AstConst *init_of;     // the module variable whose initialiser is being lowered: what
                                 // it views of a literal lives in globals of its own; null none
    u32 init_storage_count;      // such globals made for it so far
    u32 cmp_depth;               // string comparisons and calls being lowered
    const AstExpr *assert_cmp;   // comparison of a test assertion, or null
    u32 assert_regs[2];          // its captured operands, kTacNoReg none
    const AstExpr *discarded_or; // an `or` expression whose value nobody keeps
    const AstExpr *written_place;  // instance-variable place written through a receiver
    u32 written_reg;
    u32 owner_scan_budget;         // function bodies the instance ownership scan may still read

    // Inline state
    u32 inline_depth;
    i32 inline_fn;               // function being inlined, -1 none
    u32 inline_result;           // TAC local receiving its result
    u32 inline_exit;             // block after the inlined body
    u32 inline_scope_base;       // cleanup count at the inlined body's start

    // Index facts of the for-loop being lowered
    ProvenPair proven[kLwrProvenMax];
    u32 proven_count;
    RangedVar ranged[kLwrProvenMax];
    u32 ranged_count;

    // Caches
    const AstExpr **reported;    // nodes reported once
    u32 reported_count;
    u32 reported_cap;
    ConstArrayCache const_arrays[kLwrConstArrayCacheMax];
    u32 const_array_count;       // reset when each function starts
    ConstValueSlot *const_values;  // open addressing on the declaration, in the module's arena
    u32 const_value_cap;         // slots, a power of two
    u32 const_value_live;        // slots of the current generation
    u32 const_value_gen;         // raised when each function's lowering starts
    const void **blob_keys;      // literals and constants tried as blobs (open addressing, null empty)
    u32 *blob_ids;               // their blob string indexes, kTacNoIndex when not constant
    u32 blob_count;              // keys held
    u32 blob_cap;                // slots, a power of two
    u32 *fn_slots;               // function-name index: TAC function index + 1, 0 empty
    u32 fn_slot_cap;             // a power of two
    u32 fn_slots_inserted;       // functions inserted so far
    const TacModule *fn_slots_module;  // the module the index was built for
    u32 *global_slots;           // global-name index: globals-table index + 1, 0 empty
    u32 global_slot_cap;         // a power of two
    u32 global_slots_inserted;   // globals inserted so far
    const GlobalEntry *global_slots_table;  // the globals table the index was built for
    u8 ast_fns_built;
    AstFn **ast_fns;             // the module's functions in list order
    u32 ast_fn_count;
    RowNameIndex struct_names;   // over structs
    RowNameIndex enum_names;     // over enums
    RowNameIndex tagged_names;   // over taggeds
    u8 method_slots_built;
    u32 *method_slots;           // methods by receiver and name: index in ast_fns + 1, 0 empty
    u32 method_slot_cap;         // a power of two
    ExitChainEntry *exits;
    u32 exit_count;
    u32 exit_cap;
    const TacFn *exits_fn;       // the function the exit chains belong to
    i32 *struct_drop_fns;        // drop function per struct row, -1 none
    i32 *tagged_drop_fns;        // drop function per tagged row, -1 none
    u8 ops_state;                // 0 not known yet, 1 no struct has operator methods, 2 some do

    // Coroutine state
    u8 in_coroutine;
    u8 frames_changed;
    SrcPos frames_changed_at;
    YieldPoint *yields;
    u32 yield_count;
    u32 yield_cap;
    u32 *yield_resume;
    u32 *yield_unwind;

    // "#part" state
    AstFn **part_variants;
    u32 part_first_fn;
    u32 part_count;
    u8 *part_lowering;           // the driver's flag: a variant is being lowered
    const AstExpr *part_callee;  // the callee being redirected during a part read

    // Write effects of functions, each analysed once: 1 being analysed, 2 writes nothing
    // outside its locals, 3 may write
    const AstFn **write_fns;
    u8 *write_states;
    u32 write_count;
    u32 write_cap;
    // Locals whose memory a call may reach twice (by value and by reference), computed once
    // per body
    const AstStmt *shared_body;
    const char **shared_names;
    u32 *shared_lens;
    u32 shared_count;
    u32 shared_cap;
    u8 shared_done;              // 1 computed, 2 in doubt (every local counts as shared)

    // Statement lowering state
    u8 global_drops;             // the process-wide switch, read when the run started
    i32 pending_local;           // locals-table index a declaration creates, -1 none
    const char *pending_name;    // the name it gets once its statement is lowered
    u32 pending_name_len;
    const AstStmt *proof_body;   // the function body the index-proof walk looked at
    u8 proof_body_bad;           // that body holds a form that breaks every proof
    const char **proof_bad;      // collections whose address is taken or whose method is called
    u32 *proof_bad_lens;
    u32 proof_bad_count;
    u32 proof_bad_cap;

    // Vector and volatile lowering state
    u32 cpu_global;              // the module's "$cpu" global + 1, 0 while it does not exist
    u64 cpu_known;               // features proven present on the path being lowered
    u64 cpu_test_mask;           // the process-wide test mask, read when the run started
    const AstExpr *vol_place;    // a volatile place whose address is already in vol_reg
    u32 vol_reg;
};
