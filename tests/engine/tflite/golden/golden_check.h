// Runs an interpreter over a model's recorded cases and compares each output with the rules
// that hold on every CPU:
//
// - float32, synthetic cases: |actual - recorded| <= SPREAD_FACTOR x the output's rounding
//   spread (rounding_spread.h), at least FLOAT_FLOOR x max(1, max|recorded|).
// - float32, real-picture cases: <= 1e-3 x max(1, max|recorded|) of that case.
// - uint8 / int8: within one quantization step; other types: exact.
//
// Why the spread: a kernel library may sum in any order, with fused multiply-adds, with 8, 16
// or 4 lanes; each such choice rounds every node's result differently, and the graph turns
// those differences into an output error as large as its sensitivity to rounding. Synthetic
// noise inputs drive some outputs into regions where that sensitivity is huge
// (pose_landmark_full's segmentation logits move by 1.5 when every node output is perturbed at
// 2^-24), others into regions where it is tiny (most outputs move by ~1e-6 of their range), so
// one fixed fraction of the range is either too tight for the first or too loose to see a
// fault in the second. The spread is measured per case and output on the reference kernels.
//
// Why SPREAD_FACTOR = 8: the recorded outputs and the engine under test are two independent
// roundings of the same graph, each about one spread away from the exact result (factor 2);
// the perturbation puts one rounding on each node output while a K-term sum rounds K times,
// which the propagated noise covers only in part. Measured over every float golden model, on
// reference, oneDNN (AVX-512 and capped at AVX2) and XNNPACK at 1 and 2 threads, the largest
// ratio of error to spread on a synthetic case is 3.6 (oneDNN at AVX2, pose_landmark_full
// Identity); 8 leaves more than twice that for other processors (Arm's fused multiply-adds,
// other vector widths). One convolution channel off by 2^-9 moves an output by 44-61 spreads
// (the planted-fault test), five times past the allowance.
#pragma once

#include <string>
#include <vector>

#include "engine/core/status.h"
#include "engine/tflite/interpreter.h"
#include "tests/engine/tflite/golden/golden_cases.h"

namespace engine::tflite::golden {

inline constexpr double SPREAD_FACTOR = 8.0;
/// Differences below ~16 ulp of the output's scale are rounding of values near zero, where a
/// relative perturbation moves nothing (flushed subnormals, saturated sigmoids).
inline constexpr double FLOAT_FLOOR = 0x1p-20;
inline constexpr double REAL_PICTURE_TOLERANCE = 1e-3;
/// Perturbed runs per case for the spread.
inline constexpr int SPREAD_RUNS = 4;

struct OutputCheck {
    /// Position of the case in GoldenSet::cases, and its recorded id.
    size_t caseIndex = 0;
    int caseId = 0;
    size_t output = 0;
    /// Which rule applied: "spread", "real picture", "one step", "exact".
    std::string rule;
    double error = 0.0;
    double allowed = 0.0;
    /// Element with the largest error, and its values.
    size_t element = 0;
    double actual = 0.0;
    double expected = 0.0;
    bool shapeMatches = true;

    bool Passed() const { return shapeMatches && error <= allowed; }
    /// "pose_landmark_full case 2 output 2 (Identity_2): error 2.5 > allowed 12.3 (spread) at
    /// element 58497: got -514.04, expected -516.54".
    std::string Describe(const GoldenSet& set) const;
};

/// Runs every case of `set` on `interpreter` (tensors allocated) and checks every output it
/// computes (IsOutputNeeded);
/// `spread` is MeasureRoundingSpread's result for the set. Fails when an input does not fit or
/// an invoke fails.
Expected<std::vector<OutputCheck>> CheckGoldenCases(Interpreter& interpreter, const GoldenSet& set,
        const std::vector<std::vector<double>>& spread);

}  // namespace engine::tflite::golden
