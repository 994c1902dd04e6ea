// The server's platform layer on Windows.
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdlib>

#include "front/platform.h"

// Serves input, log and environment through Windows calls, with paths and names converted from
// UTF-8 to wide strings. Standard input is read and peeked on its handle, past the C runtime's
// buffer. The streams are made binary because text mode would write each line feed as CR LF.
void lsp_platform_init() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    std::setvbuf(stdin, nullptr, _IONBF, 0);
}

i64 lsp_stdin_read(void *, char *buf, u64 cap) {
    DWORD got = 0;
    DWORD want = cap > (u64(1) << 30) ? DWORD(1) << 30 : DWORD(cap);
    if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, want, &got, nullptr)) return i64(got);
    // A pipe whose writer is gone has ended.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

int lsp_stdin_wait(void *, u32 ms) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // A pipe has no timed wait here, so it is peeked about once a millisecond; ms 0 peeks once.
    // Sleep may take longer than asked, which makes ms a count of sleeps rather than an exact
    // time.
    for (u32 waited = 0;; waited++) {
        DWORD avail = 0;
        // A closed pipe counts as ready, since the read then returns 0 for the end. Input that is
        // not a pipe cannot be peeked and gives -1.
        if (!PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 1 : -1;
        if (avail) return 1;
        if (waited >= ms) return 0;
        Sleep(1);
    }
}

FILE *lsp_log_open(const char *path) {
    wchar_t *wide = vesk_utf8_to_wide(path);
    if (!wide) return nullptr;
    // A reparse point in the last place is refused, as a symbolic link is elsewhere.
    DWORD attributes = GetFileAttributesW(wide);
    int fd = -1;
    // Invalid attributes let the open go on, as a log file that does not exist yet has none.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        fd = _wopen(wide, _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    std::free(wide);
    if (fd < 0) return nullptr;
    FILE *f = _fdopen(fd, "ab");
    // The descriptor is still ours when _fdopen fails.
    if (!f) _close(fd);
    return f;
}

char *lsp_getenv(const char *name) {
    wchar_t *wide_name = vesk_utf8_to_wide(name);
    if (!wide_name) return nullptr;
    const wchar_t *v = _wgetenv(wide_name);
    std::free(wide_name);
    return v ? vesk_wide_to_utf8(v) : nullptr;
}
