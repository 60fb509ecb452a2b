// The AR part of the headless run: the room session, the input script, and one line of the
// screen's state per frame.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "engine/core/status.h"
#include "engine/ui/touch_input.h"
#include "platform/ar_session.h"
#include "platform/scene/scene_manager.h"

namespace app::content {

/// One line of an input script: at `frame`, click the button whose field name is `click`, hold
/// fingers at `touches` (pixels, origin bottom-left; fingers not listed are lifted), flip the
/// toggle named `toggle`, type `type` into the text field named `into`, or (`"wait": "tasks"`)
/// keep the frame loop running, frames not counted, until no frame task is pending (a post
/// upload has its answer, a recording is encoded) before the frame. A name addresses the
/// share or record window when it is open and has that field, else the AR screen;
/// "ShareWindow.NAME" and "RecordWindow.NAME" address a window's field whatever is shown.
struct ScriptStep {
    int frame = 0;
    std::string click;
    bool hasTouches = false;
    std::vector<platform::Vector2> touches;
    std::string toggle;
    bool hasTyping = false;
    std::string type;
    std::string into;
    bool waitForTasks = false;
};

/// Reads a JSON-lines input script: `{"frame": K, "click": "Btn_Clcik"}`,
/// `{"frame": K, "touches": [[x, y], ...]}`, `{"frame": K, "toggle": "SendCopyToggle"}` or
/// `{"frame": K, "type": "text", "into": "Input_Share"}` or `{"frame": K, "wait": "tasks"}`.
/// INVALID_ARGUMENT names the line at fault.
engine::Expected<std::vector<ScriptStep>> ParseInputScript(std::istream& in);

/// Feeds script touches to `input`: listed fingers press or move, the others lift.
void ApplyTouches(engine::ui::TouchInput& input, const std::vector<platform::Vector2>& touches,
        int& fingersDown);

/// The state line of the AR screen shown now (see the headless options).
std::string ArStateLine(int frame, platform::SceneManager& scenes,
        const platform::ar::ArSession& session, int width, int height);

/// The state line of the body-tracking screen: frame, screen, the debug text, whether the
/// character is posed from landmarks this frame ("tracked"), "landmarks" (the 33 viewport
/// landmarks [x, y, z, visibility] the screen used, or null) and, per named bone of the
/// character, "bones" (world position) and "rotations" (world Euler angles, degrees); both
/// empty objects without a character.
std::string BodyStateLine(int frame, platform::SceneManager& scenes);

/// Clicks the button named `name` (see ScriptStep); false when there is no such button.
bool ClickArButton(platform::SceneManager& scenes, const std::string& name);

/// Flips the toggle named `name` (see ScriptStep); false when there is none.
bool FlipArToggle(platform::SceneManager& scenes, const std::string& name);

/// Types `text` into the text field named `name` (see ScriptStep) in place of what it held;
/// false when there is none.
bool TypeIntoArField(
        platform::SceneManager& scenes, const std::string& name, const std::string& text);

}  // namespace app::content
