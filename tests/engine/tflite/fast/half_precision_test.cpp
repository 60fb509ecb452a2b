// Half-precision weights: every half widens to its exact value and narrows back, and floats
// that are not halves are refused wherever they stand.

#include "engine/tflite/fast/half_precision.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace engine::tflite::fast {
namespace {

// The value of half-precision bits, computed in double.
double HalfValue(uint16_t h) {
    const double sign = (h & 0x8000u) != 0 ? -1.0 : 1.0;
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    if (exponent == 0x1F) return sign * std::numeric_limits<double>::infinity();
    if (exponent == 0) return sign * std::ldexp(mantissa, -24);
    return sign * std::ldexp(1024 + mantissa, exponent - 25);
}

bool IsNan(uint16_t h) {
    return ((h >> 10) & 0x1F) == 0x1F && (h & 0x3FF) != 0;
}

TEST(HalfPrecision, EveryHalfWidensToItsValueAndNarrowsBack) {
    std::vector<uint16_t> halves;
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        if (!IsNan(static_cast<uint16_t>(h))) halves.push_back(static_cast<uint16_t>(h));
    }
    std::vector<float> widened(halves.size());
    WidenHalf(halves, widened);
    for (size_t i = 0; i < halves.size(); ++i) {
        const double expected = HalfValue(halves[i]);
        ASSERT_EQ(static_cast<double>(widened[i]), expected) << "half " << halves[i];
        ASSERT_EQ(std::signbit(widened[i]), (halves[i] & 0x8000u) != 0) << "half " << halves[i];
    }
    std::vector<uint16_t> narrowed(halves.size());
    ASSERT_TRUE(NarrowExactlyToHalf(widened, narrowed));
    EXPECT_EQ(narrowed, halves);
}

TEST(HalfPrecision, FloatsThatAreNoHalvesAreRefusedAtAnyPosition) {
    const float refused[] = {
            1.0f + std::ldexp(1.0f, -11),              // one bit more than a half's mantissa
            std::ldexp(1.0f, -25),                     // below the smallest half
            std::ldexp(3.0f, -25),                     // between two subnormal halves
            65520.0f,                                  // above the largest half
            std::numeric_limits<float>::denorm_min(),  // a subnormal float
            std::bit_cast<float>(0x7FC00001u),         // a NaN whose payload has no half
    };
    // Positions in the vector loops' bodies and in their scalar tails.
    for (const size_t length : {size_t{7}, size_t{37}, size_t{100}}) {
        for (const float value : refused) {
            for (size_t at = 0; at < length; at += 5) {
                std::vector<float> floats(length, 0.5f);
                floats[at] = value;
                std::vector<uint16_t> halves(length);
                EXPECT_FALSE(NarrowExactlyToHalf(floats, halves))
                        << "bits " << std::bit_cast<uint32_t>(value) << " at " << at << " of "
                        << length;
            }
        }
    }
    std::vector<float> exact(37, -0.0f);
    exact[36] = 65504.0f;
    exact[35] = std::ldexp(1.0f, -24);
    std::vector<uint16_t> halves(exact.size());
    EXPECT_TRUE(NarrowExactlyToHalf(exact, halves));
    EXPECT_EQ(halves[0], 0x8000u);
    EXPECT_EQ(halves[35], 0x0001u);
    EXPECT_EQ(halves[36], 0x7BFFu);
}

}  // namespace
}  // namespace engine::tflite::fast
