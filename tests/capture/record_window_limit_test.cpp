// The record window's frame limit: a recording stops by itself at 600 frames.
#include <gtest/gtest.h>

#include "tests/capture/record_window_fixture.h"
#include "tests/engine/io/video/mp4_probe.h"

namespace {

using app::capture_demo::CaptureDemoApp;
using testsupport::RecordWindowTest;

TEST_F(RecordWindowTest, RecordingStopsByItselfAtSixHundredFrames) {
    Make();
    CaptureDemoApp::Click(*app_->controls().Btn_Record);
    // Nobody clicks Stop here; the 100 steps beyond the limit only keep a recording that never
    // ends from hanging the test.
    ASSERT_TRUE(app_->StepUntil([&] { return !record().IsRecording; }, 700));
    EXPECT_EQ(record().frameCount, 600);
    EXPECT_EQ(record().ProgressText->text(), "Encodeing...");
    // Further steps must not add a frame while the encoding runs.
    app_->Step(5);
    EXPECT_EQ(record().frameCount, 600);
    // Also ends when the encoding finishes without opening the share window, so a failure shows up
    // in the probe below.
    ASSERT_TRUE(app_->StepUntil(
            [&] {
                return app_->shareWindow().gameObject().activeSelf() ||
                        record().encoding().IsDone();
            },
            3000));
    auto probe = testsupport::ProbeMp4(app_->cacheFolder() / "shared video.mp4");
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.videoFrames, 600);
    // 600 frames at 30 a second last 20 seconds.
    EXPECT_NEAR(probe.videoDurationS, 20.0, 1e-3);
}

}  // namespace
