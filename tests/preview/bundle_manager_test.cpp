// The preview screen over real HTTP: AR types, package walk, materials, reference picture.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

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

// Serves the sample packages on its own loopback port:
//   /held/NAME   answered only once the test releases it, so that the screen can be seen
//                while its download is still running;
//   /away/NAME   a redirect to /direct/NAME under the host name "localhost";
//   /direct/NAME the package at once;
//   /oversized   announces one byte more than the package cap.
class PackageSource {
public:
    // Handlers are registered first, then the port is bound, and only then does the thread start
    // listening. The port is therefore known to Url() as soon as the constructor returns. The
    // closing wait matters for the destructor: stopping a server that is not yet running has no
    // effect, and the join would then wait for ever.
    PackageSource() {
        // Captures nothing, so the handlers can hold copies of it. The first capture group of the
        // route is the file name: /direct/lantern.glb reads lantern.glb from the sample folder,
        // anew for each request.
        auto serve = [](const httplib::Request& request, httplib::Response& response) {
            const auto path =
                    SampleServer::Get().root() / "packages" / "android" / request.matches[1].str();
            std::ifstream in(path, std::ios::binary);
            response.set_content(
                    std::string(std::istreambuf_iterator<char>(in), {}), "model/gltf-binary");
        };
        server_.Get(R"(/held/([a-z]+\.glb))",
                [this, serve](const httplib::Request& q, httplib::Response& r) {
                    {
                        // Blocks the server's worker thread, not the test. The surrounding braces
                        // release the lock before the file is read and sent, so Release() is not
                        // kept waiting by a transfer.
                        std::unique_lock lock(mutex_);
                        released_.wait(lock, [this] { return releases_ > 0 || stopping_; });
                        // A wake-up caused by stopping may find the count at zero, and taking one
                        // off then would make it negative.
                        if (releases_ > 0) --releases_;
                    }
                    serve(q, r);
                });
        server_.Get(R"(/direct/([a-z]+\.glb))", serve);
        server_.Get(
                R"(/away/([a-z]+\.glb))", [this](const httplib::Request& q, httplib::Response& r) {
                    r.set_redirect(OtherHost() + "/direct/" + q.matches[1].str());
                });
        server_.Get("/oversized", [](const httplib::Request&, httplib::Response& r) {
            // The length is announced in the header while the body is produced on demand, so the
            // test needs no buffer of the full size.
            r.set_content_provider(preview::MAX_PACKAGE_BYTES + 1, "model/gltf-binary",
                    [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                        // Pieces are at most 64 KiB, that is 65536 bytes; the minimum shortens the
                        // last one so that the body does not run past the announced length.
                        const std::string piece(std::min<std::size_t>(length, 64 << 10), 'x');
                        return sink.write(piece.data(), piece.size());
                    });
        });
        // One request per connection: stopping never waits for an idle kept-alive one.
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Held requests are let go before the server is stopped. A handler still waiting for a release
    // would keep its worker thread busy, and the join would not return.
    ~PackageSource() {
        {
            // The flag changes under the mutex, so a handler cannot check it, miss the
            // notification and then go to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    /// The same server under another host name.
    std::string OtherHost() const { return "http://localhost:" + std::to_string(port_); }
    /// Lets one held answer go.
    void Release() {
        {
            std::lock_guard lock(mutex_);
            ++releases_;
        }
        released_.notify_all();
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    // Releases granted but not yet used, guarded by mutex_. Because they are counted, one given
    // before its request arrives is not lost.
    int releases_ = 0;
    bool stopping_ = false;
};

// Drives the real screen through the session: Open() fills the session with an asset and loads the
// scene, WaitUntilSettled() steps frames until the download has ended either way, and the tests
// then read the buttons, the status text and the session. One test may call Open() several times
// within the same running app.
class BundleManagerTest : public ::testing::Test {
protected:
    /// Opens the preview of an asset with this AR type and package (a file of the sample
    /// server, or an absolute address). `listed` adds a second asset whose preview picture
    /// has that address.
    void Open(const std::string& arType, const std::string& package,
            const std::string& name = "Asset", const std::string& listed = "") {
        // The session is a single shared instance, so whatever a test puts there outlives the
        // screen and even the test.
        auto& session = session::GameManager::instance();
        auto data = std::make_shared<session::MemberData>();
        data->result = true;
        session::Assets asset;
        asset.tokenName = name;
        asset.tokenArType = arType;
        // For example, "lantern.glb" becomes the sample server's base followed by
        // /packages/android/lantern.glb, while an address from PackageSource is used as it stands.
        asset.tokenArFile_Android = package.starts_with("http")
                ? package
                : SampleServer::Get().base() + "/packages/android/" + package;
        data->payload.assets.push_back(asset);
        if (!listed.empty()) {
            session::Assets other;
            other.tokenPreviewImg = listed;
            data->payload.assets.push_back(other);
        }
        session.memberData = data;
        // Points at the first asset but shares ownership of the whole answer, so the asset cannot
        // outlive its vector. It has to be made after the last push_back, since growing the vector
        // would move the asset and leave the pointer dangling.
        session.loadedAssets = std::shared_ptr<session::Assets>(data, &data->payload.assets[0]);
        session.loadURL = session.loadedAssets->tokenArFile_Android;
        // The harness is started once per test; later calls load the scene again and step two
        // frames to let it come up.
        if (started_) {
            app_.scene.LoadScene("Scenes/Glue");
            app_.Step(2);
        } else {
            app_.Start("Scenes/Glue");
            started_ = true;
        }
        // Looked up after every load, because the pointer from an earlier load belongs to a scene
        // that has been replaced.
        manager_ = app_.Find<preview::BundleManager>("BundleManager");
        ASSERT_NE(manager_, nullptr);
    }
    // The Default button serves as the sign of success: the tests find it enabled after a load and
    // disabled after a failed one.
    bool Loaded() const { return manager_->Btn_Default->interactable(); }
    /// Steps until the model is shown or the status line says why not.
    void WaitUntilSettled() {
        // An empty status line alone does not count as settled, since it may also mean that no
        // progress has been reported yet. A failed assertion leaves only this helper, so the
        // calling test goes on and needs checks of its own.
        ASSERT_TRUE(app_.StepUntil([this] {
            return Loaded() ||
                    (!manager_->DebugText->text().empty() &&
                            manager_->DebugText->text().find("Loading") == std::string::npos);
        }));
        app_.Step();
    }
    static bool Shown(platform::ui::Button* button) { return button->gameObject().activeSelf(); }
    // Reads the turn of the pivot about the vertical axis in degrees. The conversion goes through
    // a quaternion, so full turns are lost and angles that differ by 360 look the same.
    float TurnDegrees() const {
        const platform::Quaternion q = manager_->subObj()->transform().localRotation();
        return platform::ToEulerDegrees(q).y;
    }

    ContentScreenHarness app_;
    // Not owned: it belongs to the loaded scene and is replaced by each Open().
    preview::BundleManager* manager_ = nullptr;
    bool started_ = false;
};

TEST(LoadingTextTest, ShowsWholePercentsRoundedDown) {
    // 0.426 is 42.6 percent and shows as 42. Rounding down also keeps 99.9 percent from showing as
    // 100 before the download is complete, and a negative progress shows as 0.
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
    // Shared by all cases. Each pass makes one held request and gives one release, so the count is
    // back at zero for the next; a spare release would let the next package through before its
    // buttons were checked.
    PackageSource source;
    // The type with spaces around it shows that the text is trimmed before it is read as a number.
    for (const Case c : {Case{"1", true, false, false}, Case{"3", true, false, false},
                 Case{"2", true, true, false}, Case{" 4 ", true, true, false},
                 Case{"5", false, false, true}}) {
        SCOPED_TRACE(c.type);
        // The package is held back until the buttons have been looked at while it loads.
        Open(c.type, source.Url("/held/lantern.glb"));
        EXPECT_EQ(Shown(manager_->Btn_ARFP), c.plane);
        EXPECT_EQ(Shown(manager_->Btn_ARIT), c.image);
        EXPECT_EQ(Shown(manager_->Btn_ARBT), c.body);
        EXPECT_FALSE(Shown(manager_->Btn_AR));
        EXPECT_FALSE(manager_->Btn_Rotate->interactable());
        // Leaving must be possible while the download is still running, although turning the model
        // is not.
        EXPECT_TRUE(manager_->Btn_Cancel->interactable());
        EXPECT_NE(manager_->DebugText->text().find("Loading"), std::string::npos)
                << manager_->DebugText->text();
        source.Release();
        WaitUntilSettled();
        EXPECT_TRUE(Loaded());
        EXPECT_FALSE(Shown(manager_->Btn_AR));  // enabled but never shown
    }
}

TEST_F(BundleManagerTest, ANonIntegerArTypeShowsNoModeAndDownloadsNothing) {
    Open("two", "lantern.glb");
    // A fixed number of frames, because the status line stays empty here and WaitUntilSettled()
    // would find nothing to wait for. It also gives a download started by mistake time to show
    // itself.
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
    // The session keeps the template, while the pivot below carries a child of the same name.
    EXPECT_TRUE(session.loadModel->isTemplate());
    EXPECT_EQ(manager_->NameTxet->text(), "Brass Lantern");
    EXPECT_EQ(manager_->DebugText->text(), "");
    ASSERT_EQ(manager_->subObj()->transform().childCount(), 1u);
    EXPECT_EQ(manager_->subObj()->transform().GetChild(0).gameObject().name(), "Lantern");
    // Orange marks the button while the model turns; after the click below it is white and the
    // model stands still.
    EXPECT_EQ(manager_->Btn_Rotate->gameObject().GetComponent<platform::ui::Image>()->color(),
            platform::Color(1.0f, 128.0f / 255.0f, 0.0f, 1.0f));

    // 20 degrees per second of frame time, starting from the 180 degree turn of the load.
    manager_->GoDefault();
    // Waiting for the load has already turned the model by some unknown amount, so GoDefault()
    // first brings it back to 180. Thirty frames of 0.1 s are 3 s, which at 20 degrees per second
    // add 60 and give 240.
    app_.Step(30, 0.1f);
    EXPECT_NEAR(TurnDegrees(), std::fmod(180.0f + 60.0f, 360.0f), 0.05f);
    ContentScreenHarness::Click(*manager_->Btn_Rotate);
    EXPECT_EQ(manager_->Btn_Rotate->gameObject().GetComponent<platform::ui::Image>()->color(),
            platform::Color(1.0f, 1.0f, 1.0f, 1.0f));
    // Another second would add 20 degrees if the model were still turning, so an unchanged 240
    // proves the pause.
    app_.Step(10, 0.1f);
    EXPECT_NEAR(TurnDegrees(), 240.0f, 0.05f);
    // Changed by hand so that the reset has a scale to restore as well as an angle.
    manager_->BaseObject->transform().SetLocalScale({2, 2, 2});
    ContentScreenHarness::Click(*manager_->Btn_Default);
    EXPECT_NEAR(TurnDegrees(), 180.0f, 0.05f);
    EXPECT_EQ(manager_->BaseObject->transform().localScale(), platform::Vector3(1, 1, 1));

    // The session's reference empties when the package loader destroys the model.
    app_.packages->UnloadAllPackages();
    app_.Step();
    EXPECT_EQ(session.loadModel, nullptr);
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
        // The Default button goes to 180 degrees for both types, even for the one that was loaded
        // without a turn.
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
    // Four bytes per pixel, 1048576 in all: the pixels can be read from memory.
    EXPECT_EQ(session.xRReferenceImage->rgba.size(), 512u * 512u * 4u);
    const auto kept = session.xRReferenceImage;

    // Going back unloads the poster package, so the check at the end also shows that the picture
    // outlives the package it came from.
    ContentScreenHarness::Click(*manager_->Btn_Cancel);
    app_.Step(2);
    Open("1", "lantern.glb");
    WaitUntilSettled();
    // Compares the pointers: it must be the very same picture, not a new one with equal content.
    EXPECT_EQ(session.xRReferenceImage, kept);
}

TEST_F(BundleManagerTest, APackageWithTwoModelsShowsTheLaterOne) {
    Open("4", "twins.glb", "Twin Blocks");
    WaitUntilSettled();
    auto& session = session::GameManager::instance();
    ASSERT_NE(session.loadModel, nullptr);
    EXPECT_EQ(session.loadModel->name(), "TwinB");
    // The title comes from the asset's name in the session, not from the model inside the package.
    EXPECT_EQ(manager_->NameTxet->text(), "Twin Blocks");
}

TEST_F(BundleManagerTest, CharacterPartsGetTheStandardShaderAndTheirTexturesFromThePackage) {
    // Set up before Open(), since the messages checked below are logged during the load.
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
    // A missing slot makes at() throw and so fails the test. For the visor below the absence is
    // expected, which is why count() is used there.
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
    // Parts that fail or are skipped do not stop the load as a whole.
    EXPECT_TRUE(Loaded());
}

TEST_F(BundleManagerTest, AMissingPackageShowsTheErrorTextAndKeepsTheModesOff) {
    testsupport::ScopedLogCapture capture;
    Open("1", "missing.glb");
    WaitUntilSettled();
    EXPECT_FALSE(Loaded());
    EXPECT_NE(manager_->DebugText->text().find("404"), std::string::npos)
            << manager_->DebugText->text();
    // The text shown to the user must also be in the log, word for word.
    EXPECT_TRUE(capture.sink().Contains(manager_->DebugText->text()));
    EXPECT_EQ(session::GameManager::instance().loadModel, nullptr);
}

TEST_F(BundleManagerTest, ATruncatedPackageShowsTheReadersText) {
    const auto whole = tools::MakeLanternPackage();
    // Writes only the first half of a valid package. The stream closes at the end of the
    // statement, so the server finds the complete half when the screen asks for it.
    std::ofstream(
            SampleServer::Get().root() / "packages" / "android" / "half.glb", std::ios::binary)
            .write(reinterpret_cast<const char*>(whole.data()),
                    static_cast<std::streamsize>(whole.size() / 2));
    Open("1", "half.glb");
    WaitUntilSettled();
    EXPECT_FALSE(Loaded());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(manager_->DebugText->text().rfind("failed to read content package", 0), 0u)
            << manager_->DebugText->text();
}

TEST_F(BundleManagerTest, RedirectsLeadOnlyToTheSameHostOrToAnAddressTheAnswerListed) {
    PackageSource source;
    Open("1", source.Url("/away/lantern.glb"));
    WaitUntilSettled();
    EXPECT_FALSE(Loaded());
    EXPECT_NE(manager_->DebugText->text().find("redirect"), std::string::npos)
            << manager_->DebugText->text();
    EXPECT_EQ(session::GameManager::instance().loadModel, nullptr);

    // The answer lists an address on the other host: the redirect may go there.
    Open("1", source.Url("/away/lantern.glb"), "Asset", source.OtherHost() + "/media/preview.png");
    // The listed picture shares only the host and port with the redirect's target; its path is a
    // different one.
    WaitUntilSettled();
    EXPECT_TRUE(Loaded()) << manager_->DebugText->text();
}

TEST_F(BundleManagerTest, APackageOverTheCapIsRefusedBeforeItArrives) {
    PackageSource source;
    Open("1", source.Url("/oversized"));
    WaitUntilSettled();
    EXPECT_FALSE(Loaded());
    // Compared in full, so a change to the wording of this message has to be made here too.
    EXPECT_EQ(manager_->DebugText->text(), "response body too large");
}

TEST_F(BundleManagerTest, BackUnloadsThePackageAndReturnsToTheCatalogue) {
    Open("1", "lantern.glb");
    WaitUntilSettled();
    // Without this check, the zero after going back could also mean that nothing had ever been
    // loaded.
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
    // Read without stepping a frame, so the notice has to be set within the call itself.
    EXPECT_EQ(manager_->DebugText->text(), "Pose detection program\nis loading...");
}

}  // namespace
