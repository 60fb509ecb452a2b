// Test helper: waits for a platform::Completion by stepping a real frame loop.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "engine/core/frame_loop.h"
#include "engine/core/task_scheduler.h"
#include "engine/core/thread_pool.h"
#include "platform/tasks.h"

namespace testsupport {

/// A frame loop with a scheduler for tests that await completions from other threads.
class CompletionWaiter {
public:
    /// The completion's value; rethrows its error. Gives up after `timeout` (std::runtime_error).
    template <typename T>
    T Await(platform::Completion<T> completion,
            std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::optional<T> value;
        std::exception_ptr error;
        auto body = [](platform::Completion<T> c, std::optional<T>& out,
                            std::exception_ptr& err) -> platform::Task<> {
            try {
                out.emplace(co_await c);
            } catch (...) {
                err = std::current_exception();
            }
        };
        auto handle = tasks_.Start(body(completion, value, error));
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!handle.IsDone() && std::chrono::steady_clock::now() < deadline) {
            loop_.StepFrame(1.0f / 30.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!handle.IsDone()) {
            handle.Stop();
            throw std::runtime_error("completion did not arrive in time");
        }
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }

    engine::core::FrameTaskScheduler& tasks() { return tasks_; }
    engine::core::FrameLoop& loop() { return loop_; }

private:
    engine::core::WorkerThreadPool pool_{1};
    engine::core::FrameTaskScheduler tasks_{&pool_};
    engine::core::FrameLoop loop_{{}, &tasks_};
};

}  // namespace testsupport
