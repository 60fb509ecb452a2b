// A 1 × 1 convolution whose weights are mostly zero (pruned models store them sparse), run on
// the non-zero weights only. Activations stay in the interpreter's NHWC layout: each tile of
// pixels is turned channel-major in a small per-thread buffer, every output channel sums its
// non-zero weights over the whole tile with vector registers, and the tile is turned back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/tflite/fast/activation_clamp.h"
#include "engine/tflite/fast/cpu_isa.h"
#include "engine/tflite/kernel_api.h"

namespace engine::tflite::fast {

/// Share of non-zero values in `values` (0 for an empty span).
double Density(std::span<const float> values);

class SparsePointwiseConv {
public:
    /// Above this share of non-zero weights the dense library kernels are faster.
    static constexpr double MAX_DENSITY = 0.5;
    /// Pixels per tile (four column groups).
    static constexpr int64_t TILE = 64;
    /// A short tile computes whole groups of this many columns (the widest vector).
    static constexpr int64_t COLUMN_GROUP = 16;
    /// Input channels per pass over a tile (their tile rows fit the first-level cache).
    static constexpr int64_t CHUNK = 128;
    /// Output channels whose tile rows stay in the first-level cache beside a chunk's.
    static constexpr int64_t OUT_BLOCK = 32;

    /// Packs weights [outChannels][inChannels] (the model's OHWI layout of a 1 × 1 filter) and
    /// the bias (null = zeros). Nullopt when the weights are denser than MAX_DENSITY or the
    /// channel counts are out of range. Runs the code built for `isa` (capped by KernelIsa();
    /// the levels' results differ only in float rounding).
    static std::optional<SparsePointwiseConv> Pack(std::span<const float> weights,
            const float* bias, int64_t outChannels, int64_t inChannels, IsaLevel isa = KernelIsa());

    /// The instruction-set level Run uses.
    IsaLevel Isa() const { return isa_; }

    int64_t InChannels() const { return inChannels_; }
    int64_t OutChannels() const { return outChannels_; }
    int64_t NonZeros() const { return static_cast<int64_t>(values_.size()); }
    /// Bytes this object holds (packed weights, indices, bias).
    size_t PackedBytes() const;

    /// Scratch for `parts` tiles in flight (one per thread).
    size_t ScratchBytes(int parts) const;

    /// output[p][o] = add(conv(bias[o] + sum_i input[p][i] * w[o][i]) + residual[p][o]) for
    /// `pixels` pixels; `residual` null = no sum (and `add` unused). `scratch` holds
    /// ScratchBytes(parts) bytes (any alignment). Runs on up to `parts` threads of `pool`, each
    /// on an equal share of the pixels (of the output channels when the layer is one tile); a
    /// thread done early takes the others' last tiles. One thread when the layer is too small.
    void Run(const float* input, float* output, const float* residual, int64_t pixels,
            ClampRange conv, ClampRange add, KernelThreadPool* pool, int parts,
            void* scratch) const;

private:
    IsaLevel isa_ = IsaLevel::SCALAR;
    int64_t inChannels_ = 0;
    int64_t outChannels_ = 0;
    int64_t chunks_ = 0;
    /// Non-zero weights output channel by output channel, in input-channel order.
    std::vector<float> values_;
    /// For each non-zero weight, its input channel.
    std::vector<uint16_t> channels_;
    /// values_[rowStart_[c * outChannels_ + o] .. rowStart_[c * outChannels_ + o + 1]) are the
    /// weights of output channel o on the input channels of chunk c.
    std::vector<uint32_t> rowStart_;
    std::vector<float> bias_;
};

}  // namespace engine::tflite::fast
