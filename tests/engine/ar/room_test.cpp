// Room files: what they accept and refuse, the camera path, and raycasts against the planes.
#include "engine/ar/room.h"

#include <gtest/gtest.h>

#include <string>

namespace engine::ar {
namespace {

// A 4 m x 4 m floor and a 1 m x 0.6 m table top at 0.75 m, 1.2 to 1.8 m ahead; the camera at eye
// height, looking down by 38.66 degrees so the screen centre meets the floor 2.0 m ahead.
const char* FLOOR_AND_TABLE = R"({
  "planes": [
    {"name": "floor", "polygon": [[-2, 0, -2], [2, 0, -2], [2, 0, 2], [-2, 0, 2]]},
    {"name": "table", "polygon": [[-0.5, 0.75, 1.2], [0.5, 0.75, 1.2], [0.5, 0.75, 1.8],
                                  [-0.5, 0.75, 1.8]]}
  ],
  "pictures": [{"plane": "table", "file": "picture.png", "centre": [0, 0.75, 1.5],
                "width_m": 0.2, "euler": [0, 0, 0]}],
  "camera": {"fov_deg": 60, "keys": [
    {"frame": 0, "position": [0, 1.6, 0], "euler": [38.659808, 0, 0]},
    {"frame": 10, "position": [1, 1.6, 0], "euler": [38.659808, 90, 0]}
  ]}
})";

TEST(RoomTest, ReadsPlanesPicturesAndTheCameraPath) {
    auto room = Room::Parse(FLOOR_AND_TABLE, "/rooms");
    ASSERT_TRUE(room.ok()) << room.status().message();
    ASSERT_EQ(room->planes().size(), 2u);
    EXPECT_EQ(room->planes()[0].name, "floor");
    // The camera above sees the planes' upper sides: +y is up.
    for (const auto& plane : room->planes()) {
        const glm::vec3 up = plane.pose.rotation * glm::vec3(0, 1, 0);
        EXPECT_NEAR(up.y, 1.0f, 1e-5f);
    }
    EXPECT_EQ(room->pictures()[0].file, std::filesystem::path("/rooms/picture.png"));
    EXPECT_FLOAT_EQ(room->horizontalFovDegrees(), 60.0f);

    EXPECT_EQ(room->CameraAt(-5).position, glm::vec3(0, 1.6f, 0));
    EXPECT_NEAR(room->CameraAt(5).position.x, 0.5f, 1e-6f);
    EXPECT_EQ(room->CameraAt(99).position, glm::vec3(1, 1.6f, 0));
    // Halfway the camera has turned 45 degrees about y: its view leans towards +x.
    const glm::vec3 view = room->CameraAt(5).rotation * glm::vec3(0, 0, 1);
    EXPECT_NEAR(view.x, view.z, 1e-4f);
    EXPECT_GT(view.x, 0.0f);
}

TEST(RoomTest, TheScreenCentreMeetsTheNearestPlaneInsideItsPolygon) {
    auto room = Room::Parse(FLOOR_AND_TABLE, "/rooms");
    ASSERT_TRUE(room.ok());
    const platform::ar::Pose camera = room->CameraAt(0);
    std::vector<platform::ar::RaycastHit> hits;
    const glm::vec3 centre = ScreenRayDirection(camera, 60.0f, 1080, 1920, {540, 960});
    RaycastPlanes(room->planes(), camera.position, centre, hits);
    // The centre ray passes the table's height 1.06 m ahead, short of its near edge (1.2 m),
    // and lands on the floor 2.0 m ahead.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].planeId, room->planes()[0].id);
    EXPECT_NEAR(hits[0].pose.position.z, 2.0f, 1e-3f);
    EXPECT_NEAR(hits[0].pose.position.y, 0.0f, 1e-5f);

    // Straight down from above the table: the table first, then the floor.
    RaycastPlanes(room->planes(), {0, 1.6f, 1.5f}, {0, -1, 0}, hits);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].distance, 0.85f, 1e-5f);
    EXPECT_EQ(hits[1].planeId, room->planes()[0].id);
    // Outside every polygon, and away from the planes: nothing.
    RaycastPlanes(room->planes(), {5, 1, 5}, {0, -1, 0}, hits);
    EXPECT_TRUE(hits.empty());
    RaycastPlanes(room->planes(), {0, 1, 0}, {0, 1, 0}, hits);
    EXPECT_TRUE(hits.empty());
    // The bottom row of the screen looks steeper, the top row flatter.
    const glm::vec3 bottom = ScreenRayDirection(camera, 60.0f, 1080, 1920, {540, 0});
    const glm::vec3 top = ScreenRayDirection(camera, 60.0f, 1080, 1920, {540, 1920});
    EXPECT_LT(bottom.y, centre.y);
    EXPECT_GT(top.y, centre.y);
}

TEST(RoomTest, RefusesRoomsItCannotUse) {
    const struct {
        const char* json;
        const char* fragment;
    } cases[] = {
            {"[1, 2]", "not a JSON object"},
            {"{\"planes\": [", "not a JSON object"},
            {R"({"planes": []})", "\"camera\" is missing"},
            {R"({"planes": [], "camera": {"keys": []}})", "at least one key"},
            {R"({"planes": [{"name": "p", "polygon": [[0,0,0],[1,0,0]]}],
                 "camera": {"keys": [{"frame": 0, "position": [0,1,0], "euler": [0,0,0]}]}})",
                    "3 to 1024 corners"},
            {R"({"planes": [{"name": "p", "polygon": [[0,0,0],[1,0,0],[1,0.5,1],[0,0,1]]}],
                 "camera": {"keys": [{"frame": 0, "position": [0,1,0], "euler": [0,0,0]}]}})",
                    "not planar"},
            {R"({"planes": [{"name": "p", "polygon": [[0,0,0],[2,0,0],[1,0,0.2],[2,0,2],[0,0,2]]}],
                 "camera": {"keys": [{"frame": 0, "position": [0,1,0], "euler": [0,0,0]}]}})",
                    "not convex"},
            {R"({"planes": [{"name": "p", "polygon": [[0,0,0],[1,0,0],[2,0,0]]}],
                 "camera": {"keys": [{"frame": 0, "position": [0,1,0], "euler": [0,0,0]}]}})",
                    "no area"},
            {R"({"planes": [], "pictures": [{"plane": "wall", "file": "a.png", "centre": [0,0,0],
                 "width_m": 0.2}],
                 "camera": {"keys": [{"frame": 0, "position": [0,1,0], "euler": [0,0,0]}]}})",
                    "no plane of the room"},
            {R"({"planes": [], "camera": {"fov_deg": 200,
                 "keys": [{"frame": 0, "position": [0,1,0], "euler": [0,0,0]}]}})",
                    "fov_deg"},
            {R"({"planes": [], "camera": {"keys": [
                 {"frame": 5, "position": [0,1,0], "euler": [0,0,0]},
                 {"frame": 5, "position": [0,1,0], "euler": [0,0,0]}]}})",
                    "after the key before it"},
            {R"({"planes": [], "camera": {"keys": [{"frame": 0, "position": [0,"x",0],
                 "euler": [0,0,0]}]}})",
                    "must be a number"},
    };
    for (const auto& c : cases) {
        auto room = Room::Parse(c.json, ".");
        ASSERT_FALSE(room.ok()) << c.json;
        EXPECT_NE(room.status().message().find(c.fragment), std::string::npos)
                << room.status().message();
    }
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    EXPECT_FALSE(Room::Parse(deep, ".").ok());
    EXPECT_EQ(Room::Load("/nonexistent/room.json").status().code(), StatusCode::IO_ERROR);
}

}  // namespace
}  // namespace engine::ar
