// Decoding downloaded pictures (PNG, JPEG) into RGBA textures for the screens.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/content_packages.h"
#include "platform/http.h"

namespace platform {

/// Decodes picture files. Any thread (the HTTP client decodes on its network thread).
class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;
    /// The picture as RGBA, row 0 at the top. Throws std::runtime_error with the reason when
    /// the bytes are not a supported picture.
    virtual std::shared_ptr<const PackageTexture> Decode(
            const std::vector<std::uint8_t>& bytes) const = 0;

    /// A body decoder for `HttpClient::Get` ("GET as a texture"): the request's decoded
    /// object is a `std::shared_ptr<const PackageTexture>`. This decoder must outlive the
    /// HTTP client (a dropped request may still be finishing on the network thread).
    HttpBodyDecoder BodyDecoder() const {
        return [this](const std::vector<std::uint8_t>& body) { return std::any(Decode(body)); };
    }
};

}  // namespace platform
