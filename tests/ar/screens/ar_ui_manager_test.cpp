// The plane placement screen on room sessions: where the model goes, the 1.5 m rule, the
// toggles with their tints, reset and back.
#include "ar/plane/ar_ui_manager.h"

#include <gtest/gtest.h>

#include "ar/session/ar_session_driver.h"
#include "platform/scene/scene_manager.h"
#include "platform/scene/transform.h"
#include "platform/ui/graphic.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "tests/ar/screens/ar_screen_fixture.h"

namespace {

using testsupport::ArScreenFixture;

// A room of `planes` seen by a camera at `height` metres pitched `pitch` degrees down.
std::string RoomJson(const std::string& planes, float height, float pitch) {
    // One key at frame 0 keeps the camera still, so expected distances follow from height and
    // pitch alone: 1 m up and 30° down meets the floor at 1 / sin 30° = 2 m.
    return R"({"planes": [)" + planes + R"(], "camera": {"fov_deg": 60, "keys": [
        {"frame": 0, "position": [0, )" +
            std::to_string(height) + R"(, 0], "euler": [)" + std::to_string(pitch) +
            R"(, 0, 0]}]}})";
}

// Level at y = 0 and reaching to z = 4, so the centre ray of that camera lands inside it, at z = 1
// / tan 30° ≈ 1.73.
const std::string FLOOR =
        R"({"name": "floor", "polygon": [[-3, 0, -3], [3, 0, -3], [3, 0, 4], [-3, 0, 4]]})";
// Crossed by the centre ray of a camera 1 m up, 30° down, 0.8 m from the camera.
const std::string TABLE =
        R"({"name": "table", "polygon": [[-0.3, 0.6, 0.5], [0.3, 0.6, 0.5], [0.3, 0.6, 0.9],
                                                          [-0.3, 0.6, 0.9]]})";

// The image is made the button's target graphic because Tint reads the button's colour from there.
// The scene owns the returned button.
platform::ui::Button& MakeButton(ArScreenFixture& f, const std::string& name) {
    auto& object = f.scene.CreateUIObject(name);
    auto& image = object.AddComponent<platform::ui::Image>();
    auto& button = object.AddComponent<platform::ui::Button>();
    button.SetTargetGraphic(&image);
    return button;
}

// Calls the handler directly, with no touch, hit test or frame, so a check right after a click
// sees what the handler itself did.
void Click(platform::ui::Button* button) {
    platform::ui::PointerEventData data;
    button->OnPointerClick(data);
}

// The screen as its scene sets it up, over the fixture's room session.
struct PlacementScreen {
    // Needs a successful OpenRoom first, since it dereferences f.session.
    explicit PlacementScreen(ArScreenFixture& f) {
        auto& origin = f.scene.CreateObject("AR Session Origin");
        auto& camera = f.scene.CreateObject("AR Camera", &origin.transform());
        // The camera is a child of the origin, and the driver and the screen are both given this
        // same camera object.
        origin.AddComponent<ar::ArSessionDriver>(*f.session, f.core().loop()).AR_Camera = &camera;
        auto& arrow = f.scene.CreateObject("AR_ArrowCenter");
        // Starts hidden, so a visible arrow later proves that the screen switched it on.
        arrow.SetActive(false);
        auto& hint = f.scene.CreateUIObject("DesTxet").AddComponent<platform::ui::Text>();
        // The buttons and scene objects are assigned only after AddComponent returns, so they are
        // not yet available while the component is being added. They are all in place before a
        // test steps its first frame.
        screen = &f.scene.CreateObject("ARUIManager")
                          .AddComponent<ar::ARUIManager>(
                                  ar::ARUIManagerContext{.session = *f.session,
                                          .input = f.input,
                                          .loop = f.core().loop(),
                                          .tasks = f.core().tasks(),
                                          .packages = f.packages,
                                          .game = session::GameManager::instance()});
        screen->Btn_Cancel = &MakeButton(f, "Btn_Cancel");
        screen->Btn_Clcik = &MakeButton(f, "Btn_Clcik");
        screen->Btn_Scale = &MakeButton(f, "Btn_Scale");
        screen->Btn_Rotate = &MakeButton(f, "Btn_Rotate");
        screen->Btn_Default = &MakeButton(f, "Btn_Default");
        screen->AR_SessionOrigin = &origin;
        screen->AR_Camera = &camera;
        screen->AR_ArrowCenter = &arrow;
        screen->DesTxet = &hint;
    }

    // Works for buttons from MakeButton, which have a target graphic to read.
    platform::Color Tint(platform::ui::Button* button) const {
        return button->targetGraphic()->color();
    }

    // Owned by the scene, so it must not be used once that scene has been replaced.
    ar::ARUIManager* screen = nullptr;
};

// Straight-line distance from the camera, not distance along the floor; the 1.5 m rule is tested
// on this measure.
float DistanceFromCamera(const ArScreenFixture& f, platform::Vector3 point) {
    return glm::length(point - f.session->CameraPose().position);
}

TEST(ARUIManagerTest, PlacesTheModelOnTheFloorTwoMetresAwayHiddenUntilTheToggle) {
    ArScreenFixture f;
    // With a delay of 3 the first frame has no planes, which lets the test see the searching state
    // before the placement.
    f.OpenRoom(RoomJson(FLOOR, 1.0f, 30.0f), 3);
    f.MakeModel({0.0f, 45.0f, 0.0f});
    PlacementScreen s(f);
    ar::ARUIManager& screen = *s.screen;

    f.Step();  // no planes yet
    EXPECT_EQ(screen.DesTxet->text(), ar::FIND_PLANE_HINT);
    EXPECT_FALSE(screen.AR_ArrowCenter->activeSelf());
    EXPECT_FALSE(screen.isInstantiated);

    // Five frames in all, which is past the detection delay.
    f.Step(4);
    ASSERT_TRUE(screen.isInstantiated);
    EXPECT_EQ(screen.DesTxet->text(), "");
    EXPECT_TRUE(screen.AR_ArrowCenter->activeSelf());
    const platform::Vector3 p = screen.baseObj->transform().position();
    // Camera 1 m up and pitched 30° down: 1 / sin 30° = 2 m along the centre ray.
    EXPECT_NEAR(DistanceFromCamera(f, p), 2.0f, 1e-3f);
    EXPECT_NEAR(p.y, 0.0f, 1e-4f);
    EXPECT_NEAR(glm::length(screen.AR_ArrowCenter->transform().position() - p), 0.0f, 1e-5f);
    // The yaw comes from the template given to MakeModel; it is carried by the base object, not
    // left on the copy alone.
    EXPECT_NEAR(screen.baseObj->transform().eulerAngles().y, 45.0f, 1e-3f);
    // The chain is origin, base object, model copy. Gestures and reset act on the base object, and
    // the copy below it follows.
    EXPECT_EQ(screen.baseObj->transform().parent(), &screen.AR_SessionOrigin->transform());
    ASSERT_NE(screen.instantiatedModel.get(), nullptr);
    // Placing creates the copy but leaves it hidden; until the toggle is clicked only the arrow
    // marks the spot.
    EXPECT_FALSE(screen.instantiatedModel->activeSelf());
    EXPECT_EQ(screen.instantiatedModel->transform().parent(), &screen.baseObj->transform());
    // The centre of the fixture's default 1080 × 1920 screen, so a different default size changes
    // this value.
    EXPECT_EQ(screen.mousePos, platform::Vector2(540.0f, 960.0f));

    // The button is a toggle: this click swaps arrow and plane search for the model, and the next
    // one swaps them back. Both results are checked without a frame in between.
    Click(screen.Btn_Clcik);  // placed
    EXPECT_FALSE(screen.ShowPlane);
    EXPECT_TRUE(screen.instantiatedModel->activeSelf());
    EXPECT_FALSE(screen.AR_ArrowCenter->activeSelf());
    EXPECT_FALSE(f.session->planes().enabled());
    EXPECT_EQ(s.Tint(screen.Btn_Clcik), ar::TINT_ORANGE);
    // Frames keep running after the placement, and the per-frame search must not bring back the
    // arrow or the hint.
    f.Step(3);  // placed: the indicator stays hidden, the hint keeps its text
    EXPECT_FALSE(screen.AR_ArrowCenter->activeSelf());
    EXPECT_EQ(screen.DesTxet->text(), "");

    Click(screen.Btn_Clcik);  // back to searching
    EXPECT_TRUE(screen.ShowPlane);
    EXPECT_FALSE(screen.instantiatedModel->activeSelf());
    EXPECT_TRUE(screen.AR_ArrowCenter->activeSelf());
    EXPECT_TRUE(f.session->planes().enabled());
    EXPECT_EQ(s.Tint(screen.Btn_Clcik), ar::TINT_WHITE);
}

// One room and camera with the expected outcome. `distance` is read only when `placed` is true, so
// the refused cases leave it at 0.
struct RuleCase {
    const char* name;
    std::string planes;
    float height, pitch;
    bool placed;
    float distance;  // of the placement, when placed
};

class PlacementRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(PlacementRuleTest, UsesTheFirstHitFartherThanOneAndAHalfMetres) {
    const RuleCase& c = GetParam();
    ArScreenFixture f;
    f.OpenRoom(RoomJson(c.planes, c.height, c.pitch), 1);
    f.MakeModel();
    PlacementScreen s(f);
    // Four frames against a delay of 1 give detection time to finish, so a missing placement is
    // due to the distance rule and not to missing planes.
    f.Step(4);
    ASSERT_EQ(s.screen->isInstantiated, c.placed);
    // Arrow and hint are opposites: a usable hit shows the arrow and empties the text, otherwise
    // the arrow is hidden and the hint stays.
    EXPECT_EQ(s.screen->AR_ArrowCenter->activeSelf(), c.placed);
    EXPECT_EQ(s.screen->DesTxet->text(), c.placed ? "" : ar::FIND_PLANE_HINT);
    if (c.placed) {
        EXPECT_NEAR(DistanceFromCamera(f, s.screen->baseObj->transform().position()), c.distance,
                1e-3f);
    }
}

INSTANTIATE_TEST_SUITE_P(Rooms, PlacementRuleTest,
        ::testing::Values(RuleCase{"TableAtPointEightIsSkippedForTheFloor", TABLE + "," + FLOOR,
                                  1.0f, 30.0f, true, 2.0f},
                RuleCase{"TableAloneIsTooNear", TABLE, 1.0f, 30.0f, false, 0.0f},
                RuleCase{"ExactlyOneAndAHalfIsSkipped", FLOOR, 1.5f, 90.0f, false, 0.0f},
                RuleCase{"JustBeyondIsUsed", FLOOR, 1.51f, 90.0f, true, 1.51f}),
        [](const ::testing::TestParamInfo<RuleCase>& info) {
            // GoogleTest accepts only letters, digits and underscores here, and the names must be
            // unique within the suite.
            return std::string(info.param.name);
        });

TEST(ARUIManagerTest, TogglesTintResetAndBack) {
    ArScreenFixture f;
    f.OpenRoom(RoomJson(FLOOR, 1.0f, 30.0f), 1);
    f.MakeModel({0.0f, 30.0f, 0.0f});
    PlacementScreen s(f);
    ar::ARUIManager& screen = *s.screen;
    f.Step(3);
    ASSERT_TRUE(screen.isInstantiated);

    Click(screen.Btn_Scale);
    EXPECT_TRUE(screen.canScale);
    EXPECT_EQ(s.Tint(screen.Btn_Scale), ar::TINT_ORANGE);
    EXPECT_EQ(s.Tint(screen.Btn_Rotate), ar::TINT_WHITE);
    // The two toggles are independent: scaling stays on, as the pinch below relies on it.
    Click(screen.Btn_Rotate);
    EXPECT_TRUE(screen.canRotate);
    EXPECT_EQ(s.Tint(screen.Btn_Rotate), ar::TINT_ORANGE);

    // Two fingers spreading by 200 px while the surface is held, then one swiping.
    session::GameManager::instance().IsPressed = true;
    // Position minus movement gives the earlier place: 500 and 600, so 100 px apart, and now 300.
    // The 200 px gained × 0.005 adds 1 to the scale, from 1 to 2.
    f.input.touches = {{0, {400, 900}, {-100, 0}, platform::TouchPhase::MOVED},
            {1, {700, 900}, {100, 0}, platform::TouchPhase::MOVED}};
    f.Step();
    EXPECT_NEAR(screen.baseObj->transform().localScale().x, 2.0f, 1e-4f);
    // A 12 px swipe to the right in a 1/60 s frame turns by -50 × 12 / 60 = -10°, from the
    // template's 30° to 20°.
    f.input.touches = {{0, {500, 900}, {12, 0}, platform::TouchPhase::MOVED}};
    f.Step();
    EXPECT_NEAR(screen.baseObj->transform().eulerAngles().y, 30.0f - 10.0f, 1e-2f);
    session::GameManager::instance().IsPressed = false;
    f.input.touches.clear();

    // After a placement the reset restores the template's yaw of 30°, not 0, along with scale 1.
    Click(screen.Btn_Default);
    EXPECT_EQ(screen.baseObj->transform().localScale(), platform::Vector3(1.0f));
    EXPECT_NEAR(screen.baseObj->transform().eulerAngles().y, 30.0f, 1e-3f);

    Click(screen.Btn_Scale);
    EXPECT_FALSE(screen.canScale);
    EXPECT_EQ(s.Tint(screen.Btn_Scale), ar::TINT_WHITE);

    // Registered before the click, because the back button asks for the scene by this name.
    f.scene.RegisterScene("Scenes/Asset",
            [](platform::SceneManager& scenes) { scenes.CreateObject("Catalogue"); });
    Click(screen.Btn_Cancel);
    // The unload is done within the click, while the new scene is checked after one more frame.
    EXPECT_EQ(f.packages.unloads, 1);
    f.Step();
    EXPECT_EQ(f.scene.activeScene(), "Scenes/Asset");
}

// Covers the state in which the base object exists but no model copy has been made.
TEST(ARUIManagerTest, ResetBeforeThePlacementResetsTheScaleOnly) {
    ArScreenFixture f;
    // A delay of 100 frames keeps planes away for the single frame stepped below.
    f.OpenRoom(RoomJson(FLOOR, 1.0f, 30.0f), 100);
    f.MakeModel({0.0f, 30.0f, 0.0f});
    PlacementScreen s(f);
    f.Step();
    // Scale and yaw are both changed by hand, so the test can tell which of them the reset
    // touches: the scale returns to 1, and the yaw stays at 70° instead of going to the template's
    // 30°.
    s.screen->baseObj->transform().SetLocalScale(platform::Vector3(2.0f));
    s.screen->baseObj->transform().SetEulerAngles({0.0f, 70.0f, 0.0f});
    Click(s.screen->Btn_Default);
    EXPECT_EQ(s.screen->baseObj->transform().localScale(), platform::Vector3(1.0f));
    EXPECT_NEAR(s.screen->baseObj->transform().eulerAngles().y, 70.0f, 1e-3f);
    Click(s.screen->Btn_Clcik);  // no copy yet: only the flag, planes, indicator and tint
    EXPECT_FALSE(s.screen->ShowPlane);
    EXPECT_FALSE(f.session->planes().enabled());
    EXPECT_EQ(s.Tint(s.screen->Btn_Clcik), ar::TINT_ORANGE);
}

}  // namespace
