/*
 * The console and environment calls exist twice, for Windows and for POSIX; where a platform has
 * nothing to do, the function is empty or gives a fixed answer, so callers need no platform test.
 */
#include "host.h"

#include <cstdio>
#include <cstdlib>

#include "front/platform.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

void host_binary_stdio() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void host_binary_stdin() { _setmode(_fileno(stdin), _O_BINARY); }

bool host_stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

// With this answer and the empty function below, cli_finish_output reports a failed write as an
// ordinary error.
bool host_stdout_reader_gone() { return false; }

void host_die_of_broken_pipe() {}

bool host_set_vesk_env(const char *path) {
    wchar_t *wide = vesk_utf8_to_wide(path);
    if (!wide) return false;
    bool ok = _wputenv_s(L"VESK", wide) == 0;
    std::free(wide);
    return ok;
}

bool host_make_executable(const char *) { return true; }
#else
#include <csignal>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

void host_binary_stdio() {}

void host_binary_stdin() {}

bool host_stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

bool host_stdout_reader_gone() {
    struct stat st;
    // A regular file or a terminal has no reader to lose, so only pipes and sockets are polled.
    if (fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
    // The write end of a pipe without a reader polls as an error.
    struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

void host_die_of_broken_pipe() {
    // Were SIGPIPE ignored, raise would return without ending the process, so the default action
    // is restored first.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
}

bool host_set_vesk_env(const char *path) { return setenv("VESK", path, 1) == 0; }

bool host_make_executable(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    // Each read bit moves two places down onto its execute bit: for 0640, 0440 >> 2 is 0110 and
    // the mode becomes 0750.
    return chmod(path, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2)) == 0;
}
#endif
