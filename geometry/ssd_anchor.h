// One SSD anchor: the prior box that a single-shot detector's output row is relative to.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

namespace geometry {

/// Anchor centre and size as fractions of the model input (image coordinates: x from the left
/// edge, y from the top row of the input tensor). A plain value; copy freely.
struct SsdAnchor {
    /// Distance below which `==` treats two anchors as the same (compared squared).
    static constexpr float kEpsilon = 1e-5f;

    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    /// Exact equality: every field compares equal with float `==`, in the order x, y, width,
    /// height (so a NaN field never equals anything).
    bool Equals(const SsdAnchor& other) const noexcept;

    /// Equality against any other type: never equal.
    template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, SsdAnchor>) constexpr bool Equals(
            const T& /*other*/) const noexcept {
        return false;
    }

    /// h(x) ^ (h(y) << 2) ^ (h(width) >> 2) ^ (h(height) >> 1) on signed 32-bit integers with
    /// arithmetic right shifts; h is the IEEE-754 bit pattern, with +0/-0 -> 0 and NaN ->
    /// 0x7F800000. Consistent with `Equals`, not with the tolerant `==`.
    std::int32_t GetHashCode() const noexcept;

    /// "(x,y,width,height)", each float in its shortest text form that reads back to the same
    /// value ("0.5", "1", "0.017857144", "1e-05").
    std::string ToString() const;
};

/// Tolerant equality: dx² + dy² + dw² + dh² < kEpsilon × kEpsilon (float arithmetic). Any NaN
/// difference makes the anchors unequal. Not transitive, so never use it as a hash-map key.
bool operator==(const SsdAnchor& a, const SsdAnchor& b) noexcept;

/// Negation of the tolerant `==`.
bool operator!=(const SsdAnchor& a, const SsdAnchor& b) noexcept;

}  // namespace geometry
