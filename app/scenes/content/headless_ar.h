// The AR part of the headless run: the room session, the input script, and one line of the
// screen's state per frame.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ar/room_ar_session.h"
#include "engine/core/status.h"
#include "engine/ui/touch_input.h"
#include "platform/scene/scene_manager.h"

namespace app::content {

/// One line of an input script: at `frame`, click the button whose field name is `click`, or
/// hold fingers at `touches` (pixels, origin bottom-left; fingers not listed are lifted).
struct ScriptStep {
    int frame = 0;
    std::string click;
    bool hasTouches = false;
    std::vector<platform::Vector2> touches;
};

/// Reads a JSON-lines input script: `{"frame": K, "click": "Btn_Clcik"}` or
/// `{"frame": K, "touches": [[x, y], ...]}`. INVALID_ARGUMENT names the line at fault.
engine::Expected<std::vector<ScriptStep>> ParseInputScript(std::istream& in);

/// The room session of `room` for a `width` × `height` screen (planes after 30 frames).
engine::Expected<std::unique_ptr<engine::ar::RoomArSession>> OpenRoomSession(
        const std::filesystem::path& room, int width, int height);

/// The room file shipped for a mode: a floor for "plane", a floor and a table with a printed
/// picture for "image".
std::filesystem::path DefaultRoom(const std::string& mode);

/// Feeds script touches to `input`: listed fingers press or move, the others lift.
void ApplyTouches(engine::ui::TouchInput& input, const std::vector<platform::Vector2>& touches,
        int& fingersDown);

/// The state line of the AR screen shown now (see the headless options).
std::string ArStateLine(int frame, platform::SceneManager& scenes,
        const platform::ar::ArSession& session, int width, int height);

/// Clicks the button named `name` of the active AR screen's controller; false when there is
/// no such button.
bool ClickArButton(platform::SceneManager& scenes, const std::string& name);

}  // namespace app::content
