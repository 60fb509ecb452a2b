// The system clipboard: plain text that text inputs copy to and paste from.
#pragma once

#include <string>

namespace platform {

/// The system's text clipboard. Main thread.
///
///     clipboard.SetText(field.SelectedText());
///     field.Insert(clipboard.GetText());
class Clipboard {
public:
    virtual ~Clipboard() = default;
    /// The clipboard's text (UTF-8); empty when it holds no text or cannot be read.
    virtual std::string GetText() const = 0;
    /// Replaces the clipboard's content with `text`; a failure is logged, not thrown.
    virtual void SetText(const std::string& text) = 0;
};

}  // namespace platform
