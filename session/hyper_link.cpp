// Opens the links of a rich-text label when the label is tapped; start-up log lines.
#include "session/hyper_link.h"

#include <exception>

#include "platform/browser.h"
#include "platform/frame_loop.h"
#include "platform/log.h"
#include "platform/scene/game_object.h"
#include "platform/ui/text.h"

namespace session {

// Scans a label's rich text for link spans and hands the quoted addresses to the browser on a tap.
// OnPointerClick reads the label's text anew at each tap and FindLinks keeps no state, so changed
// text needs no further step. Independently of this, Register hooks two logging routines into the
// frame loop's start-up.
std::vector<std::string> HyperLink::FindLinks(const std::string& text) {
    static constexpr std::string_view OPEN = "<a href=";
    static constexpr std::string_view CLOSE = "</a>";
    std::vector<std::string> links;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = text.find(OPEN, at);
        if (open == std::string::npos) break;
        const std::size_t close = text.find(CLOSE, open + OPEN.size());
        if (close == std::string::npos) break;
        // The span ends before the closing tag, so quotes further on can't be taken for this
        // link's. In <a href="u">x</a> the quotes at offsets 8 and 10 give "u"; a span without two
        // quotes adds nothing and the scan goes on.
        const std::string_view span(text.data() + open, close - open);
        const std::size_t first = span.find('"');
        if (first != std::string_view::npos) {
            const std::size_t second = span.find('"', first + 1);
            if (second != std::string_view::npos) {
                links.emplace_back(span.substr(first + 1, second - first - 1));
            }
        }
        at = close + CLOSE.size();
    }
    return links;
}

void HyperLink::OnPointerClick(platform::ui::PointerEventData&) {
    auto* label = gameObject().GetComponent<platform::ui::Text>();
    if (!label) return;
    for (const std::string& link : FindLinks(label->text())) {
        // Caught inside the loop, so an address that fails to open doesn't stop the later ones.
        try {
            browser_->OpenUrl(link);
        } catch (const std::exception& e) {
            platform::LogError(e.what());
        }
    }
    platform::LogInfo(std::to_string(label->preferredHeight()));
}

void MyClass::OnAfterSceneLoad() {
    platform::LogInfo("After Scene is loaded and game is running");
}

void MyClass::SecondMethod() {
    platform::LogInfo("SecondMethod After Scene is loaded and game is running.");
}

void MyClass::Register(platform::FrameLoop& loop) {
    loop.AddStartupRoutine("MyClass.OnAfterSceneLoad", OnAfterSceneLoad);
    loop.AddStartupRoutine("MyClass.SecondMethod", SecondMethod);
}

}  // namespace session
