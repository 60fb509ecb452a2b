// The screens' one visual theme: the art drawn for it.
#include "app/scenes/content/theme.h"

#include <string>
#include <vector>

#include "platform/gfx/image_codec.h"
#include "platform/gfx/unique_handles.h"
#include "platform/scene/component.h"

namespace app::content::theme {
namespace {

namespace pui = platform::ui;
using engine::ui::IconKind;
using engine::ui::VectorCanvas;

// Install and Current find the art through an object of this name, so both must use the same one.
constexpr const char* HOLDER_NAME = "Theme";

/// Owns the theme's textures for the life of the scene.
class ArtHolder : public platform::Component {
public:
    Art art;
    // The sprites are built from the bare handles, so these owners must stay for as long as the
    // sprites are drawn.
    std::vector<std::shared_ptr<platform::gfx::UniqueTexture>> textures;
};

// The border is the same on all four sides, in pixels of the image; 0 means the sprite is not
// sliced.
std::shared_ptr<const pui::Sprite> Upload(ArtHolder& holder, platform::gfx::GraphicsDevice& device,
        const platform::gfx::Image& image, float border) {
    auto texture = std::make_shared<platform::gfx::UniqueTexture>(
            device, platform::gfx::CreateTexture(device, image));
    holder.textures.push_back(texture);
    return pui::Sprite::Create(texture->get(),
            platform::Rect{
                    0.0f, 0.0f, static_cast<float>(image.width), static_cast<float>(image.height)},
            {0.5f, 0.5f}, platform::Vector4(border));
}

void Draw(ArtHolder& holder, platform::gfx::GraphicsDevice& device) {
    Art& art = holder.art;
    {
        // 128 px: a 24 px rounded card inset 12 px, its shadow 4 px lower and 10 px soft.
        VectorCanvas card(128, 128);
        card.SoftShadow({12, 8, 104, 104}, 24, 10, SHADOW);
        card.FillRoundedRect({12, 12, 104, 104}, 24, SURFACE);
        // The border must hold the whole corner: 12 px inset plus 24 px radius is 36, within 44.
        // That leaves 128 - 88 = 40 px in the middle to stretch.
        art.card = Upload(holder, device, card.image(), 44);
    }
    {
        VectorCanvas rounded(64, 64);
        rounded.FillRoundedRect({0, 0, 64, 64}, 20, SURFACE);
        // 24 px covers the 20 px corner radius and leaves 16 px in the middle to stretch.
        art.rounded = Upload(holder, device, rounded.image(), 24);
    }
    {
        VectorCanvas frame(64, 64);
        frame.StrokeRoundedRect({0, 0, 64, 64}, 20, 4, SURFACE);
        art.frame = Upload(holder, device, frame.image(), 24);
    }
    // Each kind's value is its index in Art::icons, so a new kind also needs room in that array.
    for (IconKind kind : {IconKind::BACK, IconKind::SNAPSHOT, IconKind::RECORD, IconKind::PLACE,
                 IconKind::TURN, IconKind::RESET}) {
        // Drawn white: the image's colour tints it.
        art.icons[static_cast<std::size_t>(kind)] =
                Upload(holder, device, engine::ui::DrawIcon(kind, 96, SURFACE), 0);
    }
}

}  // namespace

const Art& Install(platform::SceneManager& scenes, platform::gfx::GraphicsDevice* device) {
    platform::GameObject* object = scenes.FindObject(HOLDER_NAME);
    if (!object) object = &scenes.CreateObject(HOLDER_NAME);
    auto* holder = object->GetComponent<ArtHolder>();
    // The art is drawn only when the holder is first added; later calls in the same scene end
    // here.
    if (holder) return holder->art;
    holder = &object->AddComponent<ArtHolder>();
    if (device) Draw(*holder, *device);
    return holder->art;
}

const Art& Current(platform::SceneManager& scenes) {
    // Static, because the function returns a reference that must stay valid after the call.
    static const Art empty;
    platform::GameObject* object = scenes.FindObject(HOLDER_NAME);
    auto* holder = object ? object->GetComponent<ArtHolder>() : nullptr;
    return holder ? holder->art : empty;
}

}  // namespace app::content::theme
