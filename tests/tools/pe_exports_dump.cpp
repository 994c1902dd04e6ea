// The export names the link check reads from a DLL, one a line, for the oracle that compares
// them with pefile's; status 1 when the file is refused as no image.
#include <cstdio>
#include <cstdlib>

#include "compile/pe_exports.h"
#include "front/platform.h"

static void each(const char *n, u32 len, void *) { std::printf("%.*s\n", int(len), n); }
int main(int argc, char **argv) {
    char *b = nullptr;
    u64 len = 0;
    if (argc < 2 || vesk_read_regular(argv[1], 1ull << 30, false, &b, &len) != VESK_READ_OK) return 2;
    bool ok = pe_export_names(reinterpret_cast<const u8 *>(b), len, each, nullptr);
    std::free(b);
    return ok ? 0 : 1;
}
