// The probes of program memory that library code is about to read or write, over more than
// one page: one byte of each page touched, by a fault site.
#include "vm/faults.h"

bool vm_probe_pages(u64 addr, u64 n, VmTouch how) {
    if (!n) return true;
    u64 last = addr + (n - 1);
    if (last < addr) return false;  // past the end of the address space
    for (u64 p = addr;;) {
        if (!vm_touch(p, how)) return false;
        u64 next = (p | (kVmProbePage - 1)) + 1;
        if (next == 0 || next > last) return true;
        p = next;
    }
}
