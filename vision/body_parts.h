// The 17 keypoints of the COCO body model and the bones drawn between them.
#pragma once

#include <array>
#include <utility>

namespace vision {

/// Keypoint index, COCO order.
enum class BodyPart : int {
    // Only this value is set; each later one is one more, so LEFT_SHOULDER is 5 and RIGHT_ANKLE is
    // 16. After the nose, left parts are odd and the matching right part is the next even number.
    // Inserting or moving an entry shifts the ones after it and breaks the match with COCO order.
    NOSE = 0,
    LEFT_EYE,
    RIGHT_EYE,
    LEFT_EAR,
    RIGHT_EAR,
    LEFT_SHOULDER,
    RIGHT_SHOULDER,
    LEFT_ELBOW,
    RIGHT_ELBOW,
    LEFT_WRIST,
    RIGHT_WRIST,
    LEFT_HIP,
    RIGHT_HIP,
    LEFT_KNEE,
    RIGHT_KNEE,
    LEFT_ANKLE,
    RIGHT_ANKLE,
};

// RIGHT_ANKLE + 1. It is written by hand, so it must change together with the enum.
inline constexpr int BODY_PART_COUNT = 17;

/// The 16 bones, in drawing order.
inline constexpr std::array<std::pair<BodyPart, BodyPart>, 16> BODY_CONNECTIONS = {{
        {BodyPart::LEFT_EAR, BodyPart::LEFT_EYE},
        {BodyPart::LEFT_EYE, BodyPart::NOSE},
        {BodyPart::NOSE, BodyPart::RIGHT_EYE},
        {BodyPart::RIGHT_EYE, BodyPart::RIGHT_EAR},
        {BodyPart::LEFT_HIP, BodyPart::LEFT_SHOULDER},
        {BodyPart::LEFT_ELBOW, BodyPart::LEFT_SHOULDER},
        {BodyPart::LEFT_ELBOW, BodyPart::LEFT_WRIST},
        {BodyPart::LEFT_HIP, BodyPart::LEFT_KNEE},
        {BodyPart::LEFT_KNEE, BodyPart::LEFT_ANKLE},
        {BodyPart::RIGHT_HIP, BodyPart::RIGHT_SHOULDER},
        {BodyPart::RIGHT_ELBOW, BodyPart::RIGHT_SHOULDER},
        {BodyPart::RIGHT_ELBOW, BodyPart::RIGHT_WRIST},
        {BodyPart::RIGHT_HIP, BodyPart::RIGHT_KNEE},
        {BodyPart::RIGHT_KNEE, BodyPart::RIGHT_ANKLE},
        {BodyPart::LEFT_SHOULDER, BodyPart::RIGHT_SHOULDER},
        {BodyPart::LEFT_HIP, BodyPart::RIGHT_HIP},
}};

}  // namespace vision
