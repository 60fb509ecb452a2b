// The run-time reference library of the image tracking screen.
#include "ar/image_tracking/dynamic_library.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "platform/content_packages.h"
#include "platform/log.h"
#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"
#include "platform/scene/transform.h"
#include "platform/ui/text.h"

namespace ar {
namespace {

/// The library takes rows bottom to top; package pictures come top row first.
std::vector<std::uint8_t> RowsBottomUp(const platform::PackageTexture& texture) {
    // Bytes in one row, at four per pixel. The copy relies on a buffer of exactly width × height ×
    // 4 bytes, which AddImageTracker checks before it calls.
    const std::size_t row = static_cast<std::size_t>(texture.width) * 4;
    std::vector<std::uint8_t> flipped(texture.rgba.size());
    // With a height of 3, row 0 goes to row 2, row 1 stays and row 2 goes to row 0.
    for (int y = 0; y < texture.height; ++y) {
        std::copy_n(texture.rgba.begin() +
                        static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(y)),
                row,
                flipped.begin() +
                        static_cast<std::ptrdiff_t>(
                                row * static_cast<std::size_t>(texture.height - 1 - y)));
    }
    return flipped;
}

}  // namespace

DynamicLibrary::~DynamicLibrary() {
    // The listener captures this, so it must be gone before the object is. Removal depends on
    // subscribed_, because Awake can fail before the listener is added.
    if (subscribed_) context_.images.trackedImagesChanged.RemoveListener(changedListener_);
    // The manager was given a plain pointer to a library that this object owns, so it is taken
    // back before the unique_ptr frees the library.
    if (mARTrackedImageManager && myRuntimeReferenceImageLibrary)
        mARTrackedImageManager->SetReferenceLibrary(nullptr);
}

void DynamicLibrary::Awake() {
    // A desktop screen does not dim; phones keep theirs awake through the platform shell.
    try {
        mARTrackedImageManager = &context_.images;
        // Tracking stays off from here until AddImageTracker switches it on.
        mARTrackedImageManager->SetEnabled(false);
        myRuntimeReferenceImageLibrary = mARTrackedImageManager->CreateRuntimeLibrary();
        mARTrackedImageManager->SetRequestedMaxNumberOfMovingImages(MAX_MOVING_IMAGES);
        changedListener_ = mARTrackedImageManager->trackedImagesChanged.AddListener(
                [this](const platform::ar::TrackedImagesChanged& args) { OnImageChanged(args); });
        // Set last, so it is true only when the listener was really added; an exception in an
        // earlier step leaves it false.
        subscribed_ = true;
    } catch (const std::exception& e) {
        platform::LogError(std::string("image tracking set-up failed: ") + e.what());
    }
}

void DynamicLibrary::Start() {
    try {
        // The task uses this object's members after each wait, so it runs under the component's
        // own token and ends with it.
        context_.tasks.Start(
                AddImageTracker(context_.game.xRReferenceImage), destroyCancellationToken());
    } catch (const std::exception& e) {
        platform::LogError(std::string("image tracking start failed: ") + e.what());
    }
}

// Works across several frames: tracking goes off, the picture is added, the library is handed to
// the manager, and tracking comes back on. The picture is taken as a shared_ptr by value, so the
// coroutine keeps it alive across its waits even if the game manager lets go of it.
platform::Task<> DynamicLibrary::AddImageTracker(
        std::shared_ptr<const platform::PackageTexture> texture2D) {
    mARTrackedImageManager->SetEnabled(false);
    if (!mARTrackedImageManager->SupportsMutableLibrary()) {
        // Where libraries cannot change at run time, no picture is added and no library is set,
        // but tracking is still switched on.
        mARTrackedImageManager->SetEnabled(true);
        co_return;
    }
    co_await platform::NextFrame();
    co_await platform::NextFrame();
    // A missing, empty or wrongly sized picture skips only the job; the library is still set
    // below. A 512 × 256 picture, for example, must have 524288 bytes.
    if (myRuntimeReferenceImageLibrary && texture2D && texture2D->width > 0 &&
            texture2D->height > 0 &&
            texture2D->rgba.size() ==
                    static_cast<std::size_t>(texture2D->width) * texture2D->height * 4) {
        // A local of the coroutine, so the flipped rows stay alive while the job is awaited.
        const std::vector<std::uint8_t> rows = RowsBottomUp(*texture2D);
        // Whether the picture was accepted is not asked: a rejected one is simply never found.
        (void)co_await myRuntimeReferenceImageLibrary->ScheduleAddImageJob(rows, texture2D->width,
                texture2D->height, texture2D->name, REFERENCE_IMAGE_WIDTH_M);
    }
    if (myRuntimeReferenceImageLibrary) {
        // Comes after the awaited job, so the manager gets the library, and the text its count,
        // once adding has finished.
        mARTrackedImageManager->SetReferenceLibrary(myRuntimeReferenceImageLibrary.get());
        ShowDebug("Library Count: " + std::to_string(myRuntimeReferenceImageLibrary->count()));
        ShowDebug("");
    }
    mARTrackedImageManager->SetEnabled(true);
}

// Keeps the scene in step with the session, with one map entry per tracked image id: added
// pictures get an object holding a template copy, updated ones move it, and removed ones destroy
// it. Updates and removals of an id without an entry are ignored, which covers pictures added
// while there was no template.
void DynamicLibrary::OnImageChanged(const platform::ar::TrackedImagesChanged& args) {
    auto& scenes = gameObject().sceneManager();
    for (const platform::ar::TrackedImage& image : args.added) {
        ShowDebug(image.referenceName);
        ShowDebug("");
        // An id that already has an entry gets no second object; replacing the entry would leave
        // the first object in the scene with nothing to move or destroy it.
        if (!baseGameObject || trackedObjects_.contains(image.id)) continue;
        // The trackable follows the picture; the template's copy hangs under it at rest.
        auto& trackable = scenes.CreateObject("Trackable " + image.referenceName);
        trackable.transform().SetPositionAndRotation(image.pose.position, image.pose.rotation);
        scenes.Instantiate(*baseGameObject, &trackable.transform());
        trackedObjects_[image.id] = &trackable;
    }
    for (const platform::ar::TrackedImage& image : args.updated) {
        auto found = trackedObjects_.find(image.id);
        if (found == trackedObjects_.end()) continue;
        if (platform::GameObject* trackable = found->second.get()) {
            trackable->transform().SetPositionAndRotation(image.pose.position, image.pose.rotation);
        }
    }
    for (const platform::ar::TrackedImage& image : args.removed) {
        auto found = trackedObjects_.find(image.id);
        if (found == trackedObjects_.end()) continue;
        if (platform::GameObject* trackable = found->second.get()) scenes.Destroy(*trackable);
        // The entry goes even when its object is already gone, so the same id can be added afresh
        // later.
        trackedObjects_.erase(found);
    }
}

void DynamicLibrary::ShowDebug(const std::string& text) {
    if (DebugText) DebugText->SetText(text);
}

}  // namespace ar
