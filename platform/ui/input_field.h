// Single-line and multi-line text inputs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/scene/component.h"
#include "platform/scene/event.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"

namespace platform::ui {

enum class ContentType { STANDARD, EMAIL_ADDRESS, PASSWORD, PIN, INTEGER_NUMBER };

/// A text input. Its text shows in `textComponent` (as '*' per character for PASSWORD and
/// PIN); `placeholder` shows while it is empty. A click focuses it; while focused, the UI
/// event system feeds it the typed characters ('\b' erases the last character, '\n' ends the
/// edit on single-line fields). onValueChanged is raised whenever the text changes,
/// onEndEdit when focus is lost.
class InputField : public Cloneable<InputField, Selectable>, public PointerClickHandler {
public:
    Event<const std::string&> onValueChanged;
    Event<const std::string&> onEndEdit;

    InputField() = default;
    InputField(const InputField&) = default;

    const std::string& text() const { return text_; }
    /// Sets the text (cut to the character limit) and raises onValueChanged if it changed.
    void SetText(std::string text) { Set(std::move(text), true); }
    void SetTextWithoutNotify(std::string text) { Set(std::move(text), false); }

    /// Maximum number of characters (UTF-8 code points); 0 is unlimited.
    int characterLimit() const { return characterLimit_; }
    void SetCharacterLimit(int limit) {
        characterLimit_ = limit < 0 ? 0 : limit;
        Set(text_, true);
    }
    ContentType contentType() const { return contentType_; }
    void SetContentType(ContentType type) {
        contentType_ = type;
        Refresh();
    }
    bool multiLine() const { return multiLine_; }
    void SetMultiLine(bool multiLine) { multiLine_ = multiLine; }
    bool readOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

    Text* textComponent() const { return textComponent_; }
    void SetTextComponent(Text* text) {
        textComponent_ = text;
        Refresh();
    }
    Graphic* placeholder() const { return placeholder_; }
    void SetPlaceholder(Graphic* placeholder) {
        placeholder_ = placeholder;
        Refresh();
    }

    bool isFocused() const { return focused_; }
    void ActivateInputField() {
        if (IsInteractable()) focused_ = true;
    }
    void DeactivateInputField() {
        if (!focused_) return;
        focused_ = false;
        onEndEdit.Invoke(text_);
    }

    /// Typed characters (UTF-8) for a focused, editable field.
    void ProcessTyping(std::string_view typed) {
        if (!focused_ || readOnly_ || !IsInteractable()) return;
        std::string next = text_;
        for (std::size_t i = 0; i < typed.size(); ++i) {
            char c = typed[i];
            if (c == '\b') {
                EraseLastCodePoint(next);
            } else if ((c == '\n' || c == '\r') && !multiLine_) {
                Set(std::move(next), true);
                DeactivateInputField();
                return;
            } else {
                next.push_back(c);
            }
        }
        Set(std::move(next), true);
    }

    void OnPointerClick(PointerEventData&) override { ActivateInputField(); }

    void OnCloned(const CloneMap& map) override {
        Selectable::OnCloned(map);
        textComponent_ = map.Remap(textComponent_);
        placeholder_ = map.Remap(placeholder_);
        focused_ = false;
    }

    /// Number of UTF-8 code points in `s` (continuation bytes are not counted).
    static std::size_t CodePointCount(std::string_view s) {
        std::size_t count = 0;
        for (char c : s) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return count;
    }

protected:
    void OnDisable() override {
        Selectable::OnDisable();
        DeactivateInputField();
    }

private:
    static void EraseLastCodePoint(std::string& s) {
        while (!s.empty()) {
            unsigned char last = static_cast<unsigned char>(s.back());
            s.pop_back();
            if ((last & 0xC0) != 0x80) break;
        }
    }
    static void CutToCodePoints(std::string& s, std::size_t limit) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
            if (count == limit) {
                s.resize(i);
                return;
            }
            ++count;
        }
    }

    void Set(std::string text, bool notify) {
        if (characterLimit_ > 0) CutToCodePoints(text, static_cast<std::size_t>(characterLimit_));
        if (text == text_) {
            Refresh();
            return;
        }
        text_ = std::move(text);
        Refresh();
        if (notify) onValueChanged.Invoke(text_);
    }
    void Refresh() {
        if (textComponent_) {
            bool hidden = contentType_ == ContentType::PASSWORD || contentType_ == ContentType::PIN;
            textComponent_->SetText(hidden ? std::string(CodePointCount(text_), '*') : text_);
        }
        if (placeholder_) placeholder_->SetEnabled(text_.empty());
    }

    std::string text_;
    int characterLimit_ = 0;
    ContentType contentType_ = ContentType::STANDARD;
    bool multiLine_ = false;
    bool readOnly_ = false;
    bool focused_ = false;
    Text* textComponent_ = nullptr;
    Graphic* placeholder_ = nullptr;
};

}  // namespace platform::ui
