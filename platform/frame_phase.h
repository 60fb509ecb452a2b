// The named phases of one frame of the frame loop, in the order they run.
#pragma once

namespace platform {

/// One frame runs: FIXED_UPDATE (zero or more fixed steps), UPDATE (every component's per-frame
/// step and the frame tasks waiting for the next frame), LATE_UPDATE, RENDER (the scene is
/// drawn), END_OF_FRAME (after rendering; screen grabs read the finished picture here) and
/// AFTER_RENDER (house-keeping: destruction of objects marked during the frame).
enum class FramePhase { FIXED_UPDATE, UPDATE, LATE_UPDATE, RENDER, END_OF_FRAME, AFTER_RENDER };

inline constexpr int FRAME_PHASE_COUNT = 6;

}  // namespace platform
