// Resize options of the image models: how a picture is fitted into a model input, its texture
// rectangle and the whole-picture vertex transform.
#pragma once

#include <stdexcept>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/scene/math.h"

namespace ml {

/// How a picture is fitted into the model input when their aspects differ.
enum class AspectMode : int {
    None = 0,  ///< stretched
    Fit = 1,   ///< all of the picture shows, with bars
    Fill = 2,  ///< the region is covered, the picture cropped
};

/// How a picture is drawn into the model input.
struct ResizeOptions {
    int width = 0;   ///< model input width (px)
    int height = 0;  ///< model input height (px)
    float rotationDegree = 0.0f;
    bool mirrorHorizontal = false;
    bool mirrorVertical = false;
    AspectMode aspectMode = AspectMode::Fill;
};

/// The texture rectangle of a source picture for the model input: (sx, sy, ox, oy), so that a
/// point p of the model-input region (0 ... 1, y up) shows the source point
/// (p.x × sx + ox, p.y × sy + oy). `srcAspect` = source width / height, `dstAspect` = model
/// width / height. A mode other than None, Fit, Fill throws std::invalid_argument
/// "Unknown aspect mode".
inline platform::Vector4 GetTextureST(float srcAspect, float dstAspect, AspectMode mode) {
    const float a = srcAspect, b = dstAspect;
    switch (mode) {
        case AspectMode::None:
            return {1.0f, 1.0f, 0.0f, 0.0f};
        case AspectMode::Fill:
            if (a > b) return {b / a, 1.0f, (1.0f - b / a) * 0.5f, 0.0f};
            return {1.0f, a / b, 0.0f, (1.0f - a / b) * 0.5f};
        case AspectMode::Fit:
            if (a > b) return {1.0f, a / b, 0.0f, (1.0f - a / b) * 0.5f};
            return {b / a, 1.0f, (1.0f - b / a) * 0.5f, 0.0f};
    }
    throw std::invalid_argument("Unknown aspect mode");
}

/// The rectangle for a texture of `sourceWidth` × `sourceHeight` and the options' model size.
inline platform::Vector4 GetTextureST(
        int sourceWidth, int sourceHeight, const ResizeOptions& options) {
    return GetTextureST(static_cast<float>(sourceWidth) / static_cast<float>(sourceHeight),
            static_cast<float>(options.width) / static_cast<float>(options.height),
            options.aspectMode);
}

/// The whole-picture vertex transform: Translate(0.5, 0.5) × RotateZ(rotationDegree) ×
/// Scale(mirrorHorizontal ? −1 : 1, mirrorVertical ? −1 : 1, 1) × Translate(−0.5, −0.5).
inline platform::Matrix4x4 GetVertTransform(
        float rotationDegree, bool mirrorHorizontal, bool mirrorVertical) {
    using platform::Matrix4x4;
    using platform::Vector3;
    Matrix4x4 m = glm::translate(Matrix4x4(1.0f), Vector3(0.5f, 0.5f, 0.0f));
    m = glm::rotate(m, glm::radians(rotationDegree), Vector3(0.0f, 0.0f, 1.0f));
    m = glm::scale(
            m, Vector3(mirrorHorizontal ? -1.0f : 1.0f, mirrorVertical ? -1.0f : 1.0f, 1.0f));
    return glm::translate(m, Vector3(-0.5f, -0.5f, 0.0f));
}

}  // namespace ml
