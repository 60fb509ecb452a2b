// Tile geometry: sizes from the screen's proportions, heights from the preview's aspect.
#include <memory>

#include <gtest/gtest.h>

#include "catalogue/asset_ui_item.h"
#include "engine/scene/scene_runtime.h"
#include "platform/scene/game_object.h"
#include "platform/ui/graphic.h"
#include "platform/ui/text.h"

namespace {

using catalogue::AssetUIItem;

// Checks the sizes and offsets a tile takes from the screen and from the preview's shape, first
// through TileGeometryFor alone, then on tiles built in a SceneRuntime. MakeTile builds a tile
// with a fixed name and null for four of its arguments, and Size and Position read the results
// back from the tile's objects. The tiles are built on the scene, so each test declares the scene
// first and it outlives them.
platform::Vector2 Size(platform::GameObject* object) {
    return object->rectTransform()->sizeDelta();
}
platform::Vector2 Position(platform::GameObject* object) {
    return object->rectTransform()->anchoredPosition();
}

AssetUIItem MakeTile(engine::scene::SceneRuntime& scene, int index, int width, int height) {
    auto asset = std::make_shared<session::Assets>();
    asset->tokenName = "Brass Lantern";
    return AssetUIItem(scene, asset, index, nullptr, nullptr, nullptr, nullptr, width, height);
}

TEST(AssetUIItemTest, GeometryFollowsTheScreenProportions) {
    struct Case {
        int width, height, canvasWidth;
        float side;
    };
    // The expected widths fit a canvas 1920 units high: 1920 * 1440 / 3120 = 886.15, kept as 886.
    // The side is half of what remains after 240 units: (886 - 240) / 2 = 323.
    for (const Case c : {Case{1080, 1920, 1080, 420.0f}, Case{1440, 3120, 886, 323.0f},
                 Case{1080, 2400, 864, 312.0f}}) {
        SCOPED_TRACE(c.height);
        const catalogue::TileGeometry geometry = catalogue::TileGeometryFor(c.width, c.height);
        EXPECT_EQ(geometry.canvasWidth, c.canvasWidth);
        EXPECT_FLOAT_EQ(geometry.side, c.side);
    }
}

TEST(AssetUIItemTest, ATileOnA1080x1920ScreenHasTheDocumentedSizes) {
    engine::scene::SceneRuntime scene;
    AssetUIItem left = MakeTile(scene, 0, 1080, 1920);
    AssetUIItem right = MakeTile(scene, 1, 1080, 1920);
    EXPECT_EQ(left.ui_main->name(), "Assets_0");
    EXPECT_EQ(right.ui_main->name(), "Assets_1");
    EXPECT_EQ(Size(left.ui_main), platform::Vector2(470, 610));
    EXPECT_EQ(Size(left.ui_mask), platform::Vector2(420, 420));
    EXPECT_EQ(Position(left.ui_mask), platform::Vector2(0, -25));
    EXPECT_EQ(Size(left.ui_name), platform::Vector2(400, 60));
    EXPECT_EQ(Position(left.ui_name), platform::Vector2(10, -521));
    // The index picks the column: 0 gives the left one with a negative offset, 1 the right one.
    EXPECT_FLOAT_EQ(left.offsetX, -250.0f);
    EXPECT_FLOAT_EQ(right.offsetX, 250.0f);
    EXPECT_FLOAT_EQ(left.itemHeight, 610.0f);
    EXPECT_EQ(left.itemWH, platform::Vector2(420, 420));
    EXPECT_EQ(left.ui_name->GetComponent<platform::ui::Text>()->text(), "Brass Lantern");
    EXPECT_EQ(left.ui_name->GetComponent<platform::ui::Text>()->fontSize(), 30);
    // Hierarchy: picture and frame in the mask (frame drawn over the picture), caption under the
    // root.
    EXPECT_EQ(left.ui_main->Find("ui_mask/ui_image"), left.ui_image);
    EXPECT_EQ(left.ui_main->Find("ui_mask/ui_outline"), left.ui_outline);
    EXPECT_EQ(left.ui_outline->transform().GetSiblingIndex(), 1u);
    EXPECT_EQ(left.ui_main->Find("ui_name"), left.ui_name);
}

TEST(AssetUIItemTest, AWidePreviewMakesTheTileShorter) {
    engine::scene::SceneRuntime scene;
    AssetUIItem tile = MakeTile(scene, 0, 1080, 1920);
    // The ratio is height over width: 400 / 800 = 0.5, so the mask, 420 wide, becomes 210 high.
    // The sizes follow the ratio even though the picture itself is null.
    tile.SetImage(nullptr, 400.0f / 800.0f);
    // After SetImage the item height is 10 less than the root's height, 390 against 400, whereas
    // on a new tile both are 610.
    EXPECT_FLOAT_EQ(tile.itemHeight, 390.0f);
    EXPECT_EQ(Size(tile.ui_main), platform::Vector2(470, 400));
    EXPECT_EQ(Size(tile.ui_mask), platform::Vector2(420, 210));
    EXPECT_EQ(Size(tile.ui_image), platform::Vector2(420, 210));
    EXPECT_EQ(Size(tile.ui_outline), platform::Vector2(420, 210));
    EXPECT_EQ(Position(tile.ui_name), platform::Vector2(0, -311));
}

TEST(AssetUIItemTest, ParentAndPositionPlaceTheRoot) {
    engine::scene::SceneRuntime scene;
    auto& grid = scene.CreateUIObject("AssetsGrid");
    AssetUIItem tile = MakeTile(scene, 3, 1080, 1920);
    tile.SetParent(grid.transform());
    // Only y is passed. The x of 250 is the tile's own column offset, since index 3 is odd like
    // index 1.
    tile.SetPosition(-570.0f);
    EXPECT_EQ(tile.ui_main->transform().parent(), &grid.transform());
    EXPECT_EQ(Position(tile.ui_main), platform::Vector2(250, -570));
}

}  // namespace
