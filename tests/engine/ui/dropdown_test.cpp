// Dropdowns: the open list is drawn over the screen, and tapping a row chooses it.
#include "platform/ui/dropdown.h"

#include <gtest/gtest.h>

#include "engine/scene/scene_runtime.h"
#include "engine/ui/event_system.h"
#include "engine/ui/touch_input.h"
#include "platform/ui/canvas.h"

namespace {

namespace pui = platform::ui;

// Opens a dropdown with a simulated tap, checks where its rows lie, then taps one and checks the
// value, the callback and the closed list. Each tap goes through the input source and the event
// system before the scene's phases run, so the whole path is exercised. A large image added later
// shares the list's area, which shows which of the two is on top.
TEST(DropdownTest, TheOpenListHangsBelowTheCaptionOverEverythingAndATapChooses) {
    engine::scene::SceneRuntime scene;
    engine::ui::TouchInput input;
    engine::ui::EventSystem events(scene, input);
    auto& canvasObject = scene.CreateUIObject("Canvas");
    canvasObject.AddComponent<pui::Canvas>().SetScreenSize({1080, 1920});
    auto& object = scene.CreateUIObject("SentenceDropdown", &canvasObject.transform());
    object.rectTransform()->SetSizeDelta({600, 100});
    object.rectTransform()->SetPosition({540, 1500, 0});  // bottom edge at y = 1450
    object.AddComponent<pui::Image>();
    auto& dropdown = object.AddComponent<pui::Dropdown>();
    dropdown.rowHeight = 80.0f;
    dropdown.AddOptions({"first", "second", "third"});
    // A later sibling that the list must still cover.
    auto& below = scene.CreateUIObject("Below", &canvasObject.transform());
    // Spans y 900 to 1500, behind all three rows and the lower half of the caption.
    below.rectTransform()->SetSizeDelta({1080, 600});
    below.rectTransform()->SetPosition({540, 1200, 0});
    below.AddComponent<pui::Image>();
    std::vector<int> chosen;
    dropdown.onValueChanged.AddListener([&](int v) { chosen.push_back(v); });
    auto frame = [&] {
        input.BeginFrame();
        events.Process();
        for (auto phase : {platform::FramePhase::UPDATE, platform::FramePhase::LATE_UPDATE,
                     platform::FramePhase::AFTER_RENDER}) {
            scene.RunPhase(phase);
        }
    };
    auto tap = [&](platform::Vector2 at) {
        // Press and release are both given before the first of the two frames.
        input.Press(0, at);
        input.Release(0);
        frame();
        frame();
    };

    // At y = 1520 only the caption is hit, since the other image ends at 1500.
    tap({540, 1520});
    ASSERT_TRUE(dropdown.isExpanded());
    ASSERT_NE(dropdown.list(), nullptr);
    EXPECT_EQ(dropdown.list()->transform().childCount(), 3u);
    // Rows of 80 from the caption's bottom edge down: "third" spans y 1210 ... 1290.
    EXPECT_EQ(events.Raycast({540, 1250})->name(), "Item 2");
    tap({540, 1250});
    EXPECT_FALSE(dropdown.isExpanded());
    EXPECT_EQ(dropdown.value(), 2);
    EXPECT_EQ(chosen, std::vector<int>{2});
    EXPECT_EQ(scene.FindObject("Dropdown List"), nullptr);
    // With the list gone, the same point reaches the image behind it.
    EXPECT_EQ(events.Raycast({540, 1250})->name(), "Below");
}

}  // namespace
