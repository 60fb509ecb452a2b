// Resumption queues per phase, the cross-thread inbox and the life cycle of started tasks.
#include "engine/core/task_scheduler.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/log.h"

namespace engine::core {

using platform::FramePhase;
using platform::TaskStatus;
using platform::detail::MainWait;
using platform::detail::TaskRoot;

namespace {
// Frame time is summed from float deltas; a wait that is due within this margin is due.
constexpr double TIME_EPSILON = 1e-6;
}  // namespace

/// Tasks posted from other threads (completions, returns from workers, roots that finished on a
/// worker), taken by the main thread at each phase boundary. Outlives the scheduler while
/// completions still hold it; once closed, posts are dropped.
class MainThreadInbox final : public platform::detail::MainInbox {
public:
    // An empty `handle` marks a root that finished on a worker; DrainInbox ends it and ignores
    // `wait`.
    struct Item {
        std::shared_ptr<TaskRoot> root;
        std::coroutine_handle<> handle;
        MainWait wait;
    };

    void Post(std::shared_ptr<TaskRoot> root, std::coroutine_handle<> handle,
            MainWait wait) override {
        std::unique_lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            return;  // `root` is released outside the lock
        }
        // The flag changes under the same lock as the list, so the two agree whenever the mutex is
        // free.
        items_.push_back({std::move(root), handle, wait});
        hasItems_.store(true, std::memory_order_release);
    }

    // Lets a phase boundary with nothing posted skip the mutex. A post that lands just after the
    // check waits for the next boundary.
    bool HasItems() const { return hasItems_.load(std::memory_order_acquire); }

    // Swaps the list out so that the caller can resume tasks without holding the lock. `out` must
    // be empty, or its old contents would end up in the inbox.
    void TakeAll(std::vector<Item>& out) {
        std::lock_guard lock(mutex_);
        out.swap(items_);
        hasItems_.store(false, std::memory_order_release);
    }

    // Closing and emptying happen under one lock, so a post is either in `out` or dropped.
    void Close(std::vector<Item>& out) {
        std::lock_guard lock(mutex_);
        closed_ = true;
        out.swap(items_);
        hasItems_.store(false, std::memory_order_release);
    }

private:
    std::mutex mutex_;
    std::vector<Item> items_;
    std::atomic<bool> hasItems_{false};
    bool closed_ = false;
};

// The constructing thread becomes the main thread for the scheduler's whole life.
FrameTaskScheduler::FrameTaskScheduler(WorkerThreadPool* pool)
        : mainThread_(std::this_thread::get_id()),
          pool_(pool),
          inbox_(std::make_shared<MainThreadInbox>()) {}

// The order matters: the stop flags go out first, then the pool runs dry, and only then is the
// inbox closed and are frames destroyed, when no worker can still be running one of them.
FrameTaskScheduler::~FrameTaskScheduler() {
    shuttingDown_ = true;
    for (auto& listing : roots_) {
        listing.root->stopRequested.store(true, std::memory_order_release);
    }
    // Tasks on workers see the stop at their next hand-over and come back through the inbox.
    if (pool_) pool_->WaitIdle();
    std::vector<MainThreadInbox::Item> late;
    inbox_->Close(late);
    late.clear();
    // The loop tests the list anew each time because destroying a frame may start or stop other
    // tasks. StartRoot ends new ones at once during shutdown.
    while (!roots_.empty()) {
        Listing& last = roots_.back();
        std::shared_ptr<TaskRoot> root = last.root;
        // No phase will run again to take the queued entry. With this flag left set, EndRoot would
        // keep the listing and the loop would not finish.
        last.queued = false;
        last.running = false;
        last.onMain = true;
        EndRoot(*root);
        root->runtime = nullptr;
    }
}

bool FrameTaskScheduler::IsMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

bool FrameTaskScheduler::IsWorkerThread() const {
    return pool_ && pool_->IsWorkerThread();
}

// Runs the task's first stretch inside this call, up to its first suspension or its end.
void FrameTaskScheduler::StartRoot(std::shared_ptr<TaskRoot> root) {
    if (!IsMainThread()) throw std::logic_error("tasks are started on the main thread");
    root->runtime = this;
    root->inbox = inbox_;
    // The slot is the index the listing is about to get: with three roots listed, the new one gets
    // slot 3.
    root->slot = roots_.size();
    roots_.push_back({root});
    // Counted before the shutdown check, because EndRoot subtracts the root again.
    ++liveCount_;
    if (shuttingDown_) {
        EndRoot(*root);
        return;
    }
    Resume(*root, root->frame);
}

// Runs the chain from `handle` on the main thread and then settles what became of it. While
// `running` is set, StopRoot and the sweep leave the frame alone, since its code is on the stack.
void FrameTaskScheduler::Resume(TaskRoot& root, std::coroutine_handle<> handle) {
    if (root.IsCancelled()) {
        EndRoot(root);
        return;
    }
    ListingOf(root).running = true;
    handle.resume();
    // An unlisted root has no valid index for ListingOf.
    if (root.slot == TaskRoot::NO_SLOT) return;
    Listing& listing = ListingOf(root);  // looked up again: the resumption may have started tasks
    listing.running = false;
    // The chain is now suspended here, on a worker, or finished.
    if (listing.finished || (listing.onMain && root.IsCancelled())) EndRoot(root);
}

// Destroys the frame at most once: `root.frame` is emptied before destroy(), so a nested call from
// a local's destructor finds nothing to do.
void FrameTaskScheduler::EndRoot(TaskRoot& root) {
    std::shared_ptr<TaskRoot> keep = root.shared_from_this();
    if (root.frame) {
        std::coroutine_handle<> frame = std::exchange(root.frame, {});
        --liveCount_;
        TaskStatus pending = TaskStatus::PENDING;
        // Only PENDING is replaced, so a result already stored by FinishRoot stays.
        root.status.compare_exchange_strong(
                pending, TaskStatus::CANCELLED, std::memory_order_acq_rel);
        frame.destroy();  // locals' destructors run here and may start or stop other tasks
    }
    // A queued entry holds a raw pointer to the root, so the listing must stay until RunPhase
    // takes that entry. The slot is read after destroy(), which may have moved the listing.
    if (root.slot != TaskRoot::NO_SLOT && !ListingOf(root).queued) Unlist(root);
}

// Removes in constant time by moving the last listing into the gap. With four roots and slot 1
// removed, the root from slot 3 moves to slot 1 and its `slot` is updated. Listing references and
// indices held across this call may therefore be stale.
void FrameTaskScheduler::Unlist(TaskRoot& root) {
    if (root.slot == TaskRoot::NO_SLOT) return;
    std::size_t slot = std::exchange(root.slot, TaskRoot::NO_SLOT);
    // Holds the reference until the function returns, so a root freed here goes only after
    // `roots_` is consistent again.
    std::shared_ptr<TaskRoot> removed = std::move(roots_[slot].root);
    if (slot + 1 != roots_.size()) {
        roots_[slot] = std::move(roots_.back());
        roots_[slot].root->slot = slot;
    }
    roots_.pop_back();
}

// Records the outcome but leaves the frame alone, since the coroutine is still inside the
// resumption that got here.
void FrameTaskScheduler::FinishRoot(TaskRoot& root) noexcept {
    TaskStatus status = TaskStatus::SUCCEEDED;
    if (root.error) {
        try {
            std::rethrow_exception(root.error);
        } catch (const platform::TaskCancelled&) {
            status = TaskStatus::CANCELLED;
        } catch (const std::exception& error) {
            status = TaskStatus::FAILED;
            platform::LogError(std::string("frame task failed: ") + error.what());
        } catch (...) {
            status = TaskStatus::FAILED;
            platform::LogError("frame task failed: unknown exception");
        }
    }
    root.status.store(status, std::memory_order_release);
    if (IsMainThread()) {
        ListingOf(root).finished = true;  // Resume() ends the root once the resumption returns
        return;
    }
    // Finished on a worker: the main thread destroys the frame. Nothing touches `root` after
    // the post, since the main thread may free it at once.
    std::shared_ptr<platform::detail::MainInbox> inbox = root.inbox;
    // The empty handle tells DrainInbox that the root has finished. The local `inbox` keeps the
    // inbox alive even if the root is freed during the call.
    inbox->Post(root.shared_from_this(), {}, {});
}

void FrameTaskScheduler::StopRoot(TaskRoot& root) {
    root.stopRequested.store(true, std::memory_order_release);
    if (!IsMainThread()) return;  // the sweep at the next frame ends it
    // The frame is tested first because an ended root may have no slot. A task that stops itself
    // is ended by Resume after it suspends; one on a worker is ended once it is back through the
    // inbox.
    if (root.frame && ListingOf(root).onMain && !ListingOf(root).running) EndRoot(root);
}

// Returns false when the task should simply continue on the current thread: there is no pool, or
// it is already on a worker.
bool FrameTaskScheduler::SuspendForWorker(TaskRoot& root, std::coroutine_handle<> handle) {
    if (!pool_ || pool_->IsWorkerThread()) return false;
    // From here until DrainInbox sets it back, the main thread must not destroy the frame, as a
    // worker may be running it.
    if (IsMainThread()) ListingOf(root).onMain = false;
    pool_->Submit([root = root.shared_from_this(), handle] {
        if (root->IsCancelled()) {
            std::shared_ptr<platform::detail::MainInbox> inbox = root->inbox;
            // The frame is not destroyed on the worker. The handle goes back to the main thread,
            // where DrainInbox sees the cancellation and ends the root, so the locals' destructors
            // run there.
            inbox->Post(root, handle, {MainWait::Kind::ANY_PHASE});
            return;
        }
        handle.resume();
    });
    return true;
}

// Returns false to continue without suspending. Off the main thread the wait is posted unexamined,
// and after the post the main thread may already be resuming the coroutine, so nothing here
// touches `root` again.
bool FrameTaskScheduler::SuspendForMain(
        TaskRoot& root, std::coroutine_handle<> handle, const MainWait& wait) {
    if (!IsMainThread()) {
        std::shared_ptr<platform::detail::MainInbox> inbox = root.inbox;
        inbox->Post(root.shared_from_this(), handle, wait);
        return true;
    }
    switch (wait.kind) {
        case MainWait::Kind::SWITCH:
            // Between frames `phase_` is empty and matches no phase, so the task is queued.
            if (phase_ == wait.phase) return false;
            break;
        case MainWait::Kind::PREDICATE:
            try {
                // A condition that already holds costs no frame. If it throws, the exception is
                // passed on through `wait.error` and the task continues.
                if ((*wait.predicate)()) return false;
            } catch (...) {
                *wait.error = std::current_exception();
                return false;
            }
            break;
        case MainWait::Kind::PHASE:
        case MainWait::Kind::NEXT_FRAME:
        case MainWait::Kind::SECONDS:
        case MainWait::Kind::ANY_PHASE:
            break;
    }
    Enqueue(root, handle, wait);
    return true;
}

void FrameTaskScheduler::Enqueue(
        TaskRoot& root, std::coroutine_handle<> handle, const MainWait& wait) {
    // The defaults, frame 0 and a negative deadline, make an entry ready the next time its queue
    // runs.
    Entry entry{&root, handle, 0, -1.0, nullptr, wait.error};
    FramePhase phase = wait.phase;
    switch (wait.kind) {
        case MainWait::Kind::PHASE:
        case MainWait::Kind::SWITCH:
            break;
        // The modulo wraps the last phase round to phase 0, which then comes in the next frame.
        case MainWait::Kind::ANY_PHASE:
            // Posted on the main thread itself: the next boundary is the next phase.
            phase = phase_ ? static_cast<FramePhase>(
                                     (static_cast<int>(*phase_) + 1) % platform::FRAME_PHASE_COUNT)
                           : FramePhase::FIXED_UPDATE;
            break;
        case MainWait::Kind::NEXT_FRAME:
            phase = FramePhase::UPDATE;
            // Queued in frame 10, the entry is due in frame 11, even if UPDATE of frame 10 has yet
            // to run.
            entry.minFrame = frame_ + 1;
            break;
        case MainWait::Kind::SECONDS:
            phase = FramePhase::UPDATE;
            entry.minFrame = frame_ + 1;
            // At time 2.0 a wait of 0.5 gives a deadline of 2.5. The minimum frame makes a wait of
            // zero seconds last until the next frame too.
            entry.deadline = time_ + wait.seconds;
            break;
        case MainWait::Kind::PREDICATE:
            phase = FramePhase::UPDATE;
            entry.minFrame = frame_ + 1;
            // Only the pointer is kept. RunPhase discards entries of ended roots before calling
            // IsReady, so the predicate is not called once the frame is gone.
            entry.predicate = wait.predicate;
            break;
    }
    ListingOf(root).queued = true;
    queues_[static_cast<int>(phase)].push_back(entry);
}

bool FrameTaskScheduler::IsReady(const Entry& entry) const {
    if (entry.minFrame > frame_) return false;
    // With a deadline of 2.5, a frame time of 2.4999995 is already due, while 2.499 is not.
    if (entry.deadline >= 0.0 && time_ + TIME_EPSILON < entry.deadline) return false;
    if (entry.predicate) {
        try {
            // A predicate that throws counts as ready, so the task resumes with the exception
            // stored instead of waiting forever.
            return (*entry.predicate)();
        } catch (...) {
            *entry.error = std::current_exception();
            return true;
        }
    }
    return true;
}

void FrameTaskScheduler::BeginFrame(std::int64_t frameCount, double frameTime) {
    // Frame and time are set before the sweep, because destructors run by it may start tasks whose
    // waits are computed from them.
    frame_ = frameCount;
    time_ = frameTime;
    EndCancelledTasks();
}

void FrameTaskScheduler::EndCancelledTasks() {
    if (!IsMainThread()) return;
    // Candidates are collected first because EndRoot reorders `roots_`. The strong references keep
    // them alive meanwhile.
    std::vector<std::shared_ptr<TaskRoot>> doomed;
    for (const Listing& listing : roots_) {
        if (listing.root->frame && listing.onMain && !listing.running &&
                listing.root->IsCancelled()) {
            doomed.push_back(listing.root);
        }
    }
    for (const auto& root : doomed) {
        // Checked again, since ending an earlier task may have ended or restarted this one.
        if (root->frame && ListingOf(*root).onMain && !ListingOf(*root).running) EndRoot(*root);
    }
}

void FrameTaskScheduler::BeginPhase(FramePhase phase) {
    // Set before draining, so that tasks resumed from the inbox compare their waits with the new
    // phase.
    phase_ = phase;
    DrainInbox();
}

void FrameTaskScheduler::DrainInbox() {
    if (!inbox_->HasItems()) return;
    std::vector<MainThreadInbox::Item> items;
    inbox_->TakeAll(items);
    for (auto& item : items) {
        TaskRoot& root = *item.root;
        // Also keeps ListingOf from being called for a root that has lost its slot.
        if (!root.frame) continue;  // ended while the item was on its way
        ListingOf(root).onMain = true;
        if (!item.handle) {
            ListingOf(root).finished = true;
            EndRoot(root);
            continue;
        }
        if (root.IsCancelled()) {
            EndRoot(root);
            continue;
        }
        if (item.wait.kind == MainWait::Kind::ANY_PHASE) {
            Resume(root, item.handle);
        } else {
            // Waits posted by workers are measured from now: a NEXT_FRAME wait drained in frame 10
            // resumes in frame 11.
            Enqueue(root, item.handle, item.wait);
        }
    }
}

void FrameTaskScheduler::RunPhase(FramePhase phase) {
    int index = static_cast<int>(phase);
    std::vector<Entry>& batch = batches_[index];
    if (queues_[index].empty()) return;
    // Tasks resumed below may queue themselves for this same phase. They land in the emptied queue
    // and wait for its next run, so the loop ends and `batch` is not changed under it.
    batch.swap(queues_[index]);
    for (const Entry& entry : batch) {
        TaskRoot& root = *entry.root;
        // Cleared before anything else, because EndRoot unlists only unqueued roots and Resume may
        // queue the root afresh.
        ListingOf(root).queued = false;
        if (!root.frame) {
            Unlist(root);  // ended while queued
            continue;
        }
        if (root.IsCancelled()) {
            EndRoot(root);
            continue;
        }
        if (!IsReady(entry)) {
            ListingOf(root).queued = true;
            queues_[index].push_back(entry);
            continue;
        }
        Resume(root, entry.handle);
    }
    // clear() keeps the capacity, so the two vectors swap their storage from frame to frame
    // without allocating again.
    batch.clear();
}

void FrameTaskScheduler::EndFrame() {
    phase_.reset();
}

}  // namespace engine::core
