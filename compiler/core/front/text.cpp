/*
 * Gives the length of a leading UTF-8 byte order mark, or 0.
 */
#include "platform.h"

u64 vesk_bom_len(const char *text, u64 len) {
    if (!text || len < 3) return 0;
    const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
    return (t[0] == 0xEF && t[1] == 0xBB && t[2] == 0xBF) ? 3 : 0;
}
