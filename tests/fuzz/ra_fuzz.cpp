// Bytes decoded into a small function for the register allocator; the answer must pass the
// checker of the allocator's tests, which aborts on the first fault with the case as text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ra_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    RaCase c = ra_case_decode(data, size);
    std::string fault = ra_case_run(c, nullptr);
    if (!fault.empty()) {
        std::fprintf(stderr, "%s\n%s", fault.c_str(), ra_case_text(c).c_str());
        std::abort();
    }
    return 0;
}
