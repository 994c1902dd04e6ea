// Textual path comparison and normalisation, under the host's rules or a chosen rule set.
#pragma once

#include "base.h"

// How separators and letter case are read. Windows: '/' and '\\' both separate, 'A'..'Z'
// fold to lower case, drive prefixes ("C:") and UNC prefixes ("\\\\server") are kept.
// POSIX: '/' is the only separator and paths compare exactly.
enum PathRules : u8 {
    PATH_RULES_POSIX = 0,
    PATH_RULES_WINDOWS = 1,
};

#ifdef _WIN32
inline constexpr PathRules kHostPathRules = PATH_RULES_WINDOWS;
#else
inline constexpr PathRules kHostPathRules = PATH_RULES_POSIX;
#endif

// The longest path (in bytes, without its NUL) that normalisation rewrites.
inline constexpr u64 kPathNormalizeMax = 1023;

// Whether two paths name the same place: textually (no "." or ".." resolution), or on a
// host that has file identities, the same device and file.
bool vesk_path_same(const char *a, const char *b);
// Rewrites the NUL-terminated path in its buffer of cap bytes: separators collapsed, "."
// segments dropped, ".." applied where a segment can be taken back. Returns false, leaving
// the path unchanged, when it is not NUL-terminated within cap, longer than
// kPathNormalizeMax, has more than 256 segments, or its result would not fit in cap.
bool vesk_path_normalize(char *path, u64 cap);

bool vesk_path_is_sep(char c, PathRules rules);
bool vesk_path_same_rules(const char *a, const char *b, PathRules rules);
bool vesk_path_normalize_rules(char *path, u64 cap, PathRules rules);
