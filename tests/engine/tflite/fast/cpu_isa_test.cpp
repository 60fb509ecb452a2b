// The instruction-set query: names, parsing of ORBISNAP_MAX_ISA values, and the cap.

#include "engine/tflite/fast/cpu_isa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace engine::tflite::fast {
namespace {

TEST(CpuIsaTest, NamesParseBackAndAliasesAreKnown) {
    const struct {
        const char* text;
        std::optional<IsaLevel> level;
    } cases[] = {
            {"scalar", IsaLevel::SCALAR},
            {"portable", IsaLevel::SCALAR},
            {"AVX2", IsaLevel::AVX2},
            {"avx512", IsaLevel::AVX512},
            {"avx512_vnni", IsaLevel::AVX512_VNNI},
            {"avx512vnni", std::nullopt},
            {"sse4", std::nullopt},
            {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseIsaLevel(c.text), c.level) << c.text;
    for (IsaLevel level :
            {IsaLevel::SCALAR, IsaLevel::AVX2, IsaLevel::AVX512, IsaLevel::AVX512_VNNI}) {
        EXPECT_EQ(ParseIsaLevel(IsaName(level)), level);
    }
}

// Under ctest's AVX2-capped registration the cap is set; without it the level is the CPU's.
TEST(CpuIsaTest, KernelLevelIsTheProcessorsCappedByTheVariable) {
    const char* cap = std::getenv("ORBISNAP_MAX_ISA");
    const auto capped = cap != nullptr ? ParseIsaLevel(cap) : std::nullopt;
    const IsaLevel expected = capped ? std::min(CpuIsa(), *capped) : CpuIsa();
    EXPECT_EQ(KernelIsa(), expected);
    EXPECT_EQ(KernelIsaAtLeast(IsaLevel::AVX2), expected >= IsaLevel::AVX2);
    EXPECT_NE(IsaReport().find(std::string("ours=") + IsaName(expected)), std::string::npos)
            << IsaReport();
}

}  // namespace
}  // namespace engine::tflite::fast
