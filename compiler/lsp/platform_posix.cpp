// The server's platform layer on POSIX.
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "front/platform.h"

// Serves input, log and environment through POSIX calls. Input is read and polled on the
// descriptor itself, past stdio, whose buffer poll could not see.
void lsp_platform_init() {
    vesk_ignore_broken_pipe();
    std::setvbuf(stdin, nullptr, _IONBF, 0);
}

i64 lsp_stdin_read(void *, char *buf, u64 cap) {
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, cap > (u64(1) << 30) ? (u64(1) << 30) : cap);
        if (n >= 0) return n;
        // A signal that interrupts the read is no error, so the read is tried again.
        if (errno != EINTR) return -1;
    }
}

int lsp_stdin_wait(void *, u32 ms) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    int n = poll(&p, 1, int(ms));
    // An interrupted wait reports that nothing came, possibly before ms has passed.
    if (n < 0) return errno == EINTR ? 0 : -1;
    // The end of the input, an error or a closed descriptor wait as well: the read tells.
    return n > 0 ? 1 : 0;
}

FILE *lsp_log_open(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "a");
    // fdopen takes the descriptor over only when it succeeds.
    if (!f) close(fd);
    return f;
}

char *lsp_getenv(const char *name) {
    const char *v = std::getenv(name);
    // Null also results when the copy below cannot be allocated.
    if (!v) return nullptr;
    u64 n = std::strlen(v);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy) std::memcpy(copy, v, n + 1);
    return copy;
}
