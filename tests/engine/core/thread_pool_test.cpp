// Worker pool and ParallelFor: every index exactly once, errors carried back, nested use.
#include "engine/core/thread_pool.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/parallel_for.h"
#include "tests/support/capture_log.h"

namespace {

using engine::core::ParallelFor;
using engine::core::WorkerThreadPool;

// Checks that the worker pool runs all submitted jobs on its own threads and that ParallelFor
// splits an index range over them without gaps or overlaps. Jobs report through atomics or under a
// mutex, and the test reads the results only after WaitIdle, the pool's destruction or the return
// of ParallelFor. Errors differ by path: a throwing job is logged, while ParallelFor passes the
// exception to its caller.
TEST(ThreadPoolTest, SizedToTheMachineAndRunsEveryJobOffTheCallingThread) {
    WorkerThreadPool pool;
    unsigned cores = std::thread::hardware_concurrency();
    // The standard allows hardware_concurrency to return 0 when the number is unknown, and the
    // pool then still has one worker.
    EXPECT_EQ(pool.ThreadCount(), cores == 0 ? 1u : cores);
    std::atomic<int> ran{0};
    std::atomic<bool> onCaller{false};
    const auto caller = std::this_thread::get_id();
    for (int i = 0; i < 500; ++i) {
        pool.Submit([&] {
            if (std::this_thread::get_id() == caller || !pool.IsWorkerThread()) onCaller = true;
            ran.fetch_add(1);
        });
    }
    // The jobs hold references to ran and onCaller, which are destroyed before the pool, so they
    // must all finish here.
    pool.WaitIdle();
    EXPECT_EQ(ran.load(), 500);
    EXPECT_FALSE(onCaller.load());
    EXPECT_FALSE(pool.IsWorkerThread());
}

TEST(ThreadPoolTest, ThrowingJobIsLoggedAndTheWorkerKeepsGoing) {
    testsupport::ScopedLogCapture capture;
    std::atomic<int> ran{0};
    {
        // With a single worker, the second job can only run if that same thread survived the
        // exception of the first.
        WorkerThreadPool pool(1);
        pool.Submit([] { throw std::runtime_error("decoder crashed"); });
        pool.Submit([&] { ran = 1; });
    }  // destruction finishes queued jobs
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(capture.sink().Count(platform::LogLevel::ERROR, "decoder crashed"), 1);
}

TEST(ParallelForTest, CoversEveryIndexExactlyOnceForManyShapes) {
    WorkerThreadPool pool(4);
    struct Case {
        std::size_t count;
        std::size_t grain;
        bool withPool;
    };
    // The shapes cover no work, a count below the grain, a count just above it and no pool. With
    // 1001 and 1000, two ranges of at least 1000 do not fit, so the call must use one range.
    const Case cases[] = {{0, 1, true}, {1, 1, true}, {3, 8, true}, {7, 1, true}, {1000, 1, true},
            {1000, 64, true}, {1001, 1000, true}, {333, 5, false}, {100000, 16, true}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> hits(c.count);
        std::atomic<std::size_t> shortRanges{0};
        std::atomic<std::size_t> ranges{0};
        ParallelFor(c.withPool ? &pool : nullptr, c.count, c.grain,
                [&](std::size_t begin, std::size_t end) {
                    // A failed ASSERT here returns from the lambda only, so the index counts below
                    // still have to be checked.
                    ASSERT_LT(begin, end);
                    ASSERT_LE(end, c.count);
                    ranges.fetch_add(1);
                    if (end - begin < c.grain) shortRanges.fetch_add(1);
                    for (std::size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
                });
        for (std::size_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(hits[i].load(), 1) << "index " << i << " of " << c.count;
        }
        // Ranges honour the grain unless the whole count is smaller.
        EXPECT_EQ(shortRanges.load(), c.count > 0 && c.count < c.grain ? 1u : 0u)
                << c.count << "/" << c.grain;
        if (!c.withPool && c.count > 0) {
            EXPECT_EQ(ranges.load(), 1u);
        }
    }
}

TEST(ParallelForTest, UsesSeveralThreadsAndRethrowsTheFirstError) {
    WorkerThreadPool pool(3);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    ParallelFor(&pool, 64, 1, [&](std::size_t, std::size_t) {
        // The pause keeps one fast thread from finishing all 64 ranges before the others wake up.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_GT(threads.size(), 1u);
    EXPECT_THROW(ParallelFor(&pool, 100, 1,
                         [](std::size_t begin, std::size_t) {
                             // Only a range that starts exactly at 50 throws, so this check relies
                             // on the split of 100 indices having a boundary there.
                             if (begin == 50) throw std::out_of_range("row 50");
                         }),
            std::out_of_range);
}

// Four jobs share two workers, so both workers can be inside a ParallelFor at once. If the nested
// call waited for a free worker, none would ever come free. Each job adds 1000, which gives the
// total of 4000.
TEST(ParallelForTest, NestedInsideAWorkerJobDoesNotDeadlock) {
    WorkerThreadPool pool(2);
    std::atomic<long> total{0};
    for (int job = 0; job < 4; ++job) {
        pool.Submit([&] {
            ParallelFor(&pool, 1000, 10, [&](std::size_t begin, std::size_t end) {
                total.fetch_add(static_cast<long>(end - begin));
            });
        });
    }
    pool.WaitIdle();
    EXPECT_EQ(total.load(), 4000);
}

}  // namespace
