// The desktop's clipboard through SDL2.
#include "engine/io/system/sdl_clipboard.h"

#include <SDL.h>

#include "platform/log.h"

namespace engine::io {

// Copies text between std::string and SDL's clipboard: a read gives an empty string when there is
// no text, and a failed write is only logged.
std::string SdlClipboard::GetText() const {
    if (!SDL_HasClipboardText()) return "";
    char* text = SDL_GetClipboardText();
    if (!text) return "";
    std::string copy(text);
    // SDL_GetClipboardText allocates the text for the caller, so it goes back through SDL_free.
    SDL_free(text);
    return copy;
}

void SdlClipboard::SetText(const std::string& text) {
    if (SDL_SetClipboardText(text.c_str()) != 0) {
        platform::LogWarning(std::string("failed to set the clipboard's text: ") + SDL_GetError());
    }
}

}  // namespace engine::io
