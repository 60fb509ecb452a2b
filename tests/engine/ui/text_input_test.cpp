// Text inputs: caret, selection, editing keys, clipboard, submit, Tab order, fitting long text.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/scene/scene_runtime.h"
#include "engine/ui/event_system.h"
#include "engine/ui/freetype_text_measurer.h"
#include "engine/ui/touch_input.h"
#include "platform/clipboard.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/input_field.h"

namespace {

using platform::Key;
using platform::KeyPress;
namespace pui = platform::ui;

// Exercises text fields on a 1080 x 1920 canvas in two ways. Some tests call a field's key and
// typing methods directly; the Tab test queues keys and text in the touch input and runs a frame,
// so that the event system delivers them to the focused field. The clipboard is a plain string in
// memory, which tests seed and read back. Results that depend on layout, such as the fitted font
// size and the caret graphic, are read after a frame has run.
class FakeClipboard final : public platform::Clipboard {
public:
    std::string GetText() const override { return text; }
    void SetText(const std::string& t) override { text = t; }
    std::string text;
};

class TextInputTest : public ::testing::Test {
protected:
    TextInputTest() : events(scene, input) {
        auto& canvasObject = scene.CreateUIObject("Canvas");
        // No frame loop supplies a screen here, so the size is set by hand; it makes (540, 960)
        // the screen centre.
        canvasObject.AddComponent<pui::Canvas>().SetScreenSize({1080, 1920});
        canvas = &canvasObject.transform();
        events.SetClipboard(&clipboard);
    }

    // A field of 400 x 80 px centred at (x, y), with its text label filling it.
    pui::InputField& AddField(const std::string& name, float x, float y,
            pui::ContentType type = pui::ContentType::STANDARD) {
        auto& go = scene.CreateUIObject(name, canvas);
        go.rectTransform()->SetSizeDelta({400, 80});
        go.rectTransform()->SetPosition({x, y, 0});
        go.AddComponent<pui::Image>();
        auto& field = go.AddComponent<pui::InputField>();
        auto& label = scene.CreateUIObject("Text", &go.transform());
        // As wide as the field, so 400 is also the limit that the fitting test compares text
        // widths with.
        label.rectTransform()->SetSizeDelta({400, 80});
        auto& text = label.AddComponent<pui::Text>();
        text.SetFontSize(40);
        // The label covers the whole field, so it is kept out of raycasts and the field's own
        // image stays the touch target.
        text.SetRaycastTarget(false);
        field.SetTextComponent(&text);
        field.SetContentType(type);
        return field;
    }
    // Runs one frame in a fixed order: BeginFrame takes up the queued input, Process hands it to
    // the fields, and the scene phases then let components react to it.
    void Frame() {
        input.BeginFrame();
        events.Process();
        for (auto phase : {platform::FramePhase::UPDATE, platform::FramePhase::LATE_UPDATE,
                     platform::FramePhase::AFTER_RENDER}) {
            scene.RunPhase(phase);
        }
    }
    // Queues all the keys before the single frame, so they arrive together; pass one key at a time
    // to check the state between them.
    void Keys(std::initializer_list<KeyPress> keys) {
        for (KeyPress k : keys) input.PressKey(k);
        Frame();
    }

    // Declaration order matters: the event system is built from the scene and the input, so both
    // must come before it. Destruction runs in reverse, which takes the event system down first.
    engine::scene::SceneRuntime scene;
    engine::ui::TouchInput input;
    engine::ui::EventSystem events;
    FakeClipboard clipboard;
    platform::Transform* canvas = nullptr;
};

TEST_F(TextInputTest, CaretAndSelectionFollowTheEditingKeys) {
    struct Case {
        const char* name;
        std::vector<KeyPress> keys;
        // Handed over after the keys, in one call; a "\b" in it erases as Backspace does.
        std::string typed;
        std::string text;
        // Byte offsets, equal when nothing is selected. In "héllo" the é fills bytes 1 and 2, so
        // the caret steps from 3 to 1. Example: Shift+Left twice moves the caret from 6 to 4 with
        // the anchor at 6, and "\b" then erases bytes 4 and 5, leaving "hél" with both at 4.
        std::size_t caret, anchor;
    };
    // Each case starts from "héllo" (é is two bytes) with the caret at the end (byte 6).
    const Case cases[] = {
            {"left twice", {{Key::LEFT}, {Key::LEFT}}, "", "héllo", 4, 4},
            {"home then type", {{Key::HOME}}, "¡", "¡héllo", 2, 2},
            {"left over a two-byte character", {{Key::HOME}, {Key::RIGHT}, {Key::RIGHT}}, "",
                    "héllo", 3, 3},
            {"shift+home selects, typing replaces", {{Key::HOME, true}}, "x", "x", 1, 1},
            {"shift+left twice, backspace erases the selection",
                    {{Key::LEFT, true}, {Key::LEFT, true}}, "\b", "hél", 4, 4},
            {"left collapses a selection to its start", {{Key::LEFT, true}, {Key::LEFT}}, "",
                    "héllo", 5, 5},
            {"delete after the caret", {{Key::HOME}, {Key::FORWARD_DELETE}}, "", "éllo", 0, 0},
            {"backspace before the caret", {{Key::LEFT}}, "\b\b", "héo", 3, 3},
            {"select all", {{Key::SELECT_ALL}}, "", "héllo", 6, 0},
            {"end at the end stays", {{Key::END}}, "", "héllo", 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new field for each case, so no caret or selection carries over from the one before.
        auto& field = AddField("field", 540, 960);
        field.SetText("héllo");
        field.ActivateInputField();
        // The starting point all expected offsets rely on: activation puts the caret behind the
        // last byte, which is 6 for five characters.
        ASSERT_EQ(field.caretPosition(), 6u);
        for (KeyPress k : c.keys) field.ProcessKey(k, &clipboard);
        field.ProcessTyping(c.typed);
        EXPECT_EQ(field.text(), c.text);
        EXPECT_EQ(field.caretPosition(), c.caret);
        EXPECT_EQ(field.selectionAnchor(), c.anchor);
        scene.Destroy(field.gameObject());
        // Runs a frame after the destruction, before the next case adds a field of the same name
        // in the same place.
        Frame();
    }
}

TEST_F(TextInputTest, ClipboardCopiesCutsAndPastesButNeverAMaskedText) {
    auto& field = AddField("address", 540, 960);
    field.SetText("https://a.test/list.json");
    field.ActivateInputField();
    field.Select(8, 14);  // "a.test"
    field.ProcessKey({Key::COPY}, &clipboard);
    EXPECT_EQ(clipboard.text, "a.test");
    // Copying left the selection in place, so the cut removes the same six bytes and the caret
    // ends at 8, where the paste goes in. Six pasted bytes then put it at 14.
    field.ProcessKey({Key::CUT}, &clipboard);
    EXPECT_EQ(field.text(), "https:///list.json");
    clipboard.text = "b.test\n";  // a pasted line break is dropped on a single-line field
    field.ProcessKey({Key::PASTE}, &clipboard);
    EXPECT_EQ(field.text(), "https://b.test/list.json");
    EXPECT_EQ(field.caretPosition(), 14u);

    auto& password = AddField("password", 540, 500, pui::ContentType::PASSWORD);
    password.SetText("secret");
    password.ActivateInputField();
    password.SelectAll();
    // A marker value: if copy or cut wrote anything from the password field, it would be
    // overwritten.
    clipboard.text = "kept";
    password.ProcessKey({Key::COPY}, &clipboard);
    password.ProcessKey({Key::CUT}, &clipboard);
    EXPECT_EQ(clipboard.text, "kept");
    EXPECT_EQ(password.text(), "secret");
    // The mask exists in the label alone, one asterisk for each of the six characters; text()
    // still returns the real value.
    EXPECT_EQ(password.textComponent()->text(), "******");
    // The selection from SelectAll still stands after the refused copy and cut, so the paste
    // replaces the whole password instead of adding to it.
    password.ProcessKey({Key::PASTE}, &clipboard);  // pasting into a password is fine
    EXPECT_EQ(password.text(), "kept");
}

TEST_F(TextInputTest, ReturnSubmitsSingleLineFieldsAndTheLimitHoldsForInserts) {
    auto& field = AddField("email", 540, 960);
    // The listeners capture these locals by reference, while the field belongs to the fixture's
    // scene and outlives the test body.
    std::vector<std::string> submitted, ended, changed;
    field.onSubmit.AddListener([&](const std::string& t) { submitted.push_back(t); });
    field.onEndEdit.AddListener([&](const std::string& t) { ended.push_back(t); });
    field.onValueChanged.AddListener([&](const std::string& t) { changed.push_back(t); });
    field.SetCharacterLimit(5);
    field.ActivateInputField();
    field.ProcessTyping("abc");
    field.ProcessKey({Key::HOME}, &clipboard);
    // The caret is at 0 in "abc" with a limit of 5: x and y go in, z is dropped, and the line
    // break submits "xyabc".
    field.ProcessTyping("xyz\n");  // only two more fit; then Return
    EXPECT_EQ(field.text(), "xyabc");
    EXPECT_EQ(submitted, std::vector<std::string>{"xyabc"});
    EXPECT_EQ(ended, std::vector<std::string>{"xyabc"});
    // One notification per ProcessTyping call that alters the text, not one per character; moving
    // the caret with Home adds none.
    EXPECT_EQ(changed, (std::vector<std::string>{"abc", "xyabc"}));
    EXPECT_FALSE(field.isFocused());

    field.SetMultiLine(true);
    // Zero lifts the limit. With 5 still set, the full field would accept neither the line break
    // nor the q.
    field.SetCharacterLimit(0);
    field.ActivateInputField();
    field.ProcessTyping("\nq");
    EXPECT_EQ(field.text(), "xyabc\nq");
    // The line break went into the text, so no second submit was raised.
    EXPECT_EQ(submitted.size(), 1u);
    field.DeactivateInputField();  // before the listeners' vectors go
}

// Reading order is top to bottom, then left to right. With y pointing up, the email field at 1000
// comes before the two at 800, where x decides: 540 before 900. The order of creation plays no
// part.
TEST_F(TextInputTest, TabMovesTheFocusInReadingOrderAndSelectsTheText) {
    auto& password = AddField("inputPassword", 540, 800);
    auto& email = AddField("inputEmail", 540, 1000);
    auto& right = AddField("right", 900, 800);
    auto& hidden = AddField("hidden", 540, 600);
    hidden.gameObject().SetActive(false);
    email.SetText("demo@x.y");
    struct Step {
        KeyPress key;
        pui::InputField* focused;
    };
    // The steps depend on each other: each starts from the focus the previous one left.
    const Step steps[] = {
            {{Key::TAB}, &email},  // nothing focused: the first
            {{Key::TAB}, &password},
            {{Key::TAB}, &right},
            {{Key::TAB}, &email},  // wraps; the hidden field is skipped
            {{Key::TAB, true}, &right},
    };
    for (const Step& step : steps) {
        Keys({step.key});
        EXPECT_EQ(events.focused(), &step.focused->gameObject());
        // Checks that exactly one of the three fields has the focus, so the old one must have
        // given it up.
        for (auto* f : {&email, &password, &right}) EXPECT_EQ(f->isFocused(), f == step.focused);
    }
    // The last step left the focus on the rightmost field, so this Tab wraps to the email field
    // and selects its text.
    Keys({{Key::TAB}});
    EXPECT_TRUE(email.hasSelection());
    input.Type("new@x.y");  // typing replaces the selected text
    Frame();
    EXPECT_EQ(email.text(), "new@x.y");
}

TEST_F(TextInputTest, LongTextShrinksThenShowsItsEndAndTheCaretStaysInside) {
    if (!std::filesystem::exists(engine::ui::FreeTypeTextMeasurer::DejaVuSans().regularFile)) {
        GTEST_SKIP() << "DejaVu Sans is not installed";
    }
    auto measurer = engine::ui::FreeTypeTextMeasurer::Create(
            engine::ui::FreeTypeTextMeasurer::DejaVuSans());
    ASSERT_TRUE(measurer.ok());
    // Gives the labels real font metrics; fitted sizes and widths below depend on them.
    scene.SetContext({.text = measurer->get()});
    auto& field = AddField("inputURL", 540, 960);
    // A child of the label, so its anchored position can be compared with the width of the shown
    // text.
    auto& caretObject = scene.CreateUIObject("Caret", &field.textComponent()->transform());
    auto& caret = caretObject.AddComponent<pui::Image>();
    field.SetCaretGraphic(&caret);

    field.SetText("http://127.0.0.1:8470/list.json");  // a little too wide at 40
    Frame();
    EXPECT_LT(field.textComponent()->fontSize(), 40);
    // Fitting shrinks from 40 down to 24 at the least; within that range the text is shown whole.
    EXPECT_GE(field.textComponent()->fontSize(), 24);
    EXPECT_EQ(field.shownText(), field.text());
    EXPECT_LE(field.textComponent()->preferredWidth(), 400.0f);

    // Too wide even at 24, so the font stays at that floor and the start of the text gives way.
    field.SetText("http://127.0.0.1:8470/download/json/a-very-long-name/default.json");
    field.ActivateInputField();
    Frame();
    EXPECT_EQ(field.textComponent()->fontSize(), 24);
    // The three bytes are the UTF-8 form of the ellipsis character, put in place of the part cut
    // off at the front.
    EXPECT_TRUE(field.shownText().starts_with("\xE2\x80\xA6")) << field.shownText();
    EXPECT_TRUE(field.shownText().ends_with("/default.json")) << field.shownText();
    EXPECT_LE(field.textComponent()->preferredWidth(), 400.0f);
    // The caret sits at the end of the shown text, inside the field.
    EXPECT_TRUE(caret.enabled());
    const float x = caretObject.rectTransform()->anchoredPosition().x;
    EXPECT_NEAR(x, field.textComponent()->preferredWidth(), 3.0f);
    field.DeactivateInputField();
    // The caret graphic is switched off during a frame, not by the deactivating call alone as far
    // as this test relies on it.
    Frame();
    EXPECT_FALSE(caret.enabled());
}

}  // namespace
