// A small engine for the AR screens' tests: core, scene runtime, a room session, touches set
// by the test, and a package loader that only counts its unloads.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ar/room.h"
#include "engine/ar/room_ar_session.h"
#include "engine/core/core_runtime.h"
#include "engine/scene/scene_runtime.h"
#include "platform/content_packages.h"
#include "platform/input.h"
#include "platform/scene/game_object.h"
#include "session/game_manager.h"

namespace testsupport {

/// The touches of the current frame, as the test sets them.
class ScriptedInput final : public platform::Input {
public:
    // The list stays as set from frame to frame, so a movement left in it is applied again on each
    // step. Tests clear it once a gesture is over.
    std::vector<platform::Touch> touches;
    int touchCount() const override { return static_cast<int>(touches.size()); }
    platform::Touch GetTouch(int index) const override {
        // at() throws on an index outside the list, so a bad read fails the test instead of
        // returning stray memory.
        return touches.at(static_cast<std::size_t>(index));
    }
    std::string_view inputString() const override { return {}; }
};

// Loads give an empty list, so a test hands its model to the screens through
// GameManager::loadModel (see MakeModel).
class CountingPackages final : public platform::ContentPackages {
public:
    std::vector<platform::PackageObject> LoadAllObjects(
            std::shared_ptr<const platform::PackageData>) override {
        return {};
    }
    void UnloadAllPackages() override { ++unloads; }
    void ClearDownloadCache() override {}
    std::size_t loadedPackageCount() const override { return 0; }
    int unloads = 0;
};

// Order of use: construct, OpenRoom, MakeModel, create the screen, then Step. The loop callbacks
// hold `this`, so a fixture has to stay at one address.
class ArScreenFixture {
public:
    explicit ArScreenFixture(int width = 1080, int height = 1920) {
        static int runs = 0;
        // The process id separates test programs running side by side, and the counter separates
        // fixtures within one program.
        folder_ = std::filesystem::temp_directory_path() /
                ("orbisnap-ar-" + std::to_string(::getpid()) + "-" + std::to_string(runs++));
        std::filesystem::create_directories(folder_);
        const auto settings = folder_ / "settings.json";
        // The unnamed stream closes at the end of this statement, so the settings are on disk
        // before CoreRuntime::Create gets their path.
        std::ofstream(settings) << "{\"files\": {\"persistentDataPath\": \""
                                << (folder_ / "data").string() << "\", \"temporaryCachePath\": \""
                                << (folder_ / "cache").string() << "\"}}";
        engine::core::CoreOptions options;
        options.settingsPath = settings;
        options.workerThreads = 2;
        options.frameLoop.screenWidth = width;
        options.frameLoop.screenHeight = height;
        auto core = engine::core::CoreRuntime::Create(options);
        // A constructor cannot use the fatal ASSERT form, so a failure is only recorded here.
        EXPECT_TRUE(core.ok()) << core.status().message();
        core_ = std::move(core).value();
        scene.SetContext(core_->SceneContextWith());
        for (auto phase : {platform::FramePhase::UPDATE, platform::FramePhase::LATE_UPDATE,
                     platform::FramePhase::AFTER_RENDER}) {
            // Without these callbacks StepFrame would not reach the scene: each of the three
            // phases is passed on to it by hand.
            core_->loop().AddPhaseCallback(phase, [this, phase] { scene.RunPhase(phase); });
        }
        // The manager is one object for the whole process, so it is reset at both ends to keep
        // flags and pointers from passing between tests.
        session::GameManager::instance().ResetForTest();
    }

    ~ArScreenFixture() {
        // The destructor body runs before the members go, so the reset happens while the scene's
        // objects still exist.
        session::GameManager::instance().ResetForTest();
        std::error_code ignored;
        // The error_code form does not throw, and an exception leaving a destructor would end the
        // test program.
        std::filesystem::remove_all(folder_, ignored);
    }

    /// The room session over `json`, tracking on the calling thread.
    void OpenRoom(const std::string& json, int detectionDelayFrames = 2) {
        auto room = engine::ar::Room::Parse(json, ".");
        // ASSERT leaves this function alone, not the calling test; `session` is then still null.
        ASSERT_TRUE(room.ok()) << room.status().message();
        engine::ar::RoomArSession::Options options;
        // Taken from the loop so that session and loop agree on the screen centre.
        options.screenWidth = core_->loop().ScreenWidth();
        options.screenHeight = core_->loop().ScreenHeight();
        options.planeDetectionDelayFrames = detectionDelayFrames;
        options.synchronousTracking = true;
        auto made = engine::ar::RoomArSession::Create(std::move(*room), options);
        ASSERT_TRUE(made.ok()) << made.status().message();
        session = std::move(made).value();
    }

    /// A model template like the packages make: inactive, with one child.
    platform::GameObject& MakeModel(platform::Vector3 euler = {0.0f, 0.0f, 0.0f}) {
        auto& model = scene.CreateTemplate("Model");
        scene.CreateObject("Body", &model.transform());
        model.transform().SetEulerAngles(euler);
        // A plain pointer into the scene, which owns the template. Call MakeModel before building
        // a screen that copies the model.
        session::GameManager::instance().loadModel = &model;
        return model;
    }

    void Step(int frames = 1, float deltaTime = 1.0f / 60.0f) {
        for (int i = 0; i < frames; ++i) core_->loop().StepFrame(deltaTime);
    }

    /// Steps frames until `done` holds, with real time between them for worker jobs.
    bool StepUntil(const std::function<bool()>& done, double seconds = 30.0) {
        // `done` is tested before the deadline, so a condition that already holds steps no frame,
        // and one met by the last step still counts as success.
        const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    engine::core::CoreRuntime& core() { return *core_; }

private:
    std::filesystem::path folder_;
    std::unique_ptr<engine::core::CoreRuntime> core_;

public:
    // Declared after what the screens use, so that the scene goes first.
    ScriptedInput input;
    CountingPackages packages;
    // Null until OpenRoom succeeds.
    std::unique_ptr<engine::ar::RoomArSession> session;
    engine::scene::SceneRuntime scene;
};

}  // namespace testsupport
