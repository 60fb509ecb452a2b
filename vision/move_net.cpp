// MoveNet: the output rows as joints, boxes and scores.
#include "vision/move_net.h"

#include <stdexcept>
#include <utility>

#include "vision/tensor_output.h"

namespace vision {

namespace detail {

template <typename T>
MoveNetModel<T>::MoveNetModel(const std::string& modelPath, platform::Accelerator accelerator,
        ml::AspectMode aspectMode, const ml::ImageModelServices& services, int unsizedInput)
        : ml::BaseImageModel<T>(modelPath, accelerator, services, unsizedInput) {
    // The base is already constructed when this runs, so the mode is set through its resizeOptions
    // field and not through a constructor argument.
    this->resizeOptions.aspectMode = aspectMode;
}

// Copies input0 into the interpreter, runs it and leaves output 0 as raw floats in outputs0_.
// ToTensor or ToTensorAsync must have filled input0 first. Nothing is decoded here; GetResult and
// GetResults of the models do that.
template <typename T>
void MoveNetModel<T>::RunInterpreter() {
    if (!this->interpreter) throw std::logic_error("image model used after Dispose");
    this->interpreter->template SetInputTensorData<T>(0, this->input0);
    this->interpreter->Invoke();
    ReadOutputAsFloats(*this->interpreter, 0, outputs0_);
}

template <typename T>
void MoveNetModel<T>::Invoke(platform::gfx::TextureHandle inputTex) {
    this->ToTensor(inputTex);
    RunInterpreter();
}

template <typename T>
platform::Task<> MoveNetModel<T>::RunAsync(platform::gfx::TextureHandle inputTex,
        platform::TaskScheduler& tasks, platform::CancellationToken cancellationToken,
        platform::FramePhase timing) {
    co_await this->ToTensorAsync(inputTex);
    // From here to ToMain the code runs on a worker and writes outputs0_, so a second pass or a
    // decode must not start meanwhile.
    co_await tasks.ToWorker();
    RunInterpreter();
    // The token is handed over only at this last hop. A pass cancelled earlier has still run the
    // interpreter and replaced outputs0_.
    co_await tasks.ToMain(timing, std::move(cancellationToken));
}

// The member bodies live in this source file and the header declares these two instantiations
// extern. Another T needs a line in both places, or it will not link.
template class MoveNetModel<std::uint8_t>;
template class MoveNetModel<std::int32_t>;

}  // namespace detail

MoveNetSinglePose::MoveNetSinglePose(const Options& options, const ml::ImageModelServices& services)
        : MoveNetModel(
                  options.modelPath, platform::Accelerator::GPU, options.aspectMode, services) {
    // Asking for four dimensions makes a shorter shape throw, so that indices 2 and 3 exist below.
    const std::vector<int> shape = OutputShape(*interpreter, 0, 4);
    if (shape[2] != BODY_PART_COUNT || shape[3] != 3) {
        throw std::invalid_argument(options.modelPath + ": output [1, 1, 17, 3] is expected");
    }
    // 17 × 3 = 51 zeros, so GetResult before the first pass yields joints at 0 with score 0.
    outputs0_.assign(BODY_PART_COUNT * 3, 0.0f);
}

platform::Task<const MoveNetPose*> MoveNetSinglePose::InvokeAsync(
        platform::gfx::TextureHandle inputTex, platform::TaskScheduler& tasks,
        platform::CancellationToken cancellationToken, platform::FramePhase timing) {
    // Decoding waits until RunAsync is back on the main thread, so the worker never writes pose_.
    co_await RunAsync(inputTex, tasks, std::move(cancellationToken), timing);
    co_return &GetResult();
}

// Swaps each (y, x, score) row into a joint's x, y, score: {0.25, 0.5, 0.9} becomes x = 0.5, y =
// 0.25. A joint whose row is incomplete keeps its old value; with 5 floats only joint 0 is
// written, because joint 1 needs index 5.
void MoveNetSinglePose::Decode(const std::vector<float>& rows, MoveNetPose& pose) {
    for (int i = 0; i < BODY_PART_COUNT && static_cast<std::size_t>(i * 3 + 2) < rows.size(); ++i) {
        pose[i] = {rows[i * 3 + 1], rows[i * 3], rows[i * 3 + 2]};
    }
}

const MoveNetPose& MoveNetSinglePose::GetResult() {
    Decode(outputs0_, pose_);
    return pose_;
}

MoveNetMultiPose::MoveNetMultiPose(const Options& options, const ml::ImageModelServices& services)
        : MoveNetModel(options.modelPath, options.accelerator, options.aspectMode, services,
                  options.inputSize) {
    const std::vector<int> shape = OutputShape(*interpreter, 0, 3);
    if (shape.size() != 3 || shape[0] != 1 || shape[1] < 1 || shape[2] != SLOT_LENGTH) {
        throw std::invalid_argument(options.modelPath + ": output [1, N, 56] is expected");
    }
    // The slot count comes from the model: N = 6 gives 336 floats. Sizing poses_ as well lets
    // maxPoses() answer before the first pass.
    outputs0_.assign(static_cast<std::size_t>(shape[1]) * SLOT_LENGTH, 0.0f);
    poses_.resize(static_cast<std::size_t>(shape[1]));
}

platform::Task<const std::vector<MoveNetPoseWithBoundingBox>*> MoveNetMultiPose::InvokeAsync(
        platform::gfx::TextureHandle inputTex, platform::TaskScheduler& tasks,
        platform::CancellationToken cancellationToken, platform::FramePhase timing) {
    co_await RunAsync(inputTex, tasks, std::move(cancellationToken), timing);
    co_return &GetResults();
}

void MoveNetMultiPose::Decode(
        const std::vector<float>& rows, std::vector<MoveNetPoseWithBoundingBox>& poses) {
    // Integer division drops an incomplete last slot: 120 floats make 2 poses and the last 8 are
    // ignored.
    poses.resize(rows.size() / SLOT_LENGTH);
    for (std::size_t p = 0; p < poses.size(); ++p) {
        const float* r = rows.data() + p * SLOT_LENGTH;
        MoveNetPoseWithBoundingBox& pose = poses[p];
        for (int k = 0; k < BODY_PART_COUNT; ++k) pose[k] = {r[3 * k + 1], r[3 * k], r[3 * k + 2]};
        // Joint 16 ends at index 50, so the box starts at 51. Corners become origin and size:
        // (0.2, 0.1, 0.8, 0.4) gives x = 0.1, y = 0.2, width = 0.3, height = 0.6.
        pose.boundingBox = {r[52], r[51], r[54] - r[52], r[53] - r[51]};
        pose.score = r[55];
    }
}

const std::vector<MoveNetPoseWithBoundingBox>& MoveNetMultiPose::GetResults() {
    Decode(outputs0_, poses_);
    return poses_;
}

}  // namespace vision
