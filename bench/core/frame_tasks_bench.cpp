// Cost of the frame loop's task machinery: resuming N frame tasks per frame, worker round trips,
// completions and ParallelFor overhead.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/core/frame_loop.h"
#include "engine/core/parallel_for.h"
#include "engine/core/task_scheduler.h"
#include "engine/core/thread_pool.h"
#include "platform/tasks.h"

namespace {

using engine::core::FrameLoop;
using engine::core::FrameTaskScheduler;
using engine::core::WorkerThreadPool;

platform::Task<> EveryFrame(std::int64_t& counter) {
    for (;;) {
        co_await platform::NextFrame();
        ++counter;
    }
}

// One frame with N tasks each resumed once (NextFrame); reported per task resumption.
void BM_ResumeFrameTasks(benchmark::State& state) {
    FrameTaskScheduler tasks(nullptr);
    FrameLoop loop({}, &tasks);
    platform::CancellationSource screen;
    std::int64_t counter = 0;
    const auto n = state.range(0);
    for (std::int64_t i = 0; i < n; ++i) tasks.Start(EveryFrame(counter), screen.Token());
    for (auto _ : state) loop.StepFrame(0.016f);
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["ns_per_resume"] =
            benchmark::Counter(static_cast<double>(state.iterations() * n),
                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    screen.Cancel();
    loop.StepFrame(0.016f);
}
BENCHMARK(BM_ResumeFrameTasks)->Arg(100)->Arg(10000);

// Tasks waiting on a predicate that stays false: the per-frame cost of a waiting task.
void BM_PollPredicateWaits(benchmark::State& state) {
    FrameTaskScheduler tasks(nullptr);
    FrameLoop loop({}, &tasks);
    platform::CancellationSource screen;
    bool never = false;
    auto wait = [&]() -> platform::Task<> { co_await platform::WaitUntil([&] { return never; }); };
    const auto n = state.range(0);
    for (std::int64_t i = 0; i < n; ++i) tasks.Start(wait(), screen.Token());
    for (auto _ : state) loop.StepFrame(0.016f);
    state.SetItemsProcessed(state.iterations() * n);
    screen.Cancel();
    loop.StepFrame(0.016f);
}
BENCHMARK(BM_PollPredicateWaits)->Arg(10000);

// Start a task that hops to a worker and back, and step frames until it is back: latency of
// one ToWorker/ToMain round trip when frames are stepped back to back.
void BM_WorkerRoundTrip(benchmark::State& state) {
    WorkerThreadPool pool(2);
    FrameTaskScheduler tasks(&pool);
    FrameLoop loop({}, &tasks);
    auto hop = [&]() -> platform::Task<int> {
        co_await tasks.ToWorker();
        co_await tasks.ToMain(platform::FramePhase::UPDATE);
        co_return 1;
    };
    for (auto _ : state) {
        auto handle = tasks.Start(hop());
        while (!handle.IsDone()) loop.StepFrame(0.0f);
    }
}
BENCHMARK(BM_WorkerRoundTrip)->UseRealTime();

// ParallelFor over a small array: the fixed cost the inference fast path pays per call.
void BM_ParallelForOverhead(benchmark::State& state) {
    // Argument 0: no pool (the serial baseline).
    WorkerThreadPool pool(std::max<std::size_t>(static_cast<std::size_t>(state.range(0)), 1));
    platform::ThreadPool* used = state.range(0) > 0 ? &pool : nullptr;
    std::vector<float> data(4096, 1.0f);
    for (auto _ : state) {
        engine::core::ParallelFor(used, data.size(), 256, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) data[i] = data[i] * 0.5f + 0.5f;
        });
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ParallelForOverhead)->Arg(0)->Arg(1)->Arg(4)->UseRealTime();

// A loop heavy enough to split (65536 transcendental evaluations): the speed-up side.
void BM_ParallelForWork(benchmark::State& state) {
    WorkerThreadPool pool(std::max<std::size_t>(static_cast<std::size_t>(state.range(0)), 1));
    platform::ThreadPool* used = state.range(0) > 0 ? &pool : nullptr;
    std::vector<float> input(1 << 16), output(1 << 16);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i) * 1e-4f;
    for (auto _ : state) {
        engine::core::ParallelFor(
                used, input.size(), 1024, [&](std::size_t begin, std::size_t end) {
                    for (std::size_t i = begin; i < end; ++i) {
                        output[i] = std::sin(input[i]) * std::exp(-input[i]);
                    }
                });
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ParallelForWork)->Arg(0)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
