// The drawing pad: its coordinate mapping and the segments each drag step draws.
#include "demo/line_drawer.h"

#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/scene/scene_runtime.h"
#include "platform/ui/graphic.h"
#include "tests/engine/gfx/headless_device.h"

namespace {

using platform::Vector2;
using platform::Vector3;

struct MappingCase {
    Vector2 local;
    Vector3 device;
};

TEST(LineDrawerTest, MapsThePadRectangleOntoDeviceCoordinatesWithYFlipped) {
    const Vector2 size{280.0f, 140.0f};
    const MappingCase cases[] = {
            {{0, 0}, {0, 0, 0}},           // centre
            {{140, 0}, {1, 0, 0}},         // right edge
            {{-140, 70}, {-1, -1, 0}},     // top-left corner: y flips
            {{70, -35}, {0.5f, 0.5f, 0}},  // a quarter in from the bottom-right
    };
    for (const MappingCase& c : cases) {
        EXPECT_EQ(demo::LineDrawer::LocalToDeviceCoordinates(c.local, size), c.device)
                << "local (" << c.local.x << ", " << c.local.y << ")";
    }
}

/// A 280 × 280 pad at the world origin (screen point = local point) with its drawer.
class LineDrawerOnDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_IF_NO_GPU();
        device_ = testsupport::SharedHeadlessDevice().device.get();
        pad_ = &scenes_.CreateUIObject("Pad");
        pad_->rectTransform()->SetSizeDelta({280.0f, 280.0f});
        pad_->AddComponent<platform::ui::RawImage>();
        drawer_ = &pad_->AddComponent<demo::LineDrawer>(demo::LineDrawerContext{*device_});
        drawer_->OnDraw.AddListener(
                [this](platform::gfx::TextureHandle texture) { drawn_.push_back(texture); });
        scenes_.RunPhase(platform::FramePhase::UPDATE);  // Start clears the target
    }

    void Drag(Vector2 from, Vector2 to) {
        platform::ui::PointerEventData data;
        data.position = to;
        data.delta = to - from;
        data.pointerDrag = pad_;
        drawer_->OnDrag(data);
        EXPECT_TRUE(data.used);
    }

    /// (row, column) of every lit pixel; row 0 is the pad's top.
    std::set<std::pair<int, int>> LitPixels() {
        const std::vector<std::byte> pixels = drawer_->ReadPicture();
        EXPECT_EQ(pixels.size(), 28u * 28u);
        std::set<std::pair<int, int>> lit;
        for (int row = 0; row < 28; ++row) {
            for (int column = 0; column < 28; ++column) {
                const auto value =
                        static_cast<int>(pixels[static_cast<std::size_t>(row * 28 + column)]);
                if (value == 255)
                    lit.insert({row, column});
                else
                    EXPECT_EQ(value, 0) << "row " << row << " column " << column;
            }
        }
        return lit;
    }

    engine::scene::SceneRuntime scenes_;
    platform::gfx::RenderDevice* device_ = nullptr;
    platform::GameObject* pad_ = nullptr;
    demo::LineDrawer* drawer_ = nullptr;
    std::vector<platform::gfx::TextureHandle> drawn_;
};

TEST_F(LineDrawerOnDeviceTest, TargetIsA28By28SingleChannelPictureShownByThePad) {
    const auto desc = device_->GetTextureDesc(drawer_->texture());
    EXPECT_EQ(desc.width, 28);
    EXPECT_EQ(desc.height, 28);
    EXPECT_EQ(desc.format, platform::gfx::TextureFormat::R8);
    EXPECT_EQ(pad_->GetComponent<platform::ui::RawImage>()->texture(), drawer_->texture());
    EXPECT_TRUE(LitPixels().empty()) << "cleared when the screen starts";
}

TEST_F(LineDrawerOnDeviceTest, DragFromTheCentreToTheRightEdgeLightsTheCentreRowToTheLastColumn) {
    // 140 px of pad per 14 target pixels: local y -5 is the centre of row 14, x 5 the centre
    // of column 14, x 140 the right edge.
    Drag({5, -5}, {140, -5});
    std::set<std::pair<int, int>> expected;
    for (int column = 14; column < 28; ++column) expected.insert({14, column});
    EXPECT_EQ(LitPixels(), expected);
    ASSERT_EQ(drawn_.size(), 1u);
    EXPECT_EQ(drawn_[0], drawer_->texture());
}

TEST_F(LineDrawerOnDeviceTest, StrokesAddUpUntilCleared) {
    Drag({5, -5}, {140, -5});
    // Down the left column from the centre of row 0 (the pad's top) to a quarter into row 14.
    Drag({-135, 135}, {-135, -7.5f});
    std::set<std::pair<int, int>> expected;
    for (int column = 14; column < 28; ++column) expected.insert({14, column});
    for (int row = 0; row < 14; ++row) expected.insert({row, 0});
    EXPECT_EQ(LitPixels(), expected);
    EXPECT_EQ(drawn_.size(), 2u);

    drawer_->ClearTexture();
    EXPECT_TRUE(LitPixels().empty());
}

TEST_F(LineDrawerOnDeviceTest, ZeroLengthStepStillRaisesOnDraw) {
    Drag({20, 20}, {20, 20});
    EXPECT_EQ(drawn_.size(), 1u);
}

TEST_F(LineDrawerOnDeviceTest, DisablingReleasesTheTargetAndEnablingMakesANewOne) {
    pad_->SetActive(false);
    EXPECT_FALSE(drawer_->texture());
    EXPECT_FALSE(pad_->GetComponent<platform::ui::RawImage>()->texture());
    pad_->SetActive(true);
    EXPECT_TRUE(drawer_->texture());
    // The new target is not cleared before ClearTexture; a segment still lands in it.
    Drag({5, -5}, {140, -5});
    const std::vector<std::byte> pixels = drawer_->ReadPicture();
    ASSERT_EQ(pixels.size(), 28u * 28u);
    EXPECT_EQ(static_cast<int>(pixels[14 * 28 + 20]), 255);
}

}  // namespace
