// Turning read packages into scene objects, and unloading them again.
#pragma once

#include <memory>
#include <vector>

#include "platform/content_packages.h"

namespace platform {
class SceneManager;
}

namespace engine::io {

/// `platform::ContentPackages` on the scene runtime. Each model object is built as an object
/// template (inactive, kept across scene loads) with one child object per glTF node; mesh
/// nodes get a `PackageRenderer` with the material of their first primitive, "Reference"
/// nodes a `ReferenceContainer`. glTF's right-handed frame becomes the engine's left-handed
/// one by mirroring z (positions, rotations). Downloads are never cached on disk, so
/// ClearDownloadCache has nothing to drop. Main thread; `scenes` must outlive the loader.
class ScenePackageLoader final : public platform::ContentPackages {
public:
    explicit ScenePackageLoader(platform::SceneManager& scenes);
    ~ScenePackageLoader() override;

    std::vector<platform::PackageObject> LoadAllObjects(
            std::shared_ptr<const platform::PackageData> package) override;
    void UnloadAllPackages() override;
    void ClearDownloadCache() override;
    std::size_t loadedPackageCount() const override { return loaded_.size(); }

private:
    struct Loaded {
        std::shared_ptr<const platform::PackageData> package;
        std::vector<platform::GameObject*> models;
    };
    platform::SceneManager& scenes_;
    std::vector<Loaded> loaded_;
};

}  // namespace engine::io
