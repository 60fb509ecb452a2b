// `orbisnap --headless --demo NAME --screenshot OUT.png` opens the screen and writes its picture.
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/io/codecs/image_codecs.h"
#include "tests/support/run_command.h"
#include "tests/support/shared_data.h"

namespace {

namespace fs = std::filesystem;

// Runs the built app as a separate process and judges it by its exit code, its output and the
// picture it writes. App starts the process and sends its errors to a file that Errors reads back.
// Screenshot builds on App, decodes the picture and leaves the exit code in lastExit_, so that a
// test can skip when there is no OpenGL device. CountColour then tells whether a model's drawing
// is in that picture. Pictures and errors go to a scratch folder made for each test and removed
// after it.
class DemoRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("orbisnap-demo-run-" + std::to_string(::getpid()));
        fs::create_directories(folder_ / "assets");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    /// The app with `arguments`; standard error goes to err.txt.
    testsupport::CommandOutcome App(const std::string& arguments) const {
        // The paths are put in single quotes for the shell, so spaces in them do no harm. Each run
        // overwrites err.txt, so Errors must be read before the next run.
        return testsupport::RunCommand(std::string("'") + ORBISNAP_APP + "' " + arguments +
                " 2> '" + (folder_ / "err.txt").string() + "'");
    }
    std::string Errors() const {
        // If the file cannot be opened, the iterators are at their end at once and the result is
        // an empty string.
        std::ifstream err(folder_ / "err.txt");
        return {std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>()};
    }

    /// The screen's picture after `frames` headless frames with `camera` as its camera.
    platform::gfx::Image Screenshot(const std::string& demo, const fs::path& camera,
            const std::string& name, int frames = 6) {
        const fs::path picture = folder_ / (name + ".png");
        const auto run = App("--headless --demo " + demo + " --size 540x960 --frames " +
                std::to_string(frames) + " --assets '" +
                testsupport::SharedPath("models").string() + "' --camera '" + camera.string() +
                "' --screenshot '" + picture.string() + "'");
        // Stored before any return, because an empty picture alone does not tell the caller
        // whether the device was missing or the run failed.
        lastExit_ = run.exitCode;
        if (run.exitCode == 6) return {};  // no headless OpenGL device
        // EXPECT and not ASSERT, since this function returns a value. The test has to look at
        // HasFailure itself to stop.
        EXPECT_EQ(run.exitCode, 0) << run.output << Errors();
        std::ifstream file(picture, std::ios::binary);
        const std::vector<std::uint8_t> png(
                (std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        auto image = engine::io::DecodePng(png);
        EXPECT_TRUE(image.ok()) << demo;
        return image.ok() ? *image : platform::gfx::Image{};
    }

    /// A plain grey picture: nothing for a model to find.
    fs::path BlankPicture() const {
        platform::gfx::Image grey;
        grey.width = 320;
        grey.height = 240;
        // Four bytes per pixel, all 128, which makes 320 * 240 * 4 = 307200 bytes. The cast comes
        // first so that the product is computed as size_t.
        grey.pixels.assign(static_cast<std::size_t>(grey.width) * grey.height * 4, 128);
        const fs::path path = folder_ / "blank.png";
        auto png = engine::io::EncodePng(grey);
        std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(png->data()),
                        static_cast<std::streamsize>(png->size()));
        return path;
    }

    fs::path folder_;
    int lastExit_ = 0;
};

/// Pixels of `image` within `tolerance` of `rgb` whose row (from the top) is at least `fromRow`.
long CountColour(
        const platform::gfx::Image& image, std::array<int, 3> rgb, int tolerance, int fromRow = 0) {
    long count = 0;
    // The lowest rows come first, so stopping early leaves out the top of the picture. With a
    // height of 960 and fromRow 680, y runs from 0 to 279, which is rows 959 to 680 from the top.
    // An empty image gives 0.
    for (int y = 0; y < image.height - fromRow; ++y) {  // rows are stored bottom to top
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p =
                    &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
            // Each of the three colour channels must be within the tolerance, and alpha is
            // ignored. For {0, 0, 255} and 10, blue may be 245 to 255 and the others 0 to 10.
            bool near = true;
            for (int c = 0; c < 3; ++c)
                near &= std::abs(static_cast<int>(p[c]) - rgb[c]) <= tolerance;
            count += near;
        }
    }
    return count;
}

// Each camera screen runs headless on a shared picture as its camera and draws what its model
// found in the colour the screen draws it in; on a plain grey picture that colour is absent.
TEST_F(DemoRunTest, CameraScreensDrawWhatTheirModelsFind) {
    SKIP_IF_NO_SHARED("models/face_landmark.tflite");
    SKIP_IF_NO_SHARED("media/face_close_1.jpg");
    const struct {
        const char* demo;
        const char* picture;
        std::array<int, 3> colour;
        int tolerance;
        int fromRow;  // the lower part of the screen (a second view), or 0
        // A lower bound only, so small shifts in what a model finds do not fail the test.
        long least;
    } cases[] = {
            {"FaceDetection", "face_close_3_two_people.jpg", {0, 0, 255}, 10, 0, 400},
            {"FaceMesh", "face_close_1.jpg", {0, 255, 0}, 10, 0, 400},
            {"HandTracking", "hand_open_palm.jpg", {0, 0, 255}, 10, 0, 400},
            {"DeepLab", "person_full_body_2_two_people.jpg", {127, 24, 13}, 3, 0, 300},
            {"Selfie", "person_full_body_1.jpg", {255, 255, 255}, 2, 680, 300},
            {"Ssd", "person_full_body_2_two_people.jpg", {25, 255, 51}, 12, 0, 20},
            {"PoseNet", "person_full_body_1.jpg", {0, 255, 0}, 10, 0, 100},
            {"MoveNet", "person_full_body_1.jpg", {0, 255, 0}, 10, 0, 400},
    };
    const fs::path blank = BlankPicture();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.demo);
        const platform::gfx::Image found = Screenshot(
                c.demo, testsupport::SharedPath(std::string("media/") + c.picture), c.demo);
        // Checked here and not in Screenshot, because GTEST_SKIP returns only from the function it
        // stands in.
        if (lastExit_ == 6) GTEST_SKIP() << "no headless OpenGL device here: " << Errors();
        if (HasFailure()) return;  // a failed run: already reported
        EXPECT_GE(CountColour(found, c.colour, c.tolerance, c.fromRow), c.least);
        const platform::gfx::Image empty =
                Screenshot(c.demo, blank, std::string(c.demo) + "_blank");
        // The plain grey cannot match by itself: 128 is within 3 of the 127 in DeepLab's colour,
        // but far from its 24 and 13. A pixel counted here was therefore drawn by the screen
        // without anything to find.
        EXPECT_EQ(CountColour(empty, c.colour, c.tolerance, c.fromRow), 0);
    }
}

TEST_F(DemoRunTest, HeadlessDemoWritesTheScreensPicture) {
    const fs::path picture = folder_ / "index.png";
    // The index needs neither models nor a camera, so the empty assets folder is enough.
    // Screenshot is not used, as this test also reads the app's output and asks for another size.
    const auto run = App("--headless --demo Index --size 360x640 --assets '" +
            (folder_ / "assets").string() + "' --screenshot '" + picture.string() + "'");
    if (run.exitCode == 6) GTEST_SKIP() << "no headless OpenGL device here: " << Errors();
    ASSERT_EQ(run.exitCode, 0) << run.output << Errors();
    EXPECT_NE(run.output.find("screen: Scenes/Demo/Index"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("screenshot: " + picture.string()), std::string::npos) << run.output;
    std::ifstream file(picture, std::ios::binary);
    const std::vector<std::uint8_t> png(
            (std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto image = engine::io::DecodePng(png);
    ASSERT_TRUE(image.ok()) << image.status().message();
    // The size must be the one passed with --size, which shows that the option reaches the written
    // picture.
    EXPECT_EQ(image->width, 360);
    EXPECT_EQ(image->height, 640);
}

TEST_F(DemoRunTest, UnknownDemoIsRefusedWithTheNames) {
    const auto run = App("--headless --demo NoSuchScreen");
    // There is no skip for exit code 6 here: an unknown name must be refused with 2 whether or not
    // the machine has an OpenGL device.
    EXPECT_EQ(run.exitCode, 2);
    const std::string errors = Errors();
    EXPECT_NE(errors.find("no demo screen 'NoSuchScreen'"), std::string::npos) << errors;
    // The message must also list the screens that do exist, and one known name stands for that
    // list.
    EXPECT_NE(errors.find("TextClassification"), std::string::npos) << errors;
}

}  // namespace
