// The link check of a win64 program: every library its externs name is found as a DLL file
// and exports every symbol imported from it. The DLLs are read as data, never loaded.
#pragma once

#include "front/diag.h"
#include "tac/tac.h"

// The directory list separator of VESK_WIN64_DLL_DIR on this host (PATH's).
#if defined(_WIN32)
inline constexpr char kDllDirSeparator = ';';
#else
inline constexpr char kDllDirSeparator = ':';
#endif

// True when the check passed or does not apply (a target other than win64, no program). Each
// library (a name without a '.' gets ".dll") is looked for, its file name compared ASCII
// case-insensitively, in the directories of dll_dirs (a list split at kDllDirSeparator; null or
// empty for none), then in root_dir (null for none). Reports "cannot find library '%s'" for
// each library found nowhere and "unresolved symbol '%s' in '%s'" for each import (link_only
// externs aside) its DLL does not export, all of them, as errors without a position.
bool vesk_link_check(const TacModule *program, i32 target, const char *dll_dirs, const char *root_dir, DiagFn diag,
                     void *user);
// True when no extern of the program imports from a system library of another platform than
// the target's (vesk_platform_library_targets): "libc.so.6" for win64, "kernel32" for linux.
// Reports each such library once, as an error without a position:
// "'<library>' is a platform library of <platforms>: a program built for <target> cannot load
// it; link it only when @target is "<platform>"".
bool vesk_check_platform_libraries(const TacModule *program, i32 target, DiagFn diag, void *user);
