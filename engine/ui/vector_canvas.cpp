// Anti-aliased vector shapes drawn into pictures.
#include "engine/ui/vector_canvas.h"

#include <algorithm>
#include <cmath>

namespace engine::ui {
namespace {

using platform::Color;
using platform::Rect;
using platform::Vector2;

// Paints shapes by measuring, at every pixel centre, a signed distance to the shape (negative
// inside) and turning it into coverage. The Fill and Stroke methods hand Paint a distance
// function, while SoftShadow runs its own loop for a wider fall-off; both end in Blend, which
// mixes into the shared picture. Later calls therefore cover earlier ones, and a call's cost grows
// with the picture's area, not the shape's. DrawIcon builds on these calls.
constexpr float PI = 3.14159265358979f;

// Works in one quadrant by symmetry: q is the offset from the centre of the corner arc. The length
// term measures outside that arc centre, the min term inside it. For an 80 × 80 rectangle with
// radius 20, the centre gives q = (-20, -20) and distance -40; the middle of a side gives 0. Sizes
// must not be negative, as std::clamp needs ordered bounds.
float RoundedRectDistance(Vector2 p, const Rect& r, float radius) {
    const Vector2 half = r.size() * 0.5f;
    radius = std::clamp(radius, 0.0f, std::min(half.x, half.y));
    const Vector2 q = glm::abs(p - r.center()) - half + Vector2(radius);
    return glm::length(glm::max(q, Vector2(0.0f))) + std::min(std::max(q.x, q.y), 0.0f) - radius;
}

float SegmentDistance(Vector2 p, Vector2 a, Vector2 b) {
    const Vector2 ab = b - a;
    const float len2 = glm::dot(ab, ab);
    // t is the nearest point's place along the segment, and clamping it to the ends is what makes
    // the caps round. When a equals b, t stays 0, which avoids dividing by zero and makes the line
    // a dot.
    const float t = len2 > 0.0f ? std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
    return glm::length(p - (a + t * ab));
}

// Positive when b lies anticlockwise of a (y up); FillTriangle relies on this sign.
float Cross(Vector2 a, Vector2 b) {
    return a.x * b.y - a.y * b.x;
}

}  // namespace

VectorCanvas::VectorCanvas(int width, int height) {
    // At least 1 × 1, so the pixel buffer is not empty even for a size of zero.
    image_.width = std::max(width, 1);
    image_.height = std::max(height, 1);
    image_.format = platform::gfx::TextureFormat::RGBA8;
    // All zeros is a fully clear picture. The cast comes first so that the product is computed in
    // std::size_t, not int.
    image_.pixels.assign(static_cast<std::size_t>(image_.width) * image_.height * 4, 0);
}

template <typename Distance>
void VectorCanvas::Paint(Color color, Distance distance) {
    for (int y = 0; y < image_.height; ++y) {
        for (int x = 0; x < image_.width; ++x) {
            const float d =
                    distance(Vector2(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f));
            // The edge is a ramp one pixel wide: distance -0.5 or less gives 1, 0 gives 0.5, 0.2
            // gives 0.3, and 0.5 or more gives 0.
            const float coverage = std::clamp(0.5f - d, 0.0f, 1.0f);
            if (coverage > 0.0f) Blend(x, y, color, coverage);
        }
    }
}

// x and y must lie inside the picture; nothing checks them here. Half-opaque red over opaque blue
// gives outA = 1 and red and blue 0.5 each, stored as 128.
void VectorCanvas::Blend(int x, int y, Color color, float coverage) {
    std::uint8_t* px = &image_.pixels[(static_cast<std::size_t>(y) * image_.width + x) * 4];
    const float srcA = color.a * coverage;
    const float dstA = px[3] / 255.0f;
    const float outA = srcA + dstA * (1.0f - srcA);
    for (int c = 0; c < 3; ++c) {
        const float dst = px[c] / 255.0f;
        // Stored colours are not multiplied by alpha, so the weighted sum is divided by outA
        // again. Over a clear pixel this keeps the full source colour; the test avoids 0 / 0 when
        // both are clear.
        const float out =
                outA > 0.0f ? (color[c] * srcA + dst * dstA * (1.0f - srcA)) / outA : 0.0f;
        // Rounding, not truncating, so that an unchanged channel comes back as the same byte.
        px[c] = static_cast<std::uint8_t>(std::lround(std::clamp(out, 0.0f, 1.0f) * 255.0f));
    }
    px[3] = static_cast<std::uint8_t>(std::lround(std::clamp(outA, 0.0f, 1.0f) * 255.0f));
}

Color VectorCanvas::At(int x, int y) const {
    const std::uint8_t* px = &image_.pixels[(static_cast<std::size_t>(y) * image_.width + x) * 4];
    return {px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f, px[3] / 255.0f};
}

void VectorCanvas::FillRoundedRect(Rect rect, float radius, Color color) {
    Paint(color, [&](Vector2 p) { return RoundedRectDistance(p, rect, radius); });
}

void VectorCanvas::StrokeRoundedRect(Rect rect, float radius, float lineWidth, Color color) {
    Paint(color, [&](Vector2 p) {
        const float d = RoundedRectDistance(p, rect, radius);
        // Keeps what is inside the edge but no deeper than lineWidth. With a width of 7, d = -3
        // gives -3 (painted) and d = -10 gives 3 (left clear).
        return std::max(d, -d - lineWidth);
    });
}

void VectorCanvas::SoftShadow(Rect rect, float radius, float blur, Color color) {
    // Keeps the division by blur below finite.
    blur = std::max(blur, 1.0f);
    for (int y = 0; y < image_.height; ++y) {
        for (int x = 0; x < image_.width; ++x) {
            const float d = RoundedRectDistance(
                    Vector2(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f), rect,
                    radius);
            // A smooth fall-off (smoothstep) from the edge to `blur` outside it.
            const float t = std::clamp(1.0f - d / blur, 0.0f, 1.0f);
            // Inside, d is negative and t clamps to 1. Halfway through the blur coverage is 0.5;
            // at three quarters, t = 0.25 gives about 0.16.
            const float coverage = t * t * (3.0f - 2.0f * t);
            if (coverage > 0.0f) Blend(x, y, color, coverage);
        }
    }
}

void VectorCanvas::FillCircle(Vector2 centre, float radius, Color color) {
    Paint(color, [&](Vector2 p) { return glm::length(p - centre) - radius; });
}

void VectorCanvas::StrokeCircle(Vector2 centre, float radius, float lineWidth, Color color) {
    Paint(color, [&](Vector2 p) {
        // The line is centred on the radius, unlike StrokeRoundedRect's: radius 38 and width 6
        // cover 35 to 41.
        return std::abs(glm::length(p - centre) - radius) - lineWidth * 0.5f;
    });
}

void VectorCanvas::StrokeArc(Vector2 centre, float radius, float lineWidth, float fromDegrees,
        float toDegrees, Color color) {
    const float from = fromDegrees * PI / 180.0f;
    float sweep = (toDegrees - fromDegrees) * PI / 180.0f;
    // Brings the sweep into one anticlockwise turn: 120 to 60 degrees is -60, which becomes 300.
    // Equal angles give a sweep of 0, a dot rather than a full ring.
    sweep = std::fmod(sweep, 2.0f * PI);
    if (sweep < 0.0f) sweep += 2.0f * PI;
    const Vector2 start = centre + radius * Vector2(std::cos(from), std::sin(from));
    const Vector2 end = centre + radius * Vector2(std::cos(from + sweep), std::sin(from + sweep));
    Paint(color, [&](Vector2 p) {
        const Vector2 d = p - centre;
        // The pixel's angle is measured from the arc's start and wrapped like the sweep. For an
        // arc from 120 to 60 degrees, a pixel at 90 degrees gives -30, so 330, which is beyond 300
        // and lies in the gap.
        float angle = std::atan2(d.y, d.x) - from;
        angle = std::fmod(angle, 2.0f * PI);
        if (angle < 0.0f) angle += 2.0f * PI;
        if (angle <= sweep) return std::abs(glm::length(d) - radius) - lineWidth * 0.5f;
        // Outside the sweep: the round caps at both ends.
        return std::min(glm::length(p - start), glm::length(p - end)) - lineWidth * 0.5f;
    });
}

void VectorCanvas::StrokeLine(Vector2 a, Vector2 b, float lineWidth, Color color) {
    Paint(color, [&](Vector2 p) { return SegmentDistance(p, a, b) - lineWidth * 0.5f; });
}

void VectorCanvas::FillTriangle(Vector2 a, Vector2 b, Vector2 c, Color color) {
    // The inside test below expects all three cross products to be non-negative, which holds only
    // for anticlockwise corners. The PLACE icon's arrow head comes in clockwise and is swapped
    // here.
    if (Cross(b - a, c - a) < 0.0f) std::swap(b, c);  // anticlockwise
    Paint(color, [&](Vector2 p) {
        // Distance to the nearest edge, without a sign; the inside test supplies it.
        const float edge = std::min(
                {SegmentDistance(p, a, b), SegmentDistance(p, b, c), SegmentDistance(p, c, a)});
        const bool inside = Cross(b - a, p - a) >= 0.0f && Cross(c - b, p - b) >= 0.0f &&
                Cross(a - c, p - c) >= 0.0f;
        return inside ? -edge : edge;
    });
}

platform::gfx::Image DrawIcon(IconKind kind, int size, Color color) {
    VectorCanvas canvas(size, size);
    // At size 48, s is 0.5, so the 9-unit line is 4.5 px wide.
    const float s = static_cast<float>(size) / 96.0f;  // icons are drawn on a 96-unit grid
    auto at = [s](float x, float y) { return Vector2(x * s, y * s); };
    const float line = 9.0f * s;
    switch (kind) {
        case IconKind::BACK:
            // A chevron pointing left.
            canvas.StrokeLine(at(58, 78), at(30, 48), line, color);
            canvas.StrokeLine(at(30, 48), at(58, 18), line, color);
            break;
        case IconKind::SNAPSHOT:
            // A camera: body, lens, viewfinder bump.
            canvas.StrokeRoundedRect({10 * s, 18 * s, 76 * s, 54 * s}, 10 * s, 7 * s, color);
            canvas.FillRoundedRect({32 * s, 68 * s, 32 * s, 12 * s}, 4 * s, color);
            canvas.StrokeCircle(at(48, 45), 15 * s, 7 * s, color);
            break;
        case IconKind::RECORD:
            // A dot in a ring.
            canvas.StrokeCircle(at(48, 48), 38 * s, 6 * s, color);
            canvas.FillCircle(at(48, 48), 24 * s, color);
            break;
        case IconKind::PLACE:
            // An arrow coming down onto a floor line.
            canvas.StrokeLine(at(48, 84), at(48, 40), line, color);
            canvas.FillTriangle(at(26, 46), at(70, 46), at(48, 22), color);
            canvas.StrokeLine(at(14, 12), at(82, 12), 7 * s, color);
            break;
        case IconKind::TURN:
            // An open circle with an arrow head: turning.
            canvas.StrokeArc(at(48, 48), 30 * s, line, 120.0f, 60.0f, color);
            canvas.FillTriangle(at(63, 90), at(63, 58), at(88, 76), color);
            break;
        case IconKind::RESET:
            // An arrow turning back anticlockwise, to the start.
            canvas.StrokeArc(at(48, 48), 30 * s, line, 300.0f, 210.0f, color);
            canvas.FillTriangle(at(4, 44), at(36, 44), at(20, 20), color);
            break;
    }
    return canvas.image();
}

}  // namespace engine::ui
