// The growable text of generated source.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/gen_source.h"

namespace {

// Both callers leave early on a failed buffer, so failed_at keeps the length at the first failure.
void fail(TextBuf *tb, bool too_long) {
    tb->failed = 1;
    tb->too_long = too_long;
    tb->no_memory = !too_long;
    tb->failed_at = tb->length;
}

// Room for n more bytes and the NUL; false after failing the buffer.
bool reserve(TextBuf *tb, u64 n) {
    if (tb->failed) return false;
    // A quarter of the range bounds need at 2^62, so the doubling below can't wrap.
    if (n > ~u64(0) / 4 - tb->length) {
        fail(tb, false);
        return false;
    }
    u64 need = tb->length + n + 1;
    if (need <= tb->capacity) return true;
    // Capacity 4096 with need 10000 tries 8192, then settles on 16384.
    u64 cap = tb->capacity ? tb->capacity * 2 : 4096;
    while (cap < need) cap *= 2;
    char *grown = static_cast<char *>(realloc(tb->text, cap));
    // A failed realloc leaves the old block valid; tb->text still owns it until tb_free.
    if (!grown) {
        fail(tb, false);
        return false;
    }
    tb->text = grown;
    tb->capacity = cap;
    return true;
}

}  // namespace

void tb_put(TextBuf *tb, const char *bytes, u64 len) {
    if (!reserve(tb, len)) return;
    if (len) memcpy(tb->text + tb->length, bytes, len);
    tb->length += len;
    tb->text[tb->length] = 0;
}

void tb_puts(TextBuf *tb, const char *text) { tb_put(tb, text, strlen(text)); }

void tb_vprintf(TextBuf *tb, const char *fmt, va_list ap) {
    if (tb->failed) return;
    u32 limit = tb->piece_limit ? tb->piece_limit : kTextPieceLimit;
    char small[kTextPieceLimit];
    char *scratch = limit <= sizeof small ? small : static_cast<char *>(malloc(limit));
    if (!scratch) {
        fail(tb, false);
        return;
    }
    int n = vsnprintf(scratch, limit, fmt, ap);
    // vsnprintf returns the full length even when it cut the text, so a result of limit or more
    // means a cut piece: the buffer fails and nothing partial is appended.
    if (n < 0 || u32(n) >= limit)
        fail(tb, n >= 0);
    else
        tb_put(tb, scratch, u64(n));
    if (scratch != small) free(scratch);
}

void tb_printf(TextBuf *tb, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tb_vprintf(tb, fmt, ap);
    va_end(ap);
}

void tb_free(TextBuf *tb) {
    free(tb->text);
    tb->text = nullptr;
    tb->length = tb->capacity = 0;
}
