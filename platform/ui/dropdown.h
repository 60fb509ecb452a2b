// Dropdowns: a caption showing the chosen option and a list to choose from.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/scene/component.h"
#include "platform/scene/event.h"
#include "platform/ui/graphic.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"

namespace platform::ui {

/// A choice among options. `value` is the index of the chosen option (0 when the list is
/// empty); onValueChanged is raised with the new index whenever it changes. A click opens or
/// closes the list (`isExpanded`); Select picks an option and closes it.
class Dropdown : public Cloneable<Dropdown, Selectable>, public PointerClickHandler {
public:
    struct OptionData {
        std::string text;
        std::shared_ptr<const Sprite> image;
    };

    Event<int> onValueChanged;

    Dropdown() = default;
    Dropdown(const Dropdown&) = default;

    const std::vector<OptionData>& options() const { return options_; }
    void AddOptions(const std::vector<std::string>& texts) {
        for (const auto& text : texts) options_.push_back({text, nullptr});
        RefreshShownValue();
    }
    void AddOptions(const std::vector<OptionData>& options) {
        options_.insert(options_.end(), options.begin(), options.end());
        RefreshShownValue();
    }
    /// Removes every option; the value becomes 0 without an event.
    void ClearOptions() {
        options_.clear();
        value_ = 0;
        RefreshShownValue();
    }

    int value() const { return value_; }
    /// Clamps to the options and raises onValueChanged when the value changes.
    void SetValue(int value) { Set(value, true); }
    void SetValueWithoutNotify(int value) { Set(value, false); }

    /// Shows the chosen option's text and image in the caption.
    void RefreshShownValue() {
        const OptionData* option =
                options_.empty() ? nullptr : &options_[static_cast<std::size_t>(value_)];
        if (captionText_) captionText_->SetText(option ? option->text : std::string());
        if (captionImage_) {
            captionImage_->SetSprite(option ? option->image : nullptr);
            captionImage_->SetEnabled(option && option->image);
        }
    }

    Text* captionText() const { return captionText_; }
    void SetCaptionText(Text* text) {
        captionText_ = text;
        RefreshShownValue();
    }
    Image* captionImage() const { return captionImage_; }
    void SetCaptionImage(Image* image) {
        captionImage_ = image;
        RefreshShownValue();
    }

    bool isExpanded() const { return expanded_; }
    void Show() {
        if (IsInteractable()) expanded_ = true;
    }
    void Hide() { expanded_ = false; }
    /// Chooses option `index` from the open list (as a tap on its row would) and closes it.
    void Select(int index) {
        SetValue(index);
        Hide();
    }

    void OnPointerClick(PointerEventData&) override {
        if (!IsInteractable()) return;
        expanded_ ? Hide() : Show();
    }

    void OnCloned(const CloneMap& map) override {
        Selectable::OnCloned(map);
        captionText_ = map.Remap(captionText_);
        captionImage_ = map.Remap(captionImage_);
        expanded_ = false;
    }

protected:
    void OnDisable() override {
        Selectable::OnDisable();
        Hide();
    }

private:
    void Set(int value, bool notify) {
        int last = options_.empty() ? 0 : static_cast<int>(options_.size()) - 1;
        value = value < 0 ? 0 : (value > last ? last : value);
        if (value == value_) return;
        value_ = value;
        RefreshShownValue();
        if (notify) onValueChanged.Invoke(value_);
    }

    std::vector<OptionData> options_;
    int value_ = 0;
    bool expanded_ = false;
    Text* captionText_ = nullptr;
    Image* captionImage_ = nullptr;
};

}  // namespace platform::ui
