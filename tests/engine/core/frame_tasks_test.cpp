// Frame tasks and async tasks: resumption order and phases, waits, cancellation, Stop(),
// exceptions, worker/main switching and completions from other threads.
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/frame_loop.h"
#include "engine/core/task_scheduler.h"
#include "engine/core/thread_pool.h"
#include "platform/tasks.h"
#include "tests/support/capture_log.h"

namespace {

using engine::core::FrameLoop;
using engine::core::FrameTaskScheduler;
using engine::core::WorkerThreadPool;
using platform::CancellationSource;
using platform::CancellationToken;
using platform::Completion;
using platform::FramePhase;
using platform::Task;
using platform::TaskStatus;

// Runs coroutines on a scheduler driven by a hand-stepped loop, so waits end on exact frames.
// Start runs a task up to its first suspension; after that the loop resumes it in the phase it
// waits for. ToWorker moves it to the pool and ToMain brings it back, so tests that cross threads
// must keep stepping. A cancelled token takes effect when the scheduler next checks, while Stop
// ends a suspended task at once; both destroy its locals. The coroutines read captures through
// their closures, so each lambda must outlive its task.
class FrameTasksTest : public ::testing::Test {
protected:
    // Every test ends its tasks: a task left pending would outlive the test's locals.
    void TearDown() override { EXPECT_EQ(tasks_.PendingTaskCount(), 0u); }

    // With the default delta of 0.1 s each frame has at least one fixed step, which tasks waiting
    // for FIXED_UPDATE depend on.
    void Step(int frames = 1, float delta = 0.1f) {
        for (int i = 0; i < frames; ++i) loop_.StepFrame(delta);
    }
    // Steps frames until `done` or a time limit (tasks coming back from other threads).
    template <typename Done>
    bool StepUntil(Done done) {
        // Bounds a hang; a passing test leaves the loop as soon as `done` holds.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            loop_.StepFrame(0.01f);
            // Gives the worker threads time to get on between frames.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // Asked once more, so a task that finishes in the very last step still counts.
        return done();
    }

    // The order of these members matters: the scheduler takes a pointer to the pool and the loop
    // one to the scheduler, so each is built after, and destroyed before, the one it points to.
    WorkerThreadPool pool_{2};
    FrameTaskScheduler tasks_{&pool_};
    FrameLoop loop_{{}, &tasks_};
    std::vector<std::string> log_;
};

// Records its destruction, so tests can see that a cancelled task's locals were destroyed.
struct Sentinel {
    // The flag is held by reference and must outlive the coroutine frame that holds the sentinel.
    explicit Sentinel(bool& destroyed) : destroyed_(destroyed) {}
    ~Sentinel() { destroyed_ = true; }
    bool& destroyed_;
};

TEST_F(FrameTasksTest, TasksRunAtOnceThenResumeInTheirPhasesInOrder) {
    // The name is taken by value, so it is copied into the coroutine frame; a reference would
    // dangle after the first suspension.
    auto named = [this](std::string name) -> Task<> {
        log_.push_back(name + ":start@" + std::to_string(loop_.FrameCount()));
        co_await platform::NextFrame();
        log_.push_back(name + ":update@" + std::to_string(loop_.FrameCount()) + "/" +
                std::string(engine::core::FramePhaseName(loop_.CurrentPhase())));
        co_await platform::EndOfFrame();
        log_.push_back(name + ":end@" + std::to_string(loop_.FrameCount()) + "/" +
                std::string(engine::core::FramePhaseName(loop_.CurrentPhase())));
        // Frame 1 is already at its end here, so the next FIXED_UPDATE belongs to frame 2.
        co_await platform::WaitForPhase(FramePhase::FIXED_UPDATE);
        log_.push_back(name + ":fixed@" + std::to_string(loop_.FrameCount()));
    };
    loop_.AddPhaseCallback(FramePhase::UPDATE, [this] { log_.push_back("callback:update"); });
    auto a = tasks_.Start(named("a"));
    auto b = tasks_.Start(named("b"));
    EXPECT_EQ(log_, (std::vector<std::string>{"a:start@0", "b:start@0"}));
    log_.clear();
    Step();
    // Callbacks of a phase run before the tasks waiting for it; tasks keep their order.
    EXPECT_EQ(log_,
            (std::vector<std::string>{"callback:update", "a:update@1/UPDATE", "b:update@1/UPDATE",
                    "a:end@1/END_OF_FRAME", "b:end@1/END_OF_FRAME"}));
    log_.clear();
    // The fixed phase comes before UPDATE, so both tasks finish ahead of the callback.
    Step();
    EXPECT_EQ(log_, (std::vector<std::string>{"a:fixed@2", "b:fixed@2", "callback:update"}));
    EXPECT_EQ(a.Status(), TaskStatus::SUCCEEDED);
    EXPECT_EQ(tasks_.PendingTaskCount(), 0u);
}

// NextFrame resumes in UPDATE. Frame 1 still has its UPDATE ahead when the task suspends, but
// resuming there would not be a new frame, so the task has to wait for frame 2.
TEST_F(FrameTasksTest, NextFrameFromAnEarlierPhaseStillWaitsForTheNextFrame) {
    std::vector<std::int64_t> frames;
    auto task = [&]() -> Task<> {
        co_await platform::WaitForPhase(FramePhase::FIXED_UPDATE);
        frames.push_back(loop_.FrameCount());
        co_await platform::NextFrame();  // suspended in frame 1's FIXED_UPDATE
        frames.push_back(loop_.FrameCount());
    };
    tasks_.Start(task());
    Step(3);
    EXPECT_EQ(frames, (std::vector<std::int64_t>{1, 2}));
}

TEST_F(FrameTasksTest, TimedWaitsFollowSteppedFrameTime) {
    struct Case {
        double seconds;
        float delta;
        int framesUntilResumed;
    };
    // A wait ends in the first frame whose summed time reaches it: with 0.3 s steps, three frames
    // give 0.9 and the fourth 1.2, so 1.0 s takes four. A wait of 0 s still costs one frame. The
    // cases share one loop whose time keeps running, so each wait counts from its own start.
    const Case cases[] = {
            {1.0, 0.25f, 4}, {1.0, 0.3f, 4}, {0.0, 0.5f, 1}, {0.5, 1.0f, 1}, {2.0, 0.1f, 20}};
    for (const Case& c : cases) {
        int frames = -1;
        auto task = [&]() -> Task<> {
            std::int64_t start = loop_.FrameCount();
            co_await platform::WaitSeconds(c.seconds);
            frames = static_cast<int>(loop_.FrameCount() - start);
        };
        tasks_.Start(task());
        // The limit of 100 frames keeps a wait that never ends from hanging the test.
        for (int i = 0; i < 100 && frames < 0; ++i) loop_.StepFrame(c.delta);
        EXPECT_EQ(frames, c.framesUntilResumed) << c.seconds << " s at " << c.delta;
    }
}

TEST_F(FrameTasksTest, PredicateWaitChecksOncePerFrameAndSkipsSuspensionWhenAlreadyTrue) {
    int checks = 0;
    int counter = 0;
    bool resumed = false;
    auto task = [&]() -> Task<> {
        // Already true, so the task goes straight on and reaches the second wait within Start.
        co_await platform::WaitUntil([&] { return true; });
        co_await platform::WaitUntil([&] {
            ++checks;
            return counter >= 3;
        });
        resumed = true;
    };
    // The counter is raised before the waiting task is checked in the same frame, so the third
    // step sets it to 3 and the fourth check succeeds.
    loop_.AddPhaseCallback(FramePhase::UPDATE, [&] { ++counter; });
    tasks_.Start(task());
    EXPECT_EQ(checks, 1);  // tried once when the wait began
    Step(2);
    EXPECT_FALSE(resumed);
    // One check when the wait began plus one in each of the two frames.
    EXPECT_EQ(checks, 3);
    Step();
    EXPECT_TRUE(resumed);
    EXPECT_EQ(checks, 4);
}

TEST_F(FrameTasksTest, CancelledTokenEndsTaskWithoutResumingAndDestroysLocals) {
    CancellationSource screen;
    bool destroyed = false;
    int resumes = 0;
    auto task = [&]() -> Task<> {
        Sentinel sentinel(destroyed);
        // The loop has no exit, so only cancellation can end this task.
        for (;;) {
            co_await platform::NextFrame();
            ++resumes;
        }
    };
    auto handle = tasks_.Start(task(), screen.Token());
    Step(2);
    EXPECT_EQ(resumes, 2);
    // Cancel only marks the token. The next frame ends the task instead of resuming it, so the
    // count stays at 2.
    screen.Cancel();
    Step(3);
    EXPECT_EQ(resumes, 2);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(handle.Status(), TaskStatus::CANCELLED);
    EXPECT_EQ(tasks_.PendingTaskCount(), 0u);
}

// For callers that need a cancelled task's locals gone without running a frame.
TEST_F(FrameTasksTest, EndCancelledTasksEndsThemBeforeTheNextFrame) {
    CancellationSource screen;
    bool destroyed = false;
    auto task = [&]() -> Task<> {
        Sentinel sentinel(destroyed);
        co_await platform::WaitSeconds(10.0);
    };
    auto handle = tasks_.Start(task(), screen.Token());
    screen.Cancel();
    // Cancelling alone destroys nothing; the sweep on the next line does.
    EXPECT_FALSE(destroyed);
    tasks_.EndCancelledTasks();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(handle.Status(), TaskStatus::CANCELLED);
    // A later frame must not touch the task that has ended, although its 10 s wait was never used
    // up.
    Step();
}

// No frame or result would ever wake this task, so the scheduler has to notice the cancelled token
// by itself.
TEST_F(FrameTasksTest, CancellationReachesATaskWaitingForACompletionThatNeverArrives) {
    CancellationSource screen;
    bool destroyed = false;
    Completion<int> never;
    auto task = [&]() -> Task<> {
        Sentinel sentinel(destroyed);
        co_await never;
        ADD_FAILURE() << "resumed after cancellation";
    };
    auto handle = tasks_.Start(task(), screen.Token());
    Step();
    screen.Cancel();
    Step();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(handle.Status(), TaskStatus::CANCELLED);
    // The waiter is gone, so the result must resume nothing; otherwise ADD_FAILURE in the task
    // would fire.
    never.SetResult(5);  // arriving late is harmless
    Step();
}

// The handle belongs to the parent only, yet the child it awaits holds the actual wait, so Stop
// has to take down the whole chain.
TEST_F(FrameTasksTest, StopByOwnerEndsAtOnceIncludingAwaitedChildren) {
    bool parentDestroyed = false;
    bool childDestroyed = false;
    auto child = [&]() -> Task<int> {
        Sentinel sentinel(childDestroyed);
        co_await platform::WaitSeconds(100.0);
        co_return 1;
    };
    auto parent = [&]() -> Task<> {
        Sentinel sentinel(parentDestroyed);
        int value = co_await child();
        ADD_FAILURE() << "resumed after Stop with " << value;
    };
    auto handle = tasks_.Start(parent());
    Step();
    // Both coroutine frames are destroyed before this returns; the checks below run without
    // another step.
    handle.Stop();
    EXPECT_TRUE(childDestroyed);
    EXPECT_TRUE(parentDestroyed);
    EXPECT_EQ(handle.Status(), TaskStatus::CANCELLED);
    handle.Stop();  // no effect once done
    Step();
}

TEST_F(FrameTasksTest, TaskStoppingItselfEndsAtItsNextSuspension) {
    // Declared first so that the task can capture it. It is assigned when Start returns, which is
    // before the task reaches Stop in frame 1.
    platform::TaskHandle<> self;
    int afterStop = 0;
    auto task = [&]() -> Task<> {
        co_await platform::NextFrame();
        // A running coroutine cannot destroy its own frame, so this only marks the task, and the
        // end comes at the co_await below.
        self.Stop();
        ++afterStop;  // still runs: the task is stopped when it suspends
        co_await platform::NextFrame();
        ++afterStop;
    };
    self = tasks_.Start(task());
    Step(3);
    // Three frames were stepped, but the second increment never ran.
    EXPECT_EQ(afterStop, 1);
    EXPECT_EQ(self.Status(), TaskStatus::CANCELLED);
}

TEST_F(FrameTasksTest, ExceptionsReachTheAwaitingParentOrAreLoggedAtTheTaskBoundary) {
    // In place before the tasks start, so the error logged during the steps is caught.
    testsupport::ScopedLogCapture capture;
    auto failing = []() -> Task<int> {
        co_await platform::NextFrame();
        throw std::runtime_error("download failed");
    };
    std::string caught;
    auto parent = [&]() -> Task<> {
        try {
            (void)co_await failing();
        } catch (const std::runtime_error& error) {
            caught = error.what();
        }
        // The first failure arrives in frame 1 and is caught, so this second call starts there and
        // throws in frame 2. Nothing handles it, which makes the whole task FAILED.
        co_await failing();  // not caught: ends the task
    };
    auto handle = tasks_.Start(parent());
    Step(3);
    EXPECT_EQ(caught, "download failed");
    EXPECT_EQ(handle.Status(), TaskStatus::FAILED);
    EXPECT_NE(handle.Error(), nullptr);
    // The handle keeps the exception, so the owner can still get it after the task has ended.
    EXPECT_THROW(handle.ThrowIfFailed(), std::runtime_error);
    // Two exceptions were thrown but one was handled by the parent, so a single log entry is
    // expected.
    EXPECT_EQ(capture.sink().Count(platform::LogLevel::ERROR, "download failed"), 1);
}

TEST_F(FrameTasksTest, ResultsComeThroughChildrenAndHandles) {
    auto leaf = [](int x) -> Task<int> {
        co_await platform::NextFrame();
        co_return x * 2;
    };
    // A move-only result, so the value has to get from the coroutine to the handle without being
    // copied.
    auto sum = [&]() -> Task<std::unique_ptr<int>> {
        int a = co_await leaf(3);
        int b = co_await leaf(4);
        co_return std::make_unique<int>(a + b);
    };
    auto handle = tasks_.Start(sum());
    // Asking before the task is done is a logic_error and does not block.
    EXPECT_THROW((void)handle.Result(), std::logic_error);
    // The children run one after the other and take a frame each: 3 * 2 + 4 * 2 = 14.
    Step(2);
    ASSERT_EQ(handle.Status(), TaskStatus::SUCCEEDED);
    EXPECT_EQ(*handle.Result(), 14);
}

TEST_F(FrameTasksTest, ATaskCanWaitForAnotherStartedTask) {
    auto background = [&]() -> Task<int> {
        co_await tasks_.ToWorker();
        co_return 42;
    };
    auto pass = tasks_.Start(background());
    int seen = 0;
    auto waiter = [&]() -> Task<> {
        // Waiting on the handle leaves the result in it, so it can be read here and again later.
        co_await pass.Wait();
        seen = pass.Result();
        co_await pass.Wait();  // already done: no suspension
    };
    auto handle = tasks_.Start(waiter());
    // The pending count is part of the condition because a task that finishes on a worker is
    // cleaned up on the main thread, possibly in a later frame.
    ASSERT_TRUE(StepUntil([&] { return handle.IsDone() && tasks_.PendingTaskCount() == 0; }));
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(handle.Status(), TaskStatus::SUCCEEDED);
}

TEST_F(FrameTasksTest, WorkerAndMainSwitchingRunsOnTheRightThreads) {
    const std::thread::id mainId = std::this_thread::get_id();
    std::thread::id workerId;
    // Starts as a phase other than the expected one, so the check below cannot pass unless the
    // task wrote it.
    FramePhase backIn = FramePhase::FIXED_UPDATE;
    bool backOnMain = false;
    auto task = [&]() -> Task<int> {
        co_await tasks_.ToWorker();
        workerId = std::this_thread::get_id();
        EXPECT_TRUE(tasks_.IsWorkerThread());
        int heavy = 0;
        // 1 + 2 + ... + 1000 = 1000 * 1001 / 2 = 500500, the result checked below.
        for (int i = 1; i <= 1000; ++i) heavy += i;
        // The worker cannot go on by itself from here; the task resumes when the main thread
        // reaches LATE_UPDATE of a frame.
        co_await tasks_.ToMain(FramePhase::LATE_UPDATE);
        backOnMain = std::this_thread::get_id() == mainId;
        backIn = loop_.CurrentPhase();
        co_await tasks_.ToMain(FramePhase::LATE_UPDATE);  // already there: no wait
        EXPECT_EQ(loop_.CurrentPhase(), FramePhase::LATE_UPDATE);
        co_return heavy;
    };
    auto handle = tasks_.Start(task());
    ASSERT_TRUE(StepUntil([&] { return handle.IsDone(); }));
    EXPECT_EQ(handle.Result(), 500500);
    // Read after the handle is done, when the worker no longer writes it.
    EXPECT_NE(workerId, mainId);
    EXPECT_TRUE(backOnMain);
    EXPECT_EQ(backIn, FramePhase::LATE_UPDATE);
}

TEST_F(FrameTasksTest, ToMainWithCancelledTokenThrowsTaskCancelledAndEndsAsCancelled) {
    testsupport::ScopedLogCapture capture;
    CancellationSource screen;
    // The two flags fix the order across threads: the task is on the worker first, then the token
    // is cancelled, and only then does the task call ToMain.
    std::atomic<bool> onWorker{false};
    std::atomic<bool> release{false};
    bool touchedEngine = false;
    auto pass = [&](CancellationToken token) -> Task<int> {
        co_await tasks_.ToWorker();
        onWorker = true;
        while (!release) std::this_thread::yield();
        co_await tasks_.ToMain(FramePhase::UPDATE, token);
        touchedEngine = true;
        co_return 1;
    };
    auto handle = tasks_.Start(pass(screen.Token()));  // no task token: ToMain's token decides
    while (!onWorker) std::this_thread::yield();
    screen.Cancel();
    release = true;
    ASSERT_TRUE(StepUntil([&] { return handle.IsDone(); }));
    EXPECT_FALSE(touchedEngine);
    EXPECT_EQ(handle.Status(), TaskStatus::CANCELLED);
    // The handle reports cancellation to its reader as an exception, since there is no value to
    // return.
    EXPECT_THROW(handle.Result(), platform::TaskCancelled);
    // Cancellation is an expected end and not a failure, so nothing may be logged as an error.
    EXPECT_EQ(capture.sink().Count(platform::LogLevel::ERROR, ""), 0);
}

TEST_F(FrameTasksTest, TaskStoppedWhileOnAWorkerEndsWhenItComesBack) {
    bool destroyed = false;
    // The flags hold the task on the worker while the main thread calls Stop.
    std::atomic<bool> onWorker{false};
    std::atomic<bool> release{false};
    bool resumedOnMain = false;
    auto task = [&]() -> Task<> {
        Sentinel sentinel(destroyed);
        co_await tasks_.ToWorker();
        onWorker = true;
        while (!release) std::this_thread::yield();
        co_await tasks_.ToMain(FramePhase::UPDATE);
        resumedOnMain = true;
    };
    auto handle = tasks_.Start(task());
    while (!onWorker) std::this_thread::yield();
    // Marks the task only, because its frame is in use on another thread. The end comes when
    // ToMain hands it back.
    handle.Stop();
    EXPECT_FALSE(destroyed);  // running on the worker: cannot be destroyed yet
    release = true;
    // Waits for the sentinel and not for the handle, since the point is that the locals are really
    // gone.
    ASSERT_TRUE(StepUntil([&] { return destroyed; }));
    EXPECT_FALSE(resumedOnMain);
    EXPECT_EQ(handle.Status(), TaskStatus::CANCELLED);
}

TEST_F(FrameTasksTest, CompletionFromAnotherThreadResumesOnTheMainThreadAtAPhaseBoundary) {
    const std::thread::id mainId = std::this_thread::get_id();
    Completion<std::string> response;
    std::string body;
    bool onMain = false;
    bool inFrame = false;
    auto request = [&]() -> Task<> {
        body = co_await response;
        onMain = std::this_thread::get_id() == mainId;
        inFrame = loop_.InFrame();
    };
    auto handle = tasks_.Start(request());
    // The lambda holds a copy of the completion; copies share one state, so setting the result
    // here reaches the task that awaits the original.
    std::thread server([response]() mutable { response.SetResult(std::string("{\"ok\":1}")); });
    // Joined before the frame is stepped, so the result is certain to be there for Step.
    server.join();
    EXPECT_TRUE(body.empty());  // not resumed on the completing thread
    // The first result stands: a second one is refused with false, and the body below is still the
    // first.
    EXPECT_FALSE(response.SetResult(std::string("second")));
    Step();
    EXPECT_EQ(body, "{\"ok\":1}");
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(inFrame);
    EXPECT_EQ(handle.Status(), TaskStatus::SUCCEEDED);
}

// An error comes out of co_await as the exception that was put in, and a cancelled completion as
// TaskCancelled. The task handles both, so it ends as SUCCEEDED and not as FAILED or CANCELLED.
TEST_F(FrameTasksTest, CompletionCarriesErrorsAndCancellation) {
    Completion<> failed;
    Completion<int> cancelled;
    std::string error;
    bool sawCancel = false;
    auto task = [&]() -> Task<> {
        try {
            co_await failed;
        } catch (const std::exception& e) {
            error = e.what();
        }
        try {
            (void)co_await cancelled;
        } catch (const platform::TaskCancelled&) {
            sawCancel = true;
        }
    };
    // Both completions are settled before the task starts, so it runs to its end inside Start and
    // the checks need no frame.
    failed.SetException(std::make_exception_ptr(std::runtime_error("readback lost")));
    cancelled.SetCancelled();
    auto handle = tasks_.Start(task());
    EXPECT_EQ(error, "readback lost");  // already completed: no suspension
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(handle.Status(), TaskStatus::SUCCEEDED);
}

TEST_F(FrameTasksTest, TaskFinishingOnAWorkerIsCleanedUpOnTheMainThread) {
    auto task = [&]() -> Task<int> {
        co_await tasks_.ToWorker();
        co_return 7;
    };
    auto handle = tasks_.Start(task());
    // Returning on the worker is not the end of it: the count drops to zero only through the
    // frames stepped here.
    ASSERT_TRUE(StepUntil([&] { return tasks_.PendingTaskCount() == 0; }));
    // The result lives on in the handle after the task itself has been cleaned up.
    EXPECT_EQ(handle.Result(), 7);
}

TEST_F(FrameTasksTest, ManyAsyncPassesRoundTripUnderLoad) {
    CancellationSource screen;
    // Atomic because both workers of the pool raise it; mainRuns can be a plain int since only the
    // main thread touches it.
    std::atomic<int> workerRuns{0};
    int mainRuns = 0;
    // `i` is a parameter, so every coroutine frame keeps its own copy.
    auto pass = [&](int i) -> Task<int> {
        co_await tasks_.ToWorker();
        workerRuns.fetch_add(1);
        co_await tasks_.ToMain(FramePhase::UPDATE, screen.Token());
        ++mainRuns;
        co_return i;
    };
    std::vector<platform::TaskHandle<int>> handles;
    // 200 tasks share two workers, so many are queued at once. The token goes both to Start and to
    // ToMain and is never cancelled, so every pass must complete.
    for (int i = 0; i < 200; ++i) handles.push_back(tasks_.Start(pass(i), screen.Token()));
    ASSERT_TRUE(StepUntil([&] { return tasks_.PendingTaskCount() == 0; }));
    EXPECT_EQ(workerRuns.load(), 200);
    EXPECT_EQ(mainRuns, 200);
    // Each handle keeps its own task's value, whatever order the passes finished in.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(handles[i].Result(), i);
}

TEST_F(FrameTasksTest, AlreadyCancelledTokenNeverRunsTheTask) {
    CancellationSource screen;
    screen.Cancel();
    bool ran = false;
    auto task = [&]() -> Task<> {
        ran = true;
        co_return;
    };
    // The token is checked before the first line of the body, so even the part that Start normally
    // runs at once is skipped.
    auto handle = tasks_.Start(task(), screen.Token());
    EXPECT_FALSE(ran);
    EXPECT_EQ(handle.Status(), TaskStatus::CANCELLED);
    // A Task that holds no coroutine is refused with an exception instead of giving a handle.
    EXPECT_THROW(tasks_.Start(Task<>()), std::invalid_argument);
}

TEST(FrameTaskSchedulerTest, DestroyingTheSchedulerEndsPendingTasks) {
    bool destroyed = false;
    // The completion, the handle and the closure are declared outside the inner scope, so they
    // outlive the scheduler and can be used after it.
    Completion<int> late;
    platform::TaskHandle<> handle;
    auto task = [&]() -> Task<> {
        Sentinel sentinel(destroyed);
        co_await late;
    };
    {
        WorkerThreadPool pool(1);
        // No FrameLoop is attached, so nothing but the scheduler's destructor can end the task. It
        // is declared after the pool and therefore destroyed before it.
        FrameTaskScheduler tasks(&pool);
        handle = tasks.Start(task());
    }
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(handle.Status(), TaskStatus::CANCELLED);
    handle.Stop();      // scheduler gone: no effect
    late.SetResult(1);  // scheduler gone: ignored
}

// With a null pool ToWorker does not suspend for another thread, so the task runs to its end
// inside Start and needs neither a loop nor a frame.
TEST(FrameTaskSchedulerTest, WithoutAPoolToWorkerContinuesOnTheCallingThread) {
    FrameTaskScheduler tasks(nullptr);
    std::thread::id where;
    auto task = [&]() -> Task<> {
        co_await tasks.ToWorker();
        where = std::this_thread::get_id();
    };
    auto handle = tasks.Start(task());
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_EQ(handle.Status(), TaskStatus::SUCCEEDED);
}

}  // namespace
