// Float weights that are all half-precision numbers (a model's FLOAT16 weights after their
// DEQUANTIZE was folded), held in half the bytes and widened back to the same floats.
#pragma once

#include <cstdint>
#include <span>

namespace engine::tflite::fast {

/// Narrows `from` into `to` (as many elements) when every value is exactly a half-precision
/// number (bit for bit once widened again: signed zeros, subnormals and infinities included,
/// NaNs only with a payload a half holds); false otherwise, with `to` left unspecified.
bool NarrowExactlyToHalf(std::span<const float> from, std::span<uint16_t> to);

/// Widens half-precision bits into floats (as many elements); exact.
void WidenHalf(std::span<const uint16_t> from, std::span<float> to);

}  // namespace engine::tflite::fast
