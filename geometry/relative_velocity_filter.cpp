// Velocity-adaptive smoothing of landmark coordinates: one scalar channel and 2D/3D wrappers.
#include "geometry/relative_velocity_filter.h"

#include <algorithm>
#include <cmath>

#include "platform/log.h"

namespace geometry {
namespace {

// One thirtieth of a second: the duration a window element may contribute to the speed.
constexpr double kSecondsPerWindowElement = 0.03333333333333333;

// Slots reserved up front; larger windows grow on their first pass.
constexpr std::uint32_t kInitialWindowSlots = 16;

}  // namespace

RelativeVelocityFilter::RelativeVelocityFilter(
        std::uint32_t windowSize, float velocityScale, DistanceEstimationMode distanceMode)
        : maxWindowSize_(windowSize), velocityScale_(velocityScale), distanceMode_(distanceMode) {
    // Reserving sets capacity only. The size stays 0, so windows_.size() counts the slots that
    // have been filled. A window of 5 reserves 5 slots, one of 1000 reserves 16.
    windows_.reserve(std::min(windowSize, kInitialWindowSlots));
}

const RelativeVelocityFilter::WindowElement& RelativeVelocityFilter::Window(
        std::size_t index) const noexcept {
    std::size_t slot = windowHead_ + index;
    // One subtraction is enough to wrap: windowHead_ is below the slot count, and index must be
    // below windowCount_, which never exceeds it. With 5 slots and the head at 3, index 4 gives 7
    // and wraps to slot 2.
    if (slot >= windows_.size()) {
        slot -= windows_.size();
    }
    return windows_[slot];
}

void RelativeVelocityFilter::PushWindow(const WindowElement& element) {
    if (maxWindowSize_ == 0) {
        return;  // Appending and then dropping the oldest leaves the window empty.
    }
    if (windowCount_ == maxWindowSize_) {
        // Full: the new element takes the oldest one's slot.
        windows_[windowHead_] = element;
        // The second-oldest element becomes the oldest. In a ring of 5, head 4 moves to 0. The
        // count stays as it is, since one element replaced another.
        windowHead_ = windowHead_ + 1 == windows_.size() ? 0 : windowHead_ + 1;
        return;
    }
    if (windowCount_ < windows_.size()) {
        std::size_t slot = windowHead_ + windowCount_;
        if (slot >= windows_.size()) {
            slot -= windows_.size();
        }
        windows_[slot] = element;
    } else {
        // Every slot is in use: put the oldest first again, then grow at the end.
        std::rotate(windows_.begin(), windows_.begin() + static_cast<std::ptrdiff_t>(windowHead_),
                windows_.end());
        windowHead_ = 0;
        windows_.push_back(element);
    }
    // Reached only when an element was added, not overwritten, so the count stops at
    // maxWindowSize_.
    ++windowCount_;
}

// Turns the recent speed into a weight, alpha, and hands the raw value with that weight to
// lowPassFilter_, which holds the smoothed state.
float RelativeVelocityFilter::Apply(double newTimestamp, float valueScale, float value) {
    // Tested before any member is written, so a rejected call changes nothing. It also keeps
    // durations above zero, which the division for the speed relies on. Because lastTimestamp_
    // starts at -1, the first time stamp must be greater than -1 too.
    if (lastTimestamp_ >= newTimestamp) {
        platform::LogWarning("New timestamp is equal or less than the last one.");
        return value;
    }

    double alpha = 1.0;
    if (lastTimestamp_ != -1.0) {
        // If the value stays at 100 while the scale goes from 0.01 to 0.02, the first form gives 0
        // and the second gives 2 - 1 = 1.
        const float distance = distanceMode_ == DistanceEstimationMode::ForceCurrentScale
                ? (value - lastValue_) * valueScale
                : valueScale * value - lastValue_ * lastValueScale_;
        const double duration = newTimestamp - lastTimestamp_;
        // The current step is not in the window yet, hence the + 1. Five stored steps allow 6 / 30
        // = 0.2 s.
        const double durationLimit =
                static_cast<double>(windowCount_ + 1) * kSecondsPerWindowElement;

        // The sums start with the current step, so there is a speed even when the window is empty.
        // Distances keep their sign, so jitter of +0.1 and then -0.1 cancels out instead of
        // counting as movement.
        float cumulativeDistance = distance;
        double cumulativeDuration = duration;
        for (std::size_t i = 0; i < windowCount_; ++i) {
            const WindowElement& element = Window(i);
            // With five stored steps of 0.06 s and a current one of 0.06 s, the total goes 0.12,
            // 0.18, and 0.24 would pass the 0.2 s limit. Only the two oldest stored steps are
            // added.
            if (cumulativeDuration + element.duration > durationLimit) {
                break;
            }
            cumulativeDistance += element.distance;
            cumulativeDuration += element.duration;
        }

        // Must follow the loop: pushed earlier, the current step could be counted twice, and a
        // full window would lose its oldest step before it was read.
        PushWindow({distance, duration});

        const double speed = static_cast<double>(cumulativeDistance) / cumulativeDuration;
        // With a velocity scale of 10, speed 0 gives alpha 0, speed 0.1 gives 1 - 1/2 = 0.5 and
        // speed 0.9 gives 1 - 1/10 = 0.9. The sign of the speed does not matter.
        alpha = 1.0 - 1.0 / (1.0 + static_cast<double>(velocityScale_) * std::abs(speed));
    }

    // The raw value is kept, not the smoothed one, so the next distance measures movement of the
    // input and not the lag of the output.
    lastValue_ = value;
    lastValueScale_ = valueScale;
    lastTimestamp_ = newTimestamp;
    return lowPassFilter_.Apply(value, static_cast<float>(alpha));
}

RelativeVelocityFilter2D::RelativeVelocityFilter2D(std::uint32_t windowSize, float velocityScale,
        RelativeVelocityFilter::DistanceEstimationMode distanceMode)
        : x_(windowSize, velocityScale, distanceMode),
          y_(windowSize, velocityScale, distanceMode) {}

glm::vec2 RelativeVelocityFilter2D::Apply(double newTimestamp, float valueScale, glm::vec2 value) {
    // Each channel derives its own alpha, so a fast x does not loosen the smoothing of y. Both see
    // the same time stamps and therefore accept or reject a call together; a rejected one logs the
    // warning once per channel.
    const float filteredX = x_.Apply(newTimestamp, valueScale, value.x);
    const float filteredY = y_.Apply(newTimestamp, valueScale, value.y);
    return {filteredX, filteredY};
}

glm::vec2 RelativeVelocityFilter2D::VelocityScale() const noexcept {
    return {x_.VelocitySacle(), y_.VelocitySacle()};
}

// Takes effect with the next Apply. The recorded steps stay valid, because the velocity scale
// enters only the final weight.
void RelativeVelocityFilter2D::SetVelocityScale(glm::vec2 velocityScale) noexcept {
    x_.SetVelocitySacle(velocityScale.x);
    y_.SetVelocitySacle(velocityScale.y);
}

RelativeVelocityFilter3D::RelativeVelocityFilter3D(std::uint32_t windowSize, float velocityScale,
        RelativeVelocityFilter::DistanceEstimationMode distanceMode)
        : x_(windowSize, velocityScale, distanceMode),
          y_(windowSize, velocityScale, distanceMode),
          z_(windowSize, velocityScale, distanceMode) {}

glm::vec3 RelativeVelocityFilter3D::Apply(double newTimestamp, float valueScale, glm::vec3 value) {
    const float filteredX = x_.Apply(newTimestamp, valueScale, value.x);
    const float filteredY = y_.Apply(newTimestamp, valueScale, value.y);
    const float filteredZ = z_.Apply(newTimestamp, valueScale, value.z);
    return {filteredX, filteredY, filteredZ};
}

glm::vec3 RelativeVelocityFilter3D::VelocityScale() const noexcept {
    return {x_.VelocitySacle(), y_.VelocitySacle(), z_.VelocitySacle()};
}

void RelativeVelocityFilter3D::SetVelocityScale(glm::vec3 velocityScale) noexcept {
    x_.SetVelocitySacle(velocityScale.x);
    y_.SetVelocitySacle(velocityScale.y);
    z_.SetVelocitySacle(velocityScale.z);
}

}  // namespace geometry
