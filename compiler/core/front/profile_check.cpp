// The sandbox check of embedded scripts. A script runs inside its host's process and its
// compile-time code inside the compiler, so everything the user wrote is looked at: every
// declaration kind, type aliases, defaults and attribute arguments, generated functions (they
// carry the user's initialisers), thread contents, thread-local variables, style values and
// keyed translations.
#include "profile_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src_paths.h"
#include "walk_stack.h"

namespace {

// Ends in its verb because refuse() appends the rest of the sentence, so every phrase passed there
// has to finish in "is" or "are".
const char kComptime[] = "compile-time code (@vesk, @emit, @embed) is";

// The kind is the only record of what a Work node points to, and drain() casts by it, so pushing a
// node under the wrong kind reads it as another type. W_STMT ignores the statement's next pointer,
// which suits a single body or branch; W_STMTS and W_VIEWS follow the sibling chain.
enum WorkKind : u8 {
    W_EXPR,   // an AstExpr
    W_STMT,   // one AstStmt
    W_STMTS,  // an AstStmt and the statements after it
    W_TYPE,   // a TypeRef
    W_VIEWS,  // an AstViewNode and its later siblings
};

// A pending step of the walk. Children are queued here instead of visited by recursion, so deeply
// nested input grows the heap-side work list and not the compiler's call stack.
struct Work {
    u8 kind;
    const void *node;
};

// The lines refused so far, per feature. Desugared code repeats the user's at the user's
// positions (a thread's init function holds its state initialisers), so a line is refused once
// for a feature however often the walk meets it.
struct RefusedLines {
    // The path, line and bit together form the key, so two features on one line are refused
    // separately, as is the same line number in two files.
    struct Slot {
        u32 path_id;
        u32 line;  // 0: free
        u32 bit;   // the feature's bit index
    };
    Slot *slots = nullptr;
    // Being a power of two lets cap - 1 act as the mask that wraps a probe; any other size would
    // leave slots unreachable.
    u32 cap = 0;  // a power of two
    u32 count = 0;

    // The set owns its slots and frees them in the destructor, so copying is deleted: two copies
    // would free the same block.
    RefusedLines() = default;
    RefusedLines(const RefusedLines &) = delete;
    RefusedLines &operator=(const RefusedLines &) = delete;
    ~RefusedLines() { std::free(slots); }

    // The path is left out of the hash, so equal line numbers in different files begin probing at
    // the same slot; find() tells them apart by comparing path_id.
    static u32 hash(u32 line, u32 bit) { return (line * 0x9E3779B1u) ^ (bit * 0x85EBCA77u); }

    // Linear probing that returns either the matching slot or the first free one, and the caller
    // tells which by looking at line. The loop has no other exit, so it needs a nonzero cap and at
    // least one free slot; add() provides both by growing before the table is more than half full.
    Slot *find(u32 path_id, u32 line, u32 bit) {
        for (u32 i = hash(line, bit) & (cap - 1);; i = (i + 1) & (cap - 1)) {
            Slot &s = slots[i];
            if (!s.line || (s.line == line && s.bit == bit && s.path_id == path_id)) return &s;
        }
    }
    // Doubles the table, starting at 64 slots. On failure the old table is put back unchanged, so
    // what was recorded so far still counts.
    bool grow() {
        u32 grown_cap = cap ? cap * 2 : 64;
        // Doubling the largest power of two a u32 holds wraps to 0, which this catches.
        if (grown_cap < cap) return false;
        Slot *old = slots;
        u32 old_cap = cap;
        slots = static_cast<Slot *>(std::calloc(grown_cap, sizeof(Slot)));
        if (!slots) {
            slots = old;
            return false;
        }
        // cap has to change before the loop, since find() masks with it and already probes the new
        // slots. The old keys are distinct, so each find() lands on a free slot.
        cap = grown_cap;
        for (u32 i = 0; i < old_cap; i++)
            if (old[i].line) *find(old[i].path_id, old[i].line, old[i].bit) = old[i];
        std::free(old);
        return true;
    }
    // False when the line was refused for the feature before; a set without memory forgets.
    bool add(u32 path_id, u32 line, u32 bit) {
        // Keeps the table at most half full: with 64 slots, 32 entries fit and the next call to
        // add() doubles it to 128. The test comes before the lookup, so a repeated line can
        // trigger the growth too. If growing fails, nothing is inserted and the line counts as
        // new, which may repeat a message but never loses one.
        if (2 * (count + 1) > cap && !grow()) return true;
        Slot *s = find(path_id, line, bit);
        // An occupied slot from find() is an exact match, so this line was refused for this
        // feature already. A line of 0 must not reach this point, because its slot would still
        // look free; refuse() filters it out.
        if (s->line) return false;
        *s = Slot{path_id, line, bit};
        count++;
        return true;
    }
};

// The state of one vesk_profile_check() call, passed by reference through every function. The push
// functions and the *_node functions only queue work on the stack, while the walk functions queue
// and then call drain(), leaving the stack empty for the next declaration.
struct Check {
    const AstModule *module;
    // One bit per feature; a set bit lets the feature through.
    u32 allowed;
    DiagFn diag_fn;
    void *user;
    u32 count;
    RefusedLines refused;
    WalkStack<Work> stack;
    // Set with the first out-of-memory message, so that drain() and walk_thread_tree() together
    // report it once.
    bool out_of_memory;
};

// Counts before looking at diag_fn, so a caller without a callback still gets the right total. It
// does not consult the allowed mask, which is why running out of memory fails a check that permits
// every feature.
void report(Check &c, SrcPos pos, const char *message) {
    c.count++;
    if (!c.diag_fn) return;
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.path = c.module ? vesk_arena_pos_path(c.module->arena, pos) : nullptr;
    d.message = message;
    c.diag_fn(&d, c.user);
}

// Reports a feature unless its bit is allowed or this line was already refused for it. The bit
// must be a mask with exactly one bit set: __builtin_ctz turns it into an index, for example 8
// into 3, and is undefined for 0. Passing "threads are" yields "threads are not available in this
// context".
void refuse(Check &c, u32 bit, SrcPos pos, const char *what) {
    if (c.allowed & bit) return;
    // Positions without a line skip the set, since 0 means a free slot there; each such refusal is
    // reported on its own.
    if (pos.line && !c.refused.add(pos.path_id, pos.line, u32(__builtin_ctz(bit)))) return;
    // The text lives in this frame, so the callback may use d.message only until it returns.
    // snprintf cuts a longer text short instead of overrunning the buffer.
    char message[160];
    std::snprintf(message, sizeof message, "%s not available in this context", what);
    report(c, pos, message);
}

// Dropping null here is what lets the callers pass optional children, such as a missing else
// branch or initialiser, without testing them.
void push(Check &c, u8 kind, const void *node) {
    if (node) c.stack.push(Work{kind, node});
}

// Pushes in reverse, so that the items are walked in their written order.
void push_exprs(Check &c, AstExpr *const *items, u32 count) {
    if (!items) return;
    for (u32 i = count; i-- > 0;) push(c, W_EXPR, items[i]);
}

void push_types(Check &c, TypeRef *const *items, u32 count) {
    if (!items) return;
    for (u32 i = count; i-- > 0;) push(c, W_TYPE, items[i]);
}

// The last push is walked first, so each parameter goes type, default, keeps_cond, and the
// parameters go from first to last.
void push_params(Check &c, const AstParam *params, u32 count) {
    if (!params) return;
    for (u32 i = count; i-- > 0;) {
        push(c, W_EXPR, params[i].keeps_cond);
        push(c, W_EXPR, params[i].default_);
        push(c, W_TYPE, params[i].type);
    }
}

void push_attrs(Check &c, const AstAttrUse *attrs, u32 count) {
    if (!attrs) return;
    for (u32 i = count; i-- > 0;) push_exprs(c, attrs[i].args, attrs[i].arg_count);
}

// Refuses what this one expression uses and queues its children, last one first. A refusal does
// not stop the descent, so a forbidden construct nested inside another gets its own message.
void expr_node(Check &c, const AstExpr *e) {
    switch (e->kind) {
    case EXPR_UNARY:
        // Only the unary operators count. A multiplication arrives as EXPR_BINARY and passes.
        if (e->unary.op == TOK_STAR) refuse(c, PROFILE_POINTERS, e->pos, "pointers are");
        else if (e->unary.op == TOK_AMP) refuse(c, PROFILE_POINTERS, e->pos, "taking an address (&) is");
        push(c, W_EXPR, e->unary.operand);
        break;
    case EXPR_BUILTIN: {
        const char *name = e->builtin.name ? e->builtin.name : "";
        u32 len = e->builtin.name ? e->builtin.name_len : 0;
        // The name may come with or without its leading @, so "@asm" and "asm" are both compared
        // as "asm". A missing name has length 0 and matches none of the words.
        if (len && name[0] == '@') {
            name++;
            len--;
        }
        // Compares by stored length and bytes, so the name need not end in a zero byte. The length
        // test comes first and keeps memcmp within both strings.
        auto is = [&](const char *word) { return len == std::strlen(word) && std::memcmp(name, word, len) == 0; };
        if (is("asm")) refuse(c, PROFILE_ASM, e->pos, "inline assembly is");
        else if (is("emit") || is("embed")) refuse(c, PROFILE_COMPTIME, e->pos, kComptime);
        push(c, W_TYPE, e->builtin.type_arg);
        push_exprs(c, e->builtin.args, e->builtin.arg_count);
        break;
    }
    case EXPR_ASYNC_CALL:
        refuse(c, PROFILE_THREADS, e->pos, "threads are");
        if (e->async_call.bindings)
            for (u32 i = e->async_call.binding_count; i-- > 0;) push(c, W_EXPR, e->async_call.bindings[i].value);
        push(c, W_EXPR, e->async_call.call);
        break;
    case EXPR_BINARY:
        push(c, W_EXPR, e->binary.right);
        push(c, W_EXPR, e->binary.left);
        break;
    case EXPR_CALL:
        push_exprs(c, e->call.args, e->call.arg_count);
        push(c, W_EXPR, e->call.callee);
        break;
    case EXPR_INDEX:
        push(c, W_EXPR, e->index.index);
        push(c, W_EXPR, e->index.object);
        break;
    case EXPR_PIPE:
        push(c, W_EXPR, e->pipe.right);
        push(c, W_EXPR, e->pipe.left);
        break;
    case EXPR_OR_RETURN:
        push(c, W_EXPR, e->or_return.return_val);
        push(c, W_EXPR, e->or_return.expr);
        break;
    case EXPR_FIELD:
        push(c, W_EXPR, e->field.object);
        break;
    case EXPR_UNWRAP:
        push(c, W_EXPR, e->unwrap.operand);
        break;
    // Both kinds keep their operand and type in the cast member, so one case serves them.
    case EXPR_CAST:
    case EXPR_IS:
        push(c, W_TYPE, e->cast.type);
        push(c, W_EXPR, e->cast.expr);
        break;
    case EXPR_STRUCT_LIT:
        if (e->struct_lit.fields)
            for (u32 i = e->struct_lit.field_count; i-- > 0;) push(c, W_EXPR, e->struct_lit.fields[i].value);
        break;
    case EXPR_OR_BLOCK:
        push(c, W_STMT, e->or_block.block);
        push(c, W_EXPR, e->or_block.expr);
        break;
    case EXPR_INTERP:
        push_exprs(c, e->interp.parts, e->interp.part_count);
        break;
    case EXPR_ARRAY_LIT:
        push_exprs(c, e->array_lit.elems, e->array_lit.elem_count);
        break;
    case EXPR_DISPATCH:
        push_exprs(c, e->dispatch.args, e->dispatch.arg_count);
        push(c, W_EXPR, e->dispatch.object);
        break;
    case EXPR_IF_EXPR:
        push(c, W_EXPR, e->if_expr.else_);
        push(c, W_EXPR, e->if_expr.then);
        push(c, W_EXPR, e->if_expr.cond);
        break;
    case EXPR_TYPE_EXPR:
        push(c, W_TYPE, e->type_expr.type);
        break;
    default:
        break;
    }
}

// The statement counterpart of expr_node(). It never follows s->next; drain() does that for
// W_STMTS, so a branch or loop body queued as W_STMT stays a single statement.
void stmt_node(Check &c, const AstStmt *s) {
    switch (s->kind) {
    case STMT_EXPR:
        push(c, W_EXPR, s->expr.expr);
        break;
    case STMT_RETURN:
        push(c, W_EXPR, s->return_.value);
        break;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST:
        push(c, W_EXPR, s->let.init);
        push(c, W_TYPE, s->let.type);
        break;
    case STMT_ASSIGN:
        push(c, W_EXPR, s->assign.value);
        push(c, W_EXPR, s->assign.target);
        break;
    case STMT_YIELD:
        push(c, W_EXPR, s->yield.from);
        break;
    case STMT_IF:
        if (s->if_.comptime) refuse(c, PROFILE_COMPTIME, s->pos, kComptime);
        push(c, W_STMT, s->if_.else_);
        push(c, W_STMT, s->if_.then);
        push(c, W_EXPR, s->if_.cond);
        break;
    case STMT_WHILE:
        refuse(c, PROFILE_LOOPS, s->pos, "loops are");
        push(c, W_STMT, s->while_.body);
        push(c, W_EXPR, s->while_.cond);
        break;
    case STMT_FOR:
        // A compile-time for is charged to the compile-time feature and not to loops, so a profile
        // that forbids loops but allows compile-time code accepts it. The body and iterable are
        // walked either way.
        if (s->for_.comptime) refuse(c, PROFILE_COMPTIME, s->pos, kComptime);
        else refuse(c, PROFILE_LOOPS, s->pos, "loops are");
        push(c, W_STMT, s->for_.body);
        push(c, W_EXPR, s->for_.iterable);
        break;
    case STMT_MATCH:
        if (s->match.arms)
            for (u32 i = s->match.arm_count; i-- > 0;) {
                const AstMatchArm &arm = s->match.arms[i];
                push(c, W_STMT, arm.body);
                if (arm.pats)
                    for (u32 k = arm.pat_count; k-- > 0;) push(c, W_EXPR, arm.pats[k].value);
            }
        push(c, W_EXPR, s->match.value);
        break;
    case STMT_CT_MATCH:
    case STMT_EMIT:
    case STMT_VESK_BLOCK:
        refuse(c, PROFILE_COMPTIME, s->pos, kComptime);
        break;
    case STMT_DEFER:
        refuse(c, PROFILE_DEFER, s->pos, "defer is");
        push(c, W_STMT, s->defer.stmt);
        break;
    case STMT_ERRDEFER:
        refuse(c, PROFILE_DEFER, s->pos, "errdefer is");
        push(c, W_STMT, s->errdefer.stmt);
        break;
    case STMT_BLOCK:
        push(c, W_STMTS, s->block.stmts);
        break;
    default:
        break;
    }
}

// Compile-time blocks are refused at once, before any queued member is looked at. There is no
// exception for host calls here, unlike in walk_component(). The three groups share one stack
// without a drain between them, so the dispatches are walked first, then the vars, then the props.
void component_type_node(Check &c, const TypeRef *t) {
    for (const AstStmt *b = t->component_type->vesk_blocks; b; b = b->next)
        refuse(c, PROFILE_COMPTIME, b->pos, kComptime);
    if (t->component_type->props)
        for (u32 i = t->component_type->prop_count; i-- > 0;) {
            push(c, W_EXPR, t->component_type->props[i].default_);
            push(c, W_TYPE, t->component_type->props[i].type);
        }
    if (t->component_type->vars)
        for (u32 i = t->component_type->var_count; i-- > 0;) {
            push(c, W_EXPR, t->component_type->vars[i].init);
            push(c, W_TYPE, t->component_type->vars[i].type);
        }
    if (t->component_type->dispatches)
        for (u32 i = t->component_type->dispatch_count; i-- > 0;) {
            const AstDispatch &d = t->component_type->dispatches[i];
            push(c, W_TYPE, d.ret);
            push_params(c, d.params, d.param_count);
        }
}

// Descends through every wrapped type, so a pointer is found however deep it sits: a slice of
// optional pointers goes TYPE_SLICE, TYPE_OPTIONAL, TYPE_PTR and is refused at the pointer's own
// position.
void type_node(Check &c, const TypeRef *t) {
    switch (t->kind) {
    case TYPE_PTR:
        refuse(c, PROFILE_POINTERS, t->pos, "pointers are");
        push(c, W_TYPE, t->ptr.inner);
        break;
    case TYPE_SLICE:
        push(c, W_TYPE, t->slice.elem);
        break;
    case TYPE_ARRAY:
        // The length is evaluated at compile time: @embed there reads a file too.
        push(c, W_EXPR, t->array.size);
        push(c, W_TYPE, t->array.elem);
        break;
    case TYPE_OPTIONAL:
        push(c, W_TYPE, t->optional.inner);
        break;
    case TYPE_FALLIBLE:
        push(c, W_TYPE, t->fallible.err);
        push(c, W_TYPE, t->fallible.ok);
        break;
    case TYPE_FNPTR:
        // Shares its feature bit with extern functions and @link, so a profile allows or forbids
        // the three together.
        if (t->fnptr.extern_) refuse(c, PROFILE_FOREIGN, t->pos, "extern fn types are");
        push(c, W_TYPE, t->fnptr.ret);
        push_types(c, t->fnptr.params, t->fnptr.param_count);
        break;
    case TYPE_COMPONENT_TYPE:
        component_type_node(c, t);
        break;
    case TYPE_EVENT_TYPE:
        push_types(c, t->event_type.params, t->event_type.param_count);
        break;
    default:
        break;
    }
}

// Queues a view node's expressions and nested lists; its later siblings are drain()'s job. For an
// instance the props end up on top, followed by the children and then the fills.
void view_node(Check &c, const AstViewNode *v) {
    switch (v->kind) {
    case VIEW_FOR:
        refuse(c, PROFILE_LOOPS, v->pos, "loops are");
        push(c, W_VIEWS, v->view_for.body);
        push(c, W_EXPR, v->view_for.iterable);
        break;
    case VIEW_IF:
        push(c, W_VIEWS, v->view_if.else_);
        push(c, W_VIEWS, v->view_if.then);
        push(c, W_EXPR, v->view_if.cond);
        break;
    case VIEW_INSTANCE:
        if (v->instance.fills)
            for (u32 i = v->instance.fill_count; i-- > 0;) push(c, W_VIEWS, v->instance.fills[i].children);
        push(c, W_VIEWS, v->instance.children);
        if (v->instance.props)
            for (u32 i = v->instance.prop_count; i-- > 0;) push(c, W_EXPR, v->instance.props[i].value);
        break;
    default:
        break;
    }
}

// Walks everything pushed so far, in written order.
void drain(Check &c) {
    Work w;
    while (c.stack.pop(&w)) {
        switch (w.kind) {
        case W_EXPR: expr_node(c, static_cast<const AstExpr *>(w.node)); break;
        case W_STMT: stmt_node(c, static_cast<const AstStmt *>(w.node)); break;
        case W_STMTS: {
            const AstStmt *s = static_cast<const AstStmt *>(w.node);
            // The rest of the list goes in before this statement's children, so the children lie
            // on top and are finished first. It also means a long list occupies one entry at a
            // time instead of one per statement.
            push(c, W_STMTS, s->next);
            stmt_node(c, s);
            break;
        }
        case W_TYPE: type_node(c, static_cast<const TypeRef *>(w.node)); break;
        case W_VIEWS: {
            const AstViewNode *v = static_cast<const AstViewNode *>(w.node);
            push(c, W_VIEWS, v->next);
            view_node(c, v);
            break;
        }
        }
    }
    // A walk that could not finish has not shown the script to be harmless.
    if (c.stack.failed && !c.out_of_memory) {
        c.out_of_memory = true;
        report(c, SrcPos{}, "out of memory while checking the script's features");
    }
}

void walk(Check &c, u8 kind, const void *node) {
    push(c, kind, node);
    drain(c);
}

// Also used for the variants of tagged unions, for unions and for the fields a compile-time for
// generates. A null list returns before the drain, so anything queued earlier would stay queued;
// callers enter with an empty stack.
void walk_fields(Check &c, const AstField *fields, u32 count) {
    if (!fields) return;
    for (u32 i = count; i-- > 0;) {
        push_attrs(c, fields[i].attrs, fields[i].attr_count);
        push(c, W_EXPR, fields[i].default_);
        push(c, W_TYPE, fields[i].type);
    }
    drain(c);
}

// Handles module functions, component methods and the methods of threads that are not desugared
// yet. The attributes are pushed last and so walked first, then the parameters, the return type
// and the body.
void walk_fn(Check &c, const AstFn *f) {
    if (f->comptime) {
        refuse(c, PROFILE_COMPTIME, f->pos, kComptime);
        return;
    }
    if (f->extern_) refuse(c, PROFILE_FOREIGN, f->pos, "extern functions are");
    if (f->asm_) refuse(c, PROFILE_ASM, f->pos, "inline assembly (#bytecode) is");
    push(c, W_STMT, f->body);
    push(c, W_TYPE, f->ret);
    push_params(c, f->params, f->param_count);
    push_attrs(c, f->attrs, f->attr_count);
    drain(c);
}

// A compile-time block that only calls a host module's functions without arguments.
bool host_calls_only(const AstModule *m, const AstStmt *block) {
    if (block->kind != STMT_BLOCK && block->kind != STMT_VESK_BLOCK) return false;
    const AstStmt *s = block->kind == STMT_BLOCK ? block->block.stmts : block->vesk_block.stmts;
    // An empty block does not qualify, so it is refused like other compile-time code.
    if (!s) return false;
    for (; s; s = s->next) {
        const AstExpr *call = s->kind == STMT_EXPR ? s->expr.expr : nullptr;
        if (!call || call->kind != EXPR_CALL || (call->call.args && call->call.arg_count)) return false;
        const AstExpr *callee = call->call.callee;
        if (!callee || callee->kind != EXPR_FIELD) return false;
        const AstExpr *object = callee->field.object;
        if (!object || object->kind != EXPR_IDENT || !object->ident.name) return false;
        bool host = false;
        // Matches the name the import has locally, by length and bytes, and stops at the first
        // host import that fits.
        for (const AstImport *i = m->imports; i && !host; i = i->next)
            host = i->host && i->local && i->local_len == object->ident.name_len &&
                   std::memcmp(i->local, object->ident.name, i->local_len) == 0;
        if (!host) return false;
    }
    return true;
}

// Visits a thread before its nested threads, in written order. Pending threads need a stack of
// their own because drain() empties c.stack for every thread, and Work has no kind for them.
void walk_thread_tree(Check &c, const AstThread *root) {
    WalkStack<const AstThread *> threads;
    threads.push(root);
    const AstThread *t;
    while (threads.pop(&t)) {
        refuse(c, PROFILE_THREADS, t->pos, "threads are");
        for (const AstStmt *b = t->vesk_blocks; b; b = b->next) refuse(c, PROFILE_COMPTIME, b->pos, kComptime);
        if (t->vars)
            for (u32 i = t->var_count; i-- > 0;) {
                push(c, W_EXPR, t->vars[i].init);
                push(c, W_TYPE, t->vars[i].type);
            }
        if (t->events)
            for (u32 i = t->event_count; i-- > 0;) push_params(c, t->events[i].params, t->events[i].param_count);
        drain(c);
        // Once desugared, the thread's functions are module functions and walked there.
        if (!t->desugared)
            for (const AstFn *f = t->methods; f; f = f->next) walk_fn(c, f);
        // Nested threads next, first one on top.
        WalkStack<const AstThread *> reversed;
        // The nested list links forward only, so it is turned around through a second stack. For
        // a, b, c the pops give c, b, a, which leaves a on top of threads.
        for (const AstThread *k = t->nested; k; k = k->next) reversed.push(k);
        // The helper stack is gone after this round, so its failure has to be carried over to be
        // noticed after the loop.
        if (reversed.failed) threads.failed = true;
        const AstThread *k;
        while (reversed.pop(&k)) threads.push(k);
    }
    if (threads.failed && !c.out_of_memory) {
        c.out_of_memory = true;
        report(c, SrcPos{}, "out of memory while checking the script's features");
    }
}

// Draining after each group keeps the messages in the order view, props, vars, states, events with
// dispatches, methods. Only the compile-time block refusals are issued directly, between view and
// props.
void walk_component(Check &c, const AstComponent *comp) {
    walk(c, W_VIEWS, comp->view);
    for (const AstStmt *b = comp->vesk_blocks; b; b = b->next)
        if (!host_calls_only(c.module, b)) refuse(c, PROFILE_COMPTIME, b->pos, kComptime);
    if (comp->props)
        for (u32 i = comp->prop_count; i-- > 0;) {
            push(c, W_EXPR, comp->props[i].default_);
            push(c, W_TYPE, comp->props[i].type);
        }
    drain(c);
    if (comp->vars)
        for (u32 i = comp->var_count; i-- > 0;) {
            push_attrs(c, comp->vars[i].attrs, comp->vars[i].attr_count);
            push(c, W_EXPR, comp->vars[i].init);
            push(c, W_TYPE, comp->vars[i].type);
        }
    drain(c);
    if (comp->states)
        for (u32 i = comp->state_count; i-- > 0;) push(c, W_EXPR, comp->states[i].init);
    drain(c);
    if (comp->events)
        for (u32 i = comp->event_count; i-- > 0;) {
            const AstEvent &ev = comp->events[i];
            if (ev.params)
                for (u32 k = ev.param_count; k-- > 0;) push(c, W_TYPE, ev.params[k].type);
        }
    if (comp->dispatches)
        for (u32 i = comp->dispatch_count; i-- > 0;) {
            push(c, W_TYPE, comp->dispatches[i].ret);
            push_params(c, comp->dispatches[i].params, comp->dispatches[i].param_count);
        }
    drain(c);
    for (const AstFn *f = comp->methods; f; f = f->next)
        if (f->synthesized != SYNTH_GLUE) walk_fn(c, f);
}

// A compile-time `for` that generates a declaration's members runs in the compiler.
void refuse_ct_for(Check &c, const AstExpr *iterable, SrcPos decl_pos) {
    if (iterable) refuse(c, PROFILE_COMPTIME, iterable->pos.line ? iterable->pos : decl_pos, kComptime);
}

void walk_variants(Check &c, const AstEnumVariant *variants, u32 count) {
    if (!variants) return;
    for (u32 i = count; i-- > 0;) {
        push_attrs(c, variants[i].attrs, variants[i].attr_count);
        push(c, W_EXPR, variants[i].desc_expr);
    }
    drain(c);
}

// Goes through the module's lists one kind at a time, so messages come grouped by kind of
// declaration and not in source order across kinds. The contents of a refused record or enum are
// still walked, and can add refusals for other features.
void walk_module(Check &c, const AstModule *m) {
    for (const AstStruct *s = m->structs; s; s = s->next) {
        // Two levels of generated code are told apart: SYNTH_GLUE is skipped whole, while any
        // other nonzero value only escapes the struct refusal below and has its fields walked.
        if (s->synthesized == SYNTH_GLUE) continue;
        // The compiler's own records (coroutine frames, thread states) are no struct the
        // script declared; their contents are still looked at.
        if (!s->synthesized) refuse(c, PROFILE_RECORDS, s->pos, "struct declarations are");
        walk_fields(c, s->fields, s->field_count);
        push_attrs(c, s->attrs, s->attr_count);
        drain(c);
        for (const AstStmt *b = s->vesk_blocks; b; b = b->next) refuse(c, PROFILE_COMPTIME, b->pos, kComptime);
        refuse_ct_for(c, s->ct_for_iterable, s->pos);
        walk_fields(c, s->ct_for_fields, s->ct_for_field_count);
    }
    for (const AstTagged *t = m->taggeds; t; t = t->next) {
        refuse(c, PROFILE_RECORDS, t->pos, "tagged union declarations are");
        if (!t->variants) continue;
        for (u32 i = 0; i < t->variant_count; i++) {
            walk_fields(c, t->variants[i].fields, t->variants[i].field_count);
            push_attrs(c, t->variants[i].attrs, t->variants[i].attr_count);
            drain(c);
        }
    }
    for (const AstUnion *u = m->unions; u; u = u->next) {
        refuse(c, PROFILE_RECORDS, u->pos, "union declarations are");
        walk_fields(c, u->fields, u->field_count);
    }
    for (const AstEnum *e = m->enums; e; e = e->next) {
        refuse(c, PROFILE_ENUMS, e->pos, "enum declarations are");
        walk(c, W_TYPE, e->backing);
        walk_variants(c, e->variants, e->variant_count);
        refuse_ct_for(c, e->ct_for_iterable, e->pos);
        walk_variants(c, e->ct_for_variants, e->ct_for_variant_count);
    }
    for (const AstAlias *a = m->aliases; a; a = a->next) walk(c, W_TYPE, a->type);
    for (const AstLink *l = m->links; l; l = l->next) refuse(c, PROFILE_FOREIGN, l->pos, "@link is");
    for (const AstThread *t = m->threads; t; t = t->next) walk_thread_tree(c, t);
    for (const AstVeskBlock *b = m->vesk_blocks; b; b = b->next) refuse(c, PROFILE_COMPTIME, b->pos, kComptime);
    for (const AstConst *k = m->consts; k; k = k->next) {
        if (k->comptime) refuse(c, PROFILE_COMPTIME, k->pos, kComptime);
        push(c, W_EXPR, k->init);
        push(c, W_TYPE, k->type);
        drain(c);
    }
    for (const AstConst *g = m->globals; g; g = g->next) {
        if (g->shader_of) continue;
        push(c, W_EXPR, g->init);
        push(c, W_TYPE, g->type);
        drain(c);
    }
    // Each thread-local variable counts as use of threads, even in a module that declares none.
    // Several on one line give a single message.
    if (m->tl_vars)
        for (u32 i = 0; i < m->tl_var_count; i++) {
            const AstThreadVar &v = m->tl_vars[i];
            refuse(c, PROFILE_THREADS, v.pos, "threads are");
            push(c, W_EXPR, v.init);
            push(c, W_TYPE, v.type);
            drain(c);
        }
    for (const AstComponent *comp = m->components; comp; comp = comp->next)
        if (!comp->stub) walk_component(c, comp);
    for (const AstFn *f = m->functions; f; f = f->next)
        if (!f->extern_stub && f->synthesized != SYNTH_GLUE) walk_fn(c, f);
    for (const AstAttrDecl *a = m->attrs; a; a = a->next) {
        if (a->params)
            for (u32 i = a->param_count; i-- > 0;) push(c, W_TYPE, a->params[i].type);
        drain(c);
    }
    // The style pass and the localization evaluate these values too.
    for (const AstStyleRule *r = m->style_rules; r; r = r->next)
        for (const AstStyleProp *prop = r->props; prop; prop = prop->next) walk(c, W_EXPR, prop->value);
    for (const AstTrKeyEntry *k = m->tr_kentries; k; k = k->next)
        for (const AstTrKeyText *t = k->texts; t; t = t->next) {
            walk(c, W_EXPR, t->text);
            for (const AstTrPluralForm *f = t->forms; f; f = f->next) walk(c, W_EXPR, f->text);
        }
}

}  // namespace

// Returns the number of refusals, so 0 means that nothing was refused and the walk was completed;
// a null module also gives 0. Repeats of a feature on one line count once. All state is in the
// local Check, so calls do not influence each other, and diag_fn may be null when only the number
// matters.
u32 vesk_profile_check(const AstModule *module, u32 allowed, DiagFn diag_fn, void *user) {
    if (!module) return 0;
    Check c{};
    c.module = module;
    c.allowed = allowed;
    c.diag_fn = diag_fn;
    c.user = user;
    walk_module(c, module);
    return c.count;
}
