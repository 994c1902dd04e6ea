// Test tool: answers position queries with the server's own conversions, one line per query
// read from standard input, for the oracle that checks them against python's codecs.
//   text HEX           the text the queries are about, as hexadecimal bytes
//   encoding E         0 utf-16, 1 utf-8, 2 utf-32
//   units A B          lsp_units of bytes [A, B)
//   bytes A B U        lsp_units_bytes of bytes [A, B) for U units
//   offset L C         lsp_position_offset of line L, character C ("none" when there is none)
//   col L C            lsp_client_col of compiler line L, column C
//   after L C          lsp_client_col_after of compiler line L, column C
//   loc L O N          location_of line L, offset O, length N: "line start end"
#include <cstdio>
#include <cstring>
#include <string>

#include "lsp/documents.h"
#include "lsp/positions.h"

int main() {
    std::string text;
    u64 stamp = 0;
    char line[1 << 16];
    while (std::fgets(line, sizeof line, stdin)) {
        char word[16];
        unsigned long long a = 0, b = 0, c = 0;
        if (std::sscanf(line, "%15s", word) != 1) continue;
        if (std::strcmp(word, "text") == 0) {
            text.clear();
            const char *hex = line + 5;
            for (; hex[0] && hex[1] && hex[0] != '\n'; hex += 2) {
                unsigned byte = 0;
                std::sscanf(hex, "%2x", &byte);
                text.push_back(char(byte));
            }
            // Each text its own stamp, so that the line cache serves its queries.
            stamp = lsp_next_stamp();
            continue;
        }
        int n = std::sscanf(line, "%*s %llu %llu %llu", &a, &b, &c);
        const char *t = text.data();
        u64 len = text.size();
        if (std::strcmp(word, "encoding") == 0 && n == 1) {
            lsp_set_position_encoding(u32(a));
        } else if (std::strcmp(word, "units") == 0 && n == 2) {
            std::printf("%llu\n", static_cast<unsigned long long>(lsp_units(t + a, b - a)));
        } else if (std::strcmp(word, "bytes") == 0 && n == 3) {
            std::printf("%llu\n", static_cast<unsigned long long>(lsp_units_bytes(t + a, b - a, c)));
        } else if (std::strcmp(word, "offset") == 0 && n == 2) {
            u64 at = 0;
            if (lsp_position_offset(t, len, u32(a), u32(b), &at)) std::printf("%llu\n", static_cast<unsigned long long>(at));
            else std::printf("none\n");
        } else if (std::strcmp(word, "col") == 0 && n == 2) {
            std::printf("%u\n", lsp_client_col(t, len, stamp, u32(a), u32(b)));
        } else if (std::strcmp(word, "after") == 0 && n == 2) {
            std::printf("%u\n", lsp_client_col_after(t, len, stamp, u32(a), u32(b)));
        } else if (std::strcmp(word, "loc") == 0 && n == 3) {
            FactLocation at{};
            location_of("/p", t, len, stamp, u32(a), b, c, &at);
            std::printf("%u %u %u\n", at.line, at.start_char, at.end_char);
        } else {
            std::printf("bad query\n");
        }
    }
    return 0;
}
