// The kernel pools (OpenMP, pthreadpool, the interpreter's own) cover every index exactly once,
// in ranges of at least minChunk that start on its multiples; how ranges are claimed; the
// OpenMP workers stop spinning soon after a run.

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/openmp/spin_bound.h"
#include "engine/tflite/fast/omp_thread_pool.h"
#include "engine/tflite/fast/pthreadpool_thread_pool.h"
#include "engine/tflite/range_claims.h"
#include "engine/tflite/thread_pool.h"

namespace engine::tflite::fast {
namespace {

template <typename Pool>
void ExpectCoversEveryIndexOnce() {
    struct Case {
        int threads;
        int64_t count, minChunk;
    };
    for (const Case c :
            {Case{1, 100, 1}, Case{2, 1, 1}, Case{2, 1000, 7}, Case{4, 37, 10}, Case{3, 100000, 1},
                    Case{8, 5, 0}, Case{4, 4, 1}, Case{3, 100000, 64}, Case{2, 129, 64}}) {
        Pool pool(c.threads);
        std::vector<std::atomic<int>> hits(static_cast<size_t>(c.count));
        std::atomic<int> shortRanges{0};
        std::atomic<int> misalignedRanges{0};
        struct Arg {
            std::vector<std::atomic<int>>* hits;
            std::atomic<int>* shortRanges;
            std::atomic<int>* misalignedRanges;
            int64_t count, minChunk;
        } arg{&hits, &shortRanges, &misalignedRanges, c.count, c.minChunk};
        ParallelFor(&pool, c.count, c.minChunk, [&arg](int64_t begin, int64_t end) {
            if (end - begin < arg.minChunk && end != arg.count) ++*arg.shortRanges;
            if (arg.minChunk > 0 && begin % arg.minChunk != 0) ++*arg.misalignedRanges;
            for (int64_t i = begin; i < end; ++i) ++(*arg.hits)[static_cast<size_t>(i)];
        });
        for (int64_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1) << "index " << i << " of " << c.count;
        }
        EXPECT_EQ(shortRanges.load(), 0);
        EXPECT_EQ(misalignedRanges.load(), 0);
        EXPECT_EQ(pool.ThreadCount(), c.threads);
    }
}

TEST(OmpThreadPoolTest, CoversEveryIndexOnceInLargeEnoughRanges) {
    ExpectCoversEveryIndexOnce<OmpThreadPool>();
}

TEST(PthreadpoolThreadPoolTest, CoversEveryIndexOnceInLargeEnoughRanges) {
    ExpectCoversEveryIndexOnce<PthreadpoolThreadPool>();
}

TEST(InterpreterThreadPoolTest, CoversEveryIndexOnceInLargeEnoughRanges) {
    ExpectCoversEveryIndexOnce<InterpreterThreadPool>();
}

// The claims of one thread after another, as a loop drains.
std::vector<std::pair<int64_t, int64_t>> AllClaims(int64_t count, int64_t unit, int team) {
    RangeClaims claims;
    claims.Reset(count, unit, team);
    std::vector<std::pair<int64_t, int64_t>> ranges;
    int64_t begin = 0;
    int64_t end = 0;
    while (claims.Next(begin, end)) ranges.emplace_back(begin, end);
    return ranges;
}

TEST(RangeClaimsTest, AFairShareFirstThenShrinkingPiecesInFewClaims) {
    struct Case {
        int64_t count, unit;
        int team;
        int64_t firstEnd;  // the first claim: a fair share of the steps
        size_t maxClaims;
    };
    for (const Case c : {Case{1000, 1, 2, 500, 12}, Case{4, 1, 4, 1, 4}, Case{1000, 10, 4, 250, 20},
                 Case{1001, 10, 4, 250, 20}, Case{100000, 64, 8, 12480, 90}, Case{3, 1, 4, 1, 3}}) {
        SCOPED_TRACE(::testing::Message() << c.count << " by " << c.unit << " on " << c.team);
        const auto ranges = AllClaims(c.count, c.unit, c.team);
        ASSERT_FALSE(ranges.empty());
        EXPECT_EQ(ranges.front().first, 0);
        EXPECT_EQ(ranges.front().second, c.firstEnd);
        EXPECT_EQ(ranges.back().second, c.count);
        EXPECT_LE(ranges.size(), c.maxClaims);
        for (size_t i = 1; i < ranges.size(); ++i) {
            EXPECT_EQ(ranges[i].first, ranges[i - 1].second);
            EXPECT_LE(
                    ranges[i].second - ranges[i].first, ranges[i - 1].second - ranges[i - 1].first);
        }
        // The last claims are single steps: the threads finish within one of each other.
        EXPECT_LE(ranges.back().second - ranges.back().first, c.unit);
    }
    EXPECT_TRUE(AllClaims(0, 1, 2).empty());
}

double CpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// CPU time of `iterations` rounds of libgomp's spin (a relaxed load and a pause) on this thread.
double SpinCostMs(int64_t iterations) {
    std::atomic<int> flag{0};
    const double start = CpuMs(CLOCK_THREAD_CPUTIME_ID);
    for (int64_t i = 0; i < iterations && flag.load(std::memory_order_relaxed) == 0; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
    return CpuMs(CLOCK_THREAD_CPUTIME_ID) - start;
}

// CPU time each worker of `pool` burns in the 50 ms after a run (and LetWorkersSleep), the
// median of five trials.
double IdleCpuPerWorkerMs(KernelThreadPool& pool) {
    std::vector<double> idleMs;
    for (int trial = 0; trial < 5; ++trial) {
        std::atomic<int64_t> sum{0};
        ParallelFor(&pool, 4096, 1, [&sum](int64_t begin, int64_t end) {
            int64_t local = 0;
            for (int64_t i = begin; i < end; ++i) local += i * i;
            sum += local;
        });
        EXPECT_EQ(sum.load(), int64_t{4095} * 4096 * 8191 / 6);
        pool.LetWorkersSleep();
        const double before = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        idleMs.push_back((CpuMs(CLOCK_PROCESS_CPUTIME_ID) - before) / (pool.ThreadCount() - 1));
    }
    std::sort(idleMs.begin(), idleMs.end());
    return idleMs[2];
}

TEST(OmpThreadPoolTest, IdleWorkersStopSpinningSoonAfterARun) {
    if (std::getenv("GOMP_SPINCOUNT") != openmp::SPIN_COUNT) {
        GTEST_SKIP() << "the environment sets its own OpenMP wait (GOMP_SPINCOUNT or "
                        "OMP_WAIT_POLICY)";
    }
    // What each worker would burn after every region with libgomp's own bound.
    const double unboundedMs = SpinCostMs(300000);
    OmpThreadPool pool(4);
    const double idleMs = IdleCpuPerWorkerMs(pool);
    // Generous: our bound (a tenth of libgomp's) spent at most twice, at the region's end and
    // in the wait for the next region, stays well below libgomp's whole bound.
    EXPECT_LT(idleMs, unboundedMs / 3 + 0.2)
            << "each idle worker burnt " << idleMs << " ms; libgomp's own bound costs "
            << unboundedMs << " ms";
}

TEST(PthreadpoolThreadPoolTest, WorkersToldToSleepStopSpinning) {
    // pthreadpool's own spin is over three times this long.
    const double boundMs = SpinCostMs(300000);
    PthreadpoolThreadPool pool(4);
    const double idleMs = IdleCpuPerWorkerMs(pool);
    EXPECT_LT(idleMs, boundMs) << "each idle worker burnt " << idleMs << " ms";
}

}  // namespace
}  // namespace engine::tflite::fast
