// The desktop's clipboard through SDL2 (needs SDL's video subsystem, which a window starts).
#pragma once

#include <string>

#include "platform/clipboard.h"

namespace engine::io {

/// platform::Clipboard on SDL2's clipboard functions. Main thread, while SDL's video subsystem
/// runs (the window's); before that GetText is empty and SetText logs a warning.
class SdlClipboard final : public platform::Clipboard {
public:
    std::string GetText() const override;
    void SetText(const std::string& text) override;
};

}  // namespace engine::io
