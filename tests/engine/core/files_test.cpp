// Files and folders: round trips, atomic replacement, move/delete/list, errors, folder lookup.
#include "engine/core/local_files.h"

#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/json_settings.h"

namespace {

namespace fs = std::filesystem;
using engine::core::AppFolders;
using engine::core::LocalFiles;

// Exercises LocalFiles on a real folder tree, then the lookup that chooses such folders. The
// fixture names its tree after the process and the test, so parallel runs do not meet, and it
// empties the tree before a test and removes it afterwards. The lookup test uses a map as its
// environment and shows the order of precedence: a setting first, then an absolute XDG value, then
// a default below HOME.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("orbisnap_files_test_" + std::to_string(::getpid()) + "_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an aborted run with the same process id would upset the exact folder
        // listings below.
        fs::remove_all(root_);
        auto files = LocalFiles::Create({root_ / "data", root_ / "cache", root_ / "assets"});
        ASSERT_TRUE(files.ok()) << files.status().message();
        files_ = std::move(files).value();
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    std::unique_ptr<LocalFiles> files_;
};

TEST_F(FilesTest, CreatesDataAndCacheFoldersAndRoundTripsBytesAndText) {
    EXPECT_TRUE(fs::is_directory(files_->PersistentDataPath()));
    EXPECT_TRUE(fs::is_directory(files_->TemporaryCachePath()));
    // Only the path is checked here; data and cache are the two folders that Create is expected to
    // make.
    EXPECT_EQ(files_->StreamingAssetsPath(), root_ / "assets");

    std::vector<std::uint8_t> bytes(70000);
    // The cast wraps at 256, for example 9 * 31 = 279 becomes 23. As 31 is odd, all 256 byte
    // values occur, zero included, so a reader that stops at a zero byte or changes line ends
    // would fail the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
    bytes[5] = 0;
    fs::path picture = files_->TemporaryCachePath() / "shots" / "record_0.jpg";
    files_->WriteBytes(picture, bytes);  // creates "shots"
    EXPECT_EQ(files_->ReadBytes(picture), bytes);

    fs::path url = files_->PersistentDataPath() / "urlSetting.txt";
    files_->WriteText(url, "https://example.org/list.json\n");
    // Shorter than the first text, so a write that did not cut the old content would leave its
    // tail behind.
    files_->WriteText(url, "second");  // replaces
    EXPECT_EQ(files_->ReadText(url), "second");
    EXPECT_TRUE(files_->Exists(url));
    // Replacement goes through a temporary file that never stays behind.
    EXPECT_EQ(files_->List(files_->PersistentDataPath()),
            (std::vector<std::string>{"urlSetting.txt"}));
}

// Each writer repeats a single letter, so a mixture of two writes shows up as a second letter and
// a partial write as a wrong size. Which writer comes last is left open.
TEST_F(FilesTest, ConcurrentWritersLeaveOneWholeContent) {
    fs::path target = files_->TemporaryCachePath() / "shared img.png";
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // `w` is captured by value because the loop changes it while the thread is already
        // running.
        writers.emplace_back([&, w] {
            std::string text(100000, static_cast<char>('a' + w));
            for (int i = 0; i < 20; ++i) files_->WriteText(target, text);
        });
    }
    for (auto& writer : writers) writer.join();
    std::string text = files_->ReadText(target);
    ASSERT_EQ(text.size(), 100000u);
    EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos);
    // After 80 writes the target is the sole entry, so no writer left a temporary file behind.
    EXPECT_EQ(files_->List(files_->TemporaryCachePath()).size(), 1u);
}

// Move goes from the cache folder to a subfolder of the data folder, where a file of that name
// already exists and must be replaced.
TEST_F(FilesTest, MoveReplacesAndDeleteReportsWhetherSomethingWasThere) {
    fs::path from = files_->TemporaryCachePath() / "record.mp4";
    fs::path to = files_->PersistentDataPath() / "videos" / "shared video.mp4";
    files_->WriteText(from, "new");
    files_->WriteText(to, "old");
    files_->Move(from, to);
    EXPECT_FALSE(files_->Exists(from));
    EXPECT_EQ(files_->ReadText(to), "new");

    fs::path folder = files_->TemporaryCachePath() / "frames";
    files_->WriteText(folder / "a.jpg", "a");
    files_->WriteText(folder / "b.jpg", "b");
    // List gives bare names, not full paths, and the comparison expects them in this order.
    EXPECT_EQ(files_->List(folder), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    // Delete takes a folder together with its files. The second call finds nothing and reports
    // false instead of throwing.
    EXPECT_TRUE(files_->Delete(folder));
    EXPECT_FALSE(files_->Exists(folder));
    EXPECT_FALSE(files_->Delete(folder));
}

TEST_F(FilesTest, FailuresThrowFileErrorsNamingThePathAndReason) {
    fs::path missing = files_->PersistentDataPath() / "userSetting.txt";
    struct Case {
        const char* what;
        std::function<void()> call;
        // A part of the message is enough: the check searches for this text inside what().
        std::string expected;
    };
    // Nothing here runs until the loop below makes the call. The device case matters because
    // /dev/zero never ends: a reader that did not refuse it up front would read forever.
    const std::vector<Case> cases = {
            {"read missing", [&] { (void)files_->ReadBytes(missing); },
                    "failed to read " + missing.string() + ": No such file or directory"},
            {"read folder", [&] { (void)files_->ReadText(files_->PersistentDataPath()); },
                    "is a folder"},
            {"read device", [&] { (void)files_->ReadBytes("/dev/zero"); }, "not a regular file"},
            {"move missing", [&] { files_->Move(missing, missing.string() + ".bak"); },
                    "failed to move"},
            {"list a file",
                    [&] {
                        // Made inside the call, just before it is listed, so that an existing
                        // plain file and not a missing path causes the error.
                        files_->WriteText(root_ / "plain", "x");
                        (void)files_->List(root_ / "plain");
                    },
                    "failed to list"},
            {"write over a folder", [&] { files_->WriteText(files_->TemporaryCachePath(), "x"); },
                    "failed to write"},
    };
    for (const Case& c : cases) {
        try {
            // A call that returns normally falls through to ADD_FAILURE; an exception of another
            // type passes the handler and fails the test as well.
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const platform::FileError& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
                    << c.what << ": " << error.what();
        }
    }
    // Neither the failed read nor the failed move may create the file.
    EXPECT_FALSE(files_->Exists(missing));
}

TEST(AppFoldersTest, XdgLocationsSettingsOverridesAndDefaults) {
    std::map<std::string, std::string> environment;
    // Holds the map by reference, so each new assignment to `environment` changes what later
    // lookups see.
    auto lookup = [&](const char* name) -> std::optional<std::string> {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    };
    engine::core::JsonSettings settings;
    engine::core::DeclareFolderSettings(settings);

    environment = {{"HOME", "/home/ana"}};
    AppFolders folders = engine::core::ResolveAppFolders(settings, lookup);
    EXPECT_EQ(folders.persistentData, fs::path("/home/ana/.local/share/orbisnap"));
    EXPECT_EQ(folders.temporaryCache, fs::path("/home/ana/.cache/orbisnap"));
    // Only the last two parts, share/orbisnap, are fixed; the folder above them is left open.
    EXPECT_EQ(folders.streamingAssets.filename(), "orbisnap");
    EXPECT_EQ(folders.streamingAssets.parent_path().filename(), "share");
    EXPECT_EQ(engine::core::DefaultSettingsPath(lookup),
            fs::path("/home/ana/.config/orbisnap/settings.json"));

    // XDG values count only when absolute.
    environment = {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/data"},
            {"XDG_CACHE_HOME", "relative/cache"}, {"XDG_CONFIG_HOME", "/etc/xdg"}};
    // The absolute /data is used and gets "orbisnap" appended, while relative/cache is ignored and
    // the cache falls back to the one below HOME.
    folders = engine::core::ResolveAppFolders(settings, lookup);
    EXPECT_EQ(folders.persistentData, fs::path("/data/orbisnap"));
    EXPECT_EQ(folders.temporaryCache, fs::path("/home/ana/.cache/orbisnap"));
    EXPECT_EQ(
            engine::core::DefaultSettingsPath(lookup), fs::path("/etc/xdg/orbisnap/settings.json"));

    // Paths from settings are taken as they stand, with no "orbisnap" appended. Persistent data
    // has no setting here, so it still follows XDG_DATA_HOME.
    settings.Set(engine::core::SETTING_STREAMING_ASSETS_PATH, std::string("/opt/models"));
    settings.Set(engine::core::SETTING_TEMPORARY_CACHE_PATH, std::string("/var/tmp/o"));
    folders = engine::core::ResolveAppFolders(settings, lookup);
    EXPECT_EQ(folders.streamingAssets, fs::path("/opt/models"));
    EXPECT_EQ(folders.temporaryCache, fs::path("/var/tmp/o"));
    EXPECT_EQ(folders.persistentData, fs::path("/data/orbisnap"));
}

}  // namespace
