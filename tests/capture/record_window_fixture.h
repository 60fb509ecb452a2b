// Shared fixture of the record window tests: a headless app whose scene paints colour bands.
#pragma once

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/scenes/capture_demo/capture_demo_app.h"
#include "capture/record_window.h"
#include "capture/share_window.h"
#include "platform/scene/game_object.h"
#include "platform/ui/text.h"

namespace testsupport {

using app::capture_demo::CaptureDemoApp;
using capture::RgbaImage;

// Rows below the kept square red, the square green, above it blue.
inline void PaintBands(RgbaImage& target, platform::GameObject*) {
    const int lower = (target.height - target.width) / 2;
    for (int y = 0; y < target.height; ++y) {
        const bool kept = y >= lower && y < lower + target.width;
        const std::uint8_t r = y < lower ? 230 : 20;
        const std::uint8_t g = kept ? 230 : 20;
        const std::uint8_t b = y >= lower + target.width ? 230 : 20;
        for (int x = 0; x < target.width; ++x) {
            std::uint8_t* p = target.Pixel(x, y);
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    }
}

class RecordWindowTest : public ::testing::Test {
protected:
    void Make(std::filesystem::path mic = {}, int screenHeight = 2340) {
        CaptureDemoApp::Options options;
        options.screenHeight = screenHeight;
        options.micFile = std::move(mic);
        options.painter = PaintBands;
        app_ = std::make_unique<CaptureDemoApp>(options);
    }
    capture::RecordWindow& record() { return app_->recordWindow(); }

    /// Records `frames` frames, stops, and waits for the share window to open on the video.
    void RecordAndEncode(int frames, bool unmute) {
        CaptureDemoApp::Click(*app_->controls().Btn_Record);
        app_->Step();  // the window binds its buttons when it starts
        if (unmute) CaptureDemoApp::Click(*record().Btn_Muted);
        EXPECT_EQ(record().isMuted, !unmute);
        ASSERT_TRUE(app_->StepUntil([&] { return record().frameCount >= frames; }, frames * 3));
        CaptureDemoApp::Click(*record().Btn_Stop);
        ASSERT_TRUE(app_->StepUntil(
                [&] {
                    return app_->shareWindow().gameObject().activeSelf() ||
                            record().encoding().IsDone();
                },
                frames * 10 + 1000));
        ASSERT_TRUE(app_->shareWindow().gameObject().activeSelf()) << record().DebugText->text();
    }
    std::filesystem::path GalleryVideo() {
        for (const auto& entry :
                std::filesystem::directory_iterator(app_->root() / "Videos" / "Orbisnap"))
            return entry.path();
        return {};
    }

    std::unique_ptr<CaptureDemoApp> app_;
};

}  // namespace testsupport
