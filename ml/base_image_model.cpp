// The image-model base: model loading and the checks of input tensor 0.
#include "ml/base_image_model.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace ml {

// The device is checked on use rather than up front, so services without one work until GPU
// post-processing is requested.
platform::gfx::ComputeDevice& ImageModelServices::Compute() const {
    if (!compute)
        throw std::invalid_argument("GPU post-processing asked for without a compute device");
    return *compute;
}

platform::TaskScheduler& ImageModelServices::Tasks() const {
    if (!tasks) throw std::logic_error("an async model pass needs a task scheduler");
    return *tasks;
}

namespace detail {

namespace {

// An enum can hold a number that none of its names stands for, for instance after a cast. Such a
// value matches no case and reaches the throw.
void CheckAccelerator(platform::Accelerator accelerator) {
    switch (accelerator) {
        case platform::Accelerator::NONE:
        case platform::Accelerator::NNAPI:
        case platform::Accelerator::GPU:
        case platform::Accelerator::XNNPACK:
            return;
    }
    throw std::invalid_argument(
            "unknown accelerator value " + std::to_string(static_cast<int>(accelerator)));
}

}  // namespace

std::unique_ptr<platform::Interpreter> CreateInterpreter(const ImageModelServices& services,
        const std::string& modelPath, platform::Accelerator accelerator) {
    // Rejects a bad setting before the interpreter factory is called.
    CheckAccelerator(accelerator);
    // hardware_concurrency may return 0 when the count is unknown, so at least one core is passed
    // on.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Read in place rather than copied: the runtime keeps only its packed weights resident.
    return services.interpreters.CreateInterpreterFromFile(
            services.files.StreamingAssetsPath() / modelPath,
            platform::InterpreterOptions::ForAccelerator(accelerator, cores));
}

// Validates input 0, fixes the input shapes, then allocates. A failed check throws before the
// interpreter is changed.
ImageInput PrepareInputs(platform::Interpreter& interpreter, const std::string& modelPath,
        platform::TensorElementType type, int unsizedInput) {
    platform::TensorInfo input = interpreter.GetInputTensorInfo(0);
    // The rank is tested first, because the other conditions index up to shape[3].
    if (input.shape.size() != 4 || input.shape[0] != 1 || input.shape[1] < 1 ||
            input.shape[2] < 1 || input.shape[3] < 1 || input.shape[3] > 4) {
        throw std::invalid_argument(
                "input tensor 0 of " + modelPath + " is not [1, height, width, 1 ... 4]");
    }
    if (input.type != type) {
        throw std::invalid_argument("input tensor 0 of " + modelPath + " holds " +
                platform::TensorElementTypeName(input.type) + ", the wrapper expects " +
                platform::TensorElementTypeName(type));
    }
    // Replaces a 1 x 1 placeholder size: [1, 1, 1, 3] with unsizedInput 256 becomes [1, 256, 256,
    // 3]. An unsizedInput of 0 keeps the model's own shape.
    if (unsizedInput > 0 && input.shape[1] == 1 && input.shape[2] == 1) {
        input.shape[1] = input.shape[2] = unsizedInput;
    }
    interpreter.ResizeInputTensor(0, input.shape);
    // The other inputs keep the shapes they report; all are set before the one allocation.
    for (int i = 1; i < interpreter.InputCount(); ++i) {
        const platform::TensorInfo info = interpreter.GetInputTensorInfo(i);
        interpreter.ResizeInputTensor(i, info.shape);
    }
    interpreter.AllocateTensors();
    // The tensor stores height before width, but the result starts with width: [1, 224, 256, 3]
    // returns {256, 224, 3}.
    return {input.shape[2], input.shape[1], input.shape[3]};
}

}  // namespace detail

}  // namespace ml
