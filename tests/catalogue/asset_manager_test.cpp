// The catalogue screen over real HTTP: header, tiles, previews in any order, navigation.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalogue/asset_manager.h"
#include "engine/gfx/gl/gl_device.h"
#include "platform/microphone.h"
#include "platform/ui/text.h"
#include "session/game_manager.h"
#include "session/sign_in.h"
#include "tests/session/content_screen_harness.h"
#include "tests/support/capture_log.h"

namespace {

using testsupport::ContentScreenHarness;
using testsupport::SampleServer;

/// A list document with `count` assets whose previews have the given sizes in turn.
std::string WriteList(
        const std::string& name, int count, const std::vector<std::string>& previews) {
    nlohmann::json assets = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        // Previews are handed out in rotation: with 4 previews, asset 5 gets index 5 % 4 = 1. The
        // list must not be empty unless `count` is 0, when the loop body never runs. "{BASE}" is
        // replaced by the service address before a tile is opened, as the package address test
        // checks.
        assets.push_back({{"tokenName", "Asset " + std::to_string(i)},
                {"tokenPreviewImg",
                        "{BASE}/media/" + previews[static_cast<std::size_t>(i) % previews.size()]},
                {"tokenArType", "1"},
                {"tokenArFile_Android", "{BASE}/packages/android/lantern.glb"},
                {"tokenArFile_iOS", "{BASE}/packages/ios/lantern.glb"},
                {"tokenEnwId", "e" + std::to_string(i)}});
    }
    nlohmann::json document = {{"result", true},
            {"payload",
                    {{"user",
                             {{"username", "Lister"}, {"intro", "A list of things."},
                                     {"userImage", {{"src", "{BASE}/media/avatar_demo.png"}}}}},
                            {"assets", assets}}}};
    // The temporary stream closes at the end of the statement, so the document is complete before
    // its address is returned. The name is also the file name, so a second list with the same name
    // replaces the first.
    std::ofstream(SampleServer::Get().root() / "download" / "json" / (name + ".json"))
            << document.dump();
    return SampleServer::Get().base() + "/download/json/" + name + ".json";
}

class AssetManagerTest : public ::testing::Test {
protected:
    void Open(const std::string& listUrl) {
        // Fetches and judges the list as a sign-in answer, without going through the sign-in
        // screen. A failed ASSERT returns from this helper only, so the calling test continues.
        auto request = app_.http.Get(listUrl);
        ASSERT_TRUE(app_.StepUntil([&] { return request->isDone(); }));
        session::SignInAnswer answer = session::JudgeSignInAnswer(app_.parser, request->text());
        ASSERT_EQ(answer.outcome, session::SignInOutcome::ACCEPTED);
        // The answer must be in the session before the scene starts, because the screen builds its
        // header and tiles from it.
        session::GameManager::instance().memberData = answer.memberData;
        app_.Start("Scenes/Asset");
        manager_ = app_.Find<catalogue::AssetManager>("AssetManager");
        ASSERT_NE(manager_, nullptr);
    }
    /// Steps until `count` pictures (avatar included) arrived or failed.
    void WaitForPictures(std::size_t count) {
        ASSERT_TRUE(app_.StepUntil([&] { return manager_->pictures.size() >= count; }));
        // The extra steps let the tiles take their new heights and positions after the last
        // picture is in.
        app_.Step(20);
    }
    // Positions are measured from the top of the grid and grow downwards as negative numbers, so
    // the first row is at 0.
    float Y(int tile) const {
        return manager_->assetUIItems()[static_cast<std::size_t>(tile)]
                ->ui_main->rectTransform()
                ->anchoredPosition()
                .y;
    }
    float X(int tile) const {
        return manager_->assetUIItems()[static_cast<std::size_t>(tile)]
                ->ui_main->rectTransform()
                ->anchoredPosition()
                .x;
    }

    ContentScreenHarness app_;
    catalogue::AssetManager* manager_ = nullptr;
};

TEST_F(AssetManagerTest, WithoutAssetsTheGridIsEmptyAndTheContentIsTheHeader) {
    // With a count of 0 the preview name is never used; the list only has to be passed.
    Open(WriteList("empty", 0, {"lantern_wide.png"}));
    EXPECT_TRUE(manager_->assetUIItems().empty());
    EXPECT_EQ(manager_->UserInfo_name->text(), "Lister");
    EXPECT_EQ(manager_->UserInfo_Intro->text(), "A list of things.");
    EXPECT_GT(manager_->namePreferredHeight(), 0.0f);
    // With no rows, the height is the two measured texts plus a fixed 600. The text heights depend
    // on the font, so the test reads them from the manager and does not spell them out.
    EXPECT_FLOAT_EQ(manager_->maxContentHeight(),
            manager_->namePreferredHeight() + manager_->infoPreferredHeight() + 600.0f);
    EXPECT_FLOAT_EQ(manager_->AssetsContent->sizeDelta().y, manager_->maxContentHeight());
    const float introY =
            manager_->UserInfo_Intro->gameObject().rectTransform()->anchoredPosition().y;
    // The intro hangs below the name: 100 down, then the height of the name, then a gap of 50. A
    // name that wraps to more lines pushes it further down.
    EXPECT_FLOAT_EQ(introY, -100.0f - manager_->namePreferredHeight() - 50.0f);
    EXPECT_FLOAT_EQ(manager_->AssetsGrid->anchoredPosition().y,
            -550.0f - manager_->infoPreferredHeight() - manager_->namePreferredHeight());
    // Only the avatar is loaded here, so one picture is enough.
    WaitForPictures(1);
    EXPECT_NE(manager_->UserInfo_Img->sprite(), nullptr);
}

TEST_F(AssetManagerTest, ThreeAssetsFormTwoColumnsAndFollowTheirPreviews) {
    // 800 x 400 (aspect 0.5), 640 x 1280 (aspect 2), 512 x 512 (aspect 1).
    Open(WriteList("three", 3, {"lantern_wide.png", "robot_portrait.png", "twins_square.png"}));
    ASSERT_EQ(manager_->assetUIItems().size(), 3u);
    // Three previews and the avatar.
    WaitForPictures(4);
    const auto& items = manager_->assetUIItems();
    // The picture is 420 wide and its height follows the aspect, with 180 added below: 420 * 0.5 +
    // 180 = 390 for the wide one, 420 * 2 + 180 = 1020 for the tall one.
    EXPECT_FLOAT_EQ(items[0]->itemHeight, 210.0f + 180.0f);
    EXPECT_FLOAT_EQ(items[1]->itemHeight, 840.0f + 180.0f);
    EXPECT_FLOAT_EQ(Y(0), 0.0f);
    EXPECT_FLOAT_EQ(Y(1), 0.0f);
    EXPECT_FLOAT_EQ(Y(2), -(390.0f + 30.0f));  // under tile 0, in the left column
    EXPECT_FLOAT_EQ(X(2), -250.0f);
    // The right column (one tall tile) is the lower one.
    EXPECT_FLOAT_EQ(manager_->maxContentHeight(),
            (1020.0f + 30.0f) + 600.0f + manager_->infoPreferredHeight() +
                    manager_->namePreferredHeight());
}

TEST_F(AssetManagerTest, BeforeAnyPreviewTheRowsAre570Apart) {
    // Previews that never arrive leave the layout of the start.
    Open(WriteList("unloaded", 3, {"missing.png"}));
    // There is no arrival to wait for, so a fixed number of steps gives the requests time to fail.
    app_.Step(30);
    ASSERT_EQ(manager_->assetUIItems().size(), 3u);
    // Even indexes go left and odd ones right, so tile 2 opens the second row at -570, under tile
    // 0.
    EXPECT_FLOAT_EQ(X(0), -250.0f);
    EXPECT_FLOAT_EQ(X(1), 250.0f);
    EXPECT_FLOAT_EQ(X(2), -250.0f);
    EXPECT_FLOAT_EQ(Y(0), 0.0f);
    EXPECT_FLOAT_EQ(Y(1), 0.0f);
    EXPECT_FLOAT_EQ(Y(2), -570.0f);
    EXPECT_FLOAT_EQ(manager_->maxContentHeight(),
            manager_->namePreferredHeight() + manager_->infoPreferredHeight() + 1 * 610.0f +
                    600.0f);
}

TEST_F(AssetManagerTest, ManyAssetsKeepTheirColumnsWhateverOrderPreviewsArriveIn) {
    Open(WriteList("many", 25,
            {"robot_portrait.png", "lantern_wide.png", "twins_square.png", "poster_tall.png"}));
    ASSERT_EQ(manager_->assetUIItems().size(), 25u);
    // 25 previews and the avatar.
    WaitForPictures(26);
    const auto& items = manager_->assetUIItems();
    // Replays the expected layout with one running position per column. Each tile must begin where
    // the previous one in its column ended, plus a gap of 30. Tile 0 is 1020 high, so tile 2 is at
    // -1050; tile 2 is square and 600 high, so tile 4 is at -1680. The sums use the final heights,
    // so the order in which previews arrived must leave no trace.
    float cursor[2] = {0.0f, 0.0f};
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Adds the tile index to failure messages, which would otherwise look the same for all
        // tiles.
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(X(static_cast<int>(i)), i % 2 == 0 ? -250.0f : 250.0f);
        EXPECT_FLOAT_EQ(Y(static_cast<int>(i)), cursor[i % 2]);
        cursor[i % 2] -= items[i]->itemHeight + 30.0f;
    }
}

TEST_F(AssetManagerTest, ABrokenPreviewKeepsThePlaceholderAndItsHeight) {
    const std::string url = WriteList("broken", 2, {"missing.png", "lantern_wide.png"});
    Open(url);
    WaitForPictures(2);  // avatar and the one good preview
    // The good preview may arrive before the missing one has failed, so more steps are run before
    // the placeholder is checked.
    app_.Step(30);
    const auto& items = manager_->assetUIItems();
    // A tile keeps its starting height of 610 until a preview sets another one, while its
    // neighbour shrinks to 420 * 0.5 + 180 = 390.
    EXPECT_FLOAT_EQ(items[0]->itemHeight, 610.0f);
    EXPECT_EQ(items[0]->ui_image->GetComponent<platform::ui::Image>()->sprite(),
            manager_->AssetsUnlodSprite);
    EXPECT_FLOAT_EQ(items[1]->itemHeight, 390.0f);
}

TEST_F(AssetManagerTest, OpeningATileStoresItsPackageAddressAndAsset) {
    Open(WriteList("open", 2, {"lantern_wide.png"}));
    struct Case {
        platform::RuntimePlatform platform;
        const char* suffix;
    };
    // OTHER expects the Android package, so every platform here except iOS shares that address.
    for (const Case c : {Case{platform::RuntimePlatform::ANDROID, "/packages/android/lantern.glb"},
                 Case{platform::RuntimePlatform::OTHER, "/packages/android/lantern.glb"},
                 Case{platform::RuntimePlatform::IOS, "/packages/ios/lantern.glb"}}) {
        // Changed while the screen is already open, so the platform has to be read when a tile is
        // opened and not remembered from the start.
        app_.identity.current = c.platform;
        const auto& asset = manager_->assetUIItems()[1]->assets;
        manager_->GoItem(asset);
        auto& session = session::GameManager::instance();
        EXPECT_EQ(session.loadURL, SampleServer::Get().base() + c.suffix);
        // Compares addresses: the session points into the answer's own asset list, so no copy is
        // made and later changes to the record are seen by both.
        EXPECT_EQ(session.loadedAssets.get(),
                &session.memberData->payload.assets[1]);  // the same record
    }
}

TEST_F(AssetManagerTest, BackClearsTheAnswerButKeepsTheOpenedAsset) {
    Open(WriteList("back", 1, {"lantern_wide.png"}));
    auto& session = session::GameManager::instance();
    session.loginEmail = "kept@x.y";
    // Stored directly, without GoItem, so the test stays on this screen until Back is pressed.
    session.loadedAssets = manager_->assetUIItems()[0]->assets;
    // Must exist before the click, since it sees only lines logged during its lifetime.
    testsupport::ScopedLogCapture capture;
    ContentScreenHarness::Click(*manager_->Btn_Cancel);
    app_.Step(2);
    EXPECT_TRUE(capture.sink().Contains("Go Cancel"));
    EXPECT_EQ(session.memberData, nullptr);
    EXPECT_EQ(session.loadURL, "");
    EXPECT_EQ(session.loginEmail, "kept@x.y");
    // The session has dropped the answer that contained this record, so the pointer has to keep
    // the record alive by itself for the name to be readable.
    ASSERT_NE(session.loadedAssets, nullptr);
    EXPECT_EQ(session.loadedAssets->tokenName, "Asset 0");
    EXPECT_EQ(app_.scene.activeScene(), "Scenes/Main");
    EXPECT_EQ(app_.packages->loadedPackageCount(), 0u);
}

// Does not use the fixture, because the device has to be in place before the scene starts. Without
// a device, the other tests can check only layout and sprites, not real textures.
TEST(AssetManagerTextureTest, PreviewsBecomeTexturesWhenAGraphicsDeviceIsInstalled) {
    engine::gfx::gl::GlDevice::Options options;
    options.shaderFolder = ORBISNAP_SHADER_DIR;
    auto device = engine::gfx::gl::GlDevice::Create(options);
    // Machines that cannot create a GL context skip the test and report the reason, so they do not
    // count as failures.
    if (!device.ok()) GTEST_SKIP() << "no headless GL context: " << device.status().message();
    // Declared after the device, so it is destroyed first and its textures are released while the
    // device still exists.
    ContentScreenHarness app;
    app.device = device->get();
    app.GiveSceneGraphicsDevice(device->get());
    auto request = app.http.Get(WriteList("textured", 1, {"lantern_wide.png"}));
    ASSERT_TRUE(app.StepUntil([&] { return request->isDone(); }));
    session::GameManager::instance().memberData =
            session::JudgeSignInAnswer(app.parser, request->text()).memberData;
    app.Start("Scenes/Asset");
    auto* manager = app.Find<catalogue::AssetManager>("AssetManager");
    ASSERT_NE(manager, nullptr);
    // The avatar and the single preview.
    ASSERT_TRUE(app.StepUntil([&] { return manager->pictures.size() >= 2; }));
    app.Step(5);
    const auto& sprite =
            manager->assetUIItems()[0]->ui_image->GetComponent<platform::ui::Image>()->sprite();
    ASSERT_NE(sprite, nullptr);
    ASSERT_TRUE(sprite->texture.valid());
    // Asks the device itself for the size, which proves that the 800 x 400 picture was uploaded
    // unscaled and not merely described by the sprite.
    const platform::gfx::TextureDesc desc = (*device)->GetTextureDesc(sprite->texture);
    EXPECT_EQ(desc.width, 800);
    EXPECT_EQ(desc.height, 400);
    EXPECT_EQ(sprite->rect.width, 800.0f);
}

// Records calls in place of capturing sound, so the tests can check the exact arguments and need
// no audio hardware.
class RecordingMicrophone final : public platform::Microphone {
public:
    std::vector<std::string> Devices() override { return {""}; }
    std::shared_ptr<platform::AudioClip> Start(
            const std::string& device, bool loop, int lengthSeconds, int frequency) override {
        // Joins the arguments into one string, so a whole call is compared at once: a looping 1
        // second buffer at 48000 Hz ends in "|loop|1|48000".
        starts.push_back(device + "|" + (loop ? "loop" : "once") + "|" +
                std::to_string(lengthSeconds) + "|" + std::to_string(frequency));
        // The clip length is counted in samples, seconds times frequency: 1 * 48000 = 48000.
        return std::make_shared<platform::AudioClip>(lengthSeconds * frequency, 1, frequency, loop);
    }
    void End(const std::string&) override { ++ends; }
    // Becomes true with the first Start and stays true, since End is only counted and does not
    // clear the list.
    bool IsRecording(const std::string&) const override { return !starts.empty(); }
    std::vector<std::string> starts;
    int ends = 0;
};

TEST_F(AssetManagerTest, OnIosTheMicrophoneStartsIntoALoopingOneSecondBuffer) {
    RecordingMicrophone microphone;
    app_.microphone = &microphone;
    // Both the microphone and the platform are set before Open, because the recording is started
    // along with the screen.
    app_.identity.current = platform::RuntimePlatform::IOS;
    Open(WriteList("ios", 1, {"lantern_wide.png"}));
    EXPECT_EQ(microphone.starts, std::vector<std::string>{"|loop|1|48000"});
    ContentScreenHarness::Click(*manager_->Btn_Cancel);
    app_.Step(2);
    EXPECT_EQ(microphone.ends, 0);  // never stopped by this screen
}

TEST_F(AssetManagerTest, OtherPlatformsLeaveTheMicrophoneAlone) {
    RecordingMicrophone microphone;
    app_.microphone = &microphone;
    // The platform is left as the harness sets it, so the microphone is available here but must
    // not be started.
    Open(WriteList("android", 1, {"lantern_wide.png"}));
    EXPECT_TRUE(microphone.starts.empty());
}

}  // namespace
