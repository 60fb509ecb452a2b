// The engines' kernel pools (OpenMP, pthreadpool) cover every index exactly once, in ranges of
// at least minChunk; the OpenMP workers stop spinning soon after a run.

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

namespace engine::tflite::fast {
namespace {

template <typename Pool>
void ExpectCoversEveryIndexOnce() {
    struct Case {
        int threads;
        int64_t count, minChunk;
    };
    for (const Case c : {Case{1, 100, 1}, Case{2, 1, 1}, Case{2, 1000, 7}, Case{4, 37, 10},
                 Case{3, 100000, 1}, Case{8, 5, 0}}) {
        Pool pool(c.threads);
        std::vector<std::atomic<int>> hits(static_cast<size_t>(c.count));
        std::atomic<int> shortRanges{0};
        struct Arg {
            std::vector<std::atomic<int>>* hits;
            std::atomic<int>* shortRanges;
            int64_t count, minChunk;
        } arg{&hits, &shortRanges, c.count, c.minChunk};
        ParallelFor(&pool, c.count, c.minChunk, [&arg](int64_t begin, int64_t end) {
            if (end - begin < arg.minChunk && end != arg.count) ++*arg.shortRanges;
            for (int64_t i = begin; i < end; ++i) ++(*arg.hits)[static_cast<size_t>(i)];
        });
        for (int64_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1) << "index " << i << " of " << c.count;
        }
        EXPECT_EQ(shortRanges.load(), 0);
        EXPECT_EQ(pool.ThreadCount(), c.threads);
    }
}

TEST(OmpThreadPoolTest, CoversEveryIndexOnceInLargeEnoughRanges) {
    ExpectCoversEveryIndexOnce<OmpThreadPool>();
}

TEST(PthreadpoolThreadPoolTest, CoversEveryIndexOnceInLargeEnoughRanges) {
    ExpectCoversEveryIndexOnce<PthreadpoolThreadPool>();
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

TEST(OmpThreadPoolTest, IdleWorkersStopSpinningSoonAfterARun) {
    if (std::getenv("GOMP_SPINCOUNT") != openmp::SPIN_COUNT) {
        GTEST_SKIP() << "the environment sets its own OpenMP wait (GOMP_SPINCOUNT or "
                        "OMP_WAIT_POLICY)";
    }
    // What each worker would burn after every region with libgomp's own bound.
    const double unboundedMs = SpinCostMs(300000);
    constexpr int THREADS = 4;
    OmpThreadPool pool(THREADS);
    std::vector<double> idleMs;
    for (int trial = 0; trial < 5; ++trial) {
        std::atomic<int64_t> sum{0};
        ParallelFor(&pool, 4096, 1, [&sum](int64_t begin, int64_t end) {
            int64_t local = 0;
            for (int64_t i = begin; i < end; ++i) local += i * i;
            sum += local;
        });
        ASSERT_EQ(sum.load(), int64_t{4095} * 4096 * 8191 / 6);
        const double before = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        idleMs.push_back((CpuMs(CLOCK_PROCESS_CPUTIME_ID) - before) / (THREADS - 1));
    }
    std::sort(idleMs.begin(), idleMs.end());
    // Generous: a tenth of libgomp's bound at most twice (the region's end and the wait for
    // the next one), against the whole of it.
    EXPECT_LT(idleMs[2], unboundedMs / 3 + 0.2)
            << "each idle worker burnt " << idleMs[2] << " ms; libgomp's own bound costs "
            << unboundedMs << " ms";
}

}  // namespace
}  // namespace engine::tflite::fast
