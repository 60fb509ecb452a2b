// Reading content packages (glTF 2.0 binary files) with tinygltf.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/content_packages.h"

namespace engine::io {

/// `platform::PackageReader` for glTF 2.0 binary (.glb) packages; see platform/content_packages.h
/// for how glTF maps onto package objects. Only what is inside the file is read: external
/// (file) URIs are refused, embedded PNG/JPEG images are decoded to RGBA (at most
/// `MAX_IMAGE_SIDE` pixels a side). Every accessor is bounds-checked against its buffer.
/// Thread-safe.
class GlbPackageReader final : public platform::PackageReader {
public:
    static constexpr int MAX_IMAGE_SIDE = 8192;

    platform::PackageData Read(
            const std::vector<std::uint8_t>& bytes, const std::string& name) const override;
};

}  // namespace engine::io
