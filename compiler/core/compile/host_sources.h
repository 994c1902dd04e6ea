// The source texts of a host's modules, made from their interface texts: what a script that
// imports "host:<name>" compiles against.
#pragma once

#include "front/base.h"

struct HostSources;

// Generates the sources of the host modules given by name and interface text, in order; null
// when an interface does not read (the fault is then in fault, when given) or memory ran out.
HostSources *vesk_host_sources_make(const char *const *names, const u32 *name_lens, const char *const *ifaces,
                                    const u64 *iface_lens, u32 count, char *fault, u32 fault_size);
void vesk_host_sources_free(HostSources *sources);
// The source of the host module of that name (first match), or, with allow_types, of the
// host-types module of that name; its text, length and module path. False when there is none.
bool vesk_host_sources_find(const HostSources *sources, const char *name, u32 len, bool allow_types,
                            const char **out_text, u64 *out_len, const char **out_path);
