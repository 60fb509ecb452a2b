// Tests for the arena planner: no live overlap, reuse of dead buffers, alignment.

#include "engine/tflite/arena_planner.h"

#include <gtest/gtest.h>

#include <random>

namespace engine::tflite {
namespace {

// Checks a plan against its requests: offsets on 64-byte boundaries, each buffer inside
// totalBytes, and no shared bytes between buffers alive at the same step.
void ExpectNoLiveOverlap(const std::vector<ArenaRequest>& r, const ArenaPlan& plan) {
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(plan.offsets[i] % 64, 0u);
        EXPECT_LE(plan.offsets[i] + r[i].bytes, plan.totalBytes);
        for (size_t j = i + 1; j < r.size(); ++j) {
            // Lifetimes include both ends: (0, 1) and (1, 2) meet at step 1 and need separate
            // memory.
            const bool liveTogether = !(r[i].last < r[j].first || r[j].last < r[i].first);
            // Byte ranges are half-open, so buffers that merely touch do not overlap.
            const bool overlap = plan.offsets[i] < plan.offsets[j] + r[j].bytes &&
                    plan.offsets[j] < plan.offsets[i] + r[i].bytes;
            EXPECT_FALSE(liveTogether && overlap) << i << " and " << j;
        }
    }
}

TEST(ArenaPlannerTest, ChainReusesMemory) {
    // a(0-1) b(1-2) c(2-3) d(3-4): at most two alive at once.
    const std::vector<ArenaRequest> r = {{1000, 0, 1}, {1000, 1, 2}, {1000, 2, 3}, {1000, 3, 4}};
    const ArenaPlan plan = PlanArena(r);
    ExpectNoLiveOverlap(r, plan);
    // 1000 bytes round up to 1024, and two such slots are used in turn.
    EXPECT_EQ(plan.totalBytes, 2 * 1024u);
}

TEST(ArenaPlannerTest, RandomLifetimesNeverOverlapWhileAlive) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<ArenaRequest> r;
        const int n = 1 + static_cast<int>(rng() % 40);
        size_t sum = 0;
        for (int i = 0; i < n; ++i) {
            const int first = static_cast<int>(rng() % 20);
            r.push_back({1 + rng() % 5000, first, first + static_cast<int>(rng() % 6)});
            // The cost without reuse, each size rounded up to 64 (65 becomes 128); a plan may not
            // exceed it.
            sum += (r.back().bytes + 63) / 64 * 64;
        }
        const ArenaPlan plan = PlanArena(r);
        ExpectNoLiveOverlap(r, plan);
        EXPECT_LE(plan.totalBytes, sum);
    }
}

TEST(ArenaPlannerTest, EmptyAndZeroSizedRequests) {
    EXPECT_EQ(PlanArena({}).totalBytes, 0u);
    const std::vector<ArenaRequest> r = {{0, 0, 0}, {0, 0, 0}};
    const ArenaPlan plan = PlanArena(r);
    // Zero-sized buffers alive together still get distinct offsets.
    EXPECT_NE(plan.offsets[0], plan.offsets[1]);
}

}  // namespace
}  // namespace engine::tflite
