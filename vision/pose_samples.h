// The PoseNet and MoveNet demo screens: one person's stick figure over the camera picture,
// computed on the main thread or as one async pass at a time.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ml/camera_sample.h"
#include "platform/gfx/primitive_drawer.h"
#include "platform/scene/component.h"
#include "platform/tasks.h"
#include "platform/ui/graphic.h"
#include "vision/move_net.h"
#include "vision/move_net_drawer.h"
#include "vision/pose_net.h"

namespace vision {

/// Controller of the PoseNet screen. The model file's input type decides between the 8-bit
/// and the float model. On every camera frame it runs the model (with `runBackground` as one
/// async pass, dropping frames while a pass is pending) and shows the picture through the
/// model input region (ml::CameraSampleContext::ShowModelInput); every frame it draws, in green,
/// the bones whose two keypoints reach `threshold` with `lineThickness` (ml::ViewRect units,
/// POSE_VIEW_UNITS high).
///
/// Threading: main thread; a pass's inference and decoding on a worker. A model that cannot be
/// loaded is logged at error level and the screen carries on without it.
class PoseNetSample : public platform::Component {
public:
    using Results = std::array<PoseNetDecoder::Result, BODY_PART_COUNT>;

    explicit PoseNetSample(ml::CameraSampleContext context) : context_(std::move(context)) {}

    std::string fileName = "posenet_mobilenet_v1_100_257x257_multi_kpt_stripped.tflite";
    platform::ui::RawImage* cameraView = nullptr;
    float threshold = 0.5f;
    float lineThickness = 0.5f;
    bool runBackground = false;

    void OnTextureUpdate(platform::gfx::TextureHandle texture);
    void DrawResult(const Results* results);
    const Results* results() const { return results_; }
    long passes() const { return passes_; }

protected:
    void Start() override;
    void Update() override { DrawResult(results_); }
    void OnDestroy() override;

private:
    platform::Task<bool> InvokeAsync(platform::gfx::TextureHandle texture);
    const ml::ResizeOptions& ResizeOptions() const;

    ml::CameraSampleContext context_;
    std::unique_ptr<QuantizedPoseNet> quantized_;
    std::unique_ptr<PoseNet> floating_;
    std::unique_ptr<platform::gfx::PrimitiveDrawer> draw_;
    const Results* results_ = nullptr;
    platform::TaskHandle<bool> task_;
    long passes_ = 0;
    platform::ListenerId listener_{};
};

namespace detail {

/// The MoveNet screens' shared controller over `Model` (MoveNetSinglePose or MoveNetMultiPose),
/// whose decoded result is `Result`.
template <typename Model, typename Result>
class MoveNetSample : public platform::Component {
public:
    explicit MoveNetSample(ml::CameraSampleContext context) : context_(std::move(context)) {}

    typename Model::Options options;
    platform::ui::RawImage* cameraView = nullptr;
    bool runBackground = false;
    float threshold = 0.3f;

    void OnTextureUpdate(platform::gfx::TextureHandle texture);
    /// The last decoded result; null before the first.
    const Result* result() const { return result_; }
    const MoveNetDrawer* drawer() const { return drawer_.get(); }
    long passes() const { return passes_; }

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    platform::Task<bool> InvokeAsync(platform::gfx::TextureHandle texture);

    ml::CameraSampleContext context_;
    std::unique_ptr<Model> moveNet_;
    std::unique_ptr<MoveNetDrawer> drawer_;
    const Result* result_ = nullptr;
    platform::TaskHandle<bool> task_;
    long passes_ = 0;
    platform::ListenerId listener_{};
};

extern template class MoveNetSample<MoveNetSinglePose, MoveNetPose>;
extern template class MoveNetSample<MoveNetMultiPose, std::vector<MoveNetPoseWithBoundingBox>>;

}  // namespace detail

/// Controller of the MoveNet single-pose screen: like the PoseNet screen, with the model's
/// options, `threshold` 0.3 and the MoveNetDrawer.
using MoveNetSinglePoseSample = detail::MoveNetSample<MoveNetSinglePose, MoveNetPose>;

/// Controller of the MoveNet multi-pose screen: the same, drawing every person slot whose score
/// reaches `threshold` with its box.
using MoveNetMultiPoseSample =
        detail::MoveNetSample<MoveNetMultiPose, std::vector<MoveNetPoseWithBoundingBox>>;

}  // namespace vision
