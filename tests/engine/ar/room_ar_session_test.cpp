// The room session: planes after the detection delay, centre raycasts, and a printed picture
// on the table found and followed, synchronously and on the worker.
#include "engine/ar/room_ar_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/io/codecs/image_codecs.h"
#include "tests/support/shared_data.h"

namespace engine::ar {
namespace {

std::string RoomJson(const std::string& picture) {
    return R"({
      "planes": [
        {"name": "floor", "polygon": [[-2, 0, -2], [2, 0, -2], [2, 0, 3], [-2, 0, 3]]},
        {"name": "table", "polygon": [[-0.5, 0.75, 1.05], [0.5, 0.75, 1.05], [0.5, 0.75, 1.65],
                                      [-0.5, 0.75, 1.65]]}
      ],
      "pictures": [{"plane": "table", "file": ")" +
            picture + R"(", "centre": [0.05, 0.75, 1.3],
                    "width_m": 0.4, "euler": [0, 20, 0]}],
      "camera": {"fov_deg": 60, "keys": [
        {"frame": 0, "position": [0, 1.25, 0.7], "euler": [60, 0, 0]},
        {"frame": 40, "position": [0.08, 1.2, 0.75], "euler": [62, 5, 0]}
      ]}
    })";
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Fixture {
    std::unique_ptr<RoomArSession> session;
    std::unique_ptr<platform::ar::MutableReferenceImageLibrary> library;
    std::vector<platform::ar::TrackedImagesChanged> events;
};

// The session with the coffee picture in its library and tracking on.
void Start(Fixture& f, bool synchronous) {
    const auto file = testsupport::SharedPath("media/target_printed_2_coffee.png");
    auto room = Room::Parse(RoomJson(file.string()), ".");
    ASSERT_TRUE(room.ok()) << room.status().message();
    RoomArSession::Options options;
    options.screenWidth = 720;
    options.screenHeight = 1280;
    options.planeDetectionDelayFrames = 5;
    options.synchronousTracking = synchronous;
    auto session = RoomArSession::Create(std::move(*room), options);
    ASSERT_TRUE(session.ok()) << session.status().message();
    f.session = std::move(*session);
    platform::ar::TrackedImageManager& images = f.session->images();
    ASSERT_TRUE(images.SupportsMutableLibrary());
    f.library = images.CreateRuntimeLibrary();
    auto picture = engine::io::DecodeImage(ReadBytes(file));
    ASSERT_TRUE(picture.ok());
    auto added = f.library->ScheduleAddImageJob(
            std::span(reinterpret_cast<const std::uint8_t*>(picture->pixels.data()),
                    picture->pixels.size()),
            picture->width, picture->height, "coffee", 0.4f);
    while (!added.IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(f.library->count(), 1);
    images.SetReferenceLibrary(f.library.get());
    images.SetRequestedMaxNumberOfMovingImages(2);
    images.SetEnabled(true);
    images.trackedImagesChanged.AddListener(
            [&f](const platform::ar::TrackedImagesChanged& c) { f.events.push_back(c); });
}

void ExpectOnTheTable(const platform::ar::TrackedImage& image) {
    EXPECT_EQ(image.referenceName, "coffee");
    EXPECT_LT(glm::length(image.pose.position - glm::vec3(0.05f, 0.75f, 1.3f)), 0.02f);
    const glm::vec3 normal = image.pose.rotation * glm::vec3(0, 1, 0);
    EXPECT_GT(normal.y, 0.998f);
    // Its top edge points along the picture's own turn of 20 degrees about y.
    const glm::vec3 top = image.pose.rotation * glm::vec3(0, 0, 1);
    EXPECT_NEAR(glm::degrees(std::atan2(top.x, top.z)), 20.0f, 1.5f);
    EXPECT_NEAR(image.size.x, 0.4f, 1e-6f);
}

TEST(RoomArSessionTest, PlanesAppearAfterTheDelayAndTakeRaycasts) {
    SKIP_IF_NO_SHARED("media/target_printed_2_coffee.png");
    Fixture f;
    Start(f, true);
    int added = 0;
    f.session->planes().planesAdded.AddListener([&](auto planes) { added += planes.size(); });
    std::vector<platform::ar::RaycastHit> hits;
    for (int i = 0; i < 5; ++i) {
        f.session->Update(1.0f / 30);
        EXPECT_TRUE(f.session->planes().trackables().empty());
        EXPECT_FALSE(f.session->raycaster().Raycast({360, 640}, hits));
    }
    f.session->Update(1.0f / 30);
    EXPECT_EQ(added, 2);
    ASSERT_EQ(f.session->planes().trackables().size(), 2u);
    // Looking down 60 degrees from 1.25 m: the centre passes the table's height 0.29 m ahead,
    // short of its near edge, and meets the floor 0.72 m ahead.
    ASSERT_TRUE(f.session->raycaster().Raycast({360, 640}, hits));
    EXPECT_EQ(hits[0].planeId, f.session->planes().trackables()[0].id);
    EXPECT_NEAR(hits[0].pose.position.z, 0.7f + 1.25f / std::tan(glm::radians(60.0f)), 0.01f);
    // A disabled plane manager finds nothing new, but raycasts still see what it found.
    f.session->planes().SetEnabled(false);
    EXPECT_TRUE(f.session->raycaster().Raycast({360, 640}, hits));
}

TEST(RoomArSessionTest, FindsAndFollowsThePictureOnTheTable) {
    SKIP_IF_NO_SHARED("media/target_printed_2_coffee.png");
    Fixture f;
    Start(f, true);
    for (int i = 0; i < 40; ++i) f.session->Update(1.0f / 30);
    ASSERT_FALSE(f.events.empty());
    ASSERT_EQ(f.events.front().added.size(), 1u);
    ExpectOnTheTable(f.events.front().added[0]);
    // Every later frame updates it as the camera moves; it stays on the table.
    EXPECT_GE(f.events.size(), 35u);
    ExpectOnTheTable(f.events.back().updated.at(0));
    EXPECT_EQ(f.events.back().updated[0].state, platform::ar::TrackingState::TRACKING);
    EXPECT_EQ(f.events.back().updated[0].id, f.events.front().added[0].id);
}

TEST(RoomArSessionTest, TracksOnTheWorkerAndRaisesOnUpdate) {
    SKIP_IF_NO_SHARED("media/target_printed_2_coffee.png");
    Fixture f;
    Start(f, false);
    // Frames go on without waiting; the first answer arrives with some later Update.
    for (int i = 0; i < 2000 && f.events.empty(); ++i) {
        f.session->Update(1.0f / 30);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(f.events.empty());
    ASSERT_EQ(f.events.front().added.size(), 1u);
    ExpectOnTheTable(f.events.front().added[0]);
}

TEST(RoomArSessionTest, MissingPicturesFailTheStart) {
    auto room = Room::Parse(RoomJson("/nonexistent/picture.png"), ".");
    ASSERT_TRUE(room.ok());
    auto session = RoomArSession::Create(std::move(*room), {});
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.status().code(), StatusCode::IO_ERROR);
}

}  // namespace
}  // namespace engine::ar

namespace engine::ar {
namespace {

TEST(RoomArSessionCameraTest, MovedCameraLeavesThePathWalksLevelAndTurns) {
    auto room = Room::Parse(R"({"planes": [{"name": "floor",
            "polygon": [[-2, 0, -2], [2, 0, -2], [2, 0, 3], [-2, 0, 3]]}],
        "camera": {"fov_deg": 60, "keys": [{"frame": 0, "position": [0, 1.5, 0], "euler": [30, 0, 0]},
                                           {"frame": 10, "position": [1, 1.5, 0], "euler": [30, 0, 0]}]}})",
            ".");
    ASSERT_TRUE(room.ok()) << room.status().message();
    auto session = RoomArSession::Create(std::move(*room), {});
    ASSERT_TRUE(session.ok()) << session.status().message();
    RoomArSession& s = **session;
    s.Update(0.0f);
    // Forward one metre while tilted down 30 degrees: along the floor, not into it.
    s.MoveCamera({0.0f, 0.0f, 1.0f}, 0.0f, 0.0f);
    EXPECT_NEAR(s.CameraPose().position.z, 1.0f, 1e-5f);
    EXPECT_NEAR(s.CameraPose().position.y, 1.5f, 1e-5f);
    // A quarter turn, then forward: along +x; the path no longer moves it.
    s.MoveCamera({0.0f, 0.0f, 1.0f}, 90.0f, 10.0f);
    for (int i = 0; i < 5; ++i) s.Update(0.0f);
    const platform::Vector3 p = s.CameraPose().position;
    EXPECT_NEAR(p.x, 1.0f, 1e-4f);
    EXPECT_NEAR(p.z, 1.0f, 1e-4f);
    const platform::Vector3 euler = platform::ToEulerDegrees(s.CameraPose().rotation);
    EXPECT_NEAR(euler.x, 40.0f, 1e-3f);
    EXPECT_NEAR(euler.y, 90.0f, 1e-3f);
    // The tilt stops short of straight down.
    s.MoveCamera({}, 0.0f, 100.0f);
    EXPECT_NEAR(platform::ToEulerDegrees(s.CameraPose().rotation).x, 85.0f, 1e-3f);
}

}  // namespace
}  // namespace engine::ar
