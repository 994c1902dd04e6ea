// Refactor validation. A block becomes a module that imports the modules of the blocks it uses,
// so it may use other blocks' declarations and imports but nothing that stays outside every
// block, and the blocks must not use each other in a cycle.
#include "refactor_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "src_paths.h"
#include "walk_stack.h"

namespace {

// Both special owners are negative, so they can never equal a block index.
constexpr i32 kOwnerImport = -2;
constexpr i32 kOwnerOutside = -1;

// A module-level name and who owns it. The text points at the string it was added from and is not
// copied.
struct Name {
    const char *text;
    u32 len;
    i32 owner;  // kOwnerImport, kOwnerOutside or a block index
};

struct Block {
    const char *path;
    u32 len;
    SrcPos pos;  // of the first block with this path
};

// A name declared inside the function being walked. Locals form one flat list without scopes: a
// name stays known until start_function empties the list.
struct Local {
    const char *text;
    u32 len;
};

// Lives in the arena because of its size. Only ok is set after the allocation; the counts, the
// flags and the uses matrix are relied on to start at zero.
struct Tables {
    Block blocks[kRefactorMaxBlocks];
    u32 block_count;
    Name names[kRefactorMaxNames];
    u32 name_count;
    u8 uses[kRefactorMaxBlocks][kRefactorMaxBlocks];  // [a][b]: block a uses a declaration of b
    Local locals[kRefactorMaxLocals];
    u32 local_count;
    // Index of the block whose bodies are being walked. judge_ident uses it as an index into
    // blocks and uses, so it must be set before any walk.
    i32 current;
    // The verdict: starts at 1, and fail clears it for good. Warnings go through deliver and leave
    // it alone.
    u8 ok;
    u8 names_overflowed;   // reported once
    u8 locals_overflowed;  // reported once per function
};

// What the helpers share. t is null only when the tables could not be allocated; then only deliver
// may be called, because fail writes to t.
struct Ctx {
    Arena *arena;
    Tables *t;
    DiagFn diag_fn;
    void *user;
};

bool same(const char *a, u32 a_len, const char *b, u32 b_len) {
    // A zero length skips memcmp, so an empty name may have a null pointer.
    return a_len == b_len && (a_len == 0 || std::memcmp(a, b, a_len) == 0);
}

void deliver(Ctx &c, i32 severity, SrcPos pos, const char *text) {
    if (!c.diag_fn) return;
    Diag d{};
    d.severity = severity;
    d.pos = pos;
    d.path = vesk_arena_pos_path(c.arena, pos);
    d.message = text;
    c.diag_fn(&d, c.user);
}

void fail(Ctx &c, SrcPos pos, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void fail(Ctx &c, SrcPos pos, const char *fmt, ...) {
    // Cleared before the callback is tested, so a check without a diag_fn still returns false.
    c.t->ok = 0;
    if (!c.diag_fn) return;
    // vsnprintf cuts a longer message to fit, and strlen below measures what was kept.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    u32 n = u32(std::strlen(buf));
    // buf ends with this call, so the message handed out is a copy that lives as long as the
    // arena. If the arena refuses, a fixed text goes out instead and the error is still reported.
    char *copy = static_cast<char *>(vesk_arena_alloc(c.arena, n + 1, 1));
    if (copy) std::memcpy(copy, buf, n + 1);
    deliver(c, DIAG_ERROR, pos, copy ? copy : "refactor block boundary error");
}

// Blocks are identified by target path alone, so several blocks with one path share one index.
i32 block_of(const Tables &t, const char *path, u32 len) {
    for (u32 i = 0; i < t.block_count; i++)
        if (same(t.blocks[i].path, t.blocks[i].len, path, len)) return i32(i);
    return -1;
}

const Name *name_of(const Tables &t, const char *text, u32 len) {
    for (u32 i = 0; i < t.name_count; i++)
        if (same(t.names[i].text, t.names[i].len, text, len)) return &t.names[i];
    return nullptr;
}

void add_name(Ctx &c, const char *text, u32 len, i32 owner, SrcPos pos) {
    Tables &t = *c.t;
    // The first owner registered for a name wins and later ones are ignored. The order of the
    // passes in vesk_validate_refactors depends on this.
    if (!text || name_of(t, text, len)) return;
    if (t.name_count == kRefactorMaxNames) {
        // Further names are dropped, and judge_ident lets unknown names pass, but fail has already
        // made the result false, so an incomplete table never yields a pass.
        if (!t.names_overflowed) {
            t.names_overflowed = 1;
            fail(c, pos, "too many declarations and imports to check the refactor blocks: at most %u names are "
                         "tracked, and '%.*s' is one more", kRefactorMaxNames, int(len), text);
        }
        return;
    }
    t.names[t.name_count++] = Name{text, len, owner};
}

bool is_local(const Tables &t, const char *text, u32 len) {
    for (u32 i = 0; i < t.local_count; i++)
        if (same(t.locals[i].text, t.locals[i].len, text, len)) return true;
    return false;
}

void add_local(Ctx &c, const char *text, u32 len, SrcPos pos) {
    Tables &t = *c.t;
    // Lets callers hand over optional names, such as the index of a for loop, without testing
    // them.
    if (!text) return;
    if (t.local_count == kRefactorMaxLocals) {
        if (!t.locals_overflowed) {
            t.locals_overflowed = 1;
            fail(c, pos, "too many local names to check this refactor block's function: at most %u are tracked, "
                         "and '%.*s' is one more", kRefactorMaxLocals, int(len), text);
        }
        return;
    }
    t.locals[t.local_count++] = Local{text, len};
}

// Must run before the parameters of each function are added; otherwise the names of the previous
// function would hide module-level ones.
void start_function(Tables &t) {
    t.local_count = 0;
    t.locals_overflowed = 0;
}

// A declaration run of a block: `count` entries of a module list from `first` on.
template <typename T, typename F>
void each_of_run(T *first, u32 count, F f) {
    // Stops at the end of the list even when count promises more entries.
    for (u32 i = 0; first && i < count; i++, first = first->next) f(first);
}

// Sorts one identifier by its owner. Locals, imports, the block's own declarations and names not
// in the table pass; a name outside every block is an error; a name of another block is recorded
// as a use for report_cycles.
void judge_ident(Ctx &c, const AstExpr *e) {
    Tables &t = *c.t;
    const char *name = e->ident.name;
    u32 len = e->ident.name_len;
    // Locals are looked up first, so a parameter named like an outside function is not reported.
    if (!name || is_local(t, name, len)) return;
    const Name *n = name_of(t, name, len);
    if (!n || n->owner == kOwnerImport || n->owner == t.current) return;
    if (n->owner == kOwnerOutside) {
        const Block &b = t.blocks[t.current];
        fail(c, e->pos,
             "refactor block references '%.*s' which is not included: not available in virtual module \"%.*s\"; move "
             "'%.*s' into this refactor block, or extract it to a shared module that both can import",
             int(len), name, int(b.len), b.path, int(len), name);
        return;
    }
    // Only the direct use is noted here. Whether it is allowed depends on the uses of the other
    // blocks, which are complete only after every block has been walked.
    t.uses[t.current][n->owner] = 1;
}

enum WorkKind : u8 {
    W_EXPR,   // an AstExpr
    W_STMT,   // one AstStmt
    W_STMTS,  // an AstStmt and the statements after it
    W_ARM,    // the bindings of a match arm become locals
};

struct Work {
    u8 kind;
    const void *node;
    SrcPos pos;  // W_ARM: the match statement's position
};

// Walks a function body with an explicit stack, so deep nesting does not use up the call stack.
// The last item pushed is the first one out, so expr and stmt push children in reverse of the
// order in which they are to be visited. That order matters because locals are added along the
// way.
struct Walk {
    Ctx &c;
    WalkStack<Work> stack;

    void push(u8 kind, const void *node, SrcPos pos = SrcPos{}) {
        // Null children are dropped here, so optional parts such as an else branch or a return
        // value are pushed without a test.
        if (node) stack.push(Work{kind, node, pos});
    }
    void push_exprs(AstExpr *const *items, u32 count) {
        if (!items) return;
        // Pushed from last to first, so items[0] is visited first.
        for (u32 i = count; i-- > 0;) push(W_EXPR, items[i]);
    }

    void expr(const AstExpr *e) {
        switch (e->kind) {
        case EXPR_IDENT: judge_ident(c, e); break;
        case EXPR_BINARY: push(W_EXPR, e->binary.right); push(W_EXPR, e->binary.left); break;
        case EXPR_UNARY: push(W_EXPR, e->unary.operand); break;
        // Only the object is followed: in a.b, a is judged and the member name is not.
        case EXPR_FIELD: push(W_EXPR, e->field.object); break;
        case EXPR_CAST: case EXPR_IS: push(W_EXPR, e->cast.expr); break;
        case EXPR_UNWRAP: push(W_EXPR, e->unwrap.operand); break;
        case EXPR_CALL: push_exprs(e->call.args, e->call.arg_count); push(W_EXPR, e->call.callee); break;
        case EXPR_INDEX: push(W_EXPR, e->index.index); push(W_EXPR, e->index.object); break;
        case EXPR_PIPE: push(W_EXPR, e->pipe.right); push(W_EXPR, e->pipe.left); break;
        case EXPR_OR_RETURN: push(W_EXPR, e->or_return.return_val); push(W_EXPR, e->or_return.expr); break;
        case EXPR_STRUCT_LIT:
            if (e->struct_lit.fields)
                for (u32 i = e->struct_lit.field_count; i-- > 0;) push(W_EXPR, e->struct_lit.fields[i].value);
            break;
        // The expression is pushed last, so it is visited before the block that handles its
        // failure.
        case EXPR_OR_BLOCK: push(W_STMT, e->or_block.block); push(W_EXPR, e->or_block.expr); break;
        case EXPR_BUILTIN: push_exprs(e->builtin.args, e->builtin.arg_count); break;
        case EXPR_INTERP: push_exprs(e->interp.parts, e->interp.part_count); break;
        case EXPR_ARRAY_LIT: push_exprs(e->array_lit.elems, e->array_lit.elem_count); break;
        case EXPR_DISPATCH: push_exprs(e->dispatch.args, e->dispatch.arg_count); push(W_EXPR, e->dispatch.object); break;
        default: break;
        }
    }

    void stmt(const AstStmt *s) {
        switch (s->kind) {
        case STMT_LET: case STMT_VAR: case STMT_CONST:
            add_local(c, s->let.name, s->let.name_len, s->pos);
            push(W_EXPR, s->let.init);
            break;
        case STMT_FOR:
            // The loop variables are added at once, before the body is taken from the stack, so
            // uses of them in the body count as local.
            add_local(c, s->for_.var, s->for_.var_len, s->pos);
            add_local(c, s->for_.idx, s->for_.idx_len, s->pos);
            push(W_STMT, s->for_.body);
            push(W_EXPR, s->for_.iterable);
            break;
        case STMT_MATCH:
            if (s->match.arms)
                for (u32 i = s->match.arm_count; i-- > 0;) {
                    push(W_STMT, s->match.arms[i].body);
                    push(W_ARM, &s->match.arms[i], s->pos);
                }
            push(W_EXPR, s->match.value);
            break;
        case STMT_EXPR: push(W_EXPR, s->expr.expr); break;
        case STMT_RETURN: push(W_EXPR, s->return_.value); break;
        case STMT_IF: push(W_STMT, s->if_.else_); push(W_STMT, s->if_.then); push(W_EXPR, s->if_.cond); break;
        case STMT_WHILE: push(W_STMT, s->while_.body); push(W_EXPR, s->while_.cond); break;
        case STMT_BLOCK: push(W_STMTS, s->block.stmts); break;
        case STMT_DEFER: push(W_STMT, s->defer.stmt); break;
        case STMT_ERRDEFER: push(W_STMT, s->errdefer.stmt); break;
        case STMT_ASSIGN: push(W_EXPR, s->assign.value); push(W_EXPR, s->assign.target); break;
        default: break;
        }
    }

    // Drains the stack for one function. s must not be null, because its position is used when
    // memory runs out; the callers test for that.
    void body(const AstStmt *s) {
        push(W_STMT, s);
        Work w;
        while (stack.pop(&w)) {
            switch (w.kind) {
            case W_EXPR: expr(static_cast<const AstExpr *>(w.node)); break;
            case W_STMT: stmt(static_cast<const AstStmt *>(w.node)); break;
            case W_STMTS: {
                const AstStmt *st = static_cast<const AstStmt *>(w.node);
                // The rest of the list goes under the children of the current statement, so a
                // statement is finished, with its locals added, before the next one starts. It
                // also means a list takes one stack entry at a time, not one per statement.
                push(W_STMTS, st->next);
                stmt(st);
                break;
            }
            case W_ARM: {
                const AstMatchArm *arm = static_cast<const AstMatchArm *>(w.node);
                if (arm->bindings)
                    for (u32 i = 0; i < arm->binding_count; i++)
                        add_local(c, arm->bindings[i].as, arm->bindings[i].as_len, w.pos);
                break;
            }
            }
        }
        // A refused push means part of the body was not visited, so the function counts as failed.
        // The flag is cleared because the same Walk serves the functions that follow.
        if (stack.failed) {
            stack.failed = false;
            fail(c, s->pos, "out of memory while checking this refactor block's function");
        }
    }
};

void add_params(Ctx &c, const AstFn *f) {
    if (!f->params) return;
    for (u32 i = 0; i < f->param_count; i++) add_local(c, f->params[i].name, f->params[i].name_len, f->pos);
}

// Walks each method as a function of its own, with the component's props, vars, states, events,
// slots and methods entered as locals. They are therefore never mistaken for module-level names
// that happen to be spelled the same.
void check_component(Ctx &c, Walk &walk, const AstComponent *comp) {
    for (const AstFn *m = comp->methods; m; m = m->next) {
        // Resets per method, so the members are entered again each time and count towards
        // kRefactorMaxLocals together with the method's own names.
        start_function(*c.t);
        auto add = [&](const char *text, u32 len) { add_local(c, text, len, m->pos); };
        if (comp->props) for (u32 i = 0; i < comp->prop_count; i++) add(comp->props[i].name, comp->props[i].name_len);
        if (comp->vars) for (u32 i = 0; i < comp->var_count; i++) add(comp->vars[i].name, comp->vars[i].name_len);
        if (comp->states) for (u32 i = 0; i < comp->state_count; i++) add(comp->states[i].name, comp->states[i].name_len);
        if (comp->events) for (u32 i = 0; i < comp->event_count; i++) add(comp->events[i].name, comp->events[i].name_len);
        if (comp->slots) for (u32 i = 0; i < comp->slot_count; i++) add(comp->slots[i].name, comp->slots[i].name_len);
        // Includes the method itself, so recursion and calls between sibling methods pass.
        for (const AstFn *other = comp->methods; other; other = other->next) add(other->name, other->name_len);
        add_params(c, m);
        if (m->body) walk.body(m->body);
    }
}

void report_cycles(Ctx &c) {
    Tables &t = *c.t;
    u32 n = t.block_count;
    // The memcpy below takes its size from reach, so uses must have exactly the same layout of one
    // byte per pair.
    static_assert(sizeof t.uses == kRefactorMaxBlocks * kRefactorMaxBlocks, "one byte per pair");
    // Starts as the direct uses and grows to every block reachable through any chain. t.uses stays
    // unchanged, because choosing the partner for the message needs the direct uses.
    u8 reach[kRefactorMaxBlocks][kRefactorMaxBlocks];
    std::memcpy(reach, t.uses, sizeof reach);
    // Transitive closure, with the intermediate block k in the outermost loop, as the method
    // requires. For the uses 0 to 1, 1 to 2 and 2 to 0, k = 0 adds 2 to 1, k = 1 adds 0 to 2 and 2
    // to 2, and k = 2 fills in the rest, so all three blocks reach themselves.
    for (u32 k = 0; k < n; k++)
        for (u32 i = 0; i < n; i++)
            if (reach[i][k])
                for (u32 j = 0; j < n; j++)
                    if (reach[k][j]) reach[i][j] = 1;
    for (u32 u = 0; u < n; u++) {
        // A block is on a cycle exactly when it can reach itself.
        if (!reach[u][u]) continue;
        bool lowest = true;
        // Blocks that reach each other form one group, and only its lowest index reports. With 0,
        // 1 and 2 in a ring, 1 and 2 are skipped because 0 reaches them and they reach 0.
        for (u32 v = 0; v < u && lowest; v++)
            if (reach[v][u] && reach[u][v]) lowest = false;
        if (!lowest) continue;
        u32 w = u;
        for (u32 k = 0; k < n; k++)
            if (t.uses[u][k] && reach[k][u]) {
                w = k;
                break;
            }
        const Block &bu = t.blocks[u], &bw = t.blocks[w];
        if (w != u)
            fail(c, bu.pos, "circular dependency between refactor blocks \"%.*s\" and \"%.*s\": each uses the other's "
                            "declarations, and modules cannot import each other",
                 int(bu.len), bu.path, int(bw.len), bw.path);
        else
            fail(c, bu.pos, "circular dependency: refactor block \"%.*s\" uses itself", int(bu.len), bu.path);
    }
}

}  // namespace

bool vesk_validate_refactors(Arena *arena, const AstModule *m, DiagFn diag_fn, void *user) {
    // A module without refactor blocks has nothing to check and passes.
    if (!arena || !m || !m->refactors) return true;
    Tables *t = vesk_arena_new<Tables>(arena);
    if (!t) {
        // An unchecked module has not shown that its blocks can stand alone.
        Ctx none{arena, nullptr, diag_fn, user};
        // Calls deliver and not fail, because there are no tables whose ok could be cleared.
        deliver(none, DIAG_ERROR, m->refactors->pos, vesk_arena_oom_message());
        return false;
    }
    t->ok = 1;
    Ctx c{arena, t, diag_fn, user};

    // First pass: gives every distinct target path its index. All indices must exist before names
    // get owners and bodies are walked.
    for (const AstRefactor *r = m->refactors; r; r = r->next) {
        // An empty block is only a warning; it is still registered and does not change the result.
        if (!r->fn_count && !r->struct_count && !r->enum_count && !r->tagged_count && !r->const_count &&
            !r->global_count && !r->component_count)
            deliver(c, DIAG_WARNING, r->pos, "empty refactor block");
        const char *path = r->path ? r->path : "";
        // A repeated path joins the block already registered, so blocks with the same path may use
        // each other's declarations freely.
        if (block_of(*t, path, r->path_len) >= 0) continue;
        if (t->block_count == kRefactorMaxBlocks) {
            // A block beyond the limit gets no index. Its declarations are then owned by
            // kOwnerOutside and its bodies are not walked, but the result is already false.
            fail(c, r->pos, "too many refactor blocks: at most %u target paths are checked, and \"%.*s\" is one more",
                 kRefactorMaxBlocks, int(r->path_len), path);
            continue;
        }
        t->blocks[t->block_count++] = Block{path, r->path_len, r->pos};
    }

    // Names are registered as imports first, then block declarations, then everything else, and
    // add_name keeps the first owner. All of them are in place before any body is walked, so a
    // block may use a declaration that comes later in the file.
    for (const AstImport *i = m->imports; i; i = i->next) {
        if (i->local) add_name(c, i->local, i->local_len, kOwnerImport, i->pos);
        if (i->symbols)
            for (u32 k = 0; k < i->symbol_count; k++)
                add_name(c, i->symbols[k].name, i->symbols[k].name_len, kOwnerImport, i->pos);
    }
    for (const AstRefactor *r = m->refactors; r; r = r->next) {
        i32 owner = block_of(*t, r->path ? r->path : "", r->path_len);
        // Spelled out so that the owner does not depend on block_of's miss value being equal to
        // kOwnerOutside.
        if (owner < 0) owner = kOwnerOutside;
        each_of_run(r->fns, r->fn_count, [&](AstFn *d) { add_name(c, d->name, d->name_len, owner, d->pos); });
        each_of_run(r->structs, r->struct_count, [&](AstStruct *d) { add_name(c, d->name, d->name_len, owner, d->pos); });
        each_of_run(r->enums, r->enum_count, [&](AstEnum *d) { add_name(c, d->name, d->name_len, owner, d->pos); });
        each_of_run(r->taggeds, r->tagged_count, [&](AstTagged *d) { add_name(c, d->name, d->name_len, owner, d->pos); });
        each_of_run(r->consts, r->const_count, [&](AstConst *d) { add_name(c, d->name, d->name_len, owner, d->pos); });
        each_of_run(r->globals, r->global_count, [&](AstConst *d) { add_name(c, d->name, d->name_len, owner, d->pos); });
        each_of_run(r->components, r->component_count,
                    [&](AstComponent *d) { add_name(c, d->name, d->name_len, owner, d->pos); });
    }
    // The module lists also hold the declarations of the blocks, which are runs within them. Those
    // names already have their block as owner and are ignored here, so only what no block claimed
    // becomes outside: a function parse in block 0 keeps owner 0, while a helper beside the blocks
    // gets kOwnerOutside.
    for (const AstFn *d = m->functions; d; d = d->next) add_name(c, d->name, d->name_len, kOwnerOutside, d->pos);
    for (const AstStruct *d = m->structs; d; d = d->next) add_name(c, d->name, d->name_len, kOwnerOutside, d->pos);
    for (const AstEnum *d = m->enums; d; d = d->next) add_name(c, d->name, d->name_len, kOwnerOutside, d->pos);
    for (const AstTagged *d = m->taggeds; d; d = d->next) add_name(c, d->name, d->name_len, kOwnerOutside, d->pos);
    for (const AstConst *d = m->consts; d; d = d->next) add_name(c, d->name, d->name_len, kOwnerOutside, d->pos);
    for (const AstConst *d = m->globals; d; d = d->next) add_name(c, d->name, d->name_len, kOwnerOutside, d->pos);
    for (const AstComponent *d = m->components; d; d = d->next)
        add_name(c, d->name, d->name_len, kOwnerOutside, d->pos);

    // One Walk serves every function, since body always leaves its stack empty.
    Walk walk{c, {}};
    for (const AstRefactor *r = m->refactors; r; r = r->next) {
        i32 index = block_of(*t, r->path ? r->path : "", r->path_len);
        if (index < 0) continue;
        // Set before any body of this block is walked, because judge_ident compares owners with
        // it.
        t->current = index;
        each_of_run(r->fns, r->fn_count, [&](AstFn *f) {
            start_function(*t);
            add_params(c, f);
            if (f->body) walk.body(f->body);
        });
        each_of_run(r->components, r->component_count, [&](AstComponent *comp) { check_component(c, walk, comp); });
    }
    // Runs last, when every block has recorded its uses; a cycle could be missed before that.
    report_cycles(c);
    return t->ok;
}
