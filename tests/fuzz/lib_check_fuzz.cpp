// Feeds arbitrary bytes to the interface text check: the input up to its first NUL is the old
// text and the rest the new one. Besides a crash, a hang or a leak, it fails when the count
// differs from the reports made, when a report is not a whole NUL-ended text within its
// buffer, or when a text checked against itself reports anything but changed lines (which
// repeated keys and the old receiver form can give); and when the reader's judgement of a
// text names no line within it, or leaves its reason unterminated.
#include <cstdlib>
#include <cstring>

#include "compile/library_api.h"

namespace {

struct Seen {
    int reports = 0;
    bool only_changes = true;
};

void on_report(const Diag *d, void *user) {
    Seen *s = static_cast<Seen *>(user);
    s->reports++;
    size_t len = std::strlen(d->message);
    if (len >= 1200 || d->severity != DIAG_ERROR || d->pos.line != 0) std::abort();
    if (std::strncmp(d->message, "changed: ", 9) != 0) s->only_changes = false;
}

int check(const char *old_text, size_t old_len, const char *new_text, size_t new_len, Seen *seen) {
    int n = vesk_library_api_check(old_text, old_len, new_text, new_len, on_report, seen);
    if (n != seen->reports) std::abort();
    // Without a reporter the count is the same.
    if (vesk_library_api_check(old_text, old_len, new_text, new_len, nullptr, nullptr) != n) std::abort();
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    const void *nul = std::memchr(data, 0, size);
    size_t old_len = nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - data) : size;
    Seen both;
    if (nul) check(text, old_len, text + old_len + 1, size - old_len - 1, &both);
    Seen self;
    check(text, old_len, text, old_len, &self);
    if (!self.only_changes) std::abort();
    u32 line = 0, col = 0, lines = 1;
    for (size_t i = 0; i < old_len; i++) lines += text[i] == '\n' || text[i] == '\r';
    char why[512];
    std::memset(why, 'x', sizeof why);
    if (!vesk_library_api_readable(text, old_len, &line, &col, why, sizeof why) &&
        (line == 0 || line > lines + 1 || col == 0 || !std::memchr(why, 0, sizeof why)))
        std::abort();
    return 0;
}
