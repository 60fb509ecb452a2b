// Reading content packages (glTF 2.0 binary files) with tinygltf.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/content_packages.h"
#include "platform/http.h"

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

/// An HTTP body decoder that reads the body as a package with `reader` (which must outlive
/// the HTTP client: a dropped request may still be finishing on the network thread). The request's decoded object is a
/// `std::shared_ptr<const platform::PackageData>`; a malformed body fails the request as
/// DATA_PROCESSING_ERROR with the reader's error text.
///
///     auto request = http.Get(url, engine::io::PackageBodyDecoder(reader, "robot"));
///     ... auto package = *request->Decoded<std::shared_ptr<const platform::PackageData>>();
platform::HttpBodyDecoder PackageBodyDecoder(const platform::PackageReader& reader, std::string name);

}  // namespace engine::io
