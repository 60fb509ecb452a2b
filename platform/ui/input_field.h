// Single-line and multi-line text inputs: typing, caret, selection, clipboard, submit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/clipboard.h"
#include "platform/frame_loop.h"
#include "platform/input.h"
#include "platform/scene/component.h"
#include "platform/scene/event.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"

namespace platform::ui {

enum class ContentType { STANDARD, EMAIL_ADDRESS, PASSWORD, PIN, INTEGER_NUMBER };

/// A text input. Its text shows in `textComponent` (as '*' per character for PASSWORD and
/// PIN); `placeholder` shows while it is empty. A click focuses it; while focused, the UI
/// event system feeds it the typed characters ('\b' erases before the caret, '\n' submits and
/// ends the edit on single-line fields) and the editing keys (arrows and Home/End move the
/// caret, with Shift they extend the selection; Delete erases after it; Ctrl+A selects all;
/// Ctrl+C/X/V copy, cut and paste through the clipboard, never for masked content). Typing
/// replaces the selection. onValueChanged is raised whenever the text changes, onSubmit when
/// return ends a single-line edit, onEndEdit when focus is lost.
///
/// A text wider than the text component's rectangle first shrinks (down to 60 % of its font
/// size) and then shows its end after a leading "…", so an address's file name stays in view.
/// The optional caret, selection and focus-ring graphics (children that the scene builds:
/// caret and selection under the text component, with anchors at its left middle) are placed
/// and switched by the field each frame; the caret blinks while the field is focused, solid
/// for half a second after each edit.
class InputField : public Cloneable<InputField, Selectable>, public PointerClickHandler {
public:
    Event<const std::string&> onValueChanged;
    Event<const std::string&> onEndEdit;
    Event<const std::string&> onSubmit;

    InputField() = default;
    InputField(const InputField&) = default;

    const std::string& text() const { return text_; }
    /// Sets the text (cut to the character limit) and raises onValueChanged if it changed.
    /// The caret moves to the end.
    void SetText(std::string text) { Set(std::move(text), true, std::string::npos); }
    void SetTextWithoutNotify(std::string text) { Set(std::move(text), false, std::string::npos); }

    /// Maximum number of characters (UTF-8 code points); 0 is unlimited.
    int characterLimit() const { return characterLimit_; }
    void SetCharacterLimit(int limit) {
        characterLimit_ = limit < 0 ? 0 : limit;
        Set(text_, true, caret_);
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
    /// True for content shown as '*' (passwords, PINs): never copied or cut.
    bool masked() const {
        return contentType_ == ContentType::PASSWORD || contentType_ == ContentType::PIN;
    }

    Text* textComponent() const { return textComponent_; }
    void SetTextComponent(Text* text) {
        textComponent_ = text;
        baseFontSize_ = text ? text->fontSize() : 0;
        Refresh();
    }
    Graphic* placeholder() const { return placeholder_; }
    void SetPlaceholder(Graphic* placeholder) {
        placeholder_ = placeholder;
        Refresh();
    }
    /// The caret bar, the selection highlight and the focus ring (all borrowed, optional).
    void SetCaretGraphic(Graphic* caret) { caretGraphic_ = caret; }
    void SetSelectionGraphic(Graphic* selection) { selectionGraphic_ = selection; }
    void SetFocusRing(Graphic* ring) { focusRing_ = ring; }

    /// Caret and selection anchor as byte offsets into text() (always on code-point starts);
    /// the selection is the range between them.
    std::size_t caretPosition() const { return caret_; }
    std::size_t selectionAnchor() const { return anchor_; }
    bool hasSelection() const { return caret_ != anchor_; }
    std::string SelectedText() const {
        return text_.substr(std::min(caret_, anchor_), Distance(caret_, anchor_));
    }
    /// Places the selection (offsets are clamped and moved back to code-point starts).
    void Select(std::size_t anchor, std::size_t caret) {
        anchor_ = Snap(anchor);
        caret_ = Snap(caret);
        Touch();
    }
    void SelectAll() { Select(0, text_.size()); }

    bool isFocused() const { return focused_; }
    /// Focuses the field (caret at the end) when it is interactable.
    void ActivateInputField() {
        if (!IsInteractable()) return;
        if (!focused_) caret_ = anchor_ = text_.size();
        focused_ = true;
        Touch();
    }
    void DeactivateInputField() {
        if (!focused_) return;
        focused_ = false;
        anchor_ = caret_;
        Refresh();
        onEndEdit.Invoke(text_);
    }

    /// Typed characters (UTF-8) for a focused, editable field; onValueChanged is raised once
    /// for the whole run.
    void ProcessTyping(std::string_view typed) {
        if (!focused_ || readOnly_ || !IsInteractable()) return;
        const std::string before = text_;
        const bool wasNotifying = notify_;
        notify_ = false;  // one notification for the run
        std::string run;  // characters typed since the last erase
        auto flush = [&] {
            if (!run.empty()) Insert(run);
            run.clear();
        };
        bool submitted = false;
        for (char c : typed) {
            if (c == '\b') {
                flush();
                if (!hasSelection()) anchor_ = PreviousCodePoint(caret_);
                Insert("");
            } else if ((c == '\n' || c == '\r') && !multiLine_) {
                submitted = true;
                break;
            } else {
                run.push_back(c);
            }
        }
        flush();
        notify_ = wasNotifying;
        if (text_ != before && notify_) onValueChanged.Invoke(text_);
        if (submitted) {
            onSubmit.Invoke(text_);
            DeactivateInputField();
        }
    }

    /// An editing key for a focused field. `clipboard` may be null (no copy and paste). Tab is
    /// not the field's: the event system moves the focus with it.
    void ProcessKey(KeyPress key, Clipboard* clipboard) {
        if (!focused_ || !IsInteractable()) return;
        const bool editable = !readOnly_;
        switch (key.key) {
            case Key::LEFT:
                MoveCaret(hasSelection() && !key.shift ? std::min(caret_, anchor_)
                                                       : PreviousCodePoint(caret_),
                        key.shift);
                return;
            case Key::RIGHT:
                MoveCaret(hasSelection() && !key.shift ? std::max(caret_, anchor_)
                                                       : NextCodePoint(caret_),
                        key.shift);
                return;
            case Key::HOME:
                MoveCaret(0, key.shift);
                return;
            case Key::END:
                MoveCaret(text_.size(), key.shift);
                return;
            case Key::FORWARD_DELETE:
                if (!editable) return;
                if (!hasSelection()) anchor_ = NextCodePoint(caret_);
                Insert("");
                return;
            case Key::SELECT_ALL:
                SelectAll();
                return;
            case Key::COPY:
                if (clipboard && hasSelection() && !masked()) clipboard->SetText(SelectedText());
                return;
            case Key::CUT:
                if (!clipboard || !hasSelection() || masked() || !editable) return;
                clipboard->SetText(SelectedText());
                Insert("");
                return;
            case Key::PASTE: {
                if (!clipboard || !editable) return;
                std::string pasted = clipboard->GetText();
                if (!multiLine_)
                    std::erase_if(pasted, [](char c) { return c == '\n' || c == '\r'; });
                Insert(pasted);
                return;
            }
            case Key::TAB:
                return;
        }
    }

    /// Replaces the selection with `inserted` (cut to the character limit); the caret follows.
    void Insert(std::string_view inserted) {
        const std::size_t from = std::min(caret_, anchor_);
        std::string next = text_;
        next.replace(from, Distance(caret_, anchor_), inserted);
        std::size_t caret = from + inserted.size();
        if (characterLimit_ > 0 &&
                CodePointCount(next) > static_cast<std::size_t>(characterLimit_)) {
            // Keep what fits: drop the inserted characters beyond the limit.
            const std::size_t room = static_cast<std::size_t>(characterLimit_) -
                    std::min<std::size_t>(static_cast<std::size_t>(characterLimit_),
                            CodePointCount(text_) - CodePointCount(SelectedText()));
            std::string kept(inserted);
            CutToCodePoints(kept, room);
            next = text_;
            next.replace(from, Distance(caret_, anchor_), kept);
            caret = from + kept.size();
        }
        Set(std::move(next), true, caret);
    }

    void OnPointerClick(PointerEventData&) override { ActivateInputField(); }

    void OnCloned(const CloneMap& map) override {
        Selectable::OnCloned(map);
        textComponent_ = map.Remap(textComponent_);
        placeholder_ = map.Remap(placeholder_);
        caretGraphic_ = map.Remap(caretGraphic_);
        selectionGraphic_ = map.Remap(selectionGraphic_);
        focusRing_ = map.Remap(focusRing_);
        focused_ = false;
    }

    /// Number of UTF-8 code points in `s` (continuation bytes are not counted).
    static std::size_t CodePointCount(std::string_view s) {
        std::size_t count = 0;
        for (char c : s) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return count;
    }

    /// The text as shown: masked, shrunk or cut at the front to fit (see the class comment).
    const std::string& shownText() const { return shown_; }

protected:
    void OnDisable() override {
        Selectable::OnDisable();
        DeactivateInputField();
    }
    void LateUpdate() override { Refresh(); }

private:
    static constexpr const char* ELLIPSIS = "\xE2\x80\xA6";
    static constexpr float SMALLEST_FONT_SHARE = 0.6f;
    static constexpr double BLINK_PERIOD_S = 1.0;
    static constexpr double SOLID_AFTER_EDIT_S = 0.5;

    static bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
    static std::size_t Distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }
    std::size_t Snap(std::size_t at) const {
        at = std::min(at, text_.size());
        while (at > 0 && at < text_.size() && IsContinuation(text_[at])) --at;
        return at;
    }
    std::size_t PreviousCodePoint(std::size_t at) const {
        if (at == 0) return 0;
        --at;
        while (at > 0 && IsContinuation(text_[at])) --at;
        return at;
    }
    std::size_t NextCodePoint(std::size_t at) const {
        if (at >= text_.size()) return text_.size();
        ++at;
        while (at < text_.size() && IsContinuation(text_[at])) ++at;
        return at;
    }
    void MoveCaret(std::size_t to, bool extend) {
        caret_ = Snap(to);
        if (!extend) anchor_ = caret_;
        Touch();
    }
    static void CutToCodePoints(std::string& s, std::size_t limit) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (IsContinuation(s[i])) continue;
            if (count == limit) {
                s.resize(i);
                return;
            }
            ++count;
        }
    }
    double Now() const {
        const FrameLoop* loop = gameObject().sceneManager().context().loop;
        return loop ? loop->RealTime() : 0.0;
    }
    // An edit or caret move: the caret shows solid for a moment.
    void Touch() {
        lastEdit_ = Now();
        Refresh();
    }

    void Set(std::string text, bool notify, std::size_t caret) {
        if (characterLimit_ > 0) CutToCodePoints(text, static_cast<std::size_t>(characterLimit_));
        const bool changed = text != text_;
        text_ = std::move(text);
        caret_ = anchor_ = Snap(caret);
        Touch();
        if (changed && notify && notify_) onValueChanged.Invoke(text_);
    }

    // Width of `s` on one line at the text component's settings (0 without a measurer).
    float Width(std::string_view s, int fontSize) const {
        const TextMeasurer* measurer = gameObject().sceneManager().context().text;
        if (!measurer || !textComponent_ || s.empty()) return 0.0f;
        TextLayoutRequest request;
        request.text = s;
        request.font = textComponent_->font().get();
        request.fontSize = fontSize;
        request.fontStyle = textComponent_->fontStyle();
        request.richText = false;
        request.wrap = false;
        return measurer->Measure(request).width;
    }

    void Refresh() {
        if (placeholder_) placeholder_->SetEnabled(text_.empty());
        if (focusRing_) focusRing_->SetEnabled(focused_);
        if (!textComponent_) return;
        const std::string display = masked() ? std::string(CodePointCount(text_), '*') : text_;
        // The caret's offset in `display` (a masked character is one byte there).
        const std::size_t caretAt = masked() ? CodePointCount(text_.substr(0, caret_)) : caret_;
        const std::size_t anchorAt = masked() ? CodePointCount(text_.substr(0, anchor_)) : anchor_;
        const RectTransform* rect = textComponent_->gameObject().rectTransform();
        const float room = rect ? rect->rect().width : 0.0f;
        int size = baseFontSize_ > 0 ? baseFontSize_ : textComponent_->fontSize();
        std::size_t start = 0;  // first byte of `display` shown
        if (room > 0.0f && !multiLine_) {
            if (display == fitDisplay_ && caretAt == fitCaret_ && room == fitRoom_ &&
                    size == fitBaseSize_) {
                size = fitSize_;
                start = fitStart_;
            } else {
                const int base = size;
                const float full = Width(display, size);
                if (full > room) {
                    const int smallest = static_cast<int>(std::ceil(size * SMALLEST_FONT_SHARE));
                    size = std::max(smallest, static_cast<int>(std::floor(size * room / full)));
                    const float ellipsis = Width(ELLIPSIS, size);
                    // Drop characters from the front (not past the caret) until the rest fits.
                    while (start < caretAt &&
                            Width(display.substr(start), size) + (start > 0 ? ellipsis : 0.0f) >
                                    room) {
                        start = NextByteCodePoint(display, start);
                    }
                }
                fitDisplay_ = display;
                fitCaret_ = caretAt;
                fitRoom_ = room;
                fitBaseSize_ = base;
                fitSize_ = size;
                fitStart_ = start;
            }
        }
        textComponent_->SetFontSize(size);
        const std::string prefix = start > 0 ? ELLIPSIS : "";
        shown_ = prefix + display.substr(start);
        textComponent_->SetText(shown_);

        auto place = [&](Graphic* graphic, std::size_t from, std::size_t to, float width) {
            RectTransform* r = graphic->gameObject().rectTransform();
            if (!r) return;
            const float x0 =
                    Width(prefix + display.substr(start, std::max(from, start) - start), size);
            const float x1 =
                    Width(prefix + display.substr(start, std::max(to, start) - start), size);
            r->SetAnchors({0.0f, 0.5f});
            r->SetPivot({0.0f, 0.5f});
            r->SetSizeDelta({std::max(width, x1 - x0), static_cast<float>(size) * 1.2f});
            r->SetAnchoredPosition({x0 - (width > 0.0f ? width * 0.5f : 0.0f), 0.0f});
        };
        if (selectionGraphic_) {
            const bool shown = focused_ && caretAt != anchorAt;
            selectionGraphic_->SetEnabled(shown);
            if (shown)
                place(selectionGraphic_, std::min(caretAt, anchorAt), std::max(caretAt, anchorAt),
                        0.0f);
        }
        if (caretGraphic_) {
            const double since = Now() - lastEdit_;
            const bool on = focused_ && !readOnly_ &&
                    (since < SOLID_AFTER_EDIT_S ||
                            std::fmod(since - SOLID_AFTER_EDIT_S, BLINK_PERIOD_S) >=
                                    BLINK_PERIOD_S * 0.5);
            caretGraphic_->SetEnabled(on);
            if (focused_) place(caretGraphic_, caretAt, caretAt, 3.0f);
        }
    }
    static std::size_t NextByteCodePoint(const std::string& s, std::size_t at) {
        ++at;
        while (at < s.size() && IsContinuation(s[at])) ++at;
        return at;
    }

    std::string text_;
    std::string shown_;
    // The last fit (font size and first shown byte) and what it was computed for.
    std::string fitDisplay_;
    std::size_t fitCaret_ = 0;
    float fitRoom_ = -1.0f;
    int fitBaseSize_ = 0;
    int fitSize_ = 0;
    std::size_t fitStart_ = 0;
    std::size_t caret_ = 0;
    std::size_t anchor_ = 0;
    double lastEdit_ = 0.0;
    int characterLimit_ = 0;
    int baseFontSize_ = 0;
    ContentType contentType_ = ContentType::STANDARD;
    bool multiLine_ = false;
    bool readOnly_ = false;
    bool focused_ = false;
    bool notify_ = true;  // off while a typed run is applied
    Text* textComponent_ = nullptr;
    Graphic* placeholder_ = nullptr;
    Graphic* caretGraphic_ = nullptr;
    Graphic* selectionGraphic_ = nullptr;
    Graphic* focusRing_ = nullptr;
};

}  // namespace platform::ui
