// One SSD anchor: equality, hash and text form.
#include "geometry/ssd_anchor.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>

namespace geometry {
namespace {

std::int32_t FloatHash(float value) noexcept {
    if (value == 0.0f) {
        return 0;  // +0 and -0 hash alike because they compare equal.
    }
    if (std::isnan(value)) {
        return 0x7F800000;
    }
    return std::bit_cast<std::int32_t>(value);
}

// Left shift done on the unsigned pattern: the signed result wraps like a 32-bit register.
std::int32_t ShiftLeft(std::int32_t value, int bits) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << bits);
}

void AppendFloat(std::string& out, float value) {
    std::array<char, 32> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    (void)error;  // 32 characters always hold the shortest form of a float.
    out.append(buffer.data(), end);
}

}  // namespace

bool SsdAnchor::Equals(const SsdAnchor& other) const noexcept {
    return x == other.x && y == other.y && width == other.width && height == other.height;
}

std::int32_t SsdAnchor::GetHashCode() const noexcept {
    return FloatHash(x) ^ ShiftLeft(FloatHash(y), 2) ^ (FloatHash(width) >> 2) ^
            (FloatHash(height) >> 1);
}

std::string SsdAnchor::ToString() const {
    std::string text = "(";
    AppendFloat(text, x);
    text += ',';
    AppendFloat(text, y);
    text += ',';
    AppendFloat(text, width);
    text += ',';
    AppendFloat(text, height);
    text += ')';
    return text;
}

bool operator==(const SsdAnchor& a, const SsdAnchor& b) noexcept {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dw = a.width - b.width;
    const float dh = a.height - b.height;
    const float distanceSquared = dx * dx + dy * dy + dw * dw + dh * dh;
    return distanceSquared < SsdAnchor::kEpsilon * SsdAnchor::kEpsilon;
}

bool operator!=(const SsdAnchor& a, const SsdAnchor& b) noexcept {
    return !(a == b);
}

}  // namespace geometry
