// The frame loop as the subsystems see it: frame time, screen size, phase callbacks, start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/frame_phase.h"

namespace platform {

/// Identifies a registered phase callback so it can be removed. 0 is never a valid id.
using PhaseCallbackId = std::uint64_t;

/// The engine's frame loop. One frame runs the phases of platform/frame_phase.h in order; in each
/// phase the loop first resumes tasks whose completion arrived (next phase boundary), then calls
/// the phase's callbacks, then resumes the frame tasks waiting for that phase. FIXED_UPDATE
/// callbacks run once per fixed step (zero or more per frame, `FixedDeltaTime()` apart); tasks
/// waiting for FIXED_UPDATE resume once per frame, after the fixed steps.
///
/// Threading: main thread only (the thread that runs the loop), except `IsMainThread()`.
/// The composition root hands it on; components reach it through their scene's context.
///
///     platform::FrameLoop& loop = *gameObject().sceneManager().context().loop;
///     auto id = loop.AddPhaseCallback(platform::FramePhase::UPDATE,
///             [&] { spinner.Rotate(90.0f * loop.DeltaTime()); });
///     ...
///     loop.RemovePhaseCallback(id);
class FrameLoop {
public:
    virtual ~FrameLoop() = default;

    /// Seconds of frame time of the current frame (`deltaTime`); inside FIXED_UPDATE callbacks
    /// the fixed step. 0 before the first frame.
    virtual float DeltaTime() const = 0;
    /// Seconds between fixed steps (default 0.02).
    virtual float FixedDeltaTime() const = 0;
    /// Frame time in seconds: the sum of the frames' delta times so far.
    virtual double Time() const = 0;
    /// Wall-clock seconds since the loop was created (not affected by stepping).
    virtual double RealTime() const = 0;
    /// Number of the current frame: 1 during the first frame, 0 before it.
    virtual std::int64_t FrameCount() const = 0;
    /// Screen (or window, or headless target) size in pixels.
    virtual int ScreenWidth() const = 0;
    virtual int ScreenHeight() const = 0;
    /// True while a phase runs; `CurrentPhase()` is then that phase.
    virtual bool InFrame() const = 0;
    virtual FramePhase CurrentPhase() const = 0;
    /// True on the thread that runs the loop. Any thread.
    virtual bool IsMainThread() const = 0;

    /// Calls `callback` in every occurrence of `phase`, ordered by `order` (lower first), then
    /// by registration. Added during a phase, it first runs at that phase's next occurrence.
    /// An exception from a callback is logged at error level and the frame goes on.
    virtual PhaseCallbackId AddPhaseCallback(
            FramePhase phase, std::function<void()> callback, int order = 0) = 0;
    /// Removes a callback (it is not called again, even later in the current phase). Unknown
    /// ids are ignored.
    virtual void RemovePhaseCallback(PhaseCallbackId id) = 0;

    /// Start-up hook. Registers a routine that runs once after the first scene has loaded
    /// (registration order; exceptions logged at error level). Registered after that moment,
    /// it runs at once.
    virtual void AddStartupRoutine(std::string name, std::function<void()> routine) = 0;
    /// Called by the scene system when the first scene has finished loading: runs the start-up
    /// routines. Later calls do nothing.
    virtual void NotifyFirstSceneLoaded() = 0;
    /// True once NotifyFirstSceneLoaded() ran.
    virtual bool StartupDone() const = 0;

    /// Asks the host to end the loop after the current frame (the app's "quit").
    virtual void RequestQuit() = 0;
    virtual bool QuitRequested() const = 0;
};

}  // namespace platform
