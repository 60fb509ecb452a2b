// Double-precision re-evaluation of single nodes.

#include "engine/tflite/inspect/float64_evaluator.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "engine/tflite/kernels/window_options.h"
#include "engine/tflite/operator_options.h"

namespace engine::tflite::inspect {
namespace {

using Op = BuiltinOperator;

// Fused activation codes of the operator options.
double Activate(double v, int activation) {
    // Codes outside 1 to 5, including 0, leave the value untouched. Code 5 tests the sign bit and
    // not `v < 0`, so -0.0 also yields 1.0. The bounds are in real units, which is why callers
    // apply this to the finished double result and leave the limits of the stored type to
    // Saturate.
    switch (activation) {
        case 1:
            return std::max(v, 0.0);
        case 2:
            return std::clamp(v, -1.0, 1.0);
        case 3:
            return std::clamp(v, 0.0, 6.0);
        case 4:
            return std::tanh(v);
        case 5:
            return std::signbit(v) ? 1.0 : 0.0;
        default:
            return v;
    }
}

// Gives shape and argument errors found in this evaluator the same operation label, so a caller
// sees the node and the reason in one form whichever helper refused it.
Status Mismatch(const Node& node, const std::string& why) {
    return NodeError(node, "re-evaluate", why);
}

// Allocates a result with the type, shape and quantization of the declared output and every value
// 0.0. Helpers check element counts against that output and then index `values` directly, so the
// size set here is the bound they rely on. SpaceBatch also depends on the zero fill, because it
// can skip positions.
RealTensor Like(const Tensor& output) {
    RealTensor r;
    r.present = true;
    r.type = output.type;
    r.shape = output.shape;
    r.quantization = output.quantization;
    r.values.assign(static_cast<size_t>(output.NumElements()), 0.0);
    return r;
}

// Saturation of the output type: quantized results stay inside what the type can hold;
// integer results are exact integers of the type's range.
void Saturate(RealTensor& r) {
    // Infinite limits would make the clamp below do nothing; each integer case narrows them
    // through storedRange before the loop is reached.
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    // Turns the limits of the stored integer into limits on the real value, using real = scale *
    // (stored - zero point). For INT8 with scale 0.5 and zero point -10, the range becomes 0.5 *
    // (-128 + 10) = -59 up to 0.5 * (127 + 10) = 68.5. An unquantized tensor holds plain integers,
    // so its limits are the type's own.
    auto storedRange = [&](double qmin, double qmax) {
        if (r.quantization.IsQuantized() && !r.quantization.IsPerChannel()) {
            const double s = r.quantization.scale[0];
            const double zp = r.quantization.ZeroPoint();
            lo = s * (qmin - zp);
            hi = s * (qmax - zp);
        } else {
            lo = qmin;
            hi = qmax;
        }
    };
    switch (r.type) {
        case ElementType::INT8:
            storedRange(-128, 127);
            break;
        case ElementType::UINT8:
            storedRange(0, 255);
            break;
        case ElementType::INT16:
            storedRange(-32768, 32767);
            break;
        case ElementType::INT32:
            storedRange(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
            break;
        default:
            // Types without a case above, such as floating point and INT64, keep their values
            // exactly as computed.
            return;
    }
    // Only the range is enforced. Values are not rounded to the quantization step, so a quantized
    // result keeps its full double precision between the two limits.
    for (double& v : r.values) v = std::clamp(v, lo, hi);
}

// Multiplies the dimensions in the half-open range [from, to). An empty range gives 1, which lets
// callers fold a shape into outer, axis and inner parts even when the axis is the first or last
// one: for [2, 3, 4] and axis 2, outer is 6 and inner is 1.
int64_t Product(const Shape& s, int from, int to) {
    int64_t p = 1;
    for (int d = from; d < to; ++d) p *= s[d];
    return p;
}

// Maps -1 on a rank 4 shape to 3. It does not check the range: -5 on rank 4 becomes -1, and 4
// stays 4, so the caller has to test the result before using it as an index.
int NormalizedAxis(int axis, int rank) {
    return axis < 0 ? axis + rank : axis;
}

// Offset of the element of `in` that broadcasts to output position `index` (row-major).
struct Broadcast {
    // Aligns the two shapes at their last dimension, as broadcasting requires. A dimension of size
    // 1, or one that `in` lacks, gets stride 0, so moving along it in the output rereads the same
    // input element. For `in` [3, 1] and `out` [2, 3, 4] the strides are 0, 1, 0.
    Broadcast(const Shape& in, const Shape& out) : rank(out.Rank()) {
        int64_t stride = 1;
        for (int d = out.Rank() - 1; d >= 0; --d) {
            const int id = d - (out.Rank() - in.Rank());
            const int32_t size = id >= 0 ? in[id] : 1;
            strides[d] = size == 1 ? 0 : stride;
            stride *= size;
            dims[d] = out[d];
        }
    }
    // Peels the output coordinates off `index` from the last dimension to the first. With the
    // shapes [3, 1] and [2, 3, 4], index 17 is position (1, 1, 1): only the middle coordinate has
    // a non-zero stride, so the offset is 1. The shapes must have passed Broadcastable, otherwise
    // the offset can run past the input.
    int64_t Offset(int64_t index) const {
        int64_t offset = 0;
        for (int d = rank - 1; d >= 0; --d) {
            offset += (index % dims[d]) * strides[d];
            index /= dims[d];
        }
        return offset;
    }
    int rank;
    int64_t strides[Shape::MAX_RANK] = {};
    int64_t dims[Shape::MAX_RANK] = {};
};

// Checks one input against the known output shape instead of deriving a common shape from two
// inputs. [3] fits [4, 3] because it is compared with the trailing 3, while [4] does not. An input
// of higher rank is refused first, since the index arithmetic below would go negative.
bool Broadcastable(const Shape& in, const Shape& out) {
    if (in.Rank() > out.Rank()) return false;
    for (int d = 0; d < in.Rank(); ++d) {
        const int32_t o = out[out.Rank() - in.Rank() + d];
        if (in[d] != 1 && in[d] != o) return false;
    }
    return true;
}

// Recovers the padding before the first pixel from the sizes alone, so the padding mode is not
// needed. Input 10, filter 3, stride 1 and output 10 need 9 + 3 - 10 = 2 pixels, one on each side.
// With stride 2 and output 5 the total is 8 + 3 - 10 = 1, and the integer division leaves 0 in
// front, so the odd pixel falls at the end. When the windows fit inside the input the total is not
// positive and the result is 0.
int Padding(int outSize, int stride, int filter, int dilation, int inSize) {
    // Dilation spreads the taps apart: 3 taps at dilation 2 cover 5 input pixels.
    const int effective = (filter - 1) * dilation + 1;
    return std::max((outSize - 1) * stride + effective - inSize, 0) / 2;
}

// Evaluates ordinary, grouped and depthwise convolutions with one loop nest over the output
// elements. Each element starts from its bias, adds the products of the taps that lie inside the
// image, and is activated once at the end. The only differences between the kinds are which input
// channels an output channel reads and how the filter is indexed.
Expected<RealTensor> Conv(
        const Node& node, std::span<const RealTensor> in, const Tensor& output, bool depthwise) {
    const RealTensor& x = in[0];
    const RealTensor& w = in[1];
    // The bias is optional in two ways: the input list may end before it, or the entry may exist
    // but be marked absent. Both count as a bias of zero.
    const RealTensor* bias = in.size() > 2 && in[2].present ? &in[2] : nullptr;
    if (x.shape.Rank() != 4 || w.shape.Rank() != 4 || output.Rank() != 4) {
        return Mismatch(node, "input, filter and output must be 4-D");
    }
    const WindowOptions window = ReadWindowOptions(node);
    const int strideW = window.strideW;
    const int strideH = window.strideH;
    const int activation = window.activation;
    const int dilationW = window.dilationW;
    const int dilationH = window.dilationH;
    const int n = x.shape[0], inH = x.shape[1], inW = x.shape[2], inC = x.shape[3];
    const int outH = output.Dim(1), outW = output.Dim(2), outC = output.Dim(3);
    const int kh = w.shape[1], kw = w.shape[2];
    const int filterC = depthwise ? 1 : w.shape[3];
    // An ordinary filter is [outC, height, width, channels per group], whereas a depthwise filter
    // keeps its output channels in the last dimension. The remainder tests make the groups come
    // out whole, and `filterC <= 0` is tested first so that the remainder never divides by zero.
    if ((depthwise ? w.shape[3] : w.shape[0]) != outC || filterC <= 0 || inC % filterC != 0 ||
            (depthwise && outC % inC != 0) || (bias != nullptr && bias->NumElements() != outC)) {
        return Mismatch(node,
                "filter " + w.shape.ToString() + " does not fit input " + x.shape.ToString() +
                        " and output " + output.shape.ToString());
    }
    const int padH = Padding(outH, strideH, kh, dilationH, inH);
    const int padW = Padding(outW, strideW, kw, dilationW, inW);
    // The number of groups is not read from the options but follows from the shapes. With 32 input
    // channels and a filter depth of 8 there are 4 groups; 64 output channels then give 16 per
    // group, so output channel 20 belongs to group 1 and reads input channels 8 to 15. For
    // depthwise, each input channel is a group and perGroup is the channel multiplier.
    const int groups = depthwise ? inC : inC / filterC;
    const int perGroup = outC / groups;
    RealTensor r = Like(output);
    for (int b = 0; b < n; ++b) {
        for (int oy = 0; oy < outH; ++oy) {
            for (int ox = 0; ox < outW; ++ox) {
                for (int oc = 0; oc < outC; ++oc) {
                    const int group = oc / perGroup;
                    double sum = bias != nullptr ? bias->values[oc] : 0.0;
                    for (int ky = 0; ky < kh; ++ky) {
                        const int iy = oy * strideH - padH + ky * dilationH;
                        // Taps outside the image are skipped, which equals padding with real
                        // zeros. As the values are real numbers, no input zero point has to be
                        // added here.
                        if (iy < 0 || iy >= inH) continue;
                        for (int kx = 0; kx < kw; ++kx) {
                            const int ix = ox * strideW - padW + kx * dilationW;
                            if (ix < 0 || ix >= inW) continue;
                            // Starting with a 64-bit factor makes the whole product 64-bit, so
                            // large tensors do not overflow `int`. The result is the offset of
                            // channel 0 of the input pixel in NHWC order.
                            const int64_t base = ((int64_t{b} * inH + iy) * inW + ix) * inC;
                            if (depthwise) {
                                // A depthwise tap reads one input channel only, the one its group
                                // names. With 8 input and 16 output channels, output channel 5 has
                                // group 5 / 2 = 2.
                                sum += x.values[base + group] *
                                        w.values[(int64_t{ky} * kw + kx) * outC + oc];
                                continue;
                            }
                            for (int ic = 0; ic < filterC; ++ic) {
                                const int64_t tap = ((int64_t{oc} * kh + ky) * kw + kx) * filterC;
                                sum += x.values[base + group * filterC + ic] * w.values[tap + ic];
                            }
                        }
                    }
                    r.values[((int64_t{b} * outH + oy) * outW + ox) * outC + oc] =
                            Activate(sum, activation);
                }
            }
        }
    }
    return r;
}

// Treats the input as a matrix whose row length is the weights' second dimension, whatever the
// input's rank. An input of [2, 3, 4] with weights [5, 12] becomes 2 rows of 12 and yields 10
// values. The output is compared by element count only, so it may keep extra dimensions.
Expected<RealTensor> FullyConnected(
        const Node& node, std::span<const RealTensor> in, const Tensor& output) {
    const RealTensor& x = in[0];
    const RealTensor& w = in[1];
    const RealTensor* bias = in.size() > 2 && in[2].present ? &in[2] : nullptr;
    // The zero test has to come before the remainder, which would otherwise divide by zero.
    if (w.shape.Rank() != 2 || w.shape[1] == 0 || x.NumElements() % w.shape[1] != 0) {
        return Mismatch(
                node, "weights " + w.shape.ToString() + " do not fit input " + x.shape.ToString());
    }
    const int64_t depth = w.shape[1], units = w.shape[0], rows = x.NumElements() / depth;
    if (rows * units != output.NumElements()) return Mismatch(node, "output size differs");
    const int activation = OrDefaults(OptionsOf(node).AsFULLY_CONNECTED()).fusedActivationFunction;
    RealTensor r = Like(output);
    for (int64_t row = 0; row < rows; ++row) {
        for (int64_t u = 0; u < units; ++u) {
            double sum = bias != nullptr ? bias->values[u] : 0.0;
            for (int64_t k = 0; k < depth; ++k) {
                sum += x.values[row * depth + k] * w.values[u * depth + k];
            }
            r.values[row * units + u] = Activate(sum, activation);
        }
    }
    return r;
}

// Shares the window arithmetic of Conv, with dilation 1, for both kinds of pooling. Each channel
// is pooled on its own, and the activation is applied to the finished maximum or average.
Expected<RealTensor> Pool(const Node& node, const RealTensor& x, const Tensor& output, bool max) {
    if (x.shape.Rank() != 4 || output.Rank() != 4) return Mismatch(node, "pooling needs 4-D");
    const WindowOptions window = ReadWindowOptions(node);
    const int strideW = window.strideW, strideH = window.strideH;
    const int fw = window.filterW, fh = window.filterH;
    const int activation = window.activation;
    const int n = x.shape[0], inH = x.shape[1], inW = x.shape[2], c = x.shape[3];
    const int outH = output.Dim(1), outW = output.Dim(2);
    const int padH = Padding(outH, strideH, fh, 1, inH), padW = Padding(outW, strideW, fw, 1, inW);
    RealTensor r = Like(output);
    for (int b = 0; b < n; ++b) {
        for (int oy = 0; oy < outH; ++oy) {
            for (int ox = 0; ox < outW; ++ox) {
                for (int ch = 0; ch < c; ++ch) {
                    // Negative infinity is the neutral start for a maximum: starting at 0 would
                    // hide windows in which every value is negative.
                    double acc = max ? -std::numeric_limits<double>::infinity() : 0.0;
                    int taps = 0;
                    for (int ky = 0; ky < fh; ++ky) {
                        const int iy = oy * strideH - padH + ky;
                        if (iy < 0 || iy >= inH) continue;
                        for (int kx = 0; kx < fw; ++kx) {
                            const int ix = ox * strideW - padW + kx;
                            if (ix < 0 || ix >= inW) continue;
                            const double v =
                                    x.values[((int64_t{b} * inH + iy) * inW + ix) * c + ch];
                            acc = max ? std::max(acc, v) : acc + v;
                            ++taps;
                        }
                    }
                    // The average divides by the number of taps that fell inside the image, not by
                    // the filter area. A 3 x 3 window at a corner with one pixel of padding on
                    // each side covers 4 pixels and is divided by 4. The test on `taps` avoids 0 /
                    // 0 for a window with no pixel inside.
                    if (!max) acc = taps > 0 ? acc / taps : 0.0;
                    r.values[((int64_t{b} * outH + oy) * outW + ox) * c + ch] =
                            Activate(acc, activation);
                }
            }
        }
    }
    return r;
}

// The approximate form replaces the error function with a tanh of a cubic polynomial. The two
// results differ slightly, so the flag from the node's options has to be followed for a comparison
// to be meaningful.
double Gelu(double x, bool approximate) {
    if (approximate) {
        return 0.5 * x * (1.0 + std::tanh(std::sqrt(2.0 / M_PI) * (x + 0.044715 * x * x * x)));
    }
    return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0)));
}

// Returns the elementwise function for the node's operator, or an empty std::function when it is
// not a unary one. EvaluateSingle uses that emptiness as its test, so the default case must stay
// empty and not report an error.
std::function<double(double)> UnaryFunction(const Node& node) {
    switch (node.builtinCode) {
        case Op::LOGISTIC:
            return [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
        case Op::TANH:
            return [](double x) { return std::tanh(x); };
        case Op::RELU:
            return [](double x) { return std::max(x, 0.0); };
        case Op::RELU6:
            return [](double x) { return std::clamp(x, 0.0, 6.0); };
        case Op::RELU_N1_TO_1:
            return [](double x) { return std::clamp(x, -1.0, 1.0); };
        case Op::RELU_0_TO_1:
            return [](double x) { return std::clamp(x, 0.0, 1.0); };
        case Op::HARD_SWISH:
            return [](double x) { return x * std::clamp(x + 3.0, 0.0, 6.0) / 6.0; };
        case Op::EXP:
            return [](double x) { return std::exp(x); };
        case Op::LOG:
            return [](double x) { return std::log(x); };
        case Op::SQRT:
            return [](double x) { return std::sqrt(x); };
        case Op::RSQRT:
            return [](double x) { return 1.0 / std::sqrt(x); };
        case Op::ABS:
            return [](double x) { return std::fabs(x); };
        case Op::NEG:
            return [](double x) { return -x; };
        case Op::FLOOR:
            return [](double x) { return std::floor(x); };
        case Op::CEIL:
            return [](double x) { return std::ceil(x); };
        case Op::ROUND:
            // nearbyint follows the current rounding mode, which by default sends halves to the
            // even neighbour: 2.5 becomes 2 and 3.5 becomes 4. std::round would give 3 for the
            // first.
            return [](double x) { return std::nearbyint(x); };
        case Op::SQUARE:
            return [](double x) { return x * x; };
        case Op::ELU:
            // expm1 keeps its precision for small negative x, where exp(x) - 1 would lose most
            // digits to cancellation.
            return [](double x) { return x < 0 ? std::expm1(x) : x; };
        case Op::LEAKY_RELU: {
            const double alpha = OrDefaults(OptionsOf(node).AsLEAKY_RELU()).alpha;
            // The option is captured by value, so the returned function holds no reference to the
            // node or its options.
            return [alpha](double x) { return x < 0 ? alpha * x : x; };
        }
        case Op::GELU: {
            const bool approximate = OrDefaults(OptionsOf(node).AsGELU()).approximate;
            return [approximate](double x) { return Gelu(x, approximate); };
        }
        default:
            return {};
    }
}

// BOOL is not counted as an integer here; Cast handles it separately before asking this function.
bool IsIntegerType(ElementType type) {
    return type == ElementType::INT32 || type == ElementType::INT64 || type == ElementType::INT16 ||
            type == ElementType::INT8 || type == ElementType::UINT8 ||
            type == ElementType::UINT16 || type == ElementType::UINT32 ||
            type == ElementType::UINT64;
}

// Works like UnaryFunction for two operands: an empty result means the operator is not a binary
// one. The `integer` flag changes only DIV, which then drops the fraction toward zero, so -7 / 2
// gives -3, whereas FLOOR_DIV gives -4.
std::function<double(double, double)> BinaryFunction(const Node& node, bool integer) {
    switch (node.builtinCode) {
        case Op::ADD:
            return [](double a, double b) { return a + b; };
        case Op::SUB:
            return [](double a, double b) { return a - b; };
        case Op::MUL:
            return [](double a, double b) { return a * b; };
        case Op::DIV:
            if (integer) return [](double a, double b) { return std::trunc(a / b); };
            return [](double a, double b) { return a / b; };
        case Op::MAXIMUM:
            return [](double a, double b) { return std::max(a, b); };
        case Op::MINIMUM:
            return [](double a, double b) { return std::min(a, b); };
        case Op::SQUARED_DIFFERENCE:
            return [](double a, double b) { return (a - b) * (a - b); };
        case Op::FLOOR_DIV:
            return [](double a, double b) { return std::floor(a / b); };
        case Op::FLOOR_MOD:
            return [](double a, double b) {
                const double r = std::fmod(a, b);
                // fmod takes the sign of the dividend, while a floored remainder takes that of the
                // divisor. For -7 and 3, fmod gives -1; the signs differ, so 3 is added and the
                // result is 2. A zero remainder is left alone, as adding b would return the
                // divisor itself.
                return r != 0 && ((r < 0) != (b < 0)) ? r + b : r;
            };
        case Op::POW:
            return [](double a, double b) { return std::pow(a, b); };
        case Op::PRELU:
            // The second operand is the slope for negative values. It goes through the same
            // broadcasting as any other operand, so a slope per channel works when its shape lines
            // up with the last dimension.
            return [](double a, double b) { return a < 0 ? a * b : a; };
        default:
            return {};
    }
}

Expected<RealTensor> Binary(
        const Node& node, std::span<const RealTensor> in, const Tensor& output) {
    if (in.size() < 2 || !in[0].present || !in[1].present) return Mismatch(node, "needs 2 inputs");
    if (!Broadcastable(in[0].shape, output.shape) || !Broadcastable(in[1].shape, output.shape)) {
        return Mismatch(node,
                "inputs " + in[0].shape.ToString() + " and " + in[1].shape.ToString() +
                        " do not broadcast to " + output.shape.ToString());
    }
    // A quantized output has an integer type too, but its values here are real numbers. Truncating
    // a quotient such as 0.75 to 0 would be wrong for it, so only unquantized integers select the
    // integer form.
    const auto f = BinaryFunction(node, IsIntegerType(output.type) && !output.IsQuantized());
    const int activation = BinaryFusedActivation(node);
    const Broadcast a(in[0].shape, output.shape), b(in[1].shape, output.shape);
    RealTensor r = Like(output);
    for (int64_t i = 0; i < r.NumElements(); ++i) {
        // Each operand has its own Broadcast, so either one, or both, may be the stretched side.
        // The fused activation acts on the real result, before the type limits are applied.
        r.values[i] = Activate(f(in[0].values[a.Offset(i)], in[1].values[b.Offset(i)]), activation);
    }
    return r;
}

// Value-preserving ops: the same elements in the same order.
Expected<RealTensor> Identity(const Node& node, const RealTensor& x, const Tensor& output) {
    // Only the element counts must agree: the result takes its shape from the output, which is
    // what makes this enough for reshaping. For quantizing operators it carries the real values
    // across unrounded, and the type limits follow later in EvaluateFloat64.
    if (x.NumElements() != output.NumElements()) {
        return Mismatch(node,
                "input " + x.shape.ToString() + " and output " + output.shape.ToString() +
                        " differ in size");
    }
    RealTensor r = Like(output);
    r.values = x.values;
    return r;
}

// Uses Identity for the size check and the allocation, then overwrites every value with the
// converted one.
Expected<RealTensor> Cast(const Node& node, const RealTensor& x, const Tensor& output) {
    ASSIGN_OR_RETURN(RealTensor r, Identity(node, x, output));
    for (int64_t i = 0; i < r.NumElements(); ++i) {
        // Reads through Stored(i) and not from `values`, unlike the arithmetic helpers.
        const double v = x.Stored(i);
        // BOOL must be tested first: any non-zero value becomes 1, so 0.3 turns into 1 where
        // truncation would give 0.
        if (output.type == ElementType::BOOL) {
            r.values[i] = v != 0 ? 1.0 : 0.0;
        } else if (IsIntegerType(output.type)) {
            // Conversion to an integer drops the fraction toward zero, so -2.7 becomes -2.
            r.values[i] = std::trunc(v);
        } else {
            r.values[i] = v;
        }
    }
    return r;
}

// Indices arrive as doubles like all other values and are checked before they are converted, so
// the cast to int64_t is always in range. Negative indices are refused and do not count from the
// end.
Expected<int64_t> IndexAt(const Node& node, const RealTensor& indices, int64_t i, int64_t size) {
    const double v = indices.values[i];
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected as well.
    if (!(v >= 0 && v < static_cast<double>(size))) {
        return Mismatch(
                node, "index " + std::to_string(v) + " outside [0, " + std::to_string(size) + ")");
    }
    return static_cast<int64_t>(v);
}

// Folds both tensors into flat blocks: batches, the dimensions between the batch part and the
// axis, the axis, and the rest. For params [2, 5, 3], indices [2, 4] and axis = batchDims = 1 this
// gives batches 2, outer 1, axisSize 5, inner 3 and count 4, so 24 output values. The indexed axis
// is replaced by the non-batch dimensions of the indices.
Expected<RealTensor> Gather(
        const Node& node, std::span<const RealTensor> in, const Tensor& output) {
    const RealTensor& params = in[0];
    const RealTensor& indices = in[1];
    const int rank = params.shape.Rank();
    const fb::GatherOptionsT& options = OrDefaults(OptionsOf(node).AsGATHER());
    const int axis = NormalizedAxis(options.axis, rank);
    // A negative batchDims counts from the rank of the indices, unlike the axis, which counts from
    // the rank of the params.
    const int batchDims = NormalizedAxis(options.batchDims, indices.shape.Rank());
    if (axis < 0 || axis >= rank || batchDims < 0 || batchDims > axis ||
            batchDims > indices.shape.Rank()) {
        return Mismatch(node, "axis or batch dimensions out of range");
    }
    const int64_t batches = Product(params.shape, 0, batchDims);
    const int64_t outer = Product(params.shape, batchDims, axis);
    const int64_t axisSize = params.shape[axis];
    const int64_t inner = Product(params.shape, axis + 1, rank);
    const int64_t count = Product(indices.shape, batchDims, indices.shape.Rank());
    if (batches * outer * count * inner != output.NumElements()) {
        return Mismatch(node, "output size differs");
    }
    RealTensor r = Like(output);
    for (int64_t b = 0; b < batches; ++b) {
        for (int64_t o = 0; o < outer; ++o) {
            for (int64_t i = 0; i < count; ++i) {
                ASSIGN_OR_RETURN(
                        const int64_t index, IndexAt(node, indices, b * count + i, axisSize));
                for (int64_t k = 0; k < inner; ++k) {
                    r.values[((b * outer + o) * count + i) * inner + k] =
                            params.values[((b * outer + o) * axisSize + index) * inner + k];
                }
            }
        }
    }
    return r;
}

Expected<RealTensor> GatherNd(
        const Node& node, std::span<const RealTensor> in, const Tensor& output) {
    const RealTensor& params = in[0];
    const RealTensor& indices = in[1];
    // The last dimension of the indices says how many coordinates form one index. Scalar indices
    // give depth 0, which the next check refuses before `depth` is used as a divisor.
    const int depth = indices.shape.Rank() > 0 ? indices.shape.Dim(-1) : 0;
    if (depth < 1 || depth > params.shape.Rank()) return Mismatch(node, "index depth out of range");
    const int64_t rows = indices.NumElements() / depth;
    const int64_t slice = Product(params.shape, depth, params.shape.Rank());
    if (rows * slice != output.NumElements()) return Mismatch(node, "output size differs");
    RealTensor r = Like(output);
    for (int64_t row = 0; row < rows; ++row) {
        int64_t offset = 0;
        for (int d = 0; d < depth; ++d) {
            ASSIGN_OR_RETURN(
                    const int64_t index, IndexAt(node, indices, row * depth + d, params.shape[d]));
            // Builds a row-major position from the coordinates. For params [3, 4, 5] and the index
            // (2, 1) the offset is 2 * 4 + 1 = 9; the slice has 5 values, so elements 45 to 49 are
            // copied.
            offset = offset * params.shape[d] + index;
        }
        for (int64_t k = 0; k < slice; ++k) {
            r.values[row * slice + k] = params.values[offset * slice + k];
        }
    }
    return r;
}

// Fills the output strictly from front to back: for each outer position, one run from every input
// in turn. Inputs [2, 3] and [2, 5] on axis 1 have runs of 3 and 5, so each output row of 8 takes
// 3 values from the first and 5 from the second.
Expected<RealTensor> Concatenation(
        const Node& node, std::span<const RealTensor> in, const Tensor& output) {
    const fb::ConcatenationOptionsT& options = OrDefaults(OptionsOf(node).AsCONCATENATION());
    const int axis = NormalizedAxis(options.axis, output.Rank());
    if (axis < 0 || axis >= output.Rank()) return Mismatch(node, "axis out of range");
    const int activation = options.fusedActivationFunction;
    const int64_t outer = Product(output.shape, 0, axis);
    RealTensor r = Like(output);
    int64_t at = 0;
    for (int64_t o = 0; o < outer; ++o) {
        for (const RealTensor& x : in) {
            // The lower bound of 1 avoids a division by zero when a dimension before the axis is
            // 0.
            const int64_t chunk = x.NumElements() / std::max<int64_t>(outer, 1);
            for (int64_t k = 0; k < chunk; ++k) {
                // Together with the check after the loops, this makes the inputs match the
                // output's element count exactly. The test has to precede the write, since the
                // sizes were not compared beforehand.
                if (at >= r.NumElements()) return Mismatch(node, "inputs exceed the output");
                r.values[at++] = Activate(x.values[o * chunk + k], activation);
            }
        }
    }
    if (at != r.NumElements()) return Mismatch(node, "inputs do not fill the output");
    return r;
}

Expected<RealTensor> Pack(const Node& node, std::span<const RealTensor> in, const Tensor& output) {
    // The axis counts within the output, which has one dimension more than the inputs. Packing
    // three [4, 5] tensors on axis -1 gives axis 2, outer 20 and inner 1, hence an output of [4,
    // 5, 3].
    const int axis = NormalizedAxis(OrDefaults(OptionsOf(node).AsPACK()).axis, output.Rank());
    if (axis < 0 || axis >= output.Rank() || in.empty()) return Mismatch(node, "axis out of range");
    const int64_t outer = Product(in[0].shape, 0, axis);
    const int64_t inner = Product(in[0].shape, axis, in[0].shape.Rank());
    const int64_t n = static_cast<int64_t>(in.size());
    if (outer * n * inner != output.NumElements()) return Mismatch(node, "output size differs");
    RealTensor r = Like(output);
    for (int64_t i = 0; i < n; ++i) {
        // The total was checked using the first input only, so each input is compared with it
        // before its values are read.
        if (in[i].NumElements() != outer * inner) return Mismatch(node, "inputs differ in size");
        for (int64_t o = 0; o < outer; ++o) {
            for (int64_t k = 0; k < inner; ++k) {
                r.values[(o * n + i) * inner + k] = in[i].values[o * inner + k];
            }
        }
    }
    return r;
}

// The reverse of Pack: output i takes block i of every group of n along the axis. For [4, 3, 5]
// and axis 1, three outputs of 20 values result, and the second starts at element 5. The number of
// outputs must equal the size of the axis.
Expected<std::vector<RealTensor>> Unpack(
        const Node& node, const RealTensor& x, std::span<const Tensor* const> outputs) {
    const int axis = NormalizedAxis(OrDefaults(OptionsOf(node).AsUNPACK()).axis, x.shape.Rank());
    if (axis < 0 || axis >= x.shape.Rank()) return Mismatch(node, "axis out of range");
    const int64_t outer = Product(x.shape, 0, axis);
    const int64_t n = x.shape[axis];
    const int64_t inner = Product(x.shape, axis + 1, x.shape.Rank());
    if (static_cast<int64_t>(outputs.size()) != n) return Mismatch(node, "output count differs");
    std::vector<RealTensor> results;
    for (int64_t i = 0; i < n; ++i) {
        RealTensor r = Like(*outputs[i]);
        if (r.NumElements() != outer * inner) return Mismatch(node, "output size differs");
        for (int64_t o = 0; o < outer; ++o) {
            for (int64_t k = 0; k < inner; ++k) {
                r.values[o * inner + k] = x.values[(o * n + i) * inner + k];
            }
        }
        results.push_back(std::move(r));
    }
    return results;
}

// Scans the axis for each combination of the other coordinates and stores the winning position,
// not the value. The output is compared by element count, so it may keep the reduced axis as a
// dimension of 1 or drop it.
Expected<RealTensor> ArgMinMax(
        const Node& node, std::span<const RealTensor> in, const Tensor& output) {
    const RealTensor& x = in[0];
    if (in.size() < 2 || in[1].NumElements() != 1) return Mismatch(node, "needs one axis");
    const int axis = NormalizedAxis(static_cast<int>(in[1].values[0]), x.shape.Rank());
    if (axis < 0 || axis >= x.shape.Rank()) return Mismatch(node, "axis out of range");
    const int64_t outer = Product(x.shape, 0, axis), n = x.shape[axis];
    const int64_t inner = Product(x.shape, axis + 1, x.shape.Rank());
    if (outer * inner != output.NumElements()) return Mismatch(node, "output size differs");
    const bool max = node.builtinCode == Op::ARG_MAX;
    RealTensor r = Like(output);
    for (int64_t o = 0; o < outer; ++o) {
        for (int64_t k = 0; k < inner; ++k) {
            int64_t best = 0;
            for (int64_t i = 1; i < n; ++i) {
                const double v = x.values[(o * n + i) * inner + k];
                const double b = x.values[(o * n + best) * inner + k];
                // The strict comparison keeps the earliest position on a tie: the maximum of 3, 7,
                // 7 is reported at 1.
                if (max ? v > b : v < b) best = i;
            }
            r.values[o * inner + k] = static_cast<double>(best);
        }
    }
    return r;
}

Expected<RealTensor> Resize(
        const Node& node, const RealTensor& x, const Tensor& output, bool bilinear) {
    if (x.shape.Rank() != 4 || output.Rank() != 4) return Mismatch(node, "resize needs 4-D");
    const OperatorOptions& options = OptionsOf(node);
    const bool alignCorners = bilinear
            ? OrDefaults(options.AsRESIZE_BILINEAR()).alignCorners
            : OrDefaults(options.AsRESIZE_NEAREST_NEIGHBOR()).alignCorners;
    const bool halfPixel = bilinear
            ? OrDefaults(options.AsRESIZE_BILINEAR()).halfPixelCenters
            : OrDefaults(options.AsRESIZE_NEAREST_NEIGHBOR()).halfPixelCenters;
    const int n = x.shape[0], inH = x.shape[1], inW = x.shape[2], c = x.shape[3];
    const int outH = output.Dim(1), outW = output.Dim(2);
    // With aligned corners the first and last pixels of both images coincide: going from 3 to 5
    // pixels the scale is 2 / 4 = 0.5, and output 4 reads input 2. Otherwise the scale is the
    // plain ratio, here 0.6. An output of one pixel uses the ratio too, because out - 1 would be
    // zero.
    auto scaleOf = [&](int in, int out) {
        return alignCorners && out > 1 ? static_cast<double>(in - 1) / (out - 1)
                                       : static_cast<double>(in) / out;
    };
    const double scaleH = scaleOf(inH, outH), scaleW = scaleOf(inW, outW);
    auto at = [&](int b, int y, int xx, int ch) {
        return x.values[((int64_t{b} * inH + y) * inW + xx) * c + ch];
    };
    RealTensor r = Like(output);
    for (int b = 0; b < n; ++b) {
        for (int oy = 0; oy < outH; ++oy) {
            for (int ox = 0; ox < outW; ++ox) {
                for (int ch = 0; ch < c; ++ch) {
                    double v;
                    if (bilinear) {
                        const double fy = halfPixel ? (oy + 0.5) * scaleH - 0.5 : oy * scaleH;
                        const double fx = halfPixel ? (ox + 0.5) * scaleW - 0.5 : ox * scaleW;
                        // Clamping both neighbours repeats the border pixels. Enlarging 2 rows to
                        // 4 with half-pixel centres puts output row 0 at 0.5 * 0.5 - 0.5 = -0.25,
                        // so both neighbours are row 0. The weights are then 1.25 and -0.25, which
                        // still add up to 1, and the result is exactly that row.
                        const int y0 = std::max(static_cast<int>(std::floor(fy)), 0);
                        const int y1 = std::min(static_cast<int>(std::ceil(fy)), inH - 1);
                        const int x0 = std::max(static_cast<int>(std::floor(fx)), 0);
                        const int x1 = std::min(static_cast<int>(std::ceil(fx)), inW - 1);
                        const double dy = fy - y0, dx = fx - x0;
                        v = at(b, y0, x0, ch) * (1 - dy) * (1 - dx) +
                                at(b, y1, x0, ch) * dy * (1 - dx) +
                                at(b, y0, x1, ch) * (1 - dy) * dx + at(b, y1, x1, ch) * dy * dx;
                    } else {
                        auto source = [&](int o, double scale, int size) {
                            // Half-pixel centres shift the output position before scaling but,
                            // unlike in the bilinear case, nothing is subtracted afterwards.
                            // Shrinking 3 pixels to 2, output 1 lands at 1.5 * 1.5 = 2.25 and
                            // reads pixel 2; without the shift it lands at 1.5 and reads pixel 1.
                            const double p = (o + (halfPixel ? 0.5 : 0.0)) * scale;
                            int i = static_cast<int>(alignCorners ? std::round(p) : std::floor(p));
                            return std::clamp(i, 0, size - 1);
                        };
                        v = at(b, source(oy, scaleH, inH), source(ox, scaleW, inW), ch);
                    }
                    r.values[((int64_t{b} * outH + oy) * outW + ox) * c + ch] = v;
                }
            }
        }
    }
    return r;
}

// Makes one pass over the input and folds each element into the output slot that its unreduced
// coordinates select. Sum, mean, maximum and minimum differ only in the start value, the folding
// step and the final division.
Expected<RealTensor> Reduce(
        const Node& node, std::span<const RealTensor> in, const Tensor& output) {
    const RealTensor& x = in[0];
    const int rank = x.shape.Rank();
    bool reduced[Shape::MAX_RANK] = {};
    for (double a : in[1].values) {
        const int axis = NormalizedAxis(static_cast<int>(a), rank);
        if (axis < 0 || axis >= rank) return Mismatch(node, "axis out of range");
        // A flag per dimension makes a repeated axis harmless, also when it is named once as -1
        // and once by its positive number.
        reduced[axis] = true;
    }
    Shape kept = x.shape;
    for (int d = 0; d < rank; ++d) {
        if (reduced[d]) kept[d] = 1;
    }
    // Reduced dimensions are kept as 1 for the index arithmetic. As only the element count is
    // compared, an output that drops them is accepted too.
    if (kept.NumElements() != output.NumElements()) return Mismatch(node, "output size differs");
    const bool mean = node.builtinCode == Op::MEAN;
    const bool isMax = node.builtinCode == Op::REDUCE_MAX;
    const bool isMin = node.builtinCode == Op::REDUCE_MIN;
    RealTensor r = Like(output);
    // Each start value is neutral for its operation, so the first element folded in replaces or
    // equals it.
    const double start = isMax ? -std::numeric_limits<double>::infinity()
            : isMin            ? std::numeric_limits<double>::infinity()
                               : 0.0;
    std::fill(r.values.begin(), r.values.end(), start);
    // Number of input elements that fall into each output slot, used for the mean: [2, 3, 4]
    // reduced over axis 1 has 24 / 8 = 3.
    const int64_t count = x.NumElements() / std::max<int64_t>(r.NumElements(), 1);
    for (int64_t i = 0; i < x.NumElements(); ++i) {
        int64_t rest = i, offset = 0, stride = 1;
        for (int d = rank - 1; d >= 0; --d) {
            const int64_t index = rest % x.shape[d];
            rest /= x.shape[d];
            // A reduced coordinate is left out of the offset, and its kept size of 1 leaves the
            // stride unchanged. For [2, 3, 4] over axis 1, element 17 is (1, 1, 1): the last
            // dimension adds 1, the middle adds nothing and the first adds 1 * 4, so it folds into
            // slot 5.
            if (!reduced[d]) offset += index * stride;
            stride *= kept[d];
        }
        double& acc = r.values[offset];
        acc = isMax     ? std::max(acc, x.values[i])
                : isMin ? std::min(acc, x.values[i])
                        : acc + x.values[i];
    }
    if (mean) {
        for (double& v : r.values) v /= static_cast<double>(count);
    }
    return r;
}

// Normalizes along the last dimension only, row by row. A scalar counts as one row of length 1.
Expected<RealTensor> Softmax(const Node& node, const RealTensor& x, const Tensor& output) {
    ASSIGN_OR_RETURN(RealTensor r, Identity(node, x, output));
    const double beta = OrDefaults(OptionsOf(node).AsSOFTMAX()).beta.value_or(1.0f);
    const int64_t depth = x.shape.Rank() > 0 ? x.shape.Dim(-1) : 1;
    // The test on `depth` matters for an empty last dimension: a step of 0 would never advance.
    for (int64_t row = 0; row + depth <= r.NumElements() && depth > 0; row += depth) {
        // Subtracting the largest value cancels out in the quotient but, for a positive beta,
        // keeps every exponent at or below 0, so exp cannot overflow. For 1000 and 1001 the terms
        // are exp(-1) = 0.368 and 1, giving 0.269 and 0.731. The largest term is 1, so the sum
        // cannot vanish.
        const double top = *std::max_element(&x.values[row], &x.values[row] + depth);
        double sum = 0;
        for (int64_t k = 0; k < depth; ++k) sum += std::exp(beta * (x.values[row + k] - top));
        for (int64_t k = 0; k < depth; ++k) {
            r.values[row + k] = std::exp(beta * (x.values[row + k] - top)) / sum;
        }
    }
    return r;
}

// Walks the output in order and computes where each element comes from. Output dimension d runs
// along input dimension perm[d], so its coordinate is multiplied by that dimension's input stride.
// For input [2, 3] and permutation (1, 0), output element 3 is (1, 1) and comes from 1 * 3 + 1 * 1
// = 4.
Expected<RealTensor> Transpose(
        const Node& node, std::span<const RealTensor> in, const Tensor& output) {
    const RealTensor& x = in[0];
    const int rank = x.shape.Rank();
    if (in.size() < 2 || in[1].NumElements() != rank || output.NumElements() != x.NumElements()) {
        return Mismatch(node, "permutation does not fit the input");
    }
    int64_t strides[Shape::MAX_RANK];
    int64_t s = 1;
    for (int d = rank - 1; d >= 0; --d) {
        strides[d] = s;
        s *= x.shape[d];
    }
    RealTensor r = Like(output);
    for (int64_t i = 0; i < r.NumElements(); ++i) {
        int64_t rest = i, offset = 0;
        for (int d = rank - 1; d >= 0; --d) {
            const int p = static_cast<int>(in[1].values[d]);
            // Checked inside the loop because `p` is about to index `strides`; a bad entry ends
            // the evaluation at the first element.
            if (p < 0 || p >= rank) return Mismatch(node, "permutation out of range");
            offset += (rest % output.Dim(d)) * strides[p];
            rest /= output.Dim(d);
        }
        r.values[i] = x.values[offset];
    }
    return r;
}

// Goes over the output and asks of each position whether it lies in the original. Only the amounts
// in front are read, at index 2 * d of the paddings; the amounts behind are implied by the output
// shape. With 3 values, 2 in front and an output of 6, positions 2 to 4 are copied and 0, 1 and 5
// are filled.
Expected<RealTensor> Pad(const Node& node, std::span<const RealTensor> in, const Tensor& output) {
    const RealTensor& x = in[0];
    const int rank = x.shape.Rank();
    if (in.size() < 2 || in[1].NumElements() != 2 * rank || output.Rank() != rank) {
        return Mismatch(node, "paddings do not fit the input");
    }
    // The fill is a real value, so the default is a real 0 and, in a quantized tensor, stands for
    // its zero point.
    const double fill = in.size() > 2 && in[2].present ? in[2].values[0] : 0.0;
    RealTensor r = Like(output);
    for (int64_t i = 0; i < r.NumElements(); ++i) {
        int64_t rest = i, offset = 0, stride = 1;
        bool inside = true;
        for (int d = rank - 1; d >= 0; --d) {
            const int64_t index = rest % output.Dim(d) - static_cast<int64_t>(in[1].values[2 * d]);
            rest /= output.Dim(d);
            inside = inside && index >= 0 && index < x.shape[d];
            // The offset is meaningless once a coordinate is outside, but it is used only when
            // `inside` stayed true for all dimensions.
            offset += index * stride;
            stride *= x.shape[d];
        }
        r.values[i] = inside ? x.values[offset] : fill;
    }
    return r;
}

// DEPTH_TO_SPACE (toDepth false) and SPACE_TO_DEPTH on NHWC: block b moves b x b pixels into
// channel groups, the group index being (dy * b + dx).
Expected<RealTensor> DepthSpace(
        const Node& node, const RealTensor& x, const Tensor& output, bool toDepth) {
    const OperatorOptions& options = OptionsOf(node);
    const int b = toDepth ? OrDefaults(options.AsSPACE_TO_DEPTH()).blockSize
                          : OrDefaults(options.AsDEPTH_TO_SPACE()).blockSize;
    // Names the two shapes by their role and not by input and output, so both directions share one
    // check and one index calculation. The check makes the mapping one to one, hence every output
    // element is written exactly once.
    const Shape& deep = toDepth ? output.shape : x.shape;
    const Shape& wide = toDepth ? x.shape : output.shape;
    // Testing `b < 1` here also protects the divisions and remainders by b in the loops.
    if (b < 1 || x.shape.Rank() != 4 || output.Rank() != 4 || wide[1] != deep[1] * b ||
            wide[2] != deep[2] * b || deep[3] != wide[3] * b * b || deep[0] != wide[0]) {
        return Mismatch(node, "block size does not fit the shapes");
    }
    RealTensor r = Like(output);
    const int64_t c = wide[3];
    for (int64_t n = 0; n < wide[0]; ++n) {
        for (int64_t y = 0; y < wide[1]; ++y) {
            for (int64_t xx = 0; xx < wide[2]; ++xx) {
                for (int64_t k = 0; k < c; ++k) {
                    const int64_t w = ((n * wide[1] + y) * wide[2] + xx) * c + k;
                    // With b = 2 and c = 3, the wide pixel at row 3, column 1 belongs to the deep
                    // pixel at row 1, column 0. Its group is 1 * 2 + 1 = 3, so it occupies
                    // channels 9 to 11.
                    const int64_t d = ((n * deep[1] + y / b) * deep[2] + xx / b) * deep[3] +
                            ((y % b) * b + xx % b) * c + k;
                    if (toDepth) {
                        r.values[d] = x.values[w];
                    } else {
                        r.values[w] = x.values[d];
                    }
                }
            }
        }
    }
    return r;
}

// SPACE_TO_BATCH_ND (toBatch) and BATCH_TO_SPACE_ND on NHWC with a 2-D block: output batch
// (dy * bw + dx) * N + n holds the pixels (y * bh + dy, x * bw + dx) of the padded (or, the
// other way, uncropped) image n.
Expected<RealTensor> SpaceBatch(
        const Node& node, std::span<const RealTensor> in, const Tensor& output, bool toBatch) {
    const RealTensor& x = in[0];
    if (in.size() < 3 || x.shape.Rank() != 4 || output.Rank() != 4 || in[1].NumElements() != 2 ||
            in[2].NumElements() != 4) {
        return Mismatch(node, "needs a 4-D input, a 2-D block and 2x2 paddings");
    }
    const int64_t bh = static_cast<int64_t>(in[1].values[0]);
    const int64_t bw = static_cast<int64_t>(in[1].values[1]);
    // The second tensor of amounts is laid out as top, bottom, left, right. Only the leading ones
    // shift coordinates; the trailing ones show up in the output shape alone.
    const int64_t top = static_cast<int64_t>(in[2].values[0]);
    const int64_t left = static_cast<int64_t>(in[2].values[2]);
    const Shape& space = toBatch ? x.shape : output.shape;
    const Shape& batch = toBatch ? output.shape : x.shape;
    if (bh < 1 || bw < 1 || batch[0] != space[0] * bh * bw || batch[3] != space[3]) {
        return Mismatch(node, "block does not fit the shapes");
    }
    RealTensor r = Like(output);
    const int64_t n0 = space[0], c = space[3];
    for (int64_t bb = 0; bb < batch[0]; ++bb) {
        // Splits a batch number into image and position within the block. With 2 images and a 2 x
        // 2 block, batch 5 is image 1 with shift 2, so dy = 1 and dx = 0, and its row y comes from
        // image row 2 * y + 1 - top.
        const int64_t n = bb % n0, shift = bb / n0, dy = shift / bw, dx = shift % bw;
        for (int64_t y = 0; y < batch[1]; ++y) {
            const int64_t sy = y * bh + dy - top;
            for (int64_t xx = 0; xx < batch[2]; ++xx) {
                const int64_t sx = xx * bw + dx - left;
                const bool inside = sy >= 0 && sy < space[1] && sx >= 0 && sx < space[2];
                for (int64_t k = 0; k < c; ++k) {
                    const int64_t at = ((bb * batch[1] + y) * batch[2] + xx) * c + k;
                    const int64_t from = ((n * space[1] + sy) * space[2] + sx) * c + k;
                    // Positions outside the image are padding when going to batches, and are
                    // written as 0. In the other direction they are the cropped border, so their
                    // values are dropped and nothing is written.
                    if (toBatch) {
                        r.values[at] = inside ? x.values[from] : 0.0;
                    } else if (inside) {
                        r.values[from] = x.values[at];
                    }
                }
            }
        }
    }
    return r;
}

// Adds the begin of each dimension to the output coordinate to find the source element. The extent
// is taken from the output shape, so a separate size input is not consulted. For begin 2 and an
// output of 3, elements 2, 3 and 4 are read.
Expected<RealTensor> Slice(const Node& node, std::span<const RealTensor> in, const Tensor& output) {
    const RealTensor& x = in[0];
    const int rank = x.shape.Rank();
    if (in.size() < 2 || in[1].NumElements() != rank || output.Rank() != rank) {
        return Mismatch(node, "begin does not fit the input");
    }
    RealTensor r = Like(output);
    for (int64_t i = 0; i < r.NumElements(); ++i) {
        int64_t rest = i, offset = 0, stride = 1;
        for (int d = rank - 1; d >= 0; --d) {
            const int64_t index = rest % output.Dim(d) + static_cast<int64_t>(in[1].values[d]);
            rest /= output.Dim(d);
            // Checked per coordinate, because an index too large in one dimension could still give
            // a flat offset inside the tensor and silently read from the next row.
            if (index < 0 || index >= x.shape[d]) return Mismatch(node, "slice out of range");
            offset += index * stride;
            stride *= x.shape[d];
        }
        r.values[i] = x.values[offset];
    }
    return r;
}

// SPLIT (axis in input 0, value in input 1) and SPLIT_V (value, sizes, axis): consecutive
// pieces along the axis, as long as each output is.
Expected<std::vector<RealTensor>> Split(
        const Node& node, std::span<const RealTensor> in, std::span<const Tensor* const> outputs) {
    const bool v = node.builtinCode == Op::SPLIT_V;
    if (in.size() < (v ? 3u : 2u)) return Mismatch(node, "missing inputs");
    // The two operators order their inputs differently. The sizes input of SPLIT_V is required but
    // not read, since each piece's length follows from its output.
    const RealTensor& x = in[v ? 0 : 1];
    const RealTensor& axisTensor = in[v ? 2 : 0];
    if (axisTensor.NumElements() != 1) return Mismatch(node, "needs one axis");
    const int axis = NormalizedAxis(static_cast<int>(axisTensor.values[0]), x.shape.Rank());
    if (axis < 0 || axis >= x.shape.Rank()) return Mismatch(node, "axis out of range");
    const int64_t outer = Product(x.shape, 0, axis);
    // Elements per outer position including the axis itself. For [2, 6] on axis 1 this is 6;
    // outputs [2, 2] and [2, 4] have chunks 2 and 4 and begin at 0 and 2 within each row.
    const int64_t row = Product(x.shape, axis, x.shape.Rank());
    std::vector<RealTensor> results;
    int64_t start = 0;
    for (const Tensor* out : outputs) {
        RealTensor r = Like(*out);
        const int64_t chunk = r.NumElements() / std::max<int64_t>(outer, 1);
        // Runs before the copy, so a piece that would reach beyond its row is refused and cannot
        // take values from the following one.
        if (start + chunk > row) return Mismatch(node, "outputs exceed the input");
        for (int64_t o = 0; o < outer; ++o) {
            for (int64_t k = 0; k < chunk; ++k) {
                r.values[o * chunk + k] = x.values[o * row + start + k];
            }
        }
        start += chunk;
        results.push_back(std::move(r));
    }
    return results;
}

// The gate in front of the evaluation: EvaluateFloat64 refuses an operator that is not listed,
// even if a helper could compute it. A new operator therefore needs an entry here and an
// implementation in EvaluateSingle, in one of the two function tables, or among the multi-output
// cases. The order has no effect on lookups.
constexpr Op SUPPORTED[] = {Op::ABS, Op::ADD, Op::ARG_MAX, Op::ARG_MIN, Op::AVERAGE_POOL_2D,
        Op::BATCH_TO_SPACE_ND, Op::CAST, Op::CEIL, Op::CONCATENATION, Op::CONV_2D,
        Op::DEPTHWISE_CONV_2D, Op::DEPTH_TO_SPACE, Op::DEQUANTIZE, Op::DIV, Op::ELU, Op::EXP,
        Op::EXPAND_DIMS, Op::FLOOR, Op::FLOOR_DIV, Op::FLOOR_MOD, Op::FULLY_CONNECTED, Op::GATHER,
        Op::GATHER_ND, Op::GELU, Op::HARD_SWISH, Op::LEAKY_RELU, Op::LOG, Op::LOGISTIC, Op::MAXIMUM,
        Op::MAX_POOL_2D, Op::MEAN, Op::MINIMUM, Op::MUL, Op::NEG, Op::PACK, Op::PAD, Op::PADV2,
        Op::POW, Op::PRELU, Op::QUANTIZE, Op::REDUCE_MAX, Op::REDUCE_MIN, Op::RELU, Op::RELU6,
        Op::RELU_0_TO_1, Op::RELU_N1_TO_1, Op::RESHAPE, Op::RESIZE_BILINEAR,
        Op::RESIZE_NEAREST_NEIGHBOR, Op::ROUND, Op::RSQRT, Op::SLICE, Op::SOFTMAX,
        Op::SPACE_TO_BATCH_ND, Op::SPACE_TO_DEPTH, Op::SPLIT, Op::SPLIT_V, Op::SQRT, Op::SQUARE,
        Op::SQUARED_DIFFERENCE, Op::SQUEEZE, Op::SUB, Op::SUM, Op::TANH, Op::TRANSPOSE, Op::UNPACK};

// Dispatches operators with one output. Those with their own shape rules are matched in the
// switch; the rest fall through to the unary and then the binary table. Results are returned
// without the limits of the output type, which the caller applies.
Expected<RealTensor> EvaluateSingle(
        const Node& node, std::span<const RealTensor> in, const Tensor& output) {
    switch (node.builtinCode) {
        case Op::CONV_2D:
            return Conv(node, in, output, false);
        case Op::DEPTHWISE_CONV_2D:
            return Conv(node, in, output, true);
        case Op::FULLY_CONNECTED:
            return FullyConnected(node, in, output);
        case Op::AVERAGE_POOL_2D:
            return Pool(node, in[0], output, false);
        case Op::MAX_POOL_2D:
            return Pool(node, in[0], output, true);
        case Op::RESHAPE:
        case Op::SQUEEZE:
        case Op::EXPAND_DIMS:
        case Op::QUANTIZE:
        case Op::DEQUANTIZE:
            return Identity(node, in[0], output);
        case Op::CAST:
            return Cast(node, in[0], output);
        case Op::GATHER:
            return Gather(node, in, output);
        case Op::GATHER_ND:
            return GatherNd(node, in, output);
        case Op::CONCATENATION:
            return Concatenation(node, in, output);
        case Op::PACK:
            return Pack(node, in, output);
        case Op::ARG_MAX:
        case Op::ARG_MIN:
            return ArgMinMax(node, in, output);
        case Op::RESIZE_BILINEAR:
            return Resize(node, in[0], output, true);
        case Op::RESIZE_NEAREST_NEIGHBOR:
            return Resize(node, in[0], output, false);
        case Op::MEAN:
        case Op::SUM:
        case Op::REDUCE_MAX:
        case Op::REDUCE_MIN:
            return Reduce(node, in, output);
        case Op::SOFTMAX:
            return Softmax(node, in[0], output);
        case Op::TRANSPOSE:
            return Transpose(node, in, output);
        case Op::PAD:
        case Op::PADV2:
            return Pad(node, in, output);
        case Op::DEPTH_TO_SPACE:
            return DepthSpace(node, in[0], output, false);
        case Op::SPACE_TO_DEPTH:
            return DepthSpace(node, in[0], output, true);
        case Op::SPACE_TO_BATCH_ND:
            return SpaceBatch(node, in, output, true);
        case Op::BATCH_TO_SPACE_ND:
            return SpaceBatch(node, in, output, false);
        case Op::SLICE:
            return Slice(node, in, output);
        default:
            break;
    }
    if (auto f = UnaryFunction(node)) {
        // Elementwise functions need the same size on both sides, so Identity does the check and
        // the copy, and the function is then applied in place.
        ASSIGN_OR_RETURN(RealTensor r, Identity(node, in[0], output));
        for (double& v : r.values) v = f(v);
        return r;
    }
    // The function built here only answers whether the operator is binary, so its integer flag
    // does not matter. Binary builds its own with the flag that suits the output type.
    if (BinaryFunction(node, false)) return Binary(node, in, output);
    return NodeUnsupported(node, "re-evaluate", "no float64 evaluation for this operator");
}

}  // namespace

bool CanEvaluateFloat64(BuiltinOperator op) {
    return std::find(std::begin(SUPPORTED), std::end(SUPPORTED), op) != std::end(SUPPORTED);
}

std::vector<std::string> Float64Operators() {
    std::vector<std::string> names;
    for (Op op : SUPPORTED) names.push_back(BuiltinOperatorName(op));
    // Sorted by name here, so the result does not depend on the order in which the table is
    // written.
    std::sort(names.begin(), names.end());
    return names;
}

// Checks what the helpers take for granted, evaluates the node, and then limits every result to
// the range of its output type. Errors from any helper are passed on and no partial results are
// returned.
Expected<std::vector<RealTensor>> EvaluateFloat64(const Node& node,
        std::span<const RealTensor> inputs, std::span<const Tensor* const> outputs) {
    // A node with a custom name is refused even when its builtin code is in the table.
    if (!CanEvaluateFloat64(node.builtinCode) || !node.customName.empty()) {
        return NodeUnsupported(node, "re-evaluate", "no float64 evaluation for this operator");
    }
    // The helpers read the first input and the first output without testing them again, so both
    // must exist from here on.
    if (inputs.empty() || !inputs[0].present || outputs.empty()) {
        return Mismatch(node, "needs an input and an output");
    }
    // Done for all outputs before any work starts, since Unpack and Split dereference each
    // pointer.
    for (const Tensor* out : outputs) {
        if (out == nullptr) return Mismatch(node, "an output is missing");
    }
    std::vector<RealTensor> results;
    if (node.builtinCode == Op::UNPACK) {
        ASSIGN_OR_RETURN(results, Unpack(node, inputs[0], outputs));
    } else if (node.builtinCode == Op::SPLIT || node.builtinCode == Op::SPLIT_V) {
        ASSIGN_OR_RETURN(results, Split(node, inputs, outputs));
    } else {
        if (outputs.size() != 1) return Mismatch(node, "expects one output");
        ASSIGN_OR_RETURN(RealTensor r, EvaluateSingle(node, inputs, *outputs[0]));
        results.push_back(std::move(r));
    }
    // Applied in one place so that every path, including the multi-output ones, gets the same
    // treatment and a new helper needs no clamp of its own.
    for (RealTensor& r : results) Saturate(r);
    return results;
}

}  // namespace engine::tflite::inspect
