// The source texts of a host's modules, made from their interface texts: what a script that
// imports "host:<name>" compiles against, and what a host function behind a wrapper is handed.
#pragma once

#include <string>

#include "front/arena.h"
#include "front/ast.h"

struct HostSources;

// A host function whose values cross as slot arrays: the counts its wrapper passes.
struct HostWrapper {
    std::string name;  // the function's name in the interface
    u32 slots;         // 64-bit argument slots
    u32 strings;       // string arguments
    u32 result_slots;  // 64-bit result slots
    u32 result_strings;
};

// Generates the sources of the host modules given by name and interface text, in order; null
// when an interface does not read (the fault, "<module>\n<message>", is then in fault when
// given) or memory ran out.
HostSources *vesk_host_sources_make(const char *const *names, const u32 *name_lens, const char *const *ifaces,
                                    const u64 *iface_lens, u32 count, char *fault, u32 fault_size);
void vesk_host_sources_free(HostSources *sources);
// The source of the host module of that name (first match), or, with allow_types, of the
// host-types module of that name; its text, length and module path. False when there is none.
bool vesk_host_sources_find(const HostSources *sources, const char *name, u32 len, bool allow_types,
                            const char **out_text, u64 *out_len, const char **out_path);
// The host-types modules: their count, and the name and source of each.
u32 vesk_host_sources_types(const HostSources *sources);
void vesk_host_sources_type(const HostSources *sources, u32 index, const std::string **name, const std::string **source);
// The wrapper of host module `module`'s function `fn`, or null when it is declared directly.
const HostWrapper *vesk_host_sources_wrapper(const HostSources *sources, u32 module, const char *fn, u32 len);
// A generated source parsed under the path; null with "<line>:<column>: <message>, in `<that
// line>`" (or "its interface did not parse") in message.
AstModule *vesk_host_source_parse(Arena *arena, const char *text, u64 len, const char *path, char *message, u32 cap);
