// The desktop gallery: album folders, atomic saves, refused names and refused rights.
#include "engine/io/gallery/xdg_gallery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using engine::io::MediaFolders;
using engine::io::XdgGallery;
using platform::GalleryPermission;

class XdgGalleryTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("orbisnap_gallery_" + std::to_string(::getpid()) + "_" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(root_ / "Pictures", std::filesystem::perms::owner_all,
                std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(root_);
    }
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::filesystem::path root_;
};

TEST_F(XdgGalleryTest, PicturesAndVideosLandInTheirAlbumFolders) {
    XdgGallery gallery({root_ / "Pictures", root_ / "Videos"});
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
    const std::vector<std::uint8_t> mp4 = {0, 0, 0, 0x18, 'f', 't', 'y', 'p'};
    EXPECT_EQ(gallery.SaveImage(png, "Orbisnap", "Snapshot18-12-2026-09-30-05.png"),
            GalleryPermission::GRANTED);
    EXPECT_EQ(gallery.SaveVideo(mp4, "Orbisnap", "video_1.mp4"), GalleryPermission::GRANTED);
    EXPECT_EQ(Read(root_ / "Pictures/Orbisnap/Snapshot18-12-2026-09-30-05.png"),
            std::string(png.begin(), png.end()));
    EXPECT_EQ(Read(root_ / "Videos/Orbisnap/video_1.mp4"), std::string(mp4.begin(), mp4.end()));
    // A second save of the same name replaces the file and leaves no temporary behind.
    EXPECT_EQ(gallery.SaveImage(mp4, "Orbisnap", "Snapshot18-12-2026-09-30-05.png"),
            GalleryPermission::GRANTED);
    EXPECT_EQ(Read(root_ / "Pictures/Orbisnap/Snapshot18-12-2026-09-30-05.png"),
            std::string(mp4.begin(), mp4.end()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "Pictures/Orbisnap"),
                      std::filesystem::directory_iterator()),
            1);
}

TEST_F(XdgGalleryTest, NamesThatWouldLeaveTheAlbumAreRefused) {
    XdgGallery gallery({root_ / "Pictures", root_ / "Videos"});
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../escape.png",
                 "a/b.png", "/etc/passwd", std::string("nul\0.png", 8), "back\\slash.png"}) {
        EXPECT_THROW(gallery.SaveImage(bytes, "Orbisnap", name), std::invalid_argument) << name;
        EXPECT_THROW(gallery.SaveVideo(bytes, name, "ok.mp4"), std::invalid_argument) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(root_ / "escape.png"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "Pictures"));
}

TEST_F(XdgGalleryTest, ReadOnlyLibraryAnswersDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: folder rights are not enforced";
    std::filesystem::create_directories(root_ / "Pictures");
    std::filesystem::permissions(root_ / "Pictures",
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    XdgGallery gallery({root_ / "Pictures", root_ / "Videos"});
    EXPECT_EQ(gallery.SaveImage(std::vector<std::uint8_t>{1}, "Orbisnap", "x.png"),
            GalleryPermission::DENIED);
}

TEST_F(XdgGalleryTest, MediaFoldersComeFromUserDirsWithHomeExpanded) {
    std::filesystem::create_directories(root_ / "config");
    {
        std::ofstream out(root_ / "config/user-dirs.dirs");
        out << "# written by xdg-user-dirs-update\n"
            << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
            << "XDG_VIDEOS_DIR=\"/srv/media/videos\"\n"
            << "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
    }
    std::map<std::string, std::string> env = {
            {"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", (root_ / "config").string()}};
    auto lookup = [&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    MediaFolders folders = engine::io::ResolveMediaFolders(lookup);
    EXPECT_EQ(folders.pictures, "/home/ann/Bilder");
    EXPECT_EQ(folders.videos, "/srv/media/videos");

    env.erase("XDG_CONFIG_HOME");  // ~/.config/user-dirs.dirs of /home/ann does not exist
    folders = engine::io::ResolveMediaFolders(lookup);
    EXPECT_EQ(folders.pictures, "/home/ann/Pictures");
    EXPECT_EQ(folders.videos, "/home/ann/Videos");
}

}  // namespace
