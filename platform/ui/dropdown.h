// Dropdowns: a caption showing the chosen option and a list to choose from.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/scene/component.h"
#include "platform/scene/event.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/graphic.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"

namespace platform::ui {

/// A choice among options. `value` is the index of the chosen option (0 when the list is
/// empty); onValueChanged is raised with the new index whenever it changes. A click opens or
/// closes the list (`isExpanded`); Select picks an option and closes it.
///
/// The open list is drawn: an object "Dropdown List" under the root canvas (the last child, so
/// it lies over every other control) hangs below the caption with one row button "Item {i}"
/// per option, `rowHeight` canvas units high, the chosen one highlighted; tapping a row
/// selects it. The list is destroyed when it closes.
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

    /// Look of the open list (the list's background sprite may be null: a plain box).
    float rowHeight = 80.0f;
    std::shared_ptr<const Sprite> listSprite;
    Color listColor = COLOR_WHITE;
    Color highlightColor{1.0f, 128.0f / 255.0f, 0.0f, 0.25f};

    bool isExpanded() const { return expanded_; }
    void Show() {
        if (!IsInteractable() || expanded_) return;
        expanded_ = true;
        BuildList();
    }
    void Hide() {
        expanded_ = false;
        DestroyList();
    }
    /// The open list's object, or null while closed.
    GameObject* list() const { return list_; }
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
        list_ = nullptr;
    }

protected:
    void OnDisable() override {
        Selectable::OnDisable();
        Hide();
    }
    void OnDestroy() override { DestroyList(); }

private:
    void BuildList() {
        RectTransform* own = gameObject().rectTransform();
        if (!own) return;
        Transform& top = gameObject().transform().root();
        SceneManager& scenes = gameObject().sceneManager();
        list_ = &scenes.CreateUIObject("Dropdown List", &top);
        RectTransform* rect = list_->rectTransform();
        const float width = own->rect().width;
        const float height = rowHeight * static_cast<float>(options_.size());
        rect->SetAnchors({0.5f, 0.5f});
        rect->SetPivot({0.5f, 1.0f});
        rect->SetSizeDelta({width, height});
        // Hang from the caption's bottom edge (world corners: 0 bottom-left, 3 bottom-right).
        const auto corners = own->GetWorldCorners();
        list_->transform().SetPosition((corners[0] + corners[3]) * 0.5f);
        auto& background = list_->AddComponent<Image>();
        background.SetType(ImageType::SLICED);
        background.SetSprite(listSprite);
        background.SetColor(listColor);
        for (std::size_t i = 0; i < options_.size(); ++i) {
            GameObject& row =
                    scenes.CreateUIObject("Item " + std::to_string(i), &list_->transform());
            RectTransform* r = row.rectTransform();
            r->SetAnchors({0.5f, 1.0f});
            r->SetPivot({0.5f, 1.0f});
            r->SetSizeDelta({width, rowHeight});
            r->SetAnchoredPosition({0.0f, -rowHeight * static_cast<float>(i)});
            auto& shade = row.AddComponent<Image>();
            const bool chosen = static_cast<int>(i) == value_;
            shade.SetColor(chosen ? highlightColor : Color(1.0f, 1.0f, 1.0f, 0.0f));
            auto& button = row.AddComponent<Button>();
            button.SetTargetGraphic(&shade);
            const int index = static_cast<int>(i);
            button.onClick.AddListener([this, index] { Select(index); });
            GameObject& label = scenes.CreateUIObject("Text", &row.transform());
            RectTransform* l = label.rectTransform();
            l->SetAnchorMin({0.0f, 0.0f});
            l->SetAnchorMax({1.0f, 1.0f});
            l->SetSizeDelta({-40.0f, 0.0f});
            auto& text = label.AddComponent<Text>();
            text.SetText(options_[i].text);
            text.SetAlignment(TextAnchor::MIDDLE_LEFT);
            text.SetRaycastTarget(false);
            if (captionText_) {
                text.SetFont(captionText_->font());
                text.SetFontSize(captionText_->fontSize());
                text.SetColor(captionText_->color());
            }
        }
    }
    void DestroyList() {
        if (!list_) return;
        GameObject* list = list_;
        list_ = nullptr;
        list->SetActive(false);
        list->sceneManager().Destroy(*list);
    }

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
    GameObject* list_ = nullptr;  // owned by the scene while open
    Text* captionText_ = nullptr;
    Image* captionImage_ = nullptr;
};

}  // namespace platform::ui
