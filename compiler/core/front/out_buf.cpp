/*
 * Gathers output in a 64 KiB block and passes it to a FILE or a spill callback, formatting numbers
 * in small stack buffers on the way. ob_open or ob_open_spill has to run first, since they set the
 * destination and mark the block empty. Bytes left in a part-filled block wait there until a later
 * write fills it or ob_flush drains it.
 */
#include "out_buf.h"

#include <cstring>

void ob_open(OutBuf *ob, FILE *file) {
    ob->file = file;
    ob->spill = nullptr;
    ob->spill_user = nullptr;
    ob->cut = 0;
    ob->len = 0;
}

void ob_open_spill(OutBuf *ob, void (*spill)(void *user, const char *bytes, u64 len), void *user) {
    ob_open(ob, nullptr);
    ob->spill = spill;
    ob->spill_user = user;
}

static void write_out(OutBuf *ob, const char *bytes, u64 len) {
    if (ob->spill) ob->spill(ob->spill_user, bytes, len);
    else if (ob->file) std::fwrite(bytes, 1, size_t(len), ob->file);
}

// Writes the block out; the file's own buffer sees one large write.
static void drain(OutBuf *ob) {
    if (ob->len) write_out(ob, ob->block, ob->len);
    ob->len = 0;
}

void ob_put_slow(OutBuf *ob, const char *bytes, u64 len) {
    if (!ob->file && !ob->spill) return;
    while (len) {
        if (ob->len == kOutBufBlock) drain(ob);
        // A large piece skips the block only when nothing waits in it; otherwise it would overtake
        // earlier bytes.
        if (ob->len == 0 && len >= kOutBufBlock) {
            write_out(ob, bytes, len);
            return;
        }
        u64 room = kOutBufBlock - ob->len;
        u64 n = len < room ? len : room;
        std::memcpy(ob->block + ob->len, bytes, size_t(n));
        ob->len += u32(n);
        bytes += n;
        len -= n;
    }
}

void ob_spaces(OutBuf *ob, u64 n) {
    static const char spaces[] = "                                                                ";
    while (n) {
        u64 k = n < sizeof spaces - 1 ? n : sizeof spaces - 1;
        ob_put(ob, spaces, k);
        n -= k;
    }
}

// The digits of value at the end of buf (20 bytes); returns where they begin.
static char *decimal(char *end, u64 value) {
    char *p = end;
    // The body runs before the test, so that 0 still yields one digit.
    do {
        *--p = char('0' + value % 10);
        value /= 10;
    } while (value);
    return p;
}

void ob_u64(OutBuf *ob, u64 value) {
    char buf[20];
    char *p = decimal(buf + sizeof buf, value);
    ob_put(ob, p, u64(buf + sizeof buf - p));
}

void ob_i64(OutBuf *ob, i64 value) {
    if (value < 0) {
        ob_putc(ob, '-');
        // Unsigned negation turns the minimum i64 into 9223372036854775808 without overflow.
        ob_u64(ob, u64(0) - u64(value));
    } else {
        ob_u64(ob, u64(value));
    }
}

void ob_u32_padded(OutBuf *ob, u32 value, u32 width, bool left_align) {
    char buf[20];
    char *p = decimal(buf + sizeof buf, value);
    u32 n = u32(buf + sizeof buf - p);
    // Comparing first keeps width - n from wrapping; a number wider than the field is written
    // whole.
    if (!left_align && width > n) ob_spaces(ob, width - n);
    ob_put(ob, p, n);
    if (left_align && width > n) ob_spaces(ob, width - n);
}

void ob_hex(OutBuf *ob, u64 value, u32 digits) {
    char buf[16];
    char *p = buf + sizeof buf;
    do {
        *--p = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value);
    // Leading zeros bypass buf, so digits may exceed its 16 bytes.
    for (u32 n = u32(buf + sizeof buf - p); n < digits; n++) ob_putc(ob, '0');
    ob_put(ob, p, u64(buf + sizeof buf - p));
}

void ob_flush(OutBuf *ob) {
    drain(ob);
    if (ob->file) std::fflush(ob->file);
}
