// One frame: phase order, fixed-step accumulation, callbacks and the scheduler's hooks.
#include "engine/core/frame_loop.h"

#include <algorithm>
#include <exception>
#include <string>

#include "engine/core/status.h"
#include "platform/log.h"

namespace engine::core {

using platform::FramePhase;

namespace {
// Runs frames: each one advances the clocks and walks the phases in enum order, calling the
// scheduler before and after the phase's callbacks. Fixed steps draw on an accumulator that
// carries leftover time into the next frame. Callbacks added or removed while their phase runs are
// set aside or marked, then merged when the run ends, so the list being walked keeps its size.
// Start-up routines queue until the first scene is reported loaded; later ones run at once.
// Exceptions from callbacks and routines are logged and do not stop the others.
constexpr double FIXED_STEP_EPSILON = 1e-7;  // s; float steps summed in double
}  // namespace

std::string_view FramePhaseName(FramePhase phase) {
    switch (phase) {
        case FramePhase::FIXED_UPDATE:
            return "FIXED_UPDATE";
        case FramePhase::UPDATE:
            return "UPDATE";
        case FramePhase::LATE_UPDATE:
            return "LATE_UPDATE";
        case FramePhase::RENDER:
            return "RENDER";
        case FramePhase::END_OF_FRAME:
            return "END_OF_FRAME";
        case FramePhase::AFTER_RENDER:
            return "AFTER_RENDER";
    }
    Unreachable();
}

FrameLoop::FrameLoop(Options options, FrameTaskScheduler* scheduler)
        : options_(options),
          scheduler_(scheduler),
          mainThread_(std::this_thread::get_id()),
          created_(std::chrono::steady_clock::now()),
          lastTick_(created_) {
    SetScreenSize(options_.screenWidth, options_.screenHeight);
    SetFixedDeltaTime(options_.fixedDeltaTime);
    // With a limit of 0 the backlog would be dropped before a single fixed step ran.
    options_.maximumFixedSteps = std::max(options_.maximumFixedSteps, 1);
}

// Wall time from a monotonic clock. It drifts from Time(), which sums the clamped frame times.
double FrameLoop::RealTime() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - created_).count();
}

void FrameLoop::SetScreenSize(int width, int height) {
    options_.screenWidth = std::max(width, 1);
    options_.screenHeight = std::max(height, 1);
}

void FrameLoop::SetFixedDeltaTime(float seconds) {
    // Zero, negative and NaN all fall back to 0.02. A step of 0 would never drain the accumulator,
    // so every frame would hit the step limit.
    options_.fixedDeltaTime = seconds > 0.0f ? seconds : 0.02f;
}

void FrameLoop::TickRealTime() {
    auto now = std::chrono::steady_clock::now();
    float elapsed = std::chrono::duration<float>(now - lastTick_).count();
    // Taken before the frame runs, so the frame's own duration counts towards the next tick. Time
    // cut off by the clamp is lost: a 2 s stall becomes a frame of 1/3 s with the default maximum.
    lastTick_ = now;
    StepFrame(std::min(elapsed, options_.maximumDeltaTime));
}

void FrameLoop::StepFrame(float deltaTime) {
    // A nested frame would overwrite the phase and delta time that the outer one is still using.
    if (inFrame_) {
        platform::LogError("failed to step frame: a frame is already running");
        return;
    }
    deltaTime = std::max(deltaTime, 0.0f);
    ++frame_;
    delta_ = deltaTime;
    time_ += deltaTime;
    fixedAccumulator_ += deltaTime;
    inFrame_ = true;
    if (scheduler_) scheduler_->BeginFrame(frame_, time_);
    for (int index = 0; index < platform::FRAME_PHASE_COUNT; ++index) {
        phase_ = static_cast<FramePhase>(index);
        if (scheduler_) scheduler_->BeginPhase(phase_);
        if (phase_ == FramePhase::FIXED_UPDATE) {
            int steps = 0;
            // Read once per frame, so a callback that calls SetFixedDeltaTime changes the stepping
            // from the next frame on.
            double step = options_.fixedDeltaTime;
            // Fixed callbacks see the step length as DeltaTime().
            delta_ = options_.fixedDeltaTime;
            // With a step of 0.02, a frame of 0.05 runs two steps and keeps 0.01; another 0.05
            // makes 0.06 and runs three. The epsilon stops a sum that rounding left a hair short
            // from delaying its step by a frame.
            while (fixedAccumulator_ + FIXED_STEP_EPSILON >= step) {
                // Tested only when one more step is due, so exactly the maximum keeps its
                // remainder. With the defaults a frame of 1/3 s owes 16 steps: 8 run and the rest
                // is discarded.
                if (steps == options_.maximumFixedSteps) {
                    fixedAccumulator_ = 0.0;  // too far behind: drop the backlog
                    break;
                }
                fixedAccumulator_ -= step;
                ++steps;
                RunCallbacks(phase_);
            }
            // The epsilon can let a step take slightly more than was there, leaving a tiny
            // negative value.
            fixedAccumulator_ = std::max(fixedAccumulator_, 0.0);
            // Restored before RunPhase, so what the scheduler runs there reads the frame's delta
            // time, not the step.
            delta_ = deltaTime;
        } else {
            RunCallbacks(phase_);
        }
        if (scheduler_) scheduler_->RunPhase(phase_);
    }
    if (scheduler_) scheduler_->EndFrame();
    phase_ = FramePhase::FIXED_UPDATE;
    inFrame_ = false;
}

platform::PhaseCallbackId FrameLoop::AddPhaseCallback(
        FramePhase phase, std::function<void()> callback, int order) {
    PhaseCallbacks& callbacks = callbacks_[static_cast<int>(phase)];
    Callback entry{nextId_++, order, std::move(callback), false};
    platform::PhaseCallbackId id = entry.id;
    // Inserting into `active` now could reallocate it under the function being called.
    if (callbacks.running) {
        callbacks.added.push_back(std::move(entry));
        callbacks.dirty = true;
        return id;
    }
    // upper_bound places the entry after those of equal order, so equal orders run in the order of
    // registration.
    auto at = std::upper_bound(callbacks.active.begin(), callbacks.active.end(), order,
            [](int value, const Callback& other) { return value < other.order; });
    callbacks.active.insert(at, std::move(entry));
    return id;
}

// The id does not tell its phase, so all lists are searched. An unknown or already removed id does
// nothing.
void FrameLoop::RemovePhaseCallback(platform::PhaseCallbackId id) {
    for (PhaseCallbacks& callbacks : callbacks_) {
        for (std::vector<Callback>* list : {&callbacks.active, &callbacks.added}) {
            for (Callback& callback : *list) {
                if (callback.id != id || callback.removed) continue;
                callback.removed = true;
                if (callbacks.running) {
                    callbacks.dirty = true;  // the function may be running now: drop it later
                } else {
                    MergeCallbacks(callbacks);
                }
                return;
            }
        }
    }
}

// Must not run while the phase's callbacks do. A callback added and removed within the same run is
// discarded here without having been called.
void FrameLoop::MergeCallbacks(PhaseCallbacks& callbacks) {
    std::erase_if(callbacks.active, [](const Callback& callback) { return callback.removed; });
    for (Callback& callback : callbacks.added) {
        if (callback.removed) continue;
        auto at = std::upper_bound(callbacks.active.begin(), callbacks.active.end(), callback.order,
                [](int value, const Callback& other) { return value < other.order; });
        callbacks.active.insert(at, std::move(callback));
    }
    callbacks.added.clear();
    callbacks.dirty = false;
}

void FrameLoop::RunCallbacks(FramePhase phase) {
    PhaseCallbacks& callbacks = callbacks_[static_cast<int>(phase)];
    if (callbacks.active.empty()) return;
    callbacks.running = true;
    // `active` does not change size while running: additions wait in `added`.
    for (std::size_t i = 0; i < callbacks.active.size(); ++i) {
        Callback& callback = callbacks.active[i];
        // An earlier callback in this run may have removed this one.
        if (callback.removed) continue;
        try {
            callback.function();
        } catch (const std::exception& error) {
            platform::LogError(std::string("frame callback failed in ") +
                    std::string(FramePhaseName(phase)) + ": " + error.what());
        } catch (...) {
            platform::LogError(std::string("frame callback failed in ") +
                    std::string(FramePhaseName(phase)) + ": unknown exception");
        }
    }
    callbacks.running = false;
    // Merging after each run means a callback added in one fixed step can already run in the next
    // step of the same frame.
    if (callbacks.dirty) MergeCallbacks(callbacks);
}

void FrameLoop::AddStartupRoutine(std::string name, std::function<void()> routine) {
    StartupRoutine entry{std::move(name), std::move(routine)};
    if (startupDone_) {
        RunStartupRoutine(entry);
        return;
    }
    startupRoutines_.push_back(std::move(entry));
}

void FrameLoop::NotifyFirstSceneLoaded() {
    if (startupDone_) return;
    // Set before the routines run, so a repeated notification from inside one returns at once.
    startupDone_ = true;
    // Routines may register more routines; those run at once (startupDone_ is set).
    std::vector<StartupRoutine> routines = std::move(startupRoutines_);
    startupRoutines_.clear();
    for (const StartupRoutine& routine : routines) RunStartupRoutine(routine);
}

// Catching here lets the remaining routines run after one fails; the name serves the log message.
void FrameLoop::RunStartupRoutine(const StartupRoutine& routine) {
    try {
        routine.routine();
    } catch (const std::exception& error) {
        platform::LogError("start-up routine " + routine.name + " failed: " + error.what());
    } catch (...) {
        platform::LogError("start-up routine " + routine.name + " failed: unknown exception");
    }
}

}  // namespace engine::core
