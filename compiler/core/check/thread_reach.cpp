// What code running on another thread reaches: from every thread's function and every
// @any_thread function, a breadth-first search over the calls the expression checker recorded
// finds the functions that use a mutable module variable. The search's arrays grow in the
// check's arena, so no reached function is left out, however long the chain.
#include "check/thread_reach.h"

#include <cstdio>
#include <cstring>

#include "check/marks.h"
#include "check/report.h"

namespace {

// One reached function: the entry that reached it (-1 for the start) and through which call.
struct Reached {
    AstFn *fn;
    i32 from;
    SrcPos at;
};

struct Search {
    Arena *arena;
    Reached *items;
    u32 count;
    u32 cap;
    PtrMap seen;
};

bool add(Search *s, AstFn *fn, i32 from, SrcPos at) {
    if (s->count == s->cap) {
        u32 cap = s->cap ? s->cap * 2 : 64;
        void *grown = vesk_arena_realloc(s->arena, s->items, u64(s->cap) * sizeof(Reached), u64(cap) * sizeof(Reached),
                                         alignof(Reached));
        if (!grown) return false;
        s->items = static_cast<Reached *>(grown);
        s->cap = cap;
    }
    if (!ptr_map_put(&s->seen, s->arena, fn, s->count)) return false;
    s->items[s->count++] = Reached{fn, from, at};
    return true;
}

// A function of a thread is named thread__method: shown as thread.method.
const char *shown_name(TcContext *ctx, const AstFn *f) {
    if (!fn_owner_thread(f)) {
        // A coroutine by the name it was written with; a method with its type.
        u32 len = f->name_len;
        if (f->co && f->co_work_len && len > 4 && std::memcmp(f->name + len - 4, "__co", 4) == 0) len -= 4;
        const char *n = f->receiver ? tc_fmt(ctx, "%.*s.%.*s", int(f->receiver_len), f->receiver, int(len), f->name)
                                    : tc_fmt(ctx, "%.*s", int(len), f->name);
        return n ? n : "?";
    }
    TcText t{ctx->arena, nullptr, 0, 0, false};
    for (u32 i = 0; i < f->name_len; i++) {
        if (i + 1 < f->name_len && f->name[i] == '_' && f->name[i + 1] == '_') {
            tc_text_put(&t, ".", 1);
            i++;
        } else {
            tc_text_put(&t, f->name + i, 1);
        }
    }
    const char *n = tc_text_done(&t);
    return n ? n : "?";
}

void report(TcContext *ctx, const AstFn *start, const char *subject, bool from_thread, const Search &s, u32 entry) {
    const AstFn *f = s.items[entry].fn;
    char list[256];
    u32 len = 0;
    list[0] = 0;
    for (u32 i = 0; i < f->global_use_count && len < 248; i++) {
        int w = std::snprintf(list + len, sizeof list - len, "%s'%.*s'", i ? ", " : "", int(f->global_use_lens[i]),
                              f->globals_used[i]);
        if (w < 0) break;
        len = u32(w) + len >= sizeof list ? sizeof list - 1 : len + u32(w);
    }
    const char *plural = f->global_use_count > 1 ? "s" : "";
    const char *shown = shown_name(ctx, f);
    const char *hint = "C may call it on any thread; reach state through `sync`, a module `let` or a @thread_local var";
    if (from_thread)
        tc_errorf(ctx, start->pos,
                  "%s reaches module variable%s %s through '%.*s': a thread reaches the program's state only through its "
                  "channels and results",
                  subject, plural, list, int(std::strlen(shown)), shown);
    else if (entry == 0)
        tc_errorf(ctx, start->pos, "%s uses module variable%s %s: %s", subject, plural, list, hint);
    else
        tc_errorf(ctx, start->pos, "%s reaches module variable%s %s through '%.*s': %s", subject, plural, list,
                  int(std::strlen(shown)), shown, hint);
    if (entry != 0) {
        // The path from the start down to the reported function, one note per call; a long one
        // shows its last 63 links.
        u32 chain[63];
        u32 n = 0;
        for (i32 e = i32(entry); e > 0 && n < 63; e = s.items[e].from) chain[n++] = u32(e);
        for (u32 i = n; i > 0; i--) {
            const Reached &r = s.items[chain[i - 1]];
            tc_note(ctx, r.at, "'%s' calls '%s'", shown_name(ctx, s.items[r.from].fn), shown_name(ctx, r.fn));
        }
    }
    for (u32 i = 0; i < f->global_use_count; i++)
        tc_note(ctx, f->global_use_pos[i], "'%s' uses module variable '%.*s'", shown, int(f->global_use_lens[i]),
                f->globals_used[i]);
}

void search(TcContext *ctx, AstFn *start) {
    AstThread *thread = fn_owner_thread(start);
    const char *subject = thread ? tc_fmt(ctx, "thread '%.*s'", int(thread->name_len), thread->name)
                                 : tc_fmt(ctx, "@any_thread function '%.*s'", int(start->name_len), start->name);
    Search s{};
    s.arena = ctx->arena;
    if (!subject || !add(&s, start, -1, start->pos)) {
        tc_error(ctx, start->pos, vesk_arena_oom_message());
        return;
    }
    for (u32 i = 0; i < s.count; i++) {
        AstFn *f = s.items[i].fn;
        bool uses = f->global_use_count > 0;
        if (uses && !(i == 0 && thread)) {
            report(ctx, start, subject, thread != nullptr, s, i);
            continue;
        }
        for (u32 k = 0; f->callees && k < f->callee_count; k++) {
            AstFn *callee = f->callees[k];
            // A coroutine frame's step function stands for the coroutine, whose body it runs.
            if (callee && callee->co_of) callee = callee->co_of;
            u32 at;
            if (!callee || fn_owner_thread(callee) || callee->thread_safe || ptr_map_get(&s.seen, callee, &at)) continue;
            SrcPos pos = f->callee_pos ? f->callee_pos[k] : f->pos;
            if (!add(&s, callee, i32(i), pos)) {
                tc_error(ctx, start->pos, vesk_arena_oom_message());
                return;
            }
        }
    }
}

}  // namespace

void check_thread_reach(TcContext *ctx) {
    if (!ctx->fn_kinds.threaded) return;
    for (AstFn *f = ctx->module->functions; f; f = f->next) {
        if (f->extern_ || (!fn_owner_thread(f) && !f->any_thread)) continue;
        search(ctx, f);
    }
}
