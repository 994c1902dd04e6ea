// Regions and the code test.
#include "regions.h"

#include <cstdio>
#include <cstring>

namespace {

// Decides whether a byte offset lies in code, by two scans from the start of the text. region_at
// finds the last marker line at or before the offset, and lsp_offset_is_code then steps over
// strings and comments until it reaches the offset. The region's name sits in this one shared
// buffer, so a result of region_at holds only until the next call.
char region_name[32] = "code";

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// The marker on the line [at, end), into name; false when the line is none.
bool marker(const char *text, u64 at, u64 end, char name[32]) {
    if (at >= end || text[at] != '#') return false;
    u64 i = at + 1;
    while (i < end && is_letter(text[i])) i++;
    u64 letters = i - at - 1;
    // The name must leave room for the NUL in 32 bytes.
    if (letters < 1 || letters > 31) return false;
    bool arm64 = false;
    if (i < end && text[i] == '(') {
        u64 close = i;
        while (close < end && text[close] != ')') close++;
        // In "#code(arm64)" i is 5 and close is 11: the 6 bytes between are "(arm64". Other
        // bracketed words are skipped and leave the bare name.
        arm64 = close - i == 6 && std::memcmp(text + i, "(arm64", 6) == 0 && close < end;
        i = close < end ? close + 1 : end;
    }
    while (i < end && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) i++;
    // After the name, just blanks or something that begins with a slash, such as a comment, may
    // follow.
    if (i < end && text[i] != '/') return false;
    std::snprintf(name, 32, "%.*s%s", int(letters), text + at + 1, arm64 ? "(arm64)" : "");
    return true;
}

// Where a string scan that starts at from stops: a quote, a line feed or '{' (a backslash
// hides the byte after it), or len.
u64 string_stop(const char *text, u64 len, u64 from) {
    u64 j = from;
    while (j < len && text[j] != '"' && text[j] != '\n' && text[j] != '{') j += text[j] == '\\' ? 2 : 1;
    // A backslash as the last byte steps to len + 1, which is brought back here.
    return j < len ? j : len;
}

}  // namespace

const char *region_at(const char *text, u64 len, u64 offset) {
    std::strcpy(region_name, "code");
    // A line that starts at or before the offset counts, so an offset on a marker line is already
    // in the region it opens.
    for (u64 at = 0; at < len && at <= offset;) {
        const void *nl = std::memchr(text + at, '\n', len - at);
        u64 end = nl ? u64(static_cast<const char *>(nl) - text) : len;
        char name[32];
        if (marker(text, at, end, name)) std::memcpy(region_name, name, sizeof name);
        at = end + 1;
    }
    return region_name;
}

bool lsp_offset_is_code(const char *text, u64 len, u64 offset) {
    const char *region = region_at(text, len, offset);
    if (std::strcmp(region, "localization") == 0 || std::strcmp(region, "resource") == 0) return false;
    constexpr u32 kStack = 64;
    // One entry per open brace: true when it opened an interpolation inside a string, false for a
    // brace in code.
    bool interpolation[kStack];
    u32 depth = 0;
    u64 i = 0;
    while (i < len && i <= offset) {
        char c = text[i];
        // The byte before must not belong to a word, or the r that ends a name would open a raw
        // string.
        if (c == 'r' && len - i >= 4 && std::memcmp(text + i + 1, "\"\"\"", 3) == 0 && (i == 0 || !is_word(text[i - 1]))) {
            u64 j = i + 4;
            while (j + 3 <= len && std::memcmp(text + j, "\"\"\"", 3) != 0) j++;
            u64 end = j + 3 <= len ? j + 3 : len;
            if (offset < end) return false;
            i = end;
            continue;
        }
        if (c == '/' && i + 1 < len && text[i + 1] == '*') {
            u64 j = i + 2;
            u32 nest = 1;
            while (j < len && nest) {
                if (text[j] == '/' && j + 1 < len && text[j + 1] == '*') {
                    nest++;
                    j += 2;
                } else if (text[j] == '*' && j + 1 < len && text[j + 1] == '/') {
                    nest--;
                    j += 2;
                } else {
                    j++;
                }
            }
            if (offset < j) return false;
            i = j;
            continue;
        }
        if (c == '/' && i + 1 < len && text[i + 1] == '/') {
            const void *nl = std::memchr(text + i, '\n', len - i);
            u64 end = nl ? u64(static_cast<const char *>(nl) - text) : len;
            if (offset < end) return false;
            i = end;
            continue;
        }
        // Any "}" pops its brace when one is open. If that brace began an interpolation, the
        // string goes on after it.
        bool resume = c == '}' && depth && interpolation[--depth];
        if (c == '"' || resume) {
            u64 stop = string_stop(text, len, i + 1);
            // In "a{b}c", with the opening quote at 0, the first stop is the brace at 2. The b at
            // 3 is code, and the "}" at 4 resumes the string up to the quote at 6.
            if (offset <= stop) return false;
            if (stop < len && text[stop] == '{' && depth < kStack) interpolation[depth++] = true;
            i = stop + 1;
            continue;
        }
        if (c == '{' && depth < kStack) interpolation[depth++] = false;
        i++;
    }
    return true;
}
