// The engines' kernel pools (OpenMP, pthreadpool) cover every index exactly once, in ranges of
// at least minChunk.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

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

}  // namespace
}  // namespace engine::tflite::fast
