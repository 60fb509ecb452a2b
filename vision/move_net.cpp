// MoveNet single pose: the output rows as joints.
#include "vision/move_net.h"

#include <stdexcept>

#include "vision/tensor_output.h"

namespace vision {

MoveNetSinglePose::MoveNetSinglePose(const Options& options, const ml::ImageModelServices& services)
        : BaseImageModel(options.modelPath, platform::Accelerator::GPU, services) {
    resizeOptions.aspectMode = options.aspectMode;
    const std::vector<int> shape = OutputShape(*interpreter, 0, 4);
    if (shape[2] != BODY_PART_COUNT || shape[3] != 3) {
        throw std::invalid_argument(options.modelPath + ": output [1, 1, 17, 3] is expected");
    }
    outputs0_.assign(BODY_PART_COUNT * 3, 0.0f);
}

void MoveNetSinglePose::Invoke(platform::gfx::TextureHandle inputTex) {
    ToTensor(inputTex);
    Run();
}

platform::Task<const MoveNetPose*> MoveNetSinglePose::InvokeAsync(
        platform::gfx::TextureHandle inputTex, platform::TaskScheduler& tasks,
        platform::CancellationToken cancellationToken, platform::FramePhase timing) {
    co_await ToTensorAsync(inputTex);
    co_await tasks.ToWorker();
    Run();
    co_await tasks.ToMain(timing, std::move(cancellationToken));
    co_return &GetResult();
}

void MoveNetSinglePose::Run() {
    interpreter->SetInputTensorData<std::uint8_t>(0, input0);
    interpreter->Invoke();
    ReadOutputAsFloats(*interpreter, 0, outputs0_);
}

void MoveNetSinglePose::Decode(const std::vector<float>& rows, MoveNetPose& pose) {
    for (int i = 0; i < BODY_PART_COUNT && static_cast<std::size_t>(i * 3 + 2) < rows.size(); ++i) {
        pose[i] = {rows[i * 3 + 1], rows[i * 3], rows[i * 3 + 2]};
    }
}

const MoveNetPose& MoveNetSinglePose::GetResult() {
    Decode(outputs0_, pose_);
    return pose_;
}

}  // namespace vision
