// Velocity-adaptive smoothing of landmark coordinates: one scalar channel and 2D/3D wrappers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "geometry/low_pass_filter.h"

namespace geometry {

/// Exponential smoothing whose strength follows the recent speed of the value relative to
/// the tracked object's size: slow movement is smoothed strongly, fast movement is followed
/// almost without lag.
///
/// Each accepted call records one step (scaled distance, duration) in a window of at most
/// `maxWindowSize` steps. The speed is summed distance over summed duration of the current
/// step and of the window's steps taken oldest first, stopping at the first step that would
/// push the total duration past (steps in window + 1) / 30 s. The smoothing weight of the new
/// value is then 1 − 1 / (1 + velocityScale × |speed|).
///
/// A time stamp that does not advance is rejected: the warning "New timestamp is equal or
/// less than the last one." goes to the engine log and the raw value is returned, leaving the
/// filter unchanged. The first accepted call returns its value; smoothing starts with the
/// second. Not thread-safe; a filter lives with the landmark model that owns it and is never
/// reset. Apply takes constant time and allocates only while the window first fills.
///
/// Example, one channel at 30 frames a second:
///
///     using Mode = RelativeVelocityFilter::DistanceEstimationMode;
///     RelativeVelocityFilter filter(5, 10.0f, Mode::LegacyTransition);
///     float smoothed = filter.Apply(seconds, 1.0f / objectSize, rawX);
class RelativeVelocityFilter {
public:
    /// How a step's distance is measured.
    enum class DistanceEstimationMode : std::int32_t {
        /// valueScale × value − lastValue × lastValueScale: a change of scale alone moves.
        LegacyTransition = 0,
        /// (value − lastValue) × valueScale: only the value itself moves.
        ForceCurrentScale = 1,
    };

    /// One recorded step.
    struct WindowElement {
        float distance = 0.0f;  ///< scaled change of the value in the step
        double duration = 0.0;  ///< length of the step, s
    };

    /// `windowSize`: most steps kept; `velocityScale`: how strongly speed reduces smoothing.
    RelativeVelocityFilter(
            std::uint32_t windowSize, float velocityScale, DistanceEstimationMode distanceMode);

    /// Filters `value`. `newTimestamp` is in seconds from a monotonic clock; `valueScale` is
    /// the reciprocal of the tracked object's current size. Returns the smoothed value, or
    /// `value` itself for the first call and for a rejected (non-advancing) time stamp.
    float Apply(double newTimestamp, float valueScale, float value);

    float VelocitySacle() const noexcept { return velocityScale_; }
    void SetVelocitySacle(float velocityScale) noexcept { velocityScale_ = velocityScale; }

    /// Value of the previous accepted call (0 before the first).
    float lastValue() const noexcept { return lastValue_; }
    /// Value scale of the previous accepted call (1 before the first).
    float lastValueScale() const noexcept { return lastValueScale_; }
    /// Time stamp of the previous accepted call, s; −1 until a call has been accepted.
    double lastTimestamp() const noexcept { return lastTimestamp_; }
    std::uint32_t maxWindowSize() const noexcept { return maxWindowSize_; }
    DistanceEstimationMode distanceMode() const noexcept { return distanceMode_; }
    const LowPassFilter& lowPassFilter() const noexcept { return lowPassFilter_; }

    /// Number of steps in the window now (at most `maxWindowSize`).
    std::size_t WindowCount() const noexcept { return windowCount_; }
    /// Step `index` of the window, 0 being the oldest. `index` must be below WindowCount().
    const WindowElement& Window(std::size_t index) const noexcept;

private:
    void PushWindow(const WindowElement& element);

    float lastValue_ = 0.0f;
    float lastValueScale_ = 1.0f;
    double lastTimestamp_ = -1.0;
    std::uint32_t maxWindowSize_;
    // First-in-first-out ring: the oldest element sits at windowHead_. Grows up to
    // maxWindowSize_ slots and is then reused without allocating.
    std::vector<WindowElement> windows_;
    std::size_t windowHead_ = 0;
    std::size_t windowCount_ = 0;
    LowPassFilter lowPassFilter_{1.0f};
    float velocityScale_;
    DistanceEstimationMode distanceMode_;
};

/// Two independent channels `x` and `y` with shared time stamps and value scale.
class RelativeVelocityFilter2D {
public:
    /// Builds both channels with the same three arguments.
    RelativeVelocityFilter2D(std::uint32_t windowSize, float velocityScale,
            RelativeVelocityFilter::DistanceEstimationMode distanceMode);

    /// Filters x, then y, with the same time stamp and value scale.
    glm::vec2 Apply(double newTimestamp, float valueScale, glm::vec2 value);

    /// The channels' velocity scales.
    glm::vec2 VelocityScale() const noexcept;
    /// Sets each channel's velocity scale from the matching component.
    void SetVelocityScale(glm::vec2 velocityScale) noexcept;

    const RelativeVelocityFilter& x() const noexcept { return x_; }
    const RelativeVelocityFilter& y() const noexcept { return y_; }

private:
    RelativeVelocityFilter x_;
    RelativeVelocityFilter y_;
};

/// Three independent channels `x`, `y` and `z` with shared time stamps and value scale.
///
/// Example, one filter per body landmark (33 a frame):
///
///     using Mode = RelativeVelocityFilter::DistanceEstimationMode;
///     RelativeVelocityFilter3D filter(5, 10.0f, Mode::LegacyTransition);
///     filter.SetVelocityScale(perAxisScale);
///     glm::vec3 smoothed = filter.Apply(seconds, 1.0f / ((boxHeight + boxWidth) / 2.0f), raw);
class RelativeVelocityFilter3D {
public:
    /// Builds the three channels with the same three arguments.
    RelativeVelocityFilter3D(std::uint32_t windowSize, float velocityScale,
            RelativeVelocityFilter::DistanceEstimationMode distanceMode);

    /// Filters x, then y, then z, with the same time stamp and value scale.
    glm::vec3 Apply(double newTimestamp, float valueScale, glm::vec3 value);

    /// The channels' velocity scales.
    glm::vec3 VelocityScale() const noexcept;
    /// Sets each channel's velocity scale from the matching component.
    void SetVelocityScale(glm::vec3 velocityScale) noexcept;

    const RelativeVelocityFilter& x() const noexcept { return x_; }
    const RelativeVelocityFilter& y() const noexcept { return y_; }
    const RelativeVelocityFilter& z() const noexcept { return z_; }

private:
    RelativeVelocityFilter x_;
    RelativeVelocityFilter y_;
    RelativeVelocityFilter z_;
};

}  // namespace geometry
