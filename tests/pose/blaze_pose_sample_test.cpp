// The body-tracking screen's controller: a character without its bones, and the real chain on
// the shared clip (the character's limbs follow the person's), and a screen that dies while
// its asynchronous pass runs.
#include "pose/blaze_pose_sample.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/package_generator/sample_content.h"
#include "engine/core/frame_loop.h"
#include "engine/core/task_scheduler.h"
#include "engine/io/camera/ffmpeg_camera_source.h"
#include "engine/io/packages/glb_package_reader.h"
#include "engine/io/packages/scene_package_loader.h"
#include "engine/render/mesh_primitive_drawer.h"
#include "engine/rig/constraint_rig_service.h"
#include "engine/scene/scene_runtime.h"
#include "engine/tflite/platform_interpreter.h"
#include "platform/scene/game_object.h"
#include "platform/scene/transform.h"
#include "platform/ui/text.h"
#include "tests/pose/pose_environment.h"
#include "tests/support/shared_data.h"

namespace pose {
namespace {

using platform::Vector3;

// Runs the scene's steps in the frame loop's phases, with the rig service after LateUpdate.
void HookScene(engine::scene::SceneRuntime& scene, platform::FrameLoop& loop,
        engine::rig::ConstraintRigService& rigs) {
    for (auto phase : {platform::FramePhase::UPDATE, platform::FramePhase::LATE_UPDATE,
                 platform::FramePhase::AFTER_RENDER}) {
        loop.AddPhaseCallback(phase, [&scene, phase] { scene.RunPhase(phase); });
    }
    rigs.Attach(loop);
}

// The bones of a character as paths below its root; the ones a test leaves out are missing.
const char* const BONES[] = {"Armature", "Armature/Pivot", "Armature/Pivot/Spline",
        "Armature/Pivot/Spline/Head", "Armature/Pivot/Spline/UpperArm_L",
        "Armature/Pivot/Spline/UpperArm_L/Arm_L", "Armature/Pivot/Spline/UpperArm_L/Arm_L/Hand_L",
        "Armature/Pivot/Spline/UpperArm_R", "Armature/Pivot/Spline/UpperArm_R/Arm_R",
        "Armature/Pivot/Spline/UpperArm_R/Arm_R/Hand_R", "Armature/Pivot/Thigh_L",
        "Armature/Pivot/Thigh_L/Calf_L", "Armature/Pivot/Thigh_L/Calf_L/Foot_L",
        "Armature/Pivot/Thigh_R", "Armature/Pivot/Thigh_R/Calf_R",
        "Armature/Pivot/Thigh_R/Calf_R/Foot_R"};

struct MissingBone {
    const char* left;     // path left out (with everything below it)
    const char* message;  // what DebugText then says
};

class BlazePoseSampleStartTest : public ::testing::TestWithParam<MissingBone> {
protected:
    void SetUp() override { HookScene(scene_, loop_, rigs_); }
    void TearDown() override { session::GameManager::instance().loadModel = nullptr; }

    platform::GameObject& MakeCharacter(const std::string& leftOut) {
        auto& root = scene_.CreateObject("Robot");
        for (const char* path : BONES) {
            const std::string bone(path);
            if (!leftOut.empty() && bone.rfind(leftOut, 0) == 0) continue;
            const auto slash = bone.rfind('/');
            platform::Transform* parent = slash == std::string::npos
                    ? &root.transform()
                    : root.transform().Find(bone.substr(0, slash));
            scene_.CreateObject(bone.substr(slash == std::string::npos ? 0 : slash + 1), parent)
                    .transform()
                    .SetLocalPosition({0.0f, 0.3f, 0.0f});
        }
        return root;
    }

    // A screen without models, camera or drawer: its start-up stops after the rig is built.
    BlazePoseSample& MakeScreen() {
        return scene_.CreateObject("BlazePoseSample")
                .AddComponent<BlazePoseSample>(BlazePoseSampleContext{.loop = loop_,
                        .tasks = tasks_,
                        .rigs = rigs_,
                        .game = session::GameManager::instance(),
                        .models = std::nullopt,
                        .camera = nullptr,
                        .makeDrawer = {},
                        .mainCamera = {},
                        .openClip = {}});
    }

    engine::core::FrameTaskScheduler tasks_{nullptr};
    engine::core::FrameLoop loop_{engine::core::FrameLoop::Options{}, &tasks_};
    engine::scene::SceneRuntime scene_;
    engine::rig::ConstraintRigService rigs_{scene_};
};

TEST_P(BlazePoseSampleStartTest, MissingBoneShowsInDebugTextAndTheScreenStays) {
    const MissingBone& param = GetParam();
    if (std::string(param.left) != "no model") {
        session::GameManager::instance().loadModel = &MakeCharacter(param.left);
    }
    auto& label = scene_.CreateObject("DebugText").AddComponent<platform::ui::Text>();
    BlazePoseSample& screen = MakeScreen();
    screen.DebugText = &label;
    for (int i = 0; i < 5; ++i) loop_.StepFrame(1.0f / 60.0f);

    EXPECT_NE(label.text().find(param.message), std::string::npos) << label.text();
    EXPECT_EQ(screen.startFailure(), label.text());
    EXPECT_TRUE(label.gameObject().activeInHierarchy()) << "the failure stays shown";
    EXPECT_EQ(screen.pose(), nullptr) << "no tracking";
    EXPECT_FALSE(screen.gameObject().isDestroyed());
    EXPECT_EQ(loop_.FrameCount(), 5);
}

INSTANTIATE_TEST_SUITE_P(Bones, BlazePoseSampleStartTest,
        ::testing::Values(MissingBone{"no model", "no content package is loaded"},
                MissingBone{"Armature", "\"Armature\" under \"Robot\""},
                MissingBone{"Armature/Pivot/Thigh_L", "\"Thigh_L\" under \"Pivot\""},
                MissingBone{
                        "Armature/Pivot/Spline/UpperArm_R/Arm_R", "\"Arm_R\" under \"UpperArm_R\""},
                MissingBone{"Armature/Pivot/Thigh_R/Calf_R/Foot_R", "end of the bone \"Calf_R\""}),
        [](const auto& info) { return "case" + std::to_string(info.index); });

// Without models the start-up stops after the rig is built: HandlePoint3D still poses the
// character. Every landmark at the viewport centre: target (2.5, 1.15, 0); after one frame of
// 1/60 s the smoothed points are 8/60 of the way there, (1/3, 0.15333, 0); re-centred three
// quarters of the way to (0.8, 1, 0): (0.68333, 0.78833, 0); the fit keeps coinciding points
// together, the hip line is zero, so the pivot turns −90 degrees.
TEST_F(BlazePoseSampleStartTest, HandPoint3DSmoothsRecentresAndPosesTheCharacter) {
    session::GameManager::instance().loadModel = &MakeCharacter("");
    BlazePoseSample& screen = MakeScreen();
    loop_.StepFrame(1.0f / 60.0f);
    ASSERT_NE(screen.startFailure().find("primitive drawer"), std::string::npos)
            << screen.startFailure();
    ASSERT_NE(screen.character.get(), nullptr);
    EXPECT_EQ(screen.IKControllers[0], nullptr);
    for (std::size_t i = 1; i < 5; ++i) ASSERT_NE(screen.IKControllers[i], nullptr) << i;
    EXPECT_EQ(screen.IKControllers[3]->name(), "IKController_Hand_L");

    const std::vector<platform::Vector4> centre(33, platform::Vector4(0.5f, 0.5f, 0.5f, 1.0f));
    screen.HandlePoint3D(centre);
    const Vector3 smoothed(1.0f / 3.0f, 0.153333f, 0.0f), posed(0.683333f, 0.788333f, 0.0f);
    ASSERT_EQ(screen.currentPoints.size(), 33u);
    for (std::size_t i = 0; i < 33; ++i) {
        EXPECT_NEAR(glm::length(screen.last_point3D[i] - smoothed), 0.0f, 1e-5f) << i;
        const platform::Transform* marker = screen.point3D[i];
        EXPECT_EQ(marker->gameObject().name(), ">P3D[" + std::to_string(i) + "]");
        EXPECT_EQ(marker->parent(), &screen.transform());
        EXPECT_FALSE(marker->gameObject().activeSelf());
        EXPECT_NEAR(marker->localScale().x, 0.15f, 1e-6f);
        EXPECT_NEAR(glm::length(marker->position() - posed), 0.0f, 1e-5f) << i;
    }
    EXPECT_NEAR(screen.bone_pivot->localScale().x, 6.5f * 1280.0f / 720.0f, 1e-4f);
    EXPECT_NEAR(glm::length(screen.bone_pivot->position() - posed), 0.0f, 1e-5f);
    const Vector3 turned = screen.bone_pivot->localRotation() * platform::VECTOR3_FORWARD;
    EXPECT_NEAR(turned.x, -1.0f, 1e-5f) << "a turn of −90 degrees takes +z to −x";
    EXPECT_NEAR(glm::length(screen.Hand_L_Target->transform().position() - posed), 0.0f, 1e-5f);

    // The next call makes 33 new markers; the old ones go at the end of the frame.
    screen.HandlePoint3D(centre);
    loop_.StepFrame(1.0f / 60.0f);
    EXPECT_EQ(screen.transform().childCount(), 33u);
}

// The real chain: the sample robot posed from the shared clip (a person standing, arms
// crossed; the camera sways and zooms).
class BlazePoseSampleVideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::SharedHeadlessDevice().device) GTEST_SKIP() << "needs a headless GPU";
        for (const char* file : {"models/pose_detection.tflite", "models/pose_landmark_lite.tflite",
                     "media/person_video_1_zoom.mp4"}) {
            if (!std::filesystem::exists(testsupport::SharedPath(file)))
                GTEST_SKIP() << "shared data not found: " << testsupport::SharedPath(file);
        }
        env_ = std::make_unique<posetest::PoseEnvironment>(
                testsupport::SharedPath("models"), &factory_);
        env_->loop().SetScreenSize(1080, 1920);
        HookScene(scene_, env_->loop(), *rigs_);
        auto package = std::make_shared<const platform::PackageData>(
                engine::io::GlbPackageReader().Read(tools::MakeRobotPackage(), "robot"));
        for (const platform::PackageObject& object : loader_->LoadAllObjects(package)) {
            if (object.kind == platform::PackageObjectKind::GAME_OBJECT)
                session::GameManager::instance().loadModel = object.gameObject;
        }
        camera_ = std::make_unique<engine::io::FfmpegCameraSource>(
                engine::io::CameraSourceOptions{
                        .path = testsupport::SharedPath("media/person_video_1_zoom.mp4").string(),
                        .realTime = false},
                env_->device());
    }
    void TearDown() override {
        if (screenObject_ && !screenObject_->isDestroyed()) scene_.Destroy(*screenObject_);
        if (env_) env_->loop().StepFrame(1.0f / 60.0f);
        session::GameManager::instance().loadModel = nullptr;
        camera_.reset();
        loader_->UnloadAllPackages();
    }

    BlazePoseSample& MakeScreen(bool runBackground) {
        screenObject_ = &scene_.CreateObject("BlazePoseSample");
        engine::gfx::gl::GlDevice* device = &env_->device();
        auto& screen = screenObject_->AddComponent<BlazePoseSample>(BlazePoseSampleContext{
                .loop = env_->loop(),
                .tasks = env_->tasks(),
                .rigs = *rigs_,
                .game = session::GameManager::instance(),
                .models = env_->Services(),
                .camera = camera_.get(),
                .makeDrawer =
                        [device] {
                            return std::make_unique<engine::render::MeshPrimitiveDrawer>(*device);
                        },
                .mainCamera = {},
                .openClip = {}});
        screen.options.detect.modelPath = "pose_detection.tflite";
        screen.options.landmark.modelPath = "pose_landmark_lite.tflite";
        screen.runBackground = runBackground;
        return screen;
    }

    // Steps one frame once the next picture is decoded (every picture reaches the screen).
    void StepWithPicture() {
        if (camera_->IsPlaying()) camera_->WaitForFrame(5000);  // the screen plays it at start
        env_->loop().StepFrame(1.0f / 30.0f);
    }

    engine::tflite::EngineInterpreterFactory factory_;
    std::unique_ptr<posetest::PoseEnvironment> env_;
    engine::scene::SceneRuntime scene_;
    std::unique_ptr<engine::rig::ConstraintRigService> rigs_ =
            std::make_unique<engine::rig::ConstraintRigService>(scene_);
    std::unique_ptr<engine::io::ScenePackageLoader> loader_ =
            std::make_unique<engine::io::ScenePackageLoader>(scene_);
    std::unique_ptr<engine::io::FfmpegCameraSource> camera_;
    platform::GameObject* screenObject_ = nullptr;
};

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const double n = static_cast<double>(a.size());
    const double ma = std::accumulate(a.begin(), a.end(), 0.0) / n;
    const double mb = std::accumulate(b.begin(), b.end(), 0.0) / n;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

std::vector<double> Smoothed(const std::vector<double>& track) {
    std::vector<double> out;
    double s = track.front();
    for (double v : track) out.push_back(s += (v - s) * 8.0 / 30.0);
    return out;
}

// Which side of the line root → tip `point` lies on, seen along `normal`.
float Side(Vector3 root, Vector3 tip, Vector3 point, Vector3 normal) {
    return glm::dot(glm::cross(tip - root, point - root), normal);
}

TEST_F(BlazePoseSampleVideoTest, CharactersLimbsFollowThePersons) {
    BlazePoseSample& screen = MakeScreen(false);
    constexpr int FRAMES = 150, SETTLED = 30;  // the smoothed points glide in from the origin
    std::vector<double> handL, wristR, handR, wristL, footL, ankleR, footR, ankleL, elbowL, elbowR,
            elbowLandmarkR, elbowLandmarkL;
    int tracked = 0;
    for (int frame = 0; frame < FRAMES; ++frame) {
        StepWithPicture();
        ASSERT_TRUE(screen.startFailure().empty()) << screen.startFailure();
        const PoseLandmarkDetect::Result* result = screen.landmarkResult;
        if (!result || !(result->score > 0.2f)) continue;
        ++tracked;
        if (frame < SETTLED) continue;
        const auto& l = result->viewportLandmarks;
        // The character's left limbs copy the subject's right ones (a mirror image).
        handL.push_back(screen.bone_Arm_L_End->position().x);
        wristR.push_back(l[landmark::RIGHT_WRIST].x);
        handR.push_back(screen.bone_Arm_R_End->position().x);
        wristL.push_back(l[landmark::LEFT_WRIST].x);
        footL.push_back(screen.bone_Calf_L_End->position().x);
        ankleR.push_back(l[landmark::RIGHT_ANKLE].x);
        footR.push_back(screen.bone_Calf_R_End->position().x);
        ankleL.push_back(l[landmark::LEFT_ANKLE].x);
        elbowL.push_back(screen.bone_Arm_L->position().x);
        elbowLandmarkR.push_back(l[landmark::RIGHT_ELBOW].x);
        elbowR.push_back(screen.bone_Arm_R->position().x);
        elbowLandmarkL.push_back(l[landmark::LEFT_ELBOW].x);

        // The fitted points carry the character's own bone lengths (within 1 %).
        const AvatarBoneLengths lengths = screen.MeasureBones();
        auto point = [&](int i) { return screen.point3D[static_cast<std::size_t>(i)]->position(); };
        EXPECT_NEAR(glm::length(point(landmark::RIGHT_ELBOW) - point(landmark::RIGHT_SHOULDER)),
                lengths.upperArmL, lengths.upperArmL * 0.01f);
        EXPECT_NEAR(glm::length(point(landmark::LEFT_KNEE) - point(landmark::LEFT_HIP)),
                lengths.thighR, lengths.thighR * 0.01f);
        // The rig bent each arm so that its hand reaches its target, the elbow on the side
        // of the elbow point.
        const Vector3 shoulder = screen.bone_UpperArm_L->position();
        const Vector3 hand = screen.bone_Arm_L_End->position();
        const Vector3 target = screen.Hand_L_Target->transform().position();
        const float arm = lengths.upperArmL + lengths.forearmL / 0.95f;
        EXPECT_LT(glm::length(hand - target), 0.02f * arm) << "frame " << frame;
        const Vector3 bendPlane =
                glm::cross(target - shoulder, point(landmark::RIGHT_ELBOW) - shoulder);
        if (glm::length(bendPlane) > 0.05f * arm * arm) {
            EXPECT_GT(Side(shoulder, hand, screen.bone_Arm_L->position(), bendPlane), 0.0f)
                    << "frame " << frame;
        }
        // Upright: head over the spine over the hips over the feet.
        EXPECT_GT(screen.bone_head->position().y, screen.bone_spline->position().y);
        EXPECT_GT(screen.bone_spline->position().y, screen.bone_pivot->position().y);
        EXPECT_GT(screen.bone_pivot->position().y, screen.bone_Calf_L_End->position().y);
        EXPECT_GT(screen.bone_pivot->position().y, screen.bone_Calf_R_End->position().y);
        // The character's left elbow is on the side of the subject's right elbow.
        EXPECT_LT(screen.bone_Arm_L->position().x, screen.bone_Arm_R->position().x);
    }
    EXPECT_GE(tracked, FRAMES * 9 / 10);
    ASSERT_GT(handL.size(), 60u);
    // Against the landmark tracks smoothed as the screen smooths its points (8 × dt a frame).
    struct Track {
        const char* name;
        const std::vector<double>& bone;
        const std::vector<double>& landmark;
        double least;
    };
    // The subject's right wrist lies folded under the other arm: a noisy, short segment.
    const Track tracks[] = {{"left hand", handL, wristR, 0.5}, {"right hand", handR, wristL, 0.85},
            {"left elbow", elbowL, elbowLandmarkR, 0.85},
            {"right elbow", elbowR, elbowLandmarkL, 0.85}, {"left foot", footL, ankleR, 0.85},
            {"right foot", footR, ankleL, 0.85}};
    for (const Track& track : tracks) {
        EXPECT_GT(Correlation(track.bone, Smoothed(track.landmark)), track.least) << track.name;
    }
}

TEST_F(BlazePoseSampleVideoTest, ScreenDestroyedMidPassEndsThePassAndFreesThePipeline) {
    BlazePoseSample& screen = MakeScreen(true);
    while (!screen.task.IsValid() && env_->loop().FrameCount() < 200) StepWithPicture();
    ASSERT_TRUE(screen.task.IsValid()) << "no pass started";
    ASSERT_FALSE(screen.task.IsDone());
    const platform::TaskHandle<bool> pass = screen.task;
    const std::weak_ptr<const BlazePose> pipeline = screen.pipelineWatch();
    scene_.Destroy(*screenObject_);
    screenObject_ = nullptr;
    for (int i = 0; i < 200 && !pass.IsDone(); ++i) {
        env_->loop().StepFrame(1.0f / 60.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(pass.Status(), platform::TaskStatus::CANCELLED);
    env_->loop().StepFrame(1.0f / 60.0f);
    EXPECT_TRUE(pipeline.expired()) << "the pass let go of the pipeline";
}

}  // namespace
}  // namespace pose
