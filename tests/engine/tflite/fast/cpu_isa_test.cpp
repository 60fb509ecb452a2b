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
            {"avx_vnni", IsaLevel::AVX_VNNI},
            {"avxvnni", std::nullopt},
            {"avx512", IsaLevel::AVX512},
            {"avx512_vnni", IsaLevel::AVX512_VNNI},
            {"avx512vnni", std::nullopt},
            {"sse4", std::nullopt},
            {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseIsaLevel(c.text), c.level) << c.text;
    for (IsaLevel level : {IsaLevel::SCALAR, IsaLevel::AVX2, IsaLevel::AVX_VNNI, IsaLevel::AVX512,
                 IsaLevel::AVX512_VNNI}) {
        EXPECT_EQ(ParseIsaLevel(IsaName(level)), level);
    }
    // The 256-bit VNNI level sits between AVX2 and AVX-512.
    EXPECT_LT(IsaLevel::AVX2, IsaLevel::AVX_VNNI);
    EXPECT_LT(IsaLevel::AVX_VNNI, IsaLevel::AVX512);
}

// Under ctest's capped registrations (avx2, avx_vnni) the cap is set; without it the level is
// the CPU's. A cap at AVX_VNNI gives AVX2 where the processor lacks the VEX vpdpbusd.
TEST(CpuIsaTest, KernelLevelIsTheProcessorsCappedByTheVariable) {
    const char* cap = std::getenv("ORBISNAP_MAX_ISA");
    const auto capped = cap != nullptr ? ParseIsaLevel(cap) : std::nullopt;
    IsaLevel expected = capped ? std::min(CpuIsa(), *capped) : CpuIsa();
    if (expected == IsaLevel::AVX_VNNI && !CpuRuns(IsaLevel::AVX_VNNI)) expected = IsaLevel::AVX2;
    EXPECT_EQ(KernelIsa(), expected);
    EXPECT_EQ(KernelIsaAtLeast(IsaLevel::AVX2), expected >= IsaLevel::AVX2);
    EXPECT_NE(IsaReport().find(std::string("ours=") + IsaName(expected)), std::string::npos)
            << IsaReport();
    // The level in use is one this processor runs.
    EXPECT_TRUE(CpuRuns(KernelIsa()));
    EXPECT_TRUE(CpuRuns(IsaLevel::SCALAR));
}

}  // namespace
}  // namespace engine::tflite::fast
