// The body-tracking screen's controller.
#include "pose/blaze_pose_sample.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "platform/log.h"
#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"
#include "platform/scene/transform.h"
#include "platform/ui/graphic.h"
#include "platform/ui/layout.h"
#include "platform/ui/text.h"

namespace pose {
namespace {

using platform::Transform;
using platform::Vector3;

// Lower than the pipeline's limit of 0.3, so a result scoring 0.25 still moves the character
// although the next pass goes back to the detector.
constexpr float MIN_LANDMARK_SCORE = 0.2f;
// One more than the highest landmark index that the fit and the character use: 28 + 1 = 29 points.
constexpr int FITTED_POINTS = landmark::RIGHT_ANKLE + 1;

// The child of `parent` named `name` (direct children only).
Transform& ChildNamed(Transform& parent, const char* name) {
    // The first match in child order wins. A missing bone throws, which Start turns into its
    // failure text.
    for (std::size_t i = 0; i < parent.childCount(); ++i) {
        Transform& child = parent.GetChild(i);
        if (child.gameObject().name() == name) return child;
    }
    throw std::runtime_error(std::string("failed to find the bone \"") + name + "\" under \"" +
            parent.gameObject().name() + "\" of the character");
}

// The first child of `parent`, the end of the bone it belongs to.
Transform& FirstChild(Transform& parent) {
    if (parent.childCount() == 0) {
        throw std::runtime_error("failed to find the end of the bone \"" +
                parent.gameObject().name() + "\" of the character: it has no child");
    }
    return parent.GetChild(0);
}

float Distance(const Transform* a, const Transform* b) {
    // World positions, so the distance includes the scale that is set on the pivot.
    return glm::length(a->position() - b->position());
}

std::string LandmarkLine(const std::vector<platform::Vector4>& landmarks) {
    std::ostringstream out;
    out.precision(4);
    out << "landmarks:";
    for (const platform::Vector4& l : landmarks)
        out << " (" << l.x << ", " << l.y << ", " << l.z << ", " << l.w << ")";
    return out.str();
}

}  // namespace

BlazePoseSample::BlazePoseSample(BlazePoseSampleContext context) : context_(std::move(context)) {}

BlazePoseSample::~BlazePoseSample() {
    // OnDestroy sets listener_ to 0, so this removes the listener only when OnDestroy has not done
    // so. The callback captures `this` and must not outlive the object.
    if (context_.camera && listener_) context_.camera->textureUpdated.RemoveListener(listener_);
}

const std::optional<PoseDetect::Result>& BlazePoseSample::poseResult() const {
    // The function returns a reference, so the case without a pipeline needs a lasting object to
    // bind to rather than a temporary.
    return pose_ ? pose_->PoseResult() : noRegion_;
}

void BlazePoseSample::Start() {
    try {
        platform::GameObject* model = context_.game.loadModel.get();
        if (!model) throw std::runtime_error("no character to track: no content package is loaded");
        platform::GameObject& copy = gameObject().sceneManager().Instantiate(
                *model, Vector3(0.0f, 10.0f, 10.0f), platform::IdentityRotation());
        character = &copy;
        copy.SetActive(true);
        // Must precede SetupCharacter, which hangs the rig on the bones found here.
        GetModelsBone(copy);
        SetupCharacter(copy);
        if (!context_.makeDrawer)
            throw std::runtime_error("no primitive drawer for the pose overlay");
        if (!context_.models) throw std::runtime_error("no inference services for the pose models");
        // Shared, because a pending InvokeAsync holds its own reference while the screen may
        // already be gone.
        pose_ = std::make_shared<BlazePose>(options, context_.loop, *context_.models);
        drawer = std::make_unique<BlazePoseDrawer>(context_.makeDrawer(),
                context_.mainCamera ? context_.mainCamera() : platform::gfx::Camera{},
                containerView, &context_.loop);
        // Region and crop are drawn in model input coordinates, so the drawer needs the mode the
        // pipeline corrects its landmarks with.
        drawer->aspectMode = options.detect.aspectMode;
        cancellationToken = destroyCancellationToken();
        if (!vt.empty()) SetVideoTexture();
        if (context_.camera && !context_.camera->IsPlaying()) context_.camera->Play();
    } catch (const std::exception& e) {
        startFailure_ = e.what();
        platform::LogError(startFailure_);
        if (DebugText) {
            DebugText->SetText(startFailure_);
            DebugText->gameObject().SetActive(true);
        }
        // A null pose_ is the mark of a failed start: Update, DrawResults and OnTextureUpdate
        // return on it. The character may already exist by then and stays in the scene.
        drawer.reset();
        pose_.reset();
        videoPlayer.reset();
    }
}

void BlazePoseSample::Update() {
    if (!pose_) return;  // the start-up failed: its text stays in DebugText
    // Subscribes once, on the first Update with a working pipeline, so the callback is not
    // registered when Start has failed.
    if (!subscribed_) {
        subscribed_ = true;
        if (context_.camera) {
            listener_ = context_.camera->textureUpdated.AddListener(
                    [this](platform::gfx::TextureHandle texture) { OnTextureUpdate(texture); });
        }
    }
    // Keeps the text hidden until the first picture; OnTextureUpdate then shows it and sets
    // isCalled.
    if (!isCalled && DebugText) DebugText->gameObject().SetActive(false);
    if (context_.camera) context_.camera->Update();
    if (videoPlayer) {
        videoPlayer->Update();
        const int frame = static_cast<int>(videoPlayer->frameCount());
        if (DebugText) DebugText->SetText(std::to_string(frame));
        // Runs a video picture once: counts of 12, 12, 13 give passes for 12 and 13, and a jump
        // from 13 to 16 only one for 16. lastframe moves on only with a valid texture, so a
        // picture that is not ready is tried again.
        if (frame > lastframe && videoPlayer->texture().valid()) {
            lastframe = frame;
            videoTexture = videoPlayer->texture();
            if (viedoView) viedoView->SetTexture(videoTexture);
            OnTextureUpdate(videoTexture);
        }
    }
    // Comes last, so that a synchronous pass on this frame's video picture is drawn in the same
    // frame.
    DrawResults();
}

void BlazePoseSample::DrawResults() {
    if (!pose_ || !drawer) return;
    // After a pass with a landmark score of at least 0.3 this is already the region for the next
    // pass, not the one the crop below was cut from; the pipeline keeps that one as LastRegion().
    const std::optional<PoseDetect::Result>& region = pose_->PoseResult();
    drawer->DrawPoseResult(region ? &*region : nullptr);
    // Written as a negated "greater than" so that a NaN score is rejected as well.
    if (!landmarkResult || !(landmarkResult->score > MIN_LANDMARK_SCORE)) return;
    drawer->DrawCropMatrix(pose_->CropMatrix());
    if (!options.landmark.useWorldLandmarks) return;
    // The drawer hands back the viewport landmarks of the result, so these are what drive the
    // character.
    const std::vector<platform::Vector4>& landmarks =
            drawer->DrawWorldLandmarks(*landmarkResult, visibilityThreshold);
    platform::LogDebug(LandmarkLine(landmarks));  // every frame: shown with --verbose
    if (!landmarks.empty()) HandlePoint3D(landmarks);
}

void BlazePoseSample::OnTextureUpdate(platform::gfx::TextureHandle texture) {
    if (!isCalled && DebugText) DebugText->gameObject().SetActive(true);
    isCalled = true;
    if (!pose_) return;
    if (runBackground) {
        // Pictures that arrive during a pass are dropped, not queued: if picture 1 starts a pass
        // that ends before picture 4, then 2 and 3 are skipped. The IsBusy test matters besides
        // the task's state, as a second pass on a busy pipeline throws.
        if ((!task.IsValid() || task.IsDone()) && !pose_->IsBusy())
            task = context_.tasks.Start(InvokeAsync(texture), cancellationToken);
    } else {
        Invoke(texture);
    }
    if (segmentationView) segmentationView->SetTexture(texture);
}

void BlazePoseSample::Invoke(platform::gfx::TextureHandle texture) {
    // Null when nobody was found, which stops the crop drawing and the character's movement until
    // a later pass finds someone.
    landmarkResult = pose_->Invoke(texture);
}

platform::Task<bool> BlazePoseSample::InvokeAsync(platform::gfx::TextureHandle texture) {
    // The pass keeps the pipeline alive: the screen may be destroyed while a worker runs it.
    std::shared_ptr<BlazePose> pipeline = pose_;
    const PoseLandmarkDetect::Result* result =
            co_await pipeline->InvokeAsync(texture, cancellationToken);
    // Back on the main thread with the screen alive (its token would have ended the task).
    landmarkResult = result;
    // The task's value tells whether somebody was found; the landmarks themselves travel through
    // landmarkResult.
    co_return landmarkResult != nullptr;
}

void BlazePoseSample::GetModelsBone(platform::GameObject& _character) {
    // The searches run down the hierarchy, since each looks only at the direct children of a bone
    // found before. Any failure throws and leaves the later pointers unset.
    Transform& root = _character.transform();
    armature = &ChildNamed(root, "Armature");
    bone_pivot = &ChildNamed(*armature, "Pivot");
    bone_spline = &ChildNamed(*bone_pivot, "Spline");
    bone_head = &ChildNamed(*bone_spline, "Head");
    bone_UpperArm_L = &ChildNamed(*bone_spline, "UpperArm_L");
    bone_UpperArm_R = &ChildNamed(*bone_spline, "UpperArm_R");
    bone_Arm_L = &ChildNamed(*bone_UpperArm_L, "Arm_L");
    bone_Arm_R = &ChildNamed(*bone_UpperArm_R, "Arm_R");
    bone_Arm_L_End = &FirstChild(*bone_Arm_L);
    bone_Arm_R_End = &FirstChild(*bone_Arm_R);
    bone_Thigh_L = &ChildNamed(*bone_pivot, "Thigh_L");
    bone_Thigh_R = &ChildNamed(*bone_pivot, "Thigh_R");
    // Calves and limb ends are found by position, not by name: child 0 must be the next joint.
    // Another object placed before it in the character would be measured and driven in its place.
    bone_Calf_L = &FirstChild(*bone_Thigh_L);
    bone_Calf_R = &FirstChild(*bone_Thigh_R);
    bone_Calf_L_End = &FirstChild(*bone_Calf_L);
    bone_Calf_R_End = &FirstChild(*bone_Calf_R);

    // Height over width in whole numbers (2 for 1080 × 2400); at least 1, so that a screen wider
    // than tall does not scale the hips to nothing (the rig's objects are placed under them).
    const int width = context_.loop.ScreenWidth();
    const int q = std::max(1, width > 0 ? context_.loop.ScreenHeight() / width : 1);
    // A 1080 × 2400 screen gives q = 2 and a scale of 5.6. This holds until the first landmarks
    // arrive; HandlePoint3D then sets its own scale from the width over the height.
    bone_pivot->SetLocalScale(Vector3(2.8f * static_cast<float>(q)));
    armature->SetRotation(platform::AngleAxisDegrees(180.0f, platform::VECTOR3_UP));
}

platform::GameObject& BlazePoseSample::MakeChild(const char* name, platform::GameObject& parent) {
    platform::GameObject& object = gameObject().sceneManager().CreateObject(name);
    // The starting place of targets and hints matters only until HandleCharacter first moves them
    // onto the landmarks.
    object.transform().SetLocalPosition(Vector3(0.0f));
    object.transform().SetParent(&parent.transform(), true);
    return object;
}

void BlazePoseSample::SetupCharacter(platform::GameObject& _character) {
    platform::SceneManager& scenes = gameObject().sceneManager();
    armature->SetRotation(platform::AngleAxisDegrees(180.0f, platform::VECTOR3_UP));
    // The pivot is put in its neutral pose before the rig objects are created under it and under
    // the spine.
    bone_pivot->SetRotation(platform::IdentityRotation());
    bone_pivot->SetLocalPosition(Vector3(0.0f));

    // The legs' rig hangs under the pivot and the arms' rig under the spine, so moving those bones
    // carries the targets along. HandleCharacter therefore places the bones first and the targets
    // after them.
    RigController = &scenes.CreateObject("RigController", bone_pivot);
    RigController->transform().SetLocalPosition(Vector3(0.0f));
    auto& legs = RigController->AddComponent<platform::Rig>();
    RigController_Shoulder = &scenes.CreateObject("RigController_Shoulder", bone_spline);
    RigController_Shoulder->transform().SetLocalPosition(Vector3(0.0f));
    auto& arms = RigController_Shoulder->AddComponent<platform::Rig>();

    auto& builder = _character.AddComponent<platform::RigBuilder>();
    builder.layers = {{&legs, true}, {&arms, true}};

    // One row for each limb: where its controller goes, which members receive the created target
    // and hint, and the three consecutive joints, from the body outwards, that the constraint
    // bends.
    struct Limb {
        // Slot in IKControllers. The table fills 1 to 4, with the right leg before the left; slot
        // 0 is not set here.
        int index;
        const char* controller;
        platform::GameObject* rig;
        const char* targetName;
        const char* hintName;
        platform::GameObject** target;
        platform::GameObject** hint;
        Transform* root;
        Transform* mid;
        Transform* tip;
    };
    const Limb limbs[] = {
            {2, "IKController_Leg_L", RigController, "Leg_L_Target", "Leg_L_Hint", &Leg_L_Target,
                    &Leg_L_Hint, bone_Thigh_L, bone_Calf_L, bone_Calf_L_End},
            {1, "IKController_Leg_R", RigController, "Leg_R_Target", "Leg_R_Hint", &Leg_R_Target,
                    &Leg_R_Hint, bone_Thigh_R, bone_Calf_R, bone_Calf_R_End},
            {3, "IKController_Hand_L", RigController_Shoulder, "Hand_L_Target", "Hand_L_Hint",
                    &Hand_L_Target, &Hand_L_Hint, bone_UpperArm_L, bone_Arm_L, bone_Arm_L_End},
            {4, "IKController_Hand_R", RigController_Shoulder, "Hand_R_Target", "Hand_R_Hint",
                    &Hand_R_Target, &Hand_R_Hint, bone_UpperArm_R, bone_Arm_R, bone_Arm_R_End},
    };
    for (const Limb& limb : limbs) {
        // The controller has to exist before its target and hint, which become its children.
        platform::GameObject& controller = MakeChild(limb.controller, *limb.rig);
        *limb.target = &MakeChild(limb.targetName, controller);
        *limb.hint = &MakeChild(limb.hintName, controller);
        auto& ik = controller.AddComponent<platform::TwoBoneIKConstraint>();
        // The joints must form one chain: `tip` is brought to the target by bending at `mid`, and
        // the hint decides towards which side it bends.
        ik.root = limb.root;
        ik.mid = limb.mid;
        ik.tip = limb.tip;
        ik.target = &(*limb.target)->transform();
        ik.hint = &(*limb.hint)->transform();
        // Full weights: the limb follows the target and the hint completely, with nothing of its
        // animated pose mixed in.
        ik.targetPositionWeight = 1.0f;
        ik.hintWeight = 1.0f;
        IKControllers[static_cast<std::size_t>(limb.index)] = &controller;
    }

    builder.SetEnabled(true);
    for (platform::RigLayer& layer : builder.layers) layer.active = true;
    // Comes after the loop, when each limb has its joints, target and hint and both layers are in
    // the builder.
    context_.rigs.Build(builder);
    context_.rigs.Rebind(_character);
}

// Lengths are taken from the bones as they stand, so HandlePoint3D must set the pivot's scale
// before calling this; a change of screen shape then changes the lengths as well.
AvatarBoneLengths BlazePoseSample::MeasureBones() const {
    AvatarBoneLengths l;
    // Measured along the spine's joint, not straight from hips to head, so bending there does not
    // shorten the torso.
    l.torso = Distance(bone_pivot, bone_spline) + Distance(bone_spline, bone_head);
    l.shoulderL = Distance(bone_head, bone_UpperArm_L);
    l.shoulderR = Distance(bone_head, bone_UpperArm_R);
    l.upperArmL = Distance(bone_UpperArm_L, bone_Arm_L);
    l.upperArmR = Distance(bone_UpperArm_R, bone_Arm_R);
    // With an upper arm of 2 and a forearm of 2, the fitted wrist is at most 2 + 1.9 = 3.9 from
    // the shoulder joint, short of the full 4 of a straight arm. The legs get no such margin.
    l.forearmL = 0.95f * Distance(bone_Arm_L, bone_Arm_L_End);
    l.forearmR = 0.95f * Distance(bone_Arm_R, bone_Arm_R_End);
    l.hipL = Distance(bone_pivot, bone_Thigh_L);
    l.hipR = Distance(bone_pivot, bone_Thigh_R);
    l.thighL = Distance(bone_Thigh_L, bone_Calf_L);
    l.thighR = Distance(bone_Thigh_R, bone_Calf_R);
    l.calfL = Distance(bone_Calf_L, bone_Calf_L_End);
    l.calfR = Distance(bone_Calf_R, bone_Calf_R_End);
    return l;
}

void BlazePoseSample::HandlePoint3D(const std::vector<platform::Vector4>& _landmarks) {
    // The character may have been destroyed since Start, and its bones with it.
    if (!character.get() || !bone_pivot) return;
    platform::SceneManager& scenes = gameObject().sceneManager();
    const float height = static_cast<float>(context_.loop.ScreenHeight());
    const float a = height > 0.0f ? static_cast<float>(context_.loop.ScreenWidth()) / height : 1.0f;
    // On 1080 × 2400 this is 6.5 × 0.45 = 2.925. It has to precede MeasureBones, whose lengths
    // grow with it; a height of 0 counts as a ratio of 1.
    bone_pivot->SetLocalScale(Vector3(6.5f * a));

    for (Transform* marker : currentPoints) scenes.Destroy(marker->gameObject());
    currentPoints.clear();
    // The markers were just destroyed, so their pointers must go. Entries that are not refilled
    // stay null, which HandleCharacter and DrawBone test.
    point3D.fill(nullptr);

    const float dt = context_.loop.DeltaTime();
    const std::size_t count = std::min(_landmarks.size(), AVATAR_POINTS);
    for (std::size_t i = 0; i < count; ++i) {
        // A landmark at (0.75, 0.5, 0.5) gives 0.25 × 12 + 2.5 = 5.5 for x, 1.15 for y and 0 for
        // z.
        const Vector3 target = LandmarkTarget(Vector3(_landmarks[i]));
        // At 60 frames a second a point covers 8 / 60, about 13 %, of the remaining way in each
        // frame, which damps jitter at the price of some lag.
        last_point3D[i] = SmoothTowards(last_point3D[i], target, dt);
        // Among the body landmarks named in `landmark`, odd indices are the subject's left side
        // and even ones the right, so the two prefabs tell the sides apart.
        platform::GameObject* prefab = i % 2 == 0 ? keypointPrefab : keypointPrefabSub;
        const std::string name = ">P3D[" + std::to_string(i) + "]";
        platform::GameObject& marker = prefab ? scenes.Instantiate(*prefab, last_point3D[i],
                                                        platform::IdentityRotation(), &transform())
                                              : scenes.CreateObject(name, &transform());
        // Inactive markers serve as holders of positions, read through point3D.
        marker.SetActive(false);
        marker.SetName(name);
        marker.transform().SetPosition(last_point3D[i]);
        marker.transform().SetLocalScale(Vector3(0.15f));
        point3D[i] = &marker.transform();
        currentPoints.push_back(&marker.transform());
    }
    // The markers then keep their smoothed, unfitted positions and the character its last pose.
    if (count < static_cast<std::size_t>(FITTED_POINTS)) return;  // no hips and ankles to fit

    // The fit works on a copy: last_point3D must keep the unfitted points, or the next frame's
    // smoothing would start from positions already bent to the character's bones.
    AvatarPoints points = last_point3D;
    RecentreOnHips(points);
    FitToBones(points, MeasureBones());
    for (std::size_t i = 0; i < count; ++i) point3D[i]->SetPosition(points[i]);
    HandleCharacter();
}

void BlazePoseSample::HandleCharacter() {
    using namespace landmark;
    auto p = [this](int i) { return point3D[static_cast<std::size_t>(i)]->position(); };
    // point3D is filled from 0 upwards, so a marker at 28, the highest index used here, means the
    // lower ones exist too.
    if (!bone_pivot || !point3D[RIGHT_ANKLE]) return;
    const Vector3 v = HipLine(p(LEFT_HIP), p(RIGHT_HIP));
    // The pivot moves and turns before the spine is aimed, because the spine is its child and
    // would be carried out of its aim afterwards.
    bone_pivot->SetPosition((p(LEFT_HIP) + p(RIGHT_HIP)) * 0.5f);
    // A hip line along (1, 0, 0) gives 90 × 1 − 90 = 0 degrees, and one along (−1, 0, 0) gives 90
    // × −1 − 90 = −180.
    bone_pivot->SetLocalRotation(platform::AngleAxisDegrees(
            HipTurnDegrees(p(LEFT_HIP), p(RIGHT_HIP)), platform::VECTOR3_UP));
    bone_spline->LookAt((p(LEFT_SHOULDER) + p(RIGHT_SHOULDER)) * 0.5f, v);
    // A fixed turn from the axes LookAt works with to those of this bone. It must follow LookAt,
    // which sets the rotation afresh in each call and would discard a turn made before it.
    bone_spline->Rotate(Vector3(0.0f, -90.0f, -90.0f), platform::Space::SELF);

    // Written last and as world positions, since the pivot and the spine have just moved the
    // objects below them. Knees and elbows steer the bend, ankles and wrists are the ends to
    // reach; each `_L` limb reads a right landmark and each `_R` limb a left one.
    Leg_L_Hint->transform().SetPosition(p(RIGHT_KNEE));
    Leg_L_Target->transform().SetPosition(p(RIGHT_ANKLE));
    Leg_R_Hint->transform().SetPosition(p(LEFT_KNEE));
    Leg_R_Target->transform().SetPosition(p(LEFT_ANKLE));
    Hand_L_Hint->transform().SetPosition(p(RIGHT_ELBOW));
    Hand_L_Target->transform().SetPosition(p(RIGHT_WRIST));
    Hand_R_Hint->transform().SetPosition(p(LEFT_ELBOW));
    Hand_R_Target->transform().SetPosition(p(LEFT_WRIST));
}

void BlazePoseSample::SetVideoTexture() {
    // Reached from Start, whose handler shows the message and drops the pipeline: a named clip
    // that cannot be opened ends the whole start-up.
    if (!context_.openClip) throw std::runtime_error("no video player for the clip \"" + vt + "\"");
    videoPlayer = context_.openClip(vt);
    videoPlayer->Play();
    if (!viedoView) return;
    if (auto* fitter = viedoView->gameObject().GetComponent<platform::ui::AspectRatioFitter>();
            fitter && videoPlayer->height() > 0) {
        // A 1920 × 1080 clip gives 1.78. With a height of 0 the fitter keeps its ratio, which
        // avoids dividing by zero.
        fitter->SetAspectRatio(static_cast<float>(videoPlayer->width()) /
                static_cast<float>(videoPlayer->height()));
    }
}

void BlazePoseSample::DrawBone() {
    platform::SceneManager& scenes = gameObject().sceneManager();
    // The old lines go before the test below, so they also vanish when there is nothing to draw.
    for (Transform* line : currentSkeleton) scenes.Destroy(line->gameObject());
    currentSkeleton.clear();
    if (!bonePrefab || !point3D[landmark::RIGHT_ANKLE]) return;
    // Landmark indices of each line, with −1 for an unused third place: shoulders, hips and the
    // two sides of the trunk take two points, legs and arms three.
    static constexpr int CHAINS[][3] = {{11, 12, -1}, {23, 24, -1}, {11, 23, -1}, {12, 24, -1},
            {24, 26, 28}, {23, 25, 27}, {11, 13, 15}, {12, 14, 16}};
    for (const auto& chain : CHAINS) {
        platform::GameObject& line = scenes.Instantiate(
                *bonePrefab, transform().position(), platform::IdentityRotation(), &transform());
        auto* positions = line.GetComponent<BoneLine>();
        if (!positions) positions = &line.AddComponent<BoneLine>();
        // A copy of the prefab may bring points of its own, so the list is emptied before the
        // chain is added.
        positions->positions.clear();
        for (int i : chain) {
            if (i >= 0)
                positions->positions.push_back(point3D[static_cast<std::size_t>(i)]->position());
        }
        currentSkeleton.push_back(&line.transform());
    }
}

void BlazePoseSample::OnDestroy() {
    // Removed first, so no picture reaches the screen while it is taken apart; the zero then keeps
    // the destructor from removing it again.
    if (context_.camera && listener_) context_.camera->textureUpdated.RemoveListener(listener_);
    listener_ = 0;
    if (drawer) drawer->Dispose();
    drawer.reset();
    // A pending pass holds the pipeline until it comes back to the main thread and ends.
    if (pose_ && !pose_->IsBusy()) pose_->Dispose();
    // With a pass pending, this only gives up the screen's share. The coroutine's copy is then the
    // last one, and the pipeline's destructor disposes the models when it is released.
    pose_.reset();
    // The result came from the pipeline just released, so the pointer must not stay behind.
    landmarkResult = nullptr;
    videoPlayer.reset();
}

}  // namespace pose
