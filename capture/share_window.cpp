// The share window: shows a capture with the logo, saves it to the gallery, shares it and
// uploads it as a post.
#include "capture/share_window.h"

#include <exception>

#include "capture/post_upload.h"
#include "platform/files.h"
#include "platform/gallery.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/scene/game_object.h"
#include "platform/scene/transform.h"
#include "platform/settings.h"
#include "platform/ui/graphic.h"
#include "platform/ui/input_field.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "platform/ui/toggle.h"
#include "session/content_settings.h"
#include "session/game_manager.h"

namespace capture {
namespace {

// Carries one capture at a time from hand-over to closing. Open stamps the logo, keeps the pixels
// in ScreenShotTex and uploads them to shownTexture_ for the on-screen sprite. Saving and sharing
// run as frame tasks that take their own shared pointer to the pixels before they wait, so closing
// the window or opening another capture can't pull the picture away from them. GoCancel puts the
// controls back for the next capture and drops both copies of the picture.
constexpr Vector2Int SNAPSHOT_LOGO_OFFSET{80, 80};
constexpr Vector2Int VIDEO_LOGO_OFFSET{50, 50};
// Applies to the uploaded post only; the gallery and the share sheet get PNG data.
constexpr int JPEG_QUALITY = 75;

void SetActive(platform::GameObject* object, bool active) {
    if (object) object->SetActive(active);
}

void SetInteractable(platform::ui::Button* button, bool interactable) {
    if (button) button->SetInteractable(interactable);
}

}  // namespace

// Copies references, logos and services but no running state. A copied shownTexture_ would be
// released by both windows, and a copied started_ would keep the new window from attaching its own
// button listeners.
ShareWindow::ShareWindow(const ShareWindow& other)
        : Cloneable(other),
          Btn_Back(other.Btn_Back),
          Btn_Cancel(other.Btn_Cancel),
          Btn_Share(other.Btn_Share),
          Btn_Save(other.Btn_Save),
          Btn_Retake(other.Btn_Retake),
          Btn_ShareOther(other.Btn_ShareOther),
          Input_Share(other.Input_Share),
          Panel_share(other.Panel_share),
          ButtonGrid(other.ButtonGrid),
          Picture(other.Picture),
          SendCopyToggle(other.SendCopyToggle),
          Tip(other.Tip),
          Watermark(other.Watermark),
          WatermarkHalf(other.WatermarkHalf),
          context_(other.context_) {}

ShareWindow::~ShareWindow() = default;

// The logos are left out because they are shared pictures, not scene objects that have a
// counterpart in the copy.
void ShareWindow::OnCloned(const platform::CloneMap& map) {
    Btn_Back = map.Remap(Btn_Back);
    Btn_Cancel = map.Remap(Btn_Cancel);
    Btn_Share = map.Remap(Btn_Share);
    Btn_Save = map.Remap(Btn_Save);
    Btn_Retake = map.Remap(Btn_Retake);
    Btn_ShareOther = map.Remap(Btn_ShareOther);
    Input_Share = map.Remap(Input_Share);
    Panel_share = map.Remap(Panel_share);
    ButtonGrid = map.Remap(ButtonGrid);
    Picture = map.Remap(Picture);
    SendCopyToggle = map.Remap(SendCopyToggle);
    Tip = map.Remap(Tip);
}

RgbaImage& ShareWindow::CombineTexture(
        RgbaImage& background, const RgbaImage& logo, Vector2Int offset) {
    // The namespace must be spelled out, since the bare name would find this member and recurse.
    return capture::CombineTexture(background, logo, offset);
}

void ShareWindow::Start() {
    // A second pass would add every listener again, and one press would then run its handler
    // twice.
    if (started_) return;
    started_ = true;
    if (Btn_Cancel) Btn_Cancel->onClick.AddListener([this] { GoCancel(); });
    if (Btn_Retake) Btn_Retake->onClick.AddListener([this] { GoCancel(); });
    if (Btn_Back) Btn_Back->onClick.AddListener([this] { GoBack(); });
    if (Btn_Share) Btn_Share->onClick.AddListener([this] { GoShareZone(); });
    if (Btn_ShareOther) Btn_ShareOther->onClick.AddListener([this] { GoShareOther(); });
    if (Btn_Save) Btn_Save->onClick.AddListener([this] { GoSave(); });
    SetPictureHeight(PICTURE_HEIGHT);
}

void ShareWindow::OnDestroy() {
    ReleaseShown();
}

void ShareWindow::SetPictureHeight(float height) {
    if (!Picture) return;
    if (auto* rect = Picture->gameObject().rectTransform())
        rect->SetSizeWithCurrentAnchors(1, height);
}

void ShareWindow::SetTip(const std::string& text) {
    if (!Tip) return;
    if (auto* label = Tip->GetComponentInChildren<platform::ui::Text>(true)) label->SetText(text);
}

// Clearing the handle makes a repeated call do nothing, which matters because Open, GoCancel and
// OnDestroy all end up here.
void ShareWindow::ReleaseShown() {
    if (!shownTexture_.valid()) return;
    if (auto* graphics = &context_.graphics) graphics->Release(shownTexture_);
    shownTexture_ = {};
}

void ShareWindow::StartPicShare(RgbaImage texture, std::string timeStamp) {
    Open(std::move(texture), std::move(timeStamp), false);
}

void ShareWindow::StartVideoShare(RgbaImage texture, std::string timeStamp) {
    Open(std::move(texture), std::move(timeStamp), true);
}

void ShareWindow::Open(RgbaImage texture, std::string timeStamp, bool video) {
    TimeStamp = std::move(timeStamp);
    const std::shared_ptr<const RgbaImage>& logo = video ? WatermarkHalf : Watermark;
    // The stamp comes before the upload and the hand-over to ScreenShotTex, so the screen, the
    // gallery file and the shared image all carry the logo.
    if (logo) CombineTexture(texture, *logo, video ? VIDEO_LOGO_OFFSET : SNAPSHOT_LOGO_OFFSET);

    // The old texture has to go first, as the upload below overwrites its only handle.
    ReleaseShown();
    // A new object is made instead of overwriting the old pixels, because a save or share still
    // waiting may hold the previous one.
    ScreenShotTex = std::make_shared<RgbaImage>(std::move(texture));
    if (Picture) {
        auto& graphics = context_.graphics;
        shownTexture_ = graphics.Upload(*ScreenShotTex);
        Picture->SetSprite(platform::ui::Sprite::Create(shownTexture_,
                platform::Rect{0.0f, 0.0f, static_cast<float>(ScreenShotTex->width),
                        static_cast<float>(ScreenShotTex->height)},
                {0.5f, 0.5f}));
    }
    gameObject().SetActive(true);
    SetInteractable(Btn_Save, true);
    if (Btn_Save) Btn_Save->gameObject().SetActive(false);
    SetActive(Tip, true);
    SetTip(video ? "The video was successfully saved on your device."
                 : "The picture was successfully saved on your device.");
    isVideo = video;
    // Comes last because the save reads ScreenShotTex and TimeStamp, and a failure replaces the
    // tip set above.
    if (!video) GoSave();
}

void ShareWindow::GoSave() {
    // Stays disabled until the next Open, so one capture can't be queued twice from the button.
    SetInteractable(Btn_Save, false);
    context_.tasks.Start(SaveToGallery(), destroyCancellationToken());
}

platform::Task<> ShareWindow::SaveToGallery() {
    // The capture of this press, even if another one replaces it before the frame ends.
    const auto image = ScreenShotTex;
    // Built before the wait, since another Open may change TimeStamp in the meantime.
    const std::string fileName = "Snapshot" + TimeStamp + ".png";
    co_await platform::EndOfFrame();
    if (!image) co_return;
    std::string error;
    // An exception from encoding or from the gallery becomes text that is logged and shown in
    // place of the success tip.
    try {
        const auto png = context_.codec.EncodePng(*image);
        // The answer is not shown: a refused save leaves the success tip, as the gallery gave
        // no reason.
        (void)context_.gallery.SaveImage(png, GALLERY_ALBUM, fileName);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) {
        platform::LogError(error);
        SetTip(error);
    }
}

// Shrinks the picture from 1440 to 870 units and swaps the button grid for the share panel; GoBack
// reverses each of these steps.
void ShareWindow::GoShareZone() {
    SetPictureHeight(PICTURE_HEIGHT_SHARE_ZONE);
    SetActive(ButtonGrid, false);
    SetActive(Panel_share, true);
    if (Btn_Back) Btn_Back->gameObject().SetActive(true);
}

void ShareWindow::GoBack() {
    SetPictureHeight(PICTURE_HEIGHT);
    SetActive(ButtonGrid, true);
    SetActive(Panel_share, false);
    if (Btn_Back) Btn_Back->gameObject().SetActive(false);
}

void ShareWindow::GoCancel() {
    gameObject().SetActive(false);
    SetPictureHeight(PICTURE_HEIGHT);
    SetActive(ButtonGrid, true);
    if (Btn_Save) Btn_Save->gameObject().SetActive(true);
    SetActive(Panel_share, false);
    if (Btn_Back) Btn_Back->gameObject().SetActive(false);
    SetActive(Tip, false);
    // AwaitShareAnswer disables this button, so it is enabled again for the next capture.
    SetInteractable(Btn_Share, true);
    // The sprite is taken off the picture before its texture is released, so nothing on screen
    // still refers to a released texture.
    if (Picture) Picture->SetSprite(nullptr);
    ReleaseShown();
    ScreenShotTex.reset();
}

void ShareWindow::GoShareOther() {
    context_.tasks.Start(ShareToOther(), destroyCancellationToken());
}

platform::Task<> ShareWindow::ShareToOther() {
    const auto image = ScreenShotTex;
    // Read before the wait together with the image, so that both describe the same capture.
    const bool video = isVideo;
    co_await platform::EndOfFrame();
    if (!image) co_return;
    auto& files = context_.files;
    auto& tasks = context_.tasks;
    const auto imagePath = files.TemporaryCachePath() / SHARED_IMAGE_FILE;
    files.WriteBytes(imagePath, context_.codec.EncodePng(*image));
    // A video shares the MP4 at this path, which has to exist already because only the PNG is
    // written here.
    const auto sharePath = video ? files.TemporaryCachePath() / SHARED_VIDEO_FILE : imagePath;

    auto answer = context_.shareSheet.Share(sharePath);
    // The answer is awaited in a task of its own, so the upload below can start while the share
    // sheet is still open.
    tasks.Start(AwaitShareAnswer(answer), destroyCancellationToken());
    if (SendCopyToggle && SendCopyToggle->isOn()) {
        tasks.Start(UploadAndConvertTexture(image), destroyCancellationToken());
    }
}

// Acts the same on every answer, a cancelled share included: it logs the result, closes the share
// panel and disables Btn_Share until GoCancel.
platform::Task<> ShareWindow::AwaitShareAnswer(platform::Completion<platform::ShareAnswer> answer) {
    const platform::ShareAnswer result = co_await answer;
    platform::LogInfo("Share result: " + std::string(platform::ShareResultName(result.result)) +
            ", selected app: " + result.appName);
    GoBack();
    SetInteractable(Btn_Share, false);
}

platform::Task<> ShareWindow::UploadAndConvertTexture(std::shared_ptr<const RgbaImage> t2d) {
    auto& session = context_.game;
    if (!session.memberData) {
        platform::LogWarning("failed to upload the post: nobody is signed in");
        co_return;
    }
    // Members barred from posting are skipped without a log entry, unlike the signed-out case
    // above.
    if (session.memberData->payload.user.isNoPost) co_return;
    if (!t2d) co_return;

    const auto jpeg = context_.codec.EncodeJpeg(*t2d, JPEG_QUALITY);
    const std::string tokenEnwId =
            session.loadedAssets ? session.loadedAssets->tokenEnwId : std::string();
    const auto form = BuildPostForm(session.loginEmail, session.loginPassword, jpeg,
            Input_Share ? Input_Share->text() : std::string(), tokenEnwId);
    const std::string url =
            context_.settings.GetString(session::SETTING_BASE_ADDRESS) + ADD_POST_PATH;
    // The request is polled once per frame, so the interface keeps running during the upload.
    auto request = context_.http.PostForm(url, form);
    while (!request->isDone()) co_await platform::NextFrame();
    if (request->result() == platform::HttpResult::SUCCESS) {
        platform::LogInfo(request->text());
        // The text is cleared only after success; a failed upload leaves it in the field.
        if (Input_Share) Input_Share->SetText("");
    } else {
        platform::LogError(request->error());
    }
}

}  // namespace capture
