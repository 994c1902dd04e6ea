// The parser: the state of one parse, the operations every parsing function shares, and the
// entry points of each part of the grammar, so that the parsing files code against one header.
//
// Error policy, in short: a blocking error (a token that does not fit the grammar) stops the
// parse and only the first one is delivered; a soft error (a placement or validity rule) is
// delivered while no blocking error has been, and parsing goes on; a keyword used as a
// declaration name is delivered once and silences every later message. Any error of any kind
// makes the parse yield no module.
#pragma once

#include <cstdlib>

#include "arena.h"
#include "ast.h"
#include "diag.h"
#include "scanner.h"

// How deeply parsing functions may nest (expressions, prefix operators, types, blocks,
// interpolations, views) before the parse stops with "nesting too deep". Hostile input must
// not overflow the stack: 256 levels stay well inside an 8 MiB stack under AddressSanitizer
// and inside a 1 MiB thread stack in an optimised build, and no hand-written code nests so deep.
// Every recursive function counts one level, so a nested block (statement, then block) takes two.
inline constexpr u32 kParseMaxDepth = 256;

// A reader that takes each plain top-level function as soon as it is parsed (the tree dump
// writes it out), so that its records are released and a large file is never held whole.
// Functions keep their order: once one stays in the module, every later one stays too.
struct FnStream {
    bool (*take)(void *user, const AstFn *f);  // false: the function stays in the module
    void *user;
    u32 taken;   // functions taken so far
    u8 stopped;  // a function stayed in the module: no more are taken
    u8 spoiled;  // the module needs what was taken (a pass over all its functions, another
                 // region, a prelude): the reader must read the file again without a stream
};

// The state of one parse; one per parse, zeroed, on the stack of whoever starts it.
struct Parser {
    Arena *arena;              // every node, array and message text of the parse
    Scanner *scanner;          // token source; parsers also use its peek and unget
    Token tok;                 // the current token
    SrcPos prev_end;           // just past the last character of the previous token
    const char *prev_end_text; // the address just past the previous token's text
    SrcPos brace_pos[64];      // each '{' still open, innermost last (the first 64 only)
    u32 brace_depth;           // open '{' (keeps counting past 64)
    u8 prev_str_runs_on;       // the previous token is a string literal holding a line break
    u8 cur_str_runs_on;        // the current token is such a string literal
    SrcPos prev_str_pos;       // where that previous string starts
    SrcPos cur_str_pos;        // where that current string starts
    DiagFn diag_fn;            // receives diagnostics; null delivers nothing
    void *diag_user;           // passed back to diag_fn
    u8 failed;                 // an error of any kind happened: the parse yields no module
    u8 stop;                   // a blocking error happened: every list loop ends at its check
    u8 reported;               // a diagnostic that silences all later ones was delivered
    u8 emitted_link;           // an `@emit @link` was parsed; becomes the module's emits_link
    u8 in_or_handler;          // the statement stands directly in an `or { }` handler block
    u8 handler_value;          // that handler's last statement is a bare expression before '}'
    u8 needs_conv;             // parsed code needs the conversion module's import
    AstTrUse *tr_uses;         // translatable-string uses in source order
    AstTrUse **tr_uses_tail;   // where the next use is linked (null: at tr_uses)
    u8 in_tests;               // test code is being parsed
    const char *link_lib;      // the library of the last module-level @link, for externs
    u32 link_lib_len;
    u8 bytecode_mode;          // function bodies are machine-code instruction lists
    u8 shader_mode;            // #shader region: stage words and parameter modifiers count
    u8 in_test_block;          // a test block is being parsed
    u8 in_test_fn;             // a compile-time function or const of the test region is
    u8 uses_threads;           // the module needs the threads import
    SrcPos threads_pos;        // the first construct that needed it
    u32 thread_fn_depth;       // above 0 inside a function of a thread declaration
    u32 component_depth;       // above 0 inside a component body
    TypeRef **task_type_refs;  // named types `TaskHandle` and `cancel` the type parser met
    u32 task_type_ref_count;
    u32 task_type_ref_cap;
    AstExpr **task_lits;       // struct literals of type `TaskHandle`
    u32 task_lit_count;
    u32 task_lit_cap;
    AstExpr **cancel_calls;    // calls whose callee is the plain name `cancel`
    u32 cancel_call_count;
    u32 cancel_call_cap;
    u8 t0;                     // the module's profile is t0
    u8 generated;              // the text is compiler-generated source
    u8 emit_names;             // declaration names may be splices (inside `@emit`)
    AstEmitSplice *splices;    // splices of the template being parsed
    u32 splice_count;
    u32 splice_cap;
    u8 in_template;            // an `@emit` template: splices and `comptime for` lists allowed
    u8 result_or;              // a result type is being read: a fn-pointer type in it takes no `or`
    AstEmitCtx *tpl_ctx;       // template contexts opened by ctx_open
    u32 tpl_ctx_count;
    u32 tpl_ctx_cap;
    i32 tpl_cur;               // the current template context, -1 for none
    i32 tpl_sub;               // its branch
    u8 plain_body;             // the next function body is ordinary code even in a template
    u32 depth;                 // nesting of recursive parsing functions (kParseMaxDepth)
    FnStream *fn_stream;       // takes finished top-level functions; null for none
};

// ---------------------------------------------------------------------------------------------
// Public entries

// Parses a whole code region as a module: profile t2, shader mode off, not generated. Null
// when any error happened (reported through diag_fn).
AstModule *vesk_parse(Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user);
// The same for compiler-generated source; skips the threads name rewriting.
AstModule *vesk_parse_generated(Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user);
// The module parser behind both, also called by the #shader region reader (shader mode on)
// and the test-fixture reader (the module's own profile).
AstModule *parse_module(Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user,
                        bool shader_mode, u32 profile, bool generated);
// vesk_parse handing plain top-level functions to stream as they are finished.
AstModule *vesk_parse_streamed(Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user, FnStream *stream);

// ---------------------------------------------------------------------------------------------
// Shared operations

// Sets up a zeroed parser over the scanner and primes it with the first token.
void parser_init(Parser *p, Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user);
// Moves to the next token.
void advance(Parser *p);
// Consumes a token of that type, or reports (blocking) and skips the offending token.
void expect(Parser *p, u32 type, const char *message);
// Blocking error at the current token (the scanner's ERROR token describes itself instead).
void error(Parser *p, const char *message);
// Blocking error at a position.
void fail_at(Parser *p, SrcPos pos, const char *message);
// Soft errors: delivered while nothing silencing was; parsing goes on.
void soft_error(Parser *p, const char *message);
void soft_error_at(Parser *p, SrcPos pos, const char *message);
// The keyword-as-name error: delivered once, silences every later message, does not stop.
void keyword_error(Parser *p, const char *message);
// Reports that the arena refused memory (blocking, at the current token).
void parse_out_of_memory(Parser *p);
// A message text formatted into the arena; null when the arena refuses.
const char *parse_fmt(Parser *p, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The value of an integer literal's text; blocking error when it does not fit in 64 bits.
u64 parse_int_literal(Parser *p, const char *text, u32 len);
// Checks the current token as a declaration name of the kind `what` and moves past it.
void expect_decl_name(Parser *p, const char *what);
// Reads a declaration name (a splice under emit_names) into *out, *out_len.
void take_decl_name(Parser *p, const char **out, u32 *out_len, const char *what);
// A braced statement block.
AstStmt *parse_block(Parser *p);
// Opens a template context; -1 outside a template or when the arena refuses.
i32 ctx_open(Parser *p, u32 kind, void *data);
// Appends to a pointer table (first capacity 16, then doubling, in the arena); returns the
// index, or 0 without appending when the arena refuses.
template <typename T>
u32 push_ptr(Parser *p, T ***table, u32 *count, u32 *cap, T *item) {
    if (*count == *cap) {
        u32 grown_cap = *cap ? *cap * 2 : 16;
        T **grown = vesk_arena_new_array<T *>(p->arena, grown_cap);
        if (!grown) return 0;
        for (u32 i = 0; i < *count; i++) grown[i] = (*table)[i];
        *table = grown;
        *cap = grown_cap;
    }
    (*table)[*count] = item;
    return (*count)++;
}
// A zeroed node in the arena; when the arena refuses, a blocking out-of-memory error and null.
// (Parsing functions that never return null may return null only then: the parse has stopped.)
template <typename T>
T *parse_new(Parser *p) {
    T *node = vesk_arena_new<T>(p->arena);
    if (!node) parse_out_of_memory(p);
    return node;
}
// An exact-size arena copy of count records; null for none, and null after the blocking
// out-of-memory error when the arena refuses.
template <typename T>
T *parse_copy(Parser *p, const T *items, u32 count) {
    if (!count) return nullptr;
    T *out = vesk_arena_new_array<T>(p->arena, count);
    if (!out) {
        parse_out_of_memory(p);
        return nullptr;
    }
    __builtin_memcpy(static_cast<void *>(out), items, sizeof(T) * count);
    return out;
}
// Room for one more record in a growing arena array (first_cap, then doubling); false after the
// blocking out-of-memory error when the arena refuses.
template <typename T>
bool parse_grow(Parser *p, T **items, u32 count, u32 *cap, u32 first_cap = 16) {
    if (count < *cap) return true;
    u32 grown_cap = *cap ? *cap * 2 : first_cap;
    T *grown = vesk_arena_new_array<T>(p->arena, grown_cap);
    if (!grown) {
        parse_out_of_memory(p);
        return false;
    }
    if (count) __builtin_memcpy(static_cast<void *>(grown), *items, sizeof(T) * count);
    *items = grown;
    *cap = grown_cap;
    return true;
}
// A list being parsed, gathered in a buffer of its own (N items in place, then the heap) and
// copied to the arena at its exact size once done: a growing arena array would leave every
// smaller copy behind it, and the arena holds nothing but the finished list.
template <typename T, u32 N>
class ParseList {
public:
    ParseList() = default;
    ~ParseList() {
        if (items_ != local_) free(items_);
    }
    ParseList(const ParseList &) = delete;
    ParseList &operator=(const ParseList &) = delete;

    // A zeroed item at the end; null after the blocking out-of-memory error. It stays valid
    // until the next add.
    T *add(Parser *p) {
        if (count_ == cap_) {
            u64 cap = u64(cap_) * 2;
            T *grown = cap <= 0xFFFFFFFFu ? static_cast<T *>(malloc(cap * sizeof(T))) : nullptr;
            if (!grown) {
                parse_out_of_memory(p);
                return nullptr;
            }
            __builtin_memcpy(static_cast<void *>(grown), items_, sizeof(T) * count_);
            if (items_ != local_) free(items_);
            items_ = grown;
            cap_ = u32(cap);
        }
        T *item = &items_[count_++];
        __builtin_memset(static_cast<void *>(item), 0, sizeof(T));
        return item;
    }
    u32 count() const { return count_; }
    // The items copied to the arena (null for none, or after the out-of-memory error).
    T *done(Parser *p) const { return parse_copy(p, items_, count_); }

private:
    T local_[N];
    T *items_ = local_;
    u32 count_ = 0;
    u32 cap_ = N;
};
// Whether the token is the identifier spelled word.
inline bool tok_is_word(const Token &t, const char *word) {
    u32 n = u32(__builtin_strlen(word));
    return t.type == TOK_IDENT && t.len == n && __builtin_memcmp(t.text, word, n) == 0;
}
// Whether a token type is a keyword (KW_FN through KW_ANY).
inline bool is_keyword_type(u32 type) { return type >= TOK_KW_FN && type <= TOK_KW_ANY; }
// `T or E` after the `or` keyword, positioned at the value type.
TypeRef *return_or(Parser *p, TypeRef *value_type);
// The text between a STRING_LIT's quotes (three each side for a triple-quoted one), unprocessed.
const char *string_lit_inner(const Token &t, u32 *out_len);
// Marks the module as needing the threads import, keeping the first position.
void note_threads(Parser *p, SrcPos pos);

// The nesting limit. parse_enter counts one level, or reports the blocking "nesting too deep"
// at the current token and returns false (then nothing was counted and parse_leave must not
// follow). ParseNest does both for a scope.
bool parse_enter(Parser *p);
void parse_leave(Parser *p);
struct ParseNest {
    Parser *p;
    bool ok;
    explicit ParseNest(Parser *parser) : p(parser), ok(parse_enter(parser)) {}
    ~ParseNest() { if (ok) parse_leave(p); }
    ParseNest(const ParseNest &) = delete;
    ParseNest &operator=(const ParseNest &) = delete;
};

// ---------------------------------------------------------------------------------------------
// Module queries and injectors (no parser)
// Registers a @notices() literal of the module (once): the module's notices text is written
// into every registered literal before the module is lowered.
void vesk_notices_note_lit(Arena *arena, AstModule *module, AstExpr *lit);

// 1 or 0 from the #resource region's windowed setting; -1 when none or not a literal.
i32 vesk_module_windowed(const AstModule *module);
// The @stack_size value (the minimum i64 when it is not a literal); false without one.
bool vesk_module_stack_size(const AstModule *module, i64 *out);
// Whether a @windowed condition uses only the allowed forms.
bool windowed_cond_ok(const AstExpr *e);
// Make sure an injected import is present; the conversion one is returned (null: no memory).
AstImport *vesk_add_float_fmt_import(Arena *arena, AstModule *module, SrcPos pos);
void vesk_add_locale_import(Arena *arena, AstModule *module, SrcPos pos);
void vesk_add_threads_import(Arena *arena, AstModule *module, SrcPos pos);
// Whether the module has an import that is not optional.
bool vesk_ast_has_source_imports(const AstModule *module);

// ---------------------------------------------------------------------------------------------
// Expressions and primaries

// The longest expression whose operators all bind tighter than min_bp; callers pass 0.
AstExpr *parse_expr(Parser *p, u32 min_bp);
// The call that `left |> right` stands for; null when right is not a name, field or call.
AstExpr *pipe_call(Parser *p, AstExpr *left, AstExpr *right);
// Struct-literal fields after '{' through '}'; entries holds 32, the first count filled.
void parse_lit_fields(Parser *p, AstExpr *lit, AstFieldInit *entries, u32 count);
// The type a literal initialiser implies, for declarations that omit it; null when none.
TypeRef *comp_var_literal_type(Parser *p, AstExpr *e);
// a + b + suffix, NUL-terminated in the arena; a unchanged when the arena refuses.
char *name_with_suffix(Parser *p, const char *a, u32 a_len, const char *b, u32 b_len,
                       const char *suffix, u32 *out_len);
// One primary at the current token; never null.
AstExpr *parse_primary(Parser *p);
// Decodes a string body into a NUL-terminated arena buffer; returns its length.
u32 process_escapes(Parser *p, const char *bytes, u32 len, const char **out);
// Folds a @byte or @codepoint builtin in place.
void char_value(Parser *p, AstExpr *builtin);
// A dotted key at the current token; null when there is none.
const char *parse_tr_key(Parser *p, u32 *out_len);
// The rest of `@t(` ... `)`, the '(' consumed; rewrites node.
void parse_translatable(Parser *p, AstExpr *node, SrcPos at);
// Fills use's position and text from a string; false after the soft message otherwise.
bool tr_text_of(Parser *p, AstExpr *e, AstTrUse *use, const char *message);

// ---------------------------------------------------------------------------------------------
// Types

// A type at the current token; never null (a prim of TOK_ERROR on failure).
TypeRef *parse_type(Parser *p);
bool asm_type_eq(const TypeRef *a, const TypeRef *b);

// ---------------------------------------------------------------------------------------------
// Statements

// One statement; after a stop it consumes nothing and returns an expr statement without expr.
AstStmt *parse_stmt(Parser *p);
void parse_var_rest(Parser *p, AstStmt *stmt);
void parse_else_chain(Parser *p, AstStmt *if_stmt, bool comptime);
void check_target_match(Parser *p, AstStmt *match);
void check_target_literal(Parser *p, AstExpr *e, SrcPos pos);
// The two linked statements that end a failed test assertion.
AstStmt *test_fail_end(Parser *p, SrcPos pos);

// ---------------------------------------------------------------------------------------------
// Declarations

// A function declaration at its `fn`; never null.
AstFn *parse_fn_decl(Parser *p, bool pub, bool extern_);
void parse_param_attrs(Parser *p, AstParam *param);
bool parse_param_list_splice(Parser *p, AstParam *param);
// A machine-code body in braces (bytecode mode) into the function's asm_instrs.
void parse_asm_body(Parser *p, AstFn *fn);

// After their keyword; never null.
AstStruct *parse_struct_decl(Parser *p, bool pub, AstAttrUse *attrs, u32 attr_count,
                             AstSwizzle *swizzles, u32 swizzle_count);
AstEnum *parse_enum_decl(Parser *p, bool pub);
AstTagged *parse_tagged_decl(Parser *p, bool pub);
AstUnion *parse_union_decl(Parser *p, bool pub);
AstAlias *parse_alias_decl(Parser *p, bool pub);
AstAttrDecl *parse_attr_decl(Parser *p, bool pub);
u32 parse_struct_fields(Parser *p, AstField **out);
void parse_attr_use(Parser *p, AstAttrUse *out);
u32 parse_attr_uses(Parser *p, AstAttrUse **out);
bool grow_fields(Parser *p, AstField **fields, u32 count, u32 *cap);
void parse_field_default(Parser *p, AstField *field);
// From the ':' after a field's name: the type, the bitfield refusal, a default and a separator.
void parse_field_rest(Parser *p, AstField *field);
// `[: T] [= E] ;` after a declared name; what is absent stays null.
void parse_type_init_end(Parser *p, TypeRef **type, AstExpr **init);
// `@dispatch [(required)]` from the '@', up to the `fn`.
void parse_dispatch_head(Parser *p, AstDispatch *d);
void enum_literal_value(const AstExpr *e, i64 *out);
// Whether the module declares a struct, enum, tagged union, union, alias or component so named.
bool module_declares_type(const AstModule *module, const char *name, u32 len);

// Where a declaration block links what it parses: each field is the slot the next declaration
// of its kind goes into, moved on by every append; a null field refuses that kind.
struct DeclSink {
    AstFn **functions;
    AstConst **consts;
    AstConst **globals;
    AstStruct **structs;
    AstEnum **enums;
    AstTagged **taggeds;
    AstUnion **unions;
    AstAlias **aliases;
    AstAttrDecl **attrs;
    AstThread **threads;
    AstComponent **components;
};

AstConst *parse_const_decl(Parser *p, bool pub, bool setting);
AstConst *parse_global_decl(Parser *p, bool pub, bool mutable_);
// `@vesk const`; *out_fn gets the compile-time function of a block initialiser, else null.
AstConst *parse_vesk_const(Parser *p, SrcPos vesk_at, bool pub, AstFn **out_fn);
// Parses one declaration into the sink; false when the current token begins none.
bool parse_block_decl(Parser *p, DeclSink *sink);
AstFn *make_extern_stub(Arena *arena, const char *name, u32 name_len, u32 param_count,
                        bool first_is_text, bool has_result);
void skip_braced_decl(Parser *p);

// ---------------------------------------------------------------------------------------------
// Components, views and threads

AstComponent *parse_component_body_in(Parser *p, bool pub, SrcPos pos);
// At a module-level `component`; null when the component made the parse fail.
AstComponent *parse_component_of_module(Parser *p, bool pub);
AstViewNode *parse_view_node(Parser *p);
void parse_instance_body(Parser *p, AstViewNode *node);
// The stage the current identifier names (looks, consumes nothing); SHADER_NONE otherwise.
u8 shader_stage_word(Parser *p);
AstComponent *vesk_parse_one_component(Arena *arena, Scanner *scanner, bool pub, DiagFn diag_fn,
                                       void *user);
AstComponent *vesk_parse_view(Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user);
AstComponent *parse_view_region(Parser *p);
bool vesk_merge_view_region(Arena *arena, AstModule *module, Scanner *scanner, DiagFn diag_fn,
                            void *user);

// After `thread`, with the attribute uses read before it.
AstThread *parse_thread_decl(Parser *p, bool pub, AstAttrUse *attrs, u32 attr_count);
AstThread *parse_thread_body(Parser *p, bool pub, u32 pool_min, u32 pool_max);
// `__threads.name(args)` at pos; marks the module as using threads. Null without memory.
AstExpr *threads_call(Parser *p, SrcPos pos, const char *name, AstExpr **args, u32 count);

// ---------------------------------------------------------------------------------------------
// Compile-time generation (@emit templates)

const char *parse_emit_name_from(Parser *p, const char *prefix, u32 prefix_len, u32 *out_len);
const char *parse_emit_field_name(Parser *p, u32 *out_len);
AstListFor *parse_list_for_head(Parser *p);
void parse_emit_stmt(Parser *p, AstStmt *emit, SrcPos at);

// ---------------------------------------------------------------------------------------------
// Desugarings the module parser runs on a finished module; false after reported errors.

bool vesk_threads_desugar(Arena *arena, AstModule *module, DiagFn diag_fn, void *user);
bool vesk_coroutines_desugar(Arena *arena, AstModule *module, DiagFn diag_fn, void *user);
// The calls of F.start in functions parsed after the module (its tests), for the module's
// coroutines, desugared already.
bool vesk_coroutines_rewrite_calls(Arena *arena, AstModule *module, AstFn *fns, DiagFn diag_fn, void *user);
