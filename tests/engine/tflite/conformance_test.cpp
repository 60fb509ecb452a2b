// The recorded reference cases of every shared golden model, on the reference kernels, oneDNN
// and XNNPACK at 1 and 2 threads, checked with the rules of golden_check.h (float outputs
// within a multiple of the graph's own rounding spread, real pictures within 1e-3 of their
// range, 8-bit outputs within one step, integers exactly). The heavy models build a second
// executable labelled slow, which the sanitizer pass leaves out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "engine/tflite/fast/cpu_isa.h"
#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"
#include "tests/engine/tflite/golden/golden_cases.h"
#include "tests/engine/tflite/golden/golden_check.h"
#include "tests/engine/tflite/golden/node_observer.h"
#include "tests/engine/tflite/golden/rounding_spread.h"
#include "tests/support/shared_data.h"

#ifndef ORBISNAP_CONFORMANCE_HEAVY
// Without a setting from the build this is the light executable. The value selects the models from
// the table and also which of the tests below are compiled.
#define ORBISNAP_CONFORMANCE_HEAVY 0
#endif

namespace engine::tflite {
namespace {

using fast::FastEngine;
using golden::GoldenSet;

// One row of the model table; stem is the key for finding the recorded cases.
struct GoldenModel {
    const char* stem;
    /// Large enough to run only in the release pass (label slow).
    bool heavy;
};

// Every folder of models/golden with recorded cases (EveryGoldenModelIsListed keeps it so).
constexpr GoldenModel GOLDEN_MODELS[] = {
        {"deeplabv3", true},
        {"dilated_conv", false},
        {"face_detection_short_range", false},
        {"face_landmark", true},
        {"hand_landmark_lite", true},
        {"mobilenet_v1_0.25_224_1_default_1", false},
        {"mobilenet_v1_0.25_224_quant", false},
        {"movenet_singlepose_lightning_int8_4", false},
        {"movie_review", false},
        {"palm_detection_full", true},
        {"palm_detection_lite", true},
        {"pose_detection", true},
        {"pose_landmark_full", true},
        {"pose_landmark_lite", true},
        {"posenet_mobilenet_v1_075_353_481_quant", false},
        {"selfie_segmentation", true},
};

// Picks the table rows whose heavy flag equals this build's setting, so a model runs in exactly
// one of the two executables.
std::vector<const char*> ModelsOfThisPass() {
    std::vector<const char*> stems;
    for (const GoldenModel& m : GOLDEN_MODELS) {
        if (m.heavy == static_cast<bool>(ORBISNAP_CONFORMANCE_HEAVY)) stems.push_back(m.stem);
    }
    return stems;
}

// Reads the file unchanged, without skipping whitespace. A file that cannot be opened gives an
// empty vector and no error here; it shows up when the caller parses the bytes.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The golden set and its rounding spread, loaded once per process.
struct Measured {
    GoldenSet set;
    // Stays empty when loading or measuring failed, which is why the tests assert that it is not
    // empty before they use it.
    std::vector<std::vector<double>> spread;
};

// Measuring runs the model many times over, so tests of the same stem share one result. A failure
// is cached too: it is reported once here, and later tests stop at their own check for an empty
// spread. There is no lock, so calls must not come from several threads at once.
const Measured& MeasuredSet(const std::string& stem) {
    static std::map<std::string, Measured> cache;
    auto it = cache.find(stem);
    if (it != cache.end()) return it->second;
    Measured measured;
    auto set = golden::LoadGoldenSet(stem);
    EXPECT_TRUE(set.ok()) << set.status().message();
    if (set.ok()) {
        measured.set = std::move(*set);
        auto spread = golden::MeasureRoundingSpread(measured.set, golden::SPREAD_RUNS);
        EXPECT_TRUE(spread.ok()) << spread.status().message();
        if (spread.ok()) measured.spread = std::move(*spread);
    }
    // References into a std::map stay valid when more entries are added, so callers may hold
    // theirs while other stems are loaded.
    return cache.emplace(stem, std::move(measured)).first->second;
}

// Builds an interpreter for one engine and thread count, ready to invoke. Failures are recorded
// here and give null, so callers need to check just the pointer.
std::unique_ptr<Interpreter> CreateOn(FastEngine engine, int threads, const GoldenSet& set) {
    InterpreterConfig config;
    config.threadCount = threads;
    // The config stores a pointer, which relies on FastOps returning a reference to a resolver
    // that lives on after this call.
    config.resolver = &fast::FastOps(engine);
    config.fuser = fast::FastFuser(engine);
    // As the app's factory sets it up: the library's worker team also runs the other kernels.
    config.threadPool = fast::EngineThreadPool(engine, threads);
    auto created = Interpreter::Create(set.model, config);
    EXPECT_TRUE(created.ok()) << created.status().message();
    if (!created.ok()) return nullptr;
    const Status status = (*created)->AllocateTensors();
    EXPECT_TRUE(status.ok()) << status.message();
    return status.ok() ? std::move(*created) : nullptr;
}

using Param = std::tuple<FastEngine, int, const char*>;

// Parameters are the engine, the thread count and the model stem. The fixture has no state; what
// the tests share is kept by MeasuredSet.
class ConformanceTest : public ::testing::TestWithParam<Param> {};

// Loads the recorded cases and their rounding spread, runs them on the chosen engine, and judges
// every output against the spread. The tolerance thus comes from the graph itself and not from the
// engine under test.
TEST_P(ConformanceTest, MatchesReferenceOutputs) {
    const auto [engine, threads, stem] = GetParam();
    // Without the shared data the test is skipped rather than failed.
    SKIP_IF_NO_SHARED(golden::GoldenJsonPath(stem));
    const Measured& measured = MeasuredSet(stem);
    ASSERT_FALSE(measured.spread.empty());
    auto interpreter = CreateOn(engine, threads, measured.set);
    ASSERT_NE(interpreter, nullptr);
    auto checks = golden::CheckGoldenCases(*interpreter, measured.set, measured.spread);
    ASSERT_TRUE(checks.ok()) << checks.status().message();
    // Which fast kernels run can depend on the processor, so the log names the instruction set
    // next to the results.
    std::cout << "[conformance] isa: " << fast::IsaReport() << "\n";
    for (const golden::OutputCheck& check : *checks) {
        // EXPECT keeps going, so one run reports every output. Passing checks are printed as well,
        // which shows how much margin is left.
        EXPECT_TRUE(check.Passed()) << check.Describe(measured.set);
        std::cout << "[conformance] " << FastEngineName(engine) << " t" << threads << " "
                  << check.Describe(measured.set) << "\n";
    }
}

// googletest accepts only letters, digits and underscores in parameter names, so
// "mobilenet_v1_0.25_224_quant" becomes "mobilenet_v1_0_25_224_quant". Names must also stay
// distinct after the replacement, so two stems may not differ in punctuation alone.
std::string Name(const ::testing::TestParamInfo<Param>& info) {
    std::string stem = std::get<2>(info.param);
    for (char& ch : stem) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return std::string(FastEngineName(std::get<0>(info.param))) + "_t" +
            std::to_string(std::get<1>(info.param)) + "_" + stem;
}

// Every engine runs with every thread count on every model of this pass: 3 * 2 * 7 = 42 tests in
// the light build and 3 * 2 * 9 = 54 in the heavy one.
INSTANTIATE_TEST_SUITE_P(GoldenModels, ConformanceTest,
        ::testing::Combine(
                ::testing::Values(FastEngine::REFERENCE, FastEngine::ONEDNN, FastEngine::XNNPACK),
                ::testing::Values(1, 2), ::testing::ValuesIn(ModelsOfThisPass())),
        Name);

#if !ORBISNAP_CONFORMANCE_HEAVY
// Equality works in both directions: a recorded folder without a row fails, and so does a row
// without a folder. The whole table is compared, heavy rows included, so running this in the light
// build is enough.
TEST(GoldenTableTest, EveryGoldenModelIsListed) {
    SKIP_IF_NO_SHARED("models/golden");
    std::vector<std::string> listed;
    for (const GoldenModel& m : GOLDEN_MODELS) listed.emplace_back(m.stem);
    // Sorted so that the order of the table's rows does not matter.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(golden::SharedGoldenStems(), listed);
}

// A convolution that is off by a small but real amount in one output channel (as a kernel that
// rounds one channel's weights to bfloat16 would be) fails the comparison, though it stays
// inside a fixed 1e-3 fraction of every output's range; the same run without the fault passes.
TEST(PlantedFaultTest, OneWrongConvolutionChannelIsCaught) {
    const std::string stem = "mobilenet_v1_0.25_224_1_default_1";
    SKIP_IF_NO_SHARED(golden::GoldenJsonPath(stem));
    const Measured& measured = MeasuredSet(stem);
    ASSERT_FALSE(measured.spread.empty());
    // Counts distinct CONV_2D nodes from 0 in the order they ran, so it is not a node index of the
    // graph.
    constexpr int FAULTY_CONVOLUTION = 6;  // a pointwise convolution in the middle of the net
    // 1/512: an output of 1.0 becomes about 1.00195.
    constexpr double CHANNEL_ERROR = 0x1p-9;
    InterpreterConfig config;
    // These kernels report to the ScopedNodeObserver below; the observers in this test depend on
    // them.
    config.resolver = &golden::ObservedBuiltinOps();
    auto interpreter = Interpreter::Create(measured.set.model, config);
    ASSERT_TRUE(interpreter.ok()) << interpreter.status().message();
    ASSERT_TRUE((*interpreter)->AllocateTensors().ok());

    // The clean run also finds the convolutions, in execution order.
    std::vector<int> convolutions;
    // Declared outside the block so that the result outlives the recording observer, which must be
    // gone before the fault observer is installed.
    std::optional<Expected<std::vector<golden::OutputCheck>>> clean;
    {
        golden::ScopedNodeObserver record([&](KernelContext&, const Node& node) {
            // The graph runs again for each recorded case, so a node already in the list is not
            // added twice.
            if (node.builtinCode == BuiltinOperator::CONV_2D &&
                    std::find(convolutions.begin(), convolutions.end(), node.index) ==
                            convolutions.end()) {
                convolutions.push_back(node.index);
            }
        });
        clean = golden::CheckGoldenCases(**interpreter, measured.set, measured.spread);
    }
    ASSERT_TRUE(clean->ok()) << clean->status().message();
    // The clean run has to pass, or a failure in the second run would prove nothing about the
    // fault.
    for (const auto& check : **clean) EXPECT_TRUE(check.Passed()) << check.Describe(measured.set);
    // Guards the index below: at least seven convolutions must have been seen.
    ASSERT_GT(convolutions.size(), static_cast<size_t>(FAULTY_CONVOLUTION));

    const int faulty = convolutions[FAULTY_CONVOLUTION];
    // Stays active until the end of the test. It changes the finished output in place, so it
    // relies on being called after the kernel has written it and before the next node reads it.
    golden::ScopedNodeObserver fault([&](KernelContext& context, const Node& node) {
        if (node.index != faulty) return;
        Tensor* out = context.Output(node, 0);
        const int64_t channels = out->Dim(-1);
        // Channels are the last dimension, so steps of that size touch channel 0 at every position
        // and leave the others alone: with 64 channels, elements 0, 64, 128 and so on.
        for (int64_t k = 0; k < out->NumElements(); k += channels) {
            out->Data<float>()[k] *= static_cast<float>(1.0 + CHANNEL_ERROR);
        }
    });
    auto faultyChecks = golden::CheckGoldenCases(**interpreter, measured.set, measured.spread);
    ASSERT_TRUE(faultyChecks.ok()) << faultyChecks.status().message();
    bool caught = false;
    for (const auto& check : *faultyChecks) {
        std::cout << "[planted fault] " << check.Describe(measured.set) << "\n";
        // One failing check among all cases and outputs is enough, as the fault need not show in
        // each of them.
        caught = caught || !check.Passed();
        // At least 1, so that outputs with small values do not get a bound too tight to be
        // meaningful.
        const double range =
                std::max(1.0, measured.set.cases[check.caseIndex].maxAbs[check.output]);
        EXPECT_LE(check.error, golden::REAL_PICTURE_TOLERANCE * range)
                << "the fault is meant to be small: " << check.Describe(measured.set);
    }
    EXPECT_TRUE(caught) << "a wrong channel in convolution node " << faulty << " went unseen";
}

// The dilated convolution model computes its padding from the input shape at run time: after a
// resize the whole shape chain is re-evaluated and the output follows the new size.
TEST(DynamicShapeTest, DilatedConvolutionFollowsAResizedInput) {
    SKIP_IF_NO_SHARED("models/dilated_conv.tflite");
    auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(
            ReadBytes(testsupport::SharedPath("models/dilated_conv.tflite"))));
    ASSERT_TRUE(model.ok()) << model.status().message();
    auto created = Interpreter::Create(*model);
    ASSERT_TRUE(created.ok()) << created.status().message();
    Interpreter& interpreter = **created;
    // One interpreter goes through all sizes, up and then down to a single pixel, so a shape or
    // padding left from the step before would show.
    for (const Shape& shape : {Shape{1, 6, 5, 3}, Shape{2, 9, 9, 3}, Shape{1, 1, 1, 3}}) {
        ASSERT_TRUE(interpreter.ResizeInput(0, shape).ok());
        Status status = interpreter.AllocateTensors();
        ASSERT_TRUE(status.ok()) << shape.ToString() << ": " << status.message();
        // Input is fetched after AllocateTensors, since allocation can move the buffers. The
        // values are fixed and small, 0 to 0.16.
        for (int64_t k = 0; k < interpreter.Input(0)->NumElements(); ++k) {
            interpreter.Input(0)->Data<float>()[k] = 0.01f * static_cast<float>(k % 17);
        }
        status = interpreter.Invoke();
        ASSERT_TRUE(status.ok()) << shape.ToString() << ": " << status.message();
        const Tensor* out = interpreter.Output(0);
        // Batch, height and width follow the input, which holds only if the padding was recomputed
        // for the new size. The channel count stays 16.
        EXPECT_EQ(out->shape, (Shape{shape[0], shape[1], shape[2], 16})) << shape.ToString();
        for (int64_t k = 0; k < out->NumElements(); ++k) {
            ASSERT_TRUE(std::isfinite(out->Data<float>()[k]));
        }
    }
}
#endif

#if ORBISNAP_CONFORMANCE_HEAVY
// The pose landmark model asked only for what the pose pipeline reads (landmarks, score, world
// landmarks): the mask and heatmap branches are not run, and the outputs computed pass the
// recorded cases and are bit for bit those of the whole graph on the same engine.
class NeededOutputsTest : public ::testing::TestWithParam<std::tuple<FastEngine, int>> {};

// Runs the same model twice on one engine, once whole and once restricted. It first compares the
// plans, then checks the restricted one against the recorded cases, then compares the output bytes
// of both.
TEST_P(NeededOutputsTest, PoseLandmarksWithoutTheMaskMatchTheWholeGraph) {
    const auto [engine, threads] = GetParam();
    const std::string stem = "pose_landmark_full";
    SKIP_IF_NO_SHARED(golden::GoldenJsonPath(stem));
    const Measured& measured = MeasuredSet(stem);
    ASSERT_FALSE(measured.spread.empty());
    auto whole = CreateOn(engine, threads, measured.set);
    auto part = CreateOn(engine, threads, measured.set);
    ASSERT_TRUE(whole && part);
    // Positions in the model's output list, not tensor indices.
    const std::vector<int> needed = {0, 1, 4};
    ASSERT_TRUE(part->SetOutputsNeeded(needed).ok());
    // CreateOn has already allocated for all outputs, so a second call is needed to plan for the
    // reduced set.
    ASSERT_TRUE(part->AllocateTensors().ok());
    EXPECT_GT(part->UnneededNodeCount(), 0);
    EXPECT_LT(part->PlannedNodeCount(), whole->PlannedNodeCount());
    std::cout << "[needed outputs] " << FastEngineName(engine) << " t" << threads << ": "
              << part->PlannedNodeCount() << " of " << whole->PlannedNodeCount()
              << " nodes run, packed bytes " << part->PackedBytes() << " of "
              << whole->PackedBytes() << "\n";
    auto checks = golden::CheckGoldenCases(*part, measured.set, measured.spread);
    ASSERT_TRUE(checks.ok()) << checks.status().message();
    // One check per case and needed output: outputs that are not computed must not be judged.
    EXPECT_EQ(checks->size(), measured.set.cases.size() * needed.size());
    for (const golden::OutputCheck& check : *checks) {
        EXPECT_TRUE(check.Passed()) << check.Describe(measured.set);
    }
    // Both interpreters are filled and run again here, since the check above ran the restricted
    // one alone.
    for (const golden::GoldenCase& gc : measured.set.cases) {
        for (Interpreter* interpreter : {whole.get(), part.get()}) {
            for (size_t i = 0; i < gc.inputs.size(); ++i) {
                // Recorded inputs are raw bytes, so one copy serves every element type. The length
                // comes from the recording and has to match the tensor.
                std::memcpy(interpreter->Input(static_cast<int>(i))->data, gc.inputs[i].data(),
                        gc.inputs[i].size());
            }
            ASSERT_TRUE(interpreter->Invoke().ok());
        }
        for (int o : needed) {
            const Tensor& a = *whole->Output(o);
            const Tensor& b = *part->Output(o);
            // ASSERT, because memcmp below reads a.bytes from both buffers and would run past the
            // end of a shorter one.
            ASSERT_EQ(a.bytes, b.bytes);
            // Compares bits, not values: leaving nodes out must not change even the last digit on
            // the same engine and thread count.
            EXPECT_EQ(std::memcmp(a.data, b.data, a.bytes), 0)
                    << "case " << gc.id << " output " << o;
        }
    }
}

// Three engines by two thread counts give six tests, named by engine and count, ending for
// instance in "_t2".
INSTANTIATE_TEST_SUITE_P(PoseLandmark, NeededOutputsTest,
        ::testing::Combine(
                ::testing::Values(FastEngine::REFERENCE, FastEngine::ONEDNN, FastEngine::XNNPACK),
                ::testing::Values(1, 2)),
        [](const ::testing::TestParamInfo<std::tuple<FastEngine, int>>& info) {
            return std::string(FastEngineName(std::get<0>(info.param))) + "_t" +
                    std::to_string(std::get<1>(info.param));
        });

// Every model of the manifest loads, prepares to the listed shapes and runs on seeded inputs;
// float outputs are finite. Models whose operators lack kernels are listed and skipped.
TEST(ManifestTest, EveryModelLoadsAndRuns) {
    SKIP_IF_NO_SHARED("models/MANIFEST.json");
    const nlohmann::json manifest =
            nlohmann::json::parse(ReadBytes(testsupport::SharedPath("models/MANIFEST.json")));
    std::vector<std::string> skipped;
    for (const auto& entry : manifest.at("models")) {
        const std::string file = entry.at("file").get<std::string>();
        auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(
                ReadBytes(testsupport::SharedPath("models/" + file))));
        ASSERT_TRUE(model.ok()) << file << ": " << model.status().message();
        // Asked before Create, so a model with an operator that has no kernel is listed as
        // skipped, while a failure in Create after this point is a real error.
        const auto missing = Interpreter::MissingKernels(**model, 0, OpResolver::BuiltinOps());
        if (!missing.empty()) {
            // Names the first operator without a kernel and adds "..." when there are more.
            skipped.push_back(
                    file + " (" + missing.front() + (missing.size() > 1 ? ", ..." : "") + ")");
            continue;
        }
        auto created = Interpreter::Create(*model);
        ASSERT_TRUE(created.ok()) << file << ": " << created.status().message();
        Interpreter& interpreter = **created;
        Status status = interpreter.AllocateTensors();
        ASSERT_TRUE(status.ok()) << file << ": " << status.message();
        // Restarted for each model, so its inputs do not depend on which models ran before it.
        uint32_t seed = 1;
        for (int i = 0; i < interpreter.InputCount(); ++i) {
            Tensor* t = interpreter.Input(i);
            for (size_t k = 0; k < t->bytes; ++k) {
                // A linear congruential generator; unsigned overflow wraps by definition. The top
                // byte is used because the low bits of such a generator repeat after short
                // periods. The first byte is 60.
                seed = seed * 1664525u + 1013904223u;
                t->Data<uint8_t>()[k] = static_cast<uint8_t>(seed >> 24);
            }
            // Random bits could form NaN or infinity, so each float is replaced by its own first
            // byte over 255, within [0, 1]. That byte is read before the same four bytes are
            // overwritten; 60 becomes about 0.235.
            if (t->type == ElementType::FLOAT32) {
                for (int64_t k = 0; k < t->NumElements(); ++k) {
                    t->Data<float>()[k] = static_cast<float>(t->Data<uint8_t>()[4 * k]) / 255.0f;
                }
            } else if (t->type == ElementType::INT32) {
                // The remainder comes first, giving -999..999, so abs is not applied to the
                // smallest int, whose absolute value does not fit. The result is 0..999.
                for (int64_t k = 0; k < t->NumElements(); ++k) t->Data<int32_t>()[k] %= 1000;
                for (int64_t k = 0; k < t->NumElements(); ++k) {
                    t->Data<int32_t>()[k] = std::abs(t->Data<int32_t>()[k]);
                }
            }
        }
        status = interpreter.Invoke();
        ASSERT_TRUE(status.ok()) << file << ": " << status.message();
        const auto& outputs = entry.at("outputs");
        // Must hold before the loop, which uses the manifest's count to index the interpreter's
        // outputs.
        ASSERT_EQ(static_cast<int>(outputs.size()), interpreter.OutputCount()) << file;
        for (size_t j = 0; j < outputs.size(); ++j) {
            const auto& o = outputs[j];
            // A listed runtime_shape takes precedence over shape, for outputs whose size after
            // running differs from the stored one.
            const auto shape = o.contains("runtime_shape")
                    ? o.at("runtime_shape").get<std::vector<int>>()
                    : o.at("shape").get<std::vector<int>>();
            const Tensor* t = interpreter.Output(static_cast<int>(j));
            EXPECT_EQ(std::vector<int>(t->shape.begin(), t->shape.end()), shape)
                    << file << " output " << j;
            if (t->type == ElementType::FLOAT32) {
                for (int64_t k = 0; k < t->NumElements(); ++k) {
                    ASSERT_TRUE(std::isfinite(t->Data<float>()[k])) << file << " output " << j;
                }
            }
        }
    }
    // Printed so that models left out remain visible in a passing run.
    for (const auto& s : skipped) std::cout << "[manifest] skipped, no kernel: " << s << "\n";
}

#endif

}  // namespace
}  // namespace engine::tflite
