// The catalogue screen ("Scenes/Asset").
#include "catalogue/asset_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "platform/content_packages.h"
#include "platform/frame_loop.h"
#include "platform/gfx/graphics_device.h"
#include "platform/gfx/image_codec.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/microphone.h"
#include "platform/picture_decoder.h"
#include "platform/platform_identity.h"
#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/graphic.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "session/game_manager.h"

namespace catalogue {

// Builds a two-column catalogue from the signed-in member's data and leads from there to an asset
// or back to the main scene. Start places the texts and one tile per asset, then starts a download
// for each picture. Every finished tile picture becomes a sprite here and triggers a new stacking
// of all tiles, so the layout settles as downloads arrive in whatever order. Textures created on
// the way are collected in textures_ and destroyed with the screen.
std::shared_ptr<const platform::ui::Sprite> AssetManager::MakeSprite(
        const platform::PackageTexture& picture) {
    platform::ui::TextureHandle texture;
    if (auto* device = context_.device) {
        // Textures run bottom to top; pictures top to bottom.
        platform::gfx::Image image{
                picture.width, picture.height, platform::gfx::TextureFormat::RGBA8, {}};
        image.pixels.resize(picture.rgba.size());
        const std::size_t row = static_cast<std::size_t>(picture.width) * 4;
        // Reverses the row order: in a picture 4 rows high, texture row 0 is copied from picture
        // row 3.
        for (int y = 0; y < picture.height; ++y) {
            std::copy_n(
                    picture.rgba.data() + static_cast<std::size_t>(picture.height - 1 - y) * row,
                    row, image.pixels.data() + static_cast<std::size_t>(y) * row);
        }
        try {
            texture = platform::gfx::CreateTexture(*device, image);
            textures_.push_back(texture);
        } catch (const std::exception& e) {
            // After a failure, as without a device, the handle stays at its default and the sprite
            // still gets the picture's size.
            platform::LogError(e.what());
        }
    }
    return platform::ui::Sprite::Create(texture,
            platform::Rect{0.0f, 0.0f, static_cast<float>(picture.width),
                    static_cast<float>(picture.height)},
            {0.0f, 0.0f});
}

void AssetManager::OnDestroy() {
    auto* device = context_.device;
    // Without a device MakeSprite creates no textures, so there is nothing to destroy.
    if (!device) return;
    for (auto& texture : textures_) device->DestroyTexture(texture);
    textures_.clear();
}

void AssetManager::Start() {
    if (context_.identity.Current() == platform::RuntimePlatform::IOS) {
        // Opens the microphone early so that the recording screens find it ready; this screen
        // never stops it. Any failure is ignored.
        try {
            if (auto* microphone = context_.microphone) microphone->Start("", true, 1, 48000);
        } catch (const std::exception&) {
        }
    }
    Btn_Cancel->onClick.AddListener([this] { GoCancel(); });

    session::GameManager& session = context_.game;
    // Needs a signed-in member: memberData is used without a check, and the references taken from
    // it point into that shared answer.
    const session::User& user = session.memberData->payload.user;
    auto setHeight = [](platform::ui::Text& label, float height) {
        auto* rect = label.gameObject().rectTransform();
        rect->SetSizeDelta({rect->sizeDelta().x, height});
    };
    UserInfo_name->SetText(user.username);
    // The height is measured after the text is set, because the intro and the grid are placed
    // below it. With a name 60 high and an intro 200 high, the intro sits at -210 and the grid at
    // -810.
    namePreferredHeight_ = UserInfo_name->preferredHeight();
    setHeight(*UserInfo_name, namePreferredHeight_);
    UserInfo_Intro->gameObject().rectTransform()->SetAnchoredPosition(
            {0.0f, -100.0f - namePreferredHeight_ - 50.0f});
    UserInfo_Intro->SetText(user.intro);
    infoPreferredHeight_ = UserInfo_Intro->preferredHeight();
    setHeight(*UserInfo_Intro, infoPreferredHeight_);
    AssetsGrid->SetAnchoredPosition({0.0f, -550.0f - infoPreferredHeight_ - namePreferredHeight_});

    auto& tasks = context_.tasks;
    // Ties the downloads to this object, so none resumes with a tile pointer after the screen is
    // destroyed.
    const platform::CancellationToken token = destroyCancellationToken();
    tasks.Start(SetUserImage(user.userImage.src), token);

    std::vector<session::Assets>& assets = session.memberData->payload.assets;
    const int n = static_cast<int>(assets.size());
    platform::LogInfo(std::to_string(n));
    auto& loop = context_.loop;
    for (int i = 0; i < n; ++i) {
        // The tile shares the record inside the session's answer.
        std::shared_ptr<session::Assets> asset(
                session.memberData, &assets[static_cast<std::size_t>(i)]);
        auto item = std::make_unique<AssetUIItem>(gameObject().sceneManager(), asset, i,
                Button_Sprite, AssetsUnlodSprite, Outline_Sprite, NameFont, loop.ScreenWidth(),
                loop.ScreenHeight());
        item->SetParent(*AssetsGrid);
        // A provisional row step until pictures arrive: tiles 0 and 1 start at 0, tiles 2 and 3 at
        // -570.
        item->SetPosition(static_cast<float>(i / 2) * -570.0f);
        item->ui_main->GetComponent<platform::ui::Button>()->onClick.AddListener(
                [this, asset] { GoItem(asset); });
        // The plain pointer stays valid after the move, since only ownership passes to
        // assetUIItems_ and the tile itself stays put.
        AssetUIItem* raw = item.get();
        assetUIItems_.push_back(std::move(item));
        tasks.Start(SetAssetImage(raw, asset->tokenPreviewImg), token);
    }
    // A first estimate from the first tile's height; DynamicPositionUpdate replaces it once a tile
    // picture has loaded.
    const float firstHeight = assetUIItems_.empty() ? 0.0f : assetUIItems_[0]->itemHeight;
    SetContentHeight(namePreferredHeight_ + infoPreferredHeight_ +
            static_cast<float>(n / 2) * firstHeight + 600.0f);
}

void AssetManager::SetContentHeight(float height) {
    maxContentHeight_ = height;
    AssetsContent->SetSizeDelta({AssetsContent->sizeDelta().x, height});
}

// The address is taken by value so that the suspended task owns its copy.
platform::Task<> AssetManager::SetUserImage(std::string url) {
    auto request = context_.http.Get(url, context_.pictures.BodyDecoder());
    co_await request->completion();
    using Picture = std::shared_ptr<const platform::PackageTexture>;
    const Picture* picture = request->Decoded<Picture>();
    // A failed request or an undecoded picture ends the task quietly and leaves the image as it
    // was.
    if (request->result() != platform::HttpResult::SUCCESS || !picture || !*picture) co_return;
    pictures.push_back(*picture);
    UserInfo_Img->SetSprite(MakeSprite(**picture));
}

platform::Task<> AssetManager::SetAssetImage(AssetUIItem* assetUIItem, std::string url) {
    auto request = context_.http.Get(url, context_.pictures.BodyDecoder());
    co_await request->completion();
    using Picture = std::shared_ptr<const platform::PackageTexture>;
    const Picture* picture = request->Decoded<Picture>();
    if (request->result() != platform::HttpResult::SUCCESS || !picture || !*picture) co_return;
    pictures.push_back(*picture);
    const float aspect =
            static_cast<float>((*picture)->height) / static_cast<float>((*picture)->width);
    assetUIItem->SetImage(MakeSprite(**picture), aspect);
    // Runs after SetImage because the stacking reads each tile's itemHeight, and one changed
    // height moves the tiles below it.
    DynamicPositionUpdate();
}

// Stacks even IDs on the left and odd IDs on the right, each column with its own downward cursor
// and a gap of 30. Heights 400, 600 and 300 put tiles 0 and 1 at 0 and tile 2 at -430; the cursors
// end at -760 and -630. Both are negative, so the smaller one marks the longer column and sets the
// content height.
void AssetManager::DynamicPositionUpdate() {
    float left = 0.0f;
    float right = 0.0f;
    for (const auto& item : assetUIItems_) {
        float& cursor = item->ID % 2 == 0 ? left : right;
        item->SetPosition(cursor);
        cursor -= item->itemHeight + 30.0f;
    }
    SetContentHeight(
            std::abs(std::min(left, right)) + 600.0f + infoPreferredHeight_ + namePreferredHeight_);
}

void AssetManager::GoItem(const std::shared_ptr<session::Assets>& assets) {
    session::GameManager& session = context_.game;
    const bool ios = context_.identity.Current() == platform::RuntimePlatform::IOS;
    // The platform's file address and the chosen record are stored in the session before the scene
    // change, as this screen's own members don't outlast it.
    session.loadURL = ios ? assets->tokenArFile_iOS : assets->tokenArFile_Android;
    session.loadedAssets = assets;
    gameObject().sceneManager().LoadScene("Scenes/Glue");
}

void AssetManager::GoCancel() {
    platform::LogInfo("Go Cancel");
    context_.packages.UnloadAllPackages();
    session::GameManager& session = context_.game;
    session.loadURL.clear();
    // Drops the session's hold on the member data; tiles and their click handlers still share
    // ownership, so their records stay valid until they are gone.
    session.memberData.reset();
    gameObject().sceneManager().LoadScene("Scenes/Main");
}

}  // namespace catalogue
