// The AR flow in a real window: sign in, open the lantern, place it on the room's floor, pinch
// it with the mouse wheel, walk the room's camera with W, take a snapshot into the album and
// leave through the share window and the back button. Needs a display (ctest runs it under
// Xvfb).
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/scenes/content/windowed_app.h"
#include "ar/plane/ar_ui_manager.h"
#include "capture/share_window.h"
#include "catalogue/asset_manager.h"
#include "platform/scene/game_object.h"
#include "platform/scene/transform.h"
#include "platform/ui/input_field.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "preview/bundle_manager.h"
#include "session/game_manager.h"
#include "session/login_page.h"
#include "tests/session/sample_content_suite.h"

namespace {

// Gives null when the scene has no object of that name. The script's steps rely on this to tell
// that a screen is not up yet and to try again on the next frame.
template <typename T>
T* Find(platform::SceneManager& scenes, const char* name) {
    platform::GameObject* object = scenes.FindObject(name);
    return object ? object->GetComponent<T>() : nullptr;
}

// Calls the button's handler directly, with no pointer position or hit test. A null button is
// passed over, so a lost click shows up as a later step that never finishes.
void Click(platform::ui::Button* button) {
    platform::ui::PointerEventData click;
    if (button) button->OnPointerClick(click);
}

// Replaces whatever the field holds: the text is cleared before typing, since the sign-in screen
// may have restored an earlier value. Typing happens between activation and deactivation, as it
// would for a user.
void Type(platform::ui::InputField& field, const std::string& text) {
    field.ActivateInputField();
    field.SetText("");
    field.ProcessTyping(text);
    field.DeactivateInputField();
}

// Fills both the scancode and the key symbol that the current layout gives for it, so code reading
// either one sees the same key. The script pushes a key-down and later a matching key-up to hold a
// key over several frames.
void PushKey(Uint32 type, SDL_Scancode code) {
    SDL_Event key{};
    key.type = type;
    key.key.keysym.scancode = code;
    key.key.keysym.sym = SDL_GetKeyFromScancode(code);
    SDL_PushEvent(&key);
}

/// Steps that each wait for their moment, one after the other.
struct Script {
    std::vector<std::function<bool(platform::SceneManager&)>> steps;
    // Index of the step to try next. It moves only forward and equals steps.size() once the script
    // has finished.
    std::size_t next = 0;
    bool done() const { return next == steps.size(); }
    void Run(platform::SceneManager& scenes) {
        // At most one step completes per call, and a step that returns false is tried again on the
        // next frame. A step that never succeeds therefore holds the script until maxFrames ends
        // the run, and the test then reports its index.
        if (!done() && steps[next](scenes)) ++next;
    }
};

TEST(WindowedArTest, PlacesPinchesWalksSnapshotsAndGoesBack) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        GTEST_SKIP() << "no display to open a window on (run under xvfb-run for this test)";
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "real windows are not opened in address-sanitized runs";
#endif
    testsupport::ServedSampleContent served("orbisnap-window-ar-");
    const std::filesystem::path& root = served.root();

    app::content::WindowedAppOptions options;
    options.baseUrl = served.server().BaseAddress();
    options.dataFolder = root / "app-data";
    options.width = 360;
    options.height = 640;
    options.maxFrames = 20000;

    // The script fills these through references during the run, and the checks read them after
    // RunWindowedApp has returned.
    float scaleAfterWheel = 0.0f;
    platform::Vector3 cameraBefore{0.0f}, cameraAfter{0.0f};
    int waited = 0;
    const auto wait = [&](int frames) {
        // The step outlives the call to wait, so it holds `frames` by value and the counter by
        // reference. All waits share that counter, and each ends on the call that brings it to a
        // multiple of its own `frames`, after at most that many calls.
        return [&waited, frames](platform::SceneManager&) { return ++waited % frames == 0; };
    };
    Script script;
    script.steps = {
            wait(5),  // the sign-in screen has started and restored its fields
            [](platform::SceneManager& s) {
                auto* page = Find<session::LoginPage>(s, "LoginPage");
                // False means "not yet": the page is looked up again on the next frame.
                if (!page) return false;
                Type(*page->inputEmail, tools::DEMO_EMAIL);
                Type(*page->inputPassword, tools::DEMO_PASSWORD);
                return true;
            },
            [](platform::SceneManager& s) {
                // A step of its own, so the click comes at least one frame after the typing. The
                // page needs no null check here because the step before has found it.
                Click(Find<session::LoginPage>(s, "LoginPage")->EnterBtn);
                return true;
            },
            [](platform::SceneManager& s) {
                auto* catalogue = Find<catalogue::AssetManager>(s, "AssetManager");
                // The list can still be empty when the catalogue screen appears, so the step waits
                // for a first item before clicking it.
                if (!catalogue || catalogue->assetUIItems().empty()) return false;
                Click(catalogue->assetUIItems()[0]->ui_main->GetComponent<platform::ui::Button>());
                return true;
            },
            [](platform::SceneManager& s) {
                auto* preview = Find<preview::BundleManager>(s, "BundleManager");
                // The package is shown (the preview's buttons are live once it is).
                if (!preview || !session::GameManager::instance().loadModel.get() ||
                        !preview->Btn_ARFP->IsInteractable()) {
                    return false;
                }
                Click(preview->Btn_ARFP);
                return true;
            },
            [](platform::SceneManager& s) {
                // The floor is found and the indicator stands on it: place the model.
                auto* screen = Find<ar::ARUIManager>(s, "ARUIManager");
                if (!screen || !screen->isInstantiated) return false;
                Click(screen->Btn_Clcik);
                // Clicked after placing the model and before the wheel event, whose effect is
                // later read as a change of the model's scale.
                Click(screen->Btn_Scale);
                return true;
            },
            [](platform::SceneManager&) {
                SDL_Event wheel{};
                wheel.type = SDL_MOUSEWHEEL;
                wheel.wheel.y = 5;
                wheel.wheel.preciseY = 5.0f;
                wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
                // The middle of the 360 x 640 window.
                wheel.wheel.mouseX = 180;
                wheel.wheel.mouseY = 320;
                SDL_PushEvent(&wheel);
                return true;
            },
            wait(10),
            [&](platform::SceneManager& s) {
                auto* screen = Find<ar::ARUIManager>(s, "ARUIManager");
                // Read before W goes down, so the scale shows the wheel alone and cameraBefore is
                // the position before the walk.
                scaleAfterWheel = screen->baseObj->transform().localScale().x;
                cameraBefore = screen->AR_Camera->transform().position();
                PushKey(SDL_KEYDOWN, SDL_SCANCODE_W);
                return true;
            },
            wait(20),
            [&](platform::SceneManager& s) {
                // The key-up is only queued here. The camera position is read in the same
                // callback, before a later frame takes the key-up from the queue.
                PushKey(SDL_KEYUP, SDL_SCANCODE_W);
                cameraAfter =
                        Find<ar::ARUIManager>(s, "ARUIManager")->AR_Camera->transform().position();
                Click(Find<ar::ARUIManager>(s, "ARUIManager")->Btn_ScreanShot);
                return true;
            },
            [](platform::SceneManager& s) {
                auto* share = Find<capture::ShareWindow>(s, "ShareWindow");
                // Finding the window object is not enough, since it can exist while hidden. The
                // step waits until it is active in the scene.
                if (!share || !share->gameObject().activeInHierarchy()) return false;
                return true;
            },
            wait(10),
            [](platform::SceneManager& s) {
                // The share window is cancelled first, then the AR screen's own back button leaves
                // the scene.
                Click(Find<capture::ShareWindow>(s, "ShareWindow")->Btn_Cancel);
                Click(Find<ar::ARUIManager>(s, "ARUIManager")->Btn_Cancel);
                return true;
            },
            [](platform::SceneManager& s) {
                // Quitting waits for the scene change to finish. The run would otherwise end
                // before the return to Scenes/Asset could be seen.
                if (s.activeScene() != "Scenes/Asset") return false;
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
                return true;
            },
    };
    // This hook drives the whole script, once per frame. It holds the script by reference, which
    // works because the script lives until RunWindowedApp has returned.
    options.afterFrame = [&](int, platform::SceneManager& scenes) { script.Run(scenes); };
    std::ostringstream out, err;
    const int status = app::content::RunWindowedApp(options, out, err);
    const auto album = root / "app-data" / "Pictures" / "Orbisnap";
    int snapshots = 0;
    // Iterating over a missing folder throws, so a run that saved nothing must leave the count at
    // 0 and fail at the checks below.
    if (std::filesystem::exists(album)) {
        for (const auto& file : std::filesystem::directory_iterator(album))
            snapshots += file.path().filename().string().starts_with("Snapshot") ? 1 : 0;
    }
    if (status != 0 && err.str().find("no window") != std::string::npos) GTEST_SKIP() << err.str();
    ASSERT_EQ(status, 0) << err.str();
    EXPECT_TRUE(script.done()) << "stopped at step " << script.next << "\n" << out.str();
    EXPECT_NE(out.str().find("screen: Scenes/AR"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("screen: Scenes/Asset"), std::string::npos) << out.str();
    // Five notches: the fingers spread 100 px, +0.5.
    EXPECT_NEAR(scaleAfterWheel, 1.5f, 1e-4f);
    // W walked the camera forward on the level.
    EXPECT_NEAR(cameraAfter.y, cameraBefore.y, 1e-4f);
    // The height check above rules out vertical movement, so this distance is travelled on the
    // level. The small threshold only asks that the held key moved the camera at all.
    EXPECT_GT(glm::length(cameraAfter - cameraBefore), 0.01f);
    // Exactly one: the single click on the screenshot button must save one picture, no more.
    EXPECT_EQ(snapshots, 1);
}

}  // namespace
