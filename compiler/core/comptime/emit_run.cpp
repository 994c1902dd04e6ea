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

bool ct_prefixed(const TacFn &f) { return f.name && f.name_len >= 5 && std::memcmp(f.name, "__ct", 4) == 0; }

// The innermost user function of the run, when it is a generator (not an entry), with the
// place it was called from.
CtGenCall generator_call(const Vm *vm) {
    for (u32 d = vm->depth; d-- > 0;) {
        const TacFn &t = vm->program->fns[vm->frames[d]->pf->index];
        if (ct_prefixed(t) && !(t.name_len >= 10 && std::memcmp(t.name, "__ctentry_", 10) == 0)) continue;
        if (t.name_len >= 10 && std::memcmp(t.name, "__ctentry_", 10) == 0) return CtGenCall{};
        SrcPos at = d ? vesk_vm_frame_loc(vm, vm->frames[d - 1]) : SrcPos{};
        return CtGenCall{t.name, t.name_len, at};
    }
    return CtGenCall{};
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
            i64 chosen = vesk_ct_match_arm_index(x, match, v.i, ct_user_loc(vm));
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
    bool list = named(f, "__ct_list"), param = named(f, "__ct_put_param");
    if (list || param) {
        CtLog *log = open_log();
        const void *node = site_node(argc ? i64(args[0]) : -1);
        if (!log || !node || (param && argc < 4)) {
            bad_id(vm, run, f);
            return true;
        }
        if (list) {
            CtValue v{};
            v.kind = CTV_LIST;
            if (!vesk_ct_log_put(log, node, v)) ct_fail(vm, run, ct_user_loc(vm), kNoMemory);
            return true;
        }
        CtValue *l = vesk_ct_log_value(log, node);
        const char *text;
        u64 len;
        if (!l || l->kind != CTV_LIST) {
            bad_id(vm, run, f);
            return true;
        }
        if (!ct_machine_string(vm, run, args[1], &text, &len)) return true;
        if (!vesk_ct_type_valid(x, i64(args[2]))) {
            ct_fail(vm, run, ct_user_loc(vm), "not a type value (a type value from another compile-time execution, or none)");
            return true;
        }
        CtValue e{};
        e.kind = CTV_PARAM;
        e.text = len ? ast_text_copy(x->arena, text, u32(len > 255 ? 255 : len)) : "";
        e.len = u32(len > 255 ? 255 : len);
        e.i = i64(args[2]);
        e.keeps = args[3] != 0;
        if (l->count == l->cap) {
            u32 cap = l->cap ? l->cap * 2 : 8;
            CtValue *grown = vesk_arena_new_array<CtValue>(x->arena, cap);
            if (!grown || !e.text) {
                ct_fail(vm, run, ct_user_loc(vm), kNoMemory);
                return true;
            }
            if (l->count) std::memcpy(grown, l->elems, sizeof(CtValue) * l->count);
            l->elems = grown;
            l->cap = cap;
        }
        l->elems[l->count++] = e;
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
        ct_gen_call_set(generator_call(vm));
        u8 was_failed = x->failed;
        int r = vesk_ct_replay(x, emit, log);
        u32 values, unused, missing;
        vesk_ct_log_stats(log, &values, &unused, &missing);
        g_stat_values += values;
        g_stat_unused += unused;
        g_stat_missing += missing;
        vesk_ct_log_free(log);
        // What was added is part of the module: the next run builds an image that holds it.
        vesk_ct_vm_touch(x);
        if (r != 0 || (!was_failed && x->failed)) ct_fail(vm, run, ct_user_loc(vm), "@emit failed");
        return true;
    }
    return false;
}
