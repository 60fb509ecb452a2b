// The share window in a headless app: gallery save, logo, share sheet, and the post upload
// end to end against the sample content service.
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/content_server/content_server.h"
#include "app/package_generator/sample_content.h"
#include "app/scenes/capture_demo/capture_demo_app.h"
#include "capture/share_window.h"
#include "platform/scene/game_object.h"
#include "platform/scene/transform.h"
#include "platform/ui/graphic.h"
#include "platform/ui/input_field.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "platform/ui/toggle.h"
#include "session/content_settings.h"
#include "session/game_manager.h"
#include "tests/support/capture_log.h"

namespace {

using app::capture_demo::CaptureDemoApp;
using capture::RgbaImage;

/// The sample content service on loopback, shared by the tests of this executable.
class ContentService {
public:
    // Builds the service on the first call, so a run whose tests never ask for it starts no
    // server. Later calls return the same object, which is why posts stored by one test are still
    // there for the next.
    static ContentService& Get() {
        if (!Instance()) Instance().reset(new ContentService());
        return *Instance();
    }
    /// Stops serving (joining the server's threads) and removes the content tree.
    static void Shutdown() { Instance().reset(); }
    ~ContentService() {
        // The server goes first: its threads must have ended before the folder they serve is
        // deleted.
        server_.reset();
        // The overload with an error code is used because a destructor must not throw; a folder
        // that cannot be removed is left behind.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string base() const { return server_->BaseAddress(); }
    const std::filesystem::path& root() const { return root_; }
    /// The JSON notes of every stored post.
    std::vector<std::string> PostNotes() const {
        std::vector<std::string> notes;
        std::error_code error;
        // With an error code, a missing posts folder gives the end iterator, so the loop is
        // skipped and the result is empty until a first post is stored. The directory order is
        // unspecified, so callers must search the notes and cannot take the last one as the
        // newest.
        for (auto it = std::filesystem::recursive_directory_iterator(
                     root_ / "data" / "posts", error);
                it != std::filesystem::recursive_directory_iterator(); ++it) {
            if (it->path().extension() != ".json") continue;
            std::ifstream in(it->path());
            notes.emplace_back(
                    std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return notes;
    }

private:
    ContentService() {
        // The process id keeps two runs on the same machine from sharing a folder. Ids are reused,
        // so the next statement clears what an earlier process may have left under this name.
        root_ = std::filesystem::temp_directory_path() /
                ("orbisnap-capture-content-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        // The content is written before the server starts, so the first request already finds a
        // complete tree.
        tools::WriteSampleContent(root_);
        tools::ContentServer::Options options;
        options.root = root_;
        server_ = std::make_unique<tools::ContentServer>(options);
        server_->Start();
    }
    // The holder is a function-local static, created on first use. Get and Shutdown both go
    // through it, so resetting it destroys the service and a later Get would build a new one.
    static std::unique_ptr<ContentService>& Instance() {
        static std::unique_ptr<ContentService> instance;
        return instance;
    }
    std::filesystem::path root_;
    std::unique_ptr<tools::ContentServer> server_;
};

// The server must stop before the executable's statics (the HTTP library's among them) go away.
class ContentServiceEnvironment final : public ::testing::Environment {
public:
    void TearDown() override { ContentService::Shutdown(); }
};

// Runs during static initialisation, before main starts the tests. The comma expression drops the
// returned pointer and yields true, which gives the constant its value; GoogleTest takes ownership
// of the environment and deletes it.
[[maybe_unused]] const bool CONTENT_SERVICE_ENVIRONMENT_REGISTERED =
        (::testing::AddGlobalTestEnvironment(new ContentServiceEnvironment), true);

// Stands in for the clock, so file names and stamps can be compared literally. tm_mon counts from
// 0 and tm_year from 1900, so 11 and 126 mean December 2026, and the stamp reads
// 18-12-2026-09-30-05.
std::tm FixedTime() {
    std::tm t{};
    t.tm_mday = 18;
    t.tm_mon = 11;
    t.tm_year = 2026 - 1900;
    t.tm_hour = 9;
    t.tm_min = 30;
    t.tm_sec = 5;
    return t;
}

class ShareWindowTest : public ::testing::Test {
protected:
    void SetUp() override { MakeApp(1080, 2340); }
    // The sample service takes form bodies up to 8 KB, so the upload tests use a small screen
    // whose snapshot JPEG fits.
    void MakeApp(int width, int height) {
        // Tests call MakeApp again after SetUp, so the previous app is destroyed before its
        // successor is built. References taken from share() before such a call are no longer
        // valid.
        app_.reset();
        CaptureDemoApp::Options options;
        options.contentBase = ContentService::Get().base();
        options.screenWidth = width;
        options.screenHeight = height;
        app_ = std::make_unique<CaptureDemoApp>(options);
        app_->controls().now = FixedTime;
        auto& session = session::GameManager::instance();
        // The session is a singleton that outlives the app, so it is cleared and then filled with
        // a known login, a fresh member record and an asset. Tests that need other values must set
        // them after MakeApp, or they are overwritten here.
        session.ResetForTest();
        session.loginEmail = tools::DEMO_EMAIL;
        session.loginPassword = tools::DEMO_PASSWORD;
        session.memberData = std::make_shared<session::MemberData>();
        session.loadedAssets = std::make_shared<session::Assets>();
        session.loadedAssets->tokenEnwId = "asset-42";
    }
    void TearDown() override {
        // The app is torn down while the session still holds its data; only then is the session
        // cleared for the next test.
        app_.reset();
        session::GameManager::instance().ResetForTest();
    }

    capture::ShareWindow& share() { return app_->shareWindow(); }
    std::string Tip() {
        return share().Tip->GetComponentInChildren<platform::ui::Text>(true)->text();
    }
    float PictureHeight() { return share().Picture->gameObject().rectTransform()->rect().height; }

    void Snapshot() {
        // Takes the picture as a user would and waits for the window to open. A failed ASSERT
        // leaves only this helper, not the calling test, so the checks after the call still run.
        CaptureDemoApp::Click(*app_->controls().Btn_ScreanShot);
        ASSERT_TRUE(app_->StepUntil([&] { return share().gameObject().activeSelf(); }, 10));
        app_->Step(3);  // the window starts, the gallery save runs at the end of the frame
    }
    /// Steps until the log shows `fragment` (upload answers, share answers).
    bool StepUntilLogged(testsupport::ScopedLogCapture& log, const std::string& fragment) {
        // Only lines written while `log` exists are seen, so the capture must be created before
        // the click that starts the work. On a timeout every captured line is added as a failure,
        // which shows how far the flow got.
        const bool found = app_->StepUntil([&] { return log.sink().Contains(fragment); }, 6000);
        if (!found) {
            for (const auto& line : log.sink().Lines()) ADD_FAILURE() << "log: " << line.message;
        }
        return found;
    }

    std::unique_ptr<CaptureDemoApp> app_;
};

TEST_F(ShareWindowTest, SnapshotIsStampedShownAndSavedWithoutPressingAnything) {
    Snapshot();
    // The name is "Snapshot" followed by the stamp from FixedTime, so a change in the date pattern
    // makes this path miss.
    const auto saved = app_->root() / "Pictures" / "Orbisnap" / "Snapshot18-12-2026-09-30-05.png";
    ASSERT_TRUE(std::filesystem::exists(saved));
    EXPECT_EQ(share().TimeStamp, "18-12-2026-09-30-05");
    EXPECT_FALSE(share().isVideo);
    EXPECT_EQ(Tip(), "The picture was successfully saved on your device.");
    EXPECT_TRUE(share().Tip->activeSelf());
    EXPECT_FALSE(share().Btn_Save->gameObject().activeSelf());
    EXPECT_FLOAT_EQ(PictureHeight(), capture::PICTURE_HEIGHT);

    // The saved file, the shown texture and the window's capture all carry the logo at (80, 80).
    std::ifstream in(saved, std::ios::binary);
    const std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(in), {}};
    const RgbaImage file = app_->codec().Decode(png);
    // The 1080 x 2340 screen yields a square picture whose side is the screen width.
    ASSERT_EQ(file.width, 1080);
    ASSERT_EQ(file.height, 1080);
    const RgbaImage& logo = *share().Watermark;
    // Samples the middle of the logo, half its size in from its corner at (80, 80), which keeps
    // the check away from the logo's edges.
    const std::uint8_t* centre = file.Pixel(80 + logo.width / 2, 80 + logo.height / 2);
    EXPECT_EQ(centre[0], 255);
    EXPECT_EQ(centre[1], 128);
    EXPECT_EQ(centre[2], 0);
    // PNG is lossless, so the decoded file can be compared byte for byte with the picture in
    // memory. A lossy format would need a tolerance.
    EXPECT_EQ(file.rgba, share().ScreenShotTex->rgba);
    const RgbaImage* shown = app_->graphics().Texture(share().shownTexture());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->rgba, file.rgba);
    ASSERT_NE(share().Picture->sprite(), nullptr);
    // The sprite must span the full texture width and pivot at its horizontal middle.
    EXPECT_FLOAT_EQ(share().Picture->sprite()->rect.width, 1080.0f);
    EXPECT_FLOAT_EQ(share().Picture->sprite()->pivot.x, 0.5f);
}

TEST_F(ShareWindowTest, ShareZoneBackAndCancelMoveThePictureAndButtons) {
    Snapshot();
    CaptureDemoApp::Click(*share().Btn_Share);
    EXPECT_FLOAT_EQ(PictureHeight(), capture::PICTURE_HEIGHT_SHARE_ZONE);
    EXPECT_FALSE(share().ButtonGrid->activeSelf());
    EXPECT_TRUE(share().Panel_share->activeSelf());
    EXPECT_TRUE(share().Btn_Back->gameObject().activeSelf());
    CaptureDemoApp::Click(*share().Btn_Back);
    EXPECT_FLOAT_EQ(PictureHeight(), capture::PICTURE_HEIGHT);
    EXPECT_TRUE(share().ButtonGrid->activeSelf());
    EXPECT_FALSE(share().Panel_share->activeSelf());

    // Counted while the window is still open, so the check below proves that closing it releases
    // exactly one texture, the preview.
    const std::size_t textures = app_->graphics().liveTextureCount();
    CaptureDemoApp::Click(*share().Btn_Retake);
    EXPECT_FALSE(share().gameObject().activeSelf());
    // Saving hid this button and showed the tip. Closing has to undo both, or the next opening
    // would begin in the saved state.
    EXPECT_TRUE(share().Btn_Save->gameObject().activeSelf());
    EXPECT_FALSE(share().Tip->activeSelf());
    EXPECT_EQ(share().ScreenShotTex, nullptr);
    EXPECT_EQ(app_->graphics().liveTextureCount(), textures - 1);
}

TEST_F(ShareWindowTest, SharingHandsOverThePngOnceAndSkipsTheUploadWhenTheToggleIsOff) {
    testsupport::ScopedLogCapture log;
    // A video preview first: its share would hand over the MP4.
    share().StartVideoShare(RgbaImage(720, 720, 1, 2, 3), "video");
    app_->Step(2);
    EXPECT_TRUE(share().isVideo);
    EXPECT_EQ(Tip(), "The video was successfully saved on your device.");
    CaptureDemoApp::Click(*share().Btn_Cancel);

    Snapshot();
    CaptureDemoApp::Click(*share().Btn_Share);
    CaptureDemoApp::Click(*share().Btn_ShareOther);
    ASSERT_TRUE(StepUntilLogged(log, "Share result: Shared, selected app: recorder"));
    const auto shared = app_->recordingShare().SharedFiles();
    // One entry means that neither the cancelled video nor a second hand-over of the picture
    // reached the share sheet.
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].path, app_->cacheFolder() / "shared img.png");
    // Compares decoded pixels, not file bytes, so the check does not depend on how the PNG was
    // compressed.
    EXPECT_EQ(app_->codec().Decode(shared[0].bytes).rgba, share().ScreenShotTex->rgba);
    // Back in the main view, the share button is spent until the window reopens.
    EXPECT_TRUE(share().ButtonGrid->activeSelf());
    EXPECT_FALSE(share().Btn_Share->interactable());
    // An absent upload leaves no event to wait for, so the app runs 30 more steps to give an
    // unwanted one the chance to appear.
    app_->Step(30);
    EXPECT_TRUE(ContentService::Get().PostNotes().empty());
    CaptureDemoApp::Click(*share().Btn_Cancel);
    EXPECT_TRUE(share().Btn_Share->interactable());
}

TEST_F(ShareWindowTest, VideoShareHandsOverTheSharedVideoFile) {
    // StartVideoShare is given only a preview picture, so the test puts the video file in the
    // cache folder itself. The temporary stream closes at the end of the statement, so the file is
    // complete before it is shared.
    std::ofstream(app_->cacheFolder() / "shared video.mp4") << "mp4 bytes";
    share().StartVideoShare(RgbaImage(720, 720, 1, 2, 3), "video");
    app_->Step(2);
    CaptureDemoApp::Click(*share().Btn_Share);
    CaptureDemoApp::Click(*share().Btn_ShareOther);
    ASSERT_TRUE(app_->StepUntil([&] { return !app_->recordingShare().SharedFiles().empty(); }, 10));
    EXPECT_EQ(
            app_->recordingShare().SharedFiles()[0].path, app_->cacheFolder() / "shared video.mp4");
    // The preview carries the small logo at (50, 50).
    EXPECT_EQ(share().ScreenShotTex->Pixel(50 + 50, 50 + 20)[1], 128);
    EXPECT_EQ(share().ScreenShotTex->Pixel(10, 10)[1], 2);
}

TEST_F(ShareWindowTest, UploadPostsTheCaptionAndEmptiesItWithoutLoggingTheForm) {
    // Full screen size: the base64 snapshot is megabytes, far beyond small form limits.
    testsupport::ScopedLogCapture log;
    // The service is shared between tests, so the new post is measured against the count before
    // the upload.
    const std::size_t before = ContentService::Get().PostNotes().size();
    Snapshot();
    // The ampersand and spaces have a meaning in form encoding. An unescaped "&" would end the
    // field there, and the stored text would be cut short.
    share().Input_Share->SetText("Sunny day & a big red ball");
    share().SendCopyToggle->SetIsOn(true);
    CaptureDemoApp::Click(*share().Btn_Share);
    CaptureDemoApp::Click(*share().Btn_ShareOther);
    ASSERT_TRUE(StepUntilLogged(log, "{\"result\":true}"));
    EXPECT_EQ(share().Input_Share->text(), "");
    const auto notes = ContentService::Get().PostNotes();
    ASSERT_EQ(notes.size(), before + 1);
    bool found = false;
    for (const auto& note : notes) {
        // Both fragments must be in the same note, so a caption stored with another asset does not
        // count. They are matched as plain text, including the space after each colon.
        found |= note.find("\"text\": \"Sunny day & a big red ball\"") != std::string::npos &&
                note.find("\"tokenEnwId\": \"asset-42\"") != std::string::npos;
    }
    EXPECT_TRUE(found);
    // The upload sends the login and the picture, so every line captured since the start of the
    // test is searched for traces of the form.
    for (const auto& line : log.sink().Lines()) {
        EXPECT_EQ(line.message.find(tools::DEMO_PASSWORD), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find("base64"), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find("tbMember"), std::string::npos) << line.message;
    }
}

TEST_F(ShareWindowTest, AnyServiceAnswerEmptiesTheCaptionAndATransportFailureKeepsIt) {
    MakeApp(120, 200);
    testsupport::ScopedLogCapture log;
    // The service refuses in its body: the transport succeeded, so the caption is emptied.
    session::GameManager::instance().loginPassword = "wrong";
    Snapshot();
    share().Input_Share->SetText("refused");
    share().SendCopyToggle->SetIsOn(true);
    CaptureDemoApp::Click(*share().Btn_Share);
    CaptureDemoApp::Click(*share().Btn_ShareOther);
    ASSERT_TRUE(StepUntilLogged(log, "invalid e-mail or password"));
    EXPECT_EQ(share().Input_Share->text(), "");
    // Closes the window and makes the share button usable again. Without it the next Snapshot
    // would find the window already active and not wait for the new one.
    CaptureDemoApp::Click(*share().Btn_Cancel);

    // No service at all: the error is logged and the caption stays.
    app_->core().settings().Set(session::SETTING_BASE_ADDRESS, std::string("http://127.0.0.1:1"));
    Snapshot();
    share().Input_Share->SetText("kept");
    share().SendCopyToggle->SetIsOn(true);
    CaptureDemoApp::Click(*share().Btn_Share);
    CaptureDemoApp::Click(*share().Btn_ShareOther);
    ASSERT_TRUE(app_->StepUntil(
            [&] { return log.sink().Count(platform::LogLevel::ERROR, "") > 0; }, 6000));
    EXPECT_EQ(share().Input_Share->text(), "kept");
}

TEST_F(ShareWindowTest, NoPostUsersDoNotUpload) {
    MakeApp(120, 200);
    testsupport::ScopedLogCapture log;
    const std::size_t before = ContentService::Get().PostNotes().size();
    // Set on the member record that MakeApp has just created. The toggle is switched on below, so
    // this flag is the one thing that holds the upload back.
    session::GameManager::instance().memberData->payload.user.isNoPost = true;
    Snapshot();
    share().SendCopyToggle->SetIsOn(true);
    CaptureDemoApp::Click(*share().Btn_Share);
    CaptureDemoApp::Click(*share().Btn_ShareOther);
    // The fragment stops before the outcome, so the wait ends on whatever result the share sheet
    // reports.
    ASSERT_TRUE(StepUntilLogged(log, "Share result:"));
    app_->Step(30);
    EXPECT_EQ(ContentService::Get().PostNotes().size(), before);
    // The fragment breaks off before the value, so it would match an accepted answer as well as a
    // refused one.
    EXPECT_FALSE(log.sink().Contains("{\"result\""));
}

TEST_F(ShareWindowTest, GalleryFailureShowsTheErrorText) {
    // A file where the album folder should be makes the save fail.
    std::filesystem::create_directories(app_->root() / "Pictures");
    std::ofstream(app_->root() / "Pictures" / "Orbisnap") << "not a folder";
    testsupport::ScopedLogCapture log;
    Snapshot();
    EXPECT_NE(Tip().find("failed to create album"), std::string::npos) << Tip();
}

TEST_F(ShareWindowTest, CopiedWindowPointsAtItsOwnObjects) {
    // The window is copied before any snapshot is taken, so the copy has no picture to bring
    // along.
    auto& copy = app_->scene().Instantiate(share().gameObject());
    auto* window = copy.GetComponent<capture::ShareWindow>();
    ASSERT_NE(window, nullptr);
    for (auto [mine, original] : {std::pair{window->Btn_Cancel, share().Btn_Cancel},
                 std::pair{window->Btn_ShareOther, share().Btn_ShareOther}}) {
        ASSERT_NE(mine, nullptr);
        // A different pointer with an equal name means the reference was moved to the matching
        // child of the copy. A pointer still equal to the original would make the copy's buttons
        // drive the first window.
        EXPECT_NE(mine, original);
        EXPECT_EQ(mine->gameObject().name(), original->gameObject().name());
    }
    EXPECT_NE(window->Panel_share, share().Panel_share);
    EXPECT_EQ(window->Watermark, share().Watermark);  // logos are shared pictures
    EXPECT_EQ(window->ScreenShotTex, nullptr);
}

}  // namespace
