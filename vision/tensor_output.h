// Reading model outputs as floats, whatever their element type.
#pragma once

#include <string>
#include <vector>

#include "platform/inference.h"

namespace vision {

/// The dimensions of output `index` (std::out_of_range when it has fewer than `minRank`,
/// std::invalid_argument for an element type other than float32, uint8 and int8).
std::vector<int> OutputShape(const platform::Interpreter& interpreter, int index, int minRank);

/// Copies output `index` into `out` (resized to its element count): float32 as it is, uint8
/// and int8 dequantized with the tensor's scale and zero point.
void ReadOutputAsFloats(
        const platform::Interpreter& interpreter, int index, std::vector<float>& out);

}  // namespace vision
