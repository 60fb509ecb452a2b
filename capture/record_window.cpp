// The record window: records the AR view for up to 600 frames, then encodes an MP4 with the
// logo and optional microphone sound and hands it to the share window.
#include "capture/record_window.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "capture/share_window.h"
#include "platform/files.h"
#include "platform/frame_loop.h"
#include "platform/gallery.h"
#include "platform/log.h"
#include "platform/platform_identity.h"
#include "platform/scene/game_object.h"
#include "platform/ui/graphic.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"

namespace capture {
namespace {

// Records a camera as numbered JPEG files, then turns them into a square video, saves it to the
// gallery and opens the share window. InitRecord resets the state and starts the CaptureFrames
// task; the stop button or the frame limit leads to GoStop, which ends capture and starts
// CreateSSVideo. The two tasks are linked by frameCount, the frame files and audioClip, so capture
// has to be over before encoding reads them. The mute flag is applied during encoding, not while
// recording.
constexpr int RECORD_WIDTH = 720;
constexpr int JPEG_QUALITY = 75;
// Sets the encoder rate and the timestamp clock. ProgressText and StereoSliceForFrame divide by a
// literal 30, so a new rate has to be changed there too.
constexpr double FRAME_RATE = 30.0;
constexpr int MIC_LENGTH_S = 60;
constexpr int MIC_FREQUENCY = 48000;
// Waited after a frame has been rendered, encoded and written, so the real gap between frames also
// includes that work.
constexpr double CAPTURE_INTERVAL_S = 0.03;
constexpr double ENCODE_DELAY_S = 2.0;
constexpr platform::Color ORANGE{1.0f, 128.0f / 255.0f, 0.0f, 1.0f};
constexpr platform::Color GREY{0.5f, 0.5f, 0.5f, 1.0f};

void SetInteractable(platform::ui::Button* button, bool interactable) {
    if (button) button->SetInteractable(interactable);
}

std::string TwoDigits(int value) {
    std::string text = std::to_string(value);
    if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
    return text;
}

}  // namespace

// Scales the screen's height to the record width and rounds down to an even number. A 1024 x 1538
// screen at width 720 gives 1081.4, then 1081, then 1080. A screen width of 0 or less gives 0 and
// avoids the division.
int RecordHeightFor(int screenWidth, int screenHeight, int recordWidth) {
    if (screenWidth <= 0) return 0;
    const float ratio = static_cast<float>(screenHeight) / static_cast<float>(screenWidth);
    const int height = static_cast<int>(std::floor(ratio * static_cast<float>(recordWidth)));
    return height - (height % 2);
}

// Shows seconds and leftover frames, not hundredths: 95 frames give "03 : 05".
std::string ProgressText(int frameCount) {
    return TwoDigits(frameCount / 30) + " : " + TwoDigits(frameCount % 30);
}

std::string RecordFrameFile(int frame) {
    return "record_" + std::to_string(frame) + ".jpg";
}

// Cuts out the sound belonging to one video frame, as interleaved stereo. At 48000 Hz a frame
// covers 1600 samples per channel, so frame 2 of a mono clip starts at index 3200 and yields 3200
// floats, every sample written twice. Unsupported channel counts, a frequency of 0 or less and
// negative frames give an empty result.
std::vector<float> StereoSliceForFrame(
        const std::vector<float>& clip, int channels, int frequency, int frame) {
    if ((channels != 1 && channels != 2) || frequency <= 0 || frame < 0) return {};
    const std::size_t perFrame =
            static_cast<std::size_t>(channels) * static_cast<std::size_t>(frequency / 30);
    const std::size_t start = static_cast<std::size_t>(frame) * perFrame;
    // Positions past the end of the clip read as silence, so a recording shorter than the video
    // still gives slices of full length.
    auto at = [&](std::size_t i) { return i < clip.size() ? clip[i] : 0.0f; };
    std::vector<float> out;
    if (channels == 1) {
        out.resize(perFrame * 2);
        for (std::size_t s = 0; s < perFrame; ++s) {
            out[2 * s] = at(start + s);
            out[2 * s + 1] = at(start + s);
        }
    } else {
        out.resize(perFrame);
        for (std::size_t s = 0; s < perFrame; ++s) out[s] = at(start + s);
    }
    return out;
}

// Copies the wired references and the context but leaves out the state of a recording, such as its
// frame count, tasks and clip. OnCloned then remaps the references.
RecordWindow::RecordWindow(const RecordWindow& other)
        : Cloneable(other),
          Btn_Stop(other.Btn_Stop),
          Btn_Muted(other.Btn_Muted),
          Btn_Cancel(other.Btn_Cancel),
          UnMutedTex(other.UnMutedTex),
          MutedTex(other.MutedTex),
          ProgressBar(other.ProgressBar),
          ProgressText(other.ProgressText),
          ActiveCamera(other.ActiveCamera),
          ButtonGrid(other.ButtonGrid),
          ShareWindowObj(other.ShareWindowObj),
          DebugText(other.DebugText),
          Watermark(other.Watermark),
          context_(other.context_) {}

RecordWindow::~RecordWindow() = default;

// The two mute sprites and the watermark are not remapped, so a clone goes on using the same ones
// as its source.
void RecordWindow::OnCloned(const platform::CloneMap& map) {
    Btn_Stop = map.Remap(Btn_Stop);
    Btn_Muted = map.Remap(Btn_Muted);
    Btn_Cancel = map.Remap(Btn_Cancel);
    ProgressBar = map.Remap(ProgressBar);
    ProgressText = map.Remap(ProgressText);
    ActiveCamera = map.Remap(ActiveCamera);
    ButtonGrid = map.Remap(ButtonGrid);
    ShareWindowObj = map.Remap(ShareWindowObj);
    DebugText = map.Remap(DebugText);
}

RgbaImage& RecordWindow::CombineTexture(RgbaImage& background, const RgbaImage& logo) {
    // The capture:: prefix is needed because the member of the same name hides the free function.
    return capture::CombineTexture(background, logo, {50, 50});
}

void RecordWindow::Start() {
    // A second run would add the listeners again, and one click on the mute button would then
    // toggle twice and change nothing.
    if (started_) return;
    started_ = true;
    if (Btn_Stop) Btn_Stop->onClick.AddListener([this] { GoStop(); });
    if (Btn_Muted) Btn_Muted->onClick.AddListener([this] { ChangeMuted(); });
    platform::LogInfo(context_.files.TemporaryCachePath().string());
}

void RecordWindow::OnDestroy() {
    if (auto* mic = &context_.microphone) {
        // Covers a window destroyed in mid-recording; after GoStop the microphone has normally
        // been ended already.
        if (mic->IsRecording("")) mic->End("");
    }
}

void RecordWindow::SetDebugText(const std::string& text) {
    if (DebugText) DebugText->SetText(text);
}

void RecordWindow::ShowMuted() {
    if (!Btn_Muted) return;
    // The button's graphic may be of another type. In that case the picture stays as it is while
    // isMuted still changes.
    if (auto* image = dynamic_cast<platform::ui::Image*>(Btn_Muted->targetGraphic())) {
        image->SetSprite(isMuted ? MutedTex : UnMutedTex);
    }
}

// Begins a new recording, muted until the user changes it. The sizes must be set before
// StartRecord, which builds the target from them, and ResetData must come first because it clears
// IsRecording.
void RecordWindow::InitRecord() {
    gameObject().SetActive(true);
    if (ButtonGrid) ButtonGrid->SetActive(false);
    SetInteractable(Btn_Stop, true);
    SetInteractable(Btn_Muted, true);
    isMuted = true;
    ShowMuted();
    auto& loop = context_.loop;
    RecordWidth = RECORD_WIDTH;
    RecordHeight = RecordHeightFor(loop.ScreenWidth(), loop.ScreenHeight(), RecordWidth);
    ResetData();
    StartRecord();
}

void RecordWindow::ResetData() {
    frameCount = 0;
    IsRecording = false;
    SetInteractable(Btn_Stop, true);
    if (ProgressBar) {
        ProgressBar->SetFillAmount(0.0f);
        ProgressBar->SetColor(ORANGE);
    }
    SetInteractable(Btn_Cancel, true);
}

void RecordWindow::StartRecord() {
    // A target at least as tall as it is wide, so the kept square always fits.
    cameraRenderTexture = context_.graphics.CreateRecordTarget(
            RecordWidth, std::max(RecordHeight, RecordWidth), 24, 2);
    // Set before the task is started so that its first pass already saves a frame.
    IsRecording = true;
    SetDebugText("Start Record");
    SetInteractable(Btn_Cancel, false);
    inCaptureFrames = context_.tasks.Start(
            CaptureFrames(cameraRenderTexture.get()), destroyCancellationToken());
}

// Repeats render, read, encode and write until GoStop stops the task or the frame limit is
// reached. It holds a plain pointer to the target, so cameraRenderTexture must not be replaced
// while it runs.
platform::Task<> RecordWindow::CaptureFrames(RecordTarget* renderTexture) {
    // The microphone runs even when muted, which lets the user unmute later and still get sound
    // from the beginning.
    audioClip = context_.microphone.Start("", true, MIC_LENGTH_S, MIC_FREQUENCY);
    auto& files = context_.files;
    auto& codec = context_.codec;
    // Centres the kept square vertically. With a target 1080 high and a width of 720 this is 180,
    // so rows 180 to 899 are read.
    const int lowerRow = (renderTexture->height() - RecordWidth) / 2;
    for (;;) {
        platform::LogDebug(std::to_string(frameCount));
        renderTexture->Render(ActiveCamera);
        if (IsRecording) {
            RgbaImage texture = renderTexture->Read(0, lowerRow, RecordWidth, RecordWidth);
            const auto jpeg = codec.EncodeJpeg(texture, JPEG_QUALITY);
            // The first frame is also stored under a second name, which CreateSSVideo loads as the
            // preview for the share window.
            if (frameCount == 0)
                files.WriteBytes(files.TemporaryCachePath() / RECORD_SNAPSHOT_FILE, jpeg);
            files.WriteBytes(files.TemporaryCachePath() / RecordFrameFile(frameCount), jpeg);
            // Raised after the write, so the files are numbered from 0 to frameCount - 1, the
            // range the encoding loop reads.
            ++frameCount;
            if (ProgressText) ProgressText->SetText(capture::ProgressText(frameCount));
            if (ProgressBar)
                ProgressBar->SetFillAmount(static_cast<float>(frameCount) / MAX_FRAMES);
            if (frameCount >= MAX_FRAMES) {
                // Tells GoStop not to stop the capture task, since that is the very task now
                // running this call.
                insideCapture_ = true;
                GoStop();
                insideCapture_ = false;
                co_return;  // GoStop ends the capture; from inside, the task ends itself
            }
        }
        co_await platform::WaitSeconds(CAPTURE_INTERVAL_S);
    }
}

void RecordWindow::ChangeMuted() {
    isMuted = !isMuted;
    ShowMuted();
}

// Reached from the stop button and from the frame limit. The button is disabled first so that
// another press cannot start a second encoding of the same frames, and the microphone is ended
// before the encoding task reads the clip.
void RecordWindow::GoStop() {
    SetInteractable(Btn_Stop, false);
    SetInteractable(Btn_Muted, false);
    IsRecording = false;
    if (ProgressBar) {
        ProgressBar->SetColor(GREY);
        ProgressBar->SetFillAmount(0.0f);
    }
    if (ProgressText) ProgressText->SetText("Encodeing...");
    context_.microphone.End("");
    if (!insideCapture_) inCaptureFrames.Stop();
    encoding_ = context_.tasks.Start(CreateSSVideo(), destroyCancellationToken());
}

// Encodes the stored frames one per engine frame, finishes the file, moves it to the cache, saves
// it to the gallery and opens the share window. ResetData must not run before the loop is done, as
// it sets frameCount to 0.
platform::Task<> RecordWindow::CreateSSVideo() {
    co_await platform::WaitSeconds(ENCODE_DELAY_S);
    platform::VideoEncoderSettings settings;
    settings.width = RecordWidth;
    // The width is used for the height as well because the stored frames are squares.
    settings.height = RecordWidth;
    settings.frameRate = FRAME_RATE;
    settings.audioSampleRate = isMuted ? 0 : MIC_FREQUENCY;
    // Two channels whatever the microphone delivers, since StereoSliceForFrame widens mono to
    // stereo.
    settings.audioChannelCount = isMuted ? 0 : 2;
    settings.videoBitRate = 10000000;
    settings.keyframeIntervalSeconds = 2.0;
    settings.audioBitRate = 64000;
    // A failure to create the encoder ends the task; the scheduler logs it.
    recorder = context_.encoders.Create(settings);

    auto& files = context_.files;
    auto& codec = context_.codec;
    const auto cache = files.TemporaryCachePath();
    std::string failure;
    try {
        // Timestamps come from a fixed rate, not from the moments of capture, so 90 frames play
        // for 3 seconds.
        platform::FixedIntervalClock clock(FRAME_RATE);
        std::vector<float> samples;
        int channels = 0;
        int frequency = 0;
        if (audioClip) {
            samples = audioClip->AllData();
            channels = audioClip->Channels();
            frequency = audioClip->Frequency();
        }
        const bool withSound = !isMuted && audioClip != nullptr;
        for (int i = 0; i < frameCount; ++i) {
            // An unreadable or broken frame is reported and skipped, and the loop goes on with the
            // next one.
            try {
                const auto bytes = files.ReadBytes(cache / RecordFrameFile(i));
                // Taken after the file was read, so a missing file uses up no timestamp and leaves
                // no gap in the video.
                const std::int64_t t = clock.NextTimestampNs();
                RgbaImage texture = codec.Decode(bytes);
                if (Watermark) CombineTexture(texture, *Watermark);
                recorder->AddFrame(texture.rgba, t);
                if (withSound) {
                    const auto slice = StereoSliceForFrame(samples, channels, frequency, i);
                    if (!slice.empty()) recorder->AddSamples(slice, t);
                }
            } catch (const std::exception& e) {
                SetDebugText(e.what());
            }
            if (ProgressBar)
                ProgressBar->SetFillAmount(static_cast<float>(i) / static_cast<float>(frameCount));
            // Gives control back after every frame so that the progress bar can be redrawn during
            // a long encoding.
            co_await platform::NextFrame();
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        SetDebugText(failure);
        co_return;
    }

    try {
        std::string path = co_await recorder->FinishWriting();
        co_await platform::NextFrame();
        const std::string recorded = "Recorded video to " + path;
        platform::LogInfo(recorded);
        SetDebugText(recorded);

        // Read before the move below, after which the file is no longer at this path; the gallery
        // is given these bytes.
        const auto bytes = files.ReadBytes(path);
        const std::string length = "imageBytes.Length: " + std::to_string(bytes.size());
        platform::LogInfo(length);
        SetDebugText(length);

        // iOS reports its temporary files without the "/private" prefix of their real path.
        const auto* identity = context_.identity;
        if (identity && identity->Current() == platform::RuntimePlatform::IOS)
            path = "/private" + path;

        const auto shared = cache / SHARED_VIDEO_FILE;
        // Clears away the video of an earlier recording so that the move finds the name free.
        if (files.Exists(shared)) files.Delete(shared);
        files.Move(path, shared);
        platform::LogInfo(cache.string());

        const auto answer = context_.gallery.SaveVideo(
                bytes, GALLERY_ALBUM, std::filesystem::path(path).filename().string());
        const std::string answerText(platform::GalleryPermissionName(answer));
        platform::LogInfo(answerText);
        SetDebugText(answerText);

        gameObject().SetActive(false);
        if (ButtonGrid) ButtonGrid->SetActive(true);

        // The preview is loaded before the share window is looked up, so an unreadable snapshot
        // also ends in the error handler below.
        RgbaImage preview = codec.Decode(files.ReadBytes(cache / RECORD_SNAPSHOT_FILE));
        ShareWindow* share = ShareWindowObj ? ShareWindowObj->GetComponent<ShareWindow>() : nullptr;
        if (!share) throw std::runtime_error("failed to open the share window: none is set up");
        share->StartVideoShare(std::move(preview), "video");
        // Comes last, once the frame count is no longer needed, and leaves the controls ready for
        // the next recording.
        ResetData();
    } catch (const platform::TaskCancelled&) {
        // Cancellation is passed on so that the task ends as cancelled; the handler below would
        // otherwise report it as a failure.
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        SetDebugText(">>>>" + failure);
        platform::LogError(failure);
    }
}

}  // namespace capture
