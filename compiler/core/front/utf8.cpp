// UTF-8 decoding and encoding.
#include "front/utf8.h"

u32 lsp_utf8_char(const char *bytes, u64 avail, u32 *code_point) {
    if (!avail) return 0;
    const u8 *s = reinterpret_cast<const u8 *>(bytes);
    u8 b = s[0];
    u32 n, cp;
    if (b < 0x80) {
        if (code_point) *code_point = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        // Lead bytes 0xC0 and 0xC1 match no branch, because they could only start overlong
        // two-byte forms.
        n = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, cp = b & 0x07;
    } else {
        return 0;
    }
    // This must precede the loop, which would otherwise read past avail on a sequence cut off at
    // the end of the input.
    if (avail < n) return 0;
    for (u32 i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Indexed by sequence length: E0 80 80 decodes to 0, below the three-byte minimum 0x800, so it
    // is rejected as overlong.
    static const u32 kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    if (code_point) *code_point = cp;
    return n;
}

// Performs no range or surrogate check, and out needs room for up to four bytes. For example,
// 0x20AC becomes E2 82 AC.
u32 vesk_utf8_put(char *out, u32 cp) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}
