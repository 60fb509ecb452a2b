// Teaches the AR session the asset's reference picture at run time and gives every picture it
// finds an object made from the scene's template.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/ar_session.h"
#include "platform/scene/component.h"
#include "platform/scene/object_ref.h"
#include "platform/tasks.h"
#include "session/game_manager.h"

namespace platform {
class GameObject;
struct PackageTexture;
}  // namespace platform
namespace platform::ui {
class Text;
}

namespace ar {

/// Physical width the reference picture is printed at, metres.
inline constexpr float REFERENCE_IMAGE_WIDTH_M = 1.0f;
inline constexpr int MAX_MOVING_IMAGES = 2;

/// What the reference library component uses; every service must outlive it.
struct DynamicLibraryContext {
    /// The session's image tracking.
    platform::ar::TrackedImageManager& images;
    platform::TaskScheduler& tasks;
    session::GameManager& game;
};

/// On the object that carries the AR session origin. Set `baseGameObject` (a template with a
/// CreateITPrefab) before the object is activated: wake-up reads it.
class DynamicLibrary : public platform::Component {
public:
    explicit DynamicLibrary(DynamicLibraryContext context) : context_(context) {}
    ~DynamicLibrary() override;

    platform::ui::Text* DebugText = nullptr;
    platform::ar::TrackedImageManager* mARTrackedImageManager = nullptr;
    std::unique_ptr<platform::ar::MutableReferenceImageLibrary> myRuntimeReferenceImageLibrary;
    platform::GameObject* baseGameObject = nullptr;

    /// Adds `texture2D` to the library after two frames, then switches tracking on.
    platform::Task<> AddImageTracker(std::shared_ptr<const platform::PackageTexture> texture2D);
    void OnImageChanged(const platform::ar::TrackedImagesChanged& args);

    /// The object made for each tracked picture, by tracked image id.
    const std::map<std::uint64_t, platform::ObjectRef>& trackedObjects() const {
        return trackedObjects_;
    }

protected:
    void Awake() override;
    void Start() override;

private:
    void ShowDebug(const std::string& text);

    DynamicLibraryContext context_;
    platform::ListenerId changedListener_{};
    bool subscribed_ = false;
    std::map<std::uint64_t, platform::ObjectRef> trackedObjects_;
};

}  // namespace ar
