// Overlay canvases: images, fills, raw images and text drawn over the screen inside their rects.
#include "engine/render/canvas_renderer.h"

#include <gtest/gtest.h>

#include "engine/core/frame_loop.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/layout.h"
#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "tests/engine/render/render_fixture.h"

namespace {

using testsupport::RenderTest;
using testsupport::Rgba;

// Renders overlay canvases through the scene renderer and judges them by the pixels that reach the
// screen. SetUp builds one canvas as large as the device's screen, so rect coordinates and pixel
// coordinates agree. A test puts graphics on it with Place, calls Screen to render a frame and
// copy it out, then probes single pixels with Pixel or counts lit ones with Lit. The last test
// instead lets a frame loop drive the renderer and copies the result itself. Positions count from
// the lower-left corner, both in the layout and in the pixel rows.
class CanvasRenderTest : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        // A skip or failed assertion in the base SetUp only returns from that function, so it has
        // to be checked here before device_ is used, which may still be null.
        if (IsSkipped() || HasFatalFailure()) return;
        width_ = device_->ScreenWidth();
        height_ = device_->ScreenHeight();
        auto& canvasObject = scenes_.CreateUIObject("Canvas");
        canvas_ = &canvasObject.AddComponent<platform::ui::Canvas>();
        canvas_->SetScreenSize({float(width_), float(height_)});
    }
    // A child of the canvas at (x, y) px from the screen's lower-left corner, of w × h px.
    platform::GameObject& Place(const char* name, float x, float y, float w, float h,
            platform::Transform* parent = nullptr) {
        auto& object = scenes_.CreateUIObject(name, parent ? parent : &canvas_->transform());
        auto* rect = object.rectTransform();
        // With anchors and pivot at the lower-left corner, the anchored position is the offset
        // between the two lower-left corners and the size delta is the size itself.
        rect->SetAnchors({0, 0});
        rect->SetPivot({0, 0});
        rect->SetSizeDelta({w, h});
        rect->SetAnchoredPosition({x, y});
        return object;
    }
    std::vector<std::byte> Screen() {
        renderer_->RenderFrame();
        auto copy = device_->CreateTexture(platform::gfx::TextureDesc::Target(width_, height_));
        // An empty target means the screen. It has to be bound first because the copy reads
        // whichever target is active.
        device_->SetRenderTarget({});
        device_->CopyActiveTargetRect({0, 0, width_, height_}, copy);
        auto pixels = device_->ReadPixels(copy);
        // This handle has no owning wrapper, so it is released by hand, after the pixels have been
        // read into their own vector.
        device_->DestroyTexture(copy);
        return pixels;
    }
    Rgba Pixel(const std::vector<std::byte>& pixels, int x, int y) {
        return At(pixels, width_, x, y);
    }
    // Pixels inside the rect that differ from black.
    int Lit(const std::vector<std::byte>& pixels, int x0, int y0, int w, int h) {
        // The rect must lie within the screen, since At indexes the bytes without a bounds check.
        int lit = 0;
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                const Rgba p = Pixel(pixels, x, y);
                // The three channels must sum to more than 30 of a possible 765, so a faint edge
                // of (10, 10, 10) still counts as black. Alpha is ignored.
                lit += (p[0] + p[1] + p[2]) > 30 ? 1 : 0;
            }
        }
        return lit;
    }

    int width_ = 0, height_ = 0;
    platform::ui::Canvas* canvas_ = nullptr;
};

TEST_F(CanvasRenderTest, ImageAndTextDrawInsideTheirRectsOnly) {
    auto& image = Place("Image", 20, 30, 60, 40).AddComponent<platform::ui::Image>();
    image.SetColor({1, 0.5f, 0, 1});
    auto& text = Place("Label", 120, 100, 150, 40).AddComponent<platform::ui::Text>();
    text.SetText("Hello");
    text.SetFontSize(28);
    text.SetColor({1, 1, 1, 1});
    const auto pixels = Screen();

    // The middle of the image, which spans x 20 to 80 and y 30 to 70. Half green is 0.5 × 255 =
    // 127.5, stored as 128.
    EXPECT_EQ(Pixel(pixels, 50, 50), (Rgba{255, 128, 0, 255}));
    EXPECT_EQ(Lit(pixels, 20, 30, 60, 40), 60 * 40);
    // The strips on both sides of the image; the right one stops at x = 120, where the label's
    // rect begins.
    EXPECT_EQ(Lit(pixels, 0, 0, 20, 100) + Lit(pixels, 80, 0, 40, 100), 0);

    const int inText = Lit(pixels, 120, 100, 150, 40);
    EXPECT_GT(inText, 150) << "the label drew almost nothing";
    EXPECT_LT(inText, 150 * 40 / 2) << "the label is a filled box, not glyphs";
    // Glyphs end where the measured width says.
    const float measured = text.Measure(false, 0).width;
    // A measured width of 73.4 would make x 195 to 214 the dark strip and 181 to 192 the one that
    // needs ink, so a width that is too short or too long fails.
    EXPECT_EQ(Lit(pixels, 120 + static_cast<int>(measured) + 2, 100, 20, 40), 0);
    EXPECT_GT(Lit(pixels, 120 + static_cast<int>(measured) - 12, 100, 12, 40), 0);
    EXPECT_EQ(Lit(pixels, 110, 140, 170, 30), 0);  // nothing above the label's rect
}

TEST_F(CanvasRenderTest, HiddenCanvasAndInactiveGraphicsDrawNothing) {
    Place("Off", 10, 10, 50, 50).AddComponent<platform::ui::Image>().gameObject().SetActive(false);
    Place("Disabled", 70, 10, 50, 50).AddComponent<platform::ui::Image>().SetEnabled(false);
    auto& clear = Place("Clear", 130, 10, 50, 50).AddComponent<platform::ui::Image>();
    // Active and enabled, but with zero alpha: it may be submitted, yet must leave the black
    // background unchanged.
    clear.SetColor({1, 1, 1, 0});
    auto& shown = Place("Shown", 190, 10, 50, 50).AddComponent<platform::ui::Image>();
    auto pixels = Screen();
    // Covers the first three squares and stops at x = 185, just short of the shown one at 190.
    EXPECT_EQ(Lit(pixels, 0, 0, 185, 70), 0);
    EXPECT_EQ(Lit(pixels, 190, 10, 50, 50), 2500);
    // The image itself stays enabled, so only the canvas can hide it. The zero count also needs
    // the previous frame's square to be gone from the screen.
    canvas_->SetEnabled(false);
    pixels = Screen();
    EXPECT_EQ(Lit(pixels, 190, 10, 50, 50), 0);
    (void)shown;
}

TEST_F(CanvasRenderTest, FillsShowTheirShareFromTheOrigin) {
    struct Case {
        platform::ui::FillMethod method;
        int origin;
        float amount;
        std::pair<int, int> filled, empty;  // probe points relative to the 80 × 80 image
    };
    // A quarter of 80 px is 20 px: from origin 0 the horizontal fill covers x 0 to 20, so 10 is
    // lit and 30 is not; from origin 1 it covers 60 to 80. Three quarters of a clockwise turn from
    // the bottom leave just the lower right quarter empty, where (70, 20) lies.
    const Case cases[] = {
            {platform::ui::FillMethod::HORIZONTAL, 0, 0.25f, {10, 40}, {30, 40}},
            {platform::ui::FillMethod::HORIZONTAL, 1, 0.25f, {70, 40}, {50, 40}},
            {platform::ui::FillMethod::VERTICAL, 0, 0.5f, {40, 30}, {40, 50}},
            // Clockwise from the bottom: half a turn covers the left half.
            {platform::ui::FillMethod::RADIAL_360, 0, 0.5f, {20, 60}, {60, 60}},
            {platform::ui::FillMethod::RADIAL_360, 0, 0.75f, {40, 70}, {70, 20}},
    };
    for (const Case& c : cases) {
        auto& object = Place("Bar", 40, 40, 80, 80);
        auto& bar = object.AddComponent<platform::ui::Image>();
        bar.SetType(platform::ui::ImageType::FILLED);
        bar.SetFillMethod(c.method);
        bar.SetFillOrigin(c.origin);
        bar.SetFillAmount(c.amount);
        const auto pixels = Screen();
        EXPECT_GT(Lit(pixels, 40 + c.filled.first, 40 + c.filled.second, 1, 1), 0)
                << int(c.method) << " origin " << c.origin << " amount " << c.amount;
        EXPECT_EQ(Lit(pixels, 40 + c.empty.first, 40 + c.empty.second, 1, 1), 0)
                << int(c.method) << " origin " << c.origin << " amount " << c.amount;
        // The bars share one place, so an old one must go before the next round. The second bar's
        // strip at x 60 to 80 would otherwise light the last case's empty probe at x = 70.
        object.SetActive(false);
    }
}

TEST_F(CanvasRenderTest, MasksClipTheirChildrenAndMayHideTheirOwnGraphic) {
    // A 100 x 60 mask at (20, 20) over a child twice its size, half of a 2 x 1 texture each.
    auto texture = device_->CreateTexture(platform::gfx::TextureDesc::Texture(2, 1));
    // The fixture's list takes ownership, which keeps the texture alive for later frames and
    // releases it with the fixture.
    textures_.emplace_back(*device_, texture);
    const std::uint8_t texels[8] = {255, 0, 0, 255, 0, 255, 0, 255};
    device_->WritePixels(texture, std::as_bytes(std::span(texels)));
    auto& view = Place("View", 20, 20, 100, 60);
    view.AddComponent<platform::ui::Image>().SetColor({0, 0, 1, 1});
    auto& mask = view.AddComponent<platform::ui::Mask>();
    // Relative to the view, so on screen the child spans x -80 to 120 and y 20 to 140. Its middle
    // falls on the mask's left edge at x = 20.
    auto& child = Place("Content", -100, 0, 200, 120, &view.transform());
    child.AddComponent<platform::ui::RawImage>().SetTexture(texture);
    // Starts at x = 80 on screen and is 200 px wide, so its text runs past the mask's right edge
    // at 120 and has to be cut as well.
    auto& label = Place("Label", 60, 30, 200, 40, &view.transform());
    auto& text = label.AddComponent<platform::ui::Text>();
    text.SetText("WWWWWWWWWWWW");
    text.SetFontSize(30);
    text.SetColor({1, 1, 1, 1});

    auto pixels = Screen();
    // Left and right of the mask. The second rect reaches x = 320 and y = 200, so the screen must
    // be at least that large.
    EXPECT_EQ(Lit(pixels, 0, 0, 20, 200) + Lit(pixels, 120, 0, 200, 200), 0);
    EXPECT_EQ(Lit(pixels, 20, 80, 100, 60), 0);
    // The visible part is the right half of the child, with its texture cut along: green
    // (filtering blends the two texels only near the mask's left edge).
    EXPECT_EQ(Pixel(pixels, 110, 22), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(Lit(pixels, 20, 20, 100, 60), 100 * 60);

    mask.showMaskGraphic = false;
    // With both children hidden, the mask's blue graphic is the one thing left that could light
    // the rect.
    child.SetActive(false);
    label.SetActive(false);
    pixels = Screen();
    EXPECT_EQ(Lit(pixels, 20, 20, 100, 60), 0);  // still clipping, its own graphic unseen
}

TEST_F(CanvasRenderTest, ControlsShowTheirPressedAndDisabledStates) {
    auto& object = Place("Button", 20, 20, 40, 40);
    auto& image = object.AddComponent<platform::ui::Image>();
    auto& button = object.AddComponent<platform::ui::Button>();
    button.SetTargetGraphic(&image);
    button.colors.pressedColor = {0.5f, 0.5f, 0.5f, 1.0f};
    button.colors.disabledColor = {1.0f, 0.0f, 0.0f, 1.0f};
    EXPECT_EQ(Pixel(Screen(), 40, 40), (Rgba{255, 255, 255, 255}));
    platform::ui::PointerEventData press;
    button.OnPointerDown(press);
    // A single frame after the press already shows the full pressed colour, 0.5 × 255 rounded to
    // 128; no time is stepped for a fade.
    EXPECT_EQ(Pixel(Screen(), 40, 40), (Rgba{128, 128, 128, 255}));
    // The press is ended first, so the last check starts from a released button.
    button.OnPointerUp(press);
    button.SetInteractable(false);
    EXPECT_EQ(Pixel(Screen(), 40, 40), (Rgba{255, 0, 0, 255}));
}

TEST_F(CanvasRenderTest, RawImageShowsItsTextureAndSpritesTheirRect) {
    // A 2 × 1 texture: left red, right green.
    auto texture = device_->CreateTexture(platform::gfx::TextureDesc::Texture(2, 1));
    textures_.emplace_back(*device_, texture);
    const std::uint8_t texels[8] = {255, 0, 0, 255, 0, 255, 0, 255};
    device_->WritePixels(texture, std::as_bytes(std::span(texels)));
    auto& raw = Place("Raw", 10, 10, 40, 20).AddComponent<platform::ui::RawImage>();
    raw.SetTexture(texture);
    auto& image = Place("Sprite", 60, 10, 40, 20).AddComponent<platform::ui::Image>();
    // The sprite's u runs from 0.5 to 1 over x 60 to 100, which puts the green texel's centre at x
    // = 80; pixels to the left of that mix in red.
    image.SetSprite(platform::ui::Sprite::Create(texture, {1, 0, 1, 1}));  // the green texel
    const auto pixels = Screen();
    // Each texel covers 20 px, with centres at x = 20 and 40. Filtering blends between them, so
    // the probes at 12 and 47 stay outside that span.
    EXPECT_EQ(Pixel(pixels, 12, 20), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(pixels, 47, 20), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(Pixel(pixels, 95, 20), (Rgba{0, 255, 0, 255}));  // past the blend with red
}

TEST_F(CanvasRenderTest, InTheFrameLoopDrawingBetweenTheTwoPassesLandsUnderTheUi) {
    engine::core::FrameLoop loop({width_, height_});
    renderer_->Attach(loop);
    auto& camera = scenes_.CreateObject("Camera").AddComponent<platform::Camera>();
    camera.backgroundColor = {0, 0, 1, 1};
    Place("Image", 0, 0, 40, 40).AddComponent<platform::ui::Image>().SetColor({0, 1, 0, 1});
    // Red over the whole screen between the cameras and the canvases.
    auto mesh = platform::gfx::UniqueMesh(
            *device_, device_->CreateMesh(engine::render::MakeCube(2.0f)));
    auto red = ColorMaterial({1, 0, 0, 1});
    // Order 50 falls between the renderer's two passes: the red hides the blue camera background,
    // and the green image is drawn over the red. The callback captures mesh and red by reference,
    // so both must outlive the last step.
    loop.AddPhaseCallback(
            platform::FramePhase::RENDER,
            [&] {
                // With identity matrices the mesh coordinates are clip coordinates, so a cube from
                // -1 to 1 fills the screen.
                device_->DrawMesh(mesh.get(), red, platform::Matrix4x4(1.0f),
                        platform::Matrix4x4(1.0f), platform::Matrix4x4(1.0f));
            },
            50);
    loop.StepFrame(0.1f);
    auto copy = device_->CreateTexture(platform::gfx::TextureDesc::Target(width_, height_));
    // No target is set here, unlike in Screen: the copy relies on the frame leaving the screen
    // active.
    device_->CopyActiveTargetRect({0, 0, width_, height_}, copy);
    const auto pixels = device_->ReadPixels(copy);
    device_->DestroyTexture(copy);
    // The loop is local while the renderer belongs to the fixture, so the renderer has to let go
    // of it before the loop is destroyed.
    renderer_->Detach();
    EXPECT_EQ(Pixel(pixels, 20, 20), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(Pixel(pixels, width_ / 2, height_ / 2), (Rgba{255, 0, 0, 255}));
}

}  // namespace
