// Interactive UI elements: the selectable base and buttons.
#pragma once

#include "platform/scene/component.h"
#include "platform/scene/event.h"
#include "platform/ui/event_system.h"
#include "platform/ui/graphic.h"

namespace platform::ui {

/// Tints of a selectable's target graphic per state (multiplied with the graphic's colour by
/// the renderer).
struct ColorBlock {
    Color normalColor = COLOR_WHITE;
    Color pressedColor{0.78f, 0.78f, 0.78f, 1.0f};
    Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};
};

enum class SelectionState { NORMAL, PRESSED, DISABLED };

/// Base of buttons, toggles, text inputs and dropdowns: the interactable switch, the press
/// state and the graphic that shows it. A selectable that is not interactable (or not active
/// and enabled) ignores pointers but still blocks them from elements below it.
class Selectable : public Component, public PointerDownHandler, public PointerUpHandler {
public:
    bool interactable() const { return interactable_; }
    void SetInteractable(bool interactable) {
        interactable_ = interactable;
        if (!interactable) pressed_ = false;
    }
    /// True when pointers act on it now.
    bool IsInteractable() const { return interactable_ && isActiveAndEnabled(); }

    /// The graphic tinted by the state (usually the image on the same object); borrowed.
    Graphic* targetGraphic() const { return targetGraphic_; }
    void SetTargetGraphic(Graphic* graphic) { targetGraphic_ = graphic; }
    ColorBlock colors;

    SelectionState currentSelectionState() const {
        if (!IsInteractable()) return SelectionState::DISABLED;
        return pressed_ ? SelectionState::PRESSED : SelectionState::NORMAL;
    }
    /// The tint for the current state.
    Color stateColor() const {
        switch (currentSelectionState()) {
            case SelectionState::NORMAL:
                return colors.normalColor;
            case SelectionState::PRESSED:
                return colors.pressedColor;
            case SelectionState::DISABLED:
                return colors.disabledColor;
        }
        return colors.normalColor;
    }

    void OnPointerDown(PointerEventData&) override { pressed_ = IsInteractable(); }
    void OnPointerUp(PointerEventData&) override { pressed_ = false; }

    void OnCloned(const CloneMap& map) override { targetGraphic_ = map.Remap(targetGraphic_); }

protected:
    Selectable() = default;
    Selectable(const Selectable& other)
            : Component(other),
              colors(other.colors),
              interactable_(other.interactable_),
              targetGraphic_(other.targetGraphic_) {}
    void OnDisable() override { pressed_ = false; }

private:
    bool interactable_ = true;
    bool pressed_ = false;
    Graphic* targetGraphic_ = nullptr;
};

/// A button: raises onClick when clicked while interactable.
///
///     btn.onClick.AddListener([this] { GoCancel(); });
class Button : public Cloneable<Button, Selectable>, public PointerClickHandler {
public:
    Event<> onClick;

    void OnPointerClick(PointerEventData&) override {
        if (IsInteractable()) onClick.Invoke();
    }
};

}  // namespace platform::ui
