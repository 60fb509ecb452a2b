// Touches reach the right element: top-most, active, interactable; drags, masks, canvases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/scene/scene_runtime.h"
#include "engine/ui/event_system.h"
#include "engine/ui/touch_input.h"
#include "platform/ui/canvas.h"
#include "platform/ui/event_system.h"
#include "platform/ui/graphic.h"
#include "platform/ui/input_field.h"
#include "platform/ui/layout.h"
#include "platform/ui/scroll_rect.h"
#include "platform/ui/selectable.h"

namespace {

using platform::FramePhase;
using platform::Vector2;
namespace pui = platform::ui;

// Feeds simulated touches, typing and wheel notches to the event system and checks which element
// of a small scene responds. A test gives input to the input source and then calls Frame, which
// starts the input frame, dispatches the events and runs the scene's phases, in that order.
// Buttons from AddButton add their name to a shared list when clicked, so a test can compare both
// the order and the number of clicks. Raycasts are queried directly where the element hit matters
// more than the click.
class PointerDispatchTest : public ::testing::Test {
protected:
    PointerDispatchTest() : events(scene, input) {
        auto& canvasObject = scene.CreateUIObject("Canvas");
        canvasObject.AddComponent<pui::Canvas>().SetScreenSize({1080, 1920});
        canvas = &canvasObject.transform();
    }

    // A button of `size` centred at `centre` (screen pixels; the canvas is 1:1).
    pui::Button& AddButton(const std::string& name, Vector2 centre, Vector2 size,
            platform::Transform* parent = nullptr) {
        // Without a parent the button goes on the fixture's canvas, and later siblings lie over
        // earlier ones.
        auto& go = scene.CreateUIObject(name, parent ? parent : canvas);
        go.rectTransform()->SetSizeDelta(size);
        go.rectTransform()->SetPosition({centre, 0});
        // The image is what a raycast hits; tests switch its raycast flag to let touches through
        // the button.
        auto& image = go.AddComponent<pui::Image>();
        auto& button = go.AddComponent<pui::Button>();
        button.SetTargetGraphic(&image);
        // The name is captured by copy because the listener outlives the reference parameter.
        button.onClick.AddListener([this, name] { clicks.push_back(name); });
        return button;
    }

    void Frame() {
        // BeginFrame has to precede Process, which dispatches this frame's input; the phases then
        // run on a scene that has already seen the events.
        input.BeginFrame();
        events.Process();
        for (auto phase : {FramePhase::UPDATE, FramePhase::LATE_UPDATE, FramePhase::AFTER_RENDER}) {
            scene.RunPhase(phase);
        }
    }
    void Tap(Vector2 at) {
        // The press and release share one frame, and a second frame follows before the caller
        // checks anything.
        input.Press(0, at);
        input.Release(0);
        Frame();
        Frame();
    }

    // Members are constructed in this order and destroyed in reverse. The event system is built on
    // the scene and the input, so it must stay declared after both.
    engine::scene::SceneRuntime scene;
    engine::ui::TouchInput input;
    engine::ui::EventSystem events;
    platform::Transform* canvas = nullptr;
    std::vector<std::string> clicks;
};

TEST_F(PointerDispatchTest, TapClicksTheTopMostButtonUnderTheFinger) {
    // Below spans x 340 to 740 and Above 440 to 640, so a tap at x = 400 can reach only Below.
    AddButton("Below", {540, 960}, {400, 400});
    AddButton("Above", {540, 960}, {200, 200});  // later sibling: drawn over Below
    Tap({540, 960});
    Tap({400, 960});  // outside Above, inside Below
    Tap({100, 100});  // over nothing
    EXPECT_EQ(clicks, (std::vector<std::string>{"Above", "Below"}));
    // RaycastAll also returns the covered button, though only the top one is clicked.
    EXPECT_EQ(events.RaycastAll({540, 960}).size(), 2u);
}

TEST_F(PointerDispatchTest, InactiveAndDisabledElementsAreSkippedNonInteractableBlocks) {
    AddButton("Below", {540, 960}, {400, 400});
    auto& above = AddButton("Above", {540, 960}, {200, 200});
    // An inactive object takes no part in raycasts, so the first tap falls through to Below.
    above.gameObject().SetActive(false);
    Tap({540, 960});
    above.gameObject().SetActive(true);
    // The object is active again, but its image ignores raycasts, so the second tap falls through
    // as well.
    above.gameObject().GetComponent<pui::Image>()->SetRaycastTarget(false);
    Tap({540, 960});
    above.gameObject().GetComponent<pui::Image>()->SetRaycastTarget(true);
    // Unlike the two states above, this leaves the image a raycast target: the button still takes
    // the touch and hides Below from it.
    above.SetInteractable(false);
    Tap({540, 960});  // the disabled button is on top: nothing is clicked
    EXPECT_EQ(clicks, (std::vector<std::string>{"Below", "Below"}));
}

TEST_F(PointerDispatchTest, ReleaseOutsideThePressedButtonDoesNotClick) {
    AddButton("A", {300, 300}, {200, 200});
    AddButton("B", {800, 300}, {200, 200});
    input.Press(0, {300, 300});
    Frame();
    // A spans x 200 to 400 and B 700 to 900. The finger goes down on one and up on the other, and
    // neither counts as clicked.
    input.Move(0, {800, 300});
    Frame();
    input.Release(0);
    Frame();
    EXPECT_TRUE(clicks.empty());
}

TEST_F(PointerDispatchTest, ChildWithoutHandlerRoutesToItsButtonAndMasksClip) {
    auto& button = AddButton("Tile", {540, 960}, {200, 200});
    // The mask spans y 860 to 1060 and the picture inside it 660 to 1260, so y = 1200 is on the
    // picture but clipped away.
    button.gameObject().AddComponent<pui::Mask>();
    auto& picture = scene.CreateUIObject("ui_image", &button.transform());
    picture.rectTransform()->SetSizeDelta({600, 600});  // larger than the mask
    picture.AddComponent<pui::Image>();
    Tap({540, 960});
    // The raycast reports the picture itself; the click then goes to its parent, the nearest
    // object with a handler.
    EXPECT_EQ(events.Raycast({540, 960}), &picture);
    EXPECT_EQ(events.Raycast({540, 1200}), nullptr);  // inside the picture, outside the mask
    EXPECT_EQ(clicks, (std::vector<std::string>{"Tile"}));
}

TEST_F(PointerDispatchTest, CanvasOffAndSortingOrderDecideWhichCanvasTakesTheTouch) {
    AddButton("Back", {540, 960}, {300, 300});
    // Created without a parent, this is a second root canvas. Front has the same place and size as
    // Back, so only the canvases decide which one is clicked.
    auto& overlayObject = scene.CreateUIObject("Overlay");
    auto& overlay = overlayObject.AddComponent<pui::Canvas>();
    overlay.SetScreenSize({1080, 1920});
    overlay.sortingOrder = -1;  // created later but drawn below
    AddButton("Front", {540, 960}, {300, 300}, &overlayObject.transform());
    Tap({540, 960});
    overlay.sortingOrder = 1;
    Tap({540, 960});
    // A disabled canvas takes no touches even with the higher sorting order, so Back is reached
    // again.
    overlay.SetEnabled(false);
    Tap({540, 960});
    EXPECT_EQ(clicks, (std::vector<std::string>{"Back", "Front", "Back"}));
}

// Records pointer and drag events of its element.
class PadRecorder : public platform::Component, public pui::DragHandler {
public:
    // One entry for each OnDrag call, so its size is the number of drag events delivered.
    std::vector<Vector2> steps;
    void OnDrag(pui::PointerEventData& data) override {
        data.Use();
        steps.push_back(data.delta);
    }
};

TEST_F(PointerDispatchTest, EventTriggerAndDragFollowTheFinger) {
    auto& surface = scene.CreateUIObject("Surface", canvas);
    // Anchors at opposite corners stretch the surface with the canvas, so the touch positions
    // below all lie on it.
    surface.rectTransform()->SetAnchorMin({0, 0});
    surface.rectTransform()->SetAnchorMax({1, 1});
    surface.AddComponent<pui::Image>();
    auto& pad = surface.AddComponent<PadRecorder>();
    auto& trigger = surface.AddComponent<pui::EventTrigger>();
    bool pressed = false;
    trigger.AddEntry(pui::EventTriggerType::POINTER_DOWN).AddListener([&](pui::PointerEventData&) {
        pressed = true;
    });
    trigger.AddEntry(pui::EventTriggerType::POINTER_UP).AddListener([&](pui::PointerEventData&) {
        pressed = false;
    });
    // The id ties a press, its moves and its release together, so each call for this finger must
    // pass 3.
    input.Press(3, {100, 100});
    Frame();
    EXPECT_TRUE(pressed);
    input.Move(3, {104, 100});  // below the drag threshold
    Frame();
    EXPECT_TRUE(pad.steps.empty());
    input.Move(3, {130, 110});
    Frame();
    input.Move(3, {150, 110});
    Frame();
    EXPECT_TRUE(pressed);  // the trigger also handles drags: the press is kept
    ASSERT_EQ(pad.steps.size(), 2u);
    // Measured from the last position, (104,100), to (130,110). The 4 pixels moved below the
    // threshold are not added; from the press point it would be (30,10).
    EXPECT_EQ(pad.steps[0], Vector2(26, 10));
    EXPECT_EQ(pad.steps[1], Vector2(20, 0));
    input.Release(3);
    Frame();
    EXPECT_FALSE(pressed);
}

TEST_F(PointerDispatchTest, DestroyedPressHolderGetsNoFurtherEvents) {
    auto& button = AddButton("Gone", {540, 960}, {200, 200});
    input.Press(0, {540, 960});
    Frame();
    // Destruction is deferred, so the object lasts until the next Frame ends. After that the
    // button reference must not be used, and the release has to cope with a press whose holder is
    // gone.
    scene.Destroy(button.gameObject());
    Frame();  // destroyed at the end of this frame
    input.Release(0);
    Frame();
    EXPECT_TRUE(clicks.empty());
}

TEST_F(PointerDispatchTest, TappedInputFieldReceivesTyping) {
    auto& go = scene.CreateUIObject("inputEmail", canvas);
    go.rectTransform()->SetSizeDelta({400, 100});
    go.rectTransform()->SetPosition({540, 960, 0});
    go.AddComponent<pui::Image>();
    auto& field = go.AddComponent<pui::InputField>();
    std::vector<std::string> changes;
    field.onValueChanged.AddListener([&](const std::string& t) { changes.push_back(t); });
    // Text typed while no field has focus is dropped, not kept for the field focused next;
    // otherwise it would show up in the text below.
    input.Type("ignored");  // not focused yet
    Tap({540, 960});
    EXPECT_TRUE(field.isFocused());
    // The backspace removes the "b", so the text goes from "ab" to "a" to "ac".
    input.Type("ab\bc");
    Frame();
    EXPECT_EQ(field.text(), "ac");
    Tap({10, 10});  // elsewhere: focus is lost
    EXPECT_FALSE(field.isFocused());
    // Text typed within one frame gives a single notification with the final text, and losing
    // focus adds none.
    EXPECT_EQ(changes, (std::vector<std::string>{"ac"}));
}

}  // namespace

namespace {

TEST_F(PointerDispatchTest, ScrollViewDragsItsContentInBoundsAndCancelsTileClicks) {
    auto& view = scene.CreateUIObject("Scroll View", canvas);
    view.rectTransform()->SetSizeDelta({1000, 1000});  // centred: y from 460 to 1460 px
    view.AddComponent<pui::Image>();
    view.AddComponent<pui::Mask>();
    auto& scroll = view.AddComponent<pui::ScrollRect>();
    scroll.horizontal = false;
    // Without inertia the content stays where the finger leaves it, which the exact 200 expected
    // below relies on.
    scroll.inertia = false;
    auto& content = scene.CreateUIObject("AssetsContent", &view.transform());
    // With anchor and pivot both at the top centre, anchoredPosition.y is how far the content is
    // scrolled up: 0 puts its top edge on the view's top edge.
    content.rectTransform()->SetAnchors({0.5f, 1.0f});
    content.rectTransform()->SetPivot({0.5f, 1.0f});
    content.rectTransform()->SetSizeDelta({1000, 3000});
    scroll.content = content.rectTransform();
    auto& tile = AddButton("Assets_0", {540, 1300}, {400, 200}, &content.transform());
    (void)tile;

    // A drag that starts on the tile scrolls the content up by the finger's movement.
    input.Press(0, {540, 1300});
    Frame();
    input.Move(0, {540, 1350});
    Frame();
    // The finger has now risen from 1300 to 1500, which gives the 200 below. Its 5 pixels sideways
    // are ignored because horizontal is off.
    input.Move(0, {545, 1500});
    Frame();
    input.Release(0);
    Frame();
    EXPECT_TRUE(clicks.empty());
    EXPECT_NEAR(content.rectTransform()->anchoredPosition().y, 200.0f, 1e-3f);
    EXPECT_NEAR(content.rectTransform()->anchoredPosition().x, 0.0f, 1e-3f);

    // Pulling down past the top edge is held at the edge; far up, at the bottom edge.
    scroll.MoveBy({0, -500});
    // 200 - 500 would be -300, so the position is held at 0.
    EXPECT_NEAR(content.rectTransform()->anchoredPosition().y, 0.0f, 1e-3f);
    scroll.MoveBy({0, 5000});
    // The limit is the content's height less the view's, 3000 - 1000 = 2000.
    EXPECT_NEAR(content.rectTransform()->anchoredPosition().y, 2000.0f, 1e-3f);
    // Content shorter than the view rests at the top.
    content.rectTransform()->SetSizeDelta({1000, 300});
    scroll.MoveBy({0, 10});
    // Here 300 - 1000 is negative, which leaves no range to scroll, so the position returns to 0.
    EXPECT_NEAR(content.rectTransform()->anchoredPosition().y, 0.0f, 1e-3f);
}

TEST_F(PointerDispatchTest, MouseWheelScrollsTheViewUnderTheMouseAndTheBarFollows) {
    auto& view = scene.CreateUIObject("Scroll View", canvas);
    view.rectTransform()->SetSizeDelta({1000, 1000});  // centred: y from 460 to 1460 px
    view.AddComponent<pui::Image>();
    auto& scroll = view.AddComponent<pui::ScrollRect>();
    scroll.horizontal = false;
    // One notch moves the content by 100, so three notches down give 300.
    scroll.scrollSensitivity = 100.0f;
    auto& content = scene.CreateUIObject("AssetsContent", &view.transform());
    content.rectTransform()->SetAnchors({0.5f, 1.0f});
    content.rectTransform()->SetPivot({0.5f, 1.0f});
    content.rectTransform()->SetSizeDelta({1000, 4000});
    scroll.content = content.rectTransform();
    auto& track = scene.CreateUIObject("Scrollbar", &view.transform());
    auto& handle = scene.CreateUIObject("Handle", &track.transform());
    // The scroll view moves and sizes the bar through the handle's vertical anchors, which are
    // fractions of the track.
    scroll.verticalScrollbarHandle = handle.rectTransform();
    auto y = [&] { return content.rectTransform()->anchoredPosition().y; };

    // The steps run in order on the same view, so each expected position builds on the step before
    // it.
    struct Step {
        const char* name;
        Vector2 mouse;
        float notches;  // > 0: away from the user
        float expectedY;
    };
    // The position goes 0, 300, 300, 200, 3000, 0. The second mouse position is below the view's
    // lower edge at 460. In the fourth step 200 + 10000 is held at 4000 - 1000 = 3000.
    const Step steps[] = {
            {"down three notches", {540, 960}, -3.0f, 300.0f},
            {"outside the view: nothing", {540, 100}, -3.0f, 300.0f},
            {"up one", {540, 960}, 1.0f, 200.0f},
            {"past the bottom is held at the edge", {540, 960}, -100.0f, 3000.0f},
            {"past the top is held at the edge", {540, 960}, 100.0f, 0.0f},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        input.Scroll(step.mouse, {0.0f, step.notches});
        Frame();
        EXPECT_NEAR(y(), step.expectedY, 1e-3f);
    }
    // A quarter of the content is in view; at the bottom the handle spans the lowest quarter.
    scroll.MoveBy({0, 3000});
    // The handle is read only after a frame has run, so that it reflects the new position.
    Frame();
    EXPECT_TRUE(handle.activeSelf());
    EXPECT_NEAR(handle.rectTransform()->anchorMin().y, 0.0f, 1e-4f);
    // The handle's length is the visible share of the content, 1000 / 4000 = 0.25.
    EXPECT_NEAR(handle.rectTransform()->anchorMax().y, 0.25f, 1e-4f);
    scroll.MoveBy({0, -1500});
    Frame();
    // At 1500 of 3000 the view is halfway. Half of the free 0.75 of the track puts the lower edge
    // at 0.375, and the length of 0.25 brings the upper edge to 0.625.
    EXPECT_NEAR(handle.rectTransform()->anchorMax().y, 0.625f, 1e-4f);
    // Everything fits: no bar.
    content.rectTransform()->SetSizeDelta({1000, 500});
    Frame();
    // Content of 500 fits in a view of 1000, so the handle object itself is switched off.
    EXPECT_FALSE(handle.activeSelf());
}

}  // namespace
