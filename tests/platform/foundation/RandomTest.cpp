/*
 * Checks that random32 takes its numbers from an installed source until setRandomSource(nullptr)
 * hands drawing back to the system. The source is shared by all threads, and the lambdas here
 * capture a local counter by reference, so a source must not outlive its test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "platform/foundation/Random.h"

namespace {

struct SourceReset {
    ~SourceReset() { foundation::setRandomSource(nullptr); }
};

TEST(RandomTest, AnInstalledSourceAnswersUntilItIsRemoved) {
    SourceReset reset;
    uint32_t next = 7;
    foundation::setRandomSource([&next] { return next++; });
    EXPECT_EQ(foundation::random32(), 7u);
    EXPECT_EQ(foundation::random32(), 8u);
    foundation::setRandomSource(nullptr);
    std::set<uint32_t> seen;
    for (int i = 0; i < 16; ++i) seen.insert(foundation::random32());
    // Sixteen draws of the system's source colliding into a few values would be a broken source.
    EXPECT_GT(seen.size(), 12u);
    // The installed source gave 7 and 8, so a counter still at 9 shows that the sixteen later
    // draws never called it.
    EXPECT_EQ(next, 9u);
}

TEST(RandomTest, DrawsFromSeveralThreadsEachGetTheirOwnNumber) {
    SourceReset reset;
    uint32_t next = 0;
    // The counter has no lock of its own: the test relies on random32 calling the source one
    // thread at a time, so 4 threads of 1000 draws give 0 to 3999 without repeats.
    foundation::setRandomSource([&next] { return next++; });
    std::vector<std::thread> threads;
    std::vector<std::vector<uint32_t>> drawn(4);
    for (size_t t = 0; t < drawn.size(); ++t) {
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < 1000; ++i) drawn[t].push_back(foundation::random32());
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<uint32_t> all;
    for (const auto& values : drawn) all.insert(values.begin(), values.end());
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_EQ(next, 4000u);
}

}  // namespace
