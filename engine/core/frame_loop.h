// The engine's frame loop: phases, frame time, fixed steps, screen size and the start-up hook.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/task_scheduler.h"
#include "platform/frame_loop.h"

namespace engine::core {

/// Upper-case name of a phase ("FIXED_UPDATE", ...).
std::string_view FramePhaseName(platform::FramePhase phase);

/// The engine's platform::FrameLoop. The host (app main, window layer, demo, test) owns it and
/// drives it on the main thread (the thread that created it): headless with StepFrame(dt) and
/// a chosen frame time, windowed with TickRealTime(). Each frame:
///
///     frame count += 1, deltaTime = dt, time += dt, fixed-step accumulator += dt
///     scheduler.BeginFrame                 (tasks whose token was cancelled end)
///     for each phase FIXED_UPDATE, UPDATE, LATE_UPDATE, RENDER, END_OF_FRAME, AFTER_RENDER:
///         scheduler.BeginPhase(phase)      (tasks whose completion arrived resume)
///         phase callbacks                  (FIXED_UPDATE: once per fixed step)
///         scheduler.RunPhase(phase)        (tasks waiting for this phase resume)
///
/// The start-up routines run inside NotifyFirstSceneLoaded(), which the scene system calls once
/// its first scene is loaded.
class FrameLoop final : public platform::FrameLoop {
public:
    struct Options {
        int screenWidth = 1280;                ///< px
        int screenHeight = 720;                ///< px
        float fixedDeltaTime = 0.02f;          ///< s between fixed steps
        float maximumDeltaTime = 1.0f / 3.0f;  ///< TickRealTime clamps long frames to this (s)
        int maximumFixedSteps = 8;             ///< per frame; a longer backlog is dropped
    };

    /// `scheduler` (may be null) must outlive the loop.
    explicit FrameLoop(Options options, FrameTaskScheduler* scheduler = nullptr);
    FrameLoop(const FrameLoop&) = delete;
    FrameLoop& operator=(const FrameLoop&) = delete;

    /// Runs one frame with `deltaTime` seconds of frame time (negative counts as 0). Calling it
    /// from inside a frame is a bug and is refused with an error log.
    void StepFrame(float deltaTime);
    /// Runs one frame with the real time since the previous tick (or since creation), clamped
    /// to `maximumDeltaTime`.
    void TickRealTime();
    /// Sets the screen size the subsystems see (window resize; headless target size). Values
    /// below 1 are raised to 1.
    void SetScreenSize(int width, int height);
    void SetFixedDeltaTime(float seconds);

    float DeltaTime() const override { return delta_; }
    float FixedDeltaTime() const override { return options_.fixedDeltaTime; }
    double Time() const override { return time_; }
    double RealTime() const override;
    std::int64_t FrameCount() const override { return frame_; }
    int ScreenWidth() const override { return options_.screenWidth; }
    int ScreenHeight() const override { return options_.screenHeight; }
    bool InFrame() const override { return inFrame_; }
    platform::FramePhase CurrentPhase() const override { return phase_; }
    bool IsMainThread() const override { return std::this_thread::get_id() == mainThread_; }

    platform::PhaseCallbackId AddPhaseCallback(
            platform::FramePhase phase, std::function<void()> callback, int order = 0) override;
    void RemovePhaseCallback(platform::PhaseCallbackId id) override;

    void AddStartupRoutine(std::string name, std::function<void()> routine) override;
    void NotifyFirstSceneLoaded() override;
    bool StartupDone() const override { return startupDone_; }

    void RequestQuit() override { quit_ = true; }
    bool QuitRequested() const override { return quit_; }

private:
    struct Callback {
        platform::PhaseCallbackId id;
        int order;
        std::function<void()> function;
        bool removed;
    };
    struct PhaseCallbacks {
        std::vector<Callback> active;
        std::vector<Callback> added;  // registered while the phase runs
        bool running = false;
        bool dirty = false;
    };
    struct StartupRoutine {
        std::string name;
        std::function<void()> routine;
    };

    void RunCallbacks(platform::FramePhase phase);
    void MergeCallbacks(PhaseCallbacks& callbacks);
    void RunStartupRoutine(const StartupRoutine& routine);

    Options options_;
    FrameTaskScheduler* scheduler_;
    std::thread::id mainThread_;
    std::chrono::steady_clock::time_point created_;
    std::chrono::steady_clock::time_point lastTick_;
    std::array<PhaseCallbacks, platform::FRAME_PHASE_COUNT> callbacks_;
    platform::PhaseCallbackId nextId_ = 1;
    std::vector<StartupRoutine> startupRoutines_;
    bool startupDone_ = false;
    std::int64_t frame_ = 0;
    float delta_ = 0.0f;
    double time_ = 0.0;
    double fixedAccumulator_ = 0.0;
    platform::FramePhase phase_ = platform::FramePhase::FIXED_UPDATE;
    bool inFrame_ = false;
    bool quit_ = false;
};

}  // namespace engine::core
