// The PoseNet and MoveNet demo screens.
#include "vision/pose_samples.h"

#include <exception>
#include <stdexcept>

#include "platform/log.h"

namespace vision {

namespace {

constexpr platform::Color GREEN{0.0f, 1.0f, 0.0f, 1.0f};

// True while a started pass has not ended: the camera frame is dropped.
template <typename T>
bool Pending(const platform::TaskHandle<T>& task) {
    // A handle that is not valid counts as not pending, and IsDone is then not asked.
    return task.IsValid() && !task.IsDone();
}

}  // namespace

// Builds the model, then the drawer, then the camera listener. When the model cannot be built, the
// error is logged and no listener is added, so no frame reaches a screen without a model.
void PoseNetSample::Start() {
    try {
        // The published model takes 8-bit pixels; a float model is taken as well.
        try {
            // Only std::invalid_argument, which a model with another input type raises, leads to
            // the float attempt. Other failures, and those of the float attempt itself, end in the
            // outer handler.
            quantized_ = std::make_unique<QuantizedPoseNet>(fileName, context_.models);
        } catch (const std::invalid_argument&) {
            floating_ = std::make_unique<PoseNet>(fileName, context_.models);
        }
    } catch (const std::exception& error) {
        platform::LogError(std::string("PoseNet screen: ") + error.what());
        return;
    }
    draw_ = context_.makeDrawer(gameObject().layer());
    draw_->color = GREEN;
    // The callback captures this, so OnDestroy has to remove it before the screen goes away.
    listener_ = context_.camera.textureUpdated.AddListener(
            [this](platform::gfx::TextureHandle texture) { OnTextureUpdate(texture); });
}

// After a successful Start exactly one of the two models exists. It must not be called before
// that, since the float model is dereferenced without a check.
const ml::ResizeOptions& PoseNetSample::ResizeOptions() const {
    return quantized_ ? quantized_->resizeOptions : floating_->resizeOptions;
}

void PoseNetSample::OnTextureUpdate(platform::gfx::TextureHandle texture) {
    // In this mode the camera callback itself waits for the conversion, the interpreter and the
    // decoding.
    if (!runBackground) {
        if (quantized_) {
            quantized_->Invoke(texture);
            results_ = &quantized_->GetResults();
        } else {
            floating_->Invoke(texture);
            results_ = &floating_->GetResults();
        }
        context_.ShowModelInput(*cameraView, ResizeOptions());
        return;
    }
    // The model has one set of input and output buffers, so a frame arriving during a pass is
    // dropped, not queued.
    if (Pending(task_)) return;
    // Counts background passes only; dropped frames and foreground runs are not included.
    ++passes_;
    task_ = context_.models.Tasks().Start(InvokeAsync(texture), destroyCancellationToken());
}

platform::Task<bool> PoseNetSample::InvokeAsync(platform::gfx::TextureHandle texture) {
    const platform::CancellationToken token = destroyCancellationToken();
    if (quantized_) {
        // The assignment happens after the await, so a cancelled pass throws past it and results_
        // keeps its former value.
        results_ = co_await quantized_->InvokeAsync(texture, context_.models.Tasks(), token);
    } else {
        results_ = co_await floating_->InvokeAsync(texture, context_.models.Tasks(), token);
    }
    context_.ShowModelInput(*cameraView, ResizeOptions());
    co_return true;
}

// Connects joints as MoveNetDrawer does, but from PoseNet results and with this screen's own
// thickness and threshold. Before the first result the pointer is null and nothing is drawn.
void PoseNetSample::DrawResult(const Results* results) {
    if (!results || !draw_) return;
    const ml::ViewRect view =
            ml::ViewRect::Of(*cameraView->gameObject().rectTransform(), POSE_VIEW_UNITS);
    for (const auto& [from, to] : BODY_CONNECTIONS) {
        const PoseNetDecoder::Result& a = (*results)[static_cast<std::size_t>(from)];
        const PoseNetDecoder::Result& b = (*results)[static_cast<std::size_t>(to)];
        if (a.confidence >= threshold && b.confidence >= threshold) {
            draw_->Line3D(view.Map(a.x, 1.0f - a.y, view.min.z),
                    view.Map(b.x, 1.0f - b.y, view.min.z), lineThickness * view.unit());
        }
    }
    draw_->Apply();
}

// The listener goes first, so that no frame is delivered to a disposed model. The null checks
// cover a Start that failed and the model type that was not chosen.
void PoseNetSample::OnDestroy() {
    if (listener_) context_.camera.textureUpdated.RemoveListener(listener_);
    if (quantized_) quantized_->Dispose();
    if (floating_) floating_->Dispose();
    if (draw_) draw_->Dispose();
}

namespace detail {

namespace {

// This overload pair hides the different getter names, so the sample template can serve both
// models. The pointers refer to storage inside the model.
const MoveNetPose* Decoded(MoveNetSinglePose& model) {
    return &model.GetResult();
}
const std::vector<MoveNetPoseWithBoundingBox>* Decoded(MoveNetMultiPose& model) {
    return &model.GetResults();
}

void Draw(MoveNetDrawer& drawer, const MoveNetPose& pose, float threshold) {
    drawer.DrawPose(&pose, threshold);
}
void Draw(MoveNetDrawer& drawer, const std::vector<MoveNetPoseWithBoundingBox>& poses,
        float threshold) {
    // The pointer type selects the multi-pose overload, which skips slots whose person score is
    // below the threshold and also draws the box.
    for (const MoveNetPoseWithBoundingBox& pose : poses) drawer.DrawPose(&pose, threshold);
}

}  // namespace

// On failure both moveNet_ and drawer_ stay null, which is why Update and OnDestroy check them.
template <typename Model, typename Result>
void MoveNetSample<Model, Result>::Start() {
    try {
        moveNet_ = std::make_unique<Model>(options, context_.models);
    } catch (const std::exception& error) {
        platform::LogError(std::string("MoveNet screen: ") + error.what());
        return;
    }
    // The drawer keeps a reference to this rectangle, so the camera view has to outlive it.
    drawer_ = std::make_unique<MoveNetDrawer>(
            context_.makeDrawer(gameObject().layer()), *cameraView->gameObject().rectTransform());
    listener_ = context_.camera.textureUpdated.AddListener(
            [this](platform::gfx::TextureHandle texture) { OnTextureUpdate(texture); });
}

template <typename Model, typename Result>
void MoveNetSample<Model, Result>::OnTextureUpdate(platform::gfx::TextureHandle texture) {
    if (!runBackground) {
        moveNet_->Invoke(texture);
        result_ = Decoded(*moveNet_);
        context_.ShowModelInput(*cameraView, moveNet_->resizeOptions);
        return;
    }
    // Same rule as on the PoseNet screen: one pass at a time, and frames in between are lost.
    if (Pending(task_)) return;
    ++passes_;
    task_ = context_.models.Tasks().Start(InvokeAsync(texture), destroyCancellationToken());
}

template <typename Model, typename Result>
platform::Task<bool> MoveNetSample<Model, Result>::InvokeAsync(
        platform::gfx::TextureHandle texture) {
    // The model decodes only after returning to the main thread, so while the worker runs, Update
    // can go on drawing the previous poses through result_.
    result_ = co_await moveNet_->InvokeAsync(
            texture, context_.models.Tasks(), destroyCancellationToken());
    context_.ShowModelInput(*cameraView, moveNet_->resizeOptions);
    co_return true;
}

template <typename Model, typename Result>
void MoveNetSample<Model, Result>::Update() {
    // Draws on every update and not just after a pass, so the last poses stay visible until new
    // ones arrive.
    if (drawer_ && result_) Draw(*drawer_, *result_, threshold);
}

template <typename Model, typename Result>
void MoveNetSample<Model, Result>::OnDestroy() {
    // Stops the frames before disposing the model they would run on.
    if (listener_) context_.camera.textureUpdated.RemoveListener(listener_);
    if (moveNet_) moveNet_->Dispose();
    if (drawer_) drawer_->Dispose();
}

// The second argument must be the type that Decoded points to for that model, since result_ stores
// that pointer and Draw is chosen by it.
template class MoveNetSample<MoveNetSinglePose, MoveNetPose>;
template class MoveNetSample<MoveNetMultiPose, std::vector<MoveNetPoseWithBoundingBox>>;

}  // namespace detail

}  // namespace vision
