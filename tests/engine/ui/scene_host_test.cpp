// The scene host in a real frame loop: phases, start-up hook, touches and tasks that end with
// their screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/frame_loop.h"
#include "engine/core/task_scheduler.h"
#include "engine/ui/scene_host.h"
#include "platform/tasks.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/selectable.h"

namespace {

namespace pui = platform::ui;

// Starts a frame task that counts seconds until its screen is destroyed.
class Ticker : public platform::Component {
public:
    std::vector<std::string>* log = nullptr;
    platform::TaskHandle<> handle;

protected:
    void Start() override {
        handle = gameObject().sceneManager().context().tasks->Start(
                Run(), destroyCancellationToken());
    }

private:
    platform::Task<> Run() {
        for (int i = 1;; ++i) {
            co_await platform::WaitSeconds(0.5);
            log->push_back("tick " + std::to_string(i));
        }
    }
};

class SceneHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(engine::ui::FreeTypeTextMeasurer::DejaVuSans().regularFile)) {
            GTEST_SKIP() << "DejaVu Sans not installed (fonts-dejavu-core)";
        }
        auto created = engine::ui::SceneHost::Create(loop, &tasks);
        ASSERT_TRUE(created.ok()) << created.status().message();
        host = std::move(created).value();
    }

    engine::core::FrameTaskScheduler tasks{nullptr};
    engine::core::FrameLoop loop{{1080, 1920}, &tasks};
    std::unique_ptr<engine::ui::SceneHost> host;
    std::vector<std::string> log;
};

TEST_F(SceneHostTest, TapClicksAndTasksEndWithTheirScreen) {
    ASSERT_EQ(host->scenes().context().tasks, &tasks);
    ASSERT_EQ(host->scenes().context().loop, &loop);
    ASSERT_EQ(host->scenes().context().text, &host->text());
    bool startup = false;
    loop.AddStartupRoutine("probe", [&] { startup = true; });
    pui::Button* button = nullptr;
    Ticker* ticker = nullptr;
    host->scenes().RegisterScene("Scenes/Main", [&](platform::SceneManager& s) {
        auto& canvas = s.CreateUIObject("Canvas");
        canvas.AddComponent<pui::Canvas>();
        auto& b = s.CreateUIObject("EnterBtn", &canvas.transform());
        b.rectTransform()->SetSizeDelta({300, 100});
        b.AddComponent<pui::Image>();
        button = &b.AddComponent<pui::Button>();
        button->onClick.AddListener([&] { log.push_back("click"); });
        ticker = &s.CreateObject("Ticker").AddComponent<Ticker>();
        ticker->log = &log;
    });
    host->scenes().RegisterScene("Scenes/Asset", [](platform::SceneManager&) {});
    EXPECT_FALSE(startup);
    ASSERT_TRUE(host->scenes().LoadSceneNow("Main").ok());
    EXPECT_TRUE(startup);

    // The canvas follows the frame loop's screen: the button sits at the screen centre.
    host->input().Press(0, {540, 960});
    loop.StepFrame(0.3f);
    host->input().Release(0);
    loop.StepFrame(0.3f);
    EXPECT_EQ(log, (std::vector<std::string>{"click"}));
    platform::TaskHandle<> handle = ticker->handle;
    host->scenes().LoadScene("Asset");
    loop.StepFrame(0.3f);  // 0.9 s: the task ticks, then the load runs at the end of the frame
    EXPECT_EQ(log.back(), "tick 1");
    loop.StepFrame(0.3f);
    loop.StepFrame(0.3f);  // 1.5 s: a second tick would be due, but the screen is gone
    EXPECT_EQ(log.back(), "tick 1");
    EXPECT_EQ(handle.Status(), platform::TaskStatus::CANCELLED);
    EXPECT_EQ(host->scenes().activeScene(), "Scenes/Asset");
}

}  // namespace
