// The AR session: the viewer's camera in the world, detected planes, raycasts of screen points
// against them, and tracked printed pictures with a run-time reference library.
//
// World frame: metres, x right, y up, z forward (platform/scene/math.h). Main thread only,
// like the scene; events are raised on the main thread from Update.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/scene/event.h"
#include "platform/scene/math.h"
#include "platform/tasks.h"

namespace platform::ar {

struct Pose {
    Vector3 position{0.0f};
    Quaternion rotation = IdentityRotation();
};

/// A plane the session has detected. Its pose puts +y along the plane's normal (the side the
/// camera sees); the boundary is a convex polygon in world coordinates, in order.
struct TrackedPlane {
    std::uint64_t id = 0;
    std::string name;
    Pose pose;
    std::vector<Vector3> boundary;
};

/// Where a ray from a screen point meets a plane inside its boundary.
struct RaycastHit {
    std::uint64_t planeId = 0;
    /// Hit point; rotation = the plane's.
    Pose pose;
    /// Metres from the camera along the ray.
    float distance = 0.0f;
};

/// Plane detection. While disabled no planes are added, and raycasts still see the ones found.
class PlaneManager {
public:
    virtual ~PlaneManager() = default;
    virtual bool enabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    /// The planes tracked now.
    virtual std::span<const TrackedPlane> trackables() const = 0;
    /// Raised with the planes added since the last Update.
    Event<std::span<const TrackedPlane>> planesAdded;
};

/// Casts a screen point (pixels, origin bottom-left) from the camera against the tracked
/// planes; hits inside a plane's boundary only, nearest first. `hits` is cleared first.
/// Returns whether there was any hit.
class Raycaster {
public:
    virtual ~Raycaster() = default;
    virtual bool Raycast(Vector2 screenPoint, std::vector<RaycastHit>& hits) const = 0;
};

enum class TrackingState : int { NONE = 0, LIMITED = 1, TRACKING = 2 };

/// A printed picture the session follows: centre pose (x along its right edge, z towards its
/// top edge, +y its normal on the printed side) and printed size in metres.
struct TrackedImage {
    std::uint64_t id = 0;
    std::string referenceName;
    Pose pose;
    Vector2 size{0.0f};
    TrackingState state = TrackingState::NONE;
};

struct TrackedImagesChanged {
    std::vector<TrackedImage> added;
    std::vector<TrackedImage> updated;
    std::vector<TrackedImage> removed;
};

/// A reference-image library that takes pictures while the session runs.
class MutableReferenceImageLibrary {
public:
    virtual ~MutableReferenceImageLibrary() = default;
    virtual int count() const = 0;
    /// Adds a picture (RGBA8, rows bottom to top) named `name`, printed `widthMetres` wide,
    /// through a validation job on a worker. The completion says whether it was accepted (a
    /// picture without enough detail is not).
    virtual Completion<bool> ScheduleAddImageJob(std::span<const std::uint8_t> rgba, int width,
            int height, std::string name, float widthMetres) = 0;
};

/// Image tracking.
class TrackedImageManager {
public:
    virtual ~TrackedImageManager() = default;
    virtual bool enabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool SupportsMutableLibrary() const = 0;
    /// A new empty library; null where mutable libraries are not supported.
    virtual std::unique_ptr<MutableReferenceImageLibrary> CreateRuntimeLibrary() = 0;
    /// The library to track from (borrowed: set another or null before destroying it).
    virtual void SetReferenceLibrary(MutableReferenceImageLibrary* library) = 0;
    virtual int requestedMaxNumberOfMovingImages() const = 0;
    virtual void SetRequestedMaxNumberOfMovingImages(int count) = 0;
    virtual std::span<const TrackedImage> trackables() const = 0;
    Event<const TrackedImagesChanged&> trackedImagesChanged;
};

/// One AR session per AR screen.
class ArSession {
public:
    virtual ~ArSession() = default;
    /// Advances the session by one frame: camera pose, detection, tracking, events.
    virtual void Update(float deltaSeconds) = 0;
    /// The viewer's camera in the world.
    virtual Pose CameraPose() const = 0;
    /// Horizontal field of view of the camera picture, degrees.
    virtual float HorizontalFovDegrees() const = 0;
    virtual PlaneManager& planes() = 0;
    virtual const Raycaster& raycaster() const = 0;
    virtual TrackedImageManager& images() = 0;
};

}  // namespace platform::ar
