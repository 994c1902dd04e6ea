#include "check/threads.h"

#include <cstring>

#include "check/report.h"

namespace {

void record_use(TcContext *ctx, AstFn *f, SrcPos pos, const char *name, u32 len) {
    for (u32 i = 0; i < f->global_use_count; i++)
        if (same_text(f->globals_used[i], f->global_use_lens[i], name, len)) return;
    if (f->global_use_count == f->global_use_cap) {
        u32 old = f->global_use_cap, cap = old ? old * 2 : 4;
        Arena *a = ctx->arena;
        void *names = vesk_arena_realloc(a, f->globals_used, u64(old) * sizeof(char *), u64(cap) * sizeof(char *), alignof(char *));
        if (names) f->globals_used = static_cast<const char **>(names);
        void *lens = names ? vesk_arena_realloc(a, f->global_use_lens, u64(old) * 4, u64(cap) * 4, alignof(u32)) : nullptr;
        if (lens) f->global_use_lens = static_cast<u32 *>(lens);
        void *at = lens ? vesk_arena_realloc(a, f->global_use_pos, u64(old) * sizeof(SrcPos), u64(cap) * sizeof(SrcPos),
                                             alignof(SrcPos))
                        : nullptr;
        if (!at) {
            tc_error(ctx, pos, vesk_arena_oom_message());
            return;
        }
        f->global_use_pos = static_cast<SrcPos *>(at);
        f->global_use_cap = cap;
    }
    char *copy = static_cast<char *>(vesk_arena_alloc(ctx->arena, u64(len) + 1, 1));
    if (!copy) {
        tc_error(ctx, pos, vesk_arena_oom_message());
        return;
    }
    std::memcpy(copy, name, len);
    copy[len] = 0;
    u32 i = f->global_use_count++;
    f->globals_used[i] = copy;
    f->global_use_lens[i] = len;
    f->global_use_pos[i] = pos;
}

}  // namespace

void check_thread_shares(TcContext *ctx, SrcPos pos, TcGlobalEntry *global, const char *name, u32 len) {
    if (!global || !global->mutable_ || ctx->facts_muted) return;
    if (ctx->fn) record_use(ctx, ctx->fn, pos, name, len);
    if (ctx->thread)
        tc_errorf(ctx, pos,
                  "thread '%.*s' cannot use module variable '%.*s': threads share no mutable state; give the thread its "
                  "own `var`, or pass the value as a parameter",
                  int(ctx->thread->name_len), ctx->thread->name, int(len), name);
}
