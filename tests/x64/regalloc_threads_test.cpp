// Two threads allocating at once: every run keeps its scratch to itself, so each thread's
// answers are those of the same inputs allocated alone. Also built for ThreadSanitizer.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ra_case.h"

namespace {

std::string answer(const RaCase &c) {
    RaInput in = ra_case_input(c);
    RaOutput out{};
    if (!ra_allocate(&in, &out)) return "false";
    std::string t = ra_answer_text(c, out);
    ra_result_free(&out);
    return t;
}

TEST(RegAllocThreads, TwoThreadsGiveTheAnswersOfOne) {
    // Each thread its own seeds, so the inputs differ.
    std::vector<RaCase> cases[2];
    std::vector<std::string> alone[2];
    for (u32 t = 0; t < 2; t++)
        for (u64 seed = 1 + t; seed <= 400; seed += 2) {
            cases[t].push_back(ra_case_generate(seed));
            alone[t].push_back(answer(cases[t].back()));
        }
    std::vector<std::string> together[2];
    auto work = [&](u32 t) {
        for (u32 round = 0; round < 3; round++)
            for (const RaCase &c : cases[t]) together[t].push_back(answer(c));
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    for (u32 t = 0; t < 2; t++)
        for (size_t k = 0; k < together[t].size(); k++)
            ASSERT_EQ(together[t][k], alone[t][k % alone[t].size()]) << "thread " << t << ", input " << k;
}

}  // namespace
