// The emit rows of the compile-time dispatcher: the generated statements of a template report
// through them into the log of the innermost open @emit, whose last call runs the replay.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "comptime/emit.h"
#include "front/ast_make.h"
#include "vm/vm.h"

namespace {

struct CtEmitFrame {
    i64 emit_index;
    CtLog *log;
};

// Per thread: the open @emit frames, the block that runs, and the totals of the logs.
thread_local CtEmitFrame *g_frames = nullptr;
thread_local u32 g_frame_count = 0;
thread_local u32 g_frame_cap = 0;
thread_local CtBlockCtx g_block{};
thread_local u64 g_stat_values = 0;  // the logs' totals since the thread started
thread_local u64 g_stat_unused = 0;
thread_local u64 g_stat_missing = 0;

bool named(const TacFn &f, const char *text) {
    u32 n = u32(std::strlen(text));
    return f.name && f.name_len == n && std::memcmp(f.name, text, n) == 0;
}

bool push_frame(i64 index, CtLog *log) {
    if (g_frame_count == g_frame_cap) {
        u32 want = g_frame_cap ? g_frame_cap * 2 : 8;
        void *grown = std::realloc(g_frames, sizeof(CtEmitFrame) * want);
        if (!grown) return false;
        g_frames = static_cast<CtEmitFrame *>(grown);
        g_frame_cap = want;
    }
    g_frames[g_frame_count++] = CtEmitFrame{index, log};
    return true;
}

const char *kBadId = "internal error: a bad id given to the compile-time intrinsic '%.*s'";
const char *kNoMemory = "@vesk block exhausted compiler memory";

void bad_id(Vm *vm, CtRun *run, const TacFn &f) {
    ct_fail(vm, run, ct_user_loc(vm), arena_fmt(run->exec->arena, kBadId, int(f.name_len), f.name));
}

// The template node of a site number, or null.
const void *site_node(i64 k) {
    const AstStmt *s;
    AstModule *m;
    return ct_point_at(k, &s, &m) ? static_cast<const void *>(s) : nullptr;
}

CtLog *open_log() { return g_frame_count ? g_frames[g_frame_count - 1].log : nullptr; }

// The value of a report: the kind digit the check wrote, and the word.
bool read_value(Vm *vm, CtRun *run, char kind, u64 word, CtValue *v) {
    *v = CtValue{};
    switch (u32(kind - '0')) {
    case PART_SIGNED:
    case PART_UNSIGNED:
    case PART_ENUM: v->kind = CTV_INT; v->i = i64(word); return true;
    case PART_BOOL: v->kind = CTV_BOOL; v->i = word != 0; return true;
    case PART_F32: v->kind = CTV_FLOAT; v->f = f64(std::bit_cast<f32>(u32(word))); return true;
    case PART_F64: v->kind = CTV_FLOAT; v->f = std::bit_cast<f64>(word); return true;
    case PART_TYPE: v->kind = CTV_TYPE; v->i = i64(word); return true;
    case PART_STRING:
    case PART_BYTES: {
        const char *text;
        u64 len;
        if (!ct_machine_string(vm, run, word, &text, &len)) return false;
        if (len > 0xFFFFFFFEu) {
            ct_fail(vm, run, ct_user_loc(vm), "a string spliced into emitted code is too long");
            return false;
        }
        v->kind = CTV_STRING;
        v->text = len ? ast_text_copy(run->exec->arena, text, u32(len)) : "";
        v->len = u32(len);
        if (!v->text) {
            ct_fail(vm, run, ct_user_loc(vm), kNoMemory);
            return false;
        }
        return true;
    }
    default: return true;  // no value the replay can use: kind none
    }
}

}  // namespace

CtBlockCtx ct_block_ctx_set(const CtBlockCtx &ctx) {
    CtBlockCtx old = g_block;
    g_block = ctx;
    return old;
}

CtBlockCtx *ct_block_ctx() { return &g_block; }

void vesk_ct_vm_log_stats(u64 *values, u64 *unused, u64 *missing) {
    *values = g_stat_values;
    *unused = g_stat_unused;
    *missing = g_stat_missing;
}

void ct_emit_frames_drop() {
    for (u32 i = 0; i < g_frame_count; i++) vesk_ct_log_free(g_frames[i].log);
    std::free(g_frames);
    g_frames = nullptr;
    g_frame_count = g_frame_cap = 0;
}

bool ct_emit_intrinsic(Vm *vm, CtRun *run, const TacFn &f, const u64 *args, u32 argc, u64 *out) {
    if (!f.name || f.name_len < 8 || std::memcmp(f.name, "__ct_", 5) != 0) return false;
    CtExec *x = run->exec;
    *out = 0;
    if (named(f, "__ct_emit_begin")) {
        CtLog *log = vesk_ct_log_new();
        if (!argc || !log || !push_frame(i64(args[0]), log)) {
            vesk_ct_log_free(log);
            ct_fail(vm, run, ct_user_loc(vm), kNoMemory);
        }
        return true;
    }
    bool put = named(f, "__ct_put_parts"), put_bool = named(f, "__ct_put_bool"), arm = named(f, "__ct_match_arm");
    bool loop = named(f, "__ct_loop"), iter = named(f, "__ct_iter"), end = named(f, "__ct_loop_end");
    if (put || put_bool || arm || loop || iter || end) {
        CtLog *log = open_log();
        i64 k = put ? (argc == 5 ? i64(args[2]) : -1) : argc ? i64(args[0]) : -1;
        const void *node = site_node(k);
        if (!log || !node) {
            bad_id(vm, run, f);
            return true;
        }
        bool ok = true;
        if (put) {
            const char *kinds;
            u64 kind_count;
            CtValue v;
            if (!ct_machine_string(vm, run, args[0], &kinds, &kind_count)) return true;
            if (!read_value(vm, run, kind_count >= 4 ? kinds[3] : '0', args[4], &v)) return true;
            ok = vesk_ct_log_put(log, node, v);
        } else if (put_bool) {
            *out = argc > 1 && args[1] ? 1 : 0;
            CtValue v{};
            v.kind = CTV_BOOL;
            v.i = i64(*out);
            ok = vesk_ct_log_put(log, node, v);
        } else if (arm) {
            const AstStmt *match = static_cast<const AstStmt *>(node);
            if (match->kind != STMT_CT_MATCH || argc < 2) {
                bad_id(vm, run, f);
                return true;
            }
            CtValue v{};
            v.kind = CTV_TYPE;
            v.i = i64(args[1]);
            ok = vesk_ct_log_put(log, node, v);
            u8 was_failed = x->failed;
            CtGenCtx saved = ct_gen_install(x, gen_ctx_of(run));
            i64 chosen = vesk_ct_match_arm_index(x, match, v.i, ct_user_loc(vm));
            x->gen = saved;
            if (chosen < 0) {
                if (!was_failed && x->failed) run->reported = 1;
                ct_fail(vm, run, ct_user_loc(vm), "comptime match");
                return true;
            }
            *out = u64(chosen);
        } else if (loop) {
            ok = vesk_ct_log_loop(log, node);
        } else if (iter) {
            ok = vesk_ct_log_iter(log, node);
        } else {
            ok = vesk_ct_log_loop_end(log, node);
        }
        if (!ok) ct_fail(vm, run, ct_user_loc(vm), kNoMemory);
        return true;
    }
    // A function, module or attribute a local holds is spliced by its name as the module under
    // evaluation writes it (an imported function through its import's alias).
    bool put_fn = named(f, "__ct_put_handle"), put_module = named(f, "__ct_put_module"), put_attr = named(f, "__ct_put_attr");
    if (put_fn || put_module || put_attr) {
        CtLog *log = open_log();
        const void *node = site_node(argc ? i64(args[0]) : -1);
        if (!log || !node || argc < 2) {
            bad_id(vm, run, f);
            return true;
        }
        i64 h = i64(args[1]);
        CtValue v{};
        v.kind = CTV_STRING;
        const char *alias;
        u32 alias_len;
        AstModule *m;
        if (const AstFn *g = put_fn ? ct_handle_at(h) : nullptr) {
            v.text = g->name;
            v.len = g->name_len;
        } else if (put_module && ct_module_handle_at(h, &alias, &alias_len, &m)) {
            v.text = alias;
            v.len = alias_len;
        } else if (const CtAttrValue *a = put_attr ? ct_attr_value_at(h) : nullptr) {
            v.text = a->module_len ? arena_fmt(x->arena, "%.*s.%.*s", int(a->module_len), a->module, int(a->name_len), a->name)
                                   : a->name;
            v.len = a->module_len ? u32(std::strlen(v.text)) : a->name_len;
        } else {
            ct_fail(vm, run, ct_user_loc(vm), "not a function, module or attribute");
            return true;
        }
        v.text = ast_text_copy(x->arena, v.text, v.len);
        if (!v.text || !vesk_ct_log_put(log, node, v)) ct_fail(vm, run, ct_user_loc(vm), kNoMemory);
        return true;
    }
    if (named(f, "__ct_named")) {
        // A function local in scope of the template, past the names a log keeps or with an id
        // the tables could not record, is left out.
        CtLog *log = open_log();
        const char *name;
        u32 len;
        const AstFn *g = argc > 1 ? ct_handle_at(i64(args[1])) : nullptr;
        if (log && log->name_count < kCtLogNames && g && ct_named_at(argc ? i64(args[0]) : -1, &name, &len))
            log->names[log->name_count++] = CtLogName{name, len, g};
        return true;
    }
    if (named(f, "__ct_put_val")) {
        // A value read by the type the checker gave its temporary var: a list or a struct
        // reaches the replay whole.
        CtLog *log = open_log();
        const void *node = site_node(argc ? i64(args[0]) : -1);
        const AstStmt *var;
        AstModule *m;
        if (!log) {
            ct_fail(vm, run, ct_user_loc(vm), "internal error: a value put outside an @emit");
            return true;
        }
        if (argc < 3 || !node || !ct_point_at(i64(args[1]), &var, &m) || var->kind != STMT_VAR) {
            bad_id(vm, run, f);
            return true;
        }
        const TypeRef *type = var->let.type;
        if (!type && var->let.init && var->let.init->kind == EXPR_ARRAY_LIT) type = var->let.init->array_lit.type;
        // The temporary of an imported generator has a type named as its own module writes it.
        type = mv_type_seen(run, m, type, 0);
        CtValue v;
        if (!mv_read(run, vm, type, args[2], &v, 0)) {
            if (x->failed) ct_fail(vm, run, ct_user_loc(vm), kNoMemory);
            else
                ct_fail(vm, run, var->pos,
                        "this compile-time value cannot be spliced into emitted code (a number, bool, string, type, array or "
                        "struct of them can)");
            return true;
        }
        if (!vesk_ct_log_put(log, node, v)) ct_fail(vm, run, ct_user_loc(vm), "out of memory for compile-time execution");
        return true;
    }
    if (named(f, "__ct_wants_init")) {
        // A var emitted into a component's block keeps its initial value as code.
        const AstStmt *emit = static_cast<const AstStmt *>(site_node(argc ? i64(args[0]) : -1));
        *out = !(emit && emit->kind == STMT_EMIT && emit->emit->kind == EMIT_VAR && g_block.kind == CT_BLOCK_COMPONENT);
        return true;
    }
    if (named(f, "__ct_emit")) {
        i64 k = argc ? i64(args[0]) : -1;
        const AstStmt *emit = static_cast<const AstStmt *>(site_node(k));
        if (!g_frame_count || g_frames[g_frame_count - 1].emit_index != k || !emit || emit->kind != STMT_EMIT) {
            bad_id(vm, run, f);
            return true;
        }
        CtLog *log = g_frames[--g_frame_count].log;
        CtGenCtx gen = gen_ctx_of(run);
        u8 was_failed = x->failed;
        ArenaMark before = vesk_arena_mark(x->arena);
        int r = vesk_ct_replay(x, emit, log, &gen);
        // The declaration is the machine's to hold: it counts against the memory limit of this
        // machine, of the ones it runs in and of every one after.
        bool room = ct_charge_emitted(x, vm, vesk_arena_bytes_since(x->arena, before));
        u32 values, unused, missing;
        vesk_ct_log_stats(log, &values, &unused, &missing);
        g_stat_values += values;
        g_stat_unused += unused;
        g_stat_missing += missing;
        vesk_ct_log_free(log);
        // What was added is part of the module: the next run builds an image that holds it.
        vesk_ct_vm_touch(x);
        // The replay reported what failed: the run only stops here, and the report adds the trail.
        if (!was_failed && x->failed) run->reported = 1;
        if (r != 0 || x->failed) ct_fail(vm, run, ct_user_loc(vm), "@emit failed");
        else if (!room) ct_fail(vm, run, ct_user_loc(vm), kCtEmitMemory);
        return true;
    }
    return false;
}
