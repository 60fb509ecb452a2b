// Rectangle helpers of the inference layer: intersection over union.
#pragma once

#include <algorithm>
#include <cmath>

#include "platform/scene/math.h"

namespace ml {

/// Area of a rectangle (width × height).
inline float RectArea(const platform::Rect& rect) {
    return rect.width * rect.height;
}

/// Intersection over union of two rectangles: 0 when either area is not positive (NaN sizes
/// included) or the rectangles do not overlap, else intersection area / union area. NaN
/// anywhere counts as no overlap. Any thread.
///
///     float overlap = ml::IntersectionOverUnion(a.rect, b.rect);
inline float IntersectionOverUnion(const platform::Rect& a, const platform::Rect& b) {
    for (float value : {a.x, a.y, b.x, b.y}) {
        if (std::isnan(value)) return 0.0f;
    }
    const float areaA = RectArea(a), areaB = RectArea(b);
    if (!(areaA > 0.0f) || !(areaB > 0.0f)) return 0.0f;
    const float left = std::max(a.x, b.x);
    const float bottom = std::max(a.y, b.y);
    const float right = std::min(a.x + a.width, b.x + b.width);
    const float top = std::min(a.y + a.height, b.y + b.height);
    const float width = right - left, height = top - bottom;
    if (!(width > 0.0f) || !(height > 0.0f)) return 0.0f;
    const float intersection = width * height;
    const float result = intersection / (areaA + areaB - intersection);
    return std::isnan(result) ? 0.0f : result;
}

/// The rectangle with its minimum corner at the smaller of x and x + width (and of y and
/// y + height), and a size that is not negative.
inline platform::Rect NormalizedRect(const platform::Rect& rect) {
    platform::Rect n = rect;
    if (n.width < 0.0f) {
        n.x += n.width;
        n.width = -n.width;
    }
    if (n.height < 0.0f) {
        n.y += n.height;
        n.height = -n.height;
    }
    return n;
}

/// IntersectionOverUnion of the two rectangles after normalising each (NormalizedRect): the
/// rule of the detectors' suppression. Any thread.
inline float NormalizedIntersectionOverUnion(const platform::Rect& a, const platform::Rect& b) {
    return IntersectionOverUnion(NormalizedRect(a), NormalizedRect(b));
}

}  // namespace ml
