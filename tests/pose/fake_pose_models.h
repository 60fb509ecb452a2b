// In-memory stand-ins for the pose models: an interpreter whose output tensors the test fills,
// and a factory that builds a detector-shaped or landmark-shaped one by the model file's text.
#pragma once

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/inference.h"
#include "tests/support/model_file_bytes.h"

namespace posetest {

/// Tensors described at construction; outputs hold whatever the test put in `outputs`.
class FakeInterpreter final : public platform::Interpreter {
public:
    // The parameters have been moved from by the time the body runs, so the loop reads
    // `outputInfo_`, and `this->` picks the field over the parameter of the same name. Each output
    // starts as zeros at its full described size: shape {1, 2254, 12} gives 27048 floats, so a
    // test can write by index without resizing.
    FakeInterpreter(
            std::vector<platform::TensorInfo> inputs, std::vector<platform::TensorInfo> outputs)
            : inputs_(std::move(inputs)), outputInfo_(std::move(outputs)) {
        for (const auto& info : outputInfo_) {
            this->outputs.emplace_back(static_cast<std::size_t>(info.ElementCount()), 0.0f);
        }
    }
    void AllocateTensors() override {}
    void ResizeInputTensor(int, std::span<const int>) override {}
    int InputCount() const override { return static_cast<int>(inputs_.size()); }
    int OutputCount() const override { return static_cast<int>(outputInfo_.size()); }
    int TensorCount() const override { return InputCount() + OutputCount(); }
    // `at` makes a bad index throw std::out_of_range; a negative one turns into a huge unsigned
    // value and throws as well.
    platform::TensorInfo GetInputTensorInfo(int i) const override { return inputs_.at(i); }
    platform::TensorInfo GetOutputTensorInfo(int i) const override { return outputInfo_.at(i); }
    platform::TensorInfo GetTensorInfo(int i) const override { return inputs_.at(i); }
    // Outputs are numbered after the inputs: with one input, output 0 is tensor 1. The range is
    // checked by hand because the sum alone would accept any `i`.
    int OutputTensorIndex(int i) const override {
        if (i < 0 || i >= OutputCount()) throw std::out_of_range("output");
        return InputCount() + i;
    }
    int OperatorCount() const override { return 0; }
    platform::OperatorInfo GetOperatorInfo(int) const override {
        throw std::out_of_range("operator");
    }
    void SetInputTensorData(int, std::span<const std::byte>) override {}
    // Runs no model: the outputs keep what the test wrote, and only the count tells that a pass
    // took place.
    void Invoke() override { ++invocations; }
    // Copies out the whole tensor or throws: 2254 floats need a span of exactly 9016 bytes. The
    // index enters `read` after the copy, so a rejected call leaves no trace there.
    void GetOutputTensorData(int index, std::span<std::byte> out) const override {
        const std::vector<float>& values = outputs.at(static_cast<std::size_t>(index));
        if (out.size() != values.size() * sizeof(float)) {
            throw std::invalid_argument("output size differs");
        }
        std::memcpy(out.data(), values.data(), out.size());
        read.insert(index);
    }
    // A view of the live buffer, not a copy: it dangles if the test resizes that output. Access
    // through here is not noted in `read`.
    std::span<const std::byte> OutputTensorBytes(int index) const override {
        return std::as_bytes(std::span(outputs.at(static_cast<std::size_t>(index))));
    }
    // Replaces the earlier list. It is only recorded; outputs left out of it can still be read.
    void SetOutputsNeeded(std::span<const int> indices) override {
        needed.assign(indices.begin(), indices.end());
    }
    std::span<std::byte> InputTensorBytes(int) override { return {}; }
    std::vector<std::string> SignatureKeys() const override { return {}; }
    std::unique_ptr<platform::SignatureRunner> GetSignatureRunner(std::string_view) override {
        throw std::out_of_range("signature");
    }
    // Binding is refused for inputs and outputs alike, so data has to pass through the CPU-side
    // calls.
    bool IsGpuBindingSupported() const override { return false; }
    bool BindInputToGpuBuffer(int, platform::GpuBufferId) override { return false; }
    bool BindOutputToGpuBuffer(int, platform::GpuBufferId) override { return false; }
    void SetAllowBufferHandleOutput(bool) override {}
    int ModifyGraphWithGpuAccelerator() override { return 1; }

    std::vector<std::vector<float>> outputs;
    // Mutable because the const GetOutputTensorData fills it. Indices gather over all passes until
    // the test clears them, and repeated reads of one output count once.
    mutable std::set<int> read;
    /// The last set SetOutputsNeeded named (empty: never called, all outputs).
    std::vector<int> needed;
    int invocations = 0;

private:
    std::vector<platform::TensorInfo> inputs_;
    std::vector<platform::TensorInfo> outputInfo_;
};

// Every tensor gets the same name, so tests can tell them apart by index and shape only.
inline platform::TensorInfo FloatTensor(std::vector<int> shape) {
    return platform::TensorInfo{"t", platform::TensorElementType::FLOAT32, std::move(shape), {}, 0};
}

/// Model file "detector" gives the pose detector's layout, "landmark" the landmark model's.
/// The interpreters stay owned by their wrappers; `detector` and `landmark` point at the last
/// ones built.
class FakePoseFactory final : public platform::InterpreterFactory {
public:
    using platform::InterpreterFactory::CreateInterpreter;
    // The model's bytes are taken as text and matched by prefix, so anything after the keyword,
    // such as a line break, does no harm. `model` is dereferenced at once and must not be null.
    std::unique_ptr<platform::Interpreter> CreateInterpreter(
            std::shared_ptr<const std::vector<uint8_t>> model,
            const platform::InterpreterOptions&) override {
        const std::string kind(model->begin(), model->end());
        if (kind.rfind("detector", 0) == 0) {
            auto fake =
                    std::make_unique<FakeInterpreter>(std::vector{FloatTensor({1, 224, 224, 3})},
                            std::vector{FloatTensor({1, 2254, 12}), FloatTensor({1, 2254, 1})});
            // Nobody unless a test says otherwise.
            std::fill(fake->outputs[1].begin(), fake->outputs[1].end(), -20.0f);
            // The object stays at this address when the unique_ptr is handed on, so the pointer
            // holds until the new owner destroys the interpreter.
            detector = fake.get();
            return fake;
        }
        if (kind.rfind("landmark", 0) == 0) {
            auto fake =
                    std::make_unique<FakeInterpreter>(std::vector{FloatTensor({1, 256, 256, 3})},
                            std::vector{FloatTensor({1, 195}), FloatTensor({1, 1}),
                                    FloatTensor({1, 256, 256, 1}), FloatTensor({1, 64, 64, 39}),
                                    FloatTensor({1, 117})});
            landmark = fake.get();
            return fake;
        }
        // Other content, an empty file included, ends here, which lets a test provoke a load
        // failure.
        throw platform::ModelError("not a model: " + kind);
    }
    // Shares the in-memory path, so a small text file on disk is enough to choose the layout.
    std::unique_ptr<platform::Interpreter> CreateInterpreterFromFile(
            const std::filesystem::path& path,
            const platform::InterpreterOptions& options) override {
        return CreateInterpreter(testsupport::ReadModelFile(path), options);
    }
    std::unique_ptr<platform::SignatureRunner> CreateSignatureRunner(
            std::shared_ptr<const std::vector<uint8_t>>, const platform::InterpreterOptions&,
            std::string_view) override {
        throw std::out_of_range("signature");
    }

    // Null until a model of that kind is built, and overwritten by the next one. A test with two
    // wrappers of one kind must save the first pointer before it makes the second.
    FakeInterpreter* detector = nullptr;
    FakeInterpreter* landmark = nullptr;
};

}  // namespace posetest
