// The share window: shows a capture with the logo, saves it to the gallery, shares it and
// uploads it as a post.
#pragma once

#include <memory>
#include <string>

#include "capture/capture_graphics.h"
#include "capture/rgba_image.h"
#include "platform/files.h"
#include "platform/gallery.h"
#include "platform/http.h"
#include "platform/scene/component.h"
#include "platform/settings.h"
#include "platform/share_sheet.h"
#include "platform/tasks.h"
#include "platform/ui/ui_types.h"
#include "session/game_manager.h"

namespace platform {
class GameObject;
namespace ui {
class Button;
class Image;
class InputField;
class Text;
class Toggle;
}  // namespace ui
}  // namespace platform

namespace capture {

/// Gallery album of every capture.
inline constexpr const char* GALLERY_ALBUM = "Orbisnap";
/// Files in the temporary cache folder.
inline constexpr const char* SHARED_IMAGE_FILE = "shared img.png";
inline constexpr const char* SHARED_VIDEO_FILE = "shared video.mp4";
/// Picture heights (UI units): normal, and while the share zone is open.
inline constexpr float PICTURE_HEIGHT = 1440.0f;
inline constexpr float PICTURE_HEIGHT_SHARE_ZONE = 870.0f;

/// What the share window uses; every service must outlive the window.
struct ShareWindowContext {
    capture::CaptureGraphics& graphics;
    capture::PictureCodec& codec;
    platform::Files& files;
    platform::Gallery& gallery;
    platform::ShareSheet& shareSheet;
    platform::HttpClient& http;
    platform::Settings& settings;
    platform::TaskScheduler& tasks;
    /// the session object the screen reads and fills
    session::GameManager& game;
};

/// The overlay that every AR screen opens after a capture. The window's object stays inactive
/// until StartPicShare or StartVideoShare. Scene references are set up with the scene and must
/// live as long as the window. It uses what its ShareWindowContext
/// hands it. Main thread only; the gallery save, share and upload are frame tasks that end with the
/// window's object.
class ShareWindow : public platform::Cloneable<ShareWindow> {
public:
    platform::ui::Button* Btn_Back = nullptr;
    platform::ui::Button* Btn_Cancel = nullptr;
    platform::ui::Button* Btn_Share = nullptr;
    platform::ui::Button* Btn_Save = nullptr;
    platform::ui::Button* Btn_Retake = nullptr;
    platform::ui::Button* Btn_ShareOther = nullptr;
    platform::ui::InputField* Input_Share = nullptr;
    platform::GameObject* Panel_share = nullptr;
    platform::GameObject* ButtonGrid = nullptr;
    platform::ui::Image* Picture = nullptr;
    platform::ui::Toggle* SendCopyToggle = nullptr;
    /// Object with a text label (on itself or a child): the status line.
    platform::GameObject* Tip = nullptr;
    /// Logos (readable pictures): snapshots get Watermark, video previews WatermarkHalf.
    std::shared_ptr<const RgbaImage> Watermark;
    std::shared_ptr<const RgbaImage> WatermarkHalf;
    /// The capture shown, owned from hand-over until the window closes (shared with the
    /// window's own background work while it runs).
    std::shared_ptr<RgbaImage> ScreenShotTex;
    /// "dd-MM-yyyy-HH-mm-ss" for snapshots, "video" for videos.
    std::string TimeStamp;
    bool isVideo = false;

    explicit ShareWindow(ShareWindowContext context) : context_(context) {}
    ShareWindow(const ShareWindow& other);
    ~ShareWindow() override;

    /// Opens the window with a snapshot: stamps Watermark at (80, 80), shows it, and saves it
    /// to the gallery as "Snapshot" + timeStamp + ".png".
    void StartPicShare(RgbaImage texture, std::string timeStamp);
    /// Opens the window with a video's preview picture (WatermarkHalf at (50, 50)); the video
    /// itself was saved by the recorder.
    void StartVideoShare(RgbaImage texture, std::string timeStamp);

    void GoSave();
    void GoShareZone();
    void GoBack();
    void GoCancel();
    void GoShareOther();

    platform::Task<> SaveToGallery();
    platform::Task<> ShareToOther();
    platform::Task<> UploadAndConvertTexture(std::shared_ptr<const RgbaImage> t2d);

    /// Stamps a logo; see capture::CombineTexture. Returns `background`.
    static RgbaImage& CombineTexture(
            RgbaImage& background, const RgbaImage& logo, Vector2Int offset);

    /// The texture now showing the capture (invalid while closed).
    platform::ui::TextureHandle shownTexture() const { return shownTexture_; }

    /// Points the scene references of a copied window at the copy's objects.
    void OnCloned(const platform::CloneMap& map) override;

protected:
    void Start() override;
    void OnDestroy() override;

private:
    void Open(RgbaImage texture, std::string timeStamp, bool video);
    void SetPictureHeight(float height);
    void SetTip(const std::string& text);
    void ReleaseShown();
    platform::Task<> AwaitShareAnswer(platform::Completion<platform::ShareAnswer> answer);

    ShareWindowContext context_;
    platform::ui::TextureHandle shownTexture_;
    bool started_ = false;
};

}  // namespace capture
