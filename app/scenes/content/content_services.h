// The platform services of the content screens, made from the engine's parts.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/scenes/capture_overlays/capture_overlays.h"
#include "app/scenes/content/content_scenes.h"
#include "capture/image_codec_picture_codec.h"
#include "engine/core/core_runtime.h"
#include "engine/core/local_files.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/io/codecs/image_codecs.h"
#include "engine/io/gallery/xdg_gallery.h"
#include "engine/io/http/curl_http_client.h"
#include "engine/io/json/nlohmann_json_parser.h"
#include "engine/io/packages/codec_picture_decoder.h"
#include "engine/io/packages/glb_package_reader.h"
#include "engine/io/packages/scene_package_loader.h"
#include "engine/io/share/xdg_share_sheet.h"
#include "engine/io/system/desktop_permissions.h"
#include "engine/io/system/xdg_browser.h"
#include "engine/render/gfx_scene_renderer.h"
#include "engine/rig/constraint_rig_service.h"
#include "engine/ui/freetype_text_measurer.h"
#include "platform/credentials.h"
#include "platform/microphone.h"
#include "platform/video_encoder.h"

namespace app::content {

/// Where the capture windows' gallery and shares go.
struct CaptureMediaOptions {
    /// Gallery albums go under these folders; unset: the user's XDG pictures and videos.
    std::optional<engine::io::MediaFolders> gallery;
    /// Shares are kept by a recording target that answers at once (headless runs) instead of
    /// going to the desktop's default handler.
    bool recordShares = false;
};

/// Owns what the content and AR screens use beyond the engine core: the HTTP client, JSON
/// parser, credential store (the desktop's Secret Service, or memory when none runs — said on
/// `out`), browser, permissions, platform identity, content packages loaded into `scenes`, the
/// package and picture decoders, and the capture windows' gallery, share sheet, microphone and
/// video encoders, and the rig service of `scenes`. Main thread; `scenes` must outlive the
/// services, and the services the screens.
class ContentServices {
public:
    ContentServices(
            platform::SceneManager& scenes, std::ostream& out, CaptureMediaOptions media = {});
    ~ContentServices();
    ContentServices(const ContentServices&) = delete;
    ContentServices& operator=(const ContentServices&) = delete;

    engine::io::ScenePackageLoader& packages() { return packages_; }
    engine::io::PngJpegCodec& codec() { return codec_; }
    engine::rig::ConstraintRigService& rigs() { return rigs_; }

    /// Evaluates the scene's rigs every frame of `loop` (after LateUpdate, before rendering);
    /// `loop` must outlive the services.
    void Attach(platform::FrameLoop& loop) { rigs_.Attach(loop); }

    /// What the content scenes are given: these services, the core's, `files` (the core's or
    /// one that replaces them) and the renderer's `device` (null when nothing renders).
    ContentScreenServices ScreenServices(engine::core::CoreRuntime& core, platform::Files& files,
            platform::gfx::GraphicsDevice* device);

    /// What the share and record windows are given: these services, the core's, `files` and
    /// the screen reader `graphics` (which must outlive the scenes). The encoders write into
    /// `files`' temporary cache folder.
    capture_overlays::CaptureServices CaptureServices(engine::core::CoreRuntime& core,
            platform::Files& files, capture::CaptureGraphics& graphics);

    /// The recording share target (null when shares go to the desktop).
    engine::io::RecordingShareSheet* recordedShares() { return recordedShares_.get(); }

private:
    // The decoders run on the HTTP client's network thread: they outlive the client.
    engine::io::GlbPackageReader reader_;
    engine::io::PngJpegCodec codec_;
    engine::io::CodecPictureDecoder pictures_{codec_};
    engine::io::CurlHttpClient http_;
    engine::io::NlohmannJsonParser parser_;
    engine::io::XdgBrowser browser_;
    engine::io::DesktopPermissions permissions_;
    engine::io::BuildPlatformIdentity identity_;
    engine::io::ScenePackageLoader packages_;
    std::unique_ptr<platform::CredentialStore> credentials_;
    capture::ImageCodecPictureCodec captureCodec_{codec_};
    engine::io::XdgGallery gallery_;
    std::unique_ptr<engine::io::RecordingShareSheet> recordedShares_;
    std::unique_ptr<engine::io::XdgShareSheet> desktopShares_;
    std::unique_ptr<platform::Microphone> microphone_;
    std::unique_ptr<platform::VideoEncoderFactory> encoders_;
    engine::rig::ConstraintRigService rigs_;
};

/// Points the app's remembered settings at `folder` (a scratch folder keeps the user's own
/// untouched): returns the files service to use, or the reason it failed.
engine::Expected<std::unique_ptr<engine::core::LocalFiles>> FilesIn(
        engine::core::CoreRuntime& core, const std::filesystem::path& folder);

/// The engine core of the content screens, with the files they use.
struct ContentCore {
    std::unique_ptr<engine::core::CoreRuntime> core;
    /// Files kept in the data folder asked for, else null (the core's files are used).
    std::unique_ptr<engine::core::LocalFiles> movedFiles;

    platform::Files& files() const {
        if (movedFiles) return *movedFiles;
        return core->files();
    }
};

/// The core for a `width` × `height` screen with the content service at `baseUrl` in its
/// settings and, when `dataFolder` is not empty, the remembered data kept there. Main thread.
engine::Expected<ContentCore> MakeContentCore(
        int width, int height, const std::string& baseUrl, const std::filesystem::path& dataFolder);

/// The scene renderer of the content screens: draws `scenes` on `device` with their lighting,
/// attached (with the device) to `loop`. `text` may be null; everything must outlive it.
engine::Expected<std::unique_ptr<engine::render::GfxSceneRenderer>> AttachContentRenderer(
        engine::gfx::gl::GlDevice& device, platform::SceneManager& scenes,
        const engine::ui::FreeTypeTextMeasurer* text, platform::FrameLoop& loop);

/// Writes the screen as `device`'s last frame rendered it into a PNG file at `path`; returns
/// "" or the reason it failed.
std::string WriteRenderedScreen(
        engine::gfx::gl::GlDevice& device, const std::filesystem::path& path);

}  // namespace app::content
