// Small models written by the model builder with the tensor names, shapes and signatures of
// the vision models that have no file among the shared ones, and outputs known in advance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/tflite/testing/model_builder.h"

namespace visiontest {

using engine::tflite::BuiltinOperator;
using engine::tflite::ElementType;
using engine::tflite::testing::ModelBuilder;
using engine::tflite::testing::OptionsBuilder;

// MEAN over `axes` (keep_dims as given).
inline int Mean(ModelBuilder& b, int input, std::vector<int32_t> axes, engine::tflite::Shape shape,
        bool keepDims, const std::string& name) {
    // MEAN takes its axes as an int32 tensor, one entry per axis, not as an option. The caller's
    // `shape` must agree with `keepDims`: averaging [1, 16, 16, 3] over axes 1, 2 and 3 gives [1]
    // without kept dimensions and [1, 1, 1, 1] with them.
    const int axesTensor =
            b.AddConstant<int32_t>({static_cast<int32_t>(axes.size())}, axes, name + "_axes");
    const int out = b.AddTensor(ElementType::FLOAT32, shape, name);
    b.AddOperator(
            BuiltinOperator::MEAN, {input, axesTensor}, {out}, OptionsBuilder().Bool(0, keepDims));
    return out;
}

// `shape` is the output's shape after broadcasting, which the caller works out: [1, 6, 56] times
// [1] stays [1, 6, 56]. The returned tensor index feeds the next operator. `type` has to match the
// operands, so the int32 frame counter below passes INT32.
inline int Binary(ModelBuilder& b, BuiltinOperator op, int x, int y, engine::tflite::Shape shape,
        const std::string& name, ElementType type = ElementType::FLOAT32) {
    const int out = b.AddTensor(type, shape, name);
    b.AddOperator(op, {x, y}, {out});
    return out;
}

inline constexpr int POSE_SLOTS = 6;
// 17 keypoints of y, x and score fill values 0 to 50, the box follows as y min, x min, y max, x
// max in 51 to 54, and the pose score is value 55.
inline constexpr int POSE_SLOT_LENGTH = 56;

// The multi-pose layout: int32 pixels [1, 16, 16, 3] in, [1, 6, 56] out. Slot p, value v is
// p × 100 + v, except slot 0's score, which adds the mean pixel value / 255 (so 1 for white).
inline std::vector<float> MultiPoseConstants() {
    std::vector<float> values(POSE_SLOTS * POSE_SLOT_LENGTH);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The sum is divided by 1000. The integer division must come before the cast, as it yields
        // the slot: i = 111 is slot 1, value 55, so 155 / 1000 = 0.155. A slot has fewer than 100
        // values, so no two entries are equal and a decoder that reads the wrong index is caught.
        values[i] = static_cast<float>(i / 56 * 100 + i % 56) / 1000.0f;
    }
    return values;
}

/// `freeSize`: the published models' free input size, reported as [1, 1, 1, 3].
inline std::vector<std::uint8_t> MultiPoseModel(bool freeSize = false) {
    ModelBuilder b;
    const int side = freeSize ? 1 : 16;
    // In the signature -1 marks a dimension that the caller may resize, while the stored shape
    // holds 1 in its place. The fixed model passes an empty signature.
    const std::vector<int32_t> signature =
            freeSize ? std::vector<int32_t>{1, -1, -1, 3} : std::vector<int32_t>{};
    const int input = b.AddTensor(ElementType::INT32, {1, side, side, 3}, "input", {}, signature);
    const int pixels =
            b.AddTensor(ElementType::FLOAT32, {1, side, side, 3}, "pixels", {}, signature);
    b.AddOperator(BuiltinOperator::CAST, {input}, {pixels});
    // Averaging over height, width and channels leaves one number whatever the picture's size, so
    // the rest of the graph needs no change when the input is resized.
    const int mean = Mean(b, pixels, {1, 2, 3}, {1}, false, "mean");
    std::vector<float> mask(POSE_SLOTS * POSE_SLOT_LENGTH, 0.0f);
    // Index 55 is the score of slot 0, the one entry that reacts to the picture. White has a mean
    // of 255, and 255 / 255 adds 1; the other 335 entries add zero.
    mask[55] = 1.0f / 255.0f;
    const int maskTensor = b.AddConstant<float>({1, 6, 56}, mask, "mask");
    const int scaled = Binary(b, BuiltinOperator::MUL, maskTensor, mean, {1, 6, 56}, "scaled");
    const int constants = b.AddConstant<float>({1, 6, 56}, MultiPoseConstants(), "constants");
    const int out = Binary(b, BuiltinOperator::ADD, scaled, constants, {1, 6, 56}, "output_0");
    b.SetInputs({input});
    b.SetOutputs({out});
    return b.Build();
}

// Predict: float [1, 16, 16, 3] → [1, 1, 1, 100], entry i = mean pixel × 0.01 × (i + 1).
inline std::vector<std::uint8_t> StylePredictModel() {
    ModelBuilder b;
    const int input = b.AddTensor(ElementType::FLOAT32, {1, 16, 16, 3}, "style_image");
    // The dimensions are kept so that the mean can be broadcast against the ramp along its last
    // axis.
    const int mean = Mean(b, input, {1, 2, 3}, {1, 1, 1, 1}, true, "mean");
    std::vector<float> ramp(100);
    // The ramp runs from 0.01 to 1.00, so the last entry of the output equals the mean pixel
    // itself and the average entry is 0.505 times the mean.
    for (int i = 0; i < 100; ++i) ramp[i] = 0.01f * static_cast<float>(i + 1);
    const int rampTensor = b.AddConstant<float>({1, 1, 1, 100}, ramp, "ramp");
    // The output has the same name and shape as the style input of the transfer model below.
    const int out = Binary(b, BuiltinOperator::MUL, mean, rampTensor, {1, 1, 1, 100},
            "mobilenet_conv/Conv/BiasAdd");
    b.SetInputs({input});
    b.SetOutputs({out});
    return b.Build();
}

// Transfer: content [1, 16, 16, 3] and style [1, 1, 1, 100] → content + mean(style).
inline std::vector<std::uint8_t> StyleTransferModel() {
    ModelBuilder b;
    const int content = b.AddTensor(ElementType::FLOAT32, {1, 16, 16, 3}, "content_image");
    const int style =
            b.AddTensor(ElementType::FLOAT32, {1, 1, 1, 100}, "mobilenet_conv/Conv/BiasAdd");
    // Reduces the 100 style values to one number, which broadcasting then adds to every pixel and
    // channel of the content.
    const int mean = Mean(b, style, {3}, {1, 1, 1, 1}, true, "style_mean");
    const int out = Binary(b, BuiltinOperator::ADD, content, mean, {1, 16, 16, 3}, "transformer");
    // Input 0 is the content and input 1 the style; the two differ in shape and can't be swapped.
    b.SetInputs({content, style});
    b.SetOutputs({out});
    return b.Build();
}

// Float [1, 50, 50, 3] → nearest-neighbour 4× → [1, 200, 200, 3].
inline std::vector<std::uint8_t> SuperResolutionModel() {
    ModelBuilder b;
    const int input = b.AddTensor(ElementType::FLOAT32, {1, 50, 50, 3}, "input_0");
    // The target height and width, four times the input's 50. Nearest neighbour copies values
    // without blending, so a test can compare the enlarged picture exactly.
    const int size = b.AddConstant<int32_t>({2}, {200, 200}, "size");
    const int out = b.AddTensor(ElementType::FLOAT32, {1, 200, 200, 3}, "output_0");
    b.AddOperator(BuiltinOperator::RESIZE_NEAREST_NEIGHBOR, {input, size}, {out});
    b.SetInputs({input});
    b.SetOutputs({out});
    return b.Build();
}

// The streaming layout: "image" [1, 1, 8, 8, 3], states "state_a" [1, 1] float and "state_b"
// [1] int32; "logits" [1, 600] = base + state_a × 0.01 × class (base: class 5 at 3.0);
// state_a ← state_a + mean(image), state_b ← state_b + 1; "extra" is no state.
inline std::vector<std::uint8_t> VideoModel() {
    ModelBuilder b;
    const int image = b.AddTensor(ElementType::FLOAT32, {1, 1, 8, 8, 3}, "image");
    const int stateA = b.AddTensor(ElementType::FLOAT32, {1, 1}, "state_a");
    const int stateB = b.AddTensor(ElementType::INT32, {1}, "state_b");
    std::vector<float> ramp(600), base(600, 0.0f);
    // The ramp makes the winning class depend on state_a. At 0 class 5 wins with 3.0. At 1 class
    // 599 gets 5.99 and class 5 just 3.05, so the winner shows whether the state was carried over.
    for (int i = 0; i < 600; ++i) ramp[i] = 0.01f * static_cast<float>(i);
    base[5] = 3.0f;
    const int rampTensor = b.AddConstant<float>({1, 600}, ramp, "ramp");
    const int baseTensor = b.AddConstant<float>({1, 600}, base, "base");
    const int shifted = Binary(b, BuiltinOperator::MUL, stateA, rampTensor, {1, 600}, "shifted");
    // The logits use the state as it came in, not the updated one, so a frame affects the winner
    // from the next call on.
    const int logits = Binary(b, BuiltinOperator::ADD, shifted, baseTensor, {1, 600}, "logits");
    // The mean has shape [1], and adding it to state_a of shape [1, 1] broadcasts back to [1, 1],
    // as a state must return in the shape it went in.
    const int mean = Mean(b, image, {1, 2, 3, 4}, {1}, false, "mean");
    const int nextA = Binary(b, BuiltinOperator::ADD, stateA, mean, {1, 1}, "next_a");
    const int one = b.AddConstant<int32_t>({1}, {1}, "one");
    const int nextB =
            Binary(b, BuiltinOperator::ADD, stateB, one, {1}, "next_b", ElementType::INT32);
    const int two = b.AddConstant<float>({1}, {2.0f}, "two");
    const int extra = Binary(b, BuiltinOperator::MUL, stateA, two, {1, 1}, "extra");
    b.SetInputs({image, stateA, stateB});
    b.SetOutputs({logits, nextA, nextB, extra});
    // The signature pairs each state's input and output under one name, although the tensors are
    // called "state_a" and "next_a". "extra" has an output but no input of that name, which is
    // what sets it apart from a state.
    b.AddSignature("serving_default", {{"image", image}, {"state_a", stateA}, {"state_b", stateB}},
            {{"logits", logits}, {"state_a", nextA}, {"state_b", nextB}, {"extra", extra}});
    return b.Build();
}

// Float [1, 16, 16, 3] → its first two channels [1, 16, 16, 2].
inline std::vector<std::uint8_t> SegmentationModel() {
    ModelBuilder b;
    const int input = b.AddTensor(ElementType::FLOAT32, {1, 16, 16, 3}, "input");
    const int begin = b.AddConstant<int32_t>({4}, {0, 0, 0, 0}, "begin");
    // Sizes are counted from `begin`, so the 2 in the last place keeps channels 0 and 1, red and
    // green. A red pixel gives (1, 0) and a green one (0, 1).
    const int size = b.AddConstant<int32_t>({4}, {1, 16, 16, 2}, "size");
    const int out = b.AddTensor(ElementType::FLOAT32, {1, 16, 16, 2}, "segment");
    b.AddOperator(BuiltinOperator::SLICE, {input, begin, size}, {out});
    b.SetInputs({input});
    b.SetOutputs({out});
    return b.Build();
}

}  // namespace visiontest
