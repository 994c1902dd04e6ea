/*
 * Zeroes the table, adds each module's tree in registry order, and checks for overflow once at the
 * end.
 */
#include "dispatch.h"

#include <cstring>

bool build_unified_dispatch_registry(const ModuleRegistry *reg, DispatchRegistry *table) {
    std::memset(table, 0, sizeof *table);
    for (u32 p = 0; p < reg->order_count; p++)
        vesk_dispatch_registry_add(table, reg->modules[reg->order[p]].ast, reg->diag, reg->diag_user);
    return !table->overflowed;
}
