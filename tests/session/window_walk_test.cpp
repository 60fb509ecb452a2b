// A user's walk through the content screens in a real window, driven by window-system events:
// sign in, scroll the catalogue to its last asset, open it, go back. Each screen is compared
// with its approved picture in tests/session/approved/ within a perceptual tolerance.
//
// When a screen changes on purpose, approve the new pictures with
//     ORBISNAP_APPROVE_PICTURES=1 xvfb-run -a build/bin/window_walk_test
// (they are written into tests/session/approved/; look at them before committing).
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/scenes/content/windowed_app.h"
#include "catalogue/asset_manager.h"
#include "catalogue/asset_ui_item.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/io/codecs/image_codecs.h"
#include "platform/gfx/image_codec.h"
#include "platform/gfx/unique_handles.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/graphic.h"
#include "platform/ui/selectable.h"
#include "preview/bundle_manager.h"
#include "tests/session/sample_content_suite.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the windowed app against served sample content and walks it through its screens with pushed
// SDL events. The test builds a list of WalkStep entries, and the atEndOfFrame callback works
// through them inside the app's own loop: a step acts once, then its `done` is polled in later
// frames. Picture steps grab the screen in CheckPicture, which measures the drift with
// DifferingShare. The callback keeps a step index, an acted flag and a start time, and pushes a
// quit event once the list is used up or a fatal failure is recorded.
const std::filesystem::path APPROVED_DIR =
        std::filesystem::path(ORBISNAP_SOURCE_DIR) / "tests" / "session" / "approved";

/// How far a picture may drift from its approved one: after averaging 4 x 4 blocks, at most
/// 0.3 % of the blocks (43 of a 360 x 640 screen) may differ by more than 24 levels in a channel
/// (fonts and the software rasteriser differ a little between machines; a moved or missing control
/// changes far more).
constexpr int BLOCK = 4;
constexpr int CHANNEL_TOLERANCE = 24;
constexpr double BLOCK_SHARE_TOLERANCE = 0.003;

// A file that cannot be opened gives an empty vector rather than an error; CheckPicture reads that
// as a missing approved picture.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Rows (shares of the height, the same from either edge) a comparison leaves out.
struct IgnoredBand {
    double from = 0.0;
    double to = 0.0;
};

/// The share of the compared 4 x 4 blocks whose average differs by more than the tolerance; 1
/// when the sizes differ.
double DifferingShare(
        const platform::gfx::Image& a, const platform::gfx::Image& b, IgnoredBand ignored = {}) {
    if (a.width != b.width || a.height != b.height) return 1.0;
    // Whole blocks only: a strip narrower than 4 pixels at the right or bottom is not compared. A
    // 360 x 640 screen gives 90 x 160 = 14400 blocks.
    const int bw = a.width / BLOCK, bh = a.height / BLOCK;
    int differing = 0;
    int compared = 0;
    for (int by = 0; by < bh; ++by) {
        // A block row is placed by its middle. With 160 rows, a band from 0.25 to 0.75 leaves out
        // rows 40 (40.5 / 160 = 0.253) to 119 (0.747), so 7200 blocks remain and 21 of them may
        // differ. The default band of 0 to 0 leaves out nothing, as the first middle already lies
        // above 0.
        const double row = (by + 0.5) / bh;
        if (row >= ignored.from && row <= ignored.to) continue;
        for (int bx = 0; bx < bw; ++bx) {
            ++compared;
            // The pixels have four channels; the fourth, alpha, is not compared.
            for (int c = 0; c < 3; ++c) {
                int sumA = 0, sumB = 0;
                for (int y = by * BLOCK; y < (by + 1) * BLOCK; ++y) {
                    for (int x = bx * BLOCK; x < (bx + 1) * BLOCK; ++x) {
                        const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 4 + c;
                        sumA += static_cast<int>(a.pixels[i]);
                        sumB += static_cast<int>(b.pixels[i]);
                    }
                }
                // Sums are compared instead of averages, which avoids rounding: 24 levels over 16
                // pixels is a limit of 384. Differences of opposite sign inside a block cancel, so
                // a slightly shifted edge weighs little. The break keeps a block from counting
                // once per channel.
                if (std::abs(sumA - sumB) > CHANNEL_TOLERANCE * BLOCK * BLOCK) {
                    ++differing;
                    break;
                }
            }
        }
    }
    // When nothing was compared, because the picture is smaller than a block or the band covers it
    // all, the result is 1, so an empty comparison cannot pass.
    return compared > 0 ? static_cast<double>(differing) / compared : 1.0;
}

/// A step of the walk: acts once (pushes window events), then waits until `done` holds.
struct WalkStep {
    std::string name;
    std::function<void(const app::content::WindowedAppFrame&)> act;
    // Asked once a frame, beginning with the frame after `act`. It may keep state between calls or
    // push events of its own, as the scrolling step does.
    std::function<bool(const app::content::WindowedAppFrame&)> done;
    double timeoutSeconds = 20.0;
};

class ScreenWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and googletest then leaves out the test body, so the body
        // can count on served_ being set.
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
            GTEST_SKIP() << "no display to open a window on (scripts/test runs it under Xvfb)";
        }
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "real windows are not opened in address-sanitized runs";
#endif
        served_ = std::make_unique<testsupport::ServedSampleContent>("orbisnap-walk-");
    }

    // Window coordinates (top-left origin) of a UI object's centre.
    static SDL_Point CentreOf(const app::content::WindowedAppFrame& frame, const char* name) {
        // An object that is missing or has no rectangle yields (-1, -1), a point outside the
        // window, instead of ending the walk.
        platform::GameObject* object = frame.scenes.FindObject(name);
        if (!object || !object->rectTransform()) return {-1, -1};
        return CentreOf(frame, *object);
    }
    static SDL_Point CentreOf(
            const app::content::WindowedAppFrame& frame, platform::GameObject& object) {
        // Corners 0 and 2 are diagonally opposite, so their mean is the centre.
        const auto corners = object.rectTransform()->GetWorldCorners();
        const float x = (corners[0].x + corners[2].x) * 0.5f;
        const float y = (corners[0].y + corners[2].y) * 0.5f;
        int ww = 0, wh = 0;
        SDL_GetWindowSize(SDL_GL_GetCurrentWindow(), &ww, &wh);
        // Mouse events count in window units, which on high-density displays are larger than the
        // device's pixels. With a window 360 wide and a screen of 720 pixels, x = 400 becomes 200.
        const float sx = static_cast<float>(ww) / static_cast<float>(frame.device.ScreenWidth());
        const float sy = static_cast<float>(wh) / static_cast<float>(frame.device.ScreenHeight());
        // The UI's y grows upwards and the window's downwards, so y is taken from the screen
        // height before scaling: 600 on a screen 640 high becomes 40.
        return {static_cast<int>(x * sx),
                static_cast<int>((static_cast<float>(frame.device.ScreenHeight()) - y) * sy)};
    }
    static void Click(SDL_Point at) {
        for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
            SDL_Event event{};
            event.type = type;
            event.button.button = SDL_BUTTON_LEFT;
            event.button.x = at.x;
            event.button.y = at.y;
            SDL_PushEvent(&event);
        }
    }
    static void TypeText(const std::string& text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        // std::string::copy writes no terminator; the zeroed event supplies it, and the limit of
        // size minus one keeps it in place. Longer text would be cut, so this suits short strings
        // only.
        text.copy(event.text.text, sizeof(event.text.text) - 1);
        SDL_PushEvent(&event);
    }
    static void PressKey(SDL_Keycode key, Uint16 mod = KMOD_NONE) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = key;
        event.key.keysym.mod = mod;
        SDL_PushEvent(&event);
    }
    static void Wheel(SDL_Point at, float notches) {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.preciseY = notches;
        // The cast drops the fraction: half a notch leaves 0 here and is carried by preciseY
        // alone.
        event.wheel.y = static_cast<Sint32>(notches);
        event.wheel.mouseX = at.x;
        event.wheel.mouseY = at.y;
        SDL_PushEvent(&event);
    }

    // Grabs the finished picture and compares it with (or, when approving, writes) the
    // approved one.
    void CheckPicture(const app::content::WindowedAppFrame& frame, const std::string& name,
            IgnoredBand ignored = {}) {
        auto& device = frame.device;
        const int width = device.ScreenWidth(), height = device.ScreenHeight();
        // The owning handle matters because the ASSERTs below can leave this function early; the
        // texture is released on those paths too.
        platform::gfx::UniqueTexture copy(
                device, device.CreateTexture(platform::gfx::TextureDesc::Texture(width, height)));
        // This runs inside the app's frame, so the target that was active is put back after the
        // copy.
        const platform::gfx::TextureHandle previous = device.ActiveRenderTarget();
        device.SetRenderTarget({});
        device.CopyActiveTargetRect({0, 0, width, height}, copy.get());
        device.SetRenderTarget(previous);
        const platform::gfx::Image shot = platform::gfx::ReadImage(device, copy.get());
        const std::filesystem::path approved = APPROVED_DIR / ("window_" + name + ".png");
        auto png = engine::io::EncodePng(shot);
        // An ASSERT here returns from CheckPicture only. The frame callback sees the fatal failure
        // through HasFatalFailure and ends the walk.
        ASSERT_TRUE(png.ok()) << png.status().message();
        // Any value switches approving on, even an empty one. The early return means that such a
        // run compares no pictures.
        if (std::getenv("ORBISNAP_APPROVE_PICTURES")) {
            std::filesystem::create_directories(APPROVED_DIR);
            std::ofstream(approved, std::ios::binary)
                    .write(reinterpret_cast<const char*>(png->data()),
                            static_cast<std::streamsize>(png->size()));
            std::printf("approved %s\n", approved.string().c_str());
            return;
        }
        // Written before any comparison, so the picture can be looked at whether the approved one
        // is missing or merely differs.
        const std::filesystem::path seen =
                std::filesystem::temp_directory_path() / ("orbisnap_window_" + name + ".png");
        std::ofstream(seen, std::ios::binary)
                .write(reinterpret_cast<const char*>(png->data()),
                        static_cast<std::streamsize>(png->size()));
        const auto bytes = ReadBytes(approved);
        ASSERT_FALSE(bytes.empty())
                << "no approved picture " << approved.string()
                << " (see the top of this file to approve " << seen.string() << ")";
        auto expected = engine::io::DecodePng(bytes);
        ASSERT_TRUE(expected.ok()) << expected.status().message();
        // Not fatal, so after one differing screen the walk goes on and the later ones are
        // compared in the same run.
        EXPECT_LE(DifferingShare(shot, *expected, ignored), BLOCK_SHARE_TOLERANCE)
                << name << ": the screen differs from " << approved.string() << "; it is in "
                << seen.string();
    }

    std::unique_ptr<testsupport::ServedSampleContent> served_;
};

// Null while no object of that name exists or it lacks the component, so the polling conditions
// below can ask in any frame.
catalogue::AssetManager* Catalogue(platform::SceneManager& scenes) {
    platform::GameObject* object = scenes.FindObject("AssetManager");
    return object ? object->GetComponent<catalogue::AssetManager>() : nullptr;
}

// Every tile's preview and the avatar have arrived (they come in any order).
bool AllPreviewsArrived(platform::SceneManager& scenes) {
    auto* catalogue = Catalogue(scenes);
    // An empty list means not ready yet; without this check the loop below would pass with no tile
    // looked at.
    if (!catalogue || catalogue->assetUIItems().empty()) return false;
    if (!catalogue->UserInfo_Img || !catalogue->UserInfo_Img->sprite()) return false;
    for (const auto& tile : catalogue->assetUIItems()) {
        auto* image = tile->ui_image->GetComponent<platform::ui::Image>();
        // A tile that still shows its unloadSprite is waiting for its preview.
        if (image->sprite() == tile->unloadSprite) return false;
    }
    return true;
}

// The last tile lies wholly inside the scroll view on the screen.
bool LastTileInView(platform::SceneManager& scenes) {
    auto* catalogue = Catalogue(scenes);
    platform::GameObject* view = scenes.FindObject("ScrollView");
    if (!catalogue || catalogue->assetUIItems().empty() || !view) return false;
    const auto tile = catalogue->assetUIItems().back()->ui_main->rectTransform()->GetWorldCorners();
    const auto box = view->rectTransform()->GetWorldCorners();
    // Corner 0 is the lower and corner 2 the upper one, and only the vertical extent is tested.
    // Half a unit of slack lets a tile resting on the view's edge count as inside.
    return tile[0].y >= box[0].y - 0.5f && tile[2].y <= box[2].y + 0.5f;
}

TEST_F(ScreenWalkTest, SignsInScrollsToTheLastAssetOpensItAndGoesBack) {
    app::content::WindowedAppOptions options;
    options.baseUrl = served_->server().BaseAddress();
    // Kept inside the served scratch folder, so whatever the app stores there is removed with it
    // and cannot affect the next run.
    options.dataFolder = served_->root() / "app-data";
    options.width = 360;
    options.height = 640;
    options.maxFrames = 20000;

    std::vector<WalkStep> steps;
    // The lambda keeps the pointer, not a copy of the text, so the name must outlive the walk; the
    // string literals passed below do.
    auto onScreen = [](const char* scene) {
        return [scene](const app::content::WindowedAppFrame& f) {
            return f.scenes.activeScene() == scene;
        };
    };
    auto settled = [](int frames) {
        // Every call to settled makes a lambda with a counter of its own. With 3 frames, `done` is
        // false three times and true on the fourth.
        return [frames, count = 0](
                       const app::content::WindowedAppFrame&) mutable { return ++count > frames; };
    };
    auto then = [&](std::string name, auto act, auto done, double timeout = 20.0) {
        steps.push_back({std::move(name), act, done, timeout});
    };
    auto nothing = [](const app::content::WindowedAppFrame&) {};

    then("sign-in screen", nothing, settled(5));
    // The field's position is looked up when the step acts, not while the list is built, when
    // there is no window yet.
    then(
            "focus the e-mail field", [](const auto& f) { Click(CentreOf(f, "inputEmail")); },
            settled(3));
    // Whatever a remembered sign-in put into the fields is replaced: select all, then type.
    then(
            "type the e-mail address",
            [](const auto&) {
                PressKey(SDLK_a, KMOD_LCTRL);
                TypeText(tools::DEMO_EMAIL);
            },
            settled(3));
    then(
            "Tab to the password field (selecting what it holds) and type",
            [](const auto&) {
                // Key and text are queued together and handled in that order, so the text goes to
                // the field that Tab has just focused.
                PressKey(SDLK_TAB);
                TypeText(tools::DEMO_PASSWORD);
            },
            settled(3));
    then(
            "picture of the filled sign-in screen",
            [this](const auto& f) { CheckPicture(f, "sign_in"); }, settled(1));
    then(
            "Return signs in", [](const auto&) { PressKey(SDLK_RETURN); },
            onScreen("Scenes/Asset"));
    then("previews arrive", nothing, [](const auto& f) { return AllPreviewsArrived(f.scenes); });
    then("settle", nothing, settled(5));
    then(
            "picture of the catalogue", [this](const auto& f) { CheckPicture(f, "catalogue"); },
            settled(1));
    then(
            "scroll down with the wheel to the last asset", [](const auto&) {},
            [](const auto& f) {
                // The work happens in `done`, since one act could not know how far to scroll. Each
                // frame looks first and turns the wheel two more notches only if the tile is still
                // out of view, so scrolling stops as soon as it fits.
                if (LastTileInView(f.scenes)) return true;
                Wheel(CentreOf(f, "ScrollView"), -2.0f);
                return false;
            });
    then("settle", nothing, settled(5));
    then(
            "picture of the catalogue's end",
            [this](const auto& f) { CheckPicture(f, "catalogue_end"); }, settled(1));
    then(
            "open the last asset",
            [](const auto& f) {
                // The catalogue is dereferenced unchecked: the scrolling step ended only once
                // LastTileInView had found it with at least one tile, and nothing since has left
                // the screen.
                Click(CentreOf(f, *Catalogue(f.scenes)->assetUIItems().back()->ui_main));
            },
            onScreen("Scenes/Glue"));
    then("its package arrives", nothing, [](const auto& f) {
        platform::GameObject* object = f.scenes.FindObject("BundleManager");
        auto* preview = object ? object->GetComponent<preview::BundleManager>() : nullptr;
        // The reset button becoming usable is taken as the sign that the package has arrived;
        // until the object and its component exist, the answer is simply no.
        return preview && preview->Btn_Default->interactable();
    });
    // Pausing comes before the reset, as a model still turning would move away again before the
    // picture is taken.
    then(
            "pause the turning", [](const auto& f) { Click(CentreOf(f, "Btn_Rotate")); },
            settled(3));
    then(
            "reset the model's turn", [](const auto& f) { Click(CentreOf(f, "Btn_Default")); },
            settled(5));
    then(
            // The robot dances on: its pose depends on the moment of the picture, so the
            // middle of the screen (where it stands, seen from either edge) is not compared.
            "picture of the preview",
            [this](const auto& f) {
                CheckPicture(f, "preview", {0.25, 0.75});
            },
            settled(1));
    then(
            "back to the catalogue", [](const auto& f) { Click(CentreOf(f, "Btn_Cancel")); },
            onScreen("Scenes/Asset"));

    // The callback refers to these locals and to `steps`, so they must outlive RunWindowedApp, and
    // the list must not change while it runs.
    std::size_t current = 0;
    bool acted = false;
    Clock::time_point started = Clock::now();
    std::vector<std::string> reached;
    options.atEndOfFrame = [&](const app::content::WindowedAppFrame& frame) {
        // Checked before the current step is touched, because the index may already be past the
        // end. The callback keeps asking to quit in each further frame until the loop stops.
        if (current >= steps.size() || ::testing::Test::HasFatalFailure()) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            return;
        }
        WalkStep& step = steps[current];
        if (!acted) {
            step.act(frame);
            acted = true;
            // The time starts after the act, so slow work in it, such as encoding a picture, does
            // not use up the step's timeout. Returning here gives the app a frame to handle the
            // pushed events before `done` is asked.
            started = Clock::now();
            return;
        }
        if (step.done(frame)) {
            reached.push_back(step.name);
            ++current;
            acted = false;
            return;
        }
        // Tested after `done`, so a step that finishes late but is seen finished still counts.
        if (Clock::now() - started > std::chrono::duration<double>(step.timeoutSeconds)) {
            ADD_FAILURE() << "step '" << step.name << "' did not finish in time";
            // Jumping to the end skips the remaining steps, which would wait on a screen that
            // never came, and makes the next frame quit.
            current = steps.size();
        }
    };
    std::ostringstream out, err;
    const int status = app::content::RunWindowedApp(options, out, err);
    // A machine that names a display but cannot open a window on it skips the test instead of
    // failing it.
    if (status != 0 && err.str().find("no window") != std::string::npos) GTEST_SKIP() << err.str();
    ASSERT_EQ(status, 0) << err.str();
    // A status of 0 only says that the app ended normally; the count shows that the walk was
    // completed and not cut short.
    EXPECT_EQ(reached.size(), steps.size()) << out.str();
    EXPECT_NE(out.str().find("screen: Scenes/Glue"), std::string::npos) << out.str();
}

}  // namespace
