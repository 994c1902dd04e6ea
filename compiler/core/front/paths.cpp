// Path comparison and normalisation on the text; only vesk_path_same also asks the file system
// whether two texts name one file.
#include <cstring>

#include "paths.h"

#include "platform.h"

static const u32 kMaxSegments = 256;

bool vesk_path_is_sep(char c, PathRules rules) {
    return c == '/' || (rules == PATH_RULES_WINDOWS && c == '\\');
}

// Length without trailing separators, but never below one byte.
static u64 trimmed_len(const char *p, PathRules rules) {
    u64 n = strlen(p);
    while (n > 1 && vesk_path_is_sep(p[n - 1], rules)) n--;
    return n;
}

static char fold(char c, PathRules rules) {
    if (rules != PATH_RULES_WINDOWS) return c;
    if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
    if (c == '\\') return '/';
    return c;
}

bool vesk_path_same_rules(const char *a, const char *b, PathRules rules) {
    if (!a || !b) return a == b;
    u64 na = trimmed_len(a, rules), nb = trimmed_len(b, rules);
    if (na != nb) return false;
    for (u64 i = 0; i < na; i++)
        if (fold(a[i], rules) != fold(b[i], rules)) return false;
    return true;
}

bool vesk_path_same(const char *a, const char *b) {
    if (vesk_path_same_rules(a, b, kHostPathRules)) return true;
    // Two names of one file (a symlink, a second mount of a directory) are one place.
    u64 da, fa, db, fb;
    return vesk_file_identity(a, &da, &fa) && vesk_file_identity(b, &db, &fb) && da == db && fa == fb;
}

struct Segment {
    u32 start;  // offset in the path
    u32 len;
};

static bool is_dotdot(const char *p, Segment s) {
    return s.len == 2 && p[s.start] == '.' && p[s.start + 1] == '.';
}

bool vesk_path_normalize_rules(char *path, u64 cap, PathRules rules) {
    if (!path || cap == 0) return false;
    const void *nul = memchr(path, 0, cap);
    if (!nul) return false;
    u64 n = u64(static_cast<const char *>(nul) - path);
    if (n > kPathNormalizeMax) return false;

    char sep = rules == PATH_RULES_WINDOWS ? '\\' : '/';
    for (u64 i = 0; i < n; i++) {
        if (vesk_path_is_sep(path[i], rules)) {
            sep = path[i];
            break;
        }
    }
    u32 root = 0;  // separators written before the first segment
    if (n > 0 && vesk_path_is_sep(path[0], rules)) {
        root = 1;
        // A UNC prefix (\\server\share) is not the same place as \server\share.
        if (rules == PATH_RULES_WINDOWS && n > 1 && vesk_path_is_sep(path[1], rules)) root = 2;
    }

    Segment kept[kMaxSegments];
    u32 count = 0;
    u64 i = 0;
    while (i < n) {
        while (i < n && vesk_path_is_sep(path[i], rules)) i++;
        u64 start = i;
        while (i < n && !vesk_path_is_sep(path[i], rules)) i++;
        Segment s = {u32(start), u32(i - start)};
        if (s.len == 0 || (s.len == 1 && path[s.start] == '.')) continue;
        if (is_dotdot(path, s) && count > 0) {
            Segment last = kept[count - 1];
            bool drive = rules == PATH_RULES_WINDOWS && path[last.start + last.len - 1] == ':';
            if (!is_dotdot(path, last) && !drive) {
                count--;
                continue;
            }
        }
        if (count == kMaxSegments) return false;
        kept[count++] = s;
    }

    char out[kPathNormalizeMax + 2];
    u64 w = 0;
    for (u32 r = 0; r < root; r++) out[w++] = sep;
    for (u32 k = 0; k < count; k++) {
        if (k > 0) out[w++] = sep;
        memcpy(out + w, path + kept[k].start, kept[k].len);
        w += kept[k].len;
    }
    if (w == 0) out[w++] = '.';
    // Only an empty path grows (to "."), so only a 1-byte buffer can be too small.
    if (w + 1 > cap) return false;
    memcpy(path, out, w);
    path[w] = 0;
    return true;
}

bool vesk_path_normalize(char *path, u64 cap) {
    return vesk_path_normalize_rules(path, cap, kHostPathRules);
}
