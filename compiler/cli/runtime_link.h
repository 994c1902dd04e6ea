// Finding, compiling and linking the runtime libraries written in the language that a
// program imports (the runtime bridge "veskrt100" on every target).
#pragma once

#include <vector>

#include "front/arena.h"
#include "tac/tac.h"

// The source texts of the linked runtime libraries, each null until that source is
// compiled, and the files they came from; linked_sources_free frees and clears them once the
// program is done with.
struct LinkedSources {
    char *bridge;    // the runtime bridge
    char *support;   // what generated code calls over the bridge (rt/support.vesk)
    char *window;    // the window library
    char *audio;     // the audio library
    char *gamepad;   // the gamepad library
    char *windowed;  // the windowed start-up
    std::vector<const char *> files;  // every source file compiled for them (arena texts)
};

void linked_sources_free(LinkedSources *s);
// The first existing candidate for a runtime source of the target into out (1200 bytes):
// "<home>/rt/<dir>/<file>", "<prefix>/share/vesk/rt/<dir>/<file>" (an installation),
// "<home>/../../../runtime/rt/<dir>/<file>", then "runtime/rt/<dir>/<file>"; false when none
// opens or the target has no directory.
bool runtime_source_for(i32 target, const char *file, char *out);
// The runtime compiled from *path (which is replaced by an arena copy), its text kept in
// *slot; null after a report.
TacModule *compile_runtime_source(Arena *arena, const char **path, const char *const *paths, u32 count, char **slot);
// Links into the program every runtime library it imports, as --runtime says; false after a
// report. A target without a runtime bridge (uefi) gets none linked. For a VM run (vm) the
// runtime is this host's, which the VM calls whatever the target, and the runtime functions
// the VM answers itself need none. With
// bridge the runtime bridge is linked even when the program imports nothing from it: a native
// program whose heap and string instructions call the runtime's allocator needs it.
bool link_runtime(Arena *arena, TacModule *program, const char *const *paths, u32 count, LinkedSources *out, bool vm,
                  bool bridge = false);
// Links the windowed start-up (rt/win64/windowed.vesk) into a windowed win64 program, its text
// kept in out->windowed; false after a report.
bool link_windowed(Arena *arena, TacModule *program, const char *const *paths, u32 count, LinkedSources *out);
