// Coroutine tasks: frame tasks resumed by the frame loop on the main thread, and async tasks that
// hop between the main thread and the worker pool. Includes every piece.
#pragma once

#include "platform/completion.h"
#include "platform/task.h"
#include "platform/task_awaiters.h"
#include "platform/task_handle.h"
#include "platform/task_scheduler.h"
#include "platform/task_status.h"

// How the pieces fit:
//
// - `Task<T>` is a lazy C++20 coroutine. It does nothing until it is started with
//   `TaskScheduler::Start` (which runs it at once up to its first suspension and returns a
//   `TaskHandle<T>`) or awaited by another task (`T value = co_await Child();`, which runs the
//   child inline; the child shares the parent's cancellation and thread).
// - Inside a task, these suspend it and are resumed on the main thread by the frame loop:
//   `co_await NextFrame()` (UPDATE of the next frame), `co_await EndOfFrame()` (END_OF_FRAME),
//   `co_await WaitForPhase(p)` (next occurrence of phase p), `co_await WaitSeconds(s)` (frame
//   time), `co_await WaitUntil(predicate)` (checked once per frame at UPDATE), and
//   `co_await completion` (a `Completion<T>` completed from any thread; resumed at the next phase
//   boundary).
// - `co_await scheduler.ToWorker()` continues the task on a thread of the worker pool;
//   `co_await scheduler.ToMain(FramePhase::UPDATE, token)` comes back to the main thread at that
//   phase and throws `TaskCancelled` there if `token` was cancelled meanwhile.
//
// Cancellation rule. A task started with a token (a scene object's) ends when the token is
// cancelled or its owner calls `TaskHandle::Stop()`: its coroutine frames are destroyed (locals
// run their destructors, on the main thread) at its current suspension point and it is never
// resumed again. A task suspended on the main thread ends at once on Stop() and, after its
// token is cancelled, at `TaskScheduler::EndCancelledTasks()` or at the latest at the start of
// the next frame; a task running on a worker ends when it next comes back to the scheduler. Its
// status becomes CANCELLED. A `TaskCancelled` exception that reaches the top of a task also ends
// it as CANCELLED (not logged as an error).
//
// Exceptions. An exception leaving a child task is rethrown from the parent's `co_await`. One
// that leaves a started task is caught at the task boundary, logged at error level with its
// what(), and kept in the handle (status FAILED).
//
// Lifetimes. Parameters are copied into the coroutine frame; reference parameters, `this`
// and the captures of a coroutine lambda are not (captures live in the lambda object). Pass
// values, start member coroutines with the object's token so the task ends with the object,
// and keep a coroutine lambda alive while its task runs.
//
//     platform::Task<int> CountPixels(platform::TaskScheduler& tasks, Picture picture,
//                                     platform::CancellationToken token) {
//         co_await tasks.ToWorker();
//         int count = picture.CountNonZero();               // worker thread
//         co_await tasks.ToMain(platform::FramePhase::UPDATE, token);
//         co_return count;                                  // main thread, token alive
//     }
//
//     platform::Task<> Blink(Label& label) {
//         for (;;) {
//             label.SetVisible(!label.IsVisible());
//             co_await platform::WaitSeconds(0.5f);
//         }
//     }
//     auto handle = tasks.Start(Blink(label), screenToken);  // ends with the screen
//
// Where each piece lives: `Task` in platform/task.h, the awaitables in platform/task_awaiters.h,
// `TaskHandle` in platform/task_handle.h, `Completion` in platform/completion.h, the scheduler
// interface in platform/task_scheduler.h, and the hooks the engine's scheduler implements in
// platform/task_runtime.h.
