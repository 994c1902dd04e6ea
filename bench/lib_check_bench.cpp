// vesk lib check over interface texts of N and 10 N entries (functions, methods, structs, and
// components with their slots and props), the new text with one member changed: the check's
// time for the large text over the small one. Two peers grow beside it in the same run: a
// byte scan of both texts for their lines, which is linear and touches memory in order, and a
// textbook hash join of the same lines (each new line put in an open-addressed table, each old
// one looked up), which is linear in its steps but, once its table outgrows the caches, waits
// on memory at every step. A check linear in the entries grows about 10 times, at most 11 is
// the aim, and the line says whether it meets it. Each figure is the best of nine rounds of
// processor time.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compile/library_api.h"

namespace {

constexpr u32 kRounds = 9;
constexpr double kGrowthMax = 11.0;

std::string text(u32 entries) {
    std::string s = "veskapi 1\nlibrary big\nabi 1\n";
    char line[160];
    for (u32 i = 0; i < entries; i++) {
        u32 c = i - i % 8;
        switch (i % 8) {
        case 0: std::snprintf(line, sizeof line, "component m.C%u\n", c); break;
        case 1:
        case 2: std::snprintf(line, sizeof line, "prop m.C%u p%u: i64 default\n", c, i); break;
        case 3: std::snprintf(line, sizeof line, "slot m.C%u s%u\n", c, i); break;
        case 4: std::snprintf(line, sizeof line, "method m.T%u.op_add(self, k: i%u) -> T\n", c, 8 << (i % 4)); break;
        case 5: std::snprintf(line, sizeof line, "struct m.S%u { x: i64; y: i32 }\n", i); break;
        default: std::snprintf(line, sizeof line, "fn m.f%u(a: i64, b: string) -> i64\n", i); break;
        }
        s += line;
    }
    return s;
}

double cpu_ms() { return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC; }

// The lines of a text, counted as a plain reader counts them.
u32 line_count(const std::string &t) { return u32(std::count(t.begin(), t.end(), '\n')); }

// The peer: each new line into an open-addressed table of its hashes, each old line looked up.
u32 hash_join(const std::string &old_text, const std::string &new_text) {
    auto lines = [](const std::string &t) {
        std::vector<std::string_view> out;
        size_t at = 0;
        while (at < t.size()) {
            size_t end = t.find('\n', at);
            out.emplace_back(t.data() + at, end - at);
            at = end + 1;
        }
        return out;
    };
    auto hash = [](std::string_view s) {
        u64 h = 0xCBF29CE484222325ull;
        for (char c : s) h = (h ^ u8(c)) * 0x100000001B3ull;
        return h;
    };
    std::vector<std::string_view> o = lines(old_text), n = lines(new_text);
    u64 cap = 16;
    while (cap < 2 * n.size()) cap *= 2;
    std::vector<u32> slot(cap);
    for (u32 j = 0; j < n.size(); j++) {
        u64 i = hash(n[j]) & (cap - 1);
        while (slot[i]) i = (i + 1) & (cap - 1);
        slot[i] = j + 1;
    }
    u32 found = 0;
    for (std::string_view l : o) {
        u64 i = hash(l) & (cap - 1);
        while (slot[i] && n[slot[i] - 1] != l) i = (i + 1) & (cap - 1);
        found += slot[i] != 0;
    }
    return found;
}

struct Figures {
    double check_ms, read_ms, join_ms;
};

Figures measure(u32 entries) {
    std::string old_text = text(entries), new_text = old_text;
    size_t at = new_text.find("fn m.f6(");
    if (at != std::string::npos) new_text.replace(at, 8, "fn m.g6(");
    Figures best{1e30, 1e30, 1e30};
    for (u32 r = 0; r < kRounds; r++) {
        double t0 = cpu_ms();
        int n = vesk_library_api_check(old_text.data(), old_text.size(), new_text.data(), new_text.size(), nullptr, nullptr);
        double t1 = cpu_ms();
        u32 lines = line_count(old_text) + line_count(new_text);
        double t2 = cpu_ms();
        u32 joined = hash_join(old_text, new_text);
        double t3 = cpu_ms();
        if (n != 1 || lines == 0 || joined + 1 != line_count(old_text))
            std::printf("  unexpected: %d breaking changes, %u lines, %u joined\n", n, lines, joined);
        best.check_ms = std::min(best.check_ms, t1 - t0);
        best.read_ms = std::min(best.read_ms, t2 - t1);
        best.join_ms = std::min(best.join_ms, t3 - t2);
    }
    return best;
}

}  // namespace

int main() {
    const u32 small = 80000, large = 10 * small;
    Figures a = measure(small), b = measure(large);
    for (const auto &[n, f] : {std::pair{small, a}, std::pair{large, b}})
        std::printf("lib check of %u entries: %.1f ms; reading the lines %.2f ms, a hash join %.1f ms\n", n, f.check_ms, f.read_ms,
                    f.join_ms);
    double growth = b.check_ms / std::max(a.check_ms, 0.01);
    std::printf("growth for 10x the entries: %.1fx (%s: at most %.0fx); the peers: reading %.1fx, the hash join %.1fx\n", growth,
                growth <= kGrowthMax ? "linear" : "NOT linear", kGrowthMax, b.read_ms / std::max(a.read_ms, 0.01),
                b.join_ms / std::max(a.join_ms, 0.01));
    return 0;
}
