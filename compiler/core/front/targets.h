// The compile targets and the system libraries of the supported platforms.
#pragma once

#include "base.h"

// Stored wherever a target is kept; the numbers are part of dumps and compile-time values.
enum TargetId : i32 {
    TARGET_UNKNOWN = -1,
    TARGET_ORVO = 0,
    TARGET_WIN64 = 1,
    TARGET_LINUX = 2,
    TARGET_MACOS = 3,
    TARGET_MACOS_ARM64 = 4,
    TARGET_LINUX_ARM64 = 5,
    TARGET_UEFI = 6,
};

// What the compiler builds for when no target is named: the system it runs on.
#if defined(_WIN32)
inline constexpr i32 kHostTarget = TARGET_WIN64;
#else
inline constexpr i32 kHostTarget = TARGET_LINUX;
#endif

// The name of a target, "unknown" for any other number.
const char *vesk_target_name(i32 id);
// Exact, case-sensitive; TARGET_UNKNOWN when no target has that name.
TargetId vesk_target_from_name(const char *name);
// The targets in listing order (usage texts, target checks): win64, linux, linux-arm64,
// macos, macos-arm64, orvo, uefi.
u32 vesk_target_count();
const char *vesk_target_name_at(u32 index);

// Whether a library named in an @link is the platform's (a system library, a library file
// or a path) rather than one of the program's own; names starting "__" are the compiler's.
bool vesk_link_is_platform_library(const char *name, u32 len);
// The targets whose platform the library named in an @link belongs to, when it is a system
// library of one (bit n for TargetId n): its file name up to the first '.' is a system library,
// and the file's extension, when it has one (".dll", ".so" or ".so.N", ".dylib", ".svo"), tells
// whose file it is; 0 for a library of the program's own. libc, libm, libdl and libpthread
// without an extension are Linux's and macOS's alike.
u32 vesk_platform_library_targets(const char *name, u32 len);

// The file a target's program imports for an @link library, and the name a build of it takes:
// a name with a '.' is a file name already; a bare name gets the target's extension, ".dll",
// ".dylib" or ".svo", and on Linux the "lib" prefix as well unless it begins with one
// ("veskrt100" is libveskrt100.so), as the loader and dlopen name libraries there. The
// written length, or 0 when out (cap bytes, with a NUL) cannot hold it.
u32 vesk_library_file(const char *name, u32 len, i32 target, char *out, u32 cap);
