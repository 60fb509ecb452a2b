// A button that opens one scene and shows that scene's caption.
#pragma once

#include <string>
#include <utility>

#include "demo/scene_path.h"
#include "platform/scene/component.h"
#include "platform/scene/event.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"

namespace demo {

/// Sits on an object with a platform::ui::Button. While enabled, a click loads `sceneName` in
/// `mode`. The caption travels through `onDisplayNameChanged`; while enabled, the button
/// binds it to `label` (a text inside the button's tree, remapped in copies) when one is set.
class GoToSceneButton : public platform::Cloneable<GoToSceneButton> {
public:
    ScenePath sceneName;
    std::string displayName;
    platform::LoadSceneMode mode = platform::LoadSceneMode::SINGLE;
    platform::Event<const std::string&> onDisplayNameChanged;
    platform::ui::Text* label = nullptr;

    GoToSceneButton() = default;
    /// For a button placed in a layout: its fields set before it is first enabled.
    GoToSceneButton(ScenePath scene, std::string caption, platform::ui::Text* captionLabel)
            : sceneName(std::move(scene)), displayName(std::move(caption)), label(captionLabel) {}
    GoToSceneButton(const GoToSceneButton&) = default;

    const std::string& DisplayName() const { return displayName; }
    /// Stores the caption; raises onDisplayNameChanged unless it is empty or white space only.
    void SetDisplayName(const std::string& value);
    /// Loads `sceneName` in `mode`.
    void OnButtonClick();

protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnCloned(const platform::CloneMap& map) override;

private:
    platform::ui::Button* button_ = nullptr;
    platform::ListenerId click_{};
    platform::ListenerId captionListener_{};
};

/// True when `text` holds nothing but white space.
bool IsNullOrWhiteSpace(const std::string& text);

}  // namespace demo
