// The record window in a headless app: capture, progress, encoding to MP4 with the logo and
// microphone sound, gallery copy and hand-over to the share window.
#include <fstream>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include "app/scenes/capture_demo/capture_demo_app.h"
#include "capture/record_window.h"
#include "capture/share_window.h"
#include "platform/scene/game_object.h"
#include "platform/ui/graphic.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "tests/capture/record_window_fixture.h"
#include "tests/engine/io/video/mp4_probe.h"
#include "tests/support/capture_log.h"
#include "tests/support/shared_data.h"

namespace {

using app::capture_demo::CaptureDemoApp;
using capture::RgbaImage;
using testsupport::RecordWindowTest;

TEST_F(RecordWindowTest, CaptureKeepsTheCentredSquareAndShowsProgress) {
    Make();
    // The click handler does its work at once: the checks up to the first step already see the
    // window open and its target made.
    CaptureDemoApp::Click(*app_->controls().Btn_Record);
    EXPECT_TRUE(record().gameObject().activeSelf());
    EXPECT_FALSE(record().ButtonGrid->activeSelf());
    EXPECT_TRUE(record().isMuted);
    EXPECT_EQ(record().RecordWidth, 720);
    // 2340 * 720 / 1080 = 1560, the screen's proportions at a width of 720.
    EXPECT_EQ(record().RecordHeight, 1560);
    ASSERT_NE(record().cameraRenderTexture, nullptr);
    EXPECT_EQ(record().cameraRenderTexture->height(), 1560);
    EXPECT_EQ(record().DebugText->text(), "Start Record");
    EXPECT_FALSE(record().Btn_Cancel->interactable());

    ASSERT_TRUE(app_->StepUntil([&] { return record().frameCount >= 45; }, 200));
    // The wait stops at the first count of 45 or more, so exactly 45 shows that a step never
    // captured two frames.
    EXPECT_EQ(record().frameCount, 45);
    EXPECT_EQ(record().ProgressText->text(), "01 : 15");
    // The bar fills towards the limit of 600 frames, so 45 frames give 0.075.
    EXPECT_FLOAT_EQ(record().ProgressBar->fillAmount(), 45.0f / 600.0f);

    // Frame files: the kept square is the green band, its bottom and top rows included.
    std::ifstream in(app_->cacheFolder() / "record_0.jpg", std::ios::binary);
    const RgbaImage frame =
            app_->codec().Decode(std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), {}});
    ASSERT_EQ(frame.width, 720);
    ASSERT_EQ(frame.height, 720);
    // The target is 1560 rows high, so the kept square covers its rows 420 to 1139. Rows 0 and 719
    // of the file border on the red and blue bands and would show a crop that is shifted.
    for (int y : {0, 1, 360, 718, 719}) {
        const std::uint8_t* p = frame.Pixel(360, y);
        // The band is painted (20, 230, 20); the loose bounds leave room for JPEG losses.
        EXPECT_GT(p[1], 200) << "row " << y;
        EXPECT_LT(p[0], 60) << "row " << y;
        EXPECT_LT(p[2], 60) << "row " << y;
    }
    EXPECT_TRUE(std::filesystem::exists(app_->cacheFolder() / "record_snapshot.jpg"));
    // File numbers start at 0, so the 45th frame is number 44.
    EXPECT_TRUE(std::filesystem::exists(app_->cacheFolder() / "record_44.jpg"));

    CaptureDemoApp::Click(*record().Btn_Stop);
    EXPECT_EQ(record().ProgressText->text(), "Encodeing...");
    // Both buttons go dead as soon as Stop is clicked, so a second click cannot start another
    // encoding or change the sound choice halfway.
    EXPECT_FALSE(record().Btn_Stop->interactable());
    EXPECT_FALSE(record().Btn_Muted->interactable());
    EXPECT_FLOAT_EQ(record().ProgressBar->color().r, 0.5f);
    app_->Step(5);
    EXPECT_EQ(record().frameCount, 45);  // capture stopped
}

TEST_F(RecordWindowTest, OddScreenGivesAnEvenTarget) {
    Make({}, 2339);
    CaptureDemoApp::Click(*app_->controls().Btn_Record);
    // 2339 * 720 / 1080 is 1559.3; the odd 1559 is lowered to 1558.
    EXPECT_EQ(record().RecordHeight, 1558);
    CaptureDemoApp::Click(*record().Btn_Stop);
}

TEST_F(RecordWindowTest, MutedRecordingBecomesASilentMp4WithTheLogo) {
    Make();
    // Thirty frames make a video of one second, and the duration check below builds on that.
    RecordAndEncode(30, false);
    const auto shared = app_->cacheFolder() / "shared video.mp4";
    ASSERT_TRUE(std::filesystem::exists(shared));
    auto probe = testsupport::ProbeMp4(shared, 0);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.videoFrames, 30);
    EXPECT_EQ(probe.width, 720);
    EXPECT_EQ(probe.height, 720);
    EXPECT_NEAR(probe.frameRate, 30.0, 1e-6);
    EXPECT_NEAR(probe.videoDurationS, 1.0, 1e-3);
    EXPECT_FALSE(probe.hasAudio);
    // Decoded rows run top to bottom: texture row y is decoded row 719 − y. The logo's opaque
    // centre sits at (50 + 50, 50 + 20); the picture elsewhere is the green band.
    auto at = [&](int x, int y) {
        // For (100, 70) this is decoded row 649, so the pixel starts at byte (649 * 720 + 100) *
        // 4. The pointer refers into probe and is valid only as long as that lives.
        return &probe.frameRgba[(static_cast<std::size_t>(719 - y) * 720 + x) * 4];
    };
    // Video compression shifts colours a little, so the logo's (255, 128, 0) is matched within 20.
    EXPECT_NEAR(at(100, 70)[0], 255, 20);
    EXPECT_NEAR(at(100, 70)[1], 128, 20);
    EXPECT_NEAR(at(100, 70)[2], 0, 20);
    // Column 20 lies left of the logo, which starts at column 50, so the green band must show
    // here.
    EXPECT_LT(at(20, 20)[0], 60);
    EXPECT_GT(at(20, 20)[1], 200);

    // The gallery keeps the encoder's name and the same bytes; the share window shows frame 0.
    const auto gallery = GalleryVideo();
    // An album without files gives an empty path, and file_size below would throw on it.
    ASSERT_FALSE(gallery.empty());
    EXPECT_NE(gallery.filename(), "shared video.mp4");
    EXPECT_EQ(std::filesystem::file_size(gallery), std::filesystem::file_size(shared));
    auto& share = app_->shareWindow();
    EXPECT_TRUE(share.isVideo);
    EXPECT_EQ(share.TimeStamp, "video");
    // After the hand-over the window is back in its initial state: hidden, its counter at 0 and
    // Cancel usable again, so the next recording starts from frame 0.
    EXPECT_FALSE(record().gameObject().activeSelf());
    EXPECT_TRUE(record().ButtonGrid->activeSelf());
    EXPECT_TRUE(record().Btn_Cancel->interactable());
    EXPECT_EQ(record().frameCount, 0);
    EXPECT_EQ(record().DebugText->text(), "Granted");
}

TEST_F(RecordWindowTest, UnmutedMonoMicrophoneGivesIdenticalChannels) {
    SKIP_IF_NO_SHARED("media/speech_48k_mono.wav");
    Make(testsupport::SharedPath("media/speech_48k_mono.wav"));
    RecordAndEncode(30, true);
    auto probe = testsupport::ProbeMp4(app_->cacheFolder() / "shared video.mp4");
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.videoFrames, 30);
    ASSERT_TRUE(probe.hasAudio);
    EXPECT_EQ(probe.audioRate, 48000);
    EXPECT_EQ(probe.audioChannels, 2);
    // One second at 48000 samples; the tolerance of 0.05 allows 2400 samples for the padding that
    // audio encoders add.
    EXPECT_NEAR(static_cast<double>(probe.left.size()) / 48000.0, 1.0, 0.05);
    // The loop below uses one index for both channels, so their lengths have to match first.
    ASSERT_EQ(probe.left.size(), probe.right.size());
    double energy = 0;
    double difference = 0;
    for (std::size_t i = 0; i < probe.left.size(); ++i) {
        energy += probe.left[i] * probe.left[i];
        difference += (probe.left[i] - probe.right[i]) * (probe.left[i] - probe.right[i]);
    }
    EXPECT_GT(energy, 1.0);  // speech, not silence
    // The audio has been through a lossy codec, so the channels are compared by the energy of
    // their difference, which may reach a thousandth of the signal's.
    EXPECT_LT(difference, energy * 1e-3);
}

TEST_F(RecordWindowTest, MissingFrameFileLeavesAGapAndTheVideoIsStillMade) {
    Make();
    CaptureDemoApp::Click(*app_->controls().Btn_Record);
    ASSERT_TRUE(app_->StepUntil([&] { return record().frameCount >= 10; }, 40));
    // Stop comes first so that frame 4 is no longer needed by the capture, and no step runs before
    // the file is overwritten, so the encoder meets the broken bytes.
    CaptureDemoApp::Click(*record().Btn_Stop);
    // A frame whose bytes are not a picture fails after its time stamp: one interval stays empty.
    std::ofstream(app_->cacheFolder() / "record_4.jpg") << "garbage";
    ASSERT_TRUE(app_->StepUntil(
            [&] {
                return app_->shareWindow().gameObject().activeSelf() ||
                        record().encoding().IsDone();
            },
            1200));
    auto probe = testsupport::ProbeMp4(app_->cacheFolder() / "shared video.mp4");
    ASSERT_TRUE(probe.ok) << probe.error;
    // Ten frames were captured and one cannot be decoded.
    EXPECT_EQ(probe.videoFrames, 9);
    // The length is still that of ten frames, because the later frames keep their own time stamps
    // and do not move up into the gap.
    EXPECT_NEAR(probe.videoDurationS, 10.0 / 30.0, 2e-3);
}

TEST_F(RecordWindowTest, LostPreviewEndsTheEncodingWithTheErrorShown) {
    Make();
    // Must exist before the failure happens, since the count below reads the errors logged while
    // it is alive.
    testsupport::ScopedLogCapture log;
    CaptureDemoApp::Click(*app_->controls().Btn_Record);
    ASSERT_TRUE(app_->StepUntil([&] { return record().frameCount >= 5; }, 30));
    CaptureDemoApp::Click(*record().Btn_Stop);
    // Removed between Stop and the next step: the capture has already written the preview, and the
    // end of the encoding will miss it.
    std::filesystem::remove(app_->cacheFolder() / "record_snapshot.jpg");
    // Waits for the encoding alone, because in this case the share window must stay closed.
    ASSERT_TRUE(app_->StepUntil([&] { return record().encoding().IsDone(); }, 1000));
    const std::string debug = record().DebugText->text();
    // The text starts with ">>>>" and names the lost file, so the user sees the error in the
    // window as well as in the log.
    EXPECT_EQ(debug.rfind(">>>>", 0), 0u) << debug;
    EXPECT_NE(debug.find("record_snapshot.jpg"), std::string::npos) << debug;
    EXPECT_GE(log.sink().Count(platform::LogLevel::ERROR, "record_snapshot.jpg"), 1);
    EXPECT_FALSE(app_->shareWindow().gameObject().activeSelf());
    // The failed run does not reset the window, so its buttons stay disabled, unlike after a
    // successful hand-over.
    EXPECT_FALSE(record().Btn_Stop->interactable());
    EXPECT_FALSE(record().Btn_Muted->interactable());
    EXPECT_FALSE(record().Btn_Cancel->interactable());
    // The video itself was made and handed over before the preview was needed.
    EXPECT_TRUE(std::filesystem::exists(app_->cacheFolder() / "shared video.mp4"));
}

}  // namespace
