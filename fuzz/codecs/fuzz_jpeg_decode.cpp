// Fuzzes the JPEG decoder: any bytes give a picture or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/io/codecs/image_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = engine::io::DecodeJpeg(std::span(data, size));
    if (image.ok() &&
            image->pixels.size() !=
                    static_cast<std::size_t>(image->width) *
                            static_cast<std::size_t>(image->height) * 4) {
        __builtin_trap();
    }
    return 0;
}
