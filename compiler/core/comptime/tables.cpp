// The tables compile-time evaluation keeps across runs, and the host of the compiles on this
// thread with the stack of hosts that nested compiles saved.
#include <cstdlib>
#include <cstring>
#include <new>

#include "comptime/comptime.h"
#include "front/work_stack.h"

namespace {

struct CtTypeRefEntry {
    const TypeRef *type;
    AstModule *module;  // where it was written
};

struct CtFpVerdict {
    const AstFn *fn;
    u32 param;
    u8 verdict;  // 0 being computed, 1 not called, 2 called, 3 not known
};

struct CtModuleHandle {
    const char *alias;
    u32 alias_len;
    AstModule *module;
};

struct CtHandleArg {
    const AstExpr *expr;
    AstModule *module;     // where it was written
    const AstFn *callee;   // the compile-time function whose parameter it binds, or null
    u32 param;             // that parameter's index, or a flag of the builtin that took it
};

// A function compile-time code holds, with where an expression named it last.
struct CtFnHandle {
    const AstFn *fn;
    SrcPos pos;
};

struct CtPointEntry {
    const AstStmt *stmt;
    AstModule *module;
};

// A compile-time local an @emit template may name: `__ct_named`'s first argument.
struct CtNamedEntry {
    const char *name;
    u32 len;
};

struct CtGenerator {
    const AstFn *fn;
    AstModule *module;  // where it is declared
};

struct CtCloneNote {
    const AstStmt *original;  // a block of a component template
    const AstStmt *clone;     // the same block of a component replay made from it
};

}  // namespace

// What a check session holds apart between its runs (vesk_comptime_tables_take).
struct ComptimeTables {
    CtUnreadyFn *unready;  // the functions that cannot run; an index is __ct_not_ready's argument
    u32 unready_count;
    u32 unready_cap;
    CtGenerator *generators;    // the compile-time functions; an index is __ct_enter's argument
    u32 generator_count;
    u32 generator_cap;
    CtTypeRefEntry *type_refs;  // the written types of `__ct_type_named`
    u32 type_ref_count;
    u32 type_ref_cap;
    CtPointEntry *points;       // statements a run refers back to
    u32 point_count;
    u32 point_cap;
    CtHandleArg *handle_args;   // the expressions `__ct_fn_ref` turns into handles
    u32 handle_arg_count;
    u32 handle_arg_cap;
    CtFnHandle *handles;        // the functions compile-time code holds, by handle minus one
    u32 handle_count;
    u32 handle_cap;
    CtModuleHandle *modules;    // the modules compile-time code holds, by handle minus one
    u32 module_count;
    u32 module_cap;
    CtFpVerdict *fp_memo;       // whether a compile-time function calls a function-pointer parameter
    u32 fp_count;
    u32 fp_cap;
    CtAttrSet *attr_sets;       // the attribute uses of declarations, by set handle minus one
    u32 attr_set_count;
    u32 attr_set_cap;
    CtAttrValue *attr_values;   // the attributes compile-time code holds, by handle minus one
    u32 attr_value_count;
    u32 attr_value_cap;
    CtAttrGetter *attr_getters; // the records and getters made for `x.attr(A)`, by number
    u32 attr_getter_count;
    u32 attr_getter_cap;
    CtCloneNote *clone_notes;   // the blocks of emitted components that are copies of a template's
    u32 clone_note_count;
    u32 clone_note_cap;
    const void **emitted;       // the structs, enums and tagged unions replays added to a module
    u32 emitted_count;
    u32 emitted_cap;
    CtNamedEntry *named;        // the function locals @emit templates may call by name
    u32 named_count;
    u32 named_cap;
};

namespace {

template <typename T> i64 table_add(T **items, u32 *count, u32 *cap, const T &item) {
    if (*count == *cap) {
        u32 want = *cap ? *cap * 2 : 64;
        void *grown = want > *cap ? std::realloc(*items, sizeof(T) * want) : nullptr;
        if (!grown) return -1;
        *items = static_cast<T *>(grown);
        *cap = want;
    }
    (*items)[*count] = item;
    return i64((*count)++);
}

struct SavedHost {
    const ComptimeHost *host;
    ComptimeTables tables;
    SavedHost *next;
};

// Per thread: an embedding host or the language server may compile on two threads at once.
thread_local ComptimeTables g_tables{};
thread_local const ComptimeHost *g_host = nullptr;
thread_local SavedHost *g_saved = nullptr;

void free_tables(ComptimeTables *t) {
    std::free(t->unready);
    std::free(t->generators);
    std::free(t->type_refs);
    std::free(t->points);
    std::free(t->handle_args);
    std::free(t->handles);
    std::free(t->modules);
    std::free(t->fp_memo);
    std::free(t->attr_sets);
    std::free(t->attr_values);
    std::free(t->attr_getters);
    std::free(t->clone_notes);
    std::free(t->emitted);
    std::free(t->named);
    *t = ComptimeTables{};
}

}  // namespace

void ct_tables_reset() { free_tables(&g_tables); }

ComptimeTables *vesk_comptime_tables_take() {
    auto *copy = new (std::nothrow) ComptimeTables(g_tables);
    if (copy) g_tables = ComptimeTables{};
    return copy;
}

void vesk_comptime_tables_put(ComptimeTables *tables) {
    if (!tables) return;
    ct_tables_reset();
    g_tables = *tables;
    delete tables;
}

void vesk_comptime_tables_free(ComptimeTables *tables) {
    if (!tables) return;
    free_tables(tables);
    delete tables;
}

i64 ct_unready_add(const CtUnreadyFn &entry) {
    ComptimeTables &t = g_tables;
    return table_add(&t.unready, &t.unready_count, &t.unready_cap, entry);
}

i64 ct_generator_add(const AstFn *fn, AstModule *module) {
    ComptimeTables &t = g_tables;
    return table_add(&t.generators, &t.generator_count, &t.generator_cap, CtGenerator{fn, module});
}

bool ct_generator_at(i64 index, const AstFn **fn, AstModule **module) {
    if (index < 0 || u64(index) >= g_tables.generator_count) return false;
    *fn = g_tables.generators[index].fn;
    *module = g_tables.generators[index].module;
    return true;
}

i64 ct_type_ref_add(const TypeRef *type, AstModule *module) {
    ComptimeTables &t = g_tables;
    return table_add(&t.type_refs, &t.type_ref_count, &t.type_ref_cap, CtTypeRefEntry{type, module});
}

bool ct_type_ref_at(i64 index, const TypeRef **type, AstModule **module) {
    if (index < 0 || u64(index) >= g_tables.type_ref_count) return false;
    *type = g_tables.type_refs[index].type;
    *module = g_tables.type_refs[index].module;
    return true;
}

i64 ct_point_add(const AstStmt *stmt, AstModule *module) {
    ComptimeTables &t = g_tables;
    return table_add(&t.points, &t.point_count, &t.point_cap, CtPointEntry{stmt, module});
}

bool ct_point_at(i64 index, const AstStmt **stmt, AstModule **module) {
    if (index < 0 || u64(index) >= g_tables.point_count) return false;
    *stmt = g_tables.points[index].stmt;
    *module = g_tables.points[index].module;
    return true;
}

i64 ct_named_add(const char *name, u32 len) {
    ComptimeTables &t = g_tables;
    return table_add(&t.named, &t.named_count, &t.named_cap, CtNamedEntry{name, len});
}

bool ct_named_at(i64 index, const char **name, u32 *len) {
    if (index < 0 || u64(index) >= g_tables.named_count) return false;
    *name = g_tables.named[index].name;
    *len = g_tables.named[index].len;
    return true;
}

i64 ct_handle_arg_add(const AstExpr *expr, AstModule *module, const AstFn *callee, u32 param) {
    ComptimeTables &t = g_tables;
    return table_add(&t.handle_args, &t.handle_arg_count, &t.handle_arg_cap, CtHandleArg{expr, module, callee, param});
}

bool ct_handle_arg_for(i64 index, const AstFn **callee, u32 *param) {
    if (index < 0 || u64(index) >= g_tables.handle_arg_count) return false;
    *callee = g_tables.handle_args[index].callee;
    *param = g_tables.handle_args[index].param;
    return true;
}

bool ct_handle_arg_at(i64 index, const AstExpr **expr, AstModule **module) {
    if (index < 0 || u64(index) >= g_tables.handle_arg_count) return false;
    *expr = g_tables.handle_args[index].expr;
    *module = g_tables.handle_args[index].module;
    return true;
}

i64 ct_handle_add(const AstFn *fn, SrcPos pos) {
    ComptimeTables &t = g_tables;
    // One function is one handle, so handles compare as their functions do; the position is
    // where it was named last, the argument of the call about to check it.
    for (u32 i = 0; i < t.handle_count; i++)
        if (t.handles[i].fn == fn) {
            t.handles[i].pos = pos;
            return i64(i) + 1;
        }
    i64 i = table_add(&t.handles, &t.handle_count, &t.handle_cap, CtFnHandle{fn, pos});
    return i < 0 ? -1 : i + 1;
}

const AstFn *ct_handle_at(i64 handle, SrcPos *pos) {
    if (handle < 1 || u64(handle) > g_tables.handle_count) return nullptr;
    if (pos) *pos = g_tables.handles[handle - 1].pos;
    return g_tables.handles[handle - 1].fn;
}

i64 ct_module_handle_add(const char *alias, u32 alias_len, AstModule *module) {
    ComptimeTables &t = g_tables;
    for (u32 i = 0; i < t.module_count; i++)
        if (t.modules[i].module == module && t.modules[i].alias_len == alias_len &&
            std::memcmp(t.modules[i].alias, alias, alias_len) == 0)
            return i64(i) + 1;
    i64 i = table_add(&t.modules, &t.module_count, &t.module_cap, CtModuleHandle{alias, alias_len, module});
    return i < 0 ? -1 : i + 1;
}

bool ct_module_handle_at(i64 handle, const char **alias, u32 *alias_len, AstModule **module) {
    if (handle < 1 || u64(handle) > g_tables.module_count) return false;
    *alias = g_tables.modules[handle - 1].alias;
    *alias_len = g_tables.modules[handle - 1].alias_len;
    *module = g_tables.modules[handle - 1].module;
    return true;
}

i32 ct_fp_memo_get(const AstFn *fn, u32 param) {
    const ComptimeTables &t = g_tables;
    for (u32 i = 0; i < t.fp_count; i++)
        if (t.fp_memo[i].fn == fn && t.fp_memo[i].param == param) return t.fp_memo[i].verdict <= 2 ? t.fp_memo[i].verdict : -1;
    return -1;
}

bool ct_fp_memo_set(const AstFn *fn, u32 param, u8 verdict) {
    ComptimeTables &t = g_tables;
    bool found = false;
    for (u32 i = 0; i < t.fp_count; i++)
        if (t.fp_memo[i].fn == fn && t.fp_memo[i].param == param) {
            t.fp_memo[i].verdict = verdict;
            found = true;
        }
    return found || table_add(&t.fp_memo, &t.fp_count, &t.fp_cap, CtFpVerdict{fn, param, verdict}) >= 0;
}

i64 ct_attr_set_add(const AstAttrUse *uses, u32 count, const AstModule *module) {
    if (!count) return 0;
    ComptimeTables &t = g_tables;
    for (u32 i = 0; i < t.attr_set_count; i++)
        if (t.attr_sets[i].uses == uses && t.attr_sets[i].module == module) return i64(i) + 1;
    i64 k = table_add(&t.attr_sets, &t.attr_set_count, &t.attr_set_cap, CtAttrSet{uses, count, module});
    return k < 0 ? -1 : k + 1;
}

const CtAttrSet *ct_attr_set_at(i64 handle) {
    return handle > 0 && u64(handle) <= g_tables.attr_set_count ? &g_tables.attr_sets[handle - 1] : nullptr;
}

i64 ct_attr_value_add(const CtAttrValue &value) {
    ComptimeTables &t = g_tables;
    i64 i = table_add(&t.attr_values, &t.attr_value_count, &t.attr_value_cap, value);
    return i < 0 ? -1 : i + 1;
}

const CtAttrValue *ct_attr_value_at(i64 handle) {
    return handle >= 1 && u64(handle) <= g_tables.attr_value_count ? &g_tables.attr_values[handle - 1] : nullptr;
}

i64 ct_attr_getter_add(const CtAttrGetter &getter) {
    ComptimeTables &t = g_tables;
    return table_add(&t.attr_getters, &t.attr_getter_count, &t.attr_getter_cap, getter);
}

const CtAttrGetter *ct_attr_getter_at(i64 n) {
    return n >= 0 && u64(n) < g_tables.attr_getter_count ? &g_tables.attr_getters[n] : nullptr;
}

u32 ct_attr_getter_count() { return g_tables.attr_getter_count; }

void vesk_ct_vm_note_clones(const AstStmt *original, const AstStmt *clone) {
    ComptimeTables &t = g_tables;
    for (; original && clone; original = original->next, clone = clone->next)
        if (table_add(&t.clone_notes, &t.clone_note_count, &t.clone_note_cap, CtCloneNote{original, clone}) < 0) return;
}

const AstStmt *ct_clone_original(const void *clone) {
    const ComptimeTables &t = g_tables;
    for (u32 i = t.clone_note_count; i-- > 0;)
        if (t.clone_notes[i].clone == clone) return t.clone_notes[i].original;
    return nullptr;
}

void ct_emitted_add(const void *decl) {
    ComptimeTables &t = g_tables;
    table_add(&t.emitted, &t.emitted_count, &t.emitted_cap, decl);
}

bool ct_emitted(const void *decl) {
    const ComptimeTables &t = g_tables;
    for (u32 i = 0; i < t.emitted_count; i++)
        if (t.emitted[i] == decl) return true;
    return false;
}

const CtUnreadyFn *ct_unready_at(i64 index) {
    return index >= 0 && u64(index) < g_tables.unready_count ? &g_tables.unready[index] : nullptr;
}

void vesk_comptime_set_host(const ComptimeHost *host) {
    ct_tables_reset();
    g_host = host;
}

bool vesk_comptime_has_host() { return g_host != nullptr; }

const ComptimeHost *vesk_comptime_host() { return g_host; }

bool vesk_comptime_push_host(const ComptimeHost *host) {
    SavedHost *s = new (std::nothrow) SavedHost;
    if (!s) return false;
    s->host = g_host;
    s->tables = g_tables;
    s->next = g_saved;
    g_saved = s;
    g_tables = ComptimeTables{};
    g_host = host;
    return true;
}

void vesk_comptime_pop_host() {
    SavedHost *s = g_saved;
    if (!s) return;
    ct_tables_reset();
    g_tables = s->tables;
    g_host = s->host;
    g_saved = s->next;
    delete s;
}

bool ct_calls_in(const AstExpr *root) {
    // Operator chains nest as deep as the parser allows: the walk keeps its own stack.
    WorkStack<const AstExpr *> work;
    if (root) work.push(root);
    const AstExpr *e;
    while (work.pop(&e)) {
        if (!e) continue;
        switch (e->kind) {
        case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL:
        case EXPR_IDENT: case EXPR_TYPE_EXPR: case EXPR_ASYNC_CALL: case EXPR_ERROR:
            break;
        case EXPR_BINARY:
            work.push(e->binary.left);
            work.push(e->binary.right);
            break;
        case EXPR_UNARY: work.push(e->unary.operand); break;
        case EXPR_FIELD: work.push(e->field.object); break;
        case EXPR_CAST: work.push(e->cast.expr); break;
        case EXPR_IS: work.push(e->is.expr); break;
        case EXPR_UNWRAP: work.push(e->unwrap.operand); break;
        case EXPR_INDEX:
            work.push(e->index.object);
            work.push(e->index.index);
            break;
        case EXPR_STRUCT_LIT:
            for (u32 i = 0; i < e->struct_lit.field_count; i++) work.push(e->struct_lit.fields[i].value);
            break;
        case EXPR_INTERP:
            for (u32 i = 0; i < e->interp.part_count; i++) work.push(e->interp.parts[i]);
            break;
        case EXPR_ARRAY_LIT:
            for (u32 i = 0; i < e->array_lit.elem_count; i++) work.push(e->array_lit.elems[i]);
            break;
        case EXPR_IF_EXPR:
            work.push(e->if_expr.cond);
            work.push(e->if_expr.then);
            work.push(e->if_expr.else_);
            break;
        default: return true;  // call, pipe, or-forms, builtin, dispatch
        }
        if (work.out_of_memory) return true;
    }
    return false;
}

bool vesk_ct_const_runs(const AstConst *c) {
    const AstExpr *e = c->init;
    if (!e || e->kind == EXPR_INT || e->kind == EXPR_FLOAT || e->kind == EXPR_STRING || e->kind == EXPR_BOOL) return false;
    return c->comptime || ct_calls_in(e);
}

bool vesk_ct_loc_within_call(SrcPos pos, SrcPos call) {
    if (!pos.path_id || pos.path_id != call.path_id) return false;
    return pos.line == call.line && pos.col >= call.col;
}
