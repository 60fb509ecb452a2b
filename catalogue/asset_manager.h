// The catalogue screen ("Scenes/Asset"): profile header and two columns of asset tiles.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "catalogue/asset_ui_item.h"
#include "platform/content_packages.h"
#include "platform/frame_loop.h"
#include "platform/gfx/graphics_device.h"
#include "platform/http.h"
#include "platform/microphone.h"
#include "platform/picture_decoder.h"
#include "platform/platform_identity.h"
#include "platform/scene/component.h"
#include "platform/tasks.h"
#include "session/game_manager.h"

namespace platform {
class RectTransform;
struct PackageTexture;
}  // namespace platform
namespace platform::ui {
class Button;
class Image;
class Text;
}  // namespace platform::ui

namespace catalogue {

/// What the catalogue screen uses; every service must outlive the screen.
struct AssetManagerContext {
    platform::HttpClient& http;
    platform::PictureDecoder& pictures;
    platform::PlatformIdentity& identity;
    platform::ContentPackages& packages;
    platform::TaskScheduler& tasks;
    platform::FrameLoop& loop;
    /// the session object the screen reads and fills
    session::GameManager& game;
    /// for the reference pictures of the tiles; null without a renderer
    platform::gfx::GraphicsDevice* device = nullptr;
    /// asked for its permission on iOS; null when there is none
    platform::Microphone* microphone = nullptr;
};

/// Controller of the catalogue screen. The scene sets the references before the screen
/// starts. It uses what its AssetManagerContext hands it (the frame loop for the screen size).
///
/// Downloaded pictures are kept by the screen (`pictures`) for its life. When the context has a
/// graphics device each picture is also uploaded as a texture for its sprite (released
/// when the screen is destroyed); without one the sprites carry only the pixel rectangle.
class AssetManager : public platform::Component {
public:
    explicit AssetManager(AssetManagerContext context) : context_(context) {}

    platform::ui::Button* Btn_Cancel = nullptr;
    platform::RectTransform* AssetsContent = nullptr;
    platform::RectTransform* AssetsGrid = nullptr;
    platform::ui::Image* UserInfo_Img = nullptr;
    platform::ui::Text* UserInfo_name = nullptr;
    platform::ui::Text* UserInfo_Intro = nullptr;
    std::shared_ptr<const platform::ui::Sprite> Button_Sprite;
    std::shared_ptr<const platform::ui::Sprite> AssetsUnlodSprite;
    std::shared_ptr<const platform::ui::Font> NameFont;
    std::shared_ptr<const platform::ui::Sprite> Outline_Sprite;

    /// Opens an asset on the preview screen.
    void GoItem(const std::shared_ptr<session::Assets>& assets);
    /// Back to sign-in: unloads the packages and clears the session's answer.
    void GoCancel();
    /// Lays the two columns out again and recomputes the scrollable height.
    void DynamicPositionUpdate();
    platform::Task<> SetUserImage(std::string url);
    platform::Task<> SetAssetImage(AssetUIItem* assetUIItem, std::string url);

    const std::vector<std::unique_ptr<AssetUIItem>>& assetUIItems() const { return assetUIItems_; }
    float namePreferredHeight() const { return namePreferredHeight_; }
    float infoPreferredHeight() const { return infoPreferredHeight_; }
    float maxContentHeight() const { return maxContentHeight_; }
    /// Pictures that arrived, kept for the screen's life.
    std::vector<std::shared_ptr<const platform::PackageTexture>> pictures;

protected:
    void Start() override;
    void OnDestroy() override;

private:
    void SetContentHeight(float height);
    /// The picture as a sprite of its whole rectangle (pivot (0, 0)), uploaded if it can be.
    std::shared_ptr<const platform::ui::Sprite> MakeSprite(const platform::PackageTexture& picture);

    AssetManagerContext context_;
    std::vector<platform::ui::TextureHandle> textures_;

    std::vector<std::unique_ptr<AssetUIItem>> assetUIItems_;
    float namePreferredHeight_ = 0.0f;
    float infoPreferredHeight_ = 0.0f;
    float maxContentHeight_ = 0.0f;
};

}  // namespace catalogue
