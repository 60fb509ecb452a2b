// Reading content packages (glTF 2.0 binary files) with tinygltf.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/content_packages.h"
#include "platform/gfx/graphics_types.h"
#include "platform/http.h"

namespace engine::io {

/// `platform::PackageReader` for glTF 2.0 binary (.glb) packages; see platform/content_packages.h
/// for how glTF maps onto package objects. Only what is inside the file is read: external
/// (file) URIs are refused, embedded PNG/JPEG images are decoded to RGBA. Every size the
/// package declares (buffers, views, accessor counts, data addresses, pictures, nodes) is
/// checked against the bytes the file holds and against the caps below before anything is
/// allocated for it; a package beyond them is refused with a PackageError saying which.
/// Thread-safe.
class GlbPackageReader final : public platform::PackageReader {
public:
    /// The JSON chunk: its size, nesting (checked without recursion before it is parsed) and
    /// number of values.
    static constexpr std::size_t MAX_JSON_BYTES = 16u << 20;
    static constexpr std::size_t MAX_JSON_DEPTH = 64;
    static constexpr std::size_t MAX_JSON_VALUES = 1u << 20;
    /// All base64 data addresses (buffer and image "uri"s) together, in characters.
    static constexpr std::size_t MAX_DATA_URI_BYTES = 4u << 20;
    /// A picture's side, and all decoded pictures together (RGBA bytes): what the preview shows.
    static constexpr int MAX_IMAGE_SIDE = 4096;
    static constexpr std::size_t MAX_TEXTURE_BYTES = 64u << 20;
    /// Decoded vertex and index data of all primitives together.
    static constexpr std::size_t MAX_DECODED_BYTES = 256u << 20;
    /// Nodes, and levels below a root (a root is level 0).
    static constexpr std::size_t MAX_NODES = 16384;
    static constexpr int MAX_NODE_DEPTH = 256;
    /// Joints of one skin: what a skinned draw can move (platform::gfx::MAX_SKIN_JOINTS).
    static constexpr std::size_t MAX_SKIN_JOINTS = platform::gfx::MAX_SKIN_JOINTS;

    platform::PackageData Read(
            const std::vector<std::uint8_t>& bytes, const std::string& name) const override;
};

/// An HTTP body decoder that reads the body as a package with `reader` (which must outlive
/// the HTTP client: a dropped request may still be finishing on the network thread). The request's
/// decoded object is a `std::shared_ptr<const platform::PackageData>`; a malformed body fails the
/// request as DATA_PROCESSING_ERROR with the reader's error text.
///
///     auto request = http.Get(url, engine::io::PackageBodyDecoder(reader, "robot"));
///     ... auto package = *request->Decoded<std::shared_ptr<const platform::PackageData>>();
platform::HttpBodyDecoder PackageBodyDecoder(
        const platform::PackageReader& reader, std::string name);

}  // namespace engine::io
