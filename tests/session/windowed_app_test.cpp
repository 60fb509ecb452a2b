// The window layer: window-system events become UI input; a short real-window run.
#include "app/scenes/content/windowed_app.h"
#include "tests/session/sample_content_suite.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using app::content::TranslateWindowEvent;
using app::content::WindowInput;
using Kind = WindowInput::Kind;

// Fills only the button part of the SDL_Event union, so it suits press and release events. Motion
// events lay out their fields differently and are built by hand in the tests. The default `which`
// of 0 stands for a real mouse, as opposed to SDL_TOUCH_MOUSEID.
SDL_Event Mouse(Uint32 type, int x, int y, Uint8 button = SDL_BUTTON_LEFT, Uint32 which = 0) {
    SDL_Event event{};
    event.type = type;
    event.button.x = x;
    event.button.y = y;
    event.button.button = button;
    event.button.which = which;
    return event;
}

// Each row gives an event in window terms and the pixel it must land on. SDL counts y down from
// the top and the UI counts it up from the bottom, so a press at (10, 20) is doubled to (20, 40)
// and then flipped to y = 1920 - 40 = 1880.
TEST(WindowEventTest, MouseAndTouchLandInDrawablePixelsFromTheBottomLeft) {
    struct Case {
        const char* name;
        SDL_Event event;
        Kind kind;
        int finger;
        float x, y;
    };
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 100;
    motion.motion.y = 0;
    // The held left button is what makes this motion a drag. The same event type with no button is
    // expected to give NONE in the next test.
    motion.motion.state = SDL_BUTTON_LMASK;
    SDL_Event touch{};
    touch.type = SDL_FINGERDOWN;
    // Finger 0 belongs to the mouse, so touch ids are expected one higher: fingerId 3 comes out as
    // finger 4.
    touch.tfinger.fingerId = 3;
    // SDL gives touch positions as fractions of the window, so they scale by the drawable alone:
    // 0.25 * 1080 = 270 and 1920 - 0.75 * 1920 = 480.
    touch.tfinger.x = 0.25f;
    touch.tfinger.y = 0.75f;
    // Copied once the touch is filled in, so the lift has the same finger and position and only
    // the type differs.
    SDL_Event lift = touch;
    lift.type = SDL_FINGERUP;
    // A 540 x 960 window on a 1080 x 1920 drawable (twice the density).
    const Case cases[] = {
            {"left press", Mouse(SDL_MOUSEBUTTONDOWN, 10, 20), Kind::PRESS, 0, 20.0f,
                    1920.0f - 40.0f},
            {"left release", Mouse(SDL_MOUSEBUTTONUP, 540, 960), Kind::RELEASE, 0, 1080.0f, 0.0f},
            {"drag", motion, Kind::MOVE, 0, 200.0f, 1920.0f},
            {"finger down", touch, Kind::PRESS, 4, 270.0f, 480.0f},
            {"finger up", lift, Kind::RELEASE, 4, 270.0f, 480.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowInput input = TranslateWindowEvent(c.event, 540, 960, 1080, 1920);
        EXPECT_EQ(input.kind, c.kind);
        EXPECT_EQ(input.finger, c.finger);
        EXPECT_FLOAT_EQ(input.position.x, c.x);
        EXPECT_FLOAT_EQ(input.position.y, c.y);
    }
}

TEST(WindowEventTest, IgnoredEventsGiveNothing) {
    SDL_Event hover{};
    hover.type = SDL_MOUSEMOTION;  // no button held
    SDL_Event other{};
    other.type = SDL_KEYDOWN;
    other.key.keysym.sym = SDLK_a;  // letters arrive as text input
    // SDL can send a mouse press made from a touch beside the finger event itself. Letting both
    // through would press twice for one touch, so the one marked SDL_TOUCH_MOUSEID must give NONE.
    const SDL_Event ignored[] = {
            Mouse(SDL_MOUSEBUTTONDOWN, 1, 1, SDL_BUTTON_RIGHT),
            Mouse(SDL_MOUSEBUTTONDOWN, 1, 1, SDL_BUTTON_LEFT,
                    SDL_TOUCH_MOUSEID),  // made from a touch
            hover,
            other,
    };
    for (const SDL_Event& event : ignored) {
        EXPECT_EQ(TranslateWindowEvent(event, 100, 100, 100, 100).kind, Kind::NONE) << event.type;
    }
}

TEST(WindowEventTest, WheelTurnsAndEditingKeysReachTheUi) {
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    // Only preciseY is set and the whole-notch y stays 0, so the expected -2 can come only from
    // the precise field.
    wheel.wheel.preciseY = -2.0f;  // two notches towards the user
    wheel.wheel.mouseX = 100;
    wheel.wheel.mouseY = 0;
    WindowInput input = TranslateWindowEvent(wheel, 540, 960, 1080, 1920);
    EXPECT_EQ(input.kind, Kind::SCROLL);
    EXPECT_FLOAT_EQ(input.scroll.y, -2.0f);
    EXPECT_FLOAT_EQ(input.position.x, 200.0f);
    EXPECT_FLOAT_EQ(input.position.y, 1920.0f);
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;  // "natural" scrolling reports it reversed
    // The flipped direction negates the amount, so the same -2 now reads as +2.
    EXPECT_FLOAT_EQ(TranslateWindowEvent(wheel, 540, 960, 1080, 1920).scroll.y, 2.0f);

    struct Case {
        SDL_Keycode key;
        Uint16 mod;
        // The flag beside the key is the shift state: true for either shift key, false with
        // control. Control turns the letters a and v into editing commands, while a plain letter
        // gives no KEY.
        platform::KeyPress expected;
    };
    const Case cases[] = {
            {SDLK_LEFT, KMOD_LSHIFT, {platform::Key::LEFT, true}},
            {SDLK_END, KMOD_NONE, {platform::Key::END, false}},
            {SDLK_DELETE, KMOD_NONE, {platform::Key::FORWARD_DELETE, false}},
            {SDLK_TAB, KMOD_RSHIFT, {platform::Key::TAB, true}},
            {SDLK_a, KMOD_LCTRL, {platform::Key::SELECT_ALL, false}},
            {SDLK_v, KMOD_RCTRL, {platform::Key::PASTE, false}},
    };
    for (const Case& c : cases) {
        SDL_Event down{};
        down.type = SDL_KEYDOWN;
        down.key.keysym.sym = c.key;
        down.key.keysym.mod = c.mod;
        // Keys carry no position, so the window and drawable sizes are mere placeholders of 1.
        const WindowInput key = TranslateWindowEvent(down, 1, 1, 1, 1);
        EXPECT_EQ(key.kind, Kind::KEY) << c.key;
        EXPECT_EQ(key.key, c.expected) << c.key;
    }
}

TEST(WindowEventTest, TypingResizingAndClosing) {
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    // SDL's text field is a fixed array of 32 bytes. The two characters take three bytes of UTF-8
    // plus the terminator.
    std::strcpy(text.text.text, "é@");
    EXPECT_EQ(TranslateWindowEvent(text, 1, 1, 1, 1).text, "é@");

    // These keys come back as TEXT holding a control character, not as KEY, so the UI gets them
    // the way it gets typed letters. The first entry spells out std::pair because the bare braces
    // after it take their type from it.
    for (auto [key, typed] :
            {std::pair{SDLK_BACKSPACE, "\b"}, {SDLK_RETURN, "\n"}, {SDLK_KP_ENTER, "\n"}}) {
        SDL_Event down{};
        down.type = SDL_KEYDOWN;
        down.key.keysym.sym = key;
        const WindowInput input = TranslateWindowEvent(down, 1, 1, 1, 1);
        EXPECT_EQ(input.kind, Kind::TEXT);
        EXPECT_EQ(input.text, typed);
    }

    SDL_Event resized{};
    resized.type = SDL_WINDOWEVENT;
    resized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    // The result must carry the drawable size, 800 x 600, and not the window size, 400 x 300. The
    // event's own size fields stay 0, so the numbers have to come from the arguments.
    const WindowInput resize = TranslateWindowEvent(resized, 400, 300, 800, 600);
    EXPECT_EQ(resize.kind, Kind::RESIZE);
    EXPECT_EQ(resize.width, 800);
    EXPECT_EQ(resize.height, 600);

    // Still an SDL_WINDOWEVENT; only the sub-event changes. Losing the focus gives CANCEL.
    SDL_Event blur = resized;
    blur.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    EXPECT_EQ(TranslateWindowEvent(blur, 1, 1, 1, 1).kind, Kind::CANCEL);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_EQ(TranslateWindowEvent(quit, 1, 1, 1, 1).kind, Kind::QUIT);
}

TEST(WindowedAppTest, RunsTheSignInScreenInARealWindowUntilClosed) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        GTEST_SKIP() << "no display to open a window on (run under xvfb-run for this test)";
    }
#if defined(__SANITIZE_ADDRESS__)
    // The window system's libraries (D-Bus, the X display's GL driver, unloaded at exit)
    // keep small allocations the leak checker reports against the whole run.
    GTEST_SKIP() << "real windows are not opened in address-sanitized runs";
#endif
    testsupport::ServedSampleContent served("orbisnap-window-");
    const std::filesystem::path& root = served.root();

    app::content::WindowedAppOptions options;
    options.baseUrl = served.server().BaseAddress();
    options.dataFolder = root / "app-data";
    options.width = 270;
    options.height = 480;
    // A ceiling that ends the run if the quit event never takes effect. The frame count checked at
    // the end tells the two endings apart.
    options.maxFrames = 100000;
    int frames = 0;
    options.afterFrame = [&](int frame, platform::SceneManager&) {
        // The frame index starts at 0, so the number of frames run is one more than the last index
        // seen.
        frames = frame + 1;
        if (frame == 5) {  // the user closes the window
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            // SDL copies the event into its queue, so a local is enough. Pushed after frame index
            // 5, it is taken up before another frame runs, which leaves the count at 6.
            SDL_PushEvent(&quit);
        }
    };
    std::ostringstream out, err;
    const int status = app::content::RunWindowedApp(options, out, err);
    // A display variable can be set while no window can be opened. That one message turns the
    // failure into a skip, and any other nonzero status fails below.
    if (status != 0 && err.str().find("no window") != std::string::npos) GTEST_SKIP() << err.str();
    ASSERT_EQ(status, 0) << err.str();
    EXPECT_NE(out.str().find("screen: Scenes/Main"), std::string::npos) << out.str();
    EXPECT_EQ(frames, 6);  // closed by the event, not by the frame limit
}

}  // namespace
