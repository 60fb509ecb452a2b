// The image tracking screen on a room with the printed picture lying tilted on the floor: the
// library is filled after two frames, the model stands on the picture and stays upright
// while `direction` follows the picture, and the gestures and reset act on every copy.
#include "ar/image_tracking/image_tracking_manager.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "ar/image_tracking/create_it_prefab.h"
#include "ar/image_tracking/dynamic_library.h"
#include "ar/session/ar_session_driver.h"
#include "engine/io/codecs/image_codecs.h"
#include "platform/scene/transform.h"
#include "platform/ui/selectable.h"
#include "tests/ar/screens/ar_screen_fixture.h"
#include "tests/support/shared_data.h"

namespace {

using testsupport::ArScreenFixture;

// Turned towards the camera, so that it is seen nearly face on.
constexpr float TILT_DEGREES = -25.0f;

// Seen from the picture's centre, the camera lies about 35° off the vertical (0.95 m back, 1.35 m
// up). The 25° tilt therefore leaves the view about 10° from face on. The file path goes into the
// JSON text unescaped.
std::string TiltedPictureRoom(const std::string& picture) {
    return R"({"planes": [{"name": "floor", "polygon": [[-3, 0, -3], [3, 0, -3], [3, 0, 4], [-3, 0, 4]]}],
      "pictures": [{"plane": "floor", "file": ")" +
            picture + R"(", "centre": [0, 0.25, 0.95],
                    "width_m": 1.0, "euler": [)" +
            std::to_string(TILT_DEGREES) + R"(, 0, 0]}],
      "camera": {"fov_deg": 60, "keys": [{"frame": 0, "position": [0, 1.6, 0], "euler": [60, 0, 0]}]}})";
}

// The picture as a package brings it: RGBA, top row first.
std::shared_ptr<platform::PackageTexture> ReferencePicture(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    auto decoded = engine::io::DecodeImage(bytes);
    // A file that cannot be decoded gives null, which the test checks before it goes on.
    if (!decoded.ok()) return nullptr;
    auto texture = std::make_shared<platform::PackageTexture>();
    texture->name = file.stem().string();
    texture->width = decoded->width;
    texture->height = decoded->height;
    // Bytes in one row, at four per RGBA pixel.
    const std::size_t row = static_cast<std::size_t>(decoded->width) * 4;
    // The decoded rows run from bottom to top, so they are copied last to first: for a height of 3
    // the order is 2, 1, 0. `y` has to be signed, or the test against 0 would never end the loop.
    for (int y = decoded->height - 1; y >= 0; --y) {
        const auto begin = decoded->pixels.begin() +
                static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(y));
        texture->rgba.insert(texture->rgba.end(), begin, begin + static_cast<std::ptrdiff_t>(row));
    }
    return texture;
}

// Gives the unsigned angle, 0 to 180. Rounding can push the dot product of unit vectors just past
// 1, where acos gives NaN, hence the clamp. Neither vector may be zero.
float AngleDegrees(platform::Vector3 a, platform::Vector3 b) {
    return glm::degrees(
            std::acos(std::clamp(glm::dot(glm::normalize(a), glm::normalize(b)), -1.0f, 1.0f)));
}

TEST(ImageTrackingScreenTest, ModelStandsUprightOnTheTiltedPicture) {
    const auto file = testsupport::SharedPath("media/target_printed_1_starry_night.jpg");
    // Skips before the engine is built, so a machine without the shared picture reports a skip and
    // not a failure.
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no shared media: " << file;
    ArScreenFixture f(720, 1280);
    f.OpenRoom(TiltedPictureRoom(file.string()));
    auto& game = session::GameManager::instance();
    f.MakeModel();
    game.xRReferenceImage = ReferencePicture(file);
    ASSERT_NE(game.xRReferenceImage, nullptr);

    // The template has two children: `direction` follows the tilted picture, while the content is
    // kept upright. The checks below read both from the copy placed in the scene.
    auto& prefab = f.scene.CreateTemplate("TrackedImagePrefab");
    auto& direction = f.scene.CreateObject("direction", &prefab.transform());
    auto& holder = f.scene.CreateObject("ScaleAndRotate", &prefab.transform());
    auto& content = prefab.AddComponent<ar::CreateITPrefab>(game);
    content.direction = &direction;
    content.ScaleAndRotate = &holder;

    auto& origin = f.scene.CreateObject("AR Session Origin");
    // Kept inactive while it is put together, because baseGameObject can be set only after
    // AddComponent has returned. It is switched on once the library and the screen are both
    // complete.
    origin.SetActive(false);
    origin.AddComponent<ar::ArSessionDriver>(*f.session, f.core().loop());
    auto& library = origin.AddComponent<ar::DynamicLibrary>(ar::DynamicLibraryContext{
            .images = f.session->images(), .tasks = f.core().tasks(), .game = game});
    library.baseGameObject = &prefab;
    auto& screen = f.scene.CreateObject("ImageTrackingManager")
                           .AddComponent<ar::ImageTrackingManager>(
                                   ar::ImageTrackingManagerContext{.input = f.input,
                                           .loop = f.core().loop(),
                                           .tasks = f.core().tasks(),
                                           .packages = f.packages,
                                           .game = game});
    origin.SetActive(true);
    // Activation leaves image tracking off: the library has to hold the picture first.
    EXPECT_FALSE(f.session->images().enabled());
    EXPECT_EQ(f.session->images().requestedMaxNumberOfMovingImages(), 2);

    f.Step(2);
    EXPECT_FALSE(f.session->images().enabled());  // two frames before the picture is added
    // The validation job takes real time on its own thread.
    ASSERT_TRUE(f.StepUntil([&] { return !library.trackedObjects().empty(); }))
            << "tracking " << f.session->images().enabled() << ", pictures in the library: "
            << (library.myRuntimeReferenceImageLibrary
                               ? library.myRuntimeReferenceImageLibrary->count()
                               : -1);
    ASSERT_EQ(library.trackedObjects().size(), 1u)
            << "enabled " << f.session->images().enabled() << " count "
            << (library.myRuntimeReferenceImageLibrary
                               ? library.myRuntimeReferenceImageLibrary->count()
                               : -1)
            << " tracked " << f.session->images().trackables().size();
    EXPECT_TRUE(f.session->images().enabled());
    // Gives the new trackable three more frames before the poses below it are read.
    f.Step(3);

    platform::GameObject* trackable = library.trackedObjects().begin()->second.get();
    ASSERT_NE(trackable, nullptr);
    // One copy of the prefab for the picture, even after several frames of tracking.
    const auto prefabs = trackable->GetComponentsInChildren<ar::CreateITPrefab>();
    ASSERT_EQ(prefabs.size(), 1u);
    const ar::CreateITPrefab& placed = *prefabs.front();
    platform::GameObject* model = placed.instantiatedModel.get();
    ASSERT_NE(model, nullptr);
    // The orientation holder shared through the game manager; gestures and reset change it, and
    // the copies take over its turn and scale.
    ASSERT_NE(game.baseObject.get(), nullptr);

    // The picture is seen tilted; the model is not.
    const platform::Vector3 pictureNormal = trackable->transform().up();
    // The tolerance is 5° because this pose is estimated from the camera image. The model's
    // upright pose is not, so it is held to 0.01°.
    EXPECT_NEAR(AngleDegrees(pictureNormal, {0, 1, 0}), std::abs(TILT_DEGREES), 5.0f);
    EXPECT_LT(AngleDegrees(model->transform().up(), {0, 1, 0}), 0.01f);
    // Turned by 180° it faces -z, towards the side the camera looks from.
    EXPECT_NEAR(model->transform().eulerAngles().y, 180.0f, 0.01f);
    EXPECT_LT(
            glm::length(model->transform().position() - trackable->transform().position()), 1e-4f);
    // A quarter turn about the picture's own x axis, since it is multiplied on the right.
    const platform::Quaternion expected =
            trackable->transform().rotation() * platform::EulerDegrees(90, 0, 0);
    // q and -q are the same rotation, so the sign of the dot product is dropped. 0.9999 allows a
    // difference of about 1.6°.
    EXPECT_GT(std::abs(glm::dot(placed.direction->transform().rotation(), expected)), 0.9999f);
    EXPECT_NEAR(placed.direction->transform().localScale().x, 0.5f, 1e-6f);

    // A turn of the orientation holder turns the copy; the reset brings back the 180° turn.
    ar::ImageTrackingManager& controller = screen;
    // Turning and scaling are both off until toggled, and the touches below need both as well as
    // the pressed flag.
    controller.GoBtnRotate();
    controller.GoBtnScale();
    game.IsPressed = true;
    // -50 × 12 / 60 = -10°, which takes the holder from 180° to 170°.
    f.input.touches = {{0, {300, 600}, {12, 0}, platform::TouchPhase::MOVED}};
    f.Step();
    // The fingers were at 350 and 450, 100 px apart, and are now 200 px apart: 100 × 0.005 = 0.5 a
    // frame. The touches stay set for both frames, so the scale goes from 1 to 2, below the 2.5
    // limit.
    f.input.touches = {{0, {300, 600}, {-50, 0}, platform::TouchPhase::MOVED},
            {1, {500, 600}, {50, 0}, platform::TouchPhase::MOVED}};
    f.Step(2);
    game.IsPressed = false;
    f.input.touches.clear();
    // The copy has to face the same way as the holder, whatever the size of the turn; the next
    // check measures that turn against the starting direction.
    EXPECT_NEAR(AngleDegrees(model->transform().forward(), game.baseObject->transform().forward()),
            0.0f, 0.01f);
    EXPECT_NEAR(AngleDegrees(model->transform().forward(), {0, 0, -1}), 10.0f, 0.05f);
    // The world scale is read, so it counts whether the factor sits on the model or on a parent.
    EXPECT_NEAR(model->transform().lossyScale().x, 1.0f + 2 * 100 * 0.005f, 1e-3f);
    EXPECT_LT(AngleDegrees(model->transform().up(), {0, 1, 0}), 0.01f);

    // The copy is read after one more frame, in which it can take over the holder's new state.
    controller.GoDefault();
    f.Step();
    EXPECT_NEAR(model->transform().eulerAngles().y, 180.0f, 0.01f);
    EXPECT_NEAR(model->transform().lossyScale().x, 1.0f, 1e-4f);
}

// Runs the controller alone, with no pictures, driver or library, so it shows that reset and back
// do not depend on a tracked copy.
TEST(ImageTrackingScreenTest, ResetRestoresTheHalfTurnAndBackUnloads) {
    ArScreenFixture f;
    f.OpenRoom(
            R"({"planes": [], "camera": {"keys": [{"frame": 0, "position": [0, 1, 0], "euler": [0, 0, 0]}]}})");
    auto& game = session::GameManager::instance();
    auto& screen = f.scene.CreateObject("ImageTrackingManager")
                           .AddComponent<ar::ImageTrackingManager>(
                                   ar::ImageTrackingManagerContext{.input = f.input,
                                           .loop = f.core().loop(),
                                           .tasks = f.core().tasks(),
                                           .packages = f.packages,
                                           .game = game});
    f.Step();
    // The controller provides the holder itself, by the end of its first frame, already turned by
    // 180°.
    ASSERT_NE(game.baseObject.get(), nullptr);
    EXPECT_NEAR(game.baseObject->transform().eulerAngles().y, 180.0f, 1e-3f);
    // Set directly, with no gestures, and away from the reset values on both scale and yaw.
    game.baseObject->transform().SetLocalScale(platform::Vector3(2.0f));
    game.baseObject->transform().SetEulerAngles({0.0f, 20.0f, 0.0f});
    // The holder is restored within the call, with no frame needed.
    screen.GoDefault();
    EXPECT_EQ(game.baseObject->transform().localScale(), platform::Vector3(1.0f));
    EXPECT_NEAR(game.baseObject->transform().eulerAngles().y, 180.0f, 1e-3f);
    f.scene.RegisterScene("Scenes/Asset",
            [](platform::SceneManager& scenes) { scenes.CreateObject("Catalogue"); });
    // As on the placement screen, the packages are unloaded within the call, and the scene change
    // is checked a frame later.
    screen.GoBtnCancel();
    EXPECT_EQ(f.packages.unloads, 1);
    f.Step();
    EXPECT_EQ(f.scene.activeScene(), "Scenes/Asset");
    // The manager outlives the scene, but its handle to the holder reads null once the old scene
    // has gone, so no dangling pointer is left in it.
    EXPECT_EQ(game.baseObject.get(), nullptr);
}

}  // namespace
