// Feeds arbitrary bytes to the formatter. Refusing the text, or withholding an output that
// fails the self-check, is fine; a crash, a hang or a leak is not, and neither is an output
// that formats differently a second time.
#include <cstdlib>
#include <cstring>

#include "format/format.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size) {
    FmtResult once;
    FmtStatus status = vesk_format("fuzz.vesk", reinterpret_cast<const char *>(data), size, &once);
    if (status != FMT_OK) {
        if (once.text || std::strlen(once.message) == 0) std::abort();
        return 0;
    }
    FmtResult twice;
    if (vesk_format("fuzz.vesk", once.text, once.len, &twice) != FMT_OK) std::abort();
    if (twice.changed || twice.len != once.len || std::memcmp(twice.text, once.text, once.len) != 0)
        std::abort();
    vesk_fmt_result_free(&twice);
    vesk_fmt_result_free(&once);
    return 0;
}
