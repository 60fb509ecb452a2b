// AVERAGE_POOL_2D: mean over each window's in-bounds taps, for float32, uint8 and int8.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/tflite/kernel_api.h"
#include "engine/tflite/kernels/op_data.h"
#include "engine/tflite/kernels/pooling_common.h"
#include "engine/tflite/kernels/quantization_util.h"

namespace engine::tflite {
namespace {

// Quantized sums read from a summed-area table are exact (int64); float tables hold double
// sums of the finite values plus counts of NaN and infinities, so a window gets the same
// non-finite result the direct sum gives.
using OpData = PoolOpData;

// Averages each channel over the part of the window that lies inside the input, then clamps the
// mean to the activation range. Prepare chooses between summing every window directly and reading
// sums from a summed-area table, and requests scratch memory to suit. Eval uses the recorded
// method and element type to pick one of four routines, each of which reads the scratch memory in
// its own layout, so method, type and scratch size have to stay in step. The table routines
// rebuild their tables for each batch and then derive every window from four corner cells.
Status Prepare(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<OpData>(node);
    // Both fields are reset first, so a repeated Prepare does not keep the TABLE method or the
    // scratch id chosen for an earlier shape.
    data.method = PoolMethod::DIRECT;
    data.scratchId = -1;
    RETURN_IF_ERROR(PreparePool(context, node, data.pool));
    const PoolGeometry& g = data.pool.geometry;
    // The direct method needs one accumulator per channel. Eight bytes fit the int64 sums of
    // quantized inputs, and float sums use half of that. The max keeps a negative channel count
    // from turning into a huge size_t.
    size_t bytes = static_cast<size_t>(std::max(g.channels, 0)) * 8;
    if (!PoolOutputEmpty(g) && ChoosePoolMethod(g) == PoolMethod::TABLE) {
        // One table of (inH + 1) x (inW + 1) cells per channel, reused for each batch: an int64
        // sum for quantized inputs; a double sum and three int32 counts for float ones.
        const size_t cellBytes = data.pool.type == ElementType::FLOAT32 ? 8 + 3 * 4 : 8;
        const uint64_t pixels = static_cast<uint64_t>(g.inH) * static_cast<uint64_t>(g.inW);
        // The NaN and infinity tables count pixels in int32, and the last cell can count all of
        // them, so the pixel count has to fit in int32. The product is formed in uint64 so that
        // the test itself does not overflow.
        if (pixels > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
                !PoolScratchBytes(
                        {static_cast<uint64_t>(g.inH) + 1, static_cast<uint64_t>(g.inW) + 1,
                                static_cast<uint64_t>(g.channels), cellBytes},
                        &bytes)) {
            return NodeError(node, "prepare",
                    "window sum table for input of " + std::to_string(g.inH) + "x" +
                            std::to_string(g.inW) + "x" + std::to_string(g.channels) +
                            " is too large");
        }
        data.method = PoolMethod::TABLE;
    }
    // Requested only now because the table branch may have replaced the size in bytes.
    ASSIGN_OR_RETURN(data.scratchId, context.RequestScratch(bytes));
    return Status::Ok();
}

// Raw quantized values are averaged (input and output share their parameters), rounding half
// away from zero with C's truncating division.
int64_t RoundedAverage(int64_t sum, int64_t count) {
    // A window without any in-bounds tap yields 0 instead of dividing by zero.
    if (count <= 0) return 0;
    // Half the count is added away from zero before truncation: 7 over 2 gives (7 + 1) / 2 = 4, -7
    // over 2 gives (-7 - 1) / 2 = -4, and 7 over 3 gives (7 + 1) / 3 = 2.
    return sum >= 0 ? (sum + count / 2) / count : (sum - count / 2) / count;
}

// The three callbacks clear the channel sums, add one input pixel to them, and write the means.
// Sums are kept in float here but in double by AverageFloatTable, so the two methods can differ in
// the last bits.
void AverageFloat(const PoolData& data, const float* input, float* acc, float* output) {
    const int channels = data.geometry.channels;
    ForEachPoolWindow(
            data.geometry, [&](int64_t) { std::fill(acc, acc + channels, 0.0f); },
            [&](int64_t, int64_t inBase) {
                const float* in = input + inBase;
                for (int c = 0; c < channels; ++c) acc[c] += in[c];
            },
            [&](int64_t outBase, int count) {
                const float n = static_cast<float>(count);
                for (int c = 0; c < channels; ++c) {
                    // The 0 used for an empty window is clamped too, so it still ends up inside
                    // the activation range.
                    output[outBase + c] =
                            ClampToRange(count > 0 ? acc[c] / n : 0.0f, data.floatRange);
                }
            });
}

// Same three steps as AverageFloat, with int64 sums of the raw stored values.
template <typename T>
void AverageQuantized(const PoolData& data, const T* input, int64_t* acc, T* output) {
    const int channels = data.geometry.channels;
    ForEachPoolWindow(
            data.geometry, [&](int64_t) { std::fill(acc, acc + channels, 0); },
            [&](int64_t, int64_t inBase) {
                const T* in = input + inBase;
                for (int c = 0; c < channels; ++c) acc[c] += in[c];
            },
            [&](int64_t outBase, int count) {
                for (int c = 0; c < channels; ++c) {
                    // A mean of T values stays within T's range, so narrowing it to int32 loses
                    // nothing before the clamp.
                    output[outBase + c] = static_cast<T>(
                            ClampToRange(static_cast<int32_t>(RoundedAverage(acc[c], count)),
                                    data.quantizedRange));
                }
            });
}

/// Summed-area table of one batch: cell (y, x, c) holds the sum of value(iy, ix, c) over
/// iy < y and ix < x; row 0 and column 0 are zero. Each partial sum of the recurrence stays
/// within the cell's own total, so counts never overflow.
template <typename TAcc, typename Value>
void BuildTable(const PoolGeometry& g, TAcc* table, Value&& value) {
    const int channels = g.channels;
    const int64_t rowStride = (static_cast<int64_t>(g.inW) + 1) * channels;
    // Only row 0 and the first column are cleared. Every other cell is overwritten below, which
    // lets the same memory serve the next batch without a full reset.
    std::fill(table, table + rowStride, TAcc{});
    for (int y = 0; y < g.inH; ++y) {
        const TAcc* above = table + y * rowStride;
        TAcc* row = table + (y + 1) * rowStride;
        std::fill(row, row + channels, TAcc{});
        for (int x = 0; x < g.inW; ++x) {
            const int64_t at = (static_cast<int64_t>(x) + 1) * channels;
            const int64_t left = at - channels;
            const int64_t in = (static_cast<int64_t>(y) * g.inW + x) * channels;
            for (int c = 0; c < channels; ++c) {
                // Needs the row above and the cell to the left to be finished, hence the top-down,
                // left-to-right order. For the input rows 1 2 and 3 4, the last cell is (3 - 1) +
                // 4 + 4 = 10, the sum of all four.
                row[at + c] = (above[at + c] - above[left + c]) + row[left + c] + value(in + c);
            }
        }
    }
}

/// Corner offsets of one window in a table; Sum(t, c) is the window's total for channel c.
struct WindowCorners {
    // Offsets point at channel 0 of each corner cell; Sum adds the channel.
    int64_t topLeft, topRight, bottomLeft, bottomRight;
    // Number of input pixels in the clipped window, used as the divisor of the mean.
    int64_t count;

    template <typename TAcc>
    TAcc Sum(const TAcc* t, int c) const {
        // Takes the rows above the window off both column edges, then subtracts the left part. For
        // the input rows 1 2 and 3 4, the window holding only the last pixel gives (10 - 3) - (4 -
        // 1) = 4.
        return (t[bottomRight + c] - t[topRight + c]) - (t[bottomLeft + c] - t[topLeft + c]);
    }
};

/// Walks every output pixel of one batch with the table corners of its window.
template <typename Visit>
void ForEachTableWindow(const PoolGeometry& g, Visit&& visit) {
    // Has to match the row stride in BuildTable, including its extra column.
    const int64_t rowStride = (static_cast<int64_t>(g.inW) + 1) * g.channels;
    for (int oy = 0; oy < g.outH; ++oy) {
        const AxisRange ry = ClipWindow(oy, g.strideH, g.padH, g.filterH, g.inH);
        for (int ox = 0; ox < g.outW; ++ox) {
            const AxisRange rx = ClipWindow(ox, g.strideW, g.padW, g.filterW, g.inW);
            WindowCorners w;
            // A cell sums the rows and columns strictly before it, so the half-open range bounds
            // serve directly as table indices. A window over columns 0 and 1 uses table columns 0
            // and 2.
            w.topLeft = ry.begin * rowStride + rx.begin * g.channels;
            w.topRight = ry.begin * rowStride + rx.end * g.channels;
            w.bottomLeft = ry.end * rowStride + rx.begin * g.channels;
            w.bottomRight = ry.end * rowStride + rx.end * g.channels;
            w.count = (ry.end - ry.begin) * (rx.end - rx.begin);
            visit((static_cast<int64_t>(oy) * g.outW + ox) * g.channels, w);
        }
    }
}

// Splits the scratch memory into four tables with the same cell layout: double sums, then int32
// counts of NaN, positive infinity and negative infinity. That is the 20 bytes per cell requested
// in Prepare; a 4x4 input with 2 channels has 5 * 5 * 2 = 50 cells, or 1000 bytes.
void AverageFloatTable(const PoolData& data, const float* input, void* scratch, float* output) {
    const PoolGeometry& g = data.geometry;
    const int channels = g.channels;
    const int64_t cells = (static_cast<int64_t>(g.inH) + 1) * (g.inW + 1) * channels;
    auto* sums = static_cast<double*>(scratch);
    // The doubles come first so that they keep the alignment of the scratch start; the int32
    // tables need less.
    auto* nans = reinterpret_cast<int32_t*>(sums + cells);
    int32_t* positive = nans + cells;
    int32_t* negative = positive + cells;
    const int64_t inBatch = static_cast<int64_t>(g.inH) * g.inW * channels;
    const int64_t outBatch = static_cast<int64_t>(g.outH) * g.outW * channels;
    for (int b = 0; b < g.batches; ++b) {
        const float* in = input + b * inBatch;
        float* out = output + b * outBatch;
        // Non-finite values enter the sum as 0 and are counted separately. Stored directly, one
        // infinity would spread to every cell below and to the right, and subtracting corners
        // would turn windows that do not contain it into NaN.
        BuildTable(g, sums,
                [&](int64_t i) { return std::isfinite(in[i]) ? static_cast<double>(in[i]) : 0.0; });
        BuildTable(g, nans, [&](int64_t i) { return std::isnan(in[i]) ? 1 : 0; });
        BuildTable(g, positive, [&](int64_t i) { return std::isinf(in[i]) && in[i] > 0 ? 1 : 0; });
        BuildTable(g, negative, [&](int64_t i) { return std::isinf(in[i]) && in[i] < 0 ? 1 : 0; });
        ForEachTableWindow(g, [&](int64_t outBase, const WindowCorners& w) {
            for (int c = 0; c < channels; ++c) {
                float v = 0.0f;
                if (w.count > 0) {
                    const int32_t p = w.Sum(positive, c);
                    const int32_t n = w.Sum(negative, c);
                    // Follows IEEE addition: any NaN, or infinities of both signs, make the sum
                    // NaN. With one sign only, the mean is that infinity.
                    if (w.Sum(nans, c) > 0 || (p > 0 && n > 0)) {
                        v = std::numeric_limits<float>::quiet_NaN();
                    } else if (p > 0 || n > 0) {
                        v = p > 0 ? std::numeric_limits<float>::infinity()
                                  : -std::numeric_limits<float>::infinity();
                    } else {
                        v = static_cast<float>(w.Sum(sums, c) / static_cast<double>(w.count));
                    }
                }
                out[outBase + c] = ClampToRange(v, data.floatRange);
            }
        });
    }
}

// Rebuilds one int64 table per batch. The window totals go through the same RoundedAverage as in
// AverageQuantized, so both methods round alike.
template <typename T>
void AverageQuantizedTable(const PoolData& data, const T* input, int64_t* table, T* output) {
    const PoolGeometry& g = data.geometry;
    const int channels = g.channels;
    const int64_t inBatch = static_cast<int64_t>(g.inH) * g.inW * channels;
    const int64_t outBatch = static_cast<int64_t>(g.outH) * g.outW * channels;
    for (int b = 0; b < g.batches; ++b) {
        const T* in = input + b * inBatch;
        T* out = output + b * outBatch;
        BuildTable(g, table, [&](int64_t i) { return static_cast<int64_t>(in[i]); });
        ForEachTableWindow(g, [&](int64_t outBase, const WindowCorners& w) {
            for (int c = 0; c < channels; ++c) {
                out[outBase + c] = static_cast<T>(
                        ClampToRange(static_cast<int32_t>(RoundedAverage(w.Sum(table, c), w.count)),
                                data.quantizedRange));
            }
        });
    }
}

Status Eval(KernelContext& context, const Node& node) {
    auto& data = misc::GetOpData<OpData>(node);
    const Tensor* input = context.Input(node, 0);
    Tensor* output = context.Output(node, 0);
    void* scratch = context.GetScratch(data.scratchId);
    // Also decides how the scratch memory is read: float inputs use it as a float row or as the
    // four tables, quantized ones as int64 in either case.
    const bool table = data.method == PoolMethod::TABLE;
    switch (data.pool.type) {
        case ElementType::FLOAT32:
            if (table) {
                AverageFloatTable(data.pool, input->Data<float>(), scratch, output->Data<float>());
            } else {
                AverageFloat(data.pool, input->Data<float>(), static_cast<float*>(scratch),
                        output->Data<float>());
            }
            return Status::Ok();
        case ElementType::UINT8:
            if (table) {
                AverageQuantizedTable(data.pool, input->Data<uint8_t>(),
                        static_cast<int64_t*>(scratch), output->Data<uint8_t>());
            } else {
                AverageQuantized(data.pool, input->Data<uint8_t>(), static_cast<int64_t*>(scratch),
                        output->Data<uint8_t>());
            }
            return Status::Ok();
        case ElementType::INT8:
            if (table) {
                AverageQuantizedTable(data.pool, input->Data<int8_t>(),
                        static_cast<int64_t*>(scratch), output->Data<int8_t>());
            } else {
                AverageQuantized(data.pool, input->Data<int8_t>(), static_cast<int64_t*>(scratch),
                        output->Data<int8_t>());
            }
            return Status::Ok();
        default:
            return NodeUnsupported(node, "evaluate", "unsupported type");
    }
}

}  // namespace

ENGINE_TFLITE_REGISTRATION(AveragePool2D, "AVERAGE_POOL_2D")

}  // namespace engine::tflite
