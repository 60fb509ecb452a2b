// Runs the recorded reference cases of the shared models and compares every output within the
// stated tolerances: float32 max|error| <= 1e-3 * max(1, max|golden|), 8-bit outputs within one
// quantization step, integer outputs exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"
#include "tests/support/shared_data.h"

#ifndef ORBISNAP_CONFORMANCE_HEAVY
#define ORBISNAP_CONFORMANCE_HEAVY 0
#endif

namespace engine::tflite {
namespace {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <typename T>
std::vector<T> As(const uint8_t* data, size_t bytes) {
    std::vector<T> out(bytes / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), data, out.size() * sizeof(T));
    return out;
}

class ConformanceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ConformanceTest, MatchesReferenceOutputs) {
    const std::string stem = GetParam();
    const std::string goldenDir = "models/golden/" + stem;
    SKIP_IF_NO_SHARED(goldenDir + "/golden.json");
    const nlohmann::json golden =
            nlohmann::json::parse(ReadBytes(testsupport::SharedPath(goldenDir + "/golden.json")));
    const std::string modelFile = "models/" + golden.at("model").get<std::string>();
    SKIP_IF_NO_SHARED(modelFile);

    auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(
            ReadBytes(testsupport::SharedPath(modelFile))));
    ASSERT_TRUE(model.ok()) << model.status().message();
    const auto missing = Interpreter::MissingKernels(**model, 0, OpResolver::BuiltinOps());
    if (!missing.empty()) {
        std::string list;
        for (const auto& m : missing) list += " " + m;
        GTEST_SKIP() << stem << ": no kernel yet for" << list;
    }
    auto created = Interpreter::Create(*model);
    ASSERT_TRUE(created.ok()) << created.status().message();
    Interpreter& interpreter = **created;
    Status status = interpreter.AllocateTensors();
    ASSERT_TRUE(status.ok()) << status.message();

    const auto& outputs = golden.at("outputs");
    std::vector<double> worst(outputs.size(), 0.0);
    std::vector<double> worstRelative(outputs.size(), 0.0);
    for (const auto& c : golden.at("cases")) {
        const int id = c.at("id").get<int>();
        const auto& inputs = c.at("inputs");
        ASSERT_EQ(static_cast<int>(inputs.size()), interpreter.InputCount());
        for (size_t i = 0; i < inputs.size(); ++i) {
            const auto data = ReadBytes(testsupport::SharedPath(
                    goldenDir + "/" + inputs[i].at("file").get<std::string>()));
            Tensor* t = interpreter.Input(static_cast<int>(i));
            ASSERT_EQ(data.size(), t->bytes) << "case " << id << " input " << i;
            std::memcpy(t->data, data.data(), data.size());
        }
        status = interpreter.Invoke();
        ASSERT_TRUE(status.ok()) << "case " << id << ": " << status.message();
        const auto& caseOutputs = c.at("outputs");
        for (size_t j = 0; j < caseOutputs.size(); ++j) {
            const auto& spec = outputs[j];
            const std::string dtype = spec.at("dtype").get<std::string>();
            const auto expected = ReadBytes(testsupport::SharedPath(
                    goldenDir + "/" + caseOutputs[j].at("file").get<std::string>()));
            const Tensor* t = interpreter.Output(static_cast<int>(j));
            const std::string where = stem + " case " + std::to_string(id) + " output " +
                    std::to_string(j) + " (" + spec.at("name").get<std::string>() + ")";
            std::vector<int> shape = spec.at("shape").get<std::vector<int>>();
            EXPECT_EQ(std::vector<int>(t->shape.begin(), t->shape.end()), shape) << where;
            ASSERT_EQ(t->bytes, expected.size()) << where;
            const auto* got = static_cast<const uint8_t*>(t->data);
            if (dtype == "float32") {
                const auto a = As<float>(got, t->bytes);
                const auto e = As<float>(expected.data(), expected.size());
                double maxAbs = spec.value("max_abs", 0.0);
                maxAbs = std::max(maxAbs, caseOutputs[j].value("max_abs", 0.0));
                const double tolerance = 1e-3 * std::max(1.0, maxAbs);
                double err = 0.0;
                size_t at = 0;
                for (size_t k = 0; k < a.size(); ++k) {
                    const double d = std::fabs(static_cast<double>(a[k]) - e[k]);
                    if (!(d <= err)) {
                        err = std::isnan(d) ? INFINITY : d;
                        at = k;
                    }
                }
                EXPECT_LE(err, tolerance) << where << " at element " << at << ": got " << a[at]
                                          << ", expected " << e[at];
                worst[j] = std::max(worst[j], err);
                worstRelative[j] = std::max(worstRelative[j], err / std::max(1.0, maxAbs));
            } else if (dtype == "uint8" || dtype == "int8") {
                int err = 0;
                for (size_t k = 0; k < expected.size(); ++k) {
                    const int x = dtype == "uint8" ? got[k] : static_cast<int8_t>(got[k]);
                    const int y = dtype == "uint8" ? expected[k] : static_cast<int8_t>(expected[k]);
                    err = std::max(err, std::abs(x - y));
                }
                EXPECT_LE(err, 1) << where;
                worst[j] = std::max(worst[j], static_cast<double>(err));
            } else {
                EXPECT_EQ(std::memcmp(got, expected.data(), expected.size()), 0) << where;
            }
        }
    }
    for (size_t j = 0; j < outputs.size(); ++j) {
        std::cout << "[conformance] " << stem << " output " << j << " ("
                  << outputs[j].at("dtype").get<std::string>() << "): worst |error| " << worst[j];
        if (outputs[j].at("dtype") == "float32") {
            std::cout << " = " << worstRelative[j] << " x max(1, max|golden|)";
        } else if (outputs[j].at("dtype") != "int32") {
            std::cout << " steps";
        }
        std::cout << "\n";
    }
}

#if !ORBISNAP_CONFORMANCE_HEAVY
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
    for (const Shape& shape : {Shape{1, 6, 5, 3}, Shape{2, 9, 9, 3}, Shape{1, 1, 1, 3}}) {
        ASSERT_TRUE(interpreter.ResizeInput(0, shape).ok());
        Status status = interpreter.AllocateTensors();
        ASSERT_TRUE(status.ok()) << shape.ToString() << ": " << status.message();
        for (int64_t k = 0; k < interpreter.Input(0)->NumElements(); ++k) {
            interpreter.Input(0)->Data<float>()[k] = 0.01f * static_cast<float>(k % 17);
        }
        status = interpreter.Invoke();
        ASSERT_TRUE(status.ok()) << shape.ToString() << ": " << status.message();
        const Tensor* out = interpreter.Output(0);
        EXPECT_EQ(out->shape, (Shape{shape[0], shape[1], shape[2], 16})) << shape.ToString();
        for (int64_t k = 0; k < out->NumElements(); ++k) {
            ASSERT_TRUE(std::isfinite(out->Data<float>()[k]));
        }
    }
}
#endif

#if ORBISNAP_CONFORMANCE_HEAVY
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
        const auto missing = Interpreter::MissingKernels(**model, 0, OpResolver::BuiltinOps());
        if (!missing.empty()) {
            skipped.push_back(file + " (" + missing.front() + (missing.size() > 1 ? ", ..." : "") + ")");
            continue;
        }
        auto created = Interpreter::Create(*model);
        ASSERT_TRUE(created.ok()) << file << ": " << created.status().message();
        Interpreter& interpreter = **created;
        Status status = interpreter.AllocateTensors();
        ASSERT_TRUE(status.ok()) << file << ": " << status.message();
        uint32_t seed = 1;
        for (int i = 0; i < interpreter.InputCount(); ++i) {
            Tensor* t = interpreter.Input(i);
            for (size_t k = 0; k < t->bytes; ++k) {
                seed = seed * 1664525u + 1013904223u;
                t->Data<uint8_t>()[k] = static_cast<uint8_t>(seed >> 24);
            }
            if (t->type == ElementType::FLOAT32) {
                for (int64_t k = 0; k < t->NumElements(); ++k) {
                    t->Data<float>()[k] = static_cast<float>(t->Data<uint8_t>()[4 * k]) / 255.0f;
                }
            } else if (t->type == ElementType::INT32) {
                for (int64_t k = 0; k < t->NumElements(); ++k) t->Data<int32_t>()[k] %= 1000;
                for (int64_t k = 0; k < t->NumElements(); ++k) {
                    t->Data<int32_t>()[k] = std::abs(t->Data<int32_t>()[k]);
                }
            }
        }
        status = interpreter.Invoke();
        ASSERT_TRUE(status.ok()) << file << ": " << status.message();
        const auto& outputs = entry.at("outputs");
        ASSERT_EQ(static_cast<int>(outputs.size()), interpreter.OutputCount()) << file;
        for (size_t j = 0; j < outputs.size(); ++j) {
            const auto& o = outputs[j];
            const auto shape = o.contains("runtime_shape") ? o.at("runtime_shape").get<std::vector<int>>()
                                                           : o.at("shape").get<std::vector<int>>();
            const Tensor* t = interpreter.Output(static_cast<int>(j));
            EXPECT_EQ(std::vector<int>(t->shape.begin(), t->shape.end()), shape) << file << " output " << j;
            if (t->type == ElementType::FLOAT32) {
                for (int64_t k = 0; k < t->NumElements(); ++k) {
                    ASSERT_TRUE(std::isfinite(t->Data<float>()[k])) << file << " output " << j;
                }
            }
        }
    }
    for (const auto& s : skipped) std::cout << "[manifest] skipped, no kernel: " << s << "\n";
}

INSTANTIATE_TEST_SUITE_P(HeavyModels, ConformanceTest,
        ::testing::Values("deeplabv3", "pose_landmark_full", "pose_landmark_lite", "pose_detection",
                "palm_detection_full", "palm_detection_lite", "face_landmark",
                "hand_landmark_lite", "selfie_segmentation"),
        [](const auto& info) {
            std::string name = info.param;
            for (char& ch : name) {
                if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
            }
            return name;
        });
#else
INSTANTIATE_TEST_SUITE_P(Models, ConformanceTest,
        ::testing::Values("dilated_conv", "movie_review", "mobilenet_v1_0.25_224_quant",
                "mobilenet_v1_0.25_224_1_default_1", "face_detection_short_range"),
        [](const auto& info) {
            std::string name = info.param;
            for (char& ch : name) {
                if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
            }
            return name;
        });
#endif

}  // namespace
}  // namespace engine::tflite
