// The refactor command. Which names a piece of code uses is decided on the syntax tree alone,
// by name, without types. Every target is judged before anything is written, every file is
// written whole through a temporary file, and the source is rewritten last.
#include "cmd_refactor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli.h"
#include "cmd_check.h"
#include "compile/diag_buffer.h"
#include "front/arena.h"
#include "front/paths.h"
#include "front/platform.h"
#include "front/refactor_check.h"
#include "front/walk_stack.h"
#include "load.h"
#include "root_load.h"

namespace {

// A target path longer than this is refused rather than cut.
constexpr u64 kTargetMax = 1024;
// Names the new imports from one file may list, over as many statements as the parser needs.
constexpr u64 kImportNamesMax = 256;

// A borrowed piece of text with its length: nothing is copied and no zero byte ends it, so it must
// not outlive the syntax tree or the source text it points into.
struct Name {
    const char *text;
    u32 len;
};

// The length test comes first, and two empty names are equal without reaching memcmp, so a null
// pointer with length 0 can be compared.
bool same(const char *a, u32 a_len, const char *b, u32 b_len) {
    return a_len == b_len && (a_len == 0 || std::memcmp(a, b, a_len) == 0);
}

// ASCII only: a byte of 128 or more, as in a multi-byte UTF-8 character, does not count as part of
// an identifier.
bool ident_byte(char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_sep(char c) { return vesk_path_is_sep(c, kHostPathRules); }

// Keeps the order in which names first appear, which becomes their order in the import statements
// written from the list. The search is linear, so the lists are expected to stay short.
void add_once(std::vector<Name> &names, const char *text, u32 len) {
    for (const Name &n : names)
        if (same(n.text, n.len, text, len)) return;
    names.push_back(Name{text, len});
}

bool listed(const std::vector<Name> &names, const char *text, u32 len) {
    for (const Name &n : names)
        if (same(n.text, n.len, text, len)) return true;
    return false;
}

// A type or value name as written matches a name when it is that name, or is qualified by it
// ("io.File" is reached through the import "io").
bool name_matches(const char *text, u32 len, const char *name, u32 name_len) {
    // An empty name matches nothing. The byte after the prefix decides the rest: with the name
    // "io", "io.File" matches through its dot while "ios.File" does not. The reverse does not
    // hold, as a text shorter than the name is refused.
    if (!text || !name_len || len < name_len || std::memcmp(text, name, name_len) != 0) return false;
    return len == name_len || text[name_len] == '.';
}

// ---------------------------------------------------------------------------------------------
// Which names code and types use

// The named types a type refers to, through pointers, slices, arrays, optionals, both sides of a
// fallible and a function pointer's parameters and result; each name once.
void collect_type_names(const TypeRef *type, std::vector<Name> &names) {
    // An explicit stack takes the place of recursion, so a deeply nested type cannot exhaust the
    // call stack. A null type leaves the stack empty and adds no names.
    WalkStack<const TypeRef *> stack;
    if (type) stack.push(type);
    const TypeRef *t;
    while (stack.pop(&t)) {
        switch (t->kind) {
        case TYPE_PTR: if (t->ptr.inner) stack.push(t->ptr.inner); break;
        case TYPE_SLICE: if (t->slice.elem) stack.push(t->slice.elem); break;
        case TYPE_ARRAY: if (t->array.elem) stack.push(t->array.elem); break;
        case TYPE_OPTIONAL: if (t->optional.inner) stack.push(t->optional.inner); break;
        case TYPE_FALLIBLE:
            if (t->fallible.err) stack.push(t->fallible.err);
            if (t->fallible.ok) stack.push(t->fallible.ok);
            break;
        case TYPE_FNPTR:
            if (t->fnptr.ret) stack.push(t->fnptr.ret);
            // Parameters are pushed last to first and after the result, so they are popped in
            // written order: a function pointer taking A and B and returning C adds A, B, C.
            if (t->fnptr.params)
                for (u32 i = t->fnptr.param_count; i-- > 0;)
                    if (t->fnptr.params[i]) stack.push(t->fnptr.params[i]);
            break;
        case TYPE_NAMED:
            if (t->named.name) add_once(names, t->named.name, t->named.name_len);
            break;
        default: break;
        }
    }
}

// Compares with name_matches, so a type "io.File" counts as a use of the import "io" as well as of
// the full name "io.File".
bool type_uses(const TypeRef *type, const char *name, u32 len) {
    std::vector<Name> names;
    collect_type_names(type, names);
    for (const Name &n : names)
        if (name_matches(n.text, n.len, name, len)) return true;
    return false;
}

// The search for one name through statements and expressions: an identifier, a struct literal's
// type, a match arm's type or a type written in the code that is the name (or is qualified by
// it). Iterative: expression chains nest as deep as the input makes them.
struct UseSearch {
    const char *name = nullptr;
    u32 len = 0;
    // Once set it is not cleared, and run stops at the next turn of its loop. A UseSearch
    // therefore serves one name and one run.
    bool found = false;

    // K_STMT stands for one statement by itself and K_STMTS for a statement with all that follow
    // it through next. Using K_STMTS for a lone body would search its siblings too.
    enum Kind : u8 { K_EXPR, K_STMT, K_STMTS };
    struct Item {
        u8 kind;
        const void *node;
    };
    WalkStack<Item> stack;

    // Null nodes are dropped here, so the cases below can push optional children, such as a
    // missing else branch or return value, without testing them.
    void push(u8 kind, const void *node) {
        if (node) stack.push(Item{kind, node});
    }
    // Pushes from the last item to the first, so the stack gives them back in written order.
    void push_exprs(AstExpr *const *items, u32 count) {
        if (items)
            for (u32 i = count; i-- > 0;) push(K_EXPR, items[i]);
    }
    // A type is searched at once with a stack of its own instead of being queued, which is why no
    // item kind exists for types.
    void type(const TypeRef *t) {
        if (!found && type_uses(t, name, len)) found = true;
    }

    void expr(const AstExpr *e) {
        switch (e->kind) {
        // An identifier must equal the name in full, with no qualified form. Scopes are not
        // followed, so a local variable or parameter of the same name counts as a use too.
        case EXPR_IDENT: found = found || same(e->ident.name, e->ident.name_len, name, len); break;
        case EXPR_BINARY: push(K_EXPR, e->binary.right); push(K_EXPR, e->binary.left); break;
        case EXPR_UNARY: push(K_EXPR, e->unary.operand); break;
        // Looks at the object and not at the field's own name: in "io.read" the identifier "io" is
        // a use, while "read" is not compared with anything.
        case EXPR_FIELD: push(K_EXPR, e->field.object); break;
        // Both kinds keep their type and operand in the cast member, so one case serves them.
        case EXPR_CAST: case EXPR_IS: type(e->cast.type); push(K_EXPR, e->cast.expr); break;
        case EXPR_UNWRAP: push(K_EXPR, e->unwrap.operand); break;
        case EXPR_CALL: push_exprs(e->call.args, e->call.arg_count); push(K_EXPR, e->call.callee); break;
        case EXPR_INDEX: push(K_EXPR, e->index.index); push(K_EXPR, e->index.object); break;
        case EXPR_PIPE: push(K_EXPR, e->pipe.right); push(K_EXPR, e->pipe.left); break;
        case EXPR_OR_RETURN: push(K_EXPR, e->or_return.return_val); push(K_EXPR, e->or_return.expr); break;
        case EXPR_STRUCT_LIT:
            if (name_matches(e->struct_lit.type, e->struct_lit.type_len, name, len)) found = true;
            if (e->struct_lit.fields)
                for (u32 i = e->struct_lit.field_count; i-- > 0;) push(K_EXPR, e->struct_lit.fields[i].value);
            break;
        case EXPR_OR_BLOCK: push(K_STMT, e->or_block.block); push(K_EXPR, e->or_block.expr); break;
        case EXPR_BUILTIN: type(e->builtin.type_arg); push_exprs(e->builtin.args, e->builtin.arg_count); break;
        case EXPR_INTERP: push_exprs(e->interp.parts, e->interp.part_count); break;
        case EXPR_ARRAY_LIT: push_exprs(e->array_lit.elems, e->array_lit.elem_count); break;
        case EXPR_DISPATCH: push_exprs(e->dispatch.args, e->dispatch.arg_count); push(K_EXPR, e->dispatch.object); break;
        case EXPR_IF_EXPR:
            push(K_EXPR, e->if_expr.else_);
            push(K_EXPR, e->if_expr.then);
            push(K_EXPR, e->if_expr.cond);
            break;
        case EXPR_TYPE_EXPR: type(e->type_expr.type); break;
        case EXPR_ASYNC_CALL: push(K_EXPR, e->async_call.call); break;
        default: break;
        }
    }

    void stmt(const AstStmt *s) {
        switch (s->kind) {
        case STMT_EXPR: push(K_EXPR, s->expr.expr); break;
        case STMT_LET: case STMT_VAR: case STMT_CONST:
            type(s->let.type);
            push(K_EXPR, s->let.init);
            break;
        case STMT_RETURN: push(K_EXPR, s->return_.value); break;
        case STMT_IF: push(K_STMT, s->if_.else_); push(K_STMT, s->if_.then); push(K_EXPR, s->if_.cond); break;
        case STMT_WHILE: push(K_STMT, s->while_.body); push(K_EXPR, s->while_.cond); break;
        case STMT_FOR: push(K_STMT, s->for_.body); push(K_EXPR, s->for_.iterable); break;
        case STMT_MATCH:
            if (s->match.arms)
                for (u32 i = s->match.arm_count; i-- > 0;) {
                    const AstMatchArm &arm = s->match.arms[i];
                    // An arm's type is plain text rather than a TypeRef, so it is compared
                    // directly; the arm's body is queued like any other statement.
                    if (name_matches(arm.type, arm.type_len, name, len)) found = true;
                    push(K_STMT, arm.body);
                }
            push(K_EXPR, s->match.value);
            break;
        case STMT_BLOCK: push(K_STMTS, s->block.stmts); break;
        case STMT_VESK_BLOCK: push(K_STMTS, s->vesk_block.stmts); break;
        case STMT_DEFER: push(K_STMT, s->defer.stmt); break;
        case STMT_ERRDEFER: push(K_STMT, s->errdefer.stmt); break;
        case STMT_ASSIGN: push(K_EXPR, s->assign.value); push(K_EXPR, s->assign.target); break;
        case STMT_YIELD: push(K_EXPR, s->yield.from); break;
        default: break;
        }
    }

    bool run() {
        Item item;
        while (!found && stack.pop(&item)) {
            switch (item.kind) {
            case K_EXPR: expr(static_cast<const AstExpr *>(item.node)); break;
            case K_STMT: stmt(static_cast<const AstStmt *>(item.node)); break;
            case K_STMTS: {
                const AstStmt *s = static_cast<const AstStmt *>(item.node);
                // The rest of the list goes under the children of this statement, so one statement
                // is finished before the next begins. A long list thus keeps one waiting item on
                // the stack instead of one for each statement.
                push(K_STMTS, s->next);
                stmt(s);
                break;
            }
            }
        }
        // A search the heap cut short answers yes: an import kept too many does no harm.
        return found || stack.failed;
    }
};

// Searches this one statement and what it contains, not the statements linked after it; a block
// body brings in its own list through STMT_BLOCK.
bool stmt_uses_ident(const AstStmt *body, const char *name, u32 len) {
    UseSearch s;
    s.name = name;
    s.len = len;
    s.push(UseSearch::K_STMT, body);
    return s.run();
}

// A null expression gives false, because push drops it and the loop has nothing to pop. Callers
// rely on this for defaults and initial values that were not written.
bool expr_uses_ident(const AstExpr *expr, const char *name, u32 len) {
    UseSearch s;
    s.name = name;
    s.len = len;
    s.push(UseSearch::K_EXPR, expr);
    return s.run();
}

// A run of `count` entries of a module list from `first` on.
template <typename T, typename F>
void each_of_run(T *first, u32 count, F f) {
    // The count ends the run, not a null next: a block's declarations sit in the same linked list
    // as the rest of the module's, so the last one may lead on to a declaration outside the block.
    // A null first makes no calls.
    for (u32 i = 0; first && i < count; i++, first = first->next) f(first);
}

// Looks at the body alone. The types of the result and the parameters need type_uses or
// fn_type_names beside it, and a function without a body uses nothing here.
bool fn_uses(const AstFn *f, const char *name, u32 len) { return f->body && stmt_uses_ident(f->body, name, len); }

// Covers code only: methods, property defaults, and the initial values of variables and states.
// The declared types of properties and variables are left to the callers, which look at them
// separately.
bool component_uses(const AstComponent *c, const char *name, u32 len) {
    for (const AstFn *m = c->methods; m; m = m->next)
        if (fn_uses(m, name, len)) return true;
    for (u32 i = 0; c->props && i < c->prop_count; i++)
        if (expr_uses_ident(c->props[i].default_, name, len)) return true;
    for (u32 i = 0; c->vars && i < c->var_count; i++)
        if (expr_uses_ident(c->vars[i].init, name, len)) return true;
    for (u32 i = 0; c->states && i < c->state_count; i++)
        if (expr_uses_ident(c->states[i].init, name, len)) return true;
    return false;
}

// Whether the block's code uses the name: its functions' bodies, its components' methods and
// initial values, and the initial values of its consts and module variables.
bool refactor_uses_ident(const AstRefactor *b, const char *name, u32 len) {
    // each_of_run cannot be left early, so the flag comes first in each test: once it is true, the
    // remaining calls skip the search and cost almost nothing.
    bool used = false;
    each_of_run(b->fns, b->fn_count, [&](const AstFn *f) { used = used || fn_uses(f, name, len); });
    each_of_run(b->components, b->component_count,
                [&](const AstComponent *c) { used = used || component_uses(c, name, len); });
    each_of_run(b->consts, b->const_count, [&](const AstConst *c) { used = used || expr_uses_ident(c->init, name, len); });
    each_of_run(b->globals, b->global_count,
                [&](const AstConst *g) { used = used || expr_uses_ident(g->init, name, len); });
    return used;
}

// A component counts as a type here and is absent from refactor_defines_value. The comparison is
// exact, so a qualified name such as "io.File" is not taken for a block's own "File".
bool refactor_defines_type(const AstRefactor *b, const char *name, u32 len) {
    bool found = false;
    each_of_run(b->structs, b->struct_count, [&](const AstStruct *s) { found = found || same(s->name, s->name_len, name, len); });
    each_of_run(b->enums, b->enum_count, [&](const AstEnum *e) { found = found || same(e->name, e->name_len, name, len); });
    each_of_run(b->taggeds, b->tagged_count, [&](const AstTagged *t) { found = found || same(t->name, t->name_len, name, len); });
    each_of_run(b->components, b->component_count,
                [&](const AstComponent *c) { found = found || same(c->name, c->name_len, name, len); });
    return found;
}

// Whether a function, module variable or const of the block has the name.
bool refactor_defines_value(const AstRefactor *b, const char *name, u32 len) {
    bool found = false;
    each_of_run(b->fns, b->fn_count, [&](const AstFn *f) { found = found || same(f->name, f->name_len, name, len); });
    each_of_run(b->consts, b->const_count, [&](const AstConst *c) { found = found || same(c->name, c->name_len, name, len); });
    each_of_run(b->globals, b->global_count, [&](const AstConst *g) { found = found || same(g->name, g->name_len, name, len); });
    return found;
}

// Reads the signature only; types written inside the body are found by UseSearch when the body is
// searched for a name.
void fn_type_names(const AstFn *f, std::vector<Name> &names) {
    collect_type_names(f->ret, names);
    for (u32 i = 0; f->params && i < f->param_count; i++) collect_type_names(f->params[i].type, names);
}

// The named types a block's declarations are written with.
void refactor_type_names(const AstRefactor *b, std::vector<Name> &names) {
    each_of_run(b->fns, b->fn_count, [&](const AstFn *f) { fn_type_names(f, names); });
    each_of_run(b->globals, b->global_count, [&](const AstConst *g) { collect_type_names(g->type, names); });
    each_of_run(b->consts, b->const_count, [&](const AstConst *c) { collect_type_names(c->type, names); });
    each_of_run(b->structs, b->struct_count, [&](const AstStruct *s) {
        for (u32 i = 0; s->fields && i < s->field_count; i++) collect_type_names(s->fields[i].type, names);
    });
    // The types of a tagged declaration stand one level deeper than a struct's, in the fields of
    // its variants, and a variant may have no fields at all.
    each_of_run(b->taggeds, b->tagged_count, [&](const AstTagged *t) {
        for (u32 v = 0; t->variants && v < t->variant_count; v++)
            for (u32 i = 0; t->variants[v].fields && i < t->variants[v].field_count; i++)
                collect_type_names(t->variants[v].fields[i].type, names);
    });
    each_of_run(b->components, b->component_count, [&](const AstComponent *c) {
        for (u32 i = 0; c->props && i < c->prop_count; i++) collect_type_names(c->props[i].type, names);
        for (u32 i = 0; c->vars && i < c->var_count; i++) collect_type_names(c->vars[i].type, names);
        for (const AstFn *m = c->methods; m; m = m->next) fn_type_names(m, names);
    });
}

// ---------------------------------------------------------------------------------------------
// The source: where blocks, declarations and imports stand in its text

struct Group {
    // The blocks written to one path share a group and become one file, so whatever they define is
    // visible to all of them. place_blocks fills path and blocks; target, resolved and import_path
    // stay empty until judge_targets has run.
    const char *path;  // as written
    u32 path_len;
    std::vector<const AstRefactor *> blocks;
    std::string target;    // the file written: the source's directory and the path
    std::string resolved;  // the same with every link of its existing part resolved
    std::string import_path;  // how the source's directory names it
};

struct Placed {
    // These are offsets into Source::text. place_blocks keeps the body within the block and the
    // block within the text, and later code slices the text without checking again.
    const AstRefactor *block;
    u64 start, end;               // the block's whole text in the source
    u64 body_start, body_len;     // the text between its braces
};

struct Source {
    const char *path;
    const char *text;
    u64 len;
    u64 bom;                     // the byte-order mark's bytes before the first line (0 or 3)
    const AstModule *module;
    std::vector<Placed> placed;  // every block, in source order
    std::vector<Group> groups;   // in the order of their first blocks
    std::unordered_set<const void *> in_blocks;  // the declarations the blocks hold
    // Set by place_blocks when a line begins with "@profile(" after blanks. new_file_text then
    // gives each new file a profile line of its own.
    bool profile_line = false;
};

// The byte at a 1-based line and column, or -1 when the position is outside the text. The
// first line's columns count from after a byte-order mark, as the reader counts them.
i64 offset_of(const Source &src, SrcPos pos) {
    if (pos.line == 0 || pos.col == 0) return -1;
    u64 at = src.bom;
    for (u32 line = 1; line < pos.line; line++) {
        const void *nl = std::memchr(src.text + at, '\n', src.len - at);
        if (!nl) return -1;
        at = u64(static_cast<const char *>(nl) - src.text) + 1;
    }
    u64 line_end = at;
    while (line_end < src.len && src.text[line_end] != '\n') line_end++;
    if (at + pos.col - 1 > line_end) return -1;
    return i64(at + pos.col - 1);
}

// Stops at the end of the byte-order mark, so the first line's range leaves the mark out and
// dropping that line keeps it in the file.
u64 line_start(const Source &src, u64 at) {
    while (at > src.bom && src.text[at - 1] != '\n') at--;
    return at;
}

// Gives the offset just past the newline, or the text's length when the last line has none. A
// range from line_start to line_after therefore takes its newline with it.
u64 line_after(const Source &src, u64 at) {
    while (at < src.len && src.text[at] != '\n') at++;
    return at < src.len ? at + 1 : at;
}

// Blanks before the text are allowed, and the length is tested before the nine bytes are compared,
// so a short last line is not read past its end.
bool starts_with_profile(const char *text, u64 len) {
    u64 i = 0;
    while (i < len && is_blank(text[i])) i++;
    return len - i >= 9 && std::memcmp(text + i, "@profile(", 9) == 0;
}

// Passes over newlines as well as blanks, so "pub" on the line above its declaration is still
// found.
u64 skip_space_back(const Source &src, u64 b) {
    while (b > 0 && (is_blank(src.text[b - 1]) || src.text[b - 1] == '\r' || src.text[b - 1] == '\n')) b--;
    return b;
}

// The byte before the three letters must not belong to an identifier, or a word such as "mypub"
// would read as the keyword.
bool pub_ends_at(const Source &src, u64 b) {
    if (b < 3 || std::memcmp(src.text + b - 3, "pub", 3) != 0) return false;
    return b == 3 || !ident_byte(src.text[b - 4]);
}

// "pub" written at the declaration or just before it. A declaration's position is its keyword
// for a function and its name for the others, so the keyword before a name is passed over.
bool written_pub(const Source &src, SrcPos pos) {
    i64 at = offset_of(src, pos);
    if (at < 0) return false;
    u64 a = u64(at);
    // Three places are tried: at the position, just before it, and before the word in front of it.
    // For "pub struct Point" with the position at "Point", the first two fail; the word "struct"
    // is then stepped over and "pub" found. For "pub fn f" with the position at "fn", the second
    // test succeeds. A position that cannot be placed counts as not public.
    if (src.len - a >= 4 && std::memcmp(src.text + a, "pub", 3) == 0 && !ident_byte(src.text[a + 3])) return true;
    u64 b = skip_space_back(src, a);
    if (pub_ends_at(src, b)) return true;
    u64 word = b;
    while (word > 0 && ident_byte(src.text[word - 1])) word--;
    return word < b && pub_ends_at(src, skip_space_back(src, word));
}

// The end is exclusive, so the byte right after a closing brace already belongs to the source
// outside the block.
bool in_any_block_text(const Source &src, u64 at) {
    for (const Placed &p : src.placed)
        if (at >= p.start && at < p.end) return true;
    return false;
}

// Whether the source outside [skip_start, skip_end) and outside every block names the name;
// in module mode only when a '.' follows it.
bool host_text_mentions(const Source &src, u64 skip_start, u64 skip_end, const char *name, u32 len, bool module_mode) {
    // Works on raw text rather than the tree, so a name inside a comment or a string counts as
    // well. For dropped_imports that errs towards keeping an import.
    if (!len) return false;
    for (u64 at = 0; at + len <= src.len; at++) {
        if (src.text[at] != name[0] || std::memcmp(src.text + at, name, len) != 0) continue;
        // The caller passes the import's own line as the skipped range; without it an import would
        // count as a mention of itself and could not be dropped. Text inside blocks is passed over
        // because it leaves the file.
        if ((at >= skip_start && at < skip_end) || in_any_block_text(src, at)) continue;
        if (at > 0 && ident_byte(src.text[at - 1])) continue;
        char after = at + len < src.len ? src.text[at + len] : 0;
        // With the name "io", module mode accepts "io.read" and ignores a bare "io". Otherwise the
        // name must end there, so "ios" is not a mention. At the end of the text the following
        // byte is taken as 0.
        if (module_mode ? after == '.' : !ident_byte(after)) return true;
    }
    return false;
}

// Whether the code outside every block uses the name, by the name search and by the named
// types of signatures, module variables, fields and component members.
bool host_uses(const Source &src, const char *name, u32 len) {
    const AstModule *m = src.module;
    // The module's lists hold the blocks' declarations together with the source's own. They are
    // told apart by address, so in_blocks must have been filled by place_blocks from this same
    // tree.
    auto outside = [&](const void *decl) { return !src.in_blocks.count(decl); };
    for (const AstFn *f = m->functions; f; f = f->next) {
        if (!outside(f) || f->extern_stub) continue;
        if (fn_uses(f, name, len) || type_uses(f->ret, name, len)) return true;
        for (u32 i = 0; f->params && i < f->param_count; i++)
            if (type_uses(f->params[i].type, name, len)) return true;
    }
    // Module variables and consts are separate lists of the same node type, so one loop body
    // handles both.
    for (const AstConst *lists[2] = {m->globals, m->consts}; const AstConst *first : lists)
        for (const AstConst *c = first; c; c = c->next)
            if (outside(c) && !c->stub && (expr_uses_ident(c->init, name, len) || type_uses(c->type, name, len)))
                return true;
    for (const AstStruct *s = m->structs; s; s = s->next) {
        if (!outside(s) || s->stub_origin) continue;
        for (u32 i = 0; s->fields && i < s->field_count; i++)
            if (type_uses(s->fields[i].type, name, len) || expr_uses_ident(s->fields[i].default_, name, len)) return true;
    }
    for (const AstTagged *t = m->taggeds; t; t = t->next) {
        if (!outside(t) || t->stub_origin) continue;
        for (u32 v = 0; t->variants && v < t->variant_count; v++)
            for (u32 i = 0; t->variants[v].fields && i < t->variants[v].field_count; i++)
                if (type_uses(t->variants[v].fields[i].type, name, len)) return true;
    }
    for (const AstComponent *c = m->components; c; c = c->next) {
        if (!outside(c) || c->stub) continue;
        if (component_uses(c, name, len)) return true;
        for (u32 i = 0; c->props && i < c->prop_count; i++)
            if (type_uses(c->props[i].type, name, len)) return true;
        for (u32 i = 0; c->vars && i < c->var_count; i++)
            if (type_uses(c->vars[i].type, name, len)) return true;
        for (const AstFn *meth = c->methods; meth; meth = meth->next) {
            if (type_uses(meth->ret, name, len)) return true;
            for (u32 i = 0; meth->params && i < meth->param_count; i++)
                if (type_uses(meth->params[i].type, name, len)) return true;
        }
    }
    return false;
}

// The declarations of a group the host uses, in the order the group declares them.
std::vector<Name> host_names(const Source &src, const Group &g) {
    std::vector<Name> names;
    // The cheap test for a name already taken comes first, since host_uses walks the tree again
    // for each name. Within a block the names come kind by kind, functions first and components
    // last, whatever order they were written in.
    auto take = [&](const char *name, u32 len) {
        if (!listed(names, name, len) && host_uses(src, name, len)) names.push_back(Name{name, len});
    };
    for (const AstRefactor *b : g.blocks) {
        each_of_run(b->fns, b->fn_count, [&](const AstFn *f) { take(f->name, f->name_len); });
        each_of_run(b->globals, b->global_count, [&](const AstConst *c) { take(c->name, c->name_len); });
        each_of_run(b->consts, b->const_count, [&](const AstConst *c) { take(c->name, c->name_len); });
        each_of_run(b->structs, b->struct_count, [&](const AstStruct *s) { take(s->name, s->name_len); });
        each_of_run(b->enums, b->enum_count, [&](const AstEnum *e) { take(e->name, e->name_len); });
        each_of_run(b->taggeds, b->tagged_count, [&](const AstTagged *t) { take(t->name, t->name_len); });
        each_of_run(b->components, b->component_count, [&](const AstComponent *c) { take(c->name, c->name_len); });
    }
    return names;
}

// The import of the names from the path: one statement for every kMaxImportSymbols names, the
// most a selective import may list.
void append_import(std::string &out, const std::vector<Name> &names, const std::string &path) {
    // With a limit of 4 and 5 names, i = 0 opens the first statement, i = 3 closes it, and i = 4
    // opens and closes a second one. An empty list writes nothing.
    for (size_t i = 0; i < names.size(); i++) {
        out += i % kMaxImportSymbols ? ", " : "import { ";
        out.append(names[i].text, names[i].len);
        if ((i + 1) % kMaxImportSymbols == 0 || i + 1 == names.size()) out += " } from \"" + path + "\";\n";
    }
}

// Prints the error itself, so callers just give up. A list of 256 names passes and one of 257 is
// refused; callers ask before append_import adds anything for that list.
bool too_many_names(const std::vector<Name> &names, const std::string &path) {
    if (names.size() <= kImportNamesMax) return false;
    cli_error("refactor: too many names to import from '%s'\n", path.c_str());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Paths: where a target lands, and whether it stays inside the source's tree

std::vector<std::string> split_path(const std::string &path) {
    // Empty parts are dropped, so "/a//b/" gives "a" and "b". The result no longer shows whether
    // the path was absolute; a caller that cares must ask is_absolute first.
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (is_sep(c)) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Joins the parts from "from" up to but not including "to", with "/" on every platform. An empty
// range gives an empty string.
std::string join_path(const std::vector<std::string> &parts, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; i++) {
        if (!out.empty()) out += '/';
        out += parts[i];
    }
    return out;
}

// Under the Windows rules a drive prefix is enough, so "C:x" counts as absolute although it has no
// separator. Such a path must not be joined to the source's directory.
bool is_absolute(const std::string &path) {
    if (!path.empty() && is_sep(path[0])) return true;
    return kHostPathRules == PATH_RULES_WINDOWS && path.size() >= 2 && path[1] == ':';
}

// The path as the system will open it: each existing part with its links resolved, "." and ".."
// applied as the system applies them, and what does not exist yet appended as written.
bool resolve_existing(const std::string &path, std::string *out) {
    char buf[4096];
    std::string base;
    if (is_absolute(path)) {
        // The base is the drive, as "C:", or empty for a path that starts at the root. An empty
        // base works because each part is added with a "/" before it.
        base = kHostPathRules == PATH_RULES_WINDOWS && path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : "";
    } else {
        // A relative path starts from the working directory with its links resolved, so that the
        // result can be compared with other resolved paths.
        if (!vesk_getcwd(buf, sizeof buf) || !vesk_real_path(buf, buf, sizeof buf)) return false;
        base = buf;
    }
    // An absolute path with a non-empty base has a drive, so its two bytes are cut off; otherwise
    // "C:" would come back as the first part.
    std::vector<std::string> parts = split_path(is_absolute(path) && !base.empty() ? path.substr(2) : path);
    bool exists = true;
    std::string current = base;
    for (const std::string &part : parts) {
        if (part == ".") continue;
        if (part == "..") {
            // Works on the path resolved so far: when "link" leads to "/srv/data", "link/.." gives
            // "/srv", not the directory that holds the link. Cutting "/srv" leaves an empty
            // string, which stands for the root, and a further ".." stays there.
            size_t cut = current.find_last_of(kHostPathRules == PATH_RULES_WINDOWS ? "/\\" : "/");
            current = cut == std::string::npos ? std::string() : current.substr(0, cut);
            continue;
        }
        std::string next = current + "/" + part;
        // After the first part that does not exist, the parts below it are no longer resolved but
        // added as written.
        if (exists && vesk_real_path(next.c_str(), buf, sizeof buf)) {
            current = buf;
            // The separator at the end of a resolved root is removed, as the next part brings its
            // own and the path would otherwise hold two.
            if (!current.empty() && is_sep(current.back())) current.pop_back();
        } else if (vesk_is_link(next.c_str())) {
            return false;  // a link to nothing: where a write through it lands cannot be told
        } else {
            exists = false;
            current = next;
        }
    }
    *out = current.empty() ? "/" : current;
    return true;
}

bool same_path(const std::string &a, const std::string &b) {
    return vesk_path_same_rules(a.c_str(), b.c_str(), kHostPathRules);
}

// Whether the resolved path lies inside the directory (its own resolved form).
bool inside_dir(const std::string &dir, const std::string &path) {
    // The root ends in a separator before the comparison, so "/a/bc" is not taken to lie inside
    // "/a/b". The directory itself is not inside either, because the path must be longer than the
    // root. This is a plain prefix test, so both paths must already be resolved.
    std::string root = dir;
    if (root.empty() || !is_sep(root.back())) root += '/';
    if (path.size() <= root.size()) return false;
    for (size_t i = 0; i < root.size(); i++) {
        char a = root[i], b = path[i];
        if (is_sep(a) && is_sep(b)) continue;
        // Under the Windows rules letters A to Z compare without case, and both kinds of separator
        // were already treated as equal above.
        if (kHostPathRules == PATH_RULES_WINDOWS) {
            if (a >= 'A' && a <= 'Z') a = char(a + 32);
            if (b >= 'A' && b <= 'Z') b = char(b + 32);
        }
        if (a != b) return false;
    }
    return true;
}

// "." and ".." of a relative path taken lexically; a leading ".." stays.
std::vector<std::string> lexical_parts(const std::string &path) {
    // "a/./b/../c" gives "a" and "c". A ".." with nothing to remove, or after another "..", is
    // kept, so "../../x" comes through unchanged.
    std::vector<std::string> out;
    for (const std::string &p : split_path(path)) {
        if (p == ".") continue;
        if (p == ".." && !out.empty() && out.back() != "..") out.pop_back();
        else out.push_back(p);
    }
    return out;
}

// How a file in directory `from` names the file `to`, both relative to the source's directory.
std::string relative_to(const std::string &from_file, const std::string &to_file) {
    // From "gen/a.vesk" to "lib/b.vesk" gives "../lib/b.vesk"; from "gen/a.vesk" to "gen/b.vesk"
    // gives "b.vesk". The file name of the first path is removed, as the way up starts from its
    // directory. Comparing stops before the last part of the second path, so its file name is not
    // mistaken for a shared directory.
    std::vector<std::string> from = lexical_parts(from_file);
    std::vector<std::string> to = lexical_parts(to_file);
    if (!from.empty()) from.pop_back();
    size_t common = 0;
    while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) common++;
    std::string out;
    for (size_t i = common; i < from.size(); i++) out += "../";
    return out + join_path(to, common, to.size());
}

// ---------------------------------------------------------------------------------------------
// The command

struct Refactor {
    Source src;
    std::string dir;           // the source's directory as written ("." when none)
    // Prints the new files and the import changes and stops before the first write; the targets
    // are judged all the same.
    bool dry_run;
    // Lets existing targets be overwritten. It does not lift the checks in judge_targets.
    bool force;
};

// Returns 3, which sets a refused target or a failed target write apart from the other failures,
// which return 1. Called while the source is still as it was, so the message holds.
int abort_refactor() {
    cli_error("aborting refactor \xE2\x80\x94 source file not modified\n");
    return 3;
}

// Every target: inside the source's tree, not the source, not another group's file, not too
// long; 0 when all pass, else the exit code after the report.
int judge_targets(Refactor &r) {
    std::string root;
    char buf[4096];
    // The directory is resolved as the targets are, since inside_dir compares text: a source
    // reached through a link would otherwise seem to have all its targets outside.
    if (!vesk_real_path(r.dir.c_str(), buf, sizeof buf)) {
        cli_error("cannot resolve the directory of '%s'\n", r.src.path);
        return 1;
    }
    root = buf;
    // Left empty when the source cannot be resolved, in which case the comparison with the source
    // below is skipped.
    std::string source_real = vesk_real_path(r.src.path, buf, sizeof buf) ? std::string(buf) : std::string();
    for (size_t i = 0; i < r.src.groups.size(); i++) {
        Group &g = r.src.groups[i];
        std::string written(g.path, g.path_len);
        std::string rel = written;
        // One leading "./" is removed, so "./gen/a.vesk" becomes "gen/a.vesk" in the messages and
        // in the import that names the file.
        if (rel.size() >= 2 && rel[0] == '.' && is_sep(rel[1])) rel = rel.substr(2);
        g.target = r.dir + "/" + rel;
        // The limit applies to the joined path, so the source's own directory counts towards it.
        if (g.target.size() > kTargetMax) {
            cli_error("refactor target '%s' is too long\n", written.c_str());
            return abort_refactor();
        }
        // The absolute test must come before the path is judged by its joined form: "/etc/x"
        // behind the directory "src" reads "src//etc/x", which would seem to be inside. Resolving
        // next catches a ".." or a link that leads out of the tree.
        if (is_absolute(rel) || !resolve_existing(g.target, &g.resolved) || !inside_dir(root, g.resolved)) {
            cli_error("refactor target '%s' is outside the directory of '%s'\n", g.target.c_str(), r.src.path);
            return abort_refactor();
        }
        if (!source_real.empty() && same_path(g.resolved, source_real)) {
            cli_error("refactor target '%s' is the source file itself\n", g.target.c_str());
            return abort_refactor();
        }
        // Comparing with the earlier groups covers each pair once. The resolved forms are used, so
        // "a.vesk" and "./a.vesk", which are two groups by their text, are refused here instead of
        // one overwriting the other.
        for (size_t k = 0; k < i; k++)
            if (same_path(r.src.groups[k].resolved, g.resolved)) {
                cli_error("refactor targets '%s' and '%s' are the same file\n", r.src.groups[k].target.c_str(),
                          g.target.c_str());
                return abort_refactor();
            }
        g.import_path = rel;
    }
    return 0;
}

// An import of the source carried into a file elsewhere in the tree: a path that names a file
// beside the source is written as the new file reaches it.
std::string carried_import_path(const Refactor &r, const Group &g, const AstImport *imp) {
    std::string path(imp->path, imp->path_len);
    if (is_absolute(path)) return path;
    // For the target "gen/a.vesk" and an import of "util" with "util.vesk" beside the source, the
    // result is "../util": the extension is tried in the lookup but not added to the path. A path
    // that matches no file there is carried unchanged.
    std::string beside = r.dir + "/" + path;
    bool is_file = vesk_is_file(beside.c_str()) || vesk_is_file((beside + ".vesk").c_str());
    if (!is_file) return path;
    return relative_to(g.import_path, path);
}

// The types argument must hold the names the group's declarations are written with, since
// refactor_uses_ident sees code and initial values but not signatures or fields.
bool import_used_by(const Group &g, const std::vector<Name> &types, const char *name, u32 len) {
    for (const AstRefactor *b : g.blocks)
        if (refactor_uses_ident(b, name, len)) return true;
    for (const Name &t : types)
        if (name_matches(t.text, t.len, name, len)) return true;
    return false;
}

// The whole text of one new file; false when an import would list too many names.
bool new_file_text(const Refactor &r, size_t gi, std::string *out) {
    const Source &src = r.src;
    const Group &g = src.groups[gi];
    const AstModule *m = src.module;
    std::string &o = *out;
    bool header = false;
    if (src.profile_line) {
        // A profile value of 3 or more is written as "t2", which also keeps the index inside the
        // table.
        static const char *const kProfiles[] = {"t0", "t1", "t2"};
        o += std::string("@profile(") + kProfiles[m->profile < 3 ? m->profile : 2] + ");\n";
        header = true;
    }
    std::vector<Name> all_types, types;
    for (const AstRefactor *b : g.blocks) refactor_type_names(b, all_types);
    // Drops the types that some block of this same group defines, as they end up in the same file.
    // What is left must come from an import or from another group.
    for (const Name &t : all_types) {
        bool own = false;
        for (const AstRefactor *b : g.blocks) own = own || refactor_defines_type(b, t.text, t.len);
        if (!own) types.push_back(t);
    }
    for (const AstImport *imp = m->imports; imp; imp = imp->next) {
        if (imp->origin != IMPORT_SOURCE || imp->host) continue;
        std::string path = carried_import_path(r, g, imp);
        // A selective import is cut down to the names this file uses and left out when none
        // remain. An import under a local name has no list to cut, so it is carried whole or not
        // at all.
        if (imp->symbols) {
            std::vector<Name> used;
            for (u32 i = 0; i < imp->symbol_count; i++) {
                const AstImportSymbol &s = imp->symbols[i];
                if (import_used_by(g, types, s.name, s.name_len)) add_once(used, s.name, s.name_len);
            }
            if (used.empty()) continue;
            if (too_many_names(used, path)) return false;
            append_import(o, used, path);
            header = true;
        } else if (imp->local && imp->local_len && import_used_by(g, types, imp->local, imp->local_len)) {
            o += "import " + std::string(imp->local, imp->local_len) + " from \"" + path + "\";\n";
            header = true;
        }
    }
    // The source's own imports do not cover what moves to the other new files, so those
    // declarations are imported from their new places.
    for (size_t k = 0; k < src.groups.size(); k++) {
        if (k == gi) continue;
        const Group &other = src.groups[k];
        std::vector<Name> names;
        for (const Name &t : types)
            for (const AstRefactor *ob : other.blocks)
                if (refactor_defines_type(ob, t.text, t.len)) add_once(names, t.text, t.len);
        // A value the group defines itself is not imported even if another group has one of the
        // same name. All blocks of the group are looked at, since the definition and the use may
        // stand in different blocks.
        auto used_here = [&](const char *name, u32 len) {
            bool own = false, used = false;
            for (const AstRefactor *b : g.blocks) {
                own = own || refactor_defines_value(b, name, len);
                used = used || refactor_uses_ident(b, name, len);
            }
            return used && !own;
        };
        for (const AstRefactor *ob : other.blocks) {
            each_of_run(ob->fns, ob->fn_count, [&](const AstFn *f) {
                if (used_here(f->name, f->name_len)) add_once(names, f->name, f->name_len);
            });
            each_of_run(ob->globals, ob->global_count, [&](const AstConst *c) {
                if (used_here(c->name, c->name_len)) add_once(names, c->name, c->name_len);
            });
            each_of_run(ob->consts, ob->const_count, [&](const AstConst *c) {
                if (used_here(c->name, c->name_len)) add_once(names, c->name, c->name_len);
            });
        }
        if (names.empty()) continue;
        // Both paths are relative to the source's directory, the form relative_to needs to work
        // out the way from one new file to the other.
        std::string path = relative_to(g.import_path, other.import_path);
        if (too_many_names(names, path)) return false;
        append_import(o, names, path);
        header = true;
    }
    if (header) o += "\n";

    bool declares = false, all_pub = true;
    for (const AstRefactor *b : g.blocks) {
        auto judge = [&](SrcPos pos) {
            declares = true;
            all_pub = all_pub && written_pub(src, pos);
        };
        each_of_run(b->fns, b->fn_count, [&](const AstFn *x) { judge(x->pos); });
        each_of_run(b->structs, b->struct_count, [&](const AstStruct *x) { judge(x->pos); });
        each_of_run(b->enums, b->enum_count, [&](const AstEnum *x) { judge(x->pos); });
        each_of_run(b->taggeds, b->tagged_count, [&](const AstTagged *x) { judge(x->pos); });
        each_of_run(b->consts, b->const_count, [&](const AstConst *x) { judge(x->pos); });
        each_of_run(b->globals, b->global_count, [&](const AstConst *x) { judge(x->pos); });
        each_of_run(b->components, b->component_count, [&](const AstComponent *x) { judge(x->pos); });
    }
    // The other files import these declarations, so they must be public. If even one lacks "pub",
    // the whole text goes inside "pub { }"; if all have it, the text stands by itself. A group
    // without declarations is wrapped as well.
    bool wrap = !(declares && all_pub);
    if (wrap) o += "pub {\n";
    // Goes through the placed blocks rather than the group's, because the body offsets are kept
    // there. Several blocks of one group follow each other in source order.
    for (const Placed &p : src.placed) {
        bool ours = false;
        for (const AstRefactor *b : g.blocks) ours = ours || b == p.block;
        if (!ours || p.body_len == 0) continue;
        const char *body = src.text + p.body_start;
        u64 len = p.body_len;
        if (wrap) {
            // Inside the wrapper the text keeps its indentation, which already fits one level of
            // braces.
            o.append(body, len);
        } else {
            while (len && (*body == '\n' || *body == '\r')) body++, len--;
            if (!len) continue;
            // The least indentation of a line that holds anything is taken off every line.
            u64 least = ~u64(0);
            // Lines indented by 4 and 8 give 4, so they come out with 0 and 4. A tab counts as one
            // byte, like a space. The step to end + 1 may pass the length, which ends the loop.
            for (u64 at = 0; at < len;) {
                u64 end = at;
                while (end < len && body[end] != '\n') end++;
                u64 blank = at;
                while (blank < end && is_blank(body[blank])) blank++;
                // A line with nothing but blanks or a carriage return is left out of the minimum;
                // otherwise one empty line would make it 0 and nothing would be shifted.
                bool holds = false;
                for (u64 k = blank; k < end; k++) holds = holds || body[k] != '\r';
                if (holds && blank - at < least) least = blank - at;
                at = end + 1;
            }
            // No line held anything, so nothing is taken off.
            if (least == ~u64(0)) least = 0;
            for (u64 at = 0; at < len;) {
                u64 end = at;
                while (end < len && body[end] != '\n') end++;
                // The cut stops at the first byte that is not blank, so a line shorter than the
                // common indentation loses its blanks but no other text.
                u64 cut = at;
                while (cut < end && cut - at < least && is_blank(body[cut])) cut++;
                o.append(body + cut, end - cut);
                if (end < len) o += '\n';
                at = end + 1;
            }
        }
        // A body that ends right at its closing brace has no newline, and without one the next
        // block or the closing "}" would join its last line.
        if (o.empty() || o.back() != '\n') o += '\n';
    }
    if (wrap) o += "}\n";
    return true;
}

struct Written {
    std::string path;
    bool existed;
    std::string old_text;  // what it held before, when it existed
};

// Puts back what the files held before this run, newest first.
void roll_back(std::vector<Written> &written) {
    // Takes each file by what was there before: an overwritten one gets its old text back and a
    // new one is removed. Files this run did not write are not in the list and are left alone.
    for (size_t i = written.size(); i-- > 0;) {
        const Written &w = written[i];
        if (w.existed) vesk_replace_file(w.path.c_str(), w.old_text.data(), w.old_text.size());
        else vesk_remove(w.path.c_str());
    }
    written.clear();
}

bool write_new_file(const Group &g, const std::string &text, std::vector<Written> &written) {
    Written w{g.target, vesk_path_exists(g.target.c_str()), {}};
    // The old text is read in full before anything is written. If it cannot be read, the target is
    // not overwritten, since it could not be put back later.
    if (w.existed) {
        u64 len = 0;
        char *old = read_file(g.target.c_str(), &len);
        if (!old) return false;
        w.old_text.assign(old, len);
        std::free(old);
        if (!vesk_replace_file(g.target.c_str(), text.data(), text.size())) return false;
    } else if (!vesk_create_file(g.target.c_str(), text.data(), text.size())) {
        return false;
    }
    // Recorded only after the write succeeded, so roll_back does not touch the file whose write
    // failed.
    written.push_back(std::move(w));
    return true;
}

// Where the source's new imports go: after its last written import that is not a style
// import, else after a first-line profile, else at the top.
u64 host_import_point(const Source &src) {
    i64 last = -1;
    for (const AstImport *imp = src.module->imports; imp; imp = imp->next) {
        if (imp->origin != IMPORT_SOURCE || imp->style) continue;
        i64 at = offset_of(src, imp->pos);
        if (at < 0) continue;
        // An import may run over several lines, so the point is taken after the line that holds
        // its semicolon. Using the line where it begins would put the new imports inside its name
        // list.
        const void *semi = std::memchr(src.text + at, ';', src.len - u64(at));
        u64 end = semi ? u64(static_cast<const char *>(semi) - src.text) : u64(at);
        last = i64(line_after(src, end));
    }
    if (last >= 0) return u64(last);
    // New imports go below a profile on the first line, and otherwise right after the byte-order
    // mark, which has to remain the first bytes of the file.
    if (starts_with_profile(src.text + src.bom, src.len - src.bom)) return line_after(src, src.bom);
    return src.bom;
}

// A piece of the source text given by offsets, with the end left out.
struct Range {
    u64 start, end;
};

// The source's import lines that only the moved code used.
std::vector<Range> dropped_imports(const Source &src) {
    std::vector<Range> out;
    for (const AstImport *imp = src.module->imports; imp; imp = imp->next) {
        if (imp->origin != IMPORT_SOURCE || imp->pos.line == 0) continue;
        i64 at = offset_of(src, imp->pos);
        if (at < 0) continue;
        u64 start = line_start(src, u64(at)), end = line_after(src, u64(at));
        // Whole lines are dropped, so an import whose semicolon is not on its first line is kept:
        // removing that one line would leave the rest of the statement behind.
        if (!std::memchr(src.text + start, ';', end - start)) continue;
        auto block_uses = [&](const char *name, u32 len) {
            // All blocks are asked, whatever their group, since the question is whether any of the
            // moved code needed the import. Code comes first, then the types its declarations are
            // written with.
            for (const Placed &p : src.placed)
                if (refactor_uses_ident(p.block, name, len)) return true;
            std::vector<Name> types;
            for (const Placed &p : src.placed) refactor_type_names(p.block, types);
            for (const Name &t : types)
                if (name_matches(t.text, t.len, name, len)) return true;
            return false;
        };
        bool used = false, mentioned = false;
        if (imp->symbols) {
            // The uses and mentions of all listed names are put together, so the line goes as a
            // whole or stays as a whole: one name still mentioned outside the blocks keeps the
            // entire import.
            for (u32 i = 0; i < imp->symbol_count; i++) {
                const AstImportSymbol &s = imp->symbols[i];
                used = used || block_uses(s.name, s.name_len);
                mentioned = mentioned || host_text_mentions(src, start, end, s.name, s.name_len, false);
            }
        } else if (imp->local && imp->local_len) {
            used = block_uses(imp->local, imp->local_len);
            mentioned = host_text_mentions(src, start, end, imp->local, imp->local_len, true);
        }
        // Both conditions are needed. An import that neither the blocks nor the rest mention was
        // idle before the move and is left as the source had it.
        if (used && !mentioned) out.push_back(Range{start, end});
    }
    return out;
}

// Copying 0 to 10 with [3, 5) skipped gives 0 to 3 and 5 to 10. The ranges must be in source
// order, because the position only moves forward.
void copy_skipping(std::string &out, const Source &src, u64 from, u64 to, const std::vector<Range> &skip) {
    u64 at = from;
    for (const Range &r : skip) {
        if (r.end <= at || r.start >= to) continue;
        if (at < r.start) out.append(src.text + at, r.start - at);
        // A range that reaches past the end of this copy is cut there; when the next copy starts
        // inside it, the remainder is skipped then.
        at = r.end < to ? r.end : to;
    }
    if (at < to) out.append(src.text + at, to - at);
}

// The imports of what the host uses from the new files; false when one would list too many names.
bool host_import_lines(const Source &src, std::string *out) {
    for (const Group &g : src.groups) {
        // import_path is already relative to the source's directory, so it is written as it
        // stands. A group the source does not use gets no import.
        std::vector<Name> names = host_names(src, g);
        if (too_many_names(names, g.import_path)) return false;
        if (!names.empty()) append_import(*out, names, g.import_path);
    }
    return true;
}

std::string rewritten_source(const Source &src, const std::string &imports) {
    std::vector<Range> skip = dropped_imports(src);
    u64 point = host_import_point(src);
    std::string out;
    u64 cursor = 0;  // the byte-order mark stays where it is
    bool imports_written = false;
    for (const Placed &p : src.placed) {
        // The imports go in before the first block at or after the insertion point. Blocks above
        // the point have been cut out by then, and the copy continues from the point so that no
        // text is doubled or lost.
        if (!imports_written && p.start >= point) {
            copy_skipping(out, src, cursor, point, skip);
            out += imports;
            cursor = point;
            imports_written = true;
        }
        copy_skipping(out, src, cursor, p.start, skip);
        // Continuing at the block's end is what removes it. The line breaks after it go too, so no
        // empty gap is left where it stood.
        cursor = p.end;
        while (cursor < src.len && (src.text[cursor] == '\r' || src.text[cursor] == '\n')) cursor++;
    }
    // No block starts at or after the point, as when all of them stand above the last import, so
    // the imports are still to be written before the rest is copied.
    if (!imports_written && cursor <= point) {
        copy_skipping(out, src, cursor, point, skip);
        out += imports;
        cursor = point;
    }
    copy_skipping(out, src, cursor, src.len, skip);
    return out;
}

const char *plural(size_t n) { return n == 1 ? "" : "s"; }

// Places every block in the file's text and groups the blocks by path.
bool place_blocks(Source &src) {
    for (const AstRefactor *b = src.module->refactors; b; b = b->next) {
        Placed p{b, 0, 0, 0, 0};
        i64 at = b->pos.line ? offset_of(src, b->pos) : -1;
        // The block's pointers are used only for their distances, which are added to the offset
        // found from its position. That keeps all placed values relative to this source text.
        u64 whole = u64(b->block_end - b->block_start);
        if (at < 0 || u64(at) + whole > src.len) return false;
        p.start = u64(at);
        p.end = p.start + whole;
        p.body_start = p.start + u64(b->body - b->block_start);
        p.body_len = b->body_len;
        if (p.body_start + p.body_len > p.end) return false;
        src.placed.push_back(p);
        // Paths are grouped by their exact text. Different spellings of one file give separate
        // groups here and are refused later by judge_targets.
        Group *group = nullptr;
        for (Group &g : src.groups)
            if (same(g.path, g.path_len, b->path, b->path_len)) group = &g;
        if (!group) {
            src.groups.push_back(Group{b->path, b->path_len, {}, {}, {}, {}});
            // The pointer is taken after push_back, since growing the vector may move its groups
            // and leave an earlier pointer dangling.
            group = &src.groups.back();
        }
        group->blocks.push_back(b);
        // The addresses serve as identities for host_uses; a kind missing from these lines would
        // be searched as if it stayed in the source.
        each_of_run(b->fns, b->fn_count, [&](const AstFn *x) { src.in_blocks.insert(x); });
        each_of_run(b->structs, b->struct_count, [&](const AstStruct *x) { src.in_blocks.insert(x); });
        each_of_run(b->enums, b->enum_count, [&](const AstEnum *x) { src.in_blocks.insert(x); });
        each_of_run(b->taggeds, b->tagged_count, [&](const AstTagged *x) { src.in_blocks.insert(x); });
        each_of_run(b->consts, b->const_count, [&](const AstConst *x) { src.in_blocks.insert(x); });
        each_of_run(b->globals, b->global_count, [&](const AstConst *x) { src.in_blocks.insert(x); });
        each_of_run(b->components, b->component_count, [&](const AstComponent *x) { src.in_blocks.insert(x); });
    }
    for (u64 at = src.bom; at < src.len && !src.profile_line; at = line_after(src, at)) {
        src.profile_line = starts_with_profile(src.text + at, src.len - at);
        if (line_after(src, at) == at) break;
    }
    return true;
}

int materialize(Refactor &r) {
    Source &src = r.src;
    if (int code = judge_targets(r)) return code;
    // One text for each group, at the same index. All texts are built before the first write, so a
    // refused import list leaves the disk untouched, and lookups of files beside the source do not
    // see files this run creates.
    std::vector<std::string> texts(src.groups.size());
    for (size_t i = 0; i < src.groups.size(); i++)
        if (!new_file_text(r, i, &texts[i])) return 1;
    std::string imports;
    if (!host_import_lines(src, &imports)) return 1;
    // Comes before the test for existing targets, so a preview works without the force option even
    // when the files are already there.
    if (r.dry_run) {
        for (size_t i = 0; i < src.groups.size(); i++) {
            std::printf("=== %s (from refactor block) ===\n", src.groups[i].target.c_str());
            std::fwrite(texts[i].data(), 1, texts[i].size(), stdout);
            std::fputc('\n', stdout);
        }
        std::printf("=== %s (rewritten) ===\n", src.path);
        for (size_t at = 0; at < imports.size();) {
            // A newline is always found, because append_import ends each statement with one.
            size_t nl = imports.find('\n', at);
            std::printf("  + %.*s\n", int(nl - at), imports.c_str() + at);
            at = nl + 1;
        }
        std::printf("  - %zu refactor block%s removed\n", src.placed.size(), plural(src.placed.size()));
        return 0;
    }
    if (!r.force)
        for (const Group &g : src.groups)
            if (vesk_path_exists(g.target.c_str())) {
                cli_error("target file '%s' already exists (use --force to overwrite)\n", g.target.c_str());
                return abort_refactor();
            }
    // Built in memory before any target is written, so that once the new files exist, replacing
    // the source is the one step left.
    std::string rewritten = rewritten_source(src, imports);
    std::vector<Written> written;
    for (size_t i = 0; i < src.groups.size(); i++) {
        const Group &g = src.groups[i];
        if (!write_new_file(g, texts[i], written)) {
            // A file that appeared since the check is somebody else's: say so as for any other.
            bool exists_now = !r.force && vesk_path_exists(g.target.c_str());
            // Takes back the targets written earlier in this loop. The one that failed is not in
            // the list, so a file that belongs to somebody else is not removed.
            roll_back(written);
            if (exists_now) cli_error("target file '%s' already exists (use --force to overwrite)\n", g.target.c_str());
            else cli_error("cannot write '%s'\n", g.target.c_str());
            return abort_refactor();
        }
        std::printf("  wrote %s\n", g.target.c_str());
    }
    // The source comes last because it still holds the blocks: if a step before this fails, the
    // moved code has not been lost. If this one fails, the new files are taken back too, or the
    // code would exist twice.
    if (!vesk_replace_file(src.path, rewritten.data(), rewritten.size())) {
        roll_back(written);
        cli_error("cannot rewrite '%s'\n", src.path);
        return 1;
    }
    std::printf("  rewrote %s (%zu refactor block%s materialized)\n", src.path, src.placed.size(),
                plural(src.placed.size()));
    return 0;
}

}  // namespace

int cmd_refactor(const char *path, bool dry_run, bool force) {
    Arena *arena = vesk_arena_create(4ull << 20);
    if (!arena) {
        cli_error("%s\n", vesk_arena_oom_message());
        return 1;
    }
    char *text = nullptr;
    RootInput in;
    if (!root_input(path, false, false, &in, &text)) {
        vesk_arena_destroy(arena);
        return 1;
    }
    // The read's report waits: the check below shows the warnings again.
    DiagBuffer held{};
    // Messages from the read are collected in held instead of being shown at once, since whether
    // to show them depends on what the file turns out to hold.
    in.diag = diag_buffer_fn;
    in.user = &held;
    AstModule *m = vesk_read_root(&arena, &in);
    show_loaded_source(arena, path, text, in.len);
    int code = 0;
    if (!m) {
        diag_buffer_flush(&held, vesk_diag_render_fn, &g_diag_ctx);
        code = 1;
    } else if (!m->refactors) {
        diag_buffer_flush(&held, vesk_diag_render_fn, &g_diag_ctx);
        // Having nothing to move is not an error, so the exit code stays 0.
        std::printf("no refactor blocks found in %s\n", path);
    } else {
        // No output function is passed, so the held messages are not shown here and the user does
        // not see them twice.
        diag_buffer_flush(&held, nullptr, nullptr);
        // Must run before check_file, which reads the error count this sets back to zero.
        check_begin_file(path);
        // Compiles the whole program separately from the tree in m. The rewrite works on text and
        // names alone, so it depends on the source being valid before it starts.
        if (!check_file(path)) {
            cli_error("refactor aborted: the file has errors; nothing was written\n");
            code = 1;
        } else if (!vesk_validate_refactors(arena, m, nullptr, nullptr)) {
            cli_error("refactor block boundaries are not clean\n");
            code = 1;
        } else {
            // The text as read, NUL bytes and all.
            Refactor r{{path, text, in.len, vesk_bom_len(text, in.len), m, {}, {}, {}, false}, {}, dry_run, force};
            const char *cut = nullptr;
            for (const char *p = path; *p; p++)
                if (is_sep(*p)) cut = p;
            // "src/app.vesk" gives "src" and "app.vesk" gives ".". For "/app.vesk" the part before
            // the separator is empty, which the next line turns into "/".
            r.dir = cut ? std::string(path, size_t(cut - path)) : std::string(".");
            if (r.dir.empty()) r.dir = "/";
            if (!place_blocks(r.src)) {
                cli_error("refactor block boundaries are not clean\n");
                code = 1;
            } else {
                code = materialize(r);
            }
        }
    }
    std::fflush(stdout);
    forget_loaded_source();
    // The groups and name lists point into the tree and the text, so both are released only after
    // materialize has returned.
    vesk_arena_destroy(arena);
    std::free(text);
    return code;
}
