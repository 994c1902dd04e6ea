/*
 * Records errors in the context, passes diagnostics to its DiagFn and builds message text in the
 * arena. The error functions update the counters before they look at the callback, so a check
 * without a listener still fails. Formatted messages go from a stack buffer into an arena copy and
 * from there into the Diag, so the text outlives the call.
 */
#include "check/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "check/typecheck.h"
#include "front/src_paths.h"

namespace {

// Message buffers hold 512 bytes: a longer text is cut at 511.
constexpr u32 kMessageSize = 512;

// Passes the text on without copying it, so it must live as long as the receiver keeps the
// message. Literals and arena strings do.
void deliver(TcContext *ctx, i32 severity, SrcPos pos, const char *text) {
    if (!ctx->diag) return;
    Diag d{};
    d.severity = severity;
    d.pos = pos;
    d.path = vesk_arena_pos_path(ctx->arena, pos);
    d.message = text;
    ctx->diag(&d, ctx->diag_user);
}

}  // namespace

void tc_deliver_copy(Arena *arena, DiagFn diag, void *user, i32 severity, SrcPos pos, const char *text,
                     const char *fallback) {
    if (!diag) return;
    u64 n = std::strlen(text);
    char *copy = static_cast<char *>(vesk_arena_alloc(arena, n + 1, 1));
    if (copy) std::memcpy(copy, text, n + 1);
    // Without memory for the copy an error still arrives with its fallback text, while a note,
    // which has none, is dropped.
    if (!copy && !fallback) return;
    Diag d{};
    d.severity = severity;
    d.pos = pos;
    d.path = vesk_arena_pos_path(arena, pos);
    d.message = copy ? copy : fallback;
    diag(&d, user);
}

void tc_deliver_vformat(Arena *arena, DiagFn diag, void *user, i32 severity, SrcPos pos, u32 buf_size,
                        const char *fallback, const char *fmt, va_list ap) {
    if (!diag) return;
    char buf[1024];
    if (buf_size > sizeof buf) buf_size = sizeof buf;
    std::vsnprintf(buf, buf_size, fmt, ap);
    tc_deliver_copy(arena, diag, user, severity, pos, buf, fallback);
}

// Marks the check as failed without raising error_count, which tc_count_error does on top.
void tc_mark_error(TcContext *ctx) {
    ctx->had_error = 1;
    ctx->error_marks++;
}

void tc_count_error(TcContext *ctx) {
    tc_mark_error(ctx);
    ctx->error_count++;
}

void tc_error(TcContext *ctx, SrcPos pos, const char *text) {
    tc_count_error(ctx);
    deliver(ctx, DIAG_ERROR, pos, text);
}

void tc_errorf(TcContext *ctx, SrcPos pos, const char *fmt, ...) {
    tc_count_error(ctx);
    va_list ap;
    va_start(ap, fmt);
    tc_deliver_vformat(ctx->arena, ctx->diag, ctx->diag_user, DIAG_ERROR, pos, kMessageSize, "type error", fmt, ap);
    va_end(ap);
}

void tc_note(TcContext *ctx, SrcPos pos, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tc_deliver_vformat(ctx->arena, ctx->diag, ctx->diag_user, DIAG_NOTE, pos, kMessageSize, nullptr, fmt, ap);
    va_end(ap);
}

// True on the first call for a key and false afterwards. Without a callback it returns true each
// time and stores nothing.
bool tc_first_report(TcContext *ctx, const void *key) {
    if (!ctx->diag) return true;
    u32 seen;
    if (ptr_map_get(&ctx->stub_reported, key, &seen)) return false;
    ptr_map_put(&ctx->stub_reported, ctx->arena, key, 1);
    return true;
}

const char *arena_str(TcContext *ctx, const char *text) {
    u64 n = std::strlen(text);
    char *copy = static_cast<char *>(vesk_arena_alloc(ctx->arena, n + 1, 1));
    if (!copy) return "type error";
    std::memcpy(copy, text, n + 1);
    return copy;
}

void tc_error_hint(TcContext *ctx, SrcPos pos, const char *message, const char *hint) {
    tc_count_error(ctx);
    if (!ctx->diag) return;
    Diag d{};
    d.severity = DIAG_ERROR;
    d.pos = pos;
    d.path = vesk_arena_pos_path(ctx->arena, pos);
    d.message = arena_str(ctx, message);
    d.hint = arena_str(ctx, hint);
    ctx->diag(&d, ctx->diag_user);
}

const char *tc_fmt(TcContext *ctx, const char *fmt, ...) {
    // One formatting pass for the usual short text; a longer one is formatted again at its length.
    char local[256];
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The first vsnprintf uses up ap, so the second pass needs its own copy.
    va_copy(again, ap);
    int n = std::vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    char *out = n >= 0 ? static_cast<char *>(vesk_arena_alloc(ctx->arena, u64(n) + 1, 1)) : nullptr;
    // n leaves out the terminator: a text of 255 characters fits in local and is copied, one of
    // 256 is formatted again.
    if (out && size_t(n) < sizeof local) std::memcpy(out, local, size_t(n) + 1);
    else if (out) std::vsnprintf(out, size_t(n) + 1, fmt, again);
    va_end(again);
    return out;
}

// b is taken by length and needs no terminator, unlike a and c.
const char *tc_join(TcContext *ctx, const char *a, const char *b, u32 b_len, const char *c) {
    u64 al = std::strlen(a), cl = std::strlen(c), n = al + b_len + cl;
    char *out = static_cast<char *>(vesk_arena_alloc(ctx->arena, n + 1, 1));
    if (!out) return nullptr;
    std::memcpy(out, a, al);
    if (b_len) std::memcpy(out + al, b, b_len);
    std::memcpy(out + al + b_len, c, cl);
    out[n] = 0;
    return out;
}

void tc_text_put(TcText *t, const char *bytes, u64 len) {
    if (t->failed) return;
    // The extra byte is for the terminator written after each put. With 60 bytes in a buffer of
    // 64, adding 10 needs 71, so the capacity doubles to 128.
    if (t->len + len + 1 > t->cap) {
        u64 cap = t->cap ? t->cap : 64;
        while (cap < t->len + len + 1) cap *= 2;
        char *grown = static_cast<char *>(vesk_arena_realloc(t->arena, t->buf, t->cap, cap, 1));
        if (!grown) {
            // A failure sticks: later puts do nothing and tc_text_done returns null.
            t->failed = true;
            return;
        }
        t->buf = grown;
        t->cap = cap;
    }
    if (len) std::memcpy(t->buf + t->len, bytes, len);
    t->len += len;
    t->buf[t->len] = 0;
}

void tc_text_puts(TcText *t, const char *s) { tc_text_put(t, s, std::strlen(s)); }

const char *tc_text_done(TcText *t) {
    // A text that was never written to becomes an empty string, so null means failure alone.
    if (!t->failed && !t->buf) tc_text_put(t, "", 0);
    return t->failed ? nullptr : t->buf;
}

// A hook counts only when it is set for this context's own module.
bool tc_facts_armed(const TcContext *ctx) {
    return (g_sym_fn && g_sym_ast == ctx->module) || (g_cmp_fn && g_cmp_ast == ctx->module);
}
