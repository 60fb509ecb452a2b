// The record window: records the AR view for up to 600 frames, then encodes an MP4 with the
// logo and optional microphone sound and hands it to the share window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/capture_graphics.h"
#include "capture/rgba_image.h"
#include "platform/files.h"
#include "platform/frame_loop.h"
#include "platform/gallery.h"
#include "platform/microphone.h"
#include "platform/platform_identity.h"
#include "platform/scene/component.h"
#include "platform/tasks.h"
#include "platform/video_encoder.h"

namespace platform {
class GameObject;
namespace ui {
class Button;
class Image;
class Text;
struct Sprite;
}  // namespace ui
}  // namespace platform

namespace capture {

/// The most frames of one recording (20 s at 30 frames per second).
inline constexpr int MAX_FRAMES = 600;
/// Frame files in the temporary cache folder.
inline constexpr const char* RECORD_FRAME_FILE = "record_{0}.jpg";
inline constexpr const char* RECORD_SNAPSHOT_FILE = "record_snapshot.jpg";

/// Height of the record target for a screen: (height / width) × 720 in 32-bit floats, rounded
/// down, then down to an even number (720 × 1560 on 1080 × 2340, 1558 on 1080 × 2339).
int RecordHeightFor(int screenWidth, int screenHeight, int recordWidth = 720);
/// "SS : FF" for a frame count: seconds and frames within the second at 30 frames per second,
/// each two digits at least ("01 : 15" after 45 frames).
std::string ProgressText(int frameCount);
/// The name of frame n's file ("record_12.jpg").
std::string RecordFrameFile(int frame);
/// The sound for video frame `frame` out of a whole clip (interleaved, `channels` per sample
/// frame at `frequency` Hz): the slice of channels × (frequency / 30) floats from frame ×
/// that length, as stereo — a mono slice has every sample written twice. Parts past the end of
/// the clip are silent. Empty for other channel counts.
std::vector<float> StereoSliceForFrame(
        const std::vector<float>& clip, int channels, int frequency, int frame);

/// What the record window uses; every service must outlive the window.
struct RecordWindowContext {
    capture::CaptureGraphics& graphics;
    capture::PictureCodec& codec;
    platform::Files& files;
    platform::Gallery& gallery;
    platform::Microphone& microphone;
    platform::VideoEncoderFactory& encoders;
    platform::TaskScheduler& tasks;
    platform::FrameLoop& loop;
    /// tells iOS temporary paths apart; null = not iOS
    platform::PlatformIdentity* identity = nullptr;
};

/// One component on the record window's object of each AR scene. Scene references are set up
/// with the scene and must live as long as the window. It uses what its
/// RecordWindowContext hands it. Main thread only.
class RecordWindow : public platform::Cloneable<RecordWindow> {
public:
    platform::ui::Button* Btn_Stop = nullptr;
    platform::ui::Button* Btn_Muted = nullptr;
    platform::ui::Button* Btn_Cancel = nullptr;
    std::shared_ptr<const platform::ui::Sprite> UnMutedTex;
    std::shared_ptr<const platform::ui::Sprite> MutedTex;
    platform::ui::Image* ProgressBar = nullptr;
    platform::ui::Text* ProgressText = nullptr;
    platform::GameObject* ActiveCamera = nullptr;
    platform::GameObject* ButtonGrid = nullptr;
    platform::GameObject* ShareWindowObj = nullptr;
    platform::ui::Text* DebugText = nullptr;
    std::shared_ptr<const RgbaImage> Watermark;

    int frameCount = 0;
    int RecordWidth = 450;
    int RecordHeight = 800;
    bool IsRecording = false;
    std::shared_ptr<platform::AudioClip> audioClip;
    std::unique_ptr<platform::VideoEncoder> recorder;
    bool isMuted = true;
    std::unique_ptr<RecordTarget> cameraRenderTexture;
    platform::TaskHandle<> inCaptureFrames;

    explicit RecordWindow(RecordWindowContext context) : context_(context) {}
    RecordWindow(const RecordWindow& other);
    ~RecordWindow() override;

    /// Opens the window and starts recording (the AR screens' record buttons).
    void InitRecord();
    void ChangeMuted();
    void GoStop();

    void ResetData();
    void StartRecord();
    platform::Task<> CaptureFrames(RecordTarget* renderTexture);
    platform::Task<> CreateSSVideo();
    /// Stamps `logo` at the fixed offset (50, 50). Returns `background`.
    static RgbaImage& CombineTexture(RgbaImage& background, const RgbaImage& logo);

    /// Points the scene references of a copied window at the copy's objects.
    void OnCloned(const platform::CloneMap& map) override;

    /// The running encoding task (tests wait for it).
    const platform::TaskHandle<>& encoding() const { return encoding_; }

protected:
    void Start() override;
    void OnDestroy() override;

private:
    void ShowMuted();
    void SetDebugText(const std::string& text);

    RecordWindowContext context_;
    platform::TaskHandle<> encoding_;
    bool insideCapture_ = false;
    bool started_ = false;
};

}  // namespace capture
