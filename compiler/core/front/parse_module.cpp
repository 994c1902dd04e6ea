// The module level: attributes, imports, refactor and pub blocks, the declaration dispatch, and
// the passes over the finished module (injected imports, threads names, externs without a
// library, the desugarings).
#include <cstdio>
#include <cstring>

#include "parser.h"
#include "src_paths.h"

namespace {

// Builds an AstModule in two stages: a loop of module_pass calls that reads one item each, then
// passes that need the whole module. An attribute mostly leaves a mark in Pending, and a later
// pass hands it to the declaration it fits or reports it. Finished nodes live in the arena and are
// appended through tail pointers, which keeps source order. With an FnStream, each pass is
// bracketed by pass_start and offer_to_stream, so that a self-contained function can be handed
// over and its memory reused. The order after the loop matters: refactor declarations join the
// module first, names are rewritten next, and the desugarings come last.
inline constexpr u32 kMaxPendingAttrs = 16;
inline constexpr u32 kMaxAttrArgs = 16;
inline constexpr u32 kMaxPendingSwizzles = 8;

// What stands before a declaration and is handed to it.
struct Pending {
    AstAttrUse uses[kMaxPendingAttrs];
    u32 use_count;
    // Collected for the next struct, which takes them all. The function markers are cleared
    // separately.
    AstSwizzle swizzles[kMaxPendingSwizzles];
    u32 swizzle_count;
    // Used up by the next const declaration.
    u8 setting;
    u8 export_;
    const char *export_symbol;  // absent when @export named none
    u32 export_symbol_len;
    u8 inline_;
    u8 thread_safe;
    u8 any_thread;
    // Kept because a misplaced marker is discovered only when the next declaration is seen, while
    // the message belongs at the attribute.
    SrcPos any_thread_at;
    u8 constant_time;
    u8 thread_local_;
    SrcPos thread_local_at;
};

// The state of one module parse, living on parse_module_with's stack. The double pointers are list
// tails: each is the address of the module's list head while the list is empty, and of the last
// node's next field after that.
struct ModuleParser {
    Parser *p;
    AstModule *m;
    DeclSink own;               // the module's own lists
    AstImport **imports;
    AstLink **links;
    AstVeskBlock **vesk_blocks;
    AstRefactor **refactors;
    // Capacity of m->tl_vars, which is a growing array and not a linked list.
    u32 tl_var_cap;
    Pending pend;
    const char *lib;            // the current library: the string of the last @link
    u32 lib_len;
    SrcPos first_pos;           // the module's first token
    u32 stack_size_line;        // line of the first @stack_size, 0 before one
};

bool at(const Parser *p, u32 type) { return p->tok.type == type; }
u32 peek_type(Parser *p) { return vesk_scanner_peek(p->scanner).type; }
// Matches identifiers only, so a word the scanner makes a keyword is never equal here. Lengths are
// compared first because token text is a slice of the source with no terminator.
bool tok_is(const Token &t, const char *word) {
    u32 n = u32(std::strlen(word));
    return t.type == TOK_IDENT && t.len == n && std::memcmp(t.text, word, n) == 0;
}
// A null name equals nothing, so callers may pass names that were never set.
bool same(const char *a, u32 a_len, const char *b) {
    u32 n = u32(std::strlen(b));
    return a && a_len == n && std::memcmp(a, b, n) == 0;
}

// Appends at the tail; a null item (the arena refused it, and the parse has stopped) is skipped.
template <typename T>
void link_at(T **&tail, T *item) {
    if (!item) return;
    *tail = item;
    // The item becomes the end of the list, so its own next must be null. A whole chain goes
    // through append_chain instead.
    tail = &item->next;
}

// ---------------------------------------------------------------------------------------------
// Functions

void clear_fn_markers(Pending &pend) {
    // Drops only what finish_fn hands to a function. The setting, thread-local and swizzle marks
    // belong to other declarations and are left alone.
    pend.use_count = 0;
    pend.export_ = 0;
    pend.export_symbol = nullptr;
    pend.export_symbol_len = 0;
    pend.inline_ = 0;
    pend.thread_safe = 0;
    pend.any_thread = 0;
    pend.constant_time = 0;
}

// Moves the pending attribute uses into an arena array for one declaration. With none pending, or
// when memory runs out, the result is null and the count 0.
AstAttrUse *take_attr_uses(ModuleParser &mp, u32 *count) {
    *count = 0;
    if (!mp.pend.use_count) return nullptr;
    AstAttrUse *uses = vesk_arena_new_array<AstAttrUse>(mp.p->arena, mp.pend.use_count);
    if (!uses) {
        parse_out_of_memory(mp.p);
        return nullptr;
    }
    std::memcpy(uses, mp.pend.uses, sizeof(AstAttrUse) * mp.pend.use_count);
    *count = mp.pend.use_count;
    // Emptied once copied, so the next declaration does not receive the same attributes again.
    mp.pend.use_count = 0;
    return uses;
}

AstStmt *new_stmt(Parser *p, u32 kind, SrcPos pos) {
    AstStmt *s = parse_new<AstStmt>(p);
    if (s) {
        s->kind = kind;
        s->pos = pos;
    }
    return s;
}

// An @any_thread function enters the threads runtime first and leaves it on every way out.
void wrap_foreign_entry(Parser *p, AstFn *f) {
    // Turns a body `{ a; b; }` into `{ let __ft = foreign_enter(); defer foreign_leave(__ft); a;
    // b; }`, both calls going to the threads runtime. The defer is what covers early returns. The
    // caller must have checked that f has a body.
    SrcPos pos = f->pos;
    AstExpr *enter = threads_call(p, pos, "foreign_enter", nullptr, 0);
    AstExpr *ft = parse_new<AstExpr>(p);
    AstExpr **args = vesk_arena_new_array<AstExpr *>(p->arena, 1);
    // All nodes are made before the function is touched, so running out of memory leaves its body
    // as it was.
    if (!enter || !ft || !args) return;
    ft->kind = EXPR_IDENT;
    ft->pos = pos;
    ft->ident.name = "__ft";
    ft->ident.name_len = 4;
    args[0] = ft;
    AstExpr *leave = threads_call(p, pos, "foreign_leave", args, 1);
    AstStmt *let = new_stmt(p, STMT_LET, pos);
    AstStmt *defer = new_stmt(p, STMT_DEFER, pos);
    AstStmt *leave_stmt = new_stmt(p, STMT_EXPR, pos);
    if (!leave || !let || !defer || !leave_stmt) return;
    let->let.name = "__ft";
    let->let.name_len = 4;
    let->let.init = enter;
    leave_stmt->expr.expr = leave;
    defer->defer.stmt = leave_stmt;
    let->next = defer;
    // A block body gets the two statements put in front of its own, in the same block.
    if (f->body->kind == STMT_BLOCK) {
        defer->next = f->body->block.stmts;
        f->body->block.stmts = let;
        return;
    }
    // A body that is a single statement needs a new block around it to hold three statements.
    AstStmt *block = new_stmt(p, STMT_BLOCK, f->body->pos);
    if (!block) return;
    defer->next = f->body;
    block->block.stmts = let;
    f->body = block;
}

// Hands the pending markers and attribute uses to a function and appends it.
void finish_fn(ModuleParser &mp, AstFn *f) {
    // Without a function the markers stay pending; there is nothing to hand them to.
    if (!f) return;
    Parser *p = mp.p;
    Pending &pend = mp.pend;
    if (pend.export_) {
        f->export_ = 1;
        // An `extern("x") fn` arrives with its symbol already set, so the name is replaced only
        // when @export gave one.
        if (pend.export_symbol) {
            f->symbol = pend.export_symbol;
            f->symbol_len = pend.export_symbol_len;
        }
    }
    if (pend.inline_) f->inline_ = 1;
    if (pend.thread_safe) f->thread_safe = 1;
    if (pend.any_thread) {
        if (f->extern_) {
            soft_error(p, "@any_thread is not allowed on an extern fn: it marks a vesk function C calls");
        } else if (f->co) {
            soft_error(p, "@any_thread is not allowed on a co fn: C calls a plain function");
        } else {
            f->any_thread = 1;
            // A declaration that ended at ';' has no body to wrap and gets just the flag.
            if (f->body) wrap_foreign_entry(p, f);
        }
    }
    if (pend.constant_time) {
        f->constant_time = 1;
        if (f->extern_)
            soft_error(p, "@constant_time is not allowed on an extern fn: its body is not vesk, so nothing can check it");
    }
    // Must come before clear_fn_markers, which zeroes use_count and would lose the attributes.
    f->attrs = take_attr_uses(mp, &f->attr_count);
    link_at(mp.own.functions, f);
    clear_fn_markers(pend);
}

// A compile-time function takes no @constant_time; other markers wait for the next function.
void drop_constant_time_for_vesk_fn(ModuleParser &mp) {
    if (!mp.pend.constant_time) return;
    soft_error(mp.p, "@constant_time is for functions that run in the program, not @vesk fn");
    // Cleared after the message, or the next ordinary function would inherit the marker.
    mp.pend.constant_time = 0;
}

// ---------------------------------------------------------------------------------------------
// Shader stage functions

enum StageResult { STAGE_ABSENT, STAGE_PARSED, STAGE_END_LOOP };

// A shader stage prefix and its function, in shader mode.
StageResult parse_stage_fn(ModuleParser &mp) {
    // STAGE_ABSENT means the tokens are not a stage function and module_pass goes on with its
    // usual checks. STAGE_END_LOOP ends the module loop, and STAGE_PARSED means the function is
    // already in the module's list.
    Parser *p = mp.p;
    u8 early_depth = 0;
    if (at(p, TOK_IDENT)) {
        // These words are ordinary identifiers elsewhere, so the next token decides. `pixel
        // struct` is reported here, while `pixel fn` and `compute(8) fn` pass on to the reading
        // below.
        u32 next = peek_type(p);
        if (next != TOK_KW_FN && next != TOK_LPAREN && next != TOK_IDENT &&
            (tok_is(p->tok, "vertex") || tok_is(p->tok, "pixel") || tok_is(p->tok, "compute"))) {
            error(p, "a stage word goes before a fn: `vertex fn`, `pixel fn`, `compute(x) fn`");
            return STAGE_END_LOOP;
        }
    }
    if (at(p, TOK_AT) && tok_is(vesk_scanner_peek(p->scanner), "early_depth")) {
        SrcPos at_pos = p->tok.pos;
        advance(p);
        advance(p);
        if (!at(p, TOK_IDENT) || shader_stage_word(p) != SHADER_PIXEL) {
            soft_error_at(p, at_pos, "@early_depth is a pixel stage's: `@early_depth pixel fn ps(...)`");
            return STAGE_END_LOOP;
        }
        early_depth = 1;
    }
    u8 stage = at(p, TOK_IDENT) ? shader_stage_word(p) : u8(SHADER_NONE);
    if (stage == SHADER_NONE) return STAGE_ABSENT;
    advance(p);
    // Dimensions not written stay 1: `compute(16, 16) fn` gives {16, 16, 1}, and a vertex or pixel
    // stage keeps {1, 1, 1}.
    u32 sizes[3] = {1, 1, 1};
    if (stage == SHADER_COMPUTE || stage == SHADER_TASK || stage == SHADER_MESH) {
        if (!at(p, TOK_LPAREN)) {
            error(p, "compute needs its workgroup size: compute(256) fn, compute(16, 16) fn");
            return STAGE_END_LOOP;
        }
        advance(p);
        for (u32 i = 0; i < 3; i++) {
            if (!at(p, TOK_INT_LIT)) {
                error(p, "a workgroup size is a positive integer: compute(256) fn");
                return STAGE_END_LOOP;
            }
            u64 v = parse_int_literal(p, p->tok.text, p->tok.len);
            // parse_int_literal may itself have stopped the parse, in which case v is not worth
            // checking.
            if (p->stop) return STAGE_END_LOOP;
            if (v < 1 || v > 1024) {
                error(p, "a workgroup size is 1 to 1024 invocations per dimension");
                return STAGE_END_LOOP;
            }
            sizes[i] = u32(v);
            advance(p);
            // A ',' leads to another number only for the first two. In `compute(8, 8, 4, 2)` the
            // loop ends after the 4, and the ',' then fails the ')' check below.
            if (i < 2 && at(p, TOK_COMMA)) {
                advance(p);
                continue;
            }
            break;
        }
        if (!at(p, TOK_RPAREN)) {
            error(p, "expected ')' after the workgroup size (at most three numbers)");
            return STAGE_END_LOOP;
        }
        advance(p);
    }
    if (!at(p, TOK_KW_FN)) {
        error(p, "expected 'fn' after the stage: vertex fn, pixel fn, compute(x) fn, task(x) fn, mesh(x) fn");
        return STAGE_END_LOOP;
    }
    AstFn *f = parse_fn_decl(p, false, false);
    // A failure anywhere so far in the module ends the loop here, not just one in this function.
    if (!f || p->failed) return STAGE_END_LOOP;
    f->shader_stage = stage;
    f->early_depth = early_depth;
    for (u32 i = 0; i < 3; i++) f->workgroup[i] = sizes[i];
    link_at(mp.own.functions, f);
    return STAGE_PARSED;
}

// ---------------------------------------------------------------------------------------------
// Module attributes

bool library_name_ok(const char *s, u32 n) {
    // The length is checked first, which also makes reading s[n - 1] at the end valid. "toolkit3"
    // passes; "toolkit" fails for its last character and "Toolkit3" for its capital.
    if (n < 1 || n > 32) return false;
    for (u32 i = 0; i < n; i++) {
        char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return s[n - 1] >= '0' && s[n - 1] <= '9';
}

void skip_optional(Parser *p, u32 type) {
    if (at(p, type)) advance(p);
}

// A use of a declared attribute, the current token being its first name.
void parse_module_attr_use(ModuleParser &mp, SrcPos pos) {
    Parser *p = mp.p;
    if (mp.pend.use_count >= kMaxPendingAttrs) {
        advance(p);  // a 17th use: its name is dropped
        return;
    }
    // Built in a local and stored in pend only at the very end, so a use that fails to parse
    // leaves nothing half-made behind.
    AstAttrUse use{};
    use.pos = pos;
    use.name = p->tok.text;
    use.name_len = p->tok.len;
    advance(p);
    if (at(p, TOK_DOT)) {
        advance(p);
        // In `mod.name` the first word was taken as the attribute's name. The '.' shows that it
        // was the module, so it moves over and the next word becomes the name.
        use.module = use.name;
        use.module_len = use.name_len;
        if (!at(p, TOK_IDENT)) {
            error(p, "expected attribute name after '.'");
            return;
        }
        use.name = p->tok.text;
        use.name_len = p->tok.len;
        advance(p);
    }
    if (at(p, TOK_LPAREN)) {
        advance(p);
        // Arguments gather on the stack because their number is not known yet; the arena array is
        // then allocated at exactly n. A ',' before the ')' is accepted.
        AstExpr *args[kMaxAttrArgs];
        u32 n = 0;
        while (!at(p, TOK_RPAREN) && !at(p, TOK_EOF) && !p->stop) {
            if (n == kMaxAttrArgs) {
                error(p, "attribute exceeds 16 arguments");
                break;
            }
            args[n++] = parse_expr(p, 0);
            if (at(p, TOK_COMMA)) {
                advance(p);
            } else if (!at(p, TOK_RPAREN)) {
                error(p, "expected ','");
                break;
            }
        }
        expect(p, TOK_RPAREN, "expected ')'");
        if (n) {
            use.args = vesk_arena_new_array<AstExpr *>(p->arena, n);
            if (!use.args) {
                parse_out_of_memory(p);
                return;
            }
            std::memcpy(use.args, args, sizeof(AstExpr *) * n);
            use.arg_count = n;
        }
    }
    mp.pend.uses[mp.pend.use_count++] = use;
}

// Becomes an ordinary compile-time const: `@stack_size(4096);` is stored as `const
// __vesk_stack_size: i64 = 4096`, and the module is flagged as having one.
void parse_stack_size(ModuleParser &mp, SrcPos pos) {
    Parser *p = mp.p;
    advance(p);
    if (!at(p, TOK_LPAREN)) {
        error(p, "@stack_size takes the main thread's stack size in bytes: @stack_size(64 * 1024 * 1024);");
        return;
    }
    advance(p);
    AstExpr *size = parse_expr(p, 0);
    expect(p, TOK_RPAREN, "expected ')' after @stack_size's size");
    expect(p, TOK_SEMICOLON, "expected ';' after @stack_size(...)");
    // Tested after the whole attribute has been read, so a second one is reported at its own place
    // with its tokens already consumed.
    if (mp.stack_size_line) {
        char msg[200];
        std::snprintf(msg, sizeof msg,
                      "a second @stack_size: a program says once how large its main thread's stack "
                      "is (the first is at line %u)",
                      mp.stack_size_line);
        soft_error_at(p, pos, msg);
        return;
    }
    // 0 means "none seen yet", so a position without a line number is stored as 1.
    mp.stack_size_line = pos.line ? pos.line : 1;
    AstConst *c = parse_new<AstConst>(p);
    TypeRef *t = parse_new<TypeRef>(p);
    if (!c || !t) return;
    t->kind = TYPE_PRIM;
    t->pos = pos;
    t->prim.prim = TOK_KW_I64;
    c->pos = pos;
    c->name = "__vesk_stack_size";
    c->name_len = 17;
    c->comptime = 1;
    c->type = t;
    c->init = size;
    link_at(mp.own.consts, c);
    mp.m->stack_size = 1;
    mp.m->stack_size_at = pos;
}

void parse_host_attr(ModuleParser &mp, SrcPos pos) {
    Parser *p = mp.p;
    advance(p);
    expect(p, TOK_LPAREN, "expected '(' after @host");
    u32 len = 0;
    // Both a token that is not a string and an empty string end in the error below, so host is set
    // only to a path with some text.
    const char *text = at(p, TOK_STRING_LIT) ? string_lit_inner(p->tok, &len) : nullptr;
    if (!text || len == 0) {
        error(p, "@host takes the path of the game module that calls vm.host, relative to this file: @host(\"../game/scripting.vesk\")");
        return;
    }
    mp.m->host = text;
    mp.m->host_len = len;
    mp.m->host_at = pos;
    advance(p);
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_SEMICOLON, "expected ';'");
}

void parse_library_attr(ModuleParser &mp, SrcPos pos) {
    Parser *p = mp.p;
    advance(p);
    expect(p, TOK_LPAREN, "expected '(' after @library");
    if (!at(p, TOK_STRING_LIT)) {
        error(p, "@library takes the library's name: @library(\"toolkit3\")");
        return;
    }
    u32 len = 0;
    const char *name = string_lit_inner(p->tok, &len);
    mp.m->library = name;
    mp.m->library_len = len;
    mp.m->library_at = pos;
    // The name is stored before the check, and a rejected one is reported while its string is
    // still the current token.
    if (!library_name_ok(name, len))
        error(p, "a library's name is lower-case letters, digits and '_', ending in its version: @library(\"toolkit3\")");
    advance(p);
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_SEMICOLON, "expected ';'");
}

void parse_profile_attr(ModuleParser &mp) {
    Parser *p = mp.p;
    advance(p);
    expect(p, TOK_LPAREN, "expected '('");
    if (at(p, TOK_IDENT)) {
        // A name's index is the value stored in m->profile: `t1` stores 1. The order here must
        // therefore follow the profile constants.
        static const char *const names[] = {"t0", "t1", "t2"};
        bool known = false;
        for (u32 i = 0; i < 3; i++) {
            if (!tok_is(p->tok, names[i])) continue;
            mp.m->profile = i;
            // Takes effect at once, so everything parsed after this line is read under the new
            // profile.
            p->t0 = i == PROFILE_T0;
            known = true;
        }
        // A misspelt profile would silently keep the default and lose the guarantees asked for.
        if (!known) {
            // The token is not terminated, so its length bounds the copy, capped at 40 bytes. If
            // the text cannot be formatted, the fixed message is used.
            const char *m = parse_fmt(p, "unknown profile '%.*s': @profile takes t0, t1 or t2",
                                      int(p->tok.len < 40 ? p->tok.len : 40), p->tok.text);
            soft_error(p, m ? m : "unknown profile: @profile takes t0, t1 or t2");
        }
        advance(p);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_SEMICOLON, "expected ';'");
}

void parse_swizzle_attr(ModuleParser &mp, SrcPos pos) {
    Parser *p = mp.p;
    advance(p);
    if (mp.pend.swizzle_count >= kMaxPendingSwizzles) return;
    AstSwizzle &sw = mp.pend.swizzles[mp.pend.swizzle_count++];
    sw = AstSwizzle{};
    sw.pos = pos;
    if (at(p, TOK_IDENT)) {
        sw.pattern = p->tok.text;
        sw.pattern_len = p->tok.len;
        advance(p);
    }
    expect(p, TOK_COLON, "expected ':' after @swizzle pattern");
    if (at(p, TOK_IDENT)) {
        sw.result = p->tok.text;
        sw.result_len = p->tok.len;
        advance(p);
    } else {
        // Leaves result as a valid, empty string beside the zero length from the reset above.
        sw.result = "";
        error(p, "expected result type in @swizzle");
    }
    skip_optional(p, TOK_SEMICOLON);
}

void parse_link_attr(ModuleParser &mp) {
    Parser *p = mp.p;
    advance(p);
    expect(p, TOK_LPAREN, "expected '('");
    if (at(p, TOK_STRING_LIT)) {
        AstLink *l = parse_new<AstLink>(p);
        if (!l) return;
        l->pos = p->tok.pos;
        l->lib = string_lit_inner(p->tok, &l->lib_len);
        link_at(mp.links, l);
        // The library stays current until the next @link. Externs declared directly in the module
        // take it from mp, and the parser holds a copy that is kept in step.
        mp.lib = l->lib;
        mp.lib_len = l->lib_len;
        p->link_lib = mp.lib;
        p->link_lib_len = mp.lib_len;
        advance(p);
    }
    expect(p, TOK_RPAREN, "expected ')'");
    skip_optional(p, TOK_SEMICOLON);
}

void parse_export_attr(ModuleParser &mp) {
    Parser *p = mp.p;
    advance(p);
    // Plain `@export` sets just this flag, and the function gets no symbol from it.
    // `@export("name")` fills in the symbol as well.
    mp.pend.export_ = 1;
    if (at(p, TOK_LPAREN)) {
        advance(p);
        if (at(p, TOK_STRING_LIT)) {
            mp.pend.export_symbol = string_lit_inner(p->tok, &mp.pend.export_symbol_len);
            advance(p);
        } else {
            error(p, "expected string literal in @export(\"...\")");
        }
        expect(p, TOK_RPAREN, "expected ')'");
    }
    skip_optional(p, TOK_SEMICOLON);
}

// `@vesk` forms at module level: fn, const, pub const, a block.
void parse_vesk_form(ModuleParser &mp, SrcPos vesk_at) {
    // Compile-time functions are linked directly and not through finish_fn, so markers waiting for
    // a run-time function are not spent on them.
    Parser *p = mp.p;
    advance(p);
    if (at(p, TOK_KW_FN)) {
        drop_constant_time_for_vesk_fn(mp);
        AstFn *f = parse_fn_decl(p, false, false);
        if (!f) return;
        f->comptime = 1;
        link_at(mp.own.functions, f);
    } else if (at(p, TOK_LBRACE)) {
        AstVeskBlock *vb = parse_new<AstVeskBlock>(p);
        // Parsed even when vb could not be allocated; the null check comes after the library has
        // been restored.
        AstStmt *body = parse_block(p);
        // Whatever the block left as the parser's library, the module's own is current again for
        // what follows.
        p->link_lib = mp.lib;
        p->link_lib_len = mp.lib_len;
        if (!vb) return;
        vb->pos = vesk_at;
        vb->body = body;
        link_at(mp.vesk_blocks, vb);
    } else if (at(p, TOK_KW_CONST) || (at(p, TOK_KW_PUB) && peek_type(p) == TOK_KW_CONST)) {
        bool pub = at(p, TOK_KW_PUB);
        if (pub) advance(p);
        AstFn *f = nullptr;
        // May yield a const, a function made along with it, or both, so each is linked on its own.
        AstConst *c = parse_vesk_const(p, vesk_at, pub, &f);
        if (c) link_at(mp.own.consts, c);
        if (f) link_at(mp.own.functions, f);
    } else {
        error(p, "expected '{', 'fn', or 'const' after @vesk");
    }
}

// '@' and an identifier at module level.
void parse_module_attr(ModuleParser &mp) {
    Parser *p = mp.p;
    advance(p);  // '@'
    SrcPos pos = p->tok.pos;
    // Copied because advance replaces p->tok, while the name is still compared further down the
    // chain.
    const Token name = p->tok;
    // The token after the name, seen before anything is consumed. `runtime` and `host` are
    // built-in only before ';' and '('; in any other position they fall through to the last branch
    // as declared attributes.
    u32 next = peek_type(p);
    Pending &pend = mp.pend;
    if (tok_is(name, "setting")) {
        advance(p);
        if (at(p, TOK_KW_CONST) || (at(p, TOK_KW_PUB) && peek_type(p) == TOK_KW_CONST)) {
            // Set only when a const really follows, so the mark cannot wait for a const further
            // down.
            pend.setting = 1;
        } else {
            soft_error_at(p, pos, "@setting marks a module-level const: `@setting const NAME: T = default;`, T a bool, an integer type, []const u8 or an enum (not a local, a var or a field)");
        }
    } else if (tok_is(name, "runtime") && next == TOK_SEMICOLON) {
        mp.m->runtime = 1;
        mp.m->runtime_at = pos;
        advance(p);
        advance(p);
    } else if (tok_is(name, "windowed")) {
        error(p, "@windowed goes in the root file's #resource region: `#resource` then `@windowed` or `@windowed(cond)`");
        advance(p);
    } else if (tok_is(name, "program_info")) {
        error(p, "@program_info goes in the root file's #resource region: `#resource` then `@program_info { version: \"1.0.0\"; }`");
        advance(p);
        if (at(p, TOK_LBRACE)) {
            // Skips the rejected block with its nested braces, so that its contents are not read
            // as declarations. For `{ a { b } }` the depth goes 1, 2, 1, 0 and the loop stops
            // after the last '}'.
            u32 depth = 0;
            do {
                if (at(p, TOK_LBRACE)) depth++;
                else if (at(p, TOK_RBRACE)) depth--;
                advance(p);
            } while (depth && !at(p, TOK_EOF));
        }
    } else if (tok_is(name, "stack_size")) {
        parse_stack_size(mp, pos);
    } else if (tok_is(name, "host") && next == TOK_LPAREN) {
        parse_host_attr(mp, pos);
    } else if (tok_is(name, "library")) {
        parse_library_attr(mp, pos);
    } else if (tok_is(name, "profile")) {
        parse_profile_attr(mp);
    } else if (tok_is(name, "swizzle")) {
        parse_swizzle_attr(mp, pos);
    } else if (tok_is(name, "link")) {
        parse_link_attr(mp);
    } else if (tok_is(name, "vesk")) {
        parse_vesk_form(mp, pos);
    } else if (tok_is(name, "thread_local")) {
        // The markers from here down only note what was seen. Whether a fitting declaration
        // follows is judged in module_pass, once the next token is known.
        pend.thread_local_ = 1;
        pend.thread_local_at = pos;
        advance(p);
    } else if (tok_is(name, "thread_safe")) {
        pend.thread_safe = 1;
        advance(p);
    } else if (tok_is(name, "any_thread")) {
        pend.any_thread = 1;
        pend.any_thread_at = pos;
        advance(p);
    } else if (tok_is(name, "constant_time")) {
        pend.constant_time = 1;
        advance(p);
    } else if (tok_is(name, "inline")) {
        pend.inline_ = 1;
        advance(p);
        skip_optional(p, TOK_SEMICOLON);
    } else if (tok_is(name, "export")) {
        parse_export_attr(mp);
    } else if (tok_is(name, "keeps")) {
        error(p, "@keeps goes before a function's parameter: `fn f(@keeps s: []const u8)`");
        advance(p);
    } else if (tok_is(name, "public")) {
        error(p, "@public goes before a parameter of a @constant_time function or before a struct field");
        advance(p);
    } else {
        // Any other word is a use of an attribute declared with `attr`, possibly in another
        // module; nothing here checks that it exists.
        parse_module_attr_use(mp, pos);
    }
}

// ---------------------------------------------------------------------------------------------
// Imports

// The last component of an import path, without a final ".vesk".
const char *import_local_name(const char *path, u32 len, u32 *out_len) {
    // The result points into path and is not terminated, so out_len goes with it. For
    // "a/b/util.vesk" start is 4 and n is 9, less 5 for the ending, which gives "util". Both kinds
    // of slash separate.
    u32 start = 0;
    for (u32 i = 0; i < len; i++)
        if (path[i] == '/' || path[i] == '\\') start = i + 1;
    u32 n = len - start;
    // Strictly more than 5, so a component that is just ".vesk" keeps its text and does not become
    // an empty name.
    if (n > 5 && std::memcmp(path + start + n - 5, ".vesk", 5) == 0) n -= 5;
    *out_len = n;
    return path + start;
}

// The bare word `host` is accepted only in the form `import name from host`; the selective form
// passes false and needs a string.
void parse_import_path(Parser *p, AstImport *imp, bool host_allowed) {
    if (at(p, TOK_STRING_LIT)) {
        imp->path = string_lit_inner(p->tok, &imp->path_len);
        advance(p);
    } else if (host_allowed && tok_is(p->tok, "host")) {
        imp->path = "host";
        imp->path_len = 4;
        imp->host = 1;
        advance(p);
    } else {
        // A non-null path, because parse_import passes it on to memchr and to import_local_name.
        imp->path = "";
        error(p, "expected module path string");
    }
}

void parse_import(ModuleParser &mp) {
    Parser *p = mp.p;
    advance(p);  // import
    if (at(p, TOK_STAR)) {
        error(p, "glob imports are not supported; use import { name, ... } from \"...\"");
        advance(p);
        return;
    }
    AstImport *imp = parse_new<AstImport>(p);
    if (!imp) return;
    imp->pos = p->tok.pos;
    if (at(p, TOK_LBRACE)) {
        advance(p);
        // Names gather on the stack up to the limit, then move to an arena array of exactly the
        // number read.
        AstImportSymbol syms[kMaxImportSymbols];
        u32 n = 0;
        while (!at(p, TOK_RBRACE) && !at(p, TOK_EOF) && !p->stop) {
            if (n == kMaxImportSymbols) {
                error(p, "too many selective imports");
                break;
            }
            if (!at(p, TOK_IDENT)) {
                error(p, "expected symbol name");
                break;
            }
            syms[n].name = p->tok.text;
            syms[n].name_len = p->tok.len;
            n++;
            advance(p);
            if (at(p, TOK_COMMA)) {
                advance(p);
            } else if (!at(p, TOK_RBRACE)) {
                error(p, "expected ','");
                break;
            }
        }
        expect(p, TOK_RBRACE, "expected '}'");
        expect(p, TOK_KW_FROM, "expected 'from'");
        parse_import_path(p, imp, false);
        expect(p, TOK_SEMICOLON, "expected ';'");
        // The selective form writes no module name, so it is taken from the path. The other form
        // uses the identifier that was written.
        imp->local = import_local_name(imp->path, imp->path_len, &imp->local_len);
        // An empty list, `import { } from "m"`, is accepted and leaves the import without an
        // array.
        if (n) {
            imp->symbols = vesk_arena_new_array<AstImportSymbol>(p->arena, n);
            if (imp->symbols) {
                std::memcpy(imp->symbols, syms, sizeof(AstImportSymbol) * n);
                imp->symbol_count = n;
            } else {
                parse_out_of_memory(p);
            }
        }
    } else {
        if (at(p, TOK_IDENT)) {
            imp->local = p->tok.text;
            imp->local_len = p->tok.len;
            advance(p);
        } else {
            error(p, "expected module name");
        }
        expect(p, TOK_KW_FROM, "expected 'from'");
        parse_import_path(p, imp, true);
        expect(p, TOK_SEMICOLON, "expected ';'");
    }
    if (!imp->host && std::memchr(imp->path, '#', imp->path_len))
        soft_error_at(p, imp->pos, "a region import (\"module#style\") belongs in a #style region; here import the module itself (\"module\")");
    // Linked even after the soft error about '#', so the rest of the parse still sees the import.
    link_at(mp.imports, imp);
}

// ---------------------------------------------------------------------------------------------
// Refactor and pub blocks

void skip_through_rbrace(Parser *p) {
    while (!at(p, TOK_EOF) && !at(p, TOK_RBRACE)) advance(p);
    if (at(p, TOK_RBRACE)) advance(p);
}

template <typename T>
u32 count_list(const T *first) {
    u32 n = 0;
    for (; first; first = first->next) n++;
    return n;
}

void parse_refactor(ModuleParser &mp) {
    Parser *p = mp.p;
    SrcPos pos = p->tok.pos;
    // A pointer into the source at the word `refactor`. Together with block_end it spans the whole
    // block, while body covers only what lies between the braces.
    const char *block_start = p->tok.text;
    advance(p);
    if (!at(p, TOK_LPAREN)) {
        error(p, "expected '(' after 'refactor'");
        skip_through_rbrace(p);
        return;
    }
    advance(p);
    if (!at(p, TOK_STRING_LIT)) {
        error(p, "expected target path string in refactor(\"...\")");
        skip_through_rbrace(p);
        return;
    }
    AstRefactor *r = parse_new<AstRefactor>(p);
    if (!r) return;
    r->pos = pos;
    r->path = string_lit_inner(p->tok, &r->path_len);
    advance(p);
    expect(p, TOK_RPAREN, "expected ')'");
    expect(p, TOK_LBRACE, "expected '{'");
    // The end of the '{' just consumed, which is where the body's text begins.
    const char *body = p->prev_end_text;
    // A sink of its own sends the declarations to the refactor's lists and not to the module's.
    // They join the module later, in parse_module_with.
    DeclSink sink{};
    sink.functions = &r->fns;
    sink.structs = &r->structs;
    sink.enums = &r->enums;
    sink.taggeds = &r->taggeds;
    sink.consts = &r->consts;
    sink.globals = &r->globals;
    sink.components = &r->components;
    while (!at(p, TOK_RBRACE) && !at(p, TOK_EOF) && !p->stop) {
        // `pub` is accepted before a declaration in the block and skipped.
        if (at(p, TOK_KW_PUB)) {
            advance(p);
            continue;
        }
        if (!parse_block_decl(p, &sink)) {
            error(p, "only declarations are allowed inside refactor block");
            // Moves past the token that fits nothing, or the loop would meet it again.
            advance(p);
        }
    }
    // Measured while the '}' is still current, so the body ends just before it. The pointer test
    // keeps the subtraction from going negative.
    if (body && p->tok.text >= body) {
        r->body = body;
        r->body_len = u32(p->tok.text - body);
    }
    expect(p, TOK_RBRACE, "expected '}' to close refactor block");
    r->block_start = block_start;
    r->block_end = p->prev_end_text;
    // The counts must be taken here. parse_module_with later joins the lists of all refactor
    // blocks through their next pointers, so a walk from r->fns would then run on into the next
    // block's functions. The count is what marks where this block's share ends.
    r->fn_count = count_list(r->fns);
    r->struct_count = count_list(r->structs);
    r->enum_count = count_list(r->enums);
    r->tagged_count = count_list(r->taggeds);
    r->const_count = count_list(r->consts);
    r->global_count = count_list(r->globals);
    r->component_count = count_list(r->components);
    link_at(mp.refactors, r);
}

// Reads nested `pub { }` blocks in one loop with a depth count, all into the module's own lists.
// `pub { fn a() {} pub { fn b() {} } }` goes 1, 2, 1, 0.
void parse_pub_block(ModuleParser &mp) {
    Parser *p = mp.p;
    advance(p);  // '{'
    u32 depth = 1;
    while (depth && !at(p, TOK_EOF) && !p->stop) {
        if (at(p, TOK_RBRACE)) {
            advance(p);
            depth--;
        } else if (at(p, TOK_KW_PUB)) {
            // Peeked before the `pub` is consumed: with a '{' next it opens a nested block,
            // otherwise it is a `pub` before a declaration and is simply skipped.
            bool opens = peek_type(p) == TOK_LBRACE;
            advance(p);
            if (opens) {
                advance(p);
                depth++;
            }
        } else if (!parse_block_decl(p, &mp.own)) {
            error(p, "only declarations are allowed inside pub {} block");
            advance(p);
        }
    }
    // Depth is above 0 only when the loop ended at the end of the file or on a stop.
    if (depth) expect(p, TOK_RBRACE, "expected '}' to close pub block");
}

// ---------------------------------------------------------------------------------------------
// Module thread-local variables

void parse_thread_local_var(ModuleParser &mp, bool pub) {
    Parser *p = mp.p;
    if (pub) soft_error(p, "a @thread_local var can't be pub: other modules reach it through functions of its own");
    // Used up here, so the next `var` is an ordinary global again.
    mp.pend.thread_local_ = 0;
    advance(p);  // var
    AstThreadVar v{};
    // Position and name are taken from the current token before expect_decl_name checks and
    // consumes it.
    v.pos = p->tok.pos;
    v.name = p->tok.text;
    v.name_len = p->tok.len;
    v.mutable_ = 1;
    expect_decl_name(p, "variable");
    if (at(p, TOK_COLON)) {
        advance(p);
        v.type = parse_type(p);
    }
    if (at(p, TOK_EQ)) {
        advance(p);
        v.init = parse_expr(p, 0);
    }
    expect(p, TOK_SEMICOLON, "expected ';'");
    // The type is required, but the variable is still recorded so the rest of the module can be
    // checked.
    if (!v.type) soft_error_at(p, v.pos, "a @thread_local var needs its type written");
    note_threads(p, v.pos);
    AstModule *m = mp.m;
    // Grows by doubling: 8, 16, 32. The old array stays behind in the arena, and if the new one
    // cannot be had the existing variables remain valid.
    if (m->tl_var_count == mp.tl_var_cap) {
        u32 cap = mp.tl_var_cap ? mp.tl_var_cap * 2 : 8;
        AstThreadVar *grown = vesk_arena_new_array<AstThreadVar>(p->arena, cap);
        if (!grown) {
            parse_out_of_memory(p);
            return;
        }
        if (m->tl_var_count) std::memcpy(grown, m->tl_vars, sizeof(AstThreadVar) * m->tl_var_count);
        m->tl_vars = grown;
        mp.tl_var_cap = cap;
    }
    m->tl_vars[m->tl_var_count++] = v;
}

// ---------------------------------------------------------------------------------------------
// The module loop

// After `pub` and '@': a public compile-time function.
void parse_pub_vesk_fn(ModuleParser &mp) {
    // Entered with `pub` consumed and '@' current. Only `@vesk fn` is possible here; `@vesk const`
    // takes its `pub` after the attribute.
    Parser *p = mp.p;
    advance(p);  // '@'
    if (!tok_is(p->tok, "vesk")) {
        error(p, "expected 'vesk' after '@'");
        return;
    }
    advance(p);
    if (!at(p, TOK_KW_FN)) {
        error(p, "expected 'fn' after 'pub @vesk'");
        return;
    }
    drop_constant_time_for_vesk_fn(mp);
    // Points at the `fn` in the source. Together with the end of the last token read it gives src
    // the function's whole text, without the `pub @vesk` in front.
    const char *src = p->tok.text;
    AstFn *f = parse_fn_decl(p, true, false);
    if (!f) return;
    f->comptime = 1;
    f->src = src;
    f->src_len = p->prev_end_text >= src ? u32(p->prev_end_text - src) : 0;
    link_at(mp.own.functions, f);
}

bool starts_fn(u32 type) { return type == TOK_KW_FN || type == TOK_KW_EXTERN; }

// The declaration at the current token.
void dispatch_decl(ModuleParser &mp, bool pub) {
    // `pub` is already consumed and passed in as a flag, so the current token is the declaration's
    // own first word.
    Parser *p = mp.p;
    Pending &pend = mp.pend;
    if (at(p, TOK_KW_EXTERN)) {
        u32 next = peek_type(p);
        if (next == TOK_KW_FN) {
            advance(p);
            AstFn *f = parse_fn_decl(p, pub, true);
            if (!f) return;
            // An extern binds to the library current at this point, so a later @link does not
            // affect it. check_extern_libraries reports those left with none.
            f->link_lib = mp.lib;
            f->link_lib_len = mp.lib_len;
            finish_fn(mp, f);
            return;
        }
        advance(p);
        if (next == TOK_LPAREN) {
            advance(p);
            const char *symbol = nullptr;
            u32 symbol_len = 0;
            if (at(p, TOK_STRING_LIT)) {
                symbol = string_lit_inner(p->tok, &symbol_len);
                advance(p);
            } else {
                error(p, "expected string literal in extern(\"...\")");
            }
            expect(p, TOK_RPAREN, "expected ')'");
            if (at(p, TOK_KW_FN)) {
                AstFn *f = parse_fn_decl(p, pub, true);
                if (!f) return;
                // Set before finish_fn, which replaces it if a pending @export names a symbol.
                f->symbol = symbol;
                f->symbol_len = symbol_len;
                f->link_lib = mp.lib;
                f->link_lib_len = mp.lib_len;
                finish_fn(mp, f);
                return;
            }
        }
        // An `extern` not followed by a function has been consumed, and unless the parse stopped,
        // the switch reads what comes next as a plain declaration.
        if (p->stop) return;
    }
    switch (p->tok.type) {
    case TOK_KW_FN:
        finish_fn(mp, parse_fn_decl(p, pub, false));
        return;
    case TOK_KW_CONST: {
        advance(p);
        // The setting mark goes in as an argument and is cleared right after, so it covers this
        // one const.
        AstConst *c = parse_const_decl(p, pub, pend.setting);
        pend.setting = 0;
        link_at(mp.own.consts, c);
        return;
    }
    case TOK_KW_VAR:
        // The marker splits `var` in two: a thread-local goes to its own array, and any other is a
        // mutable global, read together with `let`.
        if (pend.thread_local_) {
            parse_thread_local_var(mp, pub);
            return;
        }
        [[fallthrough]];
    case TOK_KW_LET: {
        bool mutable_ = at(p, TOK_KW_VAR);
        advance(p);
        link_at(mp.own.globals, parse_global_decl(p, pub, mutable_));
        return;
    }
    case TOK_KW_STRUCT: {
        advance(p);
        u32 n = 0;
        // Taken before the struct is parsed, which empties the pending list early and gives the
        // parser an arena copy.
        AstAttrUse *uses = take_attr_uses(mp, &n);
        // The swizzles are passed as a pointer to pend's own array, or null when there are none.
        // The count is reset after the call, and the slots are then overwritten by the next
        // @swizzle.
        AstStruct *s = parse_struct_decl(p, pub, uses, n, pend.swizzle_count ? pend.swizzles : nullptr,
                                         pend.swizzle_count);
        pend.swizzle_count = 0;
        link_at(mp.own.structs, s);
        return;
    }
    case TOK_KW_ENUM:
        advance(p);
        link_at(mp.own.enums, parse_enum_decl(p, pub));
        return;
    case TOK_KW_TAGGED:
        advance(p);
        link_at(mp.own.taggeds, parse_tagged_decl(p, pub));
        return;
    case TOK_KW_UNION:
        advance(p);
        link_at(mp.own.unions, parse_union_decl(p, pub));
        return;
    case TOK_KW_COMPONENT:
        if (AstComponent *c = parse_component_of_module(p, pub)) link_at(mp.own.components, c);
        return;
    case TOK_KW_THREAD: {
        advance(p);
        u32 n = 0;
        AstAttrUse *uses = take_attr_uses(mp, &n);
        link_at(mp.own.threads, parse_thread_decl(p, pub, uses, n));
        return;
    }
    case TOK_KW_TYPE:
        advance(p);
        link_at(mp.own.aliases, parse_alias_decl(p, pub));
        return;
    case TOK_KW_ATTR:
        advance(p);
        link_at(mp.own.attrs, parse_attr_decl(p, pub));
        return;
    case TOK_HASH:
        error(p, "region markers (#code, #test, etc.) must be handled before parsing; this file may need region splitting");
        advance(p);
        return;
    default:
        break;
    }
    // `co` is an ordinary identifier that means something only before `fn`, so the next token is
    // checked as well.
    if (tok_is(p->tok, "co") && peek_type(p) == TOK_KW_FN) {
        advance(p);
        AstFn *f = parse_fn_decl(p, pub, false);
        if (!f) return;
        // Set before finish_fn, which looks at it to refuse @any_thread.
        f->co = 1;
        finish_fn(mp, f);
        return;
    }
    error(p, "unexpected token at module level");
    // The unexpected token has to be passed, or the next pass would start on it again.
    if (!at(p, TOK_EOF)) advance(p);
}

// One pass of the module loop; false when the loop must end.
bool module_pass(ModuleParser &mp) {
    // The order of the checks is the rule here: attributes that do not fit are reported and
    // dropped before the declaration they precede is parsed, so they cannot drift on to a later
    // one.
    Parser *p = mp.p;
    Pending &pend = mp.pend;
    if (p->shader_mode) {
        StageResult r = parse_stage_fn(mp);
        if (r != STAGE_ABSENT) return r == STAGE_PARSED;
    }
    if (pend.use_count) {
        u32 t = p->tok.type;
        u32 next = t == TOK_KW_PUB ? peek_type(p) : 0;
        // Another '@' is allowed, since attributes can be stacked. For the rest, `pub` is looked
        // through to the word behind it.
        bool fits = t == TOK_AT || t == TOK_KW_FN || t == TOK_KW_STRUCT || t == TOK_KW_EXTERN ||
                    t == TOK_KW_THREAD ||
                    (t == TOK_KW_PUB && (next == TOK_KW_FN || next == TOK_KW_EXTERN ||
                                         next == TOK_KW_STRUCT || next == TOK_KW_THREAD));
        if (!fits) {
            soft_error_at(p, pend.uses[0].pos, "an attribute goes before a function or a struct (or a field or variant inside one)");
            // Dropped after one message at the first use; the declaration itself is then parsed as
            // if it had no attributes.
            pend.use_count = 0;
        }
    }
    if (at(p, TOK_AT)) {
        if (vesk_scanner_peek(p->scanner).type == TOK_IDENT) {
            parse_module_attr(mp);
            return true;
        }
        while (!at(p, TOK_EOF) && !at(p, TOK_SEMICOLON) && !at(p, TOK_LBRACE)) advance(p);
        // An '@' with no word after it skips ahead to a ';', a '{' or the end. A ';' is consumed,
        // while a '{' is left for the next pass.
        skip_optional(p, TOK_SEMICOLON);
        return true;
    }
    u32 t = p->tok.type;
    u32 next = t == TOK_KW_PUB ? peek_type(p) : 0;
    if (pend.constant_time && !starts_fn(t) && !(t == TOK_KW_PUB && starts_fn(next))) {
        error(p, "@constant_time goes before a function: `@constant_time fn f(...)`");
        pend.constant_time = 0;
        return true;
    }
    // An identifier is let through because `co fn` begins with one, and finish_fn has its own
    // message for that case.
    if (pend.any_thread && t != TOK_IDENT && !starts_fn(t) && !(t == TOK_KW_PUB && starts_fn(next))) {
        soft_error_at(p, pend.any_thread_at, "@any_thread goes before a function: `@any_thread fn f(...)`");
        pend.any_thread = 0;
    }
    if (at(p, TOK_KW_REFACTOR)) {
        parse_refactor(mp);
        return true;
    }
    if (at(p, TOK_KW_IMPORT)) {
        parse_import(mp);
        return true;
    }
    bool pub = false;
    if (at(p, TOK_KW_PUB)) {
        pub = true;
        advance(p);
    }
    // Checked after `pub` is consumed, so `pub var` still counts as a var here;
    // parse_thread_local_var then reports the `pub`.
    if (pend.thread_local_ && !at(p, TOK_KW_VAR)) {
        soft_error_at(p, pend.thread_local_at, "@thread_local goes on a module `var` (a `let` never changes, so every thread can share it)");
        pend.thread_local_ = 0;
    }
    if (pub && at(p, TOK_AT)) {
        parse_pub_vesk_fn(mp);
        return true;
    }
    if (pub && at(p, TOK_LBRACE)) {
        parse_pub_block(mp);
        return true;
    }
    dispatch_decl(mp, pub);
    return true;
}

// ---------------------------------------------------------------------------------------------
// After the loop

template <typename T>
void append_chain(T **&tail, T *first) {
    // An empty chain leaves the tail where it is. Otherwise the tail moves to the last node's
    // next, ready for another chain.
    if (!first) return;
    *tail = first;
    while (first->next) first = first->next;
    tail = &first->next;
}

// Methods are passed over: a method named `cancel` does not hide the runtime's function.
bool has_plain_fn_named(const AstModule *m, const char *name) {
    for (const AstFn *f = m->functions; f; f = f->next)
        if (!f->receiver && same(f->name, f->name_len, name)) return true;
    return false;
}

// TaskHandle and cancel name the threads module's declarations unless the module has its own.
void rewrite_thread_names(Parser *p, AstModule *m) {
    // The parser only recorded these places, because a module may declare its own type after using
    // the name. The question can be answered now that all declarations are known. A name the
    // module does not declare becomes `__threads.` plus the name.
    for (u32 i = 0; i < p->task_type_ref_count; i++) {
        TypeRef *t = p->task_type_refs[i];
        if (!t || t->kind != TYPE_NAMED) continue;
        if (module_declares_type(m, t->named.name, t->named.name_len)) continue;
        const char *name = parse_fmt(p, "__threads.%.*s", int(t->named.name_len), t->named.name);
        if (!name) {
            parse_out_of_memory(p);
            return;
        }
        t->named.name = name;
        t->named.name_len = u32(std::strlen(name));
        note_threads(p, t->pos);
    }
    // Each question walks the module's declarations: asked only when there is something to rewrite.
    if (p->task_lit_count && !module_declares_type(m, "TaskHandle", 10)) {
        for (u32 i = 0; i < p->task_lit_count; i++) {
            AstExpr *lit = p->task_lits[i];
            if (!lit || lit->kind != EXPR_STRUCT_LIT) continue;
            u32 n = lit->struct_lit.field_count;
            // One more slot than the literal has fields. The sum is done in 64 bits so that the
            // largest count cannot wrap to 0.
            AstFieldInit *fields = vesk_arena_new_array<AstFieldInit>(p->arena, u64(n) + 1);
            if (!fields) {
                parse_out_of_memory(p);
                return;
            }
            // `TaskHandle{ x: 1 }` is rebuilt as a literal of type `__threads` whose first field
            // entry is the bare name TaskHandle, with x moved to the second place. The count goes
            // from 1 to 2.
            fields[0].name = "TaskHandle";
            fields[0].name_len = 10;
            if (n && lit->struct_lit.fields) std::memcpy(fields + 1, lit->struct_lit.fields, sizeof(AstFieldInit) * n);
            lit->struct_lit.type = "__threads";
            lit->struct_lit.type_len = 9;
            lit->struct_lit.fields = fields;
            lit->struct_lit.field_count = n + 1;
            note_threads(p, lit->pos);
        }
    }
    if (p->cancel_call_count && !has_plain_fn_named(m, "cancel")) {
        for (u32 i = 0; i < p->cancel_call_count; i++) {
            AstExpr *call = p->cancel_calls[i];
            if (!call || call->kind != EXPR_CALL) continue;
            // A whole call is built just to get its callee. The original call keeps its own
            // arguments and position.
            AstExpr *replacement = threads_call(p, call->pos, "cancel_task", nullptr, 0);
            if (replacement) call->call.callee = replacement->call.callee;
        }
    }
}

bool is_syscall_stub(const AstFn *f) {
    // Accepts exactly `__syscall1` to `__syscall6`: nine fixed characters and one digit. The
    // length test comes first and keeps the reads inside the name.
    return f->name_len == 10 && std::memcmp(f->name, "__syscall", 9) == 0 && f->name[9] >= '1' &&
           f->name[9] <= '6';
}

// With @link in the module, every extern must have come after one.
void check_extern_libraries(Parser *p, const AstModule *m) {
    // A module with no link at all, or one marked @runtime, is not held to the rule.
    if ((!m->links && !m->emits_link) || m->runtime) return;
    for (const AstFn *f = m->functions; f; f = f->next) {
        // Functions that exist only at compile time or were not written by the user as plain
        // externs have no library to name, so they are passed over.
        if (!f->extern_ || f->link_lib || f->comptime || f->synthesized || f->test_intrinsic ||
            f->extern_stub || is_syscall_stub(f))
            continue;
        char msg[400];
        std::snprintf(msg, sizeof msg,
                      "extern fn '%.*s' has no library: an extern binds to the @link written last "
                      "before it (an `@emit @link` holds only for the externs its own @vesk block emits)",
                      int(f->name_len > 100 ? 100 : f->name_len), f->name ? f->name : "");
        const char *kept = parse_fmt(p, "%s", msg);
        // A soft error, so the loop goes on and reports each extern without a library. The
        // formatted copy is preferred; the stack buffer stands in if it could not be made.
        soft_error_at(p, f->pos, kept ? kept : msg);
    }
}

// A function the stream may take is finished where it stands: nothing after the parse (the
// threads and coroutine rewriting, the extern check, another region) would change it.
bool streamable(const AstFn *f) {
    // `cancel` is refused by name because rewrite_thread_names later searches the module's list
    // for it, and a function the stream took is no longer in that list.
    return !f->co && !f->comptime && !f->extern_ && !f->any_thread && !f->shader_stage && !f->asm_ &&
           !f->synthesized && !f->test_intrinsic && !same(f->name, f->name_len, "cancel");
}

// What a module pass started from, to tell whether all it made is one function.
struct PassStart {
    DeclSink own;  // the tails of the module's lists
    AstImport **imports;
    AstLink **links;
    AstVeskBlock **vesk_blocks;
    AstRefactor **refactors;
    // The arena's position before the pass; everything allocated after it belongs to the pass.
    ArenaMark mark;
    AstTrUse **tr_uses_tail;
    u32 counts[5];  // the parser's records of nodes it rewrites after the loop
    const void *arrays[5];  // and where they are
    u8 uses_threads;
    u32 tl_var_count;
};

// Fills both arrays in one fixed order, used before and after a pass so that each entry is
// compared with its own earlier value.
void parser_counts(const Parser *p, u32 *out, const void **arrays) {
    out[0] = p->task_type_ref_count;
    out[1] = p->task_lit_count;
    out[2] = p->cancel_call_count;
    out[3] = p->splice_count;
    out[4] = p->tpl_ctx_count;
    arrays[0] = p->task_type_refs;
    arrays[1] = p->task_lits;
    arrays[2] = p->cancel_calls;
    arrays[3] = p->splices;
    arrays[4] = p->tpl_ctx;
}

void pass_start(const ModuleParser &mp, PassStart *s) {
    const Parser *p = mp.p;
    // Copying the tails is enough to detect additions: appending to a list moves its tail, so an
    // equal tail means nothing was added.
    s->own = mp.own;
    s->imports = mp.imports;
    s->links = mp.links;
    s->vesk_blocks = mp.vesk_blocks;
    s->refactors = mp.refactors;
    // Taken before the pass allocates anything, so that a release can give back the whole function
    // at once.
    s->mark = vesk_arena_mark(p->arena);
    s->tr_uses_tail = p->tr_uses_tail;
    parser_counts(p, s->counts, s->arrays);
    s->uses_threads = p->uses_threads;
    s->tl_var_count = mp.m->tl_var_count;
}

// After a module pass: a plain function that is all the pass made goes to the stream, and its
// records are released.
void offer_to_stream(ModuleParser &mp, const PassStart &s) {
    Parser *p = mp.p;
    FnStream *stream = p->fn_stream;
    AstFn **before = s.own.functions;
    // A pass that added no function, such as an import or an attribute, has nothing to offer and
    // does not stop the stream.
    if (mp.own.functions == before) return;
    // The old tail is the slot where the first new function was linked.
    AstFn *f = *before;
    u32 counts[5];
    const void *arrays[5];
    parser_counts(p, counts, arrays);
    const DeclSink &a = mp.own, &b = s.own;
    // True when the pass added exactly one function and nothing else. The new tail has to sit
    // right behind f, and the other lists and records must be as they were, since releasing the
    // arena would otherwise leave them pointing at freed nodes. Addresses are compared besides
    // counts because an array can move without its count changing.
    bool alone = !p->failed && f && !f->next && mp.own.functions == &f->next && a.consts == b.consts &&
                 a.globals == b.globals && a.structs == b.structs && a.enums == b.enums &&
                 a.taggeds == b.taggeds && a.unions == b.unions && a.aliases == b.aliases &&
                 a.attrs == b.attrs && a.threads == b.threads && a.components == b.components &&
                 mp.imports == s.imports && mp.links == s.links && mp.vesk_blocks == s.vesk_blocks &&
                 mp.refactors == s.refactors && p->tr_uses_tail == s.tr_uses_tail &&
                 std::memcmp(counts, s.counts, sizeof counts) == 0 &&
                 std::memcmp(arrays, s.arrays, sizeof arrays) == 0 && p->uses_threads == s.uses_threads &&
                 mp.m->tl_var_count == s.tl_var_count;
    // take is called only when the first two tests pass, and it may still refuse. Any refusal ends
    // streaming for the rest of the module, and this function then stays in the list like those
    // after it.
    if (!alone || !streamable(f) || !stream->take(stream->user, f)) {
        stream->stopped = 1;
        return;
    }
    *before = nullptr;
    // The function is unlinked and the tail moved back before the release, because the tail
    // pointed into the function itself. After the release f is gone, so take must be finished with
    // it when it returns.
    mp.own.functions = before;
    vesk_arena_release(p->arena, s.mark);
    stream->taken++;
}

bool has_coroutine(const AstModule *m) {
    for (const AstFn *f = m->functions; f; f = f->next)
        if (f->co) return true;
    // Component methods hang off their component and not the module's function list, so they are
    // searched separately.
    for (const AstComponent *c = m->components; c; c = c->next)
        for (const AstFn *f = c->methods; f; f = f->next)
            if (f->co) return true;
    return false;
}

AstModule *parse_module_with(Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user, bool shader_mode,
                             u32 profile, bool generated, FnStream *stream) {
    // The parser and ModuleParser live on this stack frame; what the caller gets back lives in the
    // arena. Null means the parse failed.
    Parser parser;
    parser_init(&parser, arena, scanner, diag_fn, user);
    Parser *p = &parser;
    p->fn_stream = stream;
    p->shader_mode = shader_mode;
    p->generated = generated;
    // The caller's profile is the starting value, and an @profile in the module can still change
    // it.
    p->t0 = profile == PROFILE_T0;
    AstModule *m = parse_new<AstModule>(p);
    if (!m) return nullptr;
    m->path = vesk_arena_pos_path(arena, p->tok.pos);
    m->arena = arena;
    m->profile = profile;

    ModuleParser mp{};
    mp.p = p;
    mp.m = m;
    // Each tail starts at the matching list head in the module, so the first append sets the head.
    mp.own.functions = &m->functions;
    mp.own.consts = &m->consts;
    mp.own.globals = &m->globals;
    mp.own.structs = &m->structs;
    mp.own.enums = &m->enums;
    mp.own.taggeds = &m->taggeds;
    mp.own.unions = &m->unions;
    mp.own.aliases = &m->aliases;
    mp.own.attrs = &m->attrs;
    mp.own.threads = &m->threads;
    mp.own.components = &m->components;
    mp.imports = &m->imports;
    mp.links = &m->links;
    mp.vesk_blocks = &m->vesk_blocks;
    mp.refactors = &m->refactors;
    mp.first_pos = p->tok.pos;

    while (!at(p, TOK_EOF) && !p->stop) {
        // Without a stream, or once it has stopped, the pass runs without the bookkeeping around
        // it.
        if (!stream || stream->stopped) {
            if (!module_pass(mp)) break;
            continue;
        }
        PassStart start;
        pass_start(mp, &start);
        bool more = module_pass(mp);
        offer_to_stream(mp, start);
        if (!more) break;
    }
    // The passes below see every function of the module: one that needs them has the taken
    // functions read again.
    if (stream && stream->taken &&
        (m->refactors || m->threads || m->tl_var_count || p->uses_threads || p->task_type_ref_count ||
         p->task_lit_count || p->cancel_call_count || has_coroutine(m)))
        stream->spoiled = 1;

    // Refactor declarations also become the module's own, after everything declared outside the
    // blocks. It has to happen before the passes below, which search and check the module's lists.
    // The refactor keeps its heads and counts.
    for (AstRefactor *r = m->refactors; r; r = r->next) {
        append_chain(mp.own.functions, r->fns);
        append_chain(mp.own.structs, r->structs);
        append_chain(mp.own.enums, r->enums);
        append_chain(mp.own.taggeds, r->taggeds);
        append_chain(mp.own.consts, r->consts);
        append_chain(mp.own.globals, r->globals);
        append_chain(mp.own.components, r->components);
    }
    // The injected import needs a position, and the module's first token serves for it.
    if (p->needs_conv && !vesk_add_float_fmt_import(arena, m, mp.first_pos)) parse_out_of_memory(p);
    if (p->tr_uses) {
        m->tr_uses = p->tr_uses;
        vesk_add_locale_import(arena, m, p->tr_uses->text.pos);
    }
    // Runs before uses_threads is read below, since rewriting a name can be the module's first use
    // of threads. Generated source is left with its names as written.
    if (!generated) rewrite_thread_names(p, m);
    // Must be set before check_extern_libraries, which treats an emitted link like a written one.
    if (p->emitted_link) m->emits_link = 1;
    check_extern_libraries(p, m);
    if ((m->threads || m->tl_var_count || p->uses_threads) && !p->failed &&
        !vesk_threads_desugar(arena, m, diag_fn, user))
        p->failed = 1;
    if (p->uses_threads) vesk_add_threads_import(arena, m, p->threads_pos);
    // The coroutine desugaring runs only on a module that has come through everything before it.
    if (p->failed) return nullptr;
    if (!vesk_coroutines_desugar(arena, m, diag_fn, user)) return nullptr;
    return p->failed ? nullptr : m;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entries

AstModule *parse_module(Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user, bool shader_mode,
                        u32 profile, bool generated) {
    return parse_module_with(arena, scanner, diag_fn, user, shader_mode, profile, generated, nullptr);
}

AstModule *vesk_parse_streamed(Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user, FnStream *stream) {
    // The returned module lacks the functions the stream took. When stream->spoiled is set, a
    // whole-module pass needed them and they have to be read again.
    return parse_module_with(arena, scanner, diag_fn, user, false, PROFILE_T2, false, stream);
}

AstModule *vesk_parse(Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user) {
    return parse_module(arena, scanner, diag_fn, user, false, PROFILE_T2, false);
}

AstModule *vesk_parse_generated(Arena *arena, Scanner *scanner, DiagFn diag_fn, void *user) {
    // Differs from vesk_parse in the last argument alone, which leaves TaskHandle and cancel
    // unrewritten.
    return parse_module(arena, scanner, diag_fn, user, false, PROFILE_T2, true);
}
