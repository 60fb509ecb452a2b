// The process-wide session object that carries state from one screen to the next.
#pragma once

#include <memory>
#include <string>

#include "platform/scene/object_ref.h"
#include "session/content_records.h"

namespace platform {
struct PackageTexture;
}  // namespace platform

namespace session {

/// The one session object. It is created the first time `instance()` is called, lives until
/// the process ends, is no scene object (no scene load touches it) and is never written to
/// disk. Screens read and write its fields directly, on the main thread only.
///
/// It holds references, not copies: `loadedAssets` shares ownership of the record inside
/// `memberData` (the same object), so clearing `memberData` keeps the opened asset alive.
class GameManager {
public:
    static GameManager& instance();

    /// Address of the content package the preview loads ("" when none).
    std::string loadURL;
    /// The loaded package's own model object (not a copy); owned by the package loader. Empty
    /// once the packages are unloaded (the object is destroyed).
    platform::ObjectRef loadModel;
    /// A finger is held on the AR screen's gesture surface.
    bool IsPressed = false;
    /// Readable RGBA copy of the package's reference picture (kept until a package with
    /// another one replaces it).
    std::shared_ptr<const platform::PackageTexture> xRReferenceImage;
    /// The accepted sign-in answer, or null.
    std::shared_ptr<MemberData> memberData;
    /// The image-tracking screen's gesture target; empty once that screen is gone.
    platform::ObjectRef baseObject;
    /// The e-mail address and password that were signed in with; in memory only.
    std::string loginEmail;
    std::string loginPassword;
    /// The opened asset: the record inside `memberData`, sharing its ownership.
    std::shared_ptr<Assets> loadedAssets;

    /// Back to the state at process start (tests).
    void ResetForTest();

private:
    GameManager() = default;
};

}  // namespace session
