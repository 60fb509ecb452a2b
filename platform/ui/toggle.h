// Toggles and the groups in which switching one on switches the others off.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/scene/component.h"
#include "platform/scene/event.h"
#include "platform/ui/selectable.h"

namespace platform::ui {

class Toggle;

/// Keeps at most one of its toggles on. With `allowSwitchOff` false, the last toggle that is
/// on cannot be switched off by a click or SetIsOn(false).
class ToggleGroup : public Cloneable<ToggleGroup> {
public:
    bool allowSwitchOff = false;

    ToggleGroup() = default;
    ToggleGroup(const ToggleGroup& other)
            : Cloneable(other), allowSwitchOff(other.allowSwitchOff) {}
    ~ToggleGroup() override;

    const std::vector<Toggle*>& toggles() const { return toggles_; }
    bool AnyTogglesOn() const;
    /// Switches every other toggle of the group off (raising their events).
    void NotifyToggleOn(Toggle& toggle, bool notify = true);
    void SetAllTogglesOff(bool notify = true);

private:
    friend class Toggle;
    void Register(Toggle& toggle) {
        if (std::find(toggles_.begin(), toggles_.end(), &toggle) == toggles_.end()) {
            toggles_.push_back(&toggle);
        }
    }
    void Unregister(Toggle& toggle) { std::erase(toggles_, &toggle); }

    std::vector<Toggle*> toggles_;
};

/// An on/off switch. onValueChanged is raised with the new value whenever the value changes
/// (by a click or SetIsOn), after the state and the group were updated; setting the value it
/// already has raises nothing, so handlers that switch other toggles off (which re-enters
/// them with `false`) settle at once.
///
///     sampleUrl.onValueChanged.AddListener([this](bool on) { if (on) OnURLToggleChange(0); });
class Toggle : public Cloneable<Toggle, Selectable>, public PointerClickHandler {
public:
    Event<bool> onValueChanged;

    Toggle() = default;
    Toggle(const Toggle& other)
            : Cloneable(other),
              isOn_(other.isOn_),
              graphic_(other.graphic_),
              originalGroup_(other.group_) {}
    ~Toggle() override {
        if (group_) group_->Unregister(*this);
    }

    bool isOn() const { return isOn_; }
    void SetIsOn(bool on) { Set(on, true); }
    void SetIsOnWithoutNotify(bool on) { Set(on, false); }

    ToggleGroup* group() const { return group_; }
    void SetGroup(ToggleGroup* group) {
        if (group_ == group) return;
        if (group_) group_->Unregister(*this);
        group_ = group;
        if (!group_) return;
        group_->Register(*this);
        if (isOn_) group_->NotifyToggleOn(*this);
    }

    /// The check mark: enabled exactly while the toggle is on. Borrowed.
    Graphic* graphic() const { return graphic_; }
    void SetGraphic(Graphic* graphic) {
        graphic_ = graphic;
        UpdateGraphic();
    }

    void OnPointerClick(PointerEventData&) override {
        if (IsInteractable()) SetIsOn(!isOn_);
    }

    void OnCloned(const CloneMap& map) override {
        Selectable::OnCloned(map);
        graphic_ = map.Remap(graphic_);
        ToggleGroup* group = map.Remap(originalGroup_);
        originalGroup_ = nullptr;
        SetGroup(group);
    }

private:
    friend class ToggleGroup;

    void Set(bool on, bool notify) {
        bool was = isOn_;
        isOn_ = on;
        if (group_ && !on && !group_->allowSwitchOff && !group_->AnyTogglesOn()) isOn_ = true;
        if (isOn_ == was) return;
        if (group_ && isOn_) group_->NotifyToggleOn(*this, notify);
        UpdateGraphic();
        if (notify) onValueChanged.Invoke(isOn_);
    }
    void UpdateGraphic() {
        if (graphic_) graphic_->SetEnabled(isOn_);
    }

    bool isOn_ = true;
    Graphic* graphic_ = nullptr;
    ToggleGroup* group_ = nullptr;
    ToggleGroup* originalGroup_ = nullptr;  // the template's group, until OnCloned
};

inline ToggleGroup::~ToggleGroup() {
    for (Toggle* toggle : toggles_) toggle->group_ = nullptr;
}

inline bool ToggleGroup::AnyTogglesOn() const {
    return std::any_of(toggles_.begin(), toggles_.end(), [](Toggle* t) { return t->isOn(); });
}

inline void ToggleGroup::NotifyToggleOn(Toggle& toggle, bool notify) {
    std::vector<Toggle*> others = toggles_;  // handlers may change membership
    for (Toggle* other : others) {
        if (other == &toggle || !other->isOn()) continue;
        if (std::find(toggles_.begin(), toggles_.end(), other) == toggles_.end()) continue;
        other->isOn_ = false;
        other->UpdateGraphic();
        if (notify) other->onValueChanged.Invoke(false);
    }
}

inline void ToggleGroup::SetAllTogglesOff(bool notify) {
    std::vector<Toggle*> all = toggles_;
    for (Toggle* toggle : all) {
        if (!toggle->isOn()) continue;
        toggle->isOn_ = false;
        toggle->UpdateGraphic();
        if (notify) toggle->onValueChanged.Invoke(false);
    }
}

}  // namespace platform::ui
