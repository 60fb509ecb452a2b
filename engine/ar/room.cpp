// Room files, the camera path and plane raycasts.
#include "engine/ar/room.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/quaternion.hpp>
#include <nlohmann/json.hpp>

namespace engine::ar {
namespace {

using nlohmann::json;

// Corners closer than this to a polygon's plane count as on it, m.
constexpr float PLANAR_TOLERANCE_M = 1e-3f;

// Thrown by the helpers below and caught at the end of Room::Parse, which turns the message into
// an INVALID_ARGUMENT status.
struct FieldError {
    std::string message;
};

// The reference points into the parsed document and is good only while that lives. A parent that
// is not an object is reported as a missing key, so callers need not check its type first.
const json& Field(const json& object, const char* key, const std::string& where) {
    if (!object.is_object() || !object.contains(key))
        throw FieldError{where + ": \"" + key + "\" is missing"};
    return object.at(key);
}

float Number(const json& value, const std::string& where) {
    if (!value.is_number()) throw FieldError{where + " must be a number"};
    const double v = value.get<double>();
    // Checked as a double, before narrowing, so that the later float arithmetic works on bounded
    // values. Exactly 1e6 still passes.
    if (!std::isfinite(v) || std::abs(v) > 1e6) throw FieldError{where + " is out of range"};
    return static_cast<float>(v);
}

glm::vec3 Vector(const json& value, const std::string& where) {
    if (!value.is_array() || value.size() != 3) throw FieldError{where + " must be [x, y, z]"};
    return {Number(value[0], where + "[0]"), Number(value[1], where + "[1]"),
            Number(value[2], where + "[2]")};
}

// Newell's normal of a polygon (unit; zero when degenerate).
glm::vec3 PolygonNormal(const std::vector<glm::vec3>& p) {
    // Each edge adds its share, and the sum's length is twice the polygon's area. The unit square
    // (0,0,0), (0,0,1), (1,0,1), (1,0,0) sums to (0,2,0), so its normal is +y; the opposite
    // winding gives -y.
    glm::vec3 n(0.0f);
    for (size_t i = 0; i < p.size(); ++i) {
        const glm::vec3& a = p[i];
        const glm::vec3& b = p[(i + 1) % p.size()];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    const float length = glm::length(n);
    return length > 1e-9f ? n / length : glm::vec3(0.0f);
}

// Inside (or on the edge of) a convex polygon whose corners wind about `normal`.
bool InsideConvex(const std::vector<glm::vec3>& polygon, glm::vec3 normal, glm::vec3 point) {
    for (size_t i = 0; i < polygon.size(); ++i) {
        const glm::vec3 edge = polygon[(i + 1) % polygon.size()] - polygon[i];
        // A point on the inner side of an edge gives a cross product along the normal. The small
        // negative limit keeps points on the edge despite rounding. Height above the plane has no
        // effect here, so the caller must supply a point on the plane.
        if (glm::dot(glm::cross(edge, point - polygon[i]), normal) < -1e-6f) return false;
    }
    return true;
}

platform::ar::TrackedPlane MakePlane(const json& entry, size_t index, glm::vec3 viewer) {
    const std::string where = "planes[" + std::to_string(index) + "]";
    platform::ar::TrackedPlane plane;
    // Ids follow the order in the file and start at 1.
    plane.id = index + 1;
    const json& name = Field(entry, "name", where);
    if (!name.is_string()) throw FieldError{where + ".name must be a string"};
    plane.name = name.get<std::string>();
    const json& corners = Field(entry, "polygon", where);
    if (!corners.is_array() || corners.size() < 3 || corners.size() > 1024) {
        throw FieldError{where + ".polygon needs 3 to 1024 corners"};
    }
    for (size_t i = 0; i < corners.size(); ++i) {
        plane.boundary.push_back(Vector(corners[i], where + ".polygon[" + std::to_string(i) + "]"));
    }
    glm::vec3 normal = PolygonNormal(plane.boundary);
    // The exact comparison works because PolygonNormal returns a true zero vector for a degenerate
    // polygon instead of dividing by a tiny length.
    if (normal == glm::vec3(0.0f)) throw FieldError{where + ".polygon has no area"};
    glm::vec3 centre(0.0f);
    for (const glm::vec3& c : plane.boundary) centre += c;
    // This is the mean of the corners, not the centre of area: extra corners along one edge pull
    // it that way. It serves as the plane's position and as the reference point for the planarity
    // check.
    centre /= static_cast<float>(plane.boundary.size());
    for (size_t i = 0; i < plane.boundary.size(); ++i) {
        if (std::abs(glm::dot(plane.boundary[i] - centre, normal)) > PLANAR_TOLERANCE_M) {
            throw FieldError{where + ".polygon is not planar"};
        }
        // Convex: every turn goes the same way about the normal.
        const glm::vec3 a = plane.boundary[i];
        // The indices wrap round, so the turns at the closing corners are tested too: with four
        // corners, i = 3 looks at corners 3, 0 and 1. The limit just below zero in the test lets
        // corners on a straight edge pass.
        const glm::vec3 b = plane.boundary[(i + 1) % plane.boundary.size()];
        const glm::vec3 c = plane.boundary[(i + 2) % plane.boundary.size()];
        if (glm::dot(glm::cross(b - a, c - b), normal) < -1e-7f) {
            throw FieldError{where + ".polygon is not convex"};
        }
    }
    // The side the camera sees is the plane's up; a viewer on the plane itself gets +y's side.
    const float side = glm::dot(viewer - centre, normal);
    if (side < 0.0f || (side == 0.0f && normal.y < 0.0f)) {
        normal = -normal;
        // Flipping the normal alone would leave the corners winding the wrong way about it, and
        // InsideConvex would then refuse points inside. For a floor listed with a -y normal and a
        // viewer 1.6 m above it, side is -1.6, so both are turned round.
        std::reverse(plane.boundary.begin(), plane.boundary.end());
    }
    plane.pose.position = centre;
    // The shortest turn that takes +y to the normal. The boundary stays in world coordinates and
    // is not expressed in this pose.
    plane.pose.rotation = glm::rotation(glm::vec3(0.0f, 1.0f, 0.0f), normal);
    return plane;
}

}  // namespace

// Sections are read in the order they depend on each other: the camera first, because its first
// key decides which side of a plane is up, then the planes, then the pictures, which must name a
// plane already read.
Expected<Room> Room::Parse(std::string_view text, const std::filesystem::path& folder) {
    // The room is small: refuse deep or huge documents before parsing them.
    if (text.size() > (std::size_t{16} << 20))
        return InvalidArgument("failed to read the room: over 16 MiB");
    // One pass over the text tracks how many brackets are open; {"a": [[1]]} reaches a depth of 3.
    int depth = 0, deepest = 0;
    // Brackets inside strings must not count, and an escaped quote must not end a string, so both
    // states are carried from one character to the next.
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}')
            --depth;
    }
    if (deepest > 32) return InvalidArgument("failed to read the room: nested too deep");
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // check handles.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return InvalidArgument("failed to read the room: not a JSON object");
    }
    Room room;
    try {
        const json& camera = Field(document, "camera", "room");
        // Optional: without it the member's default of 60 degrees holds. If camera is not an
        // object, contains is false and the Field call for keys reports the problem.
        if (camera.contains("fov_deg"))
            room.fovDegrees_ = Number(camera.at("fov_deg"), "camera.fov_deg");
        if (!(room.fovDegrees_ > 1.0f && room.fovDegrees_ < 179.0f)) {
            throw FieldError{"camera.fov_deg must be between 1 and 179 degrees"};
        }
        const json& keys = Field(camera, "keys", "camera");
        if (!keys.is_array() || keys.empty())
            throw FieldError{"camera.keys needs at least one key"};
        for (size_t i = 0; i < keys.size(); ++i) {
            const std::string where = "camera.keys[" + std::to_string(i) + "]";
            const json& frame = Field(keys[i], "frame", where);
            // Only JSON integers pass, so 1.0 is refused. The upper limit makes the cast to int
            // below lossless.
            if (!frame.is_number_integer() || frame.get<long long>() < 0 ||
                    frame.get<long long>() > 100000000) {
                throw FieldError{where + ".frame must be a whole number from 0"};
            }
            RoomCameraKey key{static_cast<int>(frame.get<long long>()),
                    Vector(Field(keys[i], "position", where), where + ".position"),
                    Vector(Field(keys[i], "euler", where), where + ".euler")};
            // Frames must strictly increase: CameraAt searches the keys as a sorted list and
            // divides by the gap between neighbours, which equal frames would make zero.
            if (!room.keys_.empty() && key.frame <= room.keys_.back().frame) {
                throw FieldError{where + ".frame must come after the key before it"};
            }
            room.keys_.push_back(key);
        }
        // There is a first key, since an empty list was refused above.
        const glm::vec3 viewer = room.keys_.front().position;
        const json& planes = Field(document, "planes", "room");
        if (!planes.is_array()) throw FieldError{"room.planes must be an array"};
        for (size_t i = 0; i < planes.size(); ++i)
            room.planes_.push_back(MakePlane(planes[i], i, viewer));
        if (document.contains("pictures")) {
            const json& pictures = document.at("pictures");
            if (!pictures.is_array()) throw FieldError{"room.pictures must be an array"};
            for (size_t i = 0; i < pictures.size(); ++i) {
                const std::string where = "pictures[" + std::to_string(i) + "]";
                RoomPicture picture;
                const json& plane = Field(pictures[i], "plane", where);
                const json& file = Field(pictures[i], "file", where);
                if (!plane.is_string() || !file.is_string()) {
                    throw FieldError{where + ": plane and file must be strings"};
                }
                picture.plane = plane.get<std::string>();
                if (std::none_of(room.planes_.begin(), room.planes_.end(),
                            [&](const auto& p) { return p.name == picture.plane; })) {
                    throw FieldError{
                            where + ".plane \"" + picture.plane + "\" is no plane of the room"};
                }
                const std::filesystem::path path(file.get<std::string>());
                // With the room file in "rooms", "poster.png" becomes "rooms/poster.png". The file
                // is not opened here, so a missing picture does not fail the parse.
                picture.file = path.is_absolute() ? path : folder / path;
                picture.centre = Vector(Field(pictures[i], "centre", where), where + ".centre");
                picture.widthMetres =
                        Number(Field(pictures[i], "width_m", where), where + ".width_m");
                if (!(picture.widthMetres > 0.0f && picture.widthMetres < 100.0f)) {
                    throw FieldError{where + ".width_m must be above 0 and below 100 m"};
                }
                // Without euler the picture keeps zero angles, so it lies flat with its printed
                // side towards +y.
                if (pictures[i].contains("euler")) {
                    picture.euler = Vector(pictures[i].at("euler"), where + ".euler");
                }
                room.pictures_.push_back(std::move(picture));
            }
        }
    } catch (const FieldError& error) {
        return InvalidArgument("failed to read the room: " + error.message);
    }
    return room;
}

Expected<Room> Room::Load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return IoError("failed to read the room \"" + path.string() + "\": cannot open it");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set bad(); only a real read error does.
    if (in.bad()) return IoError("failed to read the room \"" + path.string() + "\"");
    return Parse(text, path.parent_path());
}

platform::ar::Pose Room::CameraAt(int frame) const {
    const auto at = [](const RoomCameraKey& k) {
        return platform::ar::Pose{k.position, platform::EulerDegrees(k.euler)};
    };
    // The two early returns hold the end poses and also guarantee that the search below finds a
    // key on both sides of the frame.
    if (frame <= keys_.front().frame) return at(keys_.front());
    if (frame >= keys_.back().frame) return at(keys_.back());
    // Finds the first key after the frame. With keys at 0, 30 and 60, frame 30 yields a = 30 and b
    // = 60, so t is 0 and the pose is exactly the key's.
    const auto next = std::upper_bound(keys_.begin(), keys_.end(), frame,
            [](int f, const RoomCameraKey& k) { return f < k.frame; });
    const RoomCameraKey& b = *next;
    const RoomCameraKey& a = *(next - 1);
    const float t = static_cast<float>(frame - a.frame) / static_cast<float>(b.frame - a.frame);
    // Rotation is blended between orientations, not angles, and takes the shorter way: yaw keys of
    // 0 and 350 degrees pass through -5, not 175. A longer turn needs keys in between.
    return {glm::mix(a.position, b.position, t),
            glm::slerp(platform::EulerDegrees(a.euler), platform::EulerDegrees(b.euler), t)};
}

glm::vec3 ScreenRayDirection(const platform::ar::Pose& camera, float horizontalFovDegrees,
        int width, int height, glm::vec2 screenPoint) {
    // Half the width of the view at distance 1. At 90 degrees on an 800 x 600 screen it is 1 and
    // the aspect is 0.75, so the top right corner (800, 600) gives (1, 0.75, 1) before the ray is
    // normalised and turned into the world.
    const float halfWidth = std::tan(glm::radians(horizontalFovDegrees) * 0.5f);
    const float aspect = static_cast<float>(height) / static_cast<float>(std::max(width, 1));
    const float x =
            (2.0f * screenPoint.x / static_cast<float>(std::max(width, 1)) - 1.0f) * halfWidth;
    const float y = (2.0f * screenPoint.y / static_cast<float>(std::max(height, 1)) - 1.0f) *
            halfWidth * aspect;
    return glm::normalize(camera.rotation * glm::vec3(x, y, 1.0f));
}

void RaycastPlanes(std::span<const platform::ar::TrackedPlane> planes, glm::vec3 origin,
        glm::vec3 direction, std::vector<platform::ar::RaycastHit>& hits) {
    hits.clear();
    for (const platform::ar::TrackedPlane& plane : planes) {
        const glm::vec3 normal = plane.pose.rotation * glm::vec3(0.0f, 1.0f, 0.0f);
        const float facing = glm::dot(direction, normal);
        // A ray almost parallel to the plane has no usable crossing, and dividing by facing would
        // blow up. The sign is not tested, so planes are hit from behind as well.
        if (std::abs(facing) < 1e-6f) continue;
        // From 1.5 m above a floor, looking straight down, this is -1.5 / -1 = 1.5. The result
        // counts lengths of direction, so it is in metres only when direction is a unit vector.
        const float distance = glm::dot(plane.pose.position - origin, normal) / facing;
        if (!(distance > 0.0f)) continue;
        const glm::vec3 point = origin + direction * distance;
        if (!InsideConvex(plane.boundary, normal, point)) continue;
        hits.push_back({plane.id, {point, plane.pose.rotation}, distance});
    }
    // Hits at equal distance keep the order of the planes, so the same ray always gives the same
    // list.
    std::stable_sort(hits.begin(), hits.end(),
            [](const auto& a, const auto& b) { return a.distance < b.distance; });
}

}  // namespace engine::ar
