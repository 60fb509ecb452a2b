// A button that opens one scene and shows that scene's caption.
#include "demo/go_to_scene_button.h"

#include <algorithm>
#include <cctype>

#include "platform/scene/game_object.h"

namespace demo {

// Ties a UI button to a scene: enabling it hooks up the label and the click, then sends the
// caption through the event, and disabling it removes the listeners.
bool IsNullOrWhiteSpace(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
            [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

void GoToSceneButton::SetDisplayName(const std::string& value) {
    displayName = value;
    // A blank value is stored but not announced, so the label keeps its previous text.
    if (!IsNullOrWhiteSpace(value)) onDisplayNameChanged.Invoke(value);
}

void GoToSceneButton::OnButtonClick() {
    gameObject().sceneManager().LoadScene(sceneName, mode);
}

void GoToSceneButton::OnEnable() {
    if (label) {
        captionListener_ = onDisplayNameChanged.AddListener(
                [this](const std::string& caption) { label->SetText(caption); });
    }
    button_ = gameObject().GetComponent<platform::ui::Button>();
    if (button_) click_ = button_->onClick.AddListener([this] { OnButtonClick(); });
    // This must follow the label's subscription, or the label would miss the first caption. A
    // blank caption falls back to the scene name.
    SetDisplayName(IsNullOrWhiteSpace(displayName) ? sceneName : displayName);
}

void GoToSceneButton::OnDisable() {
    if (button_) button_->onClick.RemoveListener(click_);
    onDisplayNameChanged.RemoveListener(captionListener_);
    button_ = nullptr;
}

void GoToSceneButton::OnCloned(const platform::CloneMap& map) {
    label = map.Remap(label);
}

}  // namespace demo
