// A headless app for the content screens: engine core, scene runtime, real HTTP against the
// sample content server on loopback, and fakes for browser, permissions and platform.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/content_server/content_server.h"
#include "app/package_generator/sample_content.h"
#include "app/scenes/content/content_scenes.h"
#include "engine/core/core_runtime.h"
#include "engine/io/codecs/image_codecs.h"
#include "engine/io/http/curl_http_client.h"
#include "engine/io/json/nlohmann_json_parser.h"
#include "engine/io/packages/codec_picture_decoder.h"
#include "engine/io/packages/glb_package_reader.h"
#include "engine/io/packages/scene_package_loader.h"
#include "engine/io/secrets/memory_credential_store.h"
#include "engine/scene/scene_runtime.h"
#include "engine/ui/freetype_text_measurer.h"
#include "platform/browser.h"
#include "platform/permissions.h"
#include "platform/platform_identity.h"
#include "platform/ui/input_field.h"
#include "platform/ui/selectable.h"
#include "platform/ui/toggle.h"
#include "session/content_settings.h"
#include "session/game_manager.h"
#include "session/hyper_link.h"
#include "tests/support/fake_permissions.h"

namespace testsupport {

class FakeBrowser final : public platform::Browser {
public:
    void OpenUrl(const std::string& url) override { opened.push_back(url); }
    std::vector<std::string> opened;
};

class FakePlatformIdentity final : public platform::PlatformIdentity {
public:
    platform::RuntimePlatform Current() const override { return current; }
    platform::RuntimePlatform current = platform::RuntimePlatform::OTHER;
};

/// The sample content tree and server, shared by the tests of one executable. Made on first
/// use; the test environment below stops it (joining its threads) before the executable ends.
class SampleServer {
public:
    static SampleServer& Get() {
        if (!Instance()) Instance().reset(new SampleServer());
        return *Instance();
    }
    static void Shutdown() { Instance().reset(); }
    ~SampleServer() {
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::filesystem::path& root() const { return root_; }
    std::string base() const { return server_->BaseAddress(); }

private:
    SampleServer() {
        root_ = std::filesystem::temp_directory_path() /
                ("orbisnap-content-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        tools::WriteSampleContent(root_);
        tools::ContentServer::Options options;
        options.root = root_;
        server_ = std::make_unique<tools::ContentServer>(options);
        server_->Start();
    }
    static std::unique_ptr<SampleServer>& Instance() {
        static std::unique_ptr<SampleServer> instance;
        return instance;
    }
    std::filesystem::path root_;
    std::unique_ptr<tools::ContentServer> server_;
};

class SampleServerEnvironment final : public ::testing::Environment {
public:
    void TearDown() override { SampleServer::Shutdown(); }
};

inline const bool SAMPLE_SERVER_ENVIRONMENT_REGISTERED =
        (::testing::AddGlobalTestEnvironment(new SampleServerEnvironment), true);

/// One app run. Each harness has its own data folder unless `dataFolder` is given (to see a
/// second start of the screen with what the first one remembered).
class ContentScreenHarness {
public:
    explicit ContentScreenHarness(std::optional<std::filesystem::path> dataFolder = std::nullopt,
            int screenWidth = 1080, int screenHeight = 1920) {
        static int runs = 0;
        folder_ = std::filesystem::temp_directory_path() /
                ("orbisnap-screens-" + std::to_string(::getpid()) + "-" + std::to_string(runs++));
        std::filesystem::create_directories(folder_);
        dataFolder_ = dataFolder ? *dataFolder : folder_ / "data";
        const auto settingsPath = folder_ / "settings.json";
        std::ofstream(settingsPath)
                << "{\"files\": {\"persistentDataPath\": \"" << dataFolder_.string()
                << "\", \"temporaryCachePath\": \"" << (folder_ / "cache").string()
                << "\", \"streamingAssetsPath\": \"" << (folder_ / "assets").string() << "\"}}";
        engine::core::CoreOptions options;
        options.settingsPath = settingsPath;
        options.workerThreads = 2;
        options.frameLoop.screenWidth = screenWidth;
        options.frameLoop.screenHeight = screenHeight;
        auto core = engine::core::CoreRuntime::Create(options);
        EXPECT_TRUE(core.ok()) << core.status().message();
        core_ = std::move(core).value();
        session::DeclareContentSettings(core_->settings());
        core_->settings().Set(session::SETTING_BASE_ADDRESS, SampleServer::Get().base());

        auto measurer = engine::ui::FreeTypeTextMeasurer::Create(
                engine::ui::FreeTypeTextMeasurer::DejaVuSans());
        EXPECT_TRUE(measurer.ok());
        measurer_ = std::move(measurer).value();
        packages = std::make_unique<engine::io::ScenePackageLoader>(scene);

        // The labels measure their text through the scene's measurer.
        scene.SetContext(core_->SceneContextWith(measurer_.get()));

        auto& loop = core_->loop();
        for (auto phase : {platform::FramePhase::UPDATE, platform::FramePhase::LATE_UPDATE,
                     platform::FramePhase::AFTER_RENDER}) {
            loop.AddPhaseCallback(phase, [this, phase] { scene.RunPhase(phase); });
        }
        // Each scene gets the services set at the time it is built (tests swap some in).
        scene.RegisterScene("Scenes/Main", [this](platform::SceneManager& s) {
            app::content::BuildMainScene(s, ScreenServices());
        });
        scene.RegisterScene("Scenes/Asset", [this](platform::SceneManager& s) {
            app::content::BuildAssetScene(s, ScreenServices());
        });
        scene.RegisterScene("Scenes/Glue", [this](platform::SceneManager& s) {
            app::content::BuildGlueScene(s, ScreenServices());
        });
        session::MyClass::Register(loop);
        session::GameManager::instance().ResetForTest();
    }

    ~ContentScreenHarness() {
        packages->UnloadAllPackages();
        core_->loop().StepFrame(0.0f);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    void Start(const std::string& scenePath) {
        ASSERT_TRUE(scene.LoadSceneNow(scenePath).ok());
        core_->loop().NotifyFirstSceneLoaded();
        Step();
    }

    void Step(int frames = 1, float deltaTime = 1.0f / 60.0f) {
        for (int i = 0; i < frames; ++i) core_->loop().StepFrame(deltaTime);
    }

    /// Steps frames until `done` holds (real time passes between them for the network).
    bool StepUntil(const std::function<bool()>& done, double seconds = 20.0) {
        const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    template <typename T>
    T* Find(const std::string& objectName) const {
        platform::GameObject* object = scene.FindObject(objectName);
        return object ? object->GetComponent<T>() : nullptr;
    }

    static void Click(platform::ui::Button& button) {
        platform::ui::PointerEventData data;
        button.OnPointerClick(data);
    }
    static void Click(platform::ui::Toggle& toggle) {
        platform::ui::PointerEventData data;
        toggle.OnPointerClick(data);
    }
    static void Type(platform::ui::InputField& field, const std::string& text) {
        field.ActivateInputField();
        field.SetText("");
        field.ProcessTyping(text);
        field.DeactivateInputField();
    }

    /// What the next scene built gets.
    app::content::ContentScreenServices ScreenServices() {
        return app::content::ContentScreenServices{.settings = core_->settings(),
                .files = core_->files(),
                .tasks = core_->tasks(),
                .loop = core_->loop(),
                .http = http,
                .json = parser,
                .credentials = credentialStore ? *credentialStore : credentials,
                .browser = browser,
                .permissions = permissions,
                .identity = identity,
                .packages = *packages,
                .reader = reader,
                .pictures = pictures,
                .game = session::GameManager::instance(),
                .device = device,
                .microphone = microphone};
    }

    const std::filesystem::path& dataFolder() const { return dataFolder_; }
    engine::core::CoreRuntime& core() { return *core_; }
    /// Gives the scene's components `device` as well (null: none); it must outlive the scene.
    void GiveSceneGraphicsDevice(platform::gfx::GraphicsDevice* graphics) {
        scene.SetContext(core_->SceneContextWith(measurer_.get(), graphics));
    }

    // Declared first: destroyed last, after the screens that use them.
    // The decoders run on the HTTP client's network thread: they outlive the client.
    engine::io::GlbPackageReader reader;
    engine::io::PngJpegCodec codec;
    engine::io::CodecPictureDecoder pictures{codec};
    engine::io::CurlHttpClient http;
    engine::io::NlohmannJsonParser parser;
    engine::io::MemoryCredentialStore credentials;
    FakeBrowser browser;
    FakePermissions permissions;
    FakePlatformIdentity identity;
    /// Set before a scene is built to hand its screens another credential store, a graphics
    /// device or a microphone (none by default; the store defaults to `credentials`).
    platform::CredentialStore* credentialStore = nullptr;
    platform::gfx::GraphicsDevice* device = nullptr;
    platform::Microphone* microphone = nullptr;

private:
    std::unique_ptr<engine::core::CoreRuntime> core_;
    std::unique_ptr<engine::ui::FreeTypeTextMeasurer> measurer_;

public:
    engine::scene::SceneRuntime scene;
    std::unique_ptr<engine::io::ScenePackageLoader> packages;

private:
    std::filesystem::path folder_;
    std::filesystem::path dataFolder_;
};

}  // namespace testsupport
