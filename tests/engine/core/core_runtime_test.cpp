// The core bundle: services installed for its life, folders and settings from the environment.
#include "engine/core/core_runtime.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/frame_loop.h"
#include "platform/settings.h"
#include "platform/tasks.h"
#include "platform/thread_pool.h"

namespace {

namespace fs = std::filesystem;

// Builds the whole core bundle on a throwaway home folder and checks that its parts belong
// together. The folders follow from a fake environment and a settings file written before Create,
// the scene context points at the same loop and scheduler as the accessors, and a task goes to a
// worker and back while the test steps frames. The inner scope ends the bundle before its home
// folder is deleted.
TEST(CoreRuntimeTest, MakesTheCoreServicesAndRunsTasksThroughThem) {
    fs::path home =
            fs::temp_directory_path() / ("orbisnap_core_test_" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / ".config" / "orbisnap");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Create looks for the file.
    std::ofstream(home / ".config" / "orbisnap" / "settings.json")
            << R"({"files": {"streamingAssetsPath": "/opt/orbisnap-models"}})";
    engine::core::CoreOptions options;
    options.workerThreads = 2;
    options.frameLoop.screenWidth = 320;
    // Answers for HOME alone, so XDG variables set on the machine cannot shift the expected paths.
    options.environment = [&](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "HOME") return home.string();
        return std::nullopt;
    };
    {
        auto created = engine::core::CoreRuntime::Create(options);
        ASSERT_TRUE(created.ok()) << created.status().message();
        auto& core = *created.value();
        platform::Files& files = core.files();
        EXPECT_EQ(files.PersistentDataPath(), home / ".local/share/orbisnap");
        EXPECT_TRUE(fs::is_directory(home / ".cache/orbisnap"));
        EXPECT_EQ(files.StreamingAssetsPath(), fs::path("/opt/orbisnap-models"));
        EXPECT_EQ(static_cast<platform::ThreadPool&>(core.pool()).ThreadCount(), 2u);

        platform::FrameLoop& loop = core.loop();
        platform::TaskScheduler& tasks = core.tasks();
        const platform::SceneContext scene = core.SceneContextWith();
        EXPECT_EQ(scene.loop, &loop);
        EXPECT_EQ(scene.tasks, &tasks);
        EXPECT_EQ(loop.ScreenWidth(), 320);
        // The coroutine reads its captures through this closure, so `task` must stay alive until
        // the handle is done.
        auto task = [&]() -> platform::Task<int> {
            co_await tasks.ToWorker();
            auto text = files.ReadText(home / ".config/orbisnap/settings.json");
            int size = static_cast<int>(text.size());
            co_await tasks.ToMain(platform::FramePhase::UPDATE);
            co_return size;
        };
        auto handle = tasks.Start(task());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // ToMain resumes only inside a frame, so the test has to keep stepping; the deadline turns
        // a hang into a failure.
        while (!handle.IsDone() && std::chrono::steady_clock::now() < deadline) {
            core.loop().StepFrame(0.01f);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        EXPECT_GT(handle.Result(), 10);
    }
    fs::remove_all(home);
}

}  // namespace
