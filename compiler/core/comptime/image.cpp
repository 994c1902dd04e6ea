// The module's compile-time image: one unit holding an entry function per computed const and
// per `@vesk` block, built at the first run and rebuilt only when an entry about to run was not
// built; each run calls one entry in a machine kept and reset between runs.
#include <algorithm>
#include <functional>
#include <cstdlib>
#include <cstring>

#include "check/marks.h"
#include "comptime/comptime.h"
#include "comptime/emit.h"
#include "comptime/settings.h"
#include "comptime/work.h"
#include "front/ast_make.h"
#include "front/src_paths.h"
#include "vm/vm.h"

namespace {

struct EntryList {
    CtEntry *items;
    u32 count;
    u32 cap;
    bool failed;
};

void add_entry(CtExec *x, EntryList *list, AstStmt *node, AstConst *konst) {
    if (list->failed) return;
    if (list->count == list->cap) {
        u32 cap = list->cap ? list->cap * 2 : 64;
        void *grown = std::realloc(list->items, sizeof(CtEntry) * cap);
        if (!grown) {
            list->failed = true;
            return;
        }
        list->items = static_cast<CtEntry *>(grown);
        list->cap = cap;
    }
    AstFn *fn = dz_entry(x, list->count, node, konst);
    if (!fn) {
        list->failed = true;
        return;
    }
    list->items[list->count++] = CtEntry{node, konst, fn, 0, 0};
}

struct BlockVisit {
    CtExec *x;
    EntryList *list;
};

void visit_fn_block(void *user, AstFn *, AstStmt *block) {
    BlockVisit *v = static_cast<BlockVisit *>(user);
    add_entry(v->x, v->list, block, nullptr);
}

// The blocks of the component templates of a compile-time function's body (at most 64) are
// entries too: the blocks of a component a replay copies from one run through them, without an
// image built for the copy.
void add_template_blocks(CtExec *x, EntryList *list, AstStmt *s, u32 *left, u32 depth) {
    for (; s && *left && depth < 64; s = s->next) {
        switch (s->kind) {
        case STMT_EMIT:
            if (s->emit->kind == EMIT_COMPONENT && s->emit->decl)
                for (AstStmt *b = static_cast<AstComponent *>(s->emit->decl)->vesk_blocks; b && *left; b = b->next, --*left)
                    add_entry(x, list, b, nullptr);
            break;
        case STMT_IF:
            add_template_blocks(x, list, s->if_.then, left, depth + 1);
            add_template_blocks(x, list, s->if_.else_, left, depth + 1);
            break;
        case STMT_WHILE: add_template_blocks(x, list, s->while_.body, left, depth + 1); break;
        case STMT_FOR: add_template_blocks(x, list, s->for_.body, left, depth + 1); break;
        case STMT_BLOCK: add_template_blocks(x, list, s->block.stmts, left, depth + 1); break;
        case STMT_MATCH:
            for (u32 i = 0; i < s->match.arm_count; i++) add_template_blocks(x, list, s->match.arms[i].body, left, depth + 1);
            break;
        case STMT_CT_MATCH:
            for (u32 i = 0; i < s->ct_match.arm_count; i++) add_template_blocks(x, list, s->ct_match.arms[i].body, left, depth + 1);
            break;
        default: break;
        }
    }
}

CtEntry *find_entry(CtImage *img, const void *node) {
    for (u32 i = 0; i < img->entry_count; i++)
        if (img->entries[i].node == node || img->entries[i].konst == node) return &img->entries[i];
    // A block a replay copied from a template runs as its template's entry.
    if (const AstStmt *original = node ? ct_clone_original(node) : nullptr)
        for (u32 i = 0; i < img->entry_count; i++)
            if (img->entries[i].node == original) return &img->entries[i];
    return nullptr;
}

void drop_vm(CtImage *img) {
    if (img->vm) vesk_vm_destroy(img->vm);
    img->vm = nullptr;
    img->vm_program = nullptr;
}

void clear_build(CtImage *img) {
    drop_vm(img);
    image_merge_free(img);
    std::free(img->ran_consts);
    img->ran_consts = nullptr;
    img->ran_count = img->ran_cap = 0;
    if (img->ran_reach) reach_free(img->ran_reach);
    std::free(img->ran_reach);
    img->ran_reach = nullptr;
    unit_free(&img->unit);
    std::free(img->entries);
    img->entries = nullptr;
    img->entry_count = 0;
}

void add_blocks(CtExec *x, EntryList *list, AstStmt *blocks) {
    for (AstStmt *b = blocks; b; b = b->next) add_entry(x, list, b, nullptr);
}

// Depth first, as they run; a thread whose blocks ran has none left.
void add_thread_blocks(CtExec *x, EntryList *list, AstThread *t, u32 depth) {
    for (; t && depth < 64; t = t->next) {
        add_blocks(x, list, t->vesk_blocks);
        add_thread_blocks(x, list, t->nested, depth + 1);
    }
}

// The entries in the order the driver runs them: the consts that run, the blocks of structs,
// components, component types and threads, the module-level blocks, the blocks of function
// bodies.
bool collect_entries(CtExec *x, CtImage *img) {
    EntryList list{};
    AstModule *m = x->module;
    for (AstConst *c = m->consts; c; c = c->next)
        if (vesk_ct_const_runs(c)) add_entry(x, &list, nullptr, c);
    for (AstStruct *s = m->structs; s; s = s->next)
        if (!struct_is_stub(s)) add_blocks(x, &list, s->vesk_blocks);
    for (AstComponent *c = m->components; c; c = c->next) add_blocks(x, &list, c->vesk_blocks);
    for (AstAlias *a = m->aliases; a; a = a->next)
        if (!alias_is_stub(a) && a->type && a->type->kind == TYPE_COMPONENT_TYPE)
            add_blocks(x, &list, a->type->component_type->vesk_blocks);
    add_thread_blocks(x, &list, m->threads, 0);
    for (AstVeskBlock *b = m->vesk_blocks; b; b = b->next) add_entry(x, &list, b->body, nullptr);
    BlockVisit v{x, &list};
    vesk_comptime_fn_blocks(m, visit_fn_block, &v);
    for (AstFn *f = m->functions; f; f = f->next) {
        u32 left = 64;
        if (f->comptime && f->body && !fn_is_stub(f) && !f->unit_fn) add_template_blocks(x, &list, f->body->block.stmts, &left, 0);
    }
    img->entries = list.items;
    img->entry_count = list.count;
    return !list.failed && !x->failed;
}

// Whether the entry's code reaches a const computed since the image was built: it was compiled
// with the const's old initializer, not its value.
bool reaches_ran_const(CtExec *x, CtImage *img, AstFn *fn) {
    if (!img->ran_count) return false;
    if (!img->ran_reach && !(img->ran_reach = static_cast<CtReach *>(std::calloc(1, sizeof(CtReach))))) return true;
    // The module's name set is built at the first ask and kept; the rest starts empty.
    CtReach &r = *img->ran_reach;
    r.module = x->module;
    r.module_count = r.reached_count = r.want_count = r.pending_count = 0;
    r.everything = 0;
    reach_entries(&r, &fn, 1);
    bool stale = r.everything;
    // The consts that ran are kept sorted: what the entry reaches is looked up in them.
    for (u32 i = 0; i < r.reached_count && !stale; i++) {
        const AstConst **end = img->ran_consts + img->ran_count;
        const AstConst *want = static_cast<const AstConst *>(r.reached[i]);
        const AstConst **at = std::lower_bound(img->ran_consts, end, want, std::less<const AstConst *>());
        stale = at != end && *at == r.reached[i];
    }
    return stale;
}

bool state_ready(CtExec *x, const void *node) {
    if (!x->image) {
        x->image = static_cast<CtImage *>(std::calloc(1, sizeof(CtImage)));
        if (!x->image) return false;
        x->image->generation = 1;
    }
    CtImage *img = x->image;
    // The check of the compile-time functions compiles every other function empty.
    img->check_only = !node;
    if (img->built) {
        if (img->build_failed) return false;
        if (img->built_generation == img->generation) return true;
        const CtEntry *e = node ? find_entry(img, node) : nullptr;
        if (e && e->built && !img->unit.incomplete && !reaches_ran_const(x, img, e->fn)) {
            img->built_generation = img->generation;
            return true;
        }
    }
    clear_build(img);
    x->format_count = 0;
    img->built = 1;
    img->built_generation = img->generation;
    img->build_failed = !collect_entries(x, img) || !unit_build(x, img) || x->failed;
    return !img->build_failed;
}

}  // namespace

const TypeRef *ct_prim_type(CtExec *x, u32 kind, SrcPos pos) {
    static const u32 kKeywords[][2] = {
        {RT_BOOL, TOK_KW_BOOL}, {RT_I8, TOK_KW_I8},   {RT_I16, TOK_KW_I16}, {RT_I32, TOK_KW_I32}, {RT_I64, TOK_KW_I64},
        {RT_U8, TOK_KW_U8},     {RT_U16, TOK_KW_U16}, {RT_U32, TOK_KW_U32}, {RT_U64, TOK_KW_U64}, {RT_F32, TOK_KW_F32},
        {RT_F64, TOK_KW_F64},   {RT_STRING, TOK_KW_STRING}, {RT_COLOR, TOK_KW_COLOR},
    };
    for (const auto &k : kKeywords) {
        if (k[0] != kind) continue;
        TypeRef *t = vesk_arena_new<TypeRef>(x->arena);
        if (!t) return nullptr;
        t->kind = TYPE_PRIM;
        t->pos = pos;
        t->prim.prim = k[1];
        return t;
    }
    return nullptr;
}

namespace {

// The type of a const whose type is not written: the result type of the module's function its
// initializer calls, the type a struct literal names, else the primitive its value arrived as.
const TypeRef *infer_type(CtExec *x, const AstExpr *init) {
    if (init->kind == EXPR_CALL && init->call.callee && init->call.callee->kind == EXPR_IDENT) {
        const AstExpr *c = init->call.callee;
        for (const AstFn *f = x->module->functions; f; f = f->next)
            if (!f->receiver && f->name_len == c->ident.name_len && std::memcmp(f->name, c->ident.name, f->name_len) == 0)
                return f->ret;
    }
    if (init->kind == EXPR_BUILTIN && init->builtin.name_len == 5 && std::memcmp(init->builtin.name, "embed", 5) == 0)
        return ct_prim_type(x, RT_STRING, init->pos);
    if (init->kind == EXPR_STRUCT_LIT) {
        TypeRef *t = vesk_arena_new<TypeRef>(x->arena);
        if (!t) return nullptr;
        t->kind = TYPE_NAMED;
        t->pos = init->pos;
        t->named.name = init->struct_lit.type;
        t->named.name_len = init->struct_lit.type_len;
        return t;
    }
    return nullptr;
}

// Lowers a machine's memory limit by what emitted declarations took; a byte of it stays, as a
// limit of 0 is none.
void limit_less(Vm *vm, u64 bytes) {
    vm->memory_limit = u64(vm->memory_limit) > bytes ? vm->memory_limit - i64(bytes) : 1;
}

// Lends the machine the execution's grants from the first one on.
bool lend_grants(const CtExec *x, Vm *vm, u32 first) {
    for (u32 i = first; i < x->grant_count; i++)
        if (!vesk_vm_lend(vm, reinterpret_cast<const void *>(uintptr_t(x->grants[i].address)), x->grants[i].len)) return false;
    return true;
}

// Marks the globals of a module's range that are its mutable module variables.
void mark_module_vars(const TacModule *program, const CtImageModule &slot, u8 *marks) {
    for (i32 g = slot.global_base; g < slot.global_base + slot.global_count && u32(g) < program->global_count; g++) {
        const TacGlobal &tg = program->globals[g];
        if (tg.extern_) continue;
        for (const AstConst *c = slot.module->globals; c; c = c->next)
            if (c->mutable_ && !c->stub && c->name_len == tg.name_len && std::memcmp(c->name, tg.name, c->name_len) == 0)
                marks[g] = 1;
    }
}

i32 run_image_fn(CtExec *x, CtImage *img, u32 fn, SrcPos pos, CtRun *run) {
    u64 emitted_before = x->emitted_bytes;
    TacModule *program = img->program;
    fn += u32(img->own_base);
    Vm *vm = nullptr;
    if (img->vm && img->vm_program == program) {
        vm = img->vm;
        img->vm = nullptr;
        if (!vesk_vm_reset(vm)) {
            vesk_vm_destroy(vm);
            vm = nullptr;
        }
    }
    drop_vm(img);
    u32 lent = vm ? img->vm_grants : 0;
    if (!vm) {
        VmOptions opt{};
        opt.fuel = x->fuel;
        opt.comptime = 1;
        opt.alloc_fn = ct_malloc;
        opt.free_fn = ct_free;
        opt.alloc_zeroed_fn = ct_calloc;
        vm = vesk_vm_create(program, &opt);
        if (!vm) return vesk_ct_error(x, pos, "out of memory for compile-time execution");
    }
    // The machine may read what the execution granted before it ran (and, through ct_grant,
    // what is granted while it runs).
    if (!lend_grants(x, vm, lent)) {
        vesk_vm_destroy(vm);
        return vesk_ct_error(x, pos, "out of memory for compile-time execution");
    }
    Vm *outer = x->vm;
    u32 first_grant = x->grant_count;
    x->vm = vm;
    vm->instruction_limit = x->fuel;
    vm->checked = 1;
    vm->optimize = 0;
    vm->keep_trace = 1;
    // What the emitted declarations hold counts against the limit.
    vm->memory_limit = vesk_comptime_memory();
    limit_less(vm, x->emitted_bytes);
    vm->depth_limit = vesk_comptime_depth();
    vm->ct_call = ct_call;
    vm->ct_user = run;
    vm->call_gate = ct_gate;
    run->gate_passed = static_cast<u8 *>(std::calloc(program->fns_count + 1, 1));
    run->module_vars = static_cast<u8 *>(std::calloc(program->global_count + 1, 1));
    i32 result = 0;
    if (!run->gate_passed || !run->module_vars) {
        result = vesk_ct_error(x, pos, "out of memory for compile-time execution");
    } else {
        // No module's initialiser runs at compile time: none of their variables has its state.
        for (u32 i = 0; i < img->module_count; i++) mark_module_vars(program, img->modules[i], run->module_vars);
        vm->instructions = 0;
        if (!ct_gate(vm, fn, pos)) {
            report_failure(run, vm, pos);
            result = -1;
        } else {
            vesk_vm_call(vm, fn, nullptr, 0);
            if (vm->error || run->message) {
                report_failure(run, vm, pos);
                result = -1;
            }
        }
    }
    // A run that stopped inside a template leaves its logs open.
    ct_emit_frames_drop();
    // What this run was granted, the run it is nested in may read too; what it emitted counts
    // against that one's limit as well.
    x->vm = outer;
    if (outer) limit_less(outer, x->emitted_bytes - emitted_before);
    if (outer && !lend_grants(x, outer, first_grant)) result = vesk_ct_error(x, pos, "out of memory for compile-time execution");
    std::free(run->gate_passed);
    std::free(run->module_vars);
    run->gate_passed = run->module_vars = nullptr;
    vm->ct_user = nullptr;
    if (vm->depth || img->vm) {
        vesk_vm_destroy(vm);
    } else {
        img->vm = vm;
        img->vm_program = program;
        img->vm_grants = x->grant_count;
    }
    if (result) x->failed = 1;
    return result;
}

// An error of the prelude's own code is the compiler's affair, not the user's.
bool in_prelude(const CtExec *x, SrcPos pos) {
    const char *path = vesk_arena_pos_path(x->arena, pos);
    return path && std::strcmp(path, kCtPreludePath) == 0;
}

// Reports why an entry cannot run: the errors found in its function, or with a null entry
// every error of the unit.
i32 report_unbuilt(CtExec *x, CtImage *img, const CtEntry *e, SrcPos pos) {
    bool any = false;
    for (u32 i = 0; i < img->unit.error_count; i++) {
        const CtUnitError &err = img->unit.errors[i];
        if (e && err.fn != e->fn) continue;
        if (in_prelude(x, err.pos)) continue;
        vesk_ct_error(x, err.pos, err.message);
        any = true;
    }
    if (!any) vesk_ct_error(x, pos, "this @vesk code cannot run: something it uses does not check");
    return -1;
}

// The names the errors of the entry's function quote that the module does not declare (one
// per message, at most 8), handed to the search of the blocks that run later.
bool later_block_emits(CtExec *x, CtImage *img, const CtEntry *e) {
    const char *names[8];
    u32 lens[8];
    SrcPos positions[8];
    u32 count = 0;
    for (u32 i = 0; i < img->unit.error_count && count < 8; i++) {
        const CtUnitError &err = img->unit.errors[i];
        if (err.fn != e->fn || in_prelude(x, err.pos)) continue;
        if (ct_missing_names(x->module, e->fn, err.message, err.pos, &names[count], &lens[count], 1)) positions[count++] = err.pos;
    }
    return ct_say_later(x, nullptr, 0, SrcPos{}, names, lens, positions, count);
}

i32 run_entry(CtExec *x, const void *node, SrcPos pos, CtRun *run) {
    if (!state_ready(x, node)) {
        if (x->failed) return -1;
        CtImage *img = x->image;
        if (img && img->unit.error_count) return report_unbuilt(x, img, nullptr, pos);
        return vesk_ct_error(x, pos, "the compile-time image could not be built");
    }
    CtImage *img = x->image;
    CtEntry *e = find_entry(img, node);
    if (!e) return vesk_ct_error(x, pos, "internal error: a compile-time execution the image lacks");
    if (!e->built) {
        if (img->unit.lowering_failed) {
            for (u32 i = img->unit.lower_first_error; i < img->unit.error_count; i++)
                vesk_ct_error(x, img->unit.errors[i].pos, img->unit.errors[i].message);
            return -1;
        }
        // An entry that does not check because it uses what a later block emits.
        if (!img->unit.check_failed && later_block_emits(x, img, e)) return -1;
        // An entry that does not check, or a module whose declarations do not.
        return report_unbuilt(x, img, img->unit.check_failed ? nullptr : e, pos);
    }
    run->exec = x;
    run->image = img;
    run->not_ready = -1;
    return run_image_fn(x, img, e->unit_index, pos, run);
}

}  // namespace

i32 vesk_ct_check_fns(CtExec *x) {
    bool any = false;
    for (const AstFn *f = x->module->functions; f && !any; f = f->next) any = f->comptime && f->body && !f->unit_fn;
    if (!any) return 0;
    // An image of the code as it stands now: the check of every compile-time function.
    if (x->image) x->image->generation++;
    if (!state_ready(x, nullptr) && x->failed) return -1;
    CtImage *img = x->image;
    if (!img) return 0;
    i32 result = 0;
    for (u32 i = 0; i < img->unit.error_count; i++) {
        const CtUnitError &err = img->unit.errors[i];
        if (!err.fn || !err.fn->comptime || !err.fn->unit_fn || !err.fn->body) continue;
        if (err.fn->name_len > 10 && std::memcmp(err.fn->name, "__ctentry_", 10) == 0) continue;
        if (in_prelude(x, err.pos)) continue;
        result = vesk_ct_error(x, err.pos, err.message);
    }
    return result;
}

void vesk_ct_vm_touch(CtExec *x) {
    if (x->image) x->image->generation++;
}

void vesk_ct_vm_done(CtExec *x) {
    if (x->image) {
        clear_build(x->image);
        std::free(x->image);
        x->image = nullptr;
    }
    std::free(x->grants);
    x->grants = nullptr;
    x->grant_count = x->grant_cap = 0;
    std::free(x->format_calls);
    x->format_calls = nullptr;
    x->format_count = x->format_cap = 0;
}

i32 vesk_ct_vm_run_block(CtExec *x, AstStmt *block, SrcPos pos) {
    CtRun run{};
    const void *was = x->running_block;
    x->running_block = block;
    i32 r = run_entry(x, block, pos, &run);
    x->running_block = was;
    return r;
}

i32 vesk_ct_vm_run_const(CtExec *x, AstConst *c) {
    CtRun run{};
    run.const_type = c->type ? c->type : infer_type(x, c->init);
    x->current_const = c;
    i32 r = run_entry(x, c, c->pos, &run);
    x->current_const = nullptr;
    if (r) return r;
    if (!run.result) {
        if (!run.const_type && run.no_literal && std::strcmp(run.no_literal, "no type") == 0)
            return vesk_ct_error(x, c->pos, "give the @vesk const a type: its value's type can't be written");
        return ct_errorf(x, c->pos, "@vesk const '%.*s': its value has no literal form (%s)", int(c->name_len), c->name,
                         run.no_literal ? run.no_literal : "no value");
    }
    c->init = run.result;
    // Entries whose code reaches the old initializer are rebuilt before they run.
    vesk_ct_vm_touch(x);
    if (CtImage *img = x->image) {
        if (img->ran_count == img->ran_cap) {
            u32 cap = img->ran_cap ? img->ran_cap * 2 : 64;
            void *grown = std::realloc(img->ran_consts, sizeof(const AstConst *) * cap);
            if (!grown) {
                // Without the record, nothing built before may be trusted.
                img->built = 0;
                return 0;
            }
            img->ran_consts = static_cast<const AstConst **>(grown);
            img->ran_cap = cap;
        }
        const AstConst **end = img->ran_consts + img->ran_count;
        const AstConst **at = std::lower_bound(img->ran_consts, end, static_cast<const AstConst *>(c), std::less<const AstConst *>());
        std::memmove(at + 1, at, sizeof(const AstConst *) * u64(end - at));
        *at = c;
        img->ran_count++;
    }
    return 0;
}

const char *const kCtEmitMemory =
    "compile-time memory limit exceeded: the declarations emitted so far and the machine's own memory "
    "hold more than 64 MiB";

bool ct_charge_emitted(CtExec *x, Vm *vm, u64 bytes) {
    x->emitted_bytes += bytes;
    limit_less(vm, bytes);
    return vm->memory_used + vm->frame_bytes <= vm->memory_limit && x->emitted_bytes < u64(vesk_comptime_memory());
}
