// In-memory face and hand models for the fixture tests: the model file's text names a layout
// ("face", "palm192", "palm256", "palm200", "mesh", "hand2d", "hand3d", "hand256", "hand50").
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/pose/fake_pose_models.h"
#include "tests/support/model_file_bytes.h"

namespace facehandtest {

using posetest::FakeInterpreter;
using posetest::FloatTensor;

// Builds interpreters with the tensor shapes of a named layout, treating the model's bytes as that
// name. Loading from a file only reads the bytes and passes them on, so both ways meet in one
// lookup. That lookup creates the fake, notes its address in last and hands ownership to the
// caller. The pointer is overwritten by each creation and is valid only while the wrapper owning
// that interpreter lives. Signature runners are refused.
class FakeFacehandFactory final : public platform::InterpreterFactory {
public:
    using platform::InterpreterFactory::CreateInterpreter;
    std::unique_ptr<platform::Interpreter> CreateInterpreter(
            std::shared_ptr<const std::vector<uint8_t>> model,
            const platform::InterpreterOptions&) override {
        // The whole content is the key, so even a trailing newline in the file would make the
        // lookup fail.
        const std::string kind(model->begin(), model->end());
        using Shapes = std::vector<platform::TensorInfo>;
        // Each entry lists the inputs first, then the outputs. The entry "palm256" has its
        // one-column output before the rows, unlike the other palm entries, so a wrapper must tell
        // them apart by shape. The entries "palm200" and "hand50" have sizes that the wrappers
        // have to reject.
        static const std::map<std::string, std::pair<Shapes, Shapes>> layouts = {
                {"face",
                        {{FloatTensor({1, 128, 128, 3})},
                                {FloatTensor({1, 896, 16}), FloatTensor({1, 896, 1})}}},
                {"palm192",
                        {{FloatTensor({1, 192, 192, 3})},
                                {FloatTensor({1, 2016, 18}), FloatTensor({1, 2016, 1})}}},
                {"palm256",
                        {{FloatTensor({1, 256, 256, 3})},
                                {FloatTensor({1, 2944, 1}), FloatTensor({1, 2944, 18})}}},
                {"palm200",
                        {{FloatTensor({1, 192, 192, 3})},
                                {FloatTensor({1, 200, 18}), FloatTensor({1, 200, 1})}}},
                {"mesh",
                        {{FloatTensor({1, 192, 192, 3})},
                                {FloatTensor({1, 1, 1, 1404}), FloatTensor({1, 1, 1, 1})}}},
                {"hand2d",
                        {{FloatTensor({1, 224, 224, 3})},
                                {FloatTensor({1, 42}), FloatTensor({1, 1})}}},
                {"hand3d",
                        {{FloatTensor({1, 224, 224, 3})},
                                {FloatTensor({1, 63}), FloatTensor({1, 1}), FloatTensor({1, 1})}}},
                {"hand256",
                        {{FloatTensor({1, 256, 256, 3})},
                                {FloatTensor({1, 63}), FloatTensor({1, 1})}}},
                {"hand50",
                        {{FloatTensor({1, 224, 224, 3})},
                                {FloatTensor({1, 50}), FloatTensor({1, 1})}}},
        };
        const auto layout = layouts.find(kind);
        if (layout == layouts.end()) throw platform::ModelError("not a model: " + kind);
        auto fake = std::make_unique<FakeInterpreter>(layout->second.first, layout->second.second);
        // Taken before the return, because ownership leaves this function with the unique_ptr.
        last = fake.get();
        return fake;
    }
    std::unique_ptr<platform::Interpreter> CreateInterpreterFromFile(
            const std::filesystem::path& path,
            const platform::InterpreterOptions& options) override {
        // Only the content matters here; the file's name plays no part in choosing the layout.
        return CreateInterpreter(testsupport::ReadModelFile(path), options);
    }
    std::unique_ptr<platform::SignatureRunner> CreateSignatureRunner(
            std::shared_ptr<const std::vector<uint8_t>>, const platform::InterpreterOptions&,
            std::string_view) override {
        // No layout here has signatures, so any request fails whatever its arguments.
        throw std::out_of_range("signature");
    }

    /// The interpreter of the last model built (owned by its wrapper).
    FakeInterpreter* last = nullptr;
};

}  // namespace facehandtest
