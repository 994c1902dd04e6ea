// Feeds arbitrary bytes to the PE export-table reader the link check reads DLLs with. Besides
// a crash (every read must stay inside the input) or a hang, it fails when a name handed out
// holds a NUL or lies outside the input, or when a refused input had already named something.
#include <cstdlib>
#include <cstring>

#include "compile/pe_exports.h"

namespace {

struct Seen {
    const u8 *bytes;
    size_t len;
    u32 names = 0;
};

void on_name(const char *name, u32 len, void *user) {
    Seen *s = static_cast<Seen *>(user);
    const u8 *p = reinterpret_cast<const u8 *>(name);
    if (p < s->bytes || p + len >= s->bytes + s->len || std::memchr(name, 0, len) || p[len] != 0) std::abort();
    s->names++;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    Seen seen{data, size};
    bool ok = pe_export_names(data, size, on_name, &seen);
    if (!ok && seen.names) std::abort();
    return 0;
}
