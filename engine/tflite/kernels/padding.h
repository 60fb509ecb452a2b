// Output sizes and implicit padding of windowed ops (convolutions, pools, transposed convs).
#pragma once

#include <algorithm>
#include <cstdint>

namespace engine::tflite {

/// Padding mode as stored in the operator options (schema values: SAME = 0, VALID = 1).
enum class PaddingType : int8_t {
    SAME = 0,
    VALID = 1,
};

/// Padding before the first element along one axis; any odd extra pixel goes after.
struct PaddingValues {
    int height = 0;
    int width = 0;
    /// 1 when the total padding along the axis is odd (the extra pixel is at the end).
    int heightOffset = 0;
    int widthOffset = 0;
};

/// The sizes of a 2-D windowed operator over NHWC tensors (convolutions, transposed
/// convolutions); each kernel adds what only it has. padH / padW: padding before the first
/// element (transposed convolutions keep the total).
struct WindowGeometry {
    int batches = 0;
    int inH = 0;
    int inW = 0;
    int inC = 0;
    int outH = 0;
    int outW = 0;
    int outC = 0;
    int filterH = 0;
    int filterW = 0;
    int strideH = 1;
    int strideW = 1;
    int padH = 0;
    int padW = 0;
};

/// Largest stride, dilation and effective filter extent the windowed kernels accept; larger
/// values (only seen in hostile files) are refused so index arithmetic cannot overflow.
inline constexpr int64_t MAX_WINDOW_STEP = int64_t{1} << 20;
inline constexpr int64_t MAX_WINDOW_EXTENT = int64_t{1} << 28;

/// Filter extent with dilation: (filter - 1) * dilation + 1.
inline int64_t EffectiveFilterSize(int filter, int dilation) {
    return (static_cast<int64_t>(filter) - 1) * dilation + 1;
}

/// True when stride, dilation and filter size are positive and small enough that every index
/// computed from them fits in int (see MAX_WINDOW_STEP and MAX_WINDOW_EXTENT).
inline bool WindowInRange(int stride, int dilation, int filter) {
    return stride >= 1 && stride <= MAX_WINDOW_STEP && dilation >= 1 &&
            dilation <= MAX_WINDOW_STEP && filter >= 1 &&
            EffectiveFilterSize(filter, dilation) <= MAX_WINDOW_EXTENT;
}

/// Output length along one axis; 0 when the window does not fit (VALID) or inputs are
/// degenerate. stride and dilation must be >= 1 (checked by Prepare).
inline int ComputeOutSize(PaddingType padding, int in, int filter, int stride, int dilation = 1) {
    if (stride <= 0 || dilation <= 0 || filter <= 0 || in < 0) return 0;
    const int64_t effective = EffectiveFilterSize(filter, dilation);
    switch (padding) {
        case PaddingType::SAME:
            return static_cast<int>((static_cast<int64_t>(in) + stride - 1) / stride);
        case PaddingType::VALID:
            return in >= effective ? static_cast<int>((in - effective) / stride + 1) : 0;
    }
    return 0;
}

/// Implicit padding along one axis: the smaller half before the first element, any odd extra
/// pixel after the last.
struct AxisPadding {
    int64_t before = 0;
    int64_t after = 0;
};

/// The padding that makes a window of `filter` (dilated) with `stride` over `in` elements yield
/// `out` outputs. Shared by the reference kernels and the fast nodes, so both place it alike.
inline AxisPadding SplitPadding(
        int64_t in, int64_t out, int64_t filter, int64_t stride, int64_t dilation) {
    const int64_t effective = (filter - 1) * dilation + 1;
    const int64_t total = std::max<int64_t>(0, (out - 1) * stride + effective - in);
    return {total / 2, total - total / 2};
}

/// Total padding along one axis, and the part before the first element.
inline int ComputePaddingWithOffset(
        int stride, int dilation, int in, int filter, int out, int* offset) {
    const AxisPadding p = SplitPadding(in, out, filter, stride, dilation);
    *offset = static_cast<int>(p.after - p.before);
    return static_cast<int>(p.before);
}

/// Padding for a forward windowed op over an [inH, inW] input producing [outH, outW].
inline PaddingValues ComputePaddingHeightWidth(int strideH, int strideW, int dilationH,
        int dilationW, int inH, int inW, int filterH, int filterW, int outH, int outW) {
    PaddingValues p;
    p.height = ComputePaddingWithOffset(strideH, dilationH, inH, filterH, outH, &p.heightOffset);
    p.width = ComputePaddingWithOffset(strideW, dilationW, inW, filterW, outW, &p.widthOffset);
    return p;
}

/// Padding for a windowed op, computing the output size from the padding mode first.
/// VALID always yields zero padding.
inline PaddingValues ComputePadding(PaddingType padding, int strideH, int strideW, int dilationH,
        int dilationW, int inH, int inW, int filterH, int filterW) {
    if (padding == PaddingType::VALID) return {};
    const int outH = ComputeOutSize(padding, inH, filterH, strideH, dilationH);
    const int outW = ComputeOutSize(padding, inW, filterW, strideW, dilationW);
    return ComputePaddingHeightWidth(
            strideH, strideW, dilationH, dilationW, inH, inW, filterH, filterW, outH, outW);
}

/// Output size and padding before the first element of a 2-D window geometry `g` (a struct with
/// inH, inW, filterH, filterW, strideH, strideW, dilationH, dilationW; sets outH, outW, padH,
/// padW). The window is in range (WindowInRange).
template <typename G>
void PlaceWindow(PaddingType padding, G& g) {
    g.outH = ComputeOutSize(padding, g.inH, g.filterH, g.strideH, g.dilationH);
    g.outW = ComputeOutSize(padding, g.inW, g.filterW, g.strideW, g.dilationW);
    const PaddingValues padValues = ComputePaddingHeightWidth(g.strideH, g.strideW, g.dilationH,
            g.dilationW, g.inH, g.inW, g.filterH, g.filterW, g.outH, g.outW);
    g.padH = padValues.height;
    g.padW = padValues.width;
}

}  // namespace engine::tflite
