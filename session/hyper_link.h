// Opens the links of a rich-text label when the label is tapped; start-up log lines.
#pragma once

#include <string>
#include <vector>

#include "platform/scene/component.h"
#include "platform/ui/event_system.h"

namespace platform {
class Browser;
class FrameLoop;
}  // namespace platform

namespace session {

/// On a label with a `platform::ui::Text`: every tap or click anywhere on the label opens
/// each `<a href="...">` link of its text, in order, in the system browser, then writes the
/// label's preferred height to the log. The browser must outlive the label.
class HyperLink : public platform::Cloneable<HyperLink>, public platform::ui::PointerClickHandler {
public:
    explicit HyperLink(platform::Browser& browser) : browser_(&browser) {}

    void OnPointerClick(platform::ui::PointerEventData& data) override;

    /// The addresses of the "<a href=" ... "</a>" spans of `text`: within each span, the text
    /// between the first double quote and the next one. A "<a href=" without a later "</a>"
    /// ends the scan.
    static std::vector<std::string> FindLinks(const std::string& text);

private:
    platform::Browser* browser_;
};

/// Two routines that run once after the app's first scene has loaded.
struct MyClass {
    static void OnAfterSceneLoad();
    static void SecondMethod();
    /// Registers both with the frame loop's start-up hook.
    static void Register(platform::FrameLoop& loop);
};

}  // namespace session
