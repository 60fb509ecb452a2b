// The AR part of the headless run.
#include "app/scenes/content/headless_ar.h"

#include <cmath>
#include <istream>
#include <sstream>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "ar/body_tracking/body_tracking_ui.h"
#include "ar/image_tracking/create_it_prefab.h"
#include "ar/image_tracking/dynamic_library.h"
#include "ar/image_tracking/image_tracking_manager.h"
#include "ar/plane/ar_ui_manager.h"
#include "capture/record_window.h"
#include "capture/share_window.h"
#include "platform/scene/game_object.h"
#include "platform/scene/transform.h"
#include "platform/ui/input_field.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "platform/ui/toggle.h"
#include "pose/blaze_pose_sample.h"

namespace app::content {
namespace {

// Carries a scripted run of the AR and body-tracking screens: JSON lines become steps, steps
// become touches, clicks, flips and typed text on live components, and the state after a frame
// becomes one line of JSON. Controls and managers are looked up by name on every call, so a scene
// change between frames leaves no old pointer behind. No state is kept here; the number of fingers
// down belongs to the caller, which passes it back with each list of touches. Clicks, flips and
// typing share one lookup that tries the open windows before the screen.
std::string Vec(platform::Vector3 v) {
    std::ostringstream out;
    out.precision(6);
    out << "[" << v.x << ", " << v.y << ", " << v.z << "]";
    return out.str();
}

// The JSON library's dump adds the surrounding quotes and escapes quotes, backslashes and control
// characters, so callers add none. It throws on text that is not valid UTF-8.
std::string Quoted(const std::string& text) {
    return nlohmann::json(text).dump();
}

// A null model becomes the bare word null, not a quoted text. Only the x scale is written, so a
// non-uniform scale does not show in the line.
std::string ModelJson(const platform::GameObject* model) {
    if (!model) return "null";
    const platform::Transform& t = model->transform();
    std::ostringstream out;
    out << "{\"active\": " << (model->activeInHierarchy() ? "true" : "false")
        << ", \"position\": " << Vec(t.position()) << ", \"euler\": " << Vec(t.eulerAngles())
        << ", \"scale\": " << t.lossyScale().x << "}";
    return out.str();
}

// NONE leaves the switch and shares the last return with values outside the enumerators, so the
// result is never null.
const char* StateName(platform::ar::TrackingState state) {
    switch (state) {
        case platform::ar::TrackingState::TRACKING:
            return "tracking";
        case platform::ar::TrackingState::LIMITED:
            return "limited";
        case platform::ar::TrackingState::NONE:
            break;
    }
    return "none";
}

/// A world point on a `width` × `height` screen (pixels, origin bottom-left).
platform::Vector2 Project(
        const platform::ar::ArSession& session, int width, int height, platform::Vector3 world) {
    // The inverse camera rotation turns the offset from the camera into camera space, where z is
    // the depth. Width 1000 and a 90 degree field of view give focal = 500 / tan(45°) = 500
    // pixels, so p = (1, 0, 2) lands at x = 500 + 500 * 1 / 2 = 750. The same focal length serves
    // y, which assumes square pixels.
    const platform::ar::Pose camera = session.CameraPose();
    const platform::Vector3 p = glm::inverse(camera.rotation) * (world - camera.position);
    const float focal = 0.5f * static_cast<float>(width) /
            std::tan(glm::radians(session.HorizontalFovDegrees()) * 0.5f);
    // Keeps the division finite for a point in the camera's own plane. Larger negative depths pass
    // unchanged, so a point behind the camera comes out mirrored about the screen centre: p = (1,
    // 0, -2) gives x = 250 in the example above.
    const float z = std::abs(p.z) > 1e-6f ? p.z : 1e-6f;
    return {0.5f * static_cast<float>(width) + focal * p.x / z,
            0.5f * static_cast<float>(height) + focal * p.y / z};
}

// Callers test the result for null, which is how they tell which screen is showing.
template <typename T>
T* FindComponent(platform::SceneManager& scenes, const char* name) {
    platform::GameObject* object = scenes.FindObject(name);
    return object ? object->GetComponent<T>() : nullptr;
}

}  // namespace

// The first bad line ends the parse and no steps are returned. Steps keep the order of the file
// and are not sorted by frame; an empty stream gives an empty list.
engine::Expected<std::vector<ScriptStep>> ParseInputScript(std::istream& in) {
    std::vector<ScriptStep> steps;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // The carriage return is in the set so that blank lines of files with CRLF endings are
        // skipped as well.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const std::string where = "input script line " + std::to_string(number);
        // The last argument turns parse exceptions off. Malformed text gives a discarded value,
        // which is not an object and so fails the next test.
        const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        // The order matters: indexing a const JSON value by a key it lacks is undefined, so
        // contains() comes first. A frame written as 3.0 is a float and is refused.
        if (!value.is_object() || !value.contains("frame") || !value["frame"].is_number_integer()) {
            return engine::InvalidArgument(where + ": needs an object with an integer \"frame\"");
        }
        ScriptStep step;
        step.frame = value["frame"].get<int>();
        // One line carries one action. The keys are tried in this order and the first match wins,
        // so a line with both "click" and "toggle" only clicks; two actions in one frame take two
        // lines.
        if (value.contains("click")) {
            if (!value["click"].is_string())
                return engine::InvalidArgument(where + ": \"click\" must be a text");
            step.click = value["click"].get<std::string>();
        } else if (value.contains("touches")) {
            const nlohmann::json& touches = value["touches"];
            if (!touches.is_array())
                return engine::InvalidArgument(where + ": \"touches\" must be a list");
            // The flag is separate from the list because an empty list is a valid step: it lifts
            // every finger.
            step.hasTouches = true;
            for (const auto& touch : touches) {
                // The size is tested before the elements are read, so a shorter list is refused
                // without indexing past its end.
                if (!touch.is_array() || touch.size() != 2 || !touch[0].is_number() ||
                        !touch[1].is_number()) {
                    return engine::InvalidArgument(where + ": a touch is [x, y] in pixels");
                }
                step.touches.push_back({touch[0].get<float>(), touch[1].get<float>()});
            }
        } else if (value.contains("toggle")) {
            if (!value["toggle"].is_string())
                return engine::InvalidArgument(where + ": \"toggle\" must be a text");
            step.toggle = value["toggle"].get<std::string>();
        } else if (value.contains("type")) {
            if (!value["type"].is_string() || !value.contains("into") ||
                    !value["into"].is_string()) {
                return engine::InvalidArgument(
                        where + ": \"type\" needs a text and the field's name in \"into\"");
            }
            // Marks the step even when the text is empty; typing an empty text just clears the
            // field.
            step.hasTyping = true;
            step.type = value["type"].get<std::string>();
            step.into = value["into"].get<std::string>();
        } else if (value.contains("wait")) {
            // A value that is not a text compares unequal too, so no separate type test is needed.
            if (value["wait"] != "tasks")
                return engine::InvalidArgument(where + ": \"wait\" takes \"tasks\"");
            step.waitForTasks = true;
        } else {
            return engine::InvalidArgument(
                    where + ": needs \"click\", \"touches\", \"toggle\", \"type\" or \"wait\"");
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// A finger's id is its position in the list. With two fingers down, a list of one moves finger 0
// and releases finger 1; a list of three then moves finger 0 and presses 1 and 2. Dropping the
// first entry therefore does not lift that finger: the second position becomes finger 0's.
// `fingersDown` starts at 0 and must be carried from call to call.
void ApplyTouches(engine::ui::TouchInput& input, const std::vector<platform::Vector2>& touches,
        int& fingersDown) {
    const int count = static_cast<int>(touches.size());
    for (int finger = 0; finger < count; ++finger) {
        if (finger < fingersDown) {
            input.Move(finger, touches[static_cast<std::size_t>(finger)]);
        } else {
            input.Press(finger, touches[static_cast<std::size_t>(finger)]);
        }
    }
    // Runs only when fewer fingers are listed than were down.
    for (int finger = count; finger < fingersDown; ++finger) input.Release(finger);
    // Stored last, because both loops compare with the count from the previous call.
    fingersDown = count;
}

// Serves the plane and the image screen alike: whichever manager is found fills the hint and the
// model. When neither is there, for example after the screen was left, the line is still written
// with an empty hint and a null model.
std::string ArStateLine(int frame, platform::SceneManager& scenes,
        const platform::ar::ArSession& session, int width, int height) {
    std::string hint;
    const platform::GameObject* model = nullptr;
    if (auto* plane = FindComponent<ar::ARUIManager>(scenes, "ARUIManager")) {
        if (plane->DesTxet) hint = plane->DesTxet->text();
        model = plane->instantiatedModel.get();
    }
    if (auto* origin = scenes.FindObject("AR Session Origin")) {
        if (auto* library = origin->GetComponent<ar::DynamicLibrary>()) {
            // Runs after the plane part, so this text replaces a hint taken there.
            if (library->DebugText) hint = library->DebugText->text();
            // Reports one model only: the first tracked object, in the container's order, whose
            // first CreateITPrefab has an instantiated model. Entries whose object is gone are
            // skipped.
            for (const auto& [id, trackable] : library->trackedObjects()) {
                if (!trackable.get()) continue;
                const auto prefabs = trackable->GetComponentsInChildren<ar::CreateITPrefab>();
                if (!prefabs.empty() && prefabs.front()->instantiatedModel.get()) {
                    model = prefabs.front()->instantiatedModel.get();
                    break;
                }
            }
        }
    }
    std::ostringstream out;
    // The cast drops const for the call to planes(); the trackables are only counted here, and
    // only read in the loop below.
    out << "{\"frame\": " << frame << ", \"screen\": " << Quoted(scenes.activeScene())
        << ", \"hint\": " << Quoted(hint) << ", \"planes\": "
        << const_cast<platform::ar::ArSession&>(session).planes().trackables().size()
        << ", \"model\": " << ModelJson(model) << ", \"images\": [";
    bool first = true;
    for (const platform::ar::TrackedImage& image :
            const_cast<platform::ar::ArSession&>(session).images().trackables()) {
        // The picture lies in its local xz plane, so its width runs along x and its height along
        // z. Both vectors are half sizes: an unrotated picture of 0.2 by 0.1 gives right = (0.1,
        // 0, 0) and up = (0, 0, 0.05).
        const platform::Vector3 right =
                image.pose.rotation * platform::Vector3(0.5f * image.size.x, 0.0f, 0.0f);
        const platform::Vector3 up =
                image.pose.rotation * platform::Vector3(0.0f, 0.0f, 0.5f * image.size.y);
        const platform::Vector3 c = image.pose.position;
        out << (first ? "" : ", ") << "{\"name\": " << Quoted(image.referenceName)
            << ", \"state\": \"" << StateName(image.state) << "\", \"position\": " << Vec(c)
            << ", \"euler\": " << Vec(platform::ToEulerDegrees(image.pose.rotation))
            << ", \"corners_px\": [";
        // Goes round the outline from top left to top right, bottom right and bottom left, as the
        // picture's own axes see it. This is also the order of "corners_px".
        const platform::Vector3 corners[4] = {
                c - right + up, c + right + up, c + right - up, c - right - up};
        for (int i = 0; i < 4; ++i) {
            const platform::Vector2 p = Project(session, width, height, corners[i]);
            out << (i ? ", " : "") << "[" << p.x << ", " << p.y << "]";
        }
        out << "]}";
        first = false;
    }
    out << "]}";
    return out.str();
}

// Each part has a fallback, so a line can be written for a frame in which the screen, its result
// or its character is absent.
std::string BodyStateLine(int frame, platform::SceneManager& scenes) {
    auto* screen = FindComponent<pose::BlazePoseSample>(scenes, "BlazePoseSample");
    std::string debug;
    // A text whose object is hidden is reported as empty, even if the component still holds an old
    // message.
    if (screen && screen->DebugText && screen->DebugText->gameObject().activeInHierarchy())
        debug = screen->DebugText->text();
    const pose::PoseLandmarkDetect::Result* result = screen ? screen->landmarkResult : nullptr;
    // The limit is strict: a score of exactly 0.2 counts as untracked, and the landmarks are then
    // written as null even though a result exists.
    const bool tracked = result && result->score > 0.2f;
    std::ostringstream out;
    out << "{\"frame\": " << frame << ", \"screen\": " << Quoted(scenes.activeScene())
        << ", \"debug\": " << Quoted(debug) << ", \"tracked\": " << (tracked ? "true" : "false")
        << ", \"landmarks\": ";
    if (tracked) {
        out << "[";
        for (std::size_t i = 0; i < result->viewportLandmarks.size(); ++i) {
            const platform::Vector4& l = result->viewportLandmarks[i];
            out << (i ? ", " : "") << "[" << l.x << ", " << l.y << ", " << l.z << ", " << l.w
                << "]";
        }
        out << "]";
    } else {
        out << "null";
    }
    // One pass over the bones fills both streams, because the line holds positions and rotations
    // in two objects with the same keys.
    std::ostringstream bones, rotations;
    // bone_pivot stands for the whole set: the loop dereferences every other bone without a test,
    // so they must all be set whenever it is.
    if (screen && screen->character.get() && screen->bone_pivot) {
        bool first = true;
        for (const platform::Transform* bone :
                {screen->bone_pivot, screen->bone_spline, screen->bone_head,
                        screen->bone_UpperArm_L, screen->bone_Arm_L, screen->bone_Arm_L_End,
                        screen->bone_UpperArm_R, screen->bone_Arm_R, screen->bone_Arm_R_End,
                        screen->bone_Thigh_L, screen->bone_Calf_L, screen->bone_Calf_L_End,
                        screen->bone_Thigh_R, screen->bone_Calf_R, screen->bone_Calf_R_End}) {
            // The key is the name of the bone's object in the character, not the name of the
            // field.
            const std::string name = Quoted(bone->gameObject().name());
            bones << (first ? "" : ", ") << name << ": " << Vec(bone->position());
            rotations << (first ? "" : ", ") << name << ": " << Vec(bone->eulerAngles());
            first = false;
        }
    }
    out << ", \"bones\": {" << bones.str() << "}, \"rotations\": {" << rotations.str() << "}}";
    return out.str();
}

namespace {

// The dot belongs to the prefix, so cutting off its length leaves the bare field name:
// "ShareWindow.Btn_Save" becomes "Btn_Save".
constexpr std::string_view SHARE_PREFIX = "ShareWindow.";
constexpr std::string_view RECORD_PREFIX = "RecordWindow.";

// Compares characters, not pointers, since one side is a string view. A listed field that is not
// set gives null just like an unknown name. The callers name the type explicitly because it cannot
// be deduced from a braced list.
template <typename Field>
Field* Pick(std::initializer_list<std::pair<const char*, Field*>> fields, std::string_view name) {
    for (const auto& [field, candidate] : fields) {
        if (name == field) return candidate;
    }
    return nullptr;
}

// Btn_Cancel is also a field of the record window and of the screens; the search order in
// FindField decides which one a bare name means.
platform::ui::Button* ShareWindowButton(capture::ShareWindow& w, std::string_view name) {
    return Pick<platform::ui::Button>(
            {{"Btn_Back", w.Btn_Back}, {"Btn_Cancel", w.Btn_Cancel}, {"Btn_Share", w.Btn_Share},
                    {"Btn_Save", w.Btn_Save}, {"Btn_Retake", w.Btn_Retake},
                    {"Btn_ShareOther", w.Btn_ShareOther}},
            name);
}

platform::ui::Button* RecordWindowButton(capture::RecordWindow& w, std::string_view name) {
    return Pick<platform::ui::Button>(
            {{"Btn_Stop", w.Btn_Stop}, {"Btn_Muted", w.Btn_Muted}, {"Btn_Cancel", w.Btn_Cancel}},
            name);
}

// The first manager found settles the search: a name missing from its list gives null without
// trying the others. Names must match the spelling in these lists, such as "Btn_Clcik".
platform::ui::Button* ScreenButton(platform::SceneManager& scenes, std::string_view name) {
    if (auto* body = FindComponent<ar::BodyTrackingUI>(scenes, "BodyTrackingUI")) {
        return Pick<platform::ui::Button>(
                {{"Btn_Cancel", body->Btn_Cancel}, {"Btn_ScreanShot", body->Btn_ScreanShot},
                        {"Btn_Record", body->Btn_Record}},
                name);
    }
    if (auto* plane = FindComponent<ar::ARUIManager>(scenes, "ARUIManager")) {
        return Pick<platform::ui::Button>(
                {{"Btn_Cancel", plane->Btn_Cancel}, {"Btn_Clcik", plane->Btn_Clcik},
                        {"Btn_Scale", plane->Btn_Scale}, {"Btn_Rotate", plane->Btn_Rotate},
                        {"Btn_ScreanShot", plane->Btn_ScreanShot},
                        {"Btn_Record", plane->Btn_Record}, {"Btn_Default", plane->Btn_Default}},
                name);
    }
    if (auto* image = FindComponent<ar::ImageTrackingManager>(scenes, "ImageTrackingManager")) {
        return Pick<platform::ui::Button>(
                {{"Btn_Cancel", image->Btn_Cancel}, {"Btn_Scale", image->Btn_Scale},
                        {"Btn_Rotate", image->Btn_Rotate},
                        {"Btn_ScreanShot", image->Btn_ScreanShot},
                        {"Btn_Record", image->Btn_Record}, {"Btn_Default", image->Btn_Default}},
                name);
    }
    return nullptr;
}

/// The field named `name`: an open window's first, then the screen's (see ScriptStep).
template <typename Field>
Field* FindField(platform::SceneManager& scenes, std::string_view name,
        Field* (*inShare)(capture::ShareWindow&, std::string_view),
        Field* (*inRecord)(capture::RecordWindow&, std::string_view),
        Field* (*inScreen)(platform::SceneManager&, std::string_view)) {
    auto* share = FindComponent<capture::ShareWindow>(scenes, "ShareWindow");
    auto* record = FindComponent<capture::RecordWindow>(scenes, "RecordWindow");
    // A prefixed name is final. If the window is absent or has no such field the result is null,
    // with no second try on the screen. A null function means that the window has no field of this
    // kind to offer.
    if (name.starts_with(SHARE_PREFIX))
        return share && inShare ? inShare(*share, name.substr(SHARE_PREFIX.size())) : nullptr;
    if (name.starts_with(RECORD_PREFIX))
        return record && inRecord ? inRecord(*record, name.substr(RECORD_PREFIX.size())) : nullptr;
    // A bare name goes to an open share window, then an open record window, then the screen.
    // "Btn_Cancel" hits the share window's button while that window is shown, and the screen's
    // once it is hidden. A name the open window lacks falls through to the next place.
    if (share && inShare && share->gameObject().activeInHierarchy()) {
        if (Field* field = inShare(*share, name)) return field;
    }
    if (record && inRecord && record->gameObject().activeInHierarchy()) {
        if (Field* field = inRecord(*record, name)) return field;
    }
    return inScreen ? inScreen(scenes, name) : nullptr;
}

platform::ui::Toggle* ShareWindowToggle(capture::ShareWindow& w, std::string_view name) {
    return name == "SendCopyToggle" ? w.SendCopyToggle : nullptr;
}

platform::ui::InputField* ShareWindowInput(capture::ShareWindow& w, std::string_view name) {
    return name == "Input_Share" ? w.Input_Share : nullptr;
}

}  // namespace

// False also covers a button that exists but is hidden or not interactable, so a script cannot
// press what a user could not. This holds for prefixed names too.
bool ClickArButton(platform::SceneManager& scenes, const std::string& name) {
    platform::ui::Button* button = FindField<platform::ui::Button>(
            scenes, name, ShareWindowButton, RecordWindowButton, ScreenButton);
    if (!button || !button->gameObject().activeInHierarchy() || !button->interactable())
        return false;
    platform::ui::PointerEventData data;
    button->OnPointerClick(data);
    return true;
}

// Only the share window offers a toggle, hence the null functions for the other two places. The
// outcome depends on the current state: two flips restore it.
bool FlipArToggle(platform::SceneManager& scenes, const std::string& name) {
    platform::ui::Toggle* toggle =
            FindField<platform::ui::Toggle>(scenes, name, ShareWindowToggle, nullptr, nullptr);
    if (!toggle || !toggle->gameObject().activeInHierarchy()) return false;
    toggle->SetIsOn(!toggle->isOn());
    return true;
}

bool TypeIntoArField(
        platform::SceneManager& scenes, const std::string& name, const std::string& text) {
    platform::ui::InputField* field =
            FindField<platform::ui::InputField>(scenes, name, ShareWindowInput, nullptr, nullptr);
    if (!field || !field->gameObject().activeInHierarchy()) return false;
    // The field is active while the text goes in and is emptied first, so the new text replaces
    // the old content. Deactivating it ends the edit.
    field->ActivateInputField();
    field->SetText("");
    field->ProcessTyping(text);
    field->DeactivateInputField();
    return true;
}

}  // namespace app::content
