// The headless capture demos run end to end and print where their files went.
#include "app/scenes/capture_demo/capture_demo.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/engine/io/video/mp4_probe.h"
#include "tests/support/shared_data.h"

namespace {

using app::capture_demo::CaptureDemoOptions;

// Gives each test its own output folder and options that point the demos at it; the demos' printed
// lines are then the way to find the files.
class CaptureDemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        root_ = std::filesystem::temp_directory_path() /
                ("orbisnap-capture-demo-" + std::to_string(::getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        options_.root = root_;
        options_.userGallery = false;
    }
    // Runs after a failed assertion too, so no videos or pictures pile up in the temporary folder.
    void TearDown() override { std::filesystem::remove_all(root_); }
    // Returns what follows "key: " on the first line that starts with it, so "frames: 15" gives
    // "15" for the key "frames". An absent key gives an empty string, which then fails the
    // caller's comparison.
    static std::string Line(const std::string& text, const std::string& key) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
        }
        return {};
    }

    std::filesystem::path root_;
    CaptureDemoOptions options_;
};

TEST_F(CaptureDemoTest, RecordDemoLeavesTheVideoInTheAlbumAndTheCache) {
    SKIP_IF_NO_SHARED("media/speech_16k_mono.wav");
    options_.frames = 15;
    options_.mic = testsupport::SharedPath("media/speech_16k_mono.wav");
    options_.unmute = true;
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(app::capture_demo::RunRecordDemo(options_, out, err), 0) << err.str();
    EXPECT_EQ(Line(out.str(), "frames"), "15");
    EXPECT_EQ(Line(out.str(), "sound"), "on");
    const std::filesystem::path gallery = Line(out.str(), "gallery video");
    const std::filesystem::path shared = Line(out.str(), "shared video");
    EXPECT_EQ(gallery.parent_path(), root_ / "Videos" / "Orbisnap");
    EXPECT_EQ(shared.filename(), "shared video.mp4");
    auto probe = testsupport::ProbeMp4(gallery);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.videoFrames, 15);
    EXPECT_TRUE(probe.hasAudio);
    // The album and the cache should hold the same video, so equal sizes serve as a cheap check of
    // the copy.
    EXPECT_EQ(std::filesystem::file_size(gallery), std::filesystem::file_size(shared));
}

TEST_F(CaptureDemoTest, SnapshotDemoSavesTheStampedPicture) {
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(app::capture_demo::RunSnapshotDemo(options_, out, err), 0) << err.str();
    const std::filesystem::path saved = Line(out.str(), "snapshot");
    EXPECT_EQ(saved.parent_path(), root_ / "Pictures" / "Orbisnap");
    EXPECT_TRUE(std::filesystem::exists(saved));
    // "Snapshot" + dd-MM-yyyy-HH-mm-ss + ".png"
    const std::string name = saved.filename().string();
    // 8 letters, 19 characters of stamp and 4 of extension make 31. This is an ASSERT because the
    // dash checks below index into the name.
    ASSERT_EQ(name.size(), std::string("Snapshot18-12-2026-09-30-05.png").size()) << name;
    EXPECT_EQ(name.rfind("Snapshot", 0), 0u);
    // The stamp starts at index 8, so the dashes follow the day at 10, the month at 13, the year
    // at 18, the hour at 21 and the minute at 24.
    for (std::size_t dash : {10u, 13u, 18u, 21u, 24u}) EXPECT_EQ(name[dash], '-') << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png");
}

}  // namespace
