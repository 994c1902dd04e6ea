// The growable heap text.
#include "front/strbuf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Records the cause and the length reached. The text itself stays, so strbuf_free still has it to
// free.
void fail(strbuf *b, bool too_long) {
    b->failed = 1;
    b->too_long = too_long;
    b->no_memory = !too_long;
    b->failed_at = b->length;
}

// Room for n more bytes and the NUL; false after failing the buffer.
bool reserve(strbuf *b, u64 n) {
    if (b->failed) return false;
    // Leaves room for the NUL and keeps the doubling below from wrapping around.
    if (n > ~u64(0) / 4 - b->length) {
        fail(b, false);
        return false;
    }
    u64 need = b->length + n + 1;
    if (need <= b->capacity) return true;
    // Doubles until the need fits: with 4096 bytes allocated and 4000 used, 5000 more need 9001,
    // so the capacity goes to 8192 and then 16384.
    u64 cap = b->capacity ? b->capacity * 2 : 4096;
    while (cap < need) cap *= 2;
    char *grown = static_cast<char *>(std::realloc(b->text, cap));
    if (!grown) {
        fail(b, false);
        return false;
    }
    b->text = grown;
    b->capacity = cap;
    return true;
}

}  // namespace

bool strbuf_init(strbuf *b, u64 capacity) {
    *b = strbuf{};
    u64 cap = capacity ? capacity : 1;
    b->text = static_cast<char *>(std::malloc(cap));
    if (!b->text) {
        fail(b, false);
        return false;
    }
    b->text[0] = 0;
    b->capacity = cap;
    return true;
}

void strbuf_free(strbuf *b) {
    std::free(b->text);
    *b = strbuf{};
}

// The bytes must not lie in the buffer's own text, since reserve may move it.
void strbuf_append_n(strbuf *b, const char *bytes, u64 count) {
    if (!count || !reserve(b, count)) return;
    std::memcpy(b->text + b->length, bytes, count);
    b->length += count;
    b->text[b->length] = 0;
}

u64 strbuf_append(strbuf *b, const char *text) {
    u64 n = std::strlen(text);
    if (!n) return 0;
    strbuf_append_n(b, text, n);
    return b->length;
}

int strbuf_vappendf(strbuf *b, const char *format, va_list ap) {
    if (b->failed) return 0;
    va_list measure;
    // Measuring uses up a va_list, so it runs on a copy and ap is kept for the real write.
    va_copy(measure, ap);
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // With a piece_limit of 100, a piece of 99 bytes passes and one of 100 fails the buffer.
    if (n < 0 || (b->piece_limit && u32(n) >= b->piece_limit)) {
        fail(b, n >= 0);
        return 0;
    }
    if (n == 0 || !reserve(b, u64(n))) return 0;
    // The extra byte is for the NUL that vsnprintf writes; reserve has already counted it.
    std::vsnprintf(b->text + b->length, u64(n) + 1, format, ap);
    b->length += u64(n);
    return n;
}

int strbuf_appendf(strbuf *b, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = strbuf_vappendf(b, format, ap);
    va_end(ap);
    return n;
}
