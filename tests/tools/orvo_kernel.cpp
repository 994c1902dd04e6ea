#include "orvo_kernel.h"

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t kBase = 0x100000000000ull;     // the program's window: 4 GiB from here
constexpr uint64_t kLibBase = 0x200000000000ull;  // the libraries' window
constexpr uint64_t kLibWindow = 1ull << 30;
constexpr uint64_t kWindowHigh[2] = {kBase >> 32, kLibBase >> 32};
constexpr uint64_t kPage = 4096;
constexpr uint64_t kStack = 8ull << 20;
constexpr int kMaxLibraries = 64;
constexpr uint64_t kMaxFile = 256ull << 20;

struct Loaded {
    char name[256];
    uint64_t table;
};

// The kernel's state: one program per process.
struct Kernel {
    OrvoOptions options;
    std::string program_dir;
    uint64_t lib_next = kLibBase;
    Loaded libs[kMaxLibraries];
    int lib_count = 0;
    std::atomic_flag lock = ATOMIC_FLAG_INIT;  // held while a library loads
    bool armed = false;
};

Kernel g_kernel;

uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
uint64_t align_down(uint64_t v, uint64_t a) { return v / a * a; }

uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t *p) { return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16; }
uint64_t get64(const uint8_t *p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

bool read_file(const char *path, std::vector<uint8_t> *bytes, std::string *why) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot open it: ") + std::strerror(errno);
        return false;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxFile) {
        close(fd);
        *why = "it is not a regular file of at most 256 MiB";
        return false;
    }
    bytes->resize(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
        ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
    if (done != bytes->size()) {
        *why = "it cannot be read whole";
        return false;
    }
    return true;
}

struct Segment {
    uint32_t flags;
    uint64_t offset, vaddr, filesz, memsz;
};

int prot_of(uint32_t flags) {
    return (flags & 4 ? PROT_READ : 0) | (flags & 2 ? PROT_WRITE : 0) | (flags & 1 ? PROT_EXEC : 0);
}

// The ELF header's common checks for a 64-bit little-endian x86-64 file of the type; the
// program headers, each inside the file. The PT_LOAD ones in file order into *loads, the
// PT_DYNAMIC one (or none) into *dynamic.
bool read_headers(const std::vector<uint8_t> &f, uint16_t type, std::vector<Segment> *loads, Segment *dynamic,
                  std::string *why) {
    const uint8_t *p = f.data();
    if (f.size() < 64 || std::memcmp(p, "\x7F" "ELF", 4) != 0) return *why = "it is not an ELF file", false;
    if (p[4] != 2 || p[5] != 1 || p[6] != 1) return *why = "it is not a 64-bit little-endian ELF file", false;
    if (get16(p + 16) != type) return *why = type == 2 ? "it is not an executable (ET_EXEC)" : "it is not a shared object (ET_DYN)", false;
    if (get16(p + 18) != 62) return *why = "it is not for x86-64", false;
    uint64_t phoff = get64(p + 32);
    uint16_t phentsize = get16(p + 54), phnum = get16(p + 56);
    if (phentsize != 56 || phnum == 0 || phoff > f.size() || uint64_t(phnum) * 56 > f.size() - phoff)
        return *why = "its program headers are not inside the file", false;
    *dynamic = Segment{};
    for (uint16_t i = 0; i < phnum; i++) {
        const uint8_t *h = p + phoff + 56ull * i;
        uint32_t ptype = get32(h);
        Segment s{get32(h + 4), get64(h + 8), get64(h + 16), get64(h + 32), get64(h + 40)};
        if (ptype != 1 && ptype != 2) continue;
        if (s.offset > f.size() || s.filesz > f.size() - s.offset)
            return *why = "a segment lies outside the file", false;
        if (s.filesz > s.memsz) return *why = "a segment holds more file bytes than memory", false;
        if (ptype == 1) {
            if (s.offset % kPage != s.vaddr % kPage) return *why = "a segment's address and offset differ within a page", false;
            if (!loads->empty() && align_down(s.vaddr, kPage) < align_up(loads->back().vaddr + loads->back().memsz, kPage))
                return *why = "the segments overlap or are out of order", false;
            loads->push_back(s);
        } else {
            if (dynamic->memsz) return *why = "it has two dynamic sections", false;
            *dynamic = s;
        }
    }
    return true;
}

// Maps anonymous memory at exactly addr; false when anything else is there.
bool map_at(uint64_t addr, uint64_t len, bool replace) {
    void *at = mmap(reinterpret_cast<void *>(addr), len, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | (replace ? MAP_FIXED : MAP_FIXED_NOREPLACE), -1, 0);
    if (at == MAP_FAILED) return false;
    if (reinterpret_cast<uint64_t>(at) != addr) {
        munmap(at, len);
        return false;
    }
    return true;
}

// Copies between this process's memory without faulting on a bad address: false instead.
bool copy_in(void *to, uint64_t from, size_t n) {
    iovec local{to, n}, remote{reinterpret_cast<void *>(from), n};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(n);
}
bool copy_out(uint64_t to, const void *from, size_t n) {
    iovec local{const_cast<void *>(from), n}, remote{reinterpret_cast<void *>(to), n};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == ssize_t(n);
}

void say(int fd, const char *text) {
    size_t n = std::strlen(text);
    while (n) {
        ssize_t w = write(fd, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        text += w;
        n -= size_t(w);
    }
}

[[noreturn]] void refuse_call(const char *fmt, uint64_t nr, uint64_t at, const char *a = "", const char *b = "") {
    char text[256];
    std::snprintf(text, sizeof text, fmt, (unsigned long long)nr, (unsigned long long)at, a, b);
    say(2, text);
    _exit(125);
}

void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *fmt, ...) {
    if (g_kernel.options.trace_fd < 0) return;
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    say(g_kernel.options.trace_fd, text);
}

int64_t write_all(uint64_t fd, uint64_t buf, uint64_t len) {
    if (fd != 1 && fd != 2) return -EBADF;
    uint64_t done = 0;
    while (done < len) {
        ssize_t w = write(int(fd), reinterpret_cast<const void *>(buf + done), len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return done ? int64_t(done) : -errno;
        if (w == 0) break;
        done += uint64_t(w);
    }
    return int64_t(done);
}

// Call 23: "/lib/<name>.svo" at path, the table's address into word 48 of the answer.
int64_t load_call(uint64_t path_addr, uint64_t answer) {
    char path[300];
    size_t n = 0;
    for (; n < sizeof path; n++) {
        if (!copy_in(path + n, path_addr + n, 1)) return -EFAULT;
        if (!path[n]) break;
    }
    if (n == sizeof path) return -ENAMETOOLONG;
    const char *name = path + 5;
    size_t name_len = n >= 9 ? n - 9 : 0;
    bool shaped = n > 9 && std::strncmp(path, "/lib/", 5) == 0 && std::strcmp(path + n - 4, ".svo") == 0;
    for (size_t i = 0; shaped && i < name_len; i++)
        if (name[i] == '/' || (name[i] == '.' && i + 1 < name_len && name[i + 1] == '.')) shaped = false;
    if (!shaped) {
        trace("  refused: '%s' is not /lib/<name>.svo\n", path);
        return -EINVAL;
    }
    std::string file = g_kernel.options.lib_dir.empty() ? g_kernel.program_dir : g_kernel.options.lib_dir;
    file += "/";
    file.append(name, n - 5);
    std::string why;
    uint64_t table = orvo_load_library(file.c_str(), &why);
    if (!table) {
        trace("  refused: %s: %s\n", file.c_str(), why.c_str());
        return -ENOENT;
    }
    if (!copy_out(answer + 48, &table, 8)) return -EFAULT;
    return 0;
}

// One kernel call, from the registers of the program's context; after is the address that
// follows the instruction that made it, where the program goes on.
void serve(ucontext_t *uc, uint64_t after) {
    greg_t *r = uc->uc_mcontext.gregs;
    uint64_t at = after - 2;
    uint8_t op[2] = {0, 0};
    copy_in(op, at, 2);
    bool int80 = op[0] == 0xCD && op[1] == 0x80;
    uint64_t nr = uint64_t(r[REG_RAX]);
    uint64_t a[6] = {uint64_t(r[REG_RDI]), uint64_t(r[REG_RSI]), uint64_t(r[REG_RDX]),
                     uint64_t(r[REG_R10]), uint64_t(r[REG_R8]),  uint64_t(r[REG_R9])};
    int want = g_kernel.options.entry;
    if ((want == 1 && !int80) || (want == 2 && int80))
        refuse_call("vesk_orvo_run: kernel call %llu at 0x%llx was made with %s, but --entry is %s\n", nr, at,
                    int80 ? "int 0x80" : "syscall", want == 1 ? "int80" : "syscall");
    int64_t result = 0;
    switch (nr) {
    case 0:
        trace("kernel call 0 at 0x%llx: exit %lld\n", (unsigned long long)at, (long long)a[0]);
        _exit(int(a[0]));
    case 5:
        result = write_all(a[0], a[1], a[2]);
        trace("kernel call 5 at 0x%llx: write %llu bytes to %llu -> %lld\n", (unsigned long long)at,
              (unsigned long long)a[2], (unsigned long long)a[0], (long long)result);
        break;
    case 23:
        while (g_kernel.lock.test_and_set(std::memory_order_acquire)) {}
        result = load_call(a[0], a[1]);
        g_kernel.lock.clear(std::memory_order_release);
        trace("kernel call 23 at 0x%llx: load -> %lld\n", (unsigned long long)at, (long long)result);
        break;
    case 1000:
        if (g_kernel.options.test_calls) {
            result = int64_t(orvo_test_checksum(a));
            trace("kernel call 1000 at 0x%llx: checksum of %llu %llu %llu %llu %llu %llu -> %lld\n", (unsigned long long)at,
                  (unsigned long long)a[0], (unsigned long long)a[1], (unsigned long long)a[2], (unsigned long long)a[3],
                  (unsigned long long)a[4], (unsigned long long)a[5], (long long)result);
            break;
        }
        [[fallthrough]];
    default: refuse_call("vesk_orvo_run: unknown kernel call %llu at 0x%llx\n", nr, at);
    }
    r[REG_RAX] = greg_t(result);
    r[REG_RIP] = greg_t(after);
}

void on_sigsys(int, siginfo_t *, void *context) {
    auto *uc = static_cast<ucontext_t *>(context);
    serve(uc, uint64_t(uc->uc_mcontext.gregs[REG_RIP]));
}

bool in_windows(uint64_t ip) {
    uint64_t high = ip >> 32;
    return high == kWindowHigh[0] || high == kWindowHigh[1];
}

// Without 32-bit emulation int 0x80 faults where it stands; anything else is the program's own
// fault, which ends it as the signal would.
void on_sigsegv(int sig, siginfo_t *, void *context) {
    auto *uc = static_cast<ucontext_t *>(context);
    uint64_t ip = uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
    uint8_t op[2] = {0, 0};
    if (in_windows(ip) && copy_in(op, ip, 2) && op[0] == 0xCD && op[1] == 0x80) {
        serve(uc, ip + 2);
        return;
    }
    signal(sig, SIG_DFL);
}

}  // namespace

bool orvo_load_program(const char *path, const OrvoOptions &options, OrvoProgram *out, std::string *why) {
    std::vector<uint8_t> f;
    if (!read_file(path, &f, why)) return false;
    std::vector<Segment> loads;
    Segment dynamic;
    if (!read_headers(f, 2, &loads, &dynamic, why)) return false;
    if (loads.empty() || loads.size() > 2) return *why = "it has not one or two loadable segments", false;
    uint64_t entry = get64(f.data() + 24);
    bool entry_ok = false;
    for (const Segment &s : loads) {
        if (s.vaddr != kBase + s.offset || s.memsz > (4ull << 30) - s.offset)
            return *why = "a segment is not at the orvo base plus its file offset", false;
        if (s.offset % kPage) return *why = "a segment does not start a page", false;
        if ((s.flags & 1) && entry >= s.vaddr && entry < s.vaddr + s.filesz) entry_ok = true;
    }
    if (!entry_ok) return *why = "its entry point is not in an executable segment", false;
    std::vector<const Segment *> mapped;
    auto undo = [&]() {
        for (const Segment *s : mapped) munmap(reinterpret_cast<void *>(s->vaddr), align_up(s->memsz, kPage));
    };
    for (const Segment &s : loads) {
        if (s.memsz == 0) continue;
        if (!map_at(s.vaddr, align_up(s.memsz, kPage), false)) {
            undo();
            return *why = "its addresses are taken in this process", false;
        }
        mapped.push_back(&s);
        std::memcpy(reinterpret_cast<void *>(s.vaddr), f.data() + s.offset, s.filesz);
    }
    for (const Segment &s : loads)
        if (s.memsz) mprotect(reinterpret_cast<void *>(s.vaddr), align_up(s.memsz, kPage), prot_of(s.flags));
    void *stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void *window = mmap(reinterpret_cast<void *>(kLibBase), kLibWindow, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (stack == MAP_FAILED || window != reinterpret_cast<void *>(kLibBase)) {
        undo();
        if (stack != MAP_FAILED) munmap(stack, kStack);
        if (window != MAP_FAILED) munmap(window, kLibWindow);
        return *why = "there is no room for its stack or its libraries", false;
    }
    g_kernel.options = options;
    std::string dir = path;
    size_t slash = dir.rfind('/');
    g_kernel.program_dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    out->entry = entry;
    out->stack_top = reinterpret_cast<uint64_t>(stack) + kStack;
    return true;
}

uint64_t orvo_load_library(const char *path, std::string *why) {
    for (int i = 0; i < g_kernel.lib_count; i++)
        if (std::strcmp(g_kernel.libs[i].name, path) == 0) return g_kernel.libs[i].table;
    if (std::strlen(path) >= sizeof g_kernel.libs[0].name || g_kernel.lib_count == kMaxLibraries)
        return *why = "too many libraries, or too long a path", 0;
    std::vector<uint8_t> f;
    if (!read_file(path, &f, why)) return 0;
    std::vector<Segment> loads;
    Segment dynamic;
    if (!read_headers(f, 3, &loads, &dynamic, why)) return 0;
    if (loads.empty() || loads.size() > 4) return *why = "it has not one to four loadable segments", 0;
    uint64_t span = 0;
    for (const Segment &s : loads) {
        if (s.vaddr != s.offset || s.memsz > kLibWindow) return *why = "a segment is not at its file offset", 0;
        span = align_up(s.vaddr + s.memsz, kPage);
    }
    if (span > kLibBase + kLibWindow - g_kernel.lib_next) return *why = "the library window is full", 0;
    auto in_memory = [&](uint64_t at, uint64_t n) {
        for (const Segment &s : loads)
            if (at >= s.vaddr && at - s.vaddr <= s.memsz && n <= s.memsz - (at - s.vaddr)) return true;
        return false;
    };
    auto in_file = [&](uint64_t at, uint64_t n) { return at <= f.size() && n <= f.size() - at; };
    // The relocations: DT_RELA and DT_RELASZ, every entry RELATIVE and inside a segment.
    if (!dynamic.memsz || !in_memory(dynamic.vaddr, dynamic.filesz)) return *why = "it has no dynamic section in its segments", 0;
    uint64_t rela = 0, relasz = 0, relaent = 24;
    bool has_rela = false, ended = false;
    for (uint64_t at = dynamic.offset; at + 16 <= dynamic.offset + dynamic.filesz; at += 16) {
        uint64_t tag = get64(f.data() + at), value = get64(f.data() + at + 8);
        if (tag == 0) {
            ended = true;
            break;
        }
        if (tag == 7) rela = value, has_rela = true;
        if (tag == 8) relasz = value;
        if (tag == 9) relaent = value;
    }
    if (!ended || !has_rela || relaent != 24 || relasz % 24 || !in_file(rela, relasz) || !in_memory(rela, relasz))
        return *why = "its dynamic section does not give a relocation table inside the file", 0;
    for (uint64_t at = rela; at < rela + relasz; at += 24) {
        uint64_t where = get64(f.data() + at), info = get64(f.data() + at + 8), addend = get64(f.data() + at + 16);
        if (info != 8) return *why = "it has a relocation that is not R_X86_64_RELATIVE", 0;
        if (!in_memory(where, 8) || addend >= span) return *why = "a relocation lies outside its segments", 0;
    }
    // The export table: dynamic symbol 1, from the section headers.
    const uint8_t *p = f.data();
    uint64_t shoff = get64(p + 40);
    uint16_t shentsize = get16(p + 58), shnum = get16(p + 60);
    if (shnum && (shentsize != 64 || !in_file(shoff, 64ull * shnum))) return *why = "its section headers are not inside the file", 0;
    uint64_t table = 0, table_size = 0;
    bool found = false;
    for (uint16_t i = 0; i < shnum && !found; i++) {
        const uint8_t *sh = p + shoff + 64ull * i;
        if (get32(sh + 4) != 11) continue;
        uint64_t off = get64(sh + 24), size = get64(sh + 32);
        if (size < 48 || get64(sh + 56) != 24 || !in_file(off, size)) return *why = "its dynamic symbols are not inside the file", 0;
        table = get64(p + off + 24 + 8);
        table_size = get64(p + off + 24 + 16);
        found = true;
    }
    if (!found) return *why = "it has no dynamic symbols", 0;
    if (table_size < 40 || !in_memory(table, table_size) || !in_file(table, table_size) || get64(p + table) != 3 ||
        (table_size - 40) % 24 || get64(p + table + 8) != (table_size - 40) / 24)
        return *why = "its export table is not one of this system", 0;
    // Mapped writable, relocated, then protected.
    uint64_t base = g_kernel.lib_next;
    if (!map_at(base, span, true)) return *why = "it cannot be mapped", 0;
    for (const Segment &s : loads) std::memcpy(reinterpret_cast<void *>(base + s.vaddr), p + s.offset, s.filesz);
    for (uint64_t at = rela; at < rela + relasz; at += 24) {
        uint64_t value = base + get64(p + at + 16);
        std::memcpy(reinterpret_cast<void *>(base + get64(p + at)), &value, 8);
    }
    for (const Segment &s : loads) {
        uint64_t from = align_down(s.vaddr, kPage), to = align_up(s.vaddr + s.memsz, kPage);
        mprotect(reinterpret_cast<void *>(base + from), to - from, prot_of(s.flags));
    }
    g_kernel.lib_next = base + span + kPage;
    Loaded &l = g_kernel.libs[g_kernel.lib_count++];
    std::snprintf(l.name, sizeof l.name, "%s", path);
    l.table = base + table;
    return l.table;
}

bool orvo_arm(std::string *why) {
    static char alt[1 << 16];
    stack_t ss{};
    ss.ss_sp = alt;
    ss.ss_size = sizeof alt;
    sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_sigaction = on_sigsys;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    struct sigaction segv = sa;
    segv.sa_sigaction = on_sigsegv;
    segv.sa_flags = SA_SIGINFO | SA_ONSTACK;
    if (sigaction(SIGSYS, &sa, nullptr) != 0 || sigaction(SIGSEGV, &segv, nullptr) != 0)
        return *why = "cannot install the signal handlers", false;
    // The upper half of the instruction pointer names the window: a call made from the
    // program or a library traps, any other goes through.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(kWindowHigh[0]), 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(kWindowHigh[1]), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    sock_fprog prog{uint16_t(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0)
        return *why = std::string("cannot install the system call filter: ") + std::strerror(errno), false;
    g_kernel.armed = true;
    return true;
}

void orvo_start(const OrvoProgram &program) {
    asm volatile(
        "mov %0, %%rsp\n\t"
        "xor %%ebp, %%ebp\n\t"
        "jmp *%1\n\t" ::"r"(program.stack_top),
        "r"(program.entry)
        : "memory");
    __builtin_unreachable();
}

// The trampoline: six callee-saved registers kept, rsp 16-aligned at the call.
asm(R"(
    .text
    .globl orvo_call0
    .type orvo_call0, @function
orvo_call0:
    push %rbx
    push %rbp
    push %r12
    push %r13
    push %r14
    push %r15
    sub $8, %rsp
    call *%rdi
    add $8, %rsp
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rbp
    pop %rbx
    ret
    .size orvo_call0, . - orvo_call0
    .section .note.GNU-stack, "", @progbits
    .text
)");
