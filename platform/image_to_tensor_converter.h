// Picture to model input: draws a texture into a model's input region and writes its pixels
// into a tensor buffer, in one call per model input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

#include "platform/gfx/graphics_types.h"
#include "platform/inference.h"
#include "platform/tasks.h"

namespace platform {

/// How one model input is made from a picture.
struct ImageToTensorRequest {
    /// The picture, sampled with its own filter mode.
    gfx::TextureHandle source;
    /// The model input size in pixels (1 ... 16384 each).
    int width = 0;
    int height = 0;
    /// Channels taken from red, green, blue, alpha in that order (1 ... 4).
    int channels = 3;
    /// Where the picture lands: the vertex transform of the unit quad in the model input
    /// region (0 ... 1, y up): a crop matrix, or a turn and mirroring about the centre.
    Matrix4x4 transform{1.0f};
    /// The source's texture rectangle (sx, sy, ox, oy): region point p shows source point
    /// (p.x × sx + ox, p.y × sy + oy).
    Vector4 uvRect{1.0f, 1.0f, 0.0f, 0.0f};
    /// Clears the model input to black before drawing; otherwise what the picture does not
    /// cover keeps the previous picture.
    bool clearBackground = false;
    /// The source already has the model input size and is read as it is, without drawing
    /// (`transform`, `uvRect` and `clearBackground` are then unused).
    bool direct = false;
    /// Normalisation of float tensors: element = texel value (0 ... 1) × scale + offset.
    /// Integer tensors hold the byte values 0 ... 255 and take only the defaults.
    float scale = 1.0f;
    float offset = 0.0f;
};

/// A tensor buffer that a conversion fills: FLOAT32, UINT8 or INT32 elements laid out
/// [row][column][channel], row 0 = the picture's top row. Borrows its bytes.
struct TensorBuffer {
    TensorElementType type = TensorElementType::FLOAT32;
    std::span<std::byte> bytes;

    template <typename T>
    static TensorBuffer Of(std::span<T> elements) {
        static_assert(std::is_same_v<T, float> || std::is_same_v<T, std::uint8_t> ||
                        std::is_same_v<T, std::int32_t>,
                "tensors are float, uint8_t or int32_t");
        TensorElementType type = TensorElementType::INT32;
        if constexpr (std::is_same_v<T, float>) type = TensorElementType::FLOAT32;
        if constexpr (std::is_same_v<T, std::uint8_t>) type = TensorElementType::UINT8;
        return {type, std::as_writable_bytes(elements)};
    }
};

/// Converts pictures into one model input. It owns the model-input-sized render target it
/// draws into, the material it draws with and its GPU buffer (made on first use, remade when
/// the size changes) and releases them when destroyed.
///
/// Threading: main thread (it issues GPU work). Bad requests throw std::invalid_argument (an
/// invalid texture, a size or channel count out of range, a tensor that does not hold exactly
/// width × height × channels elements of a supported type, a direct source of another size,
/// normalisation of an integer tensor); GPU failures throw gfx::GraphicsError.
///
///     platform::ImageToTensorRequest request{.source = camera, .width = 224, .height = 224};
///     request.uvRect = fitted;
///     converter.Convert(request, platform::TensorBuffer::Of(std::span(input)));
///     co_await converter.ConvertAsync(request, platform::TensorBuffer::Of(std::span(input)));
class ImageToTensorConverter {
public:
    virtual ~ImageToTensorConverter() = default;

    /// Draws and converts now; returns when `tensor` holds the picture.
    virtual void Convert(const ImageToTensorRequest& request, TensorBuffer tensor) = 0;
    /// Draws and starts the conversion; the completion is set once `tensor` holds the picture
    /// (at a later frame phase). `tensor` must stay valid and untouched until then.
    virtual Completion<void> ConvertAsync(
            const ImageToTensorRequest& request, TensorBuffer tensor) = 0;

    /// The material that draws a texture exactly as the last request fitted it into the model
    /// input ("_MainTex" is the last source).
    virtual gfx::MaterialHandle TransformMaterial() const = 0;
    /// The last drawn model input (invalid before the first drawn request).
    virtual gfx::TextureHandle LastPicture() const = 0;
};

/// Makes converters, one per model input.
///
/// Threading: main thread. The factory (and the device behind it) must outlive its converters.
/// A missing conversion program throws gfx::GraphicsError.
///
/// The composition root hands it to the image models (ml::ImageModelServices).
///
///     auto converter = factory.CreateConverter();
class ImageToTensorConverterFactory {
public:
    virtual ~ImageToTensorConverterFactory() = default;
    virtual std::unique_ptr<ImageToTensorConverter> CreateConverter() = 0;
};

}  // namespace platform
