// The log of one execution of an @emit template, and the producer: the statements that stand
// for a template in compile-time code and report, as they run, every value and every branch the
// replay needs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/lookup.h"
#include "comptime/emit.h"
#include "front/ast_make.h"
#include "front/token.h"

namespace {

// Appends to a heap array that doubles from 8.
template <typename T> bool grow_push(T **items, u32 *count, u32 *cap, const T &item) {
    // Growth comes before the store, so the write below has room. With 8 of 8 slots used, cap
    // becomes 16 and the item lands in slot 8.
    if (*count == *cap) {
        u32 want = *cap ? *cap * 2 : 8;
        // Doubling a cap of 2147483648 wraps to 0 in u32. The test catches that, and the push
        // fails with the array unchanged.
        if (want <= *cap) return false;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated. The caller's array and both counters stay valid, and the owner can still free
        // them.
        void *grown = std::realloc(*items, sizeof(T) * want);
        if (!grown) return false;
        *items = static_cast<T *>(grown);
        *cap = want;
    }
    (*items)[(*count)++] = item;
    // True means the item is stored. On false neither the items nor the count have changed.
    return true;
}

// Looks in this one frame and not in its parents. The pointer refers into f->loops, so a later
// push to that array may leave it dangling.
CtLoopEntry *loop_in(CtFrame *f, const void *site) {
    for (u32 i = 0; i < f->loop_count; i++)
        if (f->loops[i].site == site) return &f->loops[i];
    return nullptr;
}

// Frees the arrays a frame owns. The iterations arrays hold pointers to child frames, but those
// frames belong to log->frames, so just the pointer array is freed here and a child is never freed
// twice.
void frame_free(CtFrame *f) {
    if (!f) return;
    std::free(f->values);
    for (u32 i = 0; i < f->loop_count; i++) std::free(f->loops[i].iterations);
    std::free(f->loops);
    std::free(f);
}

}  // namespace

// Searches from the newest entry back, so when a name was logged twice the later function wins. A
// null log counts as zero names and gives nullptr.
const AstFn *ct_log_named(const CtLog *log, const char *name, u32 len) {
    for (u32 i = log ? log->name_count : 0; i-- > 0;)
        if (log->names[i].len == len && std::memcmp(log->names[i].name, name, len) == 0) return log->names[i].fn;
    return nullptr;
}

// The three blocks are allocated first and checked together. Since free accepts null, one cleanup
// path serves whichever of them failed.
CtLog *vesk_ct_log_new() {
    CtLog *log = static_cast<CtLog *>(std::calloc(1, sizeof(CtLog)));
    CtFrame *root = static_cast<CtFrame *>(std::calloc(1, sizeof(CtFrame)));
    CtFrame **frames = static_cast<CtFrame **>(std::calloc(8, sizeof(CtFrame *)));
    if (!log || !root || !frames) {
        std::free(log);
        std::free(root);
        std::free(frames);
        return nullptr;
    }
    // The root is also entry 0 of the frame list, so vesk_ct_log_free releases it in the same loop
    // as the iteration frames.
    frames[0] = root;
    log->root = log->current = root;
    log->frames = frames;
    log->frame_count = 1;
    // Must match the eight slots allocated above, because grow_push trusts the cap before it
    // writes.
    log->frame_cap = 8;
    return log;
}

void vesk_ct_log_free(CtLog *log) {
    if (!log) return;
    // The frame list is the sole owner of frames. Parent links and iteration arrays point at the
    // same frames but are not followed here.
    for (u32 i = 0; i < log->frame_count; i++) frame_free(log->frames[i]);
    std::free(log->frames);
    std::free(log);
}

CtFrame *vesk_ct_log_root(CtLog *log) { return log ? log->root : nullptr; }

// Stores a value under its site in the current frame. A second report of the same site there
// replaces the value and keeps its use count. Iterations of a loop have frames of their own, so
// the same site can hold a different value in each.
bool vesk_ct_log_put(CtLog *log, const void *site, const CtValue &value) {
    CtFrame *f = log->current;
    for (u32 i = 0; i < f->value_count; i++)
        if (f->values[i].site == site) {
            f->values[i].value = value;
            return true;
        }
    return grow_push(&f->values, &f->value_count, &f->value_cap, CtValueEntry{site, value, 0});
}

// Makes an entry for the loop even before its first iteration, so a loop that ran zero times
// differs from one that was never reached. Calling it again for the same site in the same frame
// changes nothing.
bool vesk_ct_log_loop(CtLog *log, const void *site) {
    CtFrame *f = log->current;
    if (loop_in(f, site)) return true;
    return grow_push(&f->loops, &f->loop_count, &f->loop_cap, CtLoopEntry{site, nullptr, 0, 0});
}

// Starts an iteration: a new frame under the frame that holds the loop, which then becomes
// current. Values put after this call belong to that iteration.
bool vesk_ct_log_iter(CtLog *log, const void *site) {
    // The previous iteration of this loop is still current when the next one starts. Stepping back
    // to its parent makes the two frames siblings. Without it, iteration 2 would be nested in
    // iteration 1 and the loop entry would have one iteration per level.
    if (log->current->loop_site == site && log->current->parent) log->current = log->current->parent;
    CtFrame *cur = log->current;
    // Covers a loop whose entry was not made beforehand: it is created here, before the frame is
    // linked to it.
    if (!loop_in(cur, site) && !vesk_ct_log_loop(log, site)) return false;
    CtFrame *n = static_cast<CtFrame *>(std::calloc(1, sizeof(CtFrame)));
    if (!n) return false;
    n->parent = cur;
    n->loop_site = site;
    // After this push the log owns the frame. Before it nobody does, so this failure path has to
    // free the frame, whereas the failure further down must leave it to vesk_ct_log_free.
    if (!grow_push(&log->frames, &log->frame_count, &log->frame_cap, n)) {
        std::free(n);
        return false;
    }
    // Looked up afresh, since vesk_ct_log_loop may have just added the entry and moved the array.
    CtLoopEntry *l = loop_in(cur, site);
    if (!grow_push(&l->iterations, &l->count, &l->cap, n)) return false;
    log->current = n;
    return true;
}

// Leaves the last iteration's frame. When the loop ran zero times, no frame of this site is
// current and nothing changes.
bool vesk_ct_log_loop_end(CtLog *log, const void *site) {
    if (log->current->loop_site == site && log->current->parent) log->current = log->current->parent;
    return true;
}

// Searches from the given frame outward, so a value recorded in an iteration hides one recorded
// for the same site further out. Returns a pointer into the log, not a copy.
CtValue *vesk_ct_frame_get(CtFrame *frame, const void *site) {
    for (CtFrame *f = frame; f; f = f->parent)
        for (u32 i = 0; i < f->value_count; i++)
            if (f->values[i].site == site) {
                // Counts the read. vesk_ct_log_stats reports entries whose count is still zero as
                // unused.
                f->values[i].uses++;
                return &f->values[i].value;
            }
    return nullptr;
}

// True with a count of 0 means the loop was reached and had no iterations. False means that
// neither this frame nor an enclosing one knows the loop. The array handed out still belongs to
// the log.
bool vesk_ct_frame_iters(CtFrame *frame, const void *site, CtFrame ***iterations, u32 *count) {
    for (CtFrame *f = frame; f; f = f->parent)
        if (CtLoopEntry *l = loop_in(f, site)) {
            *iterations = l->iterations;
            *count = l->count;
            return true;
        }
    *iterations = nullptr;
    *count = 0;
    return false;
}

void vesk_ct_log_missing(CtLog *log) {
    if (log) log->missing++;
}

// The outputs are zeroed before the null test, so a null log still gives defined numbers. The
// return value repeats the missing count.
u32 vesk_ct_log_stats(const CtLog *log, u32 *values, u32 *unused, u32 *missing) {
    *values = *unused = *missing = 0;
    if (!log) return 0;
    for (u32 i = 0; i < log->frame_count; i++) {
        const CtFrame *f = log->frames[i];
        *values += f->value_count;
        for (u32 k = 0; k < f->value_count; k++)
            if (!f->values[k].uses) (*unused)++;
    }
    *missing = u32(log->missing);
    return *missing;
}

// ---------------------------------------------------------------------------------------------
// The producer

namespace {

// State of one production. ok starts true and is cleared by a failing helper, never set back, so
// steps can be chained and the result judged once at the end.
struct Producer {
    const TemplateOps *ops;
    const AstStmt *emit;
    SrcPos pos;  // the @emit statement's
    bool ok;
};

AstExpr *p_int(Producer &p, i64 v, SrcPos pos) {
    AstExpr *e = ast_expr_new(p.ops->arena, EXPR_INT, pos);
    if (!e) p.ok = false;
    else e->int_lit.value = v;
    return e;
}

// Builds a call of one or two arguments, with b null for the one-argument form. A null a is taken
// as a failure too, so a p_int that ran out of memory can be passed straight in.
AstExpr *p_call(Producer &p, const char *name, SrcPos pos, AstExpr *a, AstExpr *b = nullptr) {
    Arena *ar = p.ops->arena;
    AstExpr *c = ast_expr_new(ar, EXPR_CALL, pos);
    AstExpr *f = ast_expr_new(ar, EXPR_IDENT, pos);
    u32 n = b ? 2 : 1;
    AstExpr **args = vesk_arena_new_array<AstExpr *>(ar, n);
    if (!c || !f || !args || !a) {
        p.ok = false;
        return nullptr;
    }
    // The name pointer is stored without a copy. The callers here pass string literals, which
    // outlive the tree.
    f->ident.name = name;
    f->ident.name_len = u32(std::strlen(name));
    args[0] = a;
    if (b) args[1] = b;
    c->call.callee = f;
    c->call.args = args;
    c->call.arg_count = n;
    return c;
}

// Sets the kind and position. The caller fills in the part that belongs to the kind.
AstStmt *p_stmt(Producer &p, u32 kind, SrcPos pos) {
    AstStmt *s = vesk_arena_new<AstStmt>(p.ops->arena);
    if (!s) {
        p.ok = false;
        return nullptr;
    }
    s->kind = kind;
    s->pos = pos;
    return s;
}

// A chain of statements in the order they will run, with the tail kept so that appending needs no
// walk.
struct List {
    AstStmt *head;
    AstStmt *tail;
};

// Ignores null, so the result of a failed builder can be added without a test, the failure being
// already noted in Producer::ok. A statement that still has a successor must be detached first,
// because the tail is set to s itself.
void add(List &l, AstStmt *s) {
    if (!s) return;
    if (l.tail) l.tail->next = s;
    else l.head = s;
    l.tail = s;
}

AstStmt *p_expr_stmt(Producer &p, AstExpr *e, SrcPos pos) {
    AstStmt *s = e ? p_stmt(p, STMT_EXPR, pos) : nullptr;
    if (s) s->expr.expr = e;
    return s;
}

// Turns a template node into the number that the produced code passes to the runtime calls. A
// negative number means that the node could not be registered and fails the production.
i64 site(Producer &p, const void *node) {
    i64 k = p.ops->point(p.ops->user, node);
    if (k < 0) p.ok = false;
    return k;
}

// Appends `__ct_put(k, node)`, where k is the node's point number. The argument is the template's
// own expression node and not a clone, hence the const_cast.
void p_put(Producer &p, List &out, const AstExpr *node) {
    i64 k = site(p, node);
    if (!p.ok) return;
    add(out, p_expr_stmt(p, p_call(p, "__ct_put", p.pos, p_int(p, k, p.pos), const_cast<AstExpr *>(node)), p.pos));
}

// An interpolated string whose every interpolation is a splice ("${...}").
bool all_spliced(const AstExpr *e) {
    // Anything but an interpolated string with at least one interpolation counts as spliced here,
    // so callers test the kind themselves before they rely on a false.
    if (!e || e->kind != EXPR_INTERP || e->interp.part_count <= 1) return true;
    // Text parts stand at even indexes and interpolated expressions at odd ones. In "n${x}" part 0
    // is "n$" and part 1 is x: the trailing dollar sign marks x as a splice. In "n{x}" part 0 is
    // "n", so the answer is false.
    for (u32 i = 1; i < e->interp.part_count; i += 2) {
        const AstExpr *before = e->interp.parts[i - 1];
        if (!before || before->kind != EXPR_STRING || !before->string_lit.text_len ||
            before->string_lit.text[before->string_lit.text_len - 1] != '$')
            return false;
    }
    return true;
}

// Tells whether the running block itself can evaluate the expression. It accepts literals, known
// names and operators, fields, casts and indexing over them. Other forms, such as calls, are
// refused, and so is nesting deeper than 256.
bool gen_expr(Producer &p, const AstExpr *e, u32 depth = 0) {
    if (!e || depth > 256) return false;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: return true;
    case EXPR_IDENT:
        // A name with a dollar sign is a splice and not a name that the generator's code could
        // look up.
        if (ct_has_dollar(e->ident.name, e->ident.name_len)) return false;
        return p.ops->name_known && p.ops->name_known(p.ops->user, e->ident.name, e->ident.name_len);
    case EXPR_BINARY: return gen_expr(p, e->binary.left, depth + 1) && gen_expr(p, e->binary.right, depth + 1);
    case EXPR_UNARY: return gen_expr(p, e->unary.operand, depth + 1);
    case EXPR_FIELD: return gen_expr(p, e->field.object, depth + 1);
    case EXPR_CAST: return gen_expr(p, e->cast.expr, depth + 1);
    case EXPR_INDEX: return gen_expr(p, e->index.object, depth + 1) && gen_expr(p, e->index.index, depth + 1);
    default: return false;
    }
}

// Declared ahead because p_loop fills its body through p_ctx, and p_ctx calls p_loop for loops
// nested in the template.
void p_ctx(Producer &p, List &out, i32 c, u32 b, u32 depth);

// The loop over the iterable with the variables of the template's loop.
void p_loop(Producer &p, List &out, i32 k, const void *node, const char *var, u32 var_len, const char *idx, u32 idx_len,
            AstExpr *iterable, SrcPos pos, u32 depth) {
    // One number serves all three calls below, which ties the loop, its iterations and its end to
    // the same node.
    i64 n = site(p, node);
    if (!p.ok) return;
    // Stands in front of the loop, so it runs even when the iterable is empty. The whole shape is
    // `__ct_loop(n); for v in it { __ct_iter(n); ... } __ct_loop_end(n);`.
    add(out, p_expr_stmt(p, p_call(p, "__ct_loop", pos, p_int(p, n, pos)), pos));
    AstStmt *loop = p_stmt(p, STMT_FOR, pos);
    AstStmt *body = p_stmt(p, STMT_BLOCK, pos);
    if (!loop || !body) return;
    List inner{};
    // Must be the first statement of the body, so that every report after it falls into the new
    // iteration.
    add(inner, p_expr_stmt(p, p_call(p, "__ct_iter", pos, p_int(p, n, pos)), pos));
    p_ctx(p, inner, k, 0, depth + 1);
    body->block.stmts = inner.head;
    loop->for_.var = var;
    loop->for_.var_len = var_len;
    loop->for_.idx = idx;
    loop->for_.idx_len = idx ? idx_len : 0;
    loop->for_.iterable = iterable;
    loop->for_.body = body;
    add(out, loop);
    add(out, p_expr_stmt(p, p_call(p, "__ct_loop_end", pos, p_int(p, n, pos)), pos));
}

// Reports the descriptions that contain an interpolation which is not a splice. One made of
// splices alone has its values reported with the splices of its context.
void p_descs(Producer &p, List &out, const AstEnumVariant *vs, u32 count) {
    for (u32 i = 0; i < count; i++) {
        const AstExpr *d = vs[i].desc_expr;
        if (d && d->kind == EXPR_INTERP && d->interp.part_count >= 2 && !all_spliced(d)) p_put(p, out, d);
    }
}

// Emits the reports for one context: its splices, then its nested contexts, then values that
// belong to the declaration. c is an index into ctxs, or -1 for the template's top level. b
// selects the branch: 0 or 1 for an if, the arm number for a match, 0 for a loop.
void p_ctx(Producer &p, List &out, i32 c, u32 b, u32 depth) {
    const AstStmt *e = p.emit;
    // Bounds the recursion. Too deep a template fails as a whole instead of losing some of its
    // reports.
    if (depth > 256) {
        p.ok = false;
        return;
    }
    // At the top level the branch number is not compared, since there is just one branch there.
    for (u32 i = 0; i < e->emit->splice_count && p.ok; i++) {
        const AstEmitSplice &s = e->emit->splices[i];
        if (s.ctx != c || (c >= 0 && s.branch != b) || !s.expr) continue;
        p_put(p, out, s.expr);
    }
    // Scans the full list for children of c. The index of a child is the id under which its own
    // splices and children are recorded, so it is passed down as the next c.
    for (u32 i = 0; i < e->emit->ctx_count && p.ok; i++) {
        const AstEmitCtx &x = e->emit->ctxs[i];
        if (x.parent != c || (c >= 0 && x.branch != b)) continue;
        i32 k = i32(i);
        switch (x.kind) {
        // Produces `if __ct_put_bool(n, cond) { ... } else { ... }`. The condition is evaluated
        // once, and the same call reports it and steers the branch, so the log and the reports
        // inside the branches agree.
        case EMIT_CTX_IF: {
            const AstStmt *node = static_cast<const AstStmt *>(x.node);
            i64 n = site(p, node);
            AstStmt *st = p_stmt(p, STMT_IF, node->pos);
            AstStmt *then = p_stmt(p, STMT_BLOCK, node->pos), *els = p_stmt(p, STMT_BLOCK, node->pos);
            if (!p.ok) return;
            List t{}, f{};
            p_ctx(p, t, k, 0, depth + 1);
            p_ctx(p, f, k, 1, depth + 1);
            then->block.stmts = t.head;
            els->block.stmts = f.head;
            st->if_.cond = p_call(p, "__ct_put_bool", node->pos, p_int(p, n, node->pos), node->if_.cond);
            st->if_.then = then;
            st->if_.else_ = els;
            add(out, st);
            break;
        }
        // Produces `{ let __cta3: i64 = __ct_match_arm(n, value); if __cta3 == 0 { ... } if __cta3
        // == 1 { ... } }` for context 3. The block keeps the local out of the surrounding code.
        case EMIT_CTX_MATCH: {
            const AstStmt *node = static_cast<const AstStmt *>(x.node);
            i64 n = site(p, node);
            AstStmt *block = p_stmt(p, STMT_BLOCK, node->pos);
            AstStmt *let = p_stmt(p, STMT_LET, node->pos);
            TypeRef *i64t = vesk_arena_new<TypeRef>(p.ops->arena);
            char name[32];
            // The context index makes the name differ between nested matches. The text is copied
            // into the arena because this buffer ends with the case while the tree lives on.
            int len = std::snprintf(name, sizeof name, "__cta%d", k);
            const char *text = ast_text_copy(p.ops->arena, name, u32(len));
            if (!p.ok || !i64t || !text) {
                p.ok = false;
                return;
            }
            i64t->kind = TYPE_PRIM;
            i64t->pos = node->pos;
            i64t->prim.prim = TOK_KW_I64;
            let->let.name = text;
            let->let.name_len = u32(len);
            let->let.type = i64t;
            // The matched value is evaluated here once. The arms compare the stored number and do
            // not evaluate it again.
            let->let.init = p_call(p, "__ct_match_arm", node->pos, p_int(p, n, node->pos), node->ct_match.value);
            List inner{};
            add(inner, let);
            for (u32 arm = 0; arm < node->ct_match.arm_count && p.ok; arm++) {
                List body{};
                p_ctx(p, body, k, arm, depth + 1);
                // An arm with nothing to report gets no `if`. The chosen arm is still recorded by
                // the `let` in front.
                if (!body.head) continue;
                AstStmt *st = p_stmt(p, STMT_IF, node->pos);
                AstStmt *then = p_stmt(p, STMT_BLOCK, node->pos);
                AstExpr *cmp = ast_expr_new(p.ops->arena, EXPR_BINARY, node->pos);
                AstExpr *local = ast_expr_new(p.ops->arena, EXPR_IDENT, node->pos);
                if (!st || !then || !cmp || !local) {
                    p.ok = false;
                    return;
                }
                local->ident.name = text;
                local->ident.name_len = u32(len);
                cmp->binary.op = TOK_EQEQ;
                cmp->binary.left = local;
                cmp->binary.right = p_int(p, arm, node->pos);
                then->block.stmts = body.head;
                st->if_.cond = cmp;
                st->if_.then = then;
                add(inner, st);
            }
            block->block.stmts = inner.head;
            add(out, block);
            break;
        }
        case EMIT_CTX_FOR: {
            const AstStmt *node = static_cast<const AstStmt *>(x.node);
            p_loop(p, out, k, node, node->for_.var, node->for_.var_len, node->for_.idx, node->for_.idx_len,
                   node->for_.iterable, node->pos, depth);
            break;
        }
        case EMIT_CTX_LIST_FOR: {
            const AstListFor *lf = static_cast<const AstListFor *>(x.node);
            // A list loop without an iterable has no position of its own to offer, so the position
            // of the @emit is used.
            SrcPos at = lf->iterable ? lf->iterable->pos : p.pos;
            p_loop(p, out, k, lf, lf->var, lf->var_len, lf->idx, lf->idx_len, lf->iterable, at, depth);
            break;
        }
        case EMIT_CTX_STRUCT_FOR: {
            const AstStruct *s = static_cast<const AstStruct *>(x.node);
            p_loop(p, out, k, s, s->ct_for_var, s->ct_for_var_len, s->ct_for_idx, s->ct_for_idx_len, s->ct_for_iterable,
                   s->pos, depth);
            break;
        }
        case EMIT_CTX_ENUM_FOR: {
            const AstEnum *en = static_cast<const AstEnum *>(x.node);
            p_loop(p, out, k, en, en->ct_for_var, en->ct_for_var_len, en->ct_for_idx, en->ct_for_idx_len,
                   en->ct_for_iterable, en->pos, depth);
            break;
        }
        default: break;
        }
    }
    // Descriptions of looped variants can use the loop variable, so they are reported inside the
    // loop body, which is where p_loop calls this function with c set to the enum loop.
    if (c >= 0 && b == 0 && e->emit->ctxs[c].kind == EMIT_CTX_ENUM_FOR) {
        const AstEnum *en = static_cast<const AstEnum *>(e->emit->ctxs[c].node);
        p_descs(p, out, en->ct_for_variants, en->ct_for_variant_count);
    }
    // What follows belongs to the declaration itself and must run once, so nested contexts stop
    // here.
    if (c != -1 || !e->emit->decl) return;
    switch (e->emit->kind) {
    case EMIT_STRUCT: {
        const AstStruct *s = static_cast<const AstStruct *>(e->emit->decl);
        for (u32 i = 0; i < s->attr_count && p.ok; i++) {
            const AstAttrUse &u = s->attrs[i];
            // Applies to a plain `align` with exactly one argument. An attribute qualified by a
            // module is a different one, even when its name is the same.
            if (u.module || u.name_len != 5 || std::memcmp(u.name, "align", 5) != 0 || u.arg_count != 1) continue;
            if (ct_align_computed(u.args[0])) p_put(p, out, u.args[0]);
        }
        break;
    }
    case EMIT_CONST: {
        // An initializer that consists of splices is skipped, because the splice loop above has
        // already reported their values. Any other initializer is evaluated and reported whole.
        const AstConst *k = static_cast<const AstConst *>(e->emit->decl);
        if (k->init && !(k->init->kind == EXPR_INTERP && all_spliced(k->init)) &&
            !(k->init->kind == EXPR_IDENT && ct_has_dollar(k->init->ident.name, k->init->ident.name_len)))
            p_put(p, out, k->init);
        break;
    }
    case EMIT_VAR:
    case EMIT_LET: {
        const AstExpr *init = static_cast<const AstCompVar *>(e->emit->decl)->init;
        // An initializer the block cannot evaluate is not reported. The replay then finds no value
        // for it and falls back to the expression.
        if (!init || init->kind == EXPR_NULL || init->kind == EXPR_CALL || !gen_expr(p, init)) break;
        AstStmt *st = p_stmt(p, STMT_IF, p.pos);
        AstStmt *then = p_stmt(p, STMT_BLOCK, p.pos);
        if (!st || !then) return;
        List body{};
        p_put(p, body, init);
        then->block.stmts = body.head;
        // The guard puts the evaluation inside an `if`, so the initializer runs just when
        // __ct_wants_init answers true for this template.
        st->if_.cond = p_call(p, "__ct_wants_init", p.pos, p_int(p, p.ops->emit_index, p.pos));
        st->if_.then = then;
        add(out, st);
        break;
    }
    case EMIT_ENUM: {
        const AstEnum *en = static_cast<const AstEnum *>(e->emit->decl);
        p_descs(p, out, en->variants, en->variant_count);
        break;
    }
    case EMIT_TEST: {
        const AstExpr *n = e->emit->test_name;
        if (n && n->kind == EXPR_INTERP && n->interp.part_count >= 2 && !all_spliced(n)) p_put(p, out, n);
        break;
    }
    default: break;
    }
}

void visit_expr(void (*visit)(void *, AstExpr *), void *user, AstExpr *e) { visit(user, e); }

}  // namespace

// Null and empty text contain no dollar sign, so callers can pass a name without testing it.
bool ct_has_dollar(const char *text, u32 len) { return text && len && std::memchr(text, '$', len) != nullptr; }

namespace {

// A splice anywhere in the expression, through the forms an integer expression takes.
bool holds_splice(const AstExpr *e, u32 depth) {
    // Nesting beyond 256 levels is answered with false, as is any form not listed below.
    if (!e || depth > 256) return false;
    switch (e->kind) {
    case EXPR_IDENT: return ct_has_dollar(e->ident.name, e->ident.name_len);
    case EXPR_BINARY: return holds_splice(e->binary.left, depth + 1) || holds_splice(e->binary.right, depth + 1);
    case EXPR_UNARY: return holds_splice(e->unary.operand, depth + 1);
    case EXPR_FIELD: return holds_splice(e->field.object, depth + 1);
    case EXPR_CAST: return holds_splice(e->cast.expr, depth + 1);
    case EXPR_INDEX: return holds_splice(e->index.object, depth + 1) || holds_splice(e->index.index, depth + 1);
    case EXPR_CALL:
        if (holds_splice(e->call.callee, depth + 1)) return true;
        for (u32 i = 0; e->call.args && i < e->call.arg_count; i++)
            if (holds_splice(e->call.args[i], depth + 1)) return true;
        return false;
    default: return false;
    }
}

}  // namespace

// True for an argument such as `n * 2`, false for `8` and for `$n`. The producer uses it to decide
// what to report and struct_attrs to decide what to read back, so both have to go on using this
// one test.
bool ct_align_computed(const AstExpr *arg) { return arg && arg->kind != EXPR_INT && !holds_splice(arg, 0); }

// Builds `{ __ct_emit_begin(i); prefix; reports; __ct_emit(i); }`. The reports stand between the
// two calls, so the log is filled by the time the last call runs.
AstStmt *vesk_ct_template_produce(const TemplateOps *ops, const AstStmt *emit, AstStmt *prefix) {
    Producer p{ops, emit, emit->pos, true};
    AstStmt *block = p_stmt(p, STMT_BLOCK, emit->pos);
    if (!block) return nullptr;
    List out{};
    add(out, p_expr_stmt(p, p_call(p, "__ct_emit_begin", p.pos, p_int(p, ops->emit_index, p.pos)), p.pos));
    // The statements of prefix are moved and not copied. Each is cut from its old chain before add
    // links it, so the tail is always a single statement.
    for (AstStmt *s = prefix; s;) {
        AstStmt *next = s->next;
        s->next = nullptr;
        add(out, s);
        s = next;
    }
    p_ctx(p, out, -1, 0, 0);
    add(out, p_expr_stmt(p, p_call(p, "__ct_emit", p.pos, p_int(p, ops->emit_index, p.pos)), p.pos));
    block->block.stmts = out.head;
    // One failure anywhere drops the whole block, so a template with part of its reports is never
    // run.
    return p.ok ? block : nullptr;
}

// Hands the template's expressions to visit in a fixed order: splices, context expressions, then
// those of the declaration. Absent expressions are passed on as null, so visit must accept null. A
// statement of another kind is ignored.
void vesk_ct_template_exprs(const AstStmt *s, void (*visit)(void *user, AstExpr *e), void *user) {
    if (!s || s->kind != STMT_EMIT) return;
    for (u32 i = 0; i < s->emit->splice_count; i++) visit_expr(visit, user, s->emit->splices[i].expr);
    for (u32 i = 0; i < s->emit->ctx_count; i++) {
        const AstEmitCtx &c = s->emit->ctxs[i];
        switch (c.kind) {
        case EMIT_CTX_IF: visit(user, static_cast<const AstStmt *>(c.node)->if_.cond); break;
        case EMIT_CTX_MATCH: visit(user, static_cast<const AstStmt *>(c.node)->ct_match.value); break;
        case EMIT_CTX_FOR: visit(user, static_cast<const AstStmt *>(c.node)->for_.iterable); break;
        case EMIT_CTX_LIST_FOR: visit(user, static_cast<const AstListFor *>(c.node)->iterable); break;
        case EMIT_CTX_STRUCT_FOR: visit(user, static_cast<const AstStruct *>(c.node)->ct_for_iterable); break;
        case EMIT_CTX_ENUM_FOR: visit(user, static_cast<const AstEnum *>(c.node)->ct_for_iterable); break;
        default: break;
        }
    }
    // Of the templates without a declaration, these two kinds carry an expression of their own.
    if (!s->emit->decl) {
        if (s->emit->kind == EMIT_DISPATCH_ENTRIES || s->emit->kind == EMIT_VIEW_ENTRIES) visit(user, s->emit->of);
        return;
    }
    switch (s->emit->kind) {
    case EMIT_STRUCT: {
        // The arguments of @align that the template reports are compile-time expressions too.
        const AstStruct *st = static_cast<const AstStruct *>(s->emit->decl);
        for (u32 i = 0; i < st->attr_count; i++)
            for (u32 k = 0; k < st->attrs[i].arg_count; k++) visit(user, st->attrs[i].args[k]);
        break;
    }
    case EMIT_ENUM: {
        // And so are the descriptions it reports.
        const AstEnum *en = static_cast<const AstEnum *>(s->emit->decl);
        for (u32 i = 0; i < en->variant_count; i++) visit(user, en->variants[i].desc_expr);
        for (u32 i = 0; i < en->ct_for_variant_count; i++) visit(user, en->ct_for_variants[i].desc_expr);
        break;
    }
    case EMIT_CONST: visit(user, static_cast<const AstConst *>(s->emit->decl)->init); break;
    case EMIT_VAR:
    case EMIT_LET: visit(user, static_cast<const AstCompVar *>(s->emit->decl)->init); break;
    case EMIT_DISPATCH_ENTRIES:
    case EMIT_VIEW_ENTRIES: visit(user, s->emit->of); break;
    case EMIT_TEST: visit(user, s->emit->test_name); break;
    default: break;
    }
}

namespace {

// Carries the execution and the caller's lookup through the single user pointer of TemplateOps. It
// lives on the stack of ct_emit_produce and is valid during that call.
struct ProduceUser {
    CtExec *x;
    bool (*local)(void *user, const char *name, u32 len);
    void *user;
};

i64 point_of(void *user, const void *node) {
    ProduceUser *u = static_cast<ProduceUser *>(user);
    // A point is any node of the template; the table keeps it by identity.
    return ct_point_add(static_cast<const AstStmt *>(node), u->x->module);
}

// The caller's locals are asked first, and local may be null. After that any declaration of the
// module counts as known.
bool known_name(void *user, const char *name, u32 len) {
    ProduceUser *u = static_cast<ProduceUser *>(user);
    SrcPos at;
    if (u->local && u->local(u->user, name, len)) return true;
    return vesk_module_decl_named(u->x->module, name, len, &at);
}

}  // namespace

AstStmt *ct_emit_produce(CtExec *x, const AstStmt *emit, bool (*local)(void *user, const char *name, u32 len), void *user,
                         AstStmt *prefix) {
    ProduceUser u{x, local, user};
    // The @emit statement is registered as a point as well. Its number is the emit_index that the
    // begin and final calls carry.
    i64 index = ct_point_add(emit, x->module);
    if (index < 0) {
        x->failed = 1;
        return nullptr;
    }
    TemplateOps ops{x->arena, &u, index, point_of, known_name};
    AstStmt *out = vesk_ct_template_produce(&ops, emit, prefix);
    // The producer reports failure just by returning null, so the error is raised here, at the
    // position of the @emit.
    if (!out) vesk_ct_error(x, emit->pos, "@vesk block exhausted compiler memory");
    return out;
}
