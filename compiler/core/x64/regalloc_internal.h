// What the register allocator shows its tests and its benchmark beyond its interface.
#pragma once

#include "regalloc.h"

// Where a run spends its time, and how much loop promotion did.
struct RaStats {
    u64 liveness_ns;  // block liveness and the loop analysis
    u64 total_ns;     // the whole run
    u32 splits;       // loop-promotion records made
};

// ra_allocate, also filling stats when it is not null.
bool ra_allocate_with(const RaInput *in, RaOutput *out, RaStats *stats);

// The loop depth the allocator gives each block (0 outside loops); false when it cannot say.
bool ra_block_depths(const RaInput *in, u32 *depth);

// Tests only, per thread: the k-th heap allocation from now on fails (0: none fails), and the
// number of allocations made since the count was last set.
void ra_test_fail_allocation(u32 k);
u32 ra_test_allocations();
