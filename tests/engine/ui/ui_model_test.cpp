// Rectangles, canvas scaling, toggles in groups, inputs, dropdowns, fitters and touches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scene/scene_runtime.h"
#include "engine/ui/layout_group.h"
#include "engine/ui/touch_input.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dropdown.h"
#include "platform/ui/input_field.h"
#include "platform/ui/layout.h"
#include "platform/ui/toggle.h"

namespace {

using platform::Vector2;
using platform::Vector3;
namespace pui = platform::ui;

// Tests the UI model on a bare scene, with no frame loop or event system. Most tests build a few
// objects, set properties and read the result straight back, which shows that rectangles, toggles
// and fitter modes update without a frame. Layout groups and content fitters take effect through
// an explicit Apply, and removing a destroyed toggle needs a scene phase to run. World coordinates
// have y pointing up, so positions given from the top are subtracted from the screen height or
// come out negative. The touch test has no scene and steps the input frame by frame.
void ExpectNear(Vector3 a, Vector3 b) {
    EXPECT_NEAR(a.x, b.x, 1e-3f);
    EXPECT_NEAR(a.y, b.y, 1e-3f);
    EXPECT_NEAR(a.z, b.z, 1e-3f);
}

class UiModelTest : public ::testing::Test {
protected:
    engine::scene::SceneRuntime scene;
};

TEST_F(UiModelTest, RectanglesFollowAnchorsPivotAndCanvasScale) {
    auto& canvasObject = scene.CreateUIObject("Canvas");
    auto& scaler = canvasObject.AddComponent<pui::CanvasScaler>();
    scaler.uiScaleMode = pui::ScaleMode::SCALE_WITH_SCREEN_SIZE;
    scaler.referenceResolution = {1080, 1920};
    // At 1 the scale follows the height alone: 3120 / 1920 = 1.625. The width would give 1440 /
    // 1080, about 1.333.
    scaler.matchWidthOrHeight = 1.0f;
    auto& canvas = canvasObject.AddComponent<pui::Canvas>();
    canvas.SetScreenSize({1440, 3120});
    EXPECT_NEAR(canvas.scaleFactor(), 3120.0f / 1920.0f, 1e-5f);
    // The canvas rectangle is in canvas units, not pixels: 3120 / 1.625 gives back the reference
    // height.
    EXPECT_NEAR(canvasObject.rectTransform()->rect().height, 1920.0f, 1e-3f);

    // A tile anchored at the top centre with its pivot on its top edge.
    auto& tile = scene.CreateUIObject("Assets_0", &canvasObject.transform());
    auto* rect = tile.rectTransform();
    // Both anchors at one point make the size delta the actual size; with anchors apart it is
    // added to the stretched size, as for the child below.
    rect->SetAnchors({0.5f, 1.0f});
    rect->SetPivot({0.5f, 1.0f});
    rect->SetSizeDelta({470, 610});
    rect->SetAnchoredPosition({-250, -100});
    // Corner 0 is bottom left, 1 top left and 3 bottom right, in screen pixels.
    auto corners = rect->GetWorldCorners();
    float s = canvas.scaleFactor();
    // Top edge 100 units below the screen top, centre 250 units left of the middle.
    ExpectNear(corners[1], {720 + (-250 - 235) * s, 3120 - 100 * s, 0});
    // 720 is half the screen width and 235 half the tile's. With a scale of 1.625 the corner is at
    // x = 720 - 15 x 1.625 = 695.625 and y = 3120 - 710 x 1.625 = 1966.25.
    ExpectNear(corners[3], {720 + (-250 + 235) * s, 3120 - (100 + 610) * s, 0});

    // A stretched child fills its parent minus the offsets.
    auto& fill = scene.CreateUIObject("fill", &tile.transform());
    fill.rectTransform()->SetAnchorMin({0, 0});
    fill.rectTransform()->SetAnchorMax({1, 1});
    // With the anchors on the parent's corners this is the difference from the parent's size: 470
    // - 20 = 450 wide.
    fill.rectTransform()->SetSizeDelta({-20, -20});
    EXPECT_NEAR(fill.rectTransform()->rect().width, 450.0f, 1e-3f);
    // Resizing the parent moves and resizes the child.
    rect->SetSizeDelta({470, 400});
    // 400 - 20: the child follows the parent's new height although nothing was set on the child.
    EXPECT_NEAR(fill.rectTransform()->rect().height, 380.0f, 1e-3f);
    // The 20 units are shared between opposite sides, so the child's corner lies 10 units, times
    // the scale, inside the parent's.
    ExpectNear(fill.rectTransform()->GetWorldCorners()[0],
            rect->GetWorldCorners()[0] + Vector3(10 * s, 10 * s, 0));

    // Screen points map back into the rectangle, its pivot at the origin.
    Vector3 topLeft = rect->GetWorldCorners()[1];
    Vector2 local = rect->ScreenPointToLocalPoint({topLeft.x, topLeft.y});
    // The pivot is in the middle of the top edge, so the top left corner is half the width, 470 /
    // 2, to its left and at height 0.
    EXPECT_NEAR(local.x, -235.0f, 1e-2f);
    EXPECT_NEAR(local.y, 0.0f, 1e-2f);
    // Axis 1 is the vertical one; the call fixes the resulting height whatever the anchors are.
    rect->SetSizeWithCurrentAnchors(1, 123.0f);
    EXPECT_NEAR(rect->rect().height, 123.0f, 1e-4f);
}

TEST_F(UiModelTest, ScreenPointsMapIntoAScaledRotatedRectangle) {
    auto& canvasObject = scene.CreateUIObject("Canvas");
    auto& scaler = canvasObject.AddComponent<pui::CanvasScaler>();
    scaler.uiScaleMode = pui::ScaleMode::SCALE_WITH_SCREEN_SIZE;
    scaler.referenceResolution = {540, 960};  // two pixels per canvas unit on 1080 x 1920
    auto& canvas = canvasObject.AddComponent<pui::Canvas>();
    canvas.SetScreenSize({1080, 1920});
    // Width and height both give a ratio of 2, so the match setting can't affect this test.
    ASSERT_NEAR(canvas.scaleFactor(), 2.0f, 1e-5f);
    auto& pad = scene.CreateUIObject("Pad", &canvasObject.transform());
    pad.rectTransform()->SetSizeDelta({200, 100});
    // The pad's centre is the screen centre; its right edge is 100 units = 200 px away.
    Vector2 local = pad.rectTransform()->ScreenPointToLocalPoint({540 + 200, 960});
    EXPECT_NEAR(local.x, 100.0f, 1e-3f);
    EXPECT_NEAR(local.y, 0.0f, 1e-3f);
    // The pad reaches 200 px sideways and 100 px up from the centre, so this point is one pixel
    // inside on both axes and the next one a pixel outside.
    EXPECT_TRUE(pad.rectTransform()->ContainsScreenPoint({540 + 199, 960 + 99}));
    EXPECT_FALSE(pad.rectTransform()->ContainsScreenPoint({540 + 201, 960}));
    // Turned by 90 degrees about z, the pad's +x points up the screen.
    pad.rectTransform()->SetLocalEulerAngles({0, 0, 90});
    // 200 px above the centre, which the turned pad sees as 100 units along its own x axis.
    local = pad.rectTransform()->ScreenPointToLocalPoint({540, 960 + 200});
    EXPECT_NEAR(local.x, 100.0f, 1e-3f);
    EXPECT_NEAR(local.y, 0.0f, 1e-3f);
}

TEST_F(UiModelTest, ToggleGroupHandlersSwitchEachOtherOffAndReenterHarmlessly) {
    auto& root = scene.CreateUIObject("Toggles");
    auto& group = root.AddComponent<pui::ToggleGroup>();
    group.allowSwitchOff = true;
    std::vector<pui::Toggle*> toggles;
    std::vector<std::string> calls;
    for (int i = 0; i < 3; ++i) {
        auto& go = scene.CreateUIObject("t" + std::to_string(i), &root.transform());
        auto& t = go.AddComponent<pui::Toggle>();
        // Switched off silently and before any listener or group is attached, so the recorded
        // calls start from a known state.
        t.SetIsOnWithoutNotify(false);
        toggles.push_back(&t);
    }
    // Handlers in the style of the sign-in screen: act only when switched on, and switch the
    // others off themselves (which re-enters the handlers with false).
    for (int i = 0; i < 3; ++i) {
        // The index is captured by value because each handler has to keep its own; the vectors are
        // captured by reference and outlive the calls made here.
        toggles[static_cast<std::size_t>(i)]->onValueChanged.AddListener([&, i](bool on) {
            calls.push_back(std::to_string(i) + (on ? "+" : "-"));
            // Ends the re-entry: a handler called with false returns before it touches the other
            // toggles, so the nesting goes one level deep.
            if (!on) return;
            for (int j = 0; j < 3; ++j) {
                if (j != i) toggles[static_cast<std::size_t>(j)]->SetIsOn(false);
            }
        });
    }
    toggles[0]->SetIsOn(true);
    toggles[1]->SetIsOn(true);
    // Switching 0 on records "0+"; its handler sets 1 and 2 off, but they are off already and stay
    // silent. Switching 1 on records "1+", and the nested call that turns 0 off adds "0-".
    EXPECT_EQ(calls, (std::vector<std::string>{"0+", "1+", "0-"}));
    EXPECT_FALSE(toggles[0]->isOn());
    EXPECT_TRUE(toggles[1]->isOn());

    // In a group the group itself switches the others off.
    calls.clear();
    // Just one toggle is on at this point, so joining the group switches none off and records no
    // calls.
    for (auto* t : toggles) t->SetGroup(&group);
    // The handler of toggle 2 still tries to switch the others off, but by then the group has done
    // so and nothing more is reported.
    toggles[2]->SetIsOn(true);
    EXPECT_FALSE(toggles[1]->isOn());
    EXPECT_EQ(calls.front(), "1-");  // the others go off before the new one reports
    EXPECT_EQ(calls[1], "2+");
    // Without switch-off the last one on stays on.
    group.allowSwitchOff = false;
    calls.clear();
    // The group refuses to lose its last active toggle, and does so without calling the handlers.
    toggles[2]->SetIsOn(false);
    EXPECT_TRUE(toggles[2]->isOn());
    EXPECT_TRUE(calls.empty());
}

TEST_F(UiModelTest, ToggleGroupMembershipSurvivesDestructionAndCopies) {
    auto& root = scene.CreateTemplate("Row", true);
    auto& group = root.AddComponent<pui::ToggleGroup>();
    auto& a = scene.CreateUIObject("a", &root.transform()).AddComponent<pui::Toggle>();
    auto& b = scene.CreateUIObject("b", &root.transform()).AddComponent<pui::Toggle>();
    a.SetGroup(&group);
    b.SetGroup(&group);  // b starts on, so a goes off
    EXPECT_FALSE(a.isOn());
    // The copy is a full set of its own: its toggles must refer to the copied group, not to the
    // template's.
    auto& copy = scene.Instantiate(root);
    auto* copyGroup = copy.GetComponent<pui::ToggleGroup>();
    auto* copyA = copy.Find("a")->GetComponent<pui::Toggle>();
    ASSERT_NE(copyGroup, nullptr);
    EXPECT_EQ(copyA->group(), copyGroup);
    // Two in each group: the copied toggles registered with their own group and did not add
    // themselves to the template's.
    EXPECT_EQ(copyGroup->toggles().size(), 2u);
    EXPECT_EQ(group.toggles().size(), 2u);
    scene.Destroy(*copy.Find("b"));
    // Completes the destruction; the group's member count is read after this phase, not straight
    // after Destroy.
    scene.RunPhase(platform::FramePhase::AFTER_RENDER);
    EXPECT_EQ(copyGroup->toggles().size(), 1u);
    copyA->SetIsOn(true);  // no dangling member is touched
    EXPECT_TRUE(copyA->isOn());
}

TEST_F(UiModelTest, InputFieldAndDropdownRaiseChangesOnlyWhenTheValueChanges) {
    auto& go = scene.CreateUIObject("field");
    auto& shown = scene.CreateUIObject("text", &go.transform()).AddComponent<pui::Text>();
    auto& field = go.AddComponent<pui::InputField>();
    field.SetTextComponent(&shown);
    std::vector<std::string> changes;
    field.onValueChanged.AddListener([&](const std::string& t) { changes.push_back(t); });
    field.SetContentType(pui::ContentType::PASSWORD);
    // Counts characters, not bytes: "pässword" is cut to "päss", which takes five bytes.
    field.SetCharacterLimit(4);
    field.SetText("pässword");
    // Equal to what the cut text already is, so no second change is raised.
    field.SetText("päss");
    EXPECT_EQ(field.text(), "päss");
    // Four asterisks for four characters, though the text has five bytes.
    EXPECT_EQ(shown.text(), "****");
    EXPECT_EQ(changes, (std::vector<std::string>{"päss"}));

    auto& dropdown = scene.CreateUIObject("dd").AddComponent<pui::Dropdown>();
    auto& caption = scene.CreateUIObject("caption").AddComponent<pui::Text>();
    dropdown.SetCaptionText(&caption);
    std::vector<int> values;
    dropdown.onValueChanged.AddListener([&](int v) { values.push_back(v); });
    // The first options put entry 0 in the caption but raise no change, as the list of values
    // checked below shows.
    dropdown.AddOptions(std::vector<std::string>{"first", "second", "third"});
    EXPECT_EQ(caption.text(), "first");
    dropdown.SetValue(2);
    dropdown.SetValue(2);
    dropdown.SetValue(99);  // clamped to the last option: no change
    dropdown.Select(1);
    // Of the four calls two raise a change: the first SetValue(2) and Select(1). The repeated 2
    // and the 99, clamped to 2, leave the value as it was.
    EXPECT_EQ(values, (std::vector<int>{2, 1}));
    EXPECT_EQ(caption.text(), "second");
    dropdown.ClearOptions();
    // Clearing brings the value back to 0 and empties the caption, so neither keeps pointing at a
    // removed option.
    EXPECT_EQ(dropdown.value(), 0);
    EXPECT_EQ(caption.text(), "");
}

TEST_F(UiModelTest, AspectRatioFitterModes) {
    auto& parent = scene.CreateUIObject("view");
    parent.rectTransform()->SetSizeDelta({1000, 500});
    auto& child = scene.CreateUIObject("picture", &parent.transform());
    child.rectTransform()->SetSizeDelta({200, 10});
    auto& fitter = child.AddComponent<pui::AspectRatioFitter>();
    struct Case {
        pui::AspectMode mode;
        float ratio;
        Vector2 size;
    };
    // The ratio is width over height, and the parent is 1000 x 500. Fitting at 4 is limited by the
    // width, so the height is 1000 / 4 = 250; enveloping at 4 must fill the height, so the width
    // is 500 x 4 = 2000. The last two modes start from 300 x 100 and keep one side: 300 / 2 = 150
    // and 100 x 0.5 = 50.
    const Case cases[] = {
            {pui::AspectMode::FIT_IN_PARENT, 1.0f, {500, 500}},
            {pui::AspectMode::FIT_IN_PARENT, 4.0f, {1000, 250}},
            {pui::AspectMode::ENVELOPE_PARENT, 1.0f, {1000, 1000}},
            {pui::AspectMode::ENVELOPE_PARENT, 4.0f, {2000, 500}},
            {pui::AspectMode::WIDTH_CONTROLS_HEIGHT, 2.0f, {300, 150}},
            {pui::AspectMode::HEIGHT_CONTROLS_WIDTH, 0.5f, {50, 100}},
    };
    for (const auto& c : cases) {
        // Turned off first, so that the previous mode can't act on the anchors, size and ratio
        // being reset below.
        fitter.SetAspectMode(pui::AspectMode::NONE);
        child.rectTransform()->SetAnchors({0.5f, 0.5f});
        child.rectTransform()->SetSizeDelta({300, 100});
        fitter.SetAspectRatio(c.ratio);
        // Set last, once the starting size and ratio are in place; the size is read right after it
        // without a frame.
        fitter.SetAspectMode(c.mode);
        auto r = child.rectTransform()->rect();
        EXPECT_NEAR(r.width, c.size.x, 1e-3f) << static_cast<int>(c.mode) << " " << c.ratio;
        EXPECT_NEAR(r.height, c.size.y, 1e-3f) << static_cast<int>(c.mode) << " " << c.ratio;
    }
    fitter.SetAspectRatio(-1.0f);  // ignored
    // Still the 50 of the last case, as a negative ratio leaves both the setting and the size
    // alone.
    EXPECT_NEAR(child.rectTransform()->rect().width, 50.0f, 1e-3f);
}

TEST_F(UiModelTest, LayoutGroupsStackChildrenAndFittersFollowThem) {
    auto& list = scene.CreateUIObject("parent");
    list.rectTransform()->SetSizeDelta({600, 1000});
    // With this pivot the corner checks read directly as distances from the list's edges, negative
    // going down.
    list.rectTransform()->SetPivot({0.0f, 1.0f});  // top-left corner at the origin
    auto& group = list.AddComponent<engine::ui::LayoutGroup>();
    // Left, right, top, bottom. The first row starts at (30, -20), and the right and bottom values
    // enter the preferred size.
    group.padding = {30, 10, 20, 40};
    group.spacing = 10;
    std::vector<platform::RectTransform*> rows;
    for (float height : {100.0f, 150.0f, 100.0f}) {
        auto& row = scene.CreateUIObject("row", &list.transform());
        row.rectTransform()->SetSizeDelta({200, height});
        row.AddComponent<engine::ui::LayoutElement>().preferredHeight = height;
        rows.push_back(row.rectTransform());
    }
    auto hidden = &scene.CreateUIObject("hidden", &list.transform());
    hidden->SetActive(false);
    // The height is far out of line with the rows, so counting the inactive child would be plain
    // in the preferred size.
    hidden->rectTransform()->SetSizeDelta({10, 999});
    group.Apply();
    auto topLeft = [](platform::RectTransform* r) {
        Vector3 c = r->GetWorldCorners()[1];
        return Vector2(c.x, c.y);
    };
    EXPECT_EQ(topLeft(rows[0]), Vector2(30, -20));
    EXPECT_EQ(topLeft(rows[1]), Vector2(30, -130));
    // Each row starts below the previous one and the spacing: -20 - 100 - 10 = -130, then -130 -
    // 150 - 10 = -290.
    EXPECT_EQ(topLeft(rows[2]), Vector2(30, -290));
    // Width is 30 + 200 + 10 = 240. Height is 20 + 100 + 10 + 150 + 10 + 100 + 40 = 430, with
    // spacing between rows but not after the last.
    EXPECT_EQ(group.preferredSize(), Vector2(240, 430));

    // Centred columns, children stretched across, the last row kept at its hinted height.
    group.childAlignment = pui::TextAnchor::UPPER_CENTER;
    // Changes the hint, not the rectangle; it shows in the row's size once the group controls
    // child heights.
    rows[0]->gameObject().GetComponent<engine::ui::LayoutElement>()->preferredHeight = 60;
    group.Apply();
    // The padding leaves 600 - 30 - 10 = 560, so a row 200 wide gets 180 on its left and starts at
    // x = 210.
    EXPECT_EQ(topLeft(rows[0]), Vector2(30 + (560 - 200) / 2.0f, -20));
    group.controlChildWidth = group.controlChildHeight = group.childForceExpandWidth = true;
    group.Apply();
    // The width now fills the free 560 and the height comes from the hint of 60.
    EXPECT_EQ(rows[0]->rect().size(), Vector2(560, 60));
    // Moves up because the first row shrank: -20 - 60 - 10 = -90.
    EXPECT_EQ(topLeft(rows[1]), Vector2(30, -90));

    // The fitter sizes the list to its rows.
    auto& fitter = list.AddComponent<engine::ui::ContentSizeFitter>();
    // Just the vertical fit is set, so the list keeps its width of 600, which the row of shares
    // below relies on.
    fitter.verticalFit = engine::ui::ContentSizeFitter::FitMode::PREFERRED_SIZE;
    fitter.Apply();
    // Top padding, the three rows with two gaps, and bottom padding: 390 in all.
    EXPECT_NEAR(list.rectTransform()->rect().height, 20 + 60 + 10 + 150 + 10 + 100 + 40, 1e-3f);

    // A row of equal shares: without width hints the children share the free width.
    group.axis = engine::ui::LayoutGroup::Axis::HORIZONTAL;
    // Heights are left alone from here on; control and expansion of the width are still on from
    // above.
    group.childForceExpandHeight = false;
    group.controlChildHeight = false;
    group.Apply();
    // Two gaps of 10 come off the 560 first, so each of the three children gets 180 and the third
    // starts at 30 + 2 x 190 = 410.
    float share = (560.0f - 20.0f) / 3.0f;
    EXPECT_NEAR(rows[2]->rect().width, share, 1e-3f);
    EXPECT_NEAR(topLeft(rows[2]).x, 30 + 2 * (share + 10), 1e-3f);
}

TEST(TouchInputTest, EveryPressReportsBeganMovedAndEndedInSeparateFrames) {
    engine::ui::TouchInput input;
    // The whole gesture of finger 0, from press to release, is queued before the first frame; no
    // phase may be lost or merged because of that.
    input.Press(0, {10, 10});
    input.Move(0, {15, 10});
    input.Move(0, {20, 12});
    input.Press(1, {100, 100});
    input.Release(0);
    input.BeginFrame();
    // The release is already queued, yet finger 0 still counts and reports BEGAN in this frame.
    ASSERT_EQ(input.touchCount(), 2);
    EXPECT_EQ(input.GetTouch(0).phase, platform::TouchPhase::BEGAN);
    EXPECT_EQ(input.GetTouch(1).fingerId, 1);
    input.BeginFrame();
    EXPECT_EQ(input.GetTouch(0).phase, platform::TouchPhase::MOVED);
    // From (10, 10) to (20, 12), passing (15, 10), in a single report.
    EXPECT_EQ(input.GetTouch(0).deltaPosition, Vector2(10, 2));  // both moves summed
    EXPECT_EQ(input.GetTouch(1).phase, platform::TouchPhase::STATIONARY);
    input.BeginFrame();
    // The release comes a frame after the movement, so code that polls once per frame sees both.
    EXPECT_EQ(input.GetTouch(0).phase, platform::TouchPhase::ENDED);
    input.BeginFrame();
    ASSERT_EQ(input.touchCount(), 1);
    // The ended touch is gone after its one frame and finger 1 moves down to index 0: an index is
    // a position in the list, not a finger id.
    EXPECT_EQ(input.GetTouch(0).fingerId, 1);
    EXPECT_THROW(input.GetTouch(1), std::out_of_range);
    input.Move(7, {1, 1});  // a finger that is not down
    input.BeginFrame();
    // The move of the unknown finger is dropped and does not start a touch.
    EXPECT_EQ(input.touchCount(), 1);
}

}  // namespace
