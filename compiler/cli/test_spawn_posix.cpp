/*
 * Starts a child with fork and execv, learns through a close-on-exec pipe whether the exec worked,
 * and later collects its status. The started flag links the two halves: test_process_start sets it
 * once the program is running, and test_process_wait clears it before waiting. The other functions
 * make a private directory or program file and search PATH.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "test_spawn.h"

namespace {

// The descriptor moved to 3 or above, so that placing it on 0, 1 or 2 in the child never
// overwrites another; close-on-exec in the parent either way.
int high_fd(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void become_child(pid_t parent, int in, int out, int report, const char *program,
                               const char *const *argv) {
    setpgid(0, 0);
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The compiler may have died before the request was made.
    if (getppid() != parent) _exit(127);
#endif
    // An ignored signal stays ignored across execv, whereas a handler would be reset, so the
    // program begins with EPIPE errors in place of death by SIGPIPE.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    // dup2 clears close-on-exec on the copies, so 0, 1 and 2 survive execv. 1 and 2 share one file
    // offset, which keeps the streams from overwriting each other.
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
        int e = errno;
        ssize_t w = write(report, &e, sizeof e);
        (void)w;
        // _exit leaves alone the stdio buffers and exit handlers copied from the parent, which
        // exit would flush and run a second time.
        _exit(127);
    }
    execv(program, const_cast<char *const *>(argv));
    int e = errno;
    ssize_t w = write(report, &e, sizeof e);
    (void)w;
    _exit(127);
}

// The name of a signal ("SIGSEGV", or "signal 40" for one without a name here).
void signal_name(int signal, char *out, u32 cap) {
    static const struct {
        int number;
        const char *name;
    } names[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
        {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
        {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
        {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGXCPU, "SIGXCPU"},
        {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},   {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
    };
    for (const auto &n : names)
        if (n.number == signal) {
            std::snprintf(out, cap, "%s", n.name);
            return;
        }
    std::snprintf(out, cap, "signal %d", signal);
}

}  // namespace

bool test_process_start(TestProcess *out, const char *program, const char *const *argv, const char *out_path) {
    *out = {};
    int file = high_fd(open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    int in = high_fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    int report[2] = {-1, -1};
    if (file < 0 || in < 0 || pipe2(report, O_CLOEXEC) != 0) {
        if (file >= 0) close(file);
        if (in >= 0) close(in);
        return false;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) become_child(parent, in, file, report[1], program, argv);
    close(file);
    close(in);
    // The read below meets end of file only once no write end is open, so the parent drops its own
    // first.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return false;
    }
    // The child makes the same call, since either side may run first; a failure here after the
    // exec does no harm.
    setpgid(pid, pid);
    // The report pipe closes at a successful exec; an errno on it means the exec failed.
    int err = 0;
    ssize_t got;
    do got = read(report[0], &err, sizeof err);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got > 0) {
        int status;
        // Reaps the failed child so that no zombie stays; *out is still zeroed, so a later wait
        // gives -1.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    out->handle = pid;
    out->started = 1;
    return true;
}

int test_process_wait(TestProcess *process, char *died, u32 died_cap) {
    if (died && died_cap) died[0] = 0;
    if (!process->started) return -1;
    pid_t pid = pid_t(process->handle);
    // Cleared first, so a second wait returns -1 and cannot signal a process id that was reused.
    process->started = 0;
    // Not reaped yet, so the group id cannot be taken by another process while the rest of the
    // child's group is ended.
    siginfo_t info = {};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    kill(-pid, SIGKILL);
    int status = 0;
    pid_t r;
    do r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        if (died && died_cap) signal_name(WTERMSIG(status), died, died_cap);
        // Signal 11 gives 139 with died "SIGSEGV"; a child that itself exits with 139 gives the
        // same number but leaves died empty.
        return 128 + WTERMSIG(status);
    }
    return -1;
}

bool test_make_private_dir(const char *path) { return mkdir(path, 0700) == 0; }

unsigned long test_process_id() { return static_cast<unsigned long>(getpid()); }

bool test_write_program(const char *path, const u8 *bytes, u64 len) {
    int fd;
    // O_EXCL refuses an existing path, and that failure returns before the unlink, so a file
    // already there is kept.
    do fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    bool ok = true;
    for (u64 at = 0; ok && at < len;) {
        ssize_t n = write(fd, bytes + at, len - at);
        if (n > 0) at += u64(n);
        else if (n < 0 && errno == EINTR) continue;
        else ok = false;
    }
    ok = close(fd) == 0 && ok;
    if (!ok) unlink(path);
    return ok;
}

bool test_find_program(const char *name, std::string *out) {
    const char *path = std::getenv("PATH");
    for (const char *p = path ? path : ""; path;) {
        const char *end = std::strchr(p, ':');
        std::string dir = end ? std::string(p, u64(end - p)) : std::string(p);
        // An empty entry means the current directory: "/a::/b" tries /a, then ., then /b.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st;
        // The regular-file test matters because X_OK also succeeds on a directory that may be
        // searched.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            *out = candidate;
            return true;
        }
        if (!end) break;
        p = end + 1;
    }
    return false;
}
