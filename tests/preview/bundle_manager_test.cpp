// The preview screen over real HTTP: AR types, package walk, materials, reference picture.
#include <cmath>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/content_packages.h"
#include "platform/ui/graphic.h"
#include "platform/ui/text.h"
#include "preview/bundle_manager.h"
#include "session/game_manager.h"
#include "tests/session/content_screen_harness.h"
#include "tests/support/capture_log.h"

namespace {

using testsupport::ContentScreenHarness;
using testsupport::SampleServer;

class BundleManagerTest : public ::testing::Test {
protected:
    /// Opens the preview of an asset with this AR type and package file.
    void Open(const std::string& arType, const std::string& package, const std::string& name = "Asset") {
        auto& session = session::GameManager::instance();
        auto data = std::make_shared<session::MemberData>();
        data->result = true;
        session::Assets asset;
        asset.tokenName = name;
        asset.tokenArType = arType;
        asset.tokenArFile_Android = SampleServer::Get().base() + "/packages/android/" + package;
        data->payload.assets.push_back(asset);
        session.memberData = data;
        session.loadedAssets = std::shared_ptr<session::Assets>(data, &data->payload.assets[0]);
        session.loadURL = session.loadedAssets->tokenArFile_Android;
        if (started_) {
            app_.scene.LoadScene("Scenes/Glue");
            app_.Step(2);
        } else {
            app_.Start("Scenes/Glue");
            started_ = true;
        }
        manager_ = app_.Find<preview::BundleManager>("BundleManager");
        ASSERT_NE(manager_, nullptr);
    }
    bool Loaded() const { return manager_->Btn_Default->interactable(); }
    /// Steps until the model is shown or the status line says why not.
    void WaitUntilSettled() {
        ASSERT_TRUE(app_.StepUntil([this] {
            return Loaded() || (!manager_->DebugText->text().empty() &&
                                       manager_->DebugText->text().find("Loading") == std::string::npos);
        }));
        app_.Step();
    }
    static bool Shown(platform::ui::Button* button) { return button->gameObject().activeSelf(); }
    float TurnDegrees() const {
        const platform::Quaternion q = manager_->subObj()->transform().localRotation();
        return platform::ToEulerDegrees(q).y;
    }

    ContentScreenHarness app_;
    preview::BundleManager* manager_ = nullptr;
    bool started_ = false;
};

TEST(LoadingTextTest, ShowsWholePercentsRoundedDown) {
    EXPECT_EQ(preview::LoadingText(0.426f), "42% Loading...");
    EXPECT_EQ(preview::LoadingText(0.0f), "0% Loading...");
    EXPECT_EQ(preview::LoadingText(0.999f), "99% Loading...");
    EXPECT_EQ(preview::LoadingText(1.0f), "100% Loading...");
    EXPECT_EQ(preview::LoadingText(-1.0f), "0% Loading...");
}

TEST_F(BundleManagerTest, ArTypesChooseTheModeButtons) {
    struct Case {
        const char* type;
        bool plane, image, body;
    };
    for (const Case c : {Case{"1", true, false, false}, Case{"3", true, false, false}, Case{"2", true, true, false},
                 Case{" 4 ", true, true, false}, Case{"5", false, false, true}}) {
        SCOPED_TRACE(c.type);
        Open(c.type, "lantern.glb");
        EXPECT_EQ(Shown(manager_->Btn_ARFP), c.plane);
        EXPECT_EQ(Shown(manager_->Btn_ARIT), c.image);
        EXPECT_EQ(Shown(manager_->Btn_ARBT), c.body);
        EXPECT_FALSE(Shown(manager_->Btn_AR));
        EXPECT_FALSE(manager_->Btn_Rotate->interactable());
        EXPECT_TRUE(manager_->Btn_Cancel->interactable());
        WaitUntilSettled();
        EXPECT_TRUE(Loaded());
        EXPECT_FALSE(Shown(manager_->Btn_AR));  // enabled but never shown
    }
}

TEST_F(BundleManagerTest, ANonIntegerArTypeShowsNoModeAndDownloadsNothing) {
    Open("two", "lantern.glb");
    app_.Step(30);
    EXPECT_FALSE(Shown(manager_->Btn_ARFP));
    EXPECT_FALSE(Shown(manager_->Btn_ARIT));
    EXPECT_FALSE(Shown(manager_->Btn_ARBT));
    EXPECT_EQ(manager_->DebugText->text(), "");
    EXPECT_EQ(app_.packages->loadedPackageCount(), 0u);
    ContentScreenHarness::Click(*manager_->Btn_Cancel);
    app_.Step(2);
    EXPECT_EQ(app_.scene.activeScene(), "Scenes/Asset");
}

TEST_F(BundleManagerTest, ALoadedModelTurnsUnderThePivotAndIsKeptInTheSession) {
    Open("1", "lantern.glb", "Brass Lantern");
    WaitUntilSettled();
    ASSERT_TRUE(Loaded());
    auto& session = session::GameManager::instance();
    ASSERT_NE(session.loadModel, nullptr);
    EXPECT_EQ(session.loadModel->name(), "Lantern");
    EXPECT_TRUE(session.loadModel->isTemplate());
    EXPECT_EQ(manager_->NameTxet->text(), "Brass Lantern");
    EXPECT_EQ(manager_->DebugText->text(), "");
    ASSERT_EQ(manager_->subObj()->transform().childCount(), 1u);
    EXPECT_EQ(manager_->subObj()->transform().GetChild(0).gameObject().name(), "Lantern");
    EXPECT_EQ(manager_->Btn_Rotate->gameObject().GetComponent<platform::ui::Image>()->color(),
            platform::Color(1.0f, 128.0f / 255.0f, 0.0f, 1.0f));

    // 20 degrees per second of frame time, starting from the 180 degree turn of the load.
    manager_->GoDefault();
    app_.Step(30, 0.1f);
    EXPECT_NEAR(TurnDegrees(), std::fmod(180.0f + 60.0f, 360.0f), 0.05f);
    ContentScreenHarness::Click(*manager_->Btn_Rotate);
    EXPECT_EQ(manager_->Btn_Rotate->gameObject().GetComponent<platform::ui::Image>()->color(),
            platform::Color(1.0f, 1.0f, 1.0f, 1.0f));
    app_.Step(10, 0.1f);
    EXPECT_NEAR(TurnDegrees(), 240.0f, 0.05f);
    manager_->BaseObject->transform().SetLocalScale({2, 2, 2});
    ContentScreenHarness::Click(*manager_->Btn_Default);
    EXPECT_NEAR(TurnDegrees(), 180.0f, 0.05f);
    EXPECT_EQ(manager_->BaseObject->transform().localScale(), platform::Vector3(1, 1, 1));
}

TEST_F(BundleManagerTest, BodyTrackingAssetsAreNotTurnedAtLoad) {
    struct Case {
        const char* type;
        const char* package;
        float turn;
    };
    for (const Case c : {Case{"5", "robot.glb", 0.0f}, Case{"1", "lantern.glb", 180.0f}}) {
        SCOPED_TRACE(c.type);
        Open(c.type, c.package);
        manager_->SwitchStopRotate();  // hold still while loading, to read the load turn alone
        WaitUntilSettled();
        ASSERT_TRUE(Loaded());
        // Plus the one frame of turning (1/60 s at 20 degrees per second) before the pause.
        EXPECT_NEAR(std::fmod(TurnDegrees() + 360.0f, 360.0f), c.turn + 20.0f / 60.0f, 0.01f);
        ContentScreenHarness::Click(*manager_->Btn_Default);
        EXPECT_NEAR(TurnDegrees(), 180.0f, 0.05f);
    }
}

TEST_F(BundleManagerTest, TheReferencePictureIsCopiedReadableAndKeptAcrossPackagesWithoutOne) {
    Open("2", "poster.glb");
    WaitUntilSettled();
    auto& session = session::GameManager::instance();
    ASSERT_NE(session.xRReferenceImage, nullptr);
    EXPECT_EQ(session.xRReferenceImage->name, "poster_reference");
    EXPECT_EQ(session.xRReferenceImage->width, 512);
    EXPECT_EQ(session.xRReferenceImage->rgba.size(), 512u * 512u * 4u);
    const auto kept = session.xRReferenceImage;

    ContentScreenHarness::Click(*manager_->Btn_Cancel);
    app_.Step(2);
    Open("1", "lantern.glb");
    WaitUntilSettled();
    EXPECT_EQ(session.xRReferenceImage, kept);
}

TEST_F(BundleManagerTest, APackageWithTwoModelsShowsTheLaterOne) {
    Open("4", "twins.glb", "Twin Blocks");
    WaitUntilSettled();
    auto& session = session::GameManager::instance();
    ASSERT_NE(session.loadModel, nullptr);
    EXPECT_EQ(session.loadModel->name(), "TwinB");
    EXPECT_EQ(manager_->NameTxet->text(), "Twin Blocks");
}

TEST_F(BundleManagerTest, CharacterPartsGetTheStandardShaderAndTheirTexturesFromThePackage) {
    testsupport::ScopedLogCapture capture;
    Open("5", "robot.glb");
    WaitUntilSettled();
    auto& session = session::GameManager::instance();
    ASSERT_NE(session.loadModel, nullptr);
    auto* body = session.loadModel->Find("Character/Body");
    auto* visor = session.loadModel->Find("Character/Visor");
    ASSERT_NE(body, nullptr);
    ASSERT_NE(visor, nullptr);
    const auto& bodyMaterial = body->GetComponent<platform::PackageRenderer>()->sharedMaterial;
    EXPECT_EQ(bodyMaterial->shader, "Standard");
    EXPECT_EQ(bodyMaterial->textures.at("_MainTex")->name, "robot_albedo");
    EXPECT_EQ(bodyMaterial->textures.at("_BumpMap")->name, "robot_normal");
    // The visor has no bump texture: its part fails before anything is replaced.
    const auto& visorMaterial = visor->GetComponent<platform::PackageRenderer>()->sharedMaterial;
    EXPECT_EQ(visorMaterial->shader, "Standard");
    EXPECT_EQ(visorMaterial->textures.at("_MainTex")->name, "robot_visor");
    EXPECT_EQ(visorMaterial->textures.count("_BumpMap"), 0u);
    EXPECT_TRUE(capture.sink().Contains("has no texture in _BumpMap"));
    // Children without a renderer ("Character", "Armature") are logged and skipped.
    EXPECT_TRUE(capture.sink().Contains("\"Character\" has no renderer"));
    EXPECT_TRUE(capture.sink().Contains("\"Armature\" has no renderer"));
    EXPECT_TRUE(capture.sink().Contains("Texture2D"));
    EXPECT_TRUE(Loaded());
}

TEST_F(BundleManagerTest, AMissingPackageShowsTheErrorTextAndKeepsTheModesOff) {
    testsupport::ScopedLogCapture capture;
    Open("1", "missing.glb");
    WaitUntilSettled();
    EXPECT_FALSE(Loaded());
    EXPECT_NE(manager_->DebugText->text().find("404"), std::string::npos) << manager_->DebugText->text();
    EXPECT_TRUE(capture.sink().Contains(manager_->DebugText->text()));
    EXPECT_EQ(session::GameManager::instance().loadModel, nullptr);
}

TEST_F(BundleManagerTest, ATruncatedPackageShowsTheReadersText) {
    const auto whole = tools::MakeLanternPackage();
    std::ofstream(SampleServer::Get().root() / "packages" / "android" / "half.glb", std::ios::binary)
            .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size() / 2));
    Open("1", "half.glb");
    WaitUntilSettled();
    EXPECT_FALSE(Loaded());
    EXPECT_EQ(manager_->DebugText->text().rfind("failed to read content package", 0), 0u) << manager_->DebugText->text();
}

TEST_F(BundleManagerTest, BackUnloadsThePackageAndReturnsToTheCatalogue) {
    Open("1", "lantern.glb");
    WaitUntilSettled();
    EXPECT_EQ(app_.packages->loadedPackageCount(), 1u);
    testsupport::ScopedLogCapture capture;
    ContentScreenHarness::Click(*manager_->Btn_Cancel);
    app_.Step(2);
    EXPECT_TRUE(capture.sink().Contains("Go Cancel"));
    EXPECT_EQ(app_.packages->loadedPackageCount(), 0u);
    EXPECT_EQ(app_.scene.activeScene(), "Scenes/Asset");
}

TEST_F(BundleManagerTest, BodyTrackingShowsTheLoadingNotice) {
    Open("5", "robot.glb");
    WaitUntilSettled();
    manager_->GoARBT();
    EXPECT_EQ(manager_->DebugText->text(), "Pose detection program\nis loading...");
}

}  // namespace
