// A virtual room for the desktop AR session: planes, printed pictures hung on them, and a
// camera path, read from a JSON room file; the camera pose per frame and raycasts against the
// room's planes.
//
//     {"planes": [{"name": "floor", "polygon": [[x, y, z], ...]}],
//      "pictures": [{"plane": "floor", "file": "PATH", "centre": [x, y, z], "width_m": 0.2,
//                    "euler": [x, y, z]}],
//      "camera": {"fov_deg": 60, "keys": [{"frame": 0, "position": [x, y, z],
//                                          "euler": [x, y, z]}, ...]}}
//
// World metres and the app's axes; Euler angles in degrees (z, then x, then y). Polygons are
// convex and planar. `fov_deg` is the camera's horizontal field of view. Keys are
// interpolated per frame (position linearly, rotation by slerp); the first key holds before
// it and the last after it. Picture paths are relative to the room file's folder unless
// absolute; a picture's euler turns the picture frame (x along its right edge, z towards its
// top edge, +y its printed side) into the world.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/status.h"
#include "platform/ar_session.h"

namespace engine::ar {

struct RoomPicture {
    std::string plane;
    std::filesystem::path file;
    glm::vec3 centre{0.0f};
    float widthMetres = 0.0f;
    glm::vec3 euler{0.0f};
};

struct RoomCameraKey {
    int frame = 0;
    glm::vec3 position{0.0f};
    glm::vec3 euler{0.0f};
};

class Room {
public:
    /// Reads a room document. INVALID_ARGUMENT names the key at fault: malformed JSON, a
    /// missing or mistyped field, a polygon that is not convex and planar or has fewer than
    /// three corners, a picture on an unknown plane, a width or field of view out of range,
    /// keys out of frame order.
    static Expected<Room> Parse(std::string_view json, const std::filesystem::path& folder);
    /// Reads a room file (IO_ERROR when it cannot be read).
    static Expected<Room> Load(const std::filesystem::path& path);

    /// Planes with their poses (+y towards the side the camera's first key sees).
    const std::vector<platform::ar::TrackedPlane>& planes() const { return planes_; }
    const std::vector<RoomPicture>& pictures() const { return pictures_; }
    const std::vector<RoomCameraKey>& keys() const { return keys_; }
    float horizontalFovDegrees() const { return fovDegrees_; }

    /// The camera at `frame` (keys interpolated, ends held).
    platform::ar::Pose CameraAt(int frame) const;

private:
    std::vector<platform::ar::TrackedPlane> planes_;
    std::vector<RoomPicture> pictures_;
    std::vector<RoomCameraKey> keys_;
    float fovDegrees_ = 60.0f;
};

/// The world direction (unit) of the ray through `screenPoint` (pixels, origin bottom-left) of
/// a `width` x `height` screen seen by `camera` with a horizontal field of view of
/// `horizontalFovDegrees`.
glm::vec3 ScreenRayDirection(const platform::ar::Pose& camera, float horizontalFovDegrees,
        int width, int height, glm::vec2 screenPoint);

/// Intersects the ray with every plane, keeping hits inside the plane's boundary and in front
/// of the origin, nearest first. `hits` is cleared first.
void RaycastPlanes(std::span<const platform::ar::TrackedPlane> planes, glm::vec3 origin,
        glm::vec3 direction, std::vector<platform::ar::RaycastHit>& hits);

}  // namespace engine::ar
