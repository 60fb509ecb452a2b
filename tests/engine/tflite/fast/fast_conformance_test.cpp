// The recorded reference cases of the shared models on every fast engine, within the same
// tolerances as the reference kernels: float32 max|error| <= 1e-3 * max(1, max|golden|), 8-bit
// outputs within one quantization step, other outputs exact.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"
#include "tests/support/shared_data.h"

#ifndef ORBISNAP_FAST_CONFORMANCE_HEAVY
// Replays recorded inputs through an interpreter built for a fast engine and checks the outputs
// against recorded bytes, choosing the comparison by the recorded dtype. The parameters give the
// engine, the thread count and the directory stem of a model. The golden.json file drives the
// test: it names the model file, describes the outputs and lists the cases with their data files.
// One interpreter runs the cases of a model in turn, so the inputs are copied in again before each
// Invoke. The macro is 0 unless the build sets it, which selects the shorter model list at the
// end.
#define ORBISNAP_FAST_CONFORMANCE_HEAVY 0
#endif

namespace engine::tflite::fast {
namespace {

// A file that cannot be opened gives an empty vector rather than an error, so callers notice it
// later, through a size mismatch or a failed parse.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using Param = std::tuple<FastEngine, int, const char*>;

class FastConformanceTest : public ::testing::TestWithParam<Param> {};

TEST_P(FastConformanceTest, MatchesReferenceOutputs) {
    const auto [engine, threads, stemText] = GetParam();
    const std::string stem = stemText;
    const std::string goldenDir = "models/golden/" + stem;
    SKIP_IF_NO_SHARED(goldenDir + "/golden.json");
    const nlohmann::json golden =
            nlohmann::json::parse(ReadBytes(testsupport::SharedPath(goldenDir + "/golden.json")));
    const std::string modelFile = "models/" + golden.at("model").get<std::string>();
    SKIP_IF_NO_SHARED(modelFile);
    auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(
            ReadBytes(testsupport::SharedPath(modelFile))));
    ASSERT_TRUE(model.ok()) << model.status().message();
    InterpreterConfig config;
    config.threadCount = threads;
    config.resolver = &FastOps(engine);
    config.fuser = FastFuser(engine);
    // As the app's factory sets it up: the library's worker team also runs the other kernels.
    config.threadPool = EngineThreadPool(engine, threads);
    auto created = Interpreter::Create(*model, config);
    ASSERT_TRUE(created.ok()) << created.status().message();
    Interpreter& interpreter = **created;
    Status status = interpreter.AllocateTensors();
    ASSERT_TRUE(status.ok()) << status.message();

    const auto& outputs = golden.at("outputs");
    for (const auto& c : golden.at("cases")) {
        const std::string id = std::to_string(c.at("id").get<int>());
        const auto& inputs = c.at("inputs");
        // Checked first so that the index passed to Input below stays within the model's inputs.
        ASSERT_EQ(static_cast<int>(inputs.size()), interpreter.InputCount());
        for (size_t i = 0; i < inputs.size(); ++i) {
            const auto data = ReadBytes(testsupport::SharedPath(
                    goldenDir + "/" + inputs[i].at("file").get<std::string>()));
            Tensor* t = interpreter.Input(static_cast<int>(i));
            // The size must match before the copy, or memcpy would run past the tensor or leave
            // part of it from the previous case. An unreadable input file has size 0 and stops
            // here too.
            ASSERT_EQ(data.size(), t->bytes) << "case " << id << " input " << i;
            std::memcpy(t->data, data.data(), data.size());
        }
        status = interpreter.Invoke();
        ASSERT_TRUE(status.ok()) << "case " << id << ": " << status.message();
        const auto& caseOutputs = c.at("outputs");
        for (size_t j = 0; j < caseOutputs.size(); ++j) {
            // Descriptions and files are paired by position: entry j of a case, entry j of the
            // top-level list and output j of the model are the same tensor.
            const auto& spec = outputs[j];
            const std::string dtype = spec.at("dtype").get<std::string>();
            const auto expected = ReadBytes(testsupport::SharedPath(
                    goldenDir + "/" + caseOutputs[j].at("file").get<std::string>()));
            const Tensor* t = interpreter.Output(static_cast<int>(j));
            const std::string where = stem + " case " + id + " output " + std::to_string(j);
            ASSERT_EQ(t->bytes, expected.size()) << where;
            const auto* got = static_cast<const uint8_t*>(t->data);
            if (dtype == "float32") {
                std::vector<float> a(t->bytes / 4), e(t->bytes / 4);
                std::memcpy(a.data(), got, a.size() * 4);
                std::memcpy(e.data(), expected.data(), e.size() * 4);
                // The larger recorded magnitude sets the scale, and an absent field counts as 0.
                // With 20 the tolerance below is 0.02; with 0.5 it stays at the floor of 0.001.
                const double maxAbs = std::max(
                        spec.value("max_abs", 0.0), caseOutputs[j].value("max_abs", 0.0));
                double err = 0.0;
                size_t at = 0;
                for (size_t k = 0; k < a.size(); ++k) {
                    const double d = std::fabs(static_cast<double>(a[k]) - e[k]);
                    // Written as a negated comparison so that a NaN difference also enters the
                    // branch. It is stored as infinity, which fails the check below and which no
                    // later finite difference can replace.
                    if (!(d <= err)) {
                        err = std::isnan(d) ? INFINITY : d;
                        at = k;
                    }
                }
                EXPECT_LE(err, 1e-3 * std::max(1.0, maxAbs))
                        << where << " at element " << at << ": got " << a[at] << ", expected "
                        << e[at];
            } else if (dtype == "uint8" || dtype == "int8") {
                int err = 0;
                for (size_t k = 0; k < expected.size(); ++k) {
                    // The same byte means different values by dtype: 0xFF is 255 as uint8 and -1
                    // as int8. Widening to int keeps the subtraction from wrapping, so 0 against
                    // 255 counts as 255 steps.
                    const int x = dtype == "uint8" ? got[k] : static_cast<int8_t>(got[k]);
                    const int y = dtype == "uint8" ? expected[k] : static_cast<int8_t>(expected[k]);
                    err = std::max(err, std::abs(x - y));
                }
                EXPECT_LE(err, 1) << where;
            } else {
                EXPECT_EQ(std::memcmp(got, expected.data(), expected.size()), 0) << where;
            }
        }
    }
}

// GoogleTest accepts only letters, digits and underscores here and needs unique names, so the dot
// in "mobilenet_v1_0.25_224_quant" becomes an underscore. Engine and thread count go in front to
// tell apart the runs of one model.
std::string Name(const ::testing::TestParamInfo<Param>& info) {
    std::string stem = std::get<2>(info.param);
    for (char& ch : stem) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return std::string(FastEngineName(std::get<0>(info.param))) + "_t" +
            std::to_string(std::get<1>(info.param)) + "_" + stem;
}

#if ORBISNAP_FAST_CONFORMANCE_HEAVY
// Two engines, two thread counts and nine models make 36 tests.
INSTANTIATE_TEST_SUITE_P(HeavyModels, FastConformanceTest,
        ::testing::Combine(::testing::Values(FastEngine::ONEDNN, FastEngine::XNNPACK),
                ::testing::Values(1, 2),
                ::testing::Values("deeplabv3", "pose_landmark_full", "pose_landmark_lite",
                        "pose_detection", "palm_detection_full", "palm_detection_lite",
                        "face_landmark", "hand_landmark_lite", "selfie_segmentation")),
        Name);
#else
// Two engines, two thread counts and five models make 20 tests.
INSTANTIATE_TEST_SUITE_P(Models, FastConformanceTest,
        ::testing::Combine(::testing::Values(FastEngine::ONEDNN, FastEngine::XNNPACK),
                ::testing::Values(1, 2),
                ::testing::Values("dilated_conv", "movie_review", "mobilenet_v1_0.25_224_quant",
                        "mobilenet_v1_0.25_224_1_default_1", "face_detection_short_range")),
        Name);
#endif

}  // namespace
}  // namespace engine::tflite::fast
