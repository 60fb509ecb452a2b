// Share sheets: the xdg-open handler (no shell, handler name, failures) and the recording target.
#include "engine/io/share/xdg_share_sheet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/engine/io/video/await_completion.h"

namespace {

using engine::io::RecordingShareSheet;
using engine::io::XdgShareSheet;
using platform::ShareResult;

// Shares files from a temporary folder through two share sheets and checks what each completion
// delivers. SetUp writes small shell scripts there, and the tests pass their paths to
// XdgShareSheet, so no real desktop tool is started. Await steps a frame loop until the completion
// is done and rethrows its error, which is how a failed share becomes an exception here. The
// opener script leaves its arguments in opened.txt, so that file's content or absence tells
// whether and how the opener ran.
class ShareSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep the folders of tests running at the same time
        // apart.
        root_ = std::filesystem::temp_directory_path() /
                ("orbisnap_share_" + std::to_string(::getpid()) + "_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_);
        // Stand-ins for the desktop tools: the opener writes each argument on its own line.
        WriteScript("opener",
                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                        (root_ / "opened.txt").string() + "\"\nexit 0\n");
        WriteScript("failing-opener", "#!/bin/sh\nexit 3\n");
        // Answers two queries: a second argument of filetype gives image/png, and a third argument
        // of image/png gives viewer.desktop. Anything else exits with 1.
        WriteScript("mime",
                "#!/bin/sh\nif [ \"$2\" = filetype ]; then echo image/png; "
                "elif [ \"$3\" = image/png ]; then echo viewer.desktop; else exit 1; fi\n");
        // Unquoted in a shell, this name would split at the spaces, end the command at the
        // semicolon and expand $HOME.
        file_ = root_ / "shared img; rm -rf $HOME.png";
        std::ofstream(file_) << "picture";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    void WriteScript(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the script is complete and
        // no longer open for writing when it is run.
        std::ofstream(root_ / name) << text;
        ::chmod((root_ / name).c_str(), 0755);
    }
    std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::filesystem::path root_;
    std::filesystem::path file_;
    testsupport::CompletionWaiter waiter_;
};

TEST_F(ShareSheetTest, OpenerGetsTheFileAsOneArgumentAndTheAnswerNamesTheHandler) {
    XdgShareSheet sheet((root_ / "opener").string(), (root_ / "mime").string());
    const platform::ShareAnswer answer = waiter_.Await(sheet.Share(file_));
    EXPECT_EQ(answer.result, ShareResult::UNKNOWN);
    EXPECT_EQ(answer.appName, "viewer.desktop");
    // A split name would give several lines here.
    EXPECT_EQ(Read(root_ / "opened.txt"), file_.string() + "\n");
}

TEST_F(ShareSheetTest, FailuresCompleteWithErrors) {
    XdgShareSheet failing((root_ / "failing-opener").string(), (root_ / "mime").string());
    EXPECT_THROW(waiter_.Await(failing.Share(file_)), std::runtime_error);
    XdgShareSheet missingTool(
            (root_ / "no-such-opener").string(), (root_ / "no-such-mime").string());
    EXPECT_THROW(waiter_.Await(missingTool.Share(file_)), std::runtime_error);
    XdgShareSheet sheet((root_ / "opener").string(), (root_ / "mime").string());
    EXPECT_THROW(waiter_.Await(sheet.Share(root_ / "absent.png")), std::invalid_argument);
    // The working opener was last asked for a missing file, so no record means it was not started.
    EXPECT_FALSE(std::filesystem::exists(root_ / "opened.txt"));
}

TEST_F(ShareSheetTest, RecordingTargetKeepsWhatWasSharedAndAnswersAtOnce) {
    RecordingShareSheet sheet({ShareResult::NOT_SHARED, "mail"});
    auto done = sheet.Share(file_);
    // Checked before Await, which would step the loop and hide a late answer.
    ASSERT_TRUE(done.IsDone());
    // The recorded bytes must still be the old ones below, so they have to be taken during Share.
    std::ofstream(file_) << "overwritten later";
    const auto answer = waiter_.Await(done);
    EXPECT_EQ(answer.result, ShareResult::NOT_SHARED);
    EXPECT_EQ(answer.appName, "mail");
    const auto shared = sheet.SharedFiles();
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].path, file_);
    EXPECT_EQ(std::string(shared[0].bytes.begin(), shared[0].bytes.end()), "picture");
    EXPECT_THROW(waiter_.Await(sheet.Share(root_ / "absent.png")), std::invalid_argument);
    // The failed share adds no entry.
    EXPECT_EQ(sheet.SharedFiles().size(), 1u);
}

TEST(ShareResultNameTest, NamesOfTheResults) {
    EXPECT_EQ(platform::ShareResultName(ShareResult::UNKNOWN), "Unknown");
    EXPECT_EQ(platform::ShareResultName(ShareResult::SHARED), "Shared");
    EXPECT_EQ(platform::ShareResultName(ShareResult::NOT_SHARED), "NotShared");
}

}  // namespace
