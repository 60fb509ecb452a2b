// One tile of the asset catalogue.
#include "catalogue/asset_ui_item.h"

#include "platform/scene/game_object.h"
#include "platform/scene/scene_manager.h"
#include "platform/ui/graphic.h"
#include "platform/ui/layout.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"

namespace catalogue {

namespace pui = platform::ui;

// Builds one catalogue tile as a small tree of UI objects and later reshapes it when its picture
// arrives. The screen size yields the side of the square picture area, and nearly every size and
// offset in the constructor derives from that side. The constructor shows the placeholder sprite;
// SetParent and SetPosition then put the tile into a column, and SetImage swaps in the picture and
// stretches the tile to its aspect. The width and the column stay fixed after construction, while
// itemHeight follows the picture.
TileGeometry TileGeometryFor(int screenWidth, int screenHeight) {
    TileGeometry geometry;
    // Multiplying before dividing keeps the precision of the integer division: a 1080 × 2340
    // screen gives 2073600 / 2340 = 886, and a side of 443 - 120 = 323. A height of zero or less
    // yields width 0 instead of a division by zero.
    geometry.canvasWidth = screenHeight > 0 ? (screenWidth * 1920) / screenHeight : 0;
    geometry.side = static_cast<float>(geometry.canvasWidth) * 0.5f - 40.0f - 80.0f;
    return geometry;
}

// The parameters are moved into the members, so the body must read baseSprite, assets and the
// other members; the moved-from pointers are empty by then.
AssetUIItem::AssetUIItem(platform::SceneManager& scenes, std::shared_ptr<session::Assets> asset,
        int index, std::shared_ptr<const pui::Sprite> background,
        std::shared_ptr<const pui::Sprite> placeholder, std::shared_ptr<const pui::Sprite> outline,
        std::shared_ptr<const pui::Font> font, int screenWidth, int screenHeight)
        : ID(index),
          baseSprite(std::move(background)),
          unloadSprite(std::move(placeholder)),
          outlineSprite(std::move(outline)),
          nameFont(std::move(font)),
          assets(std::move(asset)) {
    const float a = TileGeometryFor(screenWidth, screenHeight).side;
    itemWH = {a, a};
    // The parity of the index picks the column: even tiles go left of the centre line, odd ones
    // right. With a side of 420 the offsets are -250 and 250; the roots are 470 wide, which leaves
    // a gap of 30 between the columns.
    offsetX = index % 2 == 1 ? a * 0.5f + 40.0f : -40.0f - a * 0.5f;
    itemHeight = a + 140.0f + 50.0f;

    ui_main = &scenes.CreateUIObject("Assets_" + std::to_string(index));
    ui_mask = &scenes.CreateUIObject("ui_mask");
    ui_image = &scenes.CreateUIObject("ui_image");
    ui_outline = &scenes.CreateUIObject("ui_outline");
    ui_name = &scenes.CreateUIObject("ui_name");
    // Picture and frame hang under the mask and are clipped to it. The caption hangs under the
    // root, because it lies below the mask's rectangle and would be cut away inside it.
    ui_mask->transform().SetParent(&ui_main->transform(), false);
    ui_name->transform().SetParent(&ui_main->transform(), false);
    ui_image->transform().SetParent(&ui_mask->transform(), false);
    ui_outline->transform().SetParent(&ui_mask->transform(), false);

    auto* root = ui_main->rectTransform();
    // Anchor and pivot at the top centre make a tile grow downwards when its height changes, so
    // its top edge stays where SetPosition put it.
    root->SetAnchors({0.5f, 1.0f});
    root->SetPivot({0.5f, 1.0f});
    root->SetSizeDelta({a + 50.0f, a + 140.0f + 50.0f});
    auto& rootImage = ui_main->AddComponent<pui::Image>();
    rootImage.SetSprite(baseSprite);
    rootImage.SetType(pui::ImageType::SLICED);
    auto& button = ui_main->AddComponent<pui::Button>();
    button.SetTargetGraphic(&rootImage);
    auto& rootOutline = ui_main->AddComponent<pui::Outline>();
    rootOutline.effectDistance = {4.0f, 4.0f};
    rootOutline.effectColor = {0.8f, 0.8f, 0.8f, 1.0f};
    auto& rootShadow = ui_main->AddComponent<pui::Shadow>();
    rootShadow.effectDistance = {5.0f, -5.0f};
    rootShadow.effectColor = {0.9f, 0.9f, 0.9f, 1.0f};

    auto* mask = ui_mask->rectTransform();
    mask->SetAnchors({0.5f, 1.0f});
    mask->SetPivot({0.5f, 1.0f});
    mask->SetSizeDelta({a, a});
    // The root is 50 wider than the mask, so dropping the mask by 25 gives the same margin at the
    // top as at both sides.
    mask->SetAnchoredPosition({0.0f, -25.0f});
    mask->SetLocalScale({1.0f, 1.0f, 1.0f});
    auto& maskImage = ui_mask->AddComponent<pui::Image>();
    maskImage.SetSprite(baseSprite);
    maskImage.SetType(pui::ImageType::SLICED);
    ui_mask->AddComponent<pui::Mask>();

    auto* image = ui_image->rectTransform();
    image->SetSizeDelta({a, a});
    image->SetAnchoredPosition({0.0f, 0.0f});
    image->SetLocalScale({1.0f, 1.0f, 1.0f});
    ui_image->AddComponent<pui::Image>().SetSprite(unloadSprite);

    auto* frame = ui_outline->rectTransform();
    frame->SetSizeDelta({a, a});
    frame->SetAnchoredPosition({0.0f, 0.0f});
    frame->SetLocalScale({1.0f, 1.0f, 1.0f});
    auto& frameImage = ui_outline->AddComponent<pui::Image>();
    frameImage.SetSprite(outlineSprite);
    frameImage.SetType(pui::ImageType::SLICED);
    frameImage.SetColor({0.8f, 0.8f, 0.8f, 1.0f});
    auto& frameOutline = ui_outline->AddComponent<pui::Outline>();
    frameOutline.effectDistance = {1.0f, 1.0f};
    frameOutline.effectColor = {0.8f, 0.8f, 0.8f, 1.0f};

    auto* name = ui_name->rectTransform();
    name->SetAnchors({0.5f, 1.0f});
    name->SetSizeDelta({a - 20.0f, 60.0f});
    // Measured from the root's top: for a side of 420 this is -521, below the mask's lower edge at
    // -445 and inside the root's height of 610.
    name->SetAnchoredPosition({10.0f, -25.0f - a - 36.0f - 15.0f - 25.0f});
    name->SetLocalScale({1.0f, 1.0f, 1.0f});
    auto& caption = ui_name->AddComponent<pui::Text>();
    // A tile without an asset is allowed and gets an empty caption.
    caption.SetText(assets ? assets->tokenName : std::string());
    caption.SetFont(nameFont);
    caption.SetFontSize(30);
    caption.SetColor({0.0f, 0.0f, 0.0f, 1.0f});
    caption.SetAlignment(pui::TextAnchor::MIDDLE_LEFT);
    // The caption must not take pointer hits meant for the button on the root.
    caption.SetRaycastTarget(false);
}

void AssetUIItem::SetParent(platform::Transform& parent) {
    ui_main->transform().SetParent(&parent, false);
    ui_main->transform().SetLocalScale({1.0f, 1.0f, 1.0f});
}

// Only the height comes from the caller; the x offset was settled by the index. The anchor is the
// parent's top edge, so lower rows need more negative values.
void AssetUIItem::SetPosition(float positionY) {
    ui_main->rectTransform()->SetAnchoredPosition({offsetX, positionY});
}

void AssetUIItem::SetImage(std::shared_ptr<const pui::Sprite> sprite, float aspect) {
    ui_image->GetComponent<pui::Image>()->SetSprite(std::move(sprite));
    // The width is kept and the height follows the aspect: 420 wide at 1.5 gives 630. itemWH is
    // left unchanged, so a second picture is scaled from the original width too. Tiles placed by
    // the earlier itemHeight need a new layout after this.
    const float h = itemWH.x * aspect;
    itemHeight = h + 140.0f + 40.0f;
    auto setHeight = [](platform::GameObject* object, float height) {
        auto* rect = object->rectTransform();
        rect->SetSizeDelta({rect->sizeDelta().x, height});
    };
    setHeight(ui_main, h + 140.0f + 50.0f);
    setHeight(ui_mask, h);
    setHeight(ui_image, h);
    setHeight(ui_outline, h);
    ui_name->rectTransform()->SetAnchoredPosition({0.0f, -25.0f - h - 36.0f - 15.0f - 25.0f});
}

}  // namespace catalogue
