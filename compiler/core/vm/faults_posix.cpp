// Faults on POSIX: a SIGSEGV or SIGBUS handler, on an alternate stack of each thread, that
// moves a thread faulting on a fault site to the site's place and hands every other fault to
// the handler that was there before (the default action, or a sanitizer's report).
#include "vm/faults.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <mutex>

// The section the fault sites are listed in, as the linker bounds it.
extern "C" {
extern const VmFaultSite __start_vesk_vm_faults[] __attribute__((weak, visibility("hidden")));
extern const VmFaultSite __stop_vesk_vm_faults[] __attribute__((weak, visibility("hidden")));
}

namespace {

// Room for a handler that reports (a sanitizer's) as well as for ours.
inline constexpr u64 kAltStackSize = u64(256) << 10;

struct sigaction g_before[2];  // SIGSEGV, SIGBUS: what handled them before

// The alternate stack this code gave the thread, taken down when the thread ends.
struct AltStack {
    void *mem = nullptr;
    ~AltStack() {
        if (!mem) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(mem, kAltStackSize);
    }
};

thread_local AltStack g_alt_stack;
thread_local bool g_thread_ready;

bool pc_of(void *context, u64 **pc) {
#if defined(__x86_64__) && defined(__linux__)
    *pc = reinterpret_cast<u64 *>(&static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
    return true;
#else
    (void)context;
    (void)pc;
    return false;
#endif
}

void on_fault(int sig, siginfo_t *info, void *context) {
    // Only a fault the processor raised (not a signal sent) on a fault site is the program's.
    u64 *pc;
    if (info && info->si_code > 0 && pc_of(context, &pc)) {
        if (u64 resume = vm_fault_resume(*pc)) {
            *pc = resume;
            return;
        }
    }
    const struct sigaction &before = g_before[sig == SIGBUS];
    if ((before.sa_flags & SA_SIGINFO) && before.sa_sigaction) {
        before.sa_sigaction(sig, info, context);
        return;
    }
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(sig);
        return;
    }
    bool sent = !info || info->si_code <= 0;
    if (before.sa_handler == SIG_IGN && sent) return;  // ignored, as before
    // The default action, as before: a faulting instruction faults again once the handler
    // returns, and a signal that was sent is sent again, to arrive then.
    struct sigaction plain{};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(sig, &plain, nullptr);
    if (sent) raise(sig);
}

void install() {
    sigaction(SIGSEGV, nullptr, &g_before[0]);
    sigaction(SIGBUS, nullptr, &g_before[1]);
    struct sigaction sa{};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
}

}  // namespace

void vm_faults_ready() {
    if (g_thread_ready) return;
    g_thread_ready = true;
    static std::once_flag once;
    std::call_once(once, install);
    // A thread that has an alternate stack (a sanitizer gives every thread one) keeps it.
    stack_t now{};
    if (sigaltstack(nullptr, &now) != 0 || !(now.ss_flags & SS_DISABLE)) return;
    void *mem = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return;
    stack_t alt{};
    alt.ss_sp = mem;
    alt.ss_size = kAltStackSize;
    if (sigaltstack(&alt, nullptr) != 0) {
        munmap(mem, kAltStackSize);
        return;
    }
    g_alt_stack.mem = mem;
}

u64 vm_fault_resume(u64 pc) {
    for (const VmFaultSite *s = __start_vesk_vm_faults; s && s < __stop_vesk_vm_faults; s++)
        if (s->at == pc) return s->resume;
    return 0;
}
