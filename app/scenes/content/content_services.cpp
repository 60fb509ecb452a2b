// The platform services of the content screens, made from the engine's parts.
#include "app/scenes/content/content_services.h"

#include <exception>
#include <fstream>
#include <ostream>

#include "engine/io/audio/pulse_microphone.h"
#include "engine/io/secrets/memory_credential_store.h"
#include "engine/io/secrets/secret_service_credential_store.h"
#include "engine/io/video/ffmpeg_video_encoder.h"
#include "platform/gfx/image_codec.h"
#include "platform/gfx/unique_handles.h"
#include "session/content_settings.h"

namespace app::content {

// Makes the desktop services behind the content screens and lends them out as structs of
// references, so this object must outlive every screen that was given one. The constructor chooses
// the share sheet and the credential store once; the two service getters only bind what it chose,
// apart from the video encoders, which wait for the first capture request. The free functions
// prepare what surrounds the services: a core with its settings, a renderer tied to the frame
// loop, and a picture of the rendered screen on disk.
ContentServices::ContentServices(
        platform::SceneManager& scenes, std::ostream& out, CaptureMediaOptions media)
        : packages_(scenes),
          gallery_(media.gallery.value_or(
                  engine::io::ResolveMediaFolders(engine::core::ReadEnvironment))),
          microphone_(std::make_unique<engine::io::PulseMicrophone>()),
          rigs_(scenes) {
    // Exactly one of the two share sheets is made, and CaptureServices relies on that: when the
    // recording one is null it dereferences the desktop one unchecked.
    if (media.recordShares) {
        recordedShares_ = std::make_unique<engine::io::RecordingShareSheet>();
    } else {
        desktopShares_ = std::make_unique<engine::io::XdgShareSheet>();
    }
    auto keyring = std::make_unique<engine::io::SecretServiceCredentialStore>();
    // Both branches leave `credentials_` set, because ScreenServices dereferences it without a
    // check. With the in-memory store a remembered sign-in is gone when the process ends.
    if (keyring->IsAvailable()) {
        credentials_ = std::move(keyring);
    } else {
        out << "no Secret Service running: remembered sign-in kept in memory only" << std::endl;
        credentials_ = std::make_unique<engine::io::MemoryCredentialStore>();
    }
}

ContentServices::~ContentServices() = default;

ContentScreenServices ContentServices::ScreenServices(engine::core::CoreRuntime& core,
        platform::Files& files, platform::gfx::GraphicsDevice* device) {
    return ContentScreenServices{.settings = core.settings(),
            .files = files,
            .tasks = core.tasks(),
            .loop = core.loop(),
            .http = http_,
            .json = parser_,
            .credentials = *credentials_,
            .browser = browser_,
            .permissions = permissions_,
            .identity = identity_,
            .packages = packages_,
            .reader = reader_,
            .pictures = pictures_,
            .game = session::GameManager::instance(),
            .device = device,
            .microphone = nullptr};
}

capture_overlays::CaptureServices ContentServices::CaptureServices(engine::core::CoreRuntime& core,
        platform::Files& files, capture::CaptureGraphics& graphics) {
    // The encoders need the temporary folder, which is known only once a files service is passed
    // in. The first call fixes that folder; later calls reuse the same factory even when given
    // other files.
    if (!encoders_) {
        encoders_ = std::make_unique<engine::io::FfmpegVideoEncoderFactory>(
                files.TemporaryCachePath() / "encoder");
    }
    // The casts give both branches the common base type, which the conditional operator needs to
    // yield one reference.
    platform::ShareSheet& shares = recordedShares_
            ? static_cast<platform::ShareSheet&>(*recordedShares_)
            : static_cast<platform::ShareSheet&>(*desktopShares_);
    return capture_overlays::CaptureServices{.graphics = graphics,
            .codec = captureCodec_,
            .files = files,
            .gallery = gallery_,
            .shareSheet = shares,
            .http = http_,
            .settings = core.settings(),
            .tasks = core.tasks(),
            .loop = core.loop(),
            .microphone = *microphone_,
            .encoders = *encoders_,
            .game = session::GameManager::instance(),
            .identity = &identity_};
}

// Changes the core's own setting, so any later folder lookup through these settings sees the new
// folder too. The setting must be written before the folders are resolved from it.
engine::Expected<std::unique_ptr<engine::core::LocalFiles>> FilesIn(
        engine::core::CoreRuntime& core, const std::filesystem::path& folder) {
    // The folder settings are read when the files service is made: make a new one.
    core.settings().Set(engine::core::SETTING_PERSISTENT_DATA_PATH, folder.string());
    return engine::core::LocalFiles::Create(engine::core::ResolveAppFolders(core.settings()));
}

engine::Expected<ContentCore> MakeContentCore(int width, int height, const std::string& baseUrl,
        const std::filesystem::path& dataFolder) {
    engine::core::CoreOptions options;
    options.frameLoop.screenWidth = width;
    options.frameLoop.screenHeight = height;
    ContentCore made;
    ASSIGN_OR_RETURN(made.core, engine::core::CoreRuntime::Create(options));
    // With an empty folder `movedFiles` is left as it was default-made, and the core's folder
    // setting is not touched.
    if (!dataFolder.empty()) {
        ASSIGN_OR_RETURN(made.movedFiles, FilesIn(*made.core, dataFolder));
    }
    session::DeclareContentSettings(made.core->settings());
    // Set after the content settings are declared, so the caller's address is the last value
    // written.
    made.core->settings().Set(session::SETTING_BASE_ADDRESS, baseUrl);
    return made;
}

engine::Expected<std::unique_ptr<engine::render::GfxSceneRenderer>> AttachContentRenderer(
        engine::gfx::gl::GlDevice& device, platform::SceneManager& scenes,
        const engine::ui::FreeTypeTextMeasurer* text, platform::FrameLoop& loop) {
    std::unique_ptr<engine::render::GfxSceneRenderer> renderer;
    // A failed creation returns here, before the device or renderer is attached to the loop or the
    // lighting changes.
    ASSIGN_OR_RETURN(renderer, engine::render::GfxSceneRenderer::Create(device, scenes, text));
    device.AttachFrameLoop(loop);
    renderer->Attach(loop);
    platform::gfx::Lighting lighting;
    // The length is about 0.99 (the squares add up to 0.9725), so this is close to a unit vector
    // but not exactly one.
    lighting.direction = {-0.35f, -0.6f, 0.7f};  // from above, over the viewer's shoulder
    lighting.ambient = {0.35f, 0.35f, 0.38f, 1.0f};
    device.SetLighting(lighting);
    return renderer;
}

// Returns an empty string on success and otherwise a message, also for standard exceptions thrown
// while capturing.
std::string WriteRenderedScreen(
        engine::gfx::gl::GlDevice& device, const std::filesystem::path& path) {
    try {
        const int width = device.ScreenWidth(), height = device.ScreenHeight();
        platform::gfx::UniqueTexture copy(
                device, device.CreateTexture(platform::gfx::TextureDesc::Texture(width, height)));
        // The empty handle selects the screen itself as the copy's source, so the target that was
        // active is kept and put back afterwards.
        const platform::gfx::TextureHandle previous = device.ActiveRenderTarget();
        device.SetRenderTarget({});
        device.CopyActiveTargetRect({0, 0, width, height}, copy.get());
        device.SetRenderTarget(previous);
        // Encoding comes before the file is opened, since opening truncates it: a failed encode
        // leaves an earlier picture at `path` intact.
        auto png = engine::io::EncodePng(platform::gfx::ReadImage(device, copy.get()));
        if (!png.ok()) return png.status().message();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png->data()),
                static_cast<std::streamsize>(png->size()));
        if (!out) return "failed to write " + path.string();
    } catch (const std::exception& e) {
        return std::string("failed to capture the screen: ") + e.what();
    }
    return "";
}

}  // namespace app::content
