// Faults on Windows: a vectored exception handler, first in the chain, that moves a thread
// faulting on a fault site to the site's place; every other exception goes on to the handlers
// after it, as before.
#include "vm/faults.h"

#include <windows.h>

#include <cstring>
#include <mutex>

namespace {

// Whether the bytes [at, at + n) lie in committed memory that can be read.
bool readable_code(u64 at, u64 n) {
    for (u64 p = at; p < at + n;) {
        MEMORY_BASIC_INFORMATION m;
        if (!VirtualQuery(reinterpret_cast<const void *>(p), &m, sizeof m) || m.State != MEM_COMMIT) return false;
        DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                         PAGE_EXECUTE_WRITECOPY;
        if (!(m.Protect & readable) || (m.Protect & PAGE_GUARD)) return false;
        p = u64(reinterpret_cast<uintptr_t>(m.BaseAddress)) + m.RegionSize;
    }
    return true;
}

LONG CALLBACK on_fault(EXCEPTION_POINTERS *e) {
    DWORD code = e->ExceptionRecord->ExceptionCode;
    if (code != EXCEPTION_ACCESS_VIOLATION && code != EXCEPTION_IN_PAGE_ERROR) return EXCEPTION_CONTINUE_SEARCH;
    u64 resume = vm_fault_resume(e->ContextRecord->Rip);
    if (!resume) return EXCEPTION_CONTINUE_SEARCH;
    e->ContextRecord->Rip = resume;
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void vm_faults_ready() {
    static std::once_flag once;
    std::call_once(once, [] { AddVectoredExceptionHandler(1, on_fault); });
}

u64 vm_fault_resume(u64 pc) {
#if VM_FAULT_SITES
    // The record before a site: the mark, then the place.
    if (pc < 16 || !readable_code(pc - 16, 16)) return 0;
    u64 record[2];
    std::memcpy(record, reinterpret_cast<const void *>(pc - 16), sizeof record);
    return record[0] == u64(VM_FAULT_MARK) ? record[1] : 0;
#else
    (void)pc;
    return 0;
#endif
}
