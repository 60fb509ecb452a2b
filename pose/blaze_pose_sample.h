// The body-tracking screen's controller: places the session's character, rigs its limbs with
// two-bone IK, feeds camera pictures to the pose pipeline and poses the character from the
// landmarks every frame.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ml/base_image_model.h"
#include "platform/camera.h"
#include "platform/frame_loop.h"
#include "platform/gfx/primitive_drawer.h"
#include "platform/rig.h"
#include "platform/scene/component.h"
#include "platform/scene/object_ref.h"
#include "platform/tasks.h"
#include "pose/avatar_fit.h"
#include "pose/blaze_pose.h"
#include "pose/blaze_pose_drawer.h"
#include "session/game_manager.h"

namespace platform {
class GameObject;
class RectTransform;
class Transform;
}  // namespace platform
namespace platform::ui {
class Canvas;
class RawImage;
class Text;
}  // namespace platform::ui

namespace pose {

/// What the screen uses; every service must outlive the screen.
struct BlazePoseSampleContext {
    const platform::FrameLoop& loop;
    platform::TaskScheduler& tasks;
    platform::RigService& rigs;
    session::GameManager& game;
    /// What the pose models run on; none: the screen starts without tracking.
    std::optional<ml::ImageModelServices> models;
    /// The camera source of the screen (borrowed; null: none). The screen updates it once per
    /// frame and takes its pictures.
    platform::CameraSource* camera = nullptr;
    /// Makes the debug drawing's primitive drawer (null: the screen starts without tracking).
    std::function<std::unique_ptr<platform::gfx::PrimitiveDrawer>()> makeDrawer;
    /// The camera the debug drawing converts viewport points with.
    std::function<platform::gfx::Camera()> mainCamera;
    /// Opens the clip `vt` for the video input mode (throws platform::CameraError).
    std::function<std::unique_ptr<platform::CameraSource>(const std::string&)> openClip;
};

/// The line of marker positions that DrawBone makes per chain (a line renderer's points).
class BoneLine : public platform::Cloneable<BoneLine> {
public:
    std::vector<platform::Vector3> positions;
};

/// Controller of "Scenes/BodyTracking". The scene sets the settings before the screen starts.
///
/// Start places a copy of the session's `loadModel` at (0, 10, 10), finds its bones
/// ("Armature" / "Pivot" / "Spline", "Head", "UpperArm_L/R" / "Arm_L/R" / arm end, "Thigh_L/R"
/// / calf / calf end), rigs both arms and legs, and makes the pipeline and the debug drawing;
/// any failure shows its text in `DebugText` and leaves the screen without tracking. Each
/// frame the camera picture goes to the pipeline (one asynchronous pass at a time with
/// `runBackground`, pictures arriving meanwhile are skipped), and landmarks scoring above 0.2
/// pose the character (HandlePoint3D, HandleCharacter); the rig service bends the limbs
/// after LateUpdate.
///
/// Threading: main thread; with `runBackground` only the models' inference leaves it.
class BlazePoseSample : public platform::Component {
public:
    explicit BlazePoseSample(BlazePoseSampleContext context);
    ~BlazePoseSample() override;

    // Settings.
    BlazePose::Options options;
    platform::RectTransform* containerView = nullptr;
    platform::ui::RawImage* debugView = nullptr;
    platform::ui::RawImage* segmentationView = nullptr;
    platform::ui::Canvas* canvas = nullptr;
    bool runBackground = true;
    float visibilityThreshold = 0.5f;
    platform::ui::Text* DebugText = nullptr;
    /// The clip of the video input mode (a path); empty: none.
    std::string vt;
    platform::ui::RawImage* viedoView = nullptr;
    platform::GameObject* keypointPrefab = nullptr;
    platform::GameObject* keypointPrefabSub = nullptr;
    platform::GameObject* bonePrefab = nullptr;

    // Run-time state.
    const PoseLandmarkDetect::Result* landmarkResult = nullptr;
    std::unique_ptr<BlazePoseDrawer> drawer;
    platform::TaskHandle<bool> task;
    platform::CancellationToken cancellationToken;
    platform::ObjectRef character;
    std::unique_ptr<platform::CameraSource> videoPlayer;
    platform::gfx::TextureHandle videoTexture;
    int lastframe = 0;
    std::array<platform::Transform*, AVATAR_POINTS> point3D{};
    AvatarPoints last_point3D{};
    std::vector<platform::Transform*> currentPoints;
    std::vector<platform::Transform*> currentSkeleton;
    platform::GameObject* RigController = nullptr;
    platform::GameObject* RigController_Shoulder = nullptr;
    std::array<platform::GameObject*, 5> IKControllers{};
    platform::GameObject* Leg_L_Target = nullptr;
    platform::GameObject* Leg_L_Hint = nullptr;
    platform::GameObject* Leg_R_Target = nullptr;
    platform::GameObject* Leg_R_Hint = nullptr;
    platform::GameObject* Hand_L_Target = nullptr;
    platform::GameObject* Hand_L_Hint = nullptr;
    platform::GameObject* Hand_R_Target = nullptr;
    platform::GameObject* Hand_R_Hint = nullptr;
    platform::Transform* armature = nullptr;
    platform::Transform* bone_pivot = nullptr;
    platform::Transform* bone_spline = nullptr;
    platform::Transform* bone_head = nullptr;
    platform::Transform* bone_UpperArm_L = nullptr;
    platform::Transform* bone_Arm_L = nullptr;
    platform::Transform* bone_Arm_L_End = nullptr;
    platform::Transform* bone_UpperArm_R = nullptr;
    platform::Transform* bone_Arm_R = nullptr;
    platform::Transform* bone_Arm_R_End = nullptr;
    platform::Transform* bone_Thigh_L = nullptr;
    platform::Transform* bone_Thigh_R = nullptr;
    platform::Transform* bone_Calf_L = nullptr;
    platform::Transform* bone_Calf_R = nullptr;
    platform::Transform* bone_Calf_L_End = nullptr;
    platform::Transform* bone_Calf_R_End = nullptr;
    bool isCalled = false;

    /// Handler of the camera source's texture-updated event.
    void OnTextureUpdate(platform::gfx::TextureHandle texture);
    void Invoke(platform::gfx::TextureHandle texture);
    /// One asynchronous pass; true when landmarks were found.
    platform::Task<bool> InvokeAsync(platform::gfx::TextureHandle texture);
    /// Finds the bones; std::runtime_error naming the first one missing.
    void GetModelsBone(platform::GameObject& _character);
    void SetupCharacter(platform::GameObject& _character);
    /// Target points from the viewport landmarks, re-centred and fitted to the bone lengths,
    /// then HandleCharacter (nothing without a character).
    void HandlePoint3D(const std::vector<platform::Vector4>& _landmarks);
    void HandleCharacter();
    /// The video input mode: plays `vt` into `videoTexture`, shown in `viedoView`.
    void SetVideoTexture();
    void DrawBone();

    /// The pipeline (null before a successful start).
    BlazePose* pose() const { return pose_.get(); }
    /// The pipeline's last pose region.
    const std::optional<PoseDetect::Result>& poseResult() const;
    /// The text of a failed start-up; empty when it succeeded.
    const std::string& startFailure() const { return startFailure_; }
    /// The character's lengths the points are fitted to, measured now.
    AvatarBoneLengths MeasureBones() const;
    /// Watches the pipeline's life (it outlives the screen while a pass is pending).
    std::weak_ptr<const BlazePose> pipelineWatch() const { return pose_; }

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    // The frame step once a camera picture or video frame may have arrived.
    void DrawResults();
    platform::GameObject& MakeLimbController(const char* name, platform::GameObject& rig);
    platform::GameObject& MakeChild(const char* name, platform::GameObject& parent);

    BlazePoseSampleContext context_;
    // Shared with a pending asynchronous pass, which keeps it alive past the screen.
    std::shared_ptr<BlazePose> pose_;
    std::string startFailure_;
    bool subscribed_ = false;
    platform::ListenerId listener_ = 0;
    std::optional<PoseDetect::Result> noRegion_;
};

}  // namespace pose
