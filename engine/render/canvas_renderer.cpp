// Draws screen-space canvases: images, raw images and text, over the screen.
#include "engine/render/canvas_renderer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/log.h"
#include "platform/scene/transform.h"
#include "platform/ui/layout.h"
#include "platform/ui/selectable.h"

namespace engine::render {
namespace {

using platform::Color;
using platform::Matrix4x4;
using platform::Rect;
using platform::Vector2;
using platform::Vector3;
using platform::Vector4;
using platform::gfx::MaterialHandle;
using platform::gfx::TextureHandle;

// Walks canvas trees, gathers their graphics into batches of textured triangles in screen pixels,
// and sends those to the render device. Draw calls Build, which runs BuildTree over each canvas;
// BuildTree hands each visible graphic to AddImage, AddRawImage or AddText, and these append
// geometry through AddQuad or AddRadial. The current mask rectangle and state tint travel in clip_
// and tint_, which BuildTree sets before the Add methods read them. Build must finish before the
// atlas is flushed and the first batch is drawn, because placing text can add glyphs or restart
// the atlas.
constexpr float PI = 3.14159265358979f;

// Only the last batch is a candidate for reuse, which keeps the painting order: graphics with
// textures A, B, A give three batches, since joining the two A runs would move one across B. The
// returned reference holds until the next batch is pushed, so callers fetch it once and add no
// batch while using it.
UiBatch& BatchFor(std::vector<UiBatch>& batches, TextureHandle texture, MaterialHandle material) {
    if (batches.empty() || batches.back().texture != texture ||
            batches.back().material != material) {
        batches.push_back({texture, material, {}, {}});
    }
    return batches.back();
}

// The w of 1 makes the matrix's translation apply to the point.
Vector3 ToWorld(const Matrix4x4& m, Vector2 p) {
    return Vector3(m * Vector4(p, 0.0f, 1.0f));
}

// The texture coordinate of a local point, mapping `area` onto `uv` linearly.
Vector2 UvAt(Vector2 p, const Rect& area, const Rect& uv) {
    // A side of zero length maps to the start of uv instead of dividing by zero.
    const Vector2 t((area.width != 0.0f ? (p.x - area.x) / area.width : 0.0f),
            (area.height != 0.0f ? (p.y - area.y) / area.height : 0.0f));
    return {uv.x + t.x * uv.width, uv.y + t.y * uv.height};
}

// `area` (local units, mapped to `uv`) cut to `clip` (screen pixels) when the transform keeps
// rectangles axis-aligned, as every UI transform without rotation does; false when nothing
// of it is left.
bool ClipQuad(const Matrix4x4& m, Rect& area, Rect& uv, const Rect& clip) {
    // An infinite width means no mask. Leaving here also avoids the sums below, where -INFINITY +
    // INFINITY would give NaN.
    if (!std::isfinite(clip.width)) return true;
    // glm matrices are indexed by column, so m[0][1] and m[1][0] are the terms that mix x and y.
    // The positive scales rule out mirrored transforms, for which lo and hi below would swap
    // sides.
    const bool axisAligned = std::abs(m[0][1]) < 1e-6f && std::abs(m[1][0]) < 1e-6f &&
            m[0][0] > 0.0f && m[1][1] > 0.0f;
    if (!axisAligned) return true;
    const Vector3 lo = ToWorld(m, area.min());
    const Vector3 hi = ToWorld(m, area.max());
    const float x0 = std::max(lo.x, clip.x), x1 = std::min(hi.x, clip.x + clip.width);
    const float y0 = std::max(lo.y, clip.y), y1 = std::min(hi.y, clip.y + clip.height);
    // Rectangles that only touch share no area and count as fully cut, so a mask of zero width or
    // height removes every quad that gets this far.
    if (!(x1 > x0) || !(y1 > y0)) return false;
    if (x0 == lo.x && x1 == hi.x && y0 == lo.y && y1 == hi.y) return true;
    // Screen pixels per local unit, used to bring the cut back into local space. The division
    // relies on AddQuad having rejected empty areas. With a local width of 100 at scale 2 and lo.x
    // = 10, a clip from 50 to 110 gives sx = 2, a cut starting 20 units in and 30 wide, and so 0.2
    // to 0.5 of the texture's span.
    const float sx = (hi.x - lo.x) / area.width, sy = (hi.y - lo.y) / area.height;
    const Rect cut{
            area.x + (x0 - lo.x) / sx, area.y + (y0 - lo.y) / sy, (x1 - x0) / sx, (y1 - y0) / sy};
    // Both coordinates are taken while area and uv still hold the uncut values; overwriting either
    // one first would skew the mapping.
    const Vector2 uvMin = UvAt(cut.min(), area, uv), uvMax = UvAt(cut.max(), area, uv);
    uv = {uvMin.x, uvMin.y, uvMax.x - uvMin.x, uvMax.y - uvMin.y};
    area = cut;
    return true;
}

// Appends one rectangle as four vertices and two triangles, or nothing when it is empty or fully
// clipped. area and uv are taken by value because ClipQuad narrows them in place.
void AddQuad(
        UiBatch& batch, const Rect& clip, const Matrix4x4& m, Rect area, Rect uv, Color color) {
    if (!(area.width > 0.0f) || !(area.height > 0.0f)) return;
    if (!ClipQuad(m, area, uv, clip)) return;
    // Indices count from the start of the batch, so the quad's own 0 to 3 are shifted by the
    // vertices already there.
    const auto base = static_cast<std::uint32_t>(batch.vertices.size());
    // Bottom-left, top-left, top-right, bottom-right. The uvs below must keep the same order, and
    // the two triangles share the diagonal from corner 0 to corner 2.
    const Vector2 corners[4] = {{area.x, area.y}, {area.x, area.y + area.height},
            {area.x + area.width, area.y + area.height}, {area.x + area.width, area.y}};
    const Vector2 uvs[4] = {{uv.x, uv.y}, {uv.x, uv.y + uv.height},
            {uv.x + uv.width, uv.y + uv.height}, {uv.x + uv.width, uv.y}};
    for (int i = 0; i < 4; ++i) batch.vertices.push_back({ToWorld(m, corners[i]), uvs[i], color});
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) batch.indices.push_back(base + i);
}

// Where a ray from `c` (inside or on the edge of `r`) along `angle` leaves the rectangle.
Vector2 RayExit(const Rect& r, Vector2 c, float angle) {
    const Vector2 d(std::cos(angle), std::sin(angle));
    // The exit is the nearest of the edges the ray heads towards. Directions almost parallel to an
    // axis skip that axis, which avoids dividing by nearly zero. From the centre of a 100 × 50
    // rectangle at angle 0 only the right edge counts, so t = 50.
    float t = INFINITY;
    if (d.x > 1e-6f) t = std::min(t, (r.x + r.width - c.x) / d.x);
    if (d.x < -1e-6f) t = std::min(t, (r.x - c.x) / d.x);
    if (d.y > 1e-6f) t = std::min(t, (r.y + r.height - c.y) / d.y);
    if (d.y < -1e-6f) t = std::min(t, (r.y - c.y) / d.y);
    // A ray that finds no edge ahead collapses to its starting point, which keeps infinite
    // coordinates out of the vertices.
    if (!std::isfinite(t) || t < 0.0f) t = 0.0f;
    return c + t * d;
}

// A radial fill: the part of `area` swept from `start` by `amount` of `sweep` radians around
// `centre`, as a fan whose corners follow the rectangle exactly.
void AddRadial(UiBatch& batch, const Matrix4x4& m, const Rect& area, const Rect& uv, Color color,
        Vector2 centre, float start, float sweep, float amount, bool clockwise) {
    const float total = sweep * amount;
    if (!(total > 0.0f)) return;
    const float sign = clockwise ? -1.0f : 1.0f;
    // Angles swept from start at which the fan gets a rim vertex: both ends, plus each corner
    // passed on the way. Without the corners a triangle would cut straight across them.
    std::vector<float> steps = {0.0f, total};
    for (Vector2 corner : {area.min(), Vector2(area.x, area.y + area.height), area.max(),
                 Vector2(area.x + area.width, area.y)}) {
        const Vector2 d = corner - centre;
        // A corner that is itself the centre, as in a 90 degree fill, has no direction to measure.
        if (glm::length(d) < 1e-6f) continue;
        // The corner's angle as a distance travelled in the fill direction, wrapped into one turn.
        // For a half-filled clockwise 360 fill of a square from the bottom, total is PI; the
        // bottom-left corner lands at PI/4 and the top-left at 3 PI/4, while the other two lie
        // beyond total and are dropped.
        float s = sign * (std::atan2(d.y, d.x) - start);
        s = std::fmod(s, 2.0f * PI);
        if (s < 0.0f) s += 2.0f * PI;
        if (s > 0.0f && s < total) steps.push_back(s);
    }
    // Corners were collected in rectangle order, but the fan joins neighbouring entries and so
    // needs them in sweep order.
    std::sort(steps.begin(), steps.end());
    const auto base = static_cast<std::uint32_t>(batch.vertices.size());
    batch.vertices.push_back({ToWorld(m, centre), UvAt(centre, area, uv), color});
    for (float s : steps) {
        const Vector2 p = RayExit(area, centre, start + sign * s);
        batch.vertices.push_back({ToWorld(m, p), UvAt(p, area, uv), color});
    }
    // Vertex base is the centre and the rest are the rim, so n rim vertices make n - 1 triangles.
    // Four steps, as in a half-filled square, give three.
    for (std::uint32_t i = 1; i + 1 < batch.vertices.size() - base; ++i) {
        batch.indices.insert(batch.indices.end(), {base, base + i, base + i + 1});
    }
}

// The tint of the state (pressed, disabled) of a control whose target graphic `graphic` is.
// The control sits on the graphic's object or, as a toggle over its box, on the parent.
Color StateTint(const platform::GameObject& object, const platform::ui::Graphic& graphic) {
    const platform::Transform* parent = object.transform().parent();
    for (const platform::GameObject* holder : {&object, parent ? &parent->gameObject() : nullptr}) {
        if (!holder) continue;
        for (std::size_t i = 0; i < holder->componentCount(); ++i) {
            const auto* selectable =
                    dynamic_cast<const platform::ui::Selectable*>(&holder->componentAt(i));
            // The match is by identity, so a control on the parent that targets another child
            // leaves this graphic alone.
            if (selectable && selectable->targetGraphic() == &graphic)
                return selectable->stateColor();
        }
    }
    // White is neutral, since callers multiply the graphic's colour by this tint.
    return Color(1.0f);
}

// Shrinks one side of r to the aspect of size and centres the result. A 200 × 100 rectangle with a
// square sprite becomes 100 × 100, moved 50 to the right. Without usable sizes, as for an image
// with no sprite, r comes back unchanged.
Rect FitAspect(const Rect& r, Vector2 size) {
    if (!(size.x > 0.0f && size.y > 0.0f && r.width > 0.0f && r.height > 0.0f)) return r;
    const float aspect = size.x / size.y;
    if (r.width / r.height > aspect) {
        const float w = r.height * aspect;
        return {r.x + (r.width - w) * 0.5f, r.y, w, r.height};
    }
    const float h = r.width / aspect;
    return {r.x, r.y + (r.height - h) * 0.5f, r.width, h};
}

}  // namespace

CanvasRenderer::CanvasRenderer(
        platform::gfx::RenderDevice& device, const engine::ui::FreeTypeTextMeasurer* text)
        : device_(device), text_(text) {}

CanvasRenderer::~CanvasRenderer() = default;

// Device exceptions raised while making the material and the white texture become an error status
// here, so callers have one way to see failure. On any early return the unique_ptr releases what
// was already made.
Expected<std::unique_ptr<CanvasRenderer>> CanvasRenderer::Create(
        platform::gfx::RenderDevice& device, const engine::ui::FreeTypeTextMeasurer* text) {
    std::unique_ptr<CanvasRenderer> renderer(new CanvasRenderer(device, text));
    try {
        renderer->material_ = platform::gfx::UniqueMaterial(
                device, device.CreateMaterial(device.FindShader("UI/Default")));
        // A single white texel lets images without a texture go through the same path as textured
        // ones and show their plain colour.
        renderer->white_ = platform::gfx::UniqueTexture(
                device, device.CreateTexture(platform::gfx::TextureDesc::Texture(1, 1)));
        const std::byte white[4] = {std::byte{255}, std::byte{255}, std::byte{255}, std::byte{255}};
        device.WritePixels(renderer->white_.get(), white);
    } catch (const std::exception& error) {
        return Internal(std::string("failed to create the canvas renderer: ") + error.what());
    }
    ASSIGN_OR_RETURN(renderer->atlas_, GlyphAtlas::Create(device));
    return renderer;
}

std::vector<platform::ui::Canvas*> CanvasRenderer::OverlayCanvases(
        const std::vector<platform::GameObject*>& roots) {
    std::vector<platform::ui::Canvas*> canvases;
    for (platform::GameObject* root : roots) {
        if (!root || !root->activeInHierarchy()) continue;
        for (platform::ui::Canvas* canvas : root->GetComponentsInChildren<platform::ui::Canvas>()) {
            // Nested canvases are left out because BuildTree reaches them through their root;
            // listing them too would draw them twice.
            if (canvas->isActiveAndEnabled() && canvas->isRootCanvas() &&
                    canvas->renderMode == platform::ui::RenderMode::SCREEN_SPACE_OVERLAY) {
                canvases.push_back(canvas);
            }
        }
    }
    // A stable sort keeps canvases with equal sortingOrder in the order they were found.
    std::stable_sort(canvases.begin(), canvases.end(),
            [](const auto* a, const auto* b) { return a->sortingOrder < b->sortingOrder; });
    return canvases;
}

std::vector<UiBatch> CanvasRenderer::Build(const std::vector<platform::ui::Canvas*>& canvases) {
    std::vector<UiBatch> batches;
    // A full atlas is cleared while text is placed; glyphs placed before that are gone, so
    // build once more on the fresh atlas.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A changed generation after the walk means the atlas was cleared midway, so texture
        // coordinates already written to the batches refer to glyphs that are gone. The number of
        // passes is capped at two.
        const std::uint32_t generation = atlas_->generation();
        batches.clear();
        // BuildTree restores clip_ on its normal way out, but an exception would skip that, so
        // each pass starts without a clip.
        clip_ = NO_CLIP;
        for (platform::ui::Canvas* canvas : canvases) BuildTree(canvas->gameObject(), batches);
        if (atlas_->generation() == generation) break;
    }
    return batches;
}

// Adds the object's own graphics before recursing, which puts children over their parent and later
// siblings over earlier ones. Both early returns come before clip_ is touched, so they have
// nothing to restore.
void CanvasRenderer::BuildTree(platform::GameObject& object, std::vector<UiBatch>& batches) {
    if (!object.activeInHierarchy()) return;
    if (auto* canvas = object.GetComponent<platform::ui::Canvas>(); canvas && !canvas->enabled()) {
        return;
    }
    // A mask clips its children (and itself) to its rectangle on the screen.
    const Rect outerClip = clip_;
    auto* mask = object.GetComponent<platform::ui::Mask>();
    if (mask && !mask->enabled()) mask = nullptr;
    if (mask && object.rectTransform()) {
        // The mask becomes the upright box around its four corners. Starting from inverted
        // infinities lets the first corner set both bounds.
        Vector2 lo(INFINITY), hi(-INFINITY);
        for (const Vector3& corner : object.rectTransform()->GetWorldCorners()) {
            lo = glm::min(lo, Vector2(corner));
            hi = glm::max(hi, Vector2(corner));
        }
        // Nested masks intersect: an outer range of 0 to 100 and an inner one of 80 to 150 leave
        // 80 to 100.
        if (std::isfinite(clip_.width)) {
            lo = glm::max(lo, clip_.min());
            hi = glm::min(hi, clip_.max());
        }
        // Masks that do not overlap would give a negative size; clamping to zero makes a finite,
        // empty clip, which ClipQuad treats as cutting everything it can cut.
        clip_ = Rect{lo.x, lo.y, std::max(0.0f, hi.x - lo.x), std::max(0.0f, hi.y - lo.y)};
    }
    for (std::size_t i = 0; i < object.componentCount(); ++i) {
        // A hidden mask graphic skips all graphics on this object, while the children below are
        // still built under its clip.
        if (mask && !mask->showMaskGraphic) break;
        platform::Component& component = object.componentAt(i);
        auto* graphic = dynamic_cast<platform::ui::Graphic*>(&component);
        if (!graphic || !graphic->isActiveAndEnabled() || !(graphic->color().a > 0.0f)) continue;
        // Set before the Add methods run, as each of them multiplies its colours by tint_.
        tint_ = StateTint(object, *graphic);
        if (auto* image = dynamic_cast<platform::ui::Image*>(graphic)) {
            AddImage(*image, batches);
        } else if (auto* raw = dynamic_cast<platform::ui::RawImage*>(graphic)) {
            AddRawImage(*raw, batches);
        } else if (auto* text = dynamic_cast<platform::ui::Text*>(graphic)) {
            AddText(*text, batches);
        }
    }
    const platform::Transform& t = object.transform();
    for (std::size_t i = 0; i < t.childCount(); ++i) BuildTree(t.GetChild(i).gameObject(), batches);
    // Siblings of this object must not inherit its mask.
    clip_ = outerClip;
}

void CanvasRenderer::AddImage(const platform::ui::Image& image, std::vector<UiBatch>& batches) {
    using platform::ui::FillMethod;
    using platform::ui::ImageType;
    const platform::RectTransform* rt = image.gameObject().rectTransform();
    if (!rt) return;
    const Matrix4x4 m = rt->localToWorldMatrix();
    Rect area = rt->rect();
    const auto& sprite = image.sprite();
    TextureHandle texture = white_.get();
    Rect uv{0.0f, 0.0f, 1.0f, 1.0f};
    Vector2 texSize(1.0f);
    if (sprite && sprite->texture.valid()) {
        try {
            const platform::gfx::TextureDesc desc = device_.GetTextureDesc(sprite->texture);
            texture = sprite->texture;
            texSize = {static_cast<float>(desc.width), static_cast<float>(desc.height)};
            // Converts the sprite's pixel rectangle to texture fractions: x 64 and width 32 in a
            // texture 128 wide give 0.5 and 0.25. An empty rectangle keeps the whole texture.
            if (sprite->rect.width > 0.0f && sprite->rect.height > 0.0f) {
                uv = {sprite->rect.x / texSize.x, sprite->rect.y / texSize.y,
                        sprite->rect.width / texSize.x, sprite->rect.height / texSize.y};
            }
        } catch (const std::invalid_argument&) {
            return;  // the sprite's texture is gone
        }
    }
    const Vector2 spriteSize = sprite ? sprite->rect.size() : Vector2(0.0f);
    UiBatch& batch = BatchFor(batches, texture, image.material());
    const Color color = image.color() * tint_;
    if (image.preserveAspect() &&
            (image.type() == ImageType::SIMPLE || image.type() == ImageType::FILLED)) {
        area = FitAspect(area, spriteSize);
    }

    switch (image.type()) {
        case ImageType::SIMPLE:
        case ImageType::TILED:
            AddQuad(batch, clip_, m, area, uv, color);
            return;
        case ImageType::SLICED: {
            // Canvas units per border pixel; at 200 pixels per unit a 20 pixel border is drawn 10
            // units wide.
            const float unit =
                    sprite && sprite->pixelsPerUnit > 0.0f ? 100.0f / sprite->pixelsPerUnit : 1.0f;
            Vector4 border = sprite ? glm::max(sprite->border, Vector4(0.0f)) : Vector4(0.0f);
            Vector4 size = border * unit;  // left, bottom, right, top in canvas units
            // Borders wider than the rectangle are scaled down together so that they meet instead
            // of overlapping: 20 and 40 in a width of 30 become 10 and 20. The middle column is
            // then empty and AddQuad drops it.
            if (size.x + size.z > area.width && size.x + size.z > 0.0f) {
                const float k = area.width / (size.x + size.z);
                size.x *= k, size.z *= k;
            }
            if (size.y + size.w > area.height && size.y + size.w > 0.0f) {
                const float k = area.height / (size.y + size.w);
                size.y *= k, size.w *= k;
            }
            const float xs[4] = {
                    area.x, area.x + size.x, area.x + area.width - size.z, area.x + area.width};
            const float ys[4] = {
                    area.y, area.y + size.y, area.y + area.height - size.w, area.y + area.height};
            // Texture cuts use the border in sprite pixels, not the scaled size, so a squeezed
            // border still shows its whole artwork.
            const float us[4] = {uv.x, uv.x + border.x / texSize.x,
                    uv.x + uv.width - border.z / texSize.x, uv.x + uv.width};
            const float vs[4] = {uv.y, uv.y + border.y / texSize.y,
                    uv.y + uv.height - border.w / texSize.y, uv.y + uv.height};
            // Nine cells, of which the corners keep their size and the others stretch. Without a
            // border only the centre cell has an area, and it covers the whole rectangle.
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 3; ++i) {
                    AddQuad(batch, clip_, m, {xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]},
                            {us[i], vs[j], us[i + 1] - us[i], vs[j + 1] - vs[j]}, color);
                }
            }
            return;
        }
        case ImageType::FILLED:
            break;
    }

    const float amount = image.fillAmount();
    const int origin = image.fillOrigin();
    switch (image.fillMethod()) {
        case FillMethod::HORIZONTAL: {
            // Origin 1 fills from the right, any other value from the left. With width 200, amount
            // 0.25 and origin 1, the part is 50 wide, starts 150 in and shows the texture from
            // 0.75 to 1, so the picture is revealed and not squeezed.
            const float w = area.width * amount;
            const float x = origin == 1 ? area.x + area.width - w : area.x;
            const Rect part{x, area.y, w, area.height};
            AddQuad(batch, clip_, m, part,
                    {UvAt(part.min(), area, uv).x, uv.y, uv.width * amount, uv.height}, color);
            return;
        }
        case FillMethod::VERTICAL: {
            // The same scheme upwards: origin 1 anchors the part to the top edge, any other value
            // to the bottom.
            const float h = area.height * amount;
            const float y = origin == 1 ? area.y + area.height - h : area.y;
            const Rect part{area.x, y, area.width, h};
            AddQuad(batch, clip_, m, part,
                    {uv.x, UvAt(part.min(), area, uv).y, uv.width, uv.height * amount}, color);
            return;
        }
        case FillMethod::RADIAL_90: {
            // Origins: bottom-left, top-left, top-right, bottom-right.
            const Vector2 corners[4] = {area.min(), {area.x, area.y + area.height}, area.max(),
                    {area.x + area.width, area.y}};
            // The diagonal pointing into the rectangle from each corner. The sweep starts a
            // quarter of PI to one side of it: clockwise from the bottom-left starts at PI/2,
            // along the left edge, and ends at 0, along the bottom.
            const float inward[4] = {PI / 4, -PI / 4, -3 * PI / 4, 3 * PI / 4};
            // The double modulo keeps the index within 0 to 3 for negative origins too: -1 becomes
            // 3.
            const int o = ((origin % 4) + 4) % 4;
            const bool cw = image.fillClockwise();
            AddRadial(batch, m, area, uv, color, corners[o], inward[o] + (cw ? PI / 4 : -PI / 4),
                    PI / 2, amount, cw);
            return;
        }
        case FillMethod::RADIAL_180: {
            // Origins: bottom, left, top, right edge.
            const Vector2 c = area.center();
            const Vector2 mids[4] = {{c.x, area.y}, {area.x, c.y}, {c.x, area.y + area.height},
                    {area.x + area.width, c.y}};
            // The direction into the rectangle from the middle of each edge. Starting PI/2 to one
            // side puts the first ray along that edge; clockwise from the bottom runs from PI,
            // pointing left, round to 0.
            const float inward[4] = {PI / 2, 0.0f, -PI / 2, PI};
            const int o = ((origin % 4) + 4) % 4;
            const bool cw = image.fillClockwise();
            AddRadial(batch, m, area, uv, color, mids[o], inward[o] + (cw ? PI / 2 : -PI / 2), PI,
                    amount, cw);
            return;
        }
        case FillMethod::RADIAL_360: {
            // Origins: bottom, right, top, left.
            const float starts[4] = {-PI / 2, 0.0f, PI / 2, PI};
            const int o = ((origin % 4) + 4) % 4;
            AddRadial(batch, m, area, uv, color, area.center(), starts[o], 2 * PI, amount,
                    image.fillClockwise());
            return;
        }
    }
}

void CanvasRenderer::AddRawImage(
        const platform::ui::RawImage& image, std::vector<UiBatch>& batches) {
    const platform::RectTransform* rt = image.gameObject().rectTransform();
    if (!rt) return;
    TextureHandle texture = white_.get();
    // An image with no texture shows plain white times its colour, while one whose texture no
    // longer exists is not drawn at all.
    if (image.texture().valid()) {
        try {
            (void)device_.GetTextureDesc(image.texture());
            texture = image.texture();
        } catch (const std::invalid_argument&) {
            return;
        }
    }
    UiBatch& batch = BatchFor(batches, texture, image.material());
    AddQuad(batch, clip_, rt->localToWorldMatrix(), rt->rect(), image.uvRect(),
            image.color() * tint_);
}

void CanvasRenderer::AddText(const platform::ui::Text& text, std::vector<UiBatch>& batches) {
    const platform::RectTransform* rt = text.gameObject().rectTransform();
    if (!rt || !text_ || text.text().empty()) return;
    const Matrix4x4 m = rt->localToWorldMatrix();
    const Rect area = rt->rect();
    platform::ui::TextLayoutRequest request;
    request.text = text.text();
    request.font = text.font().get();
    request.fontSize = text.fontSize();
    request.fontStyle = text.fontStyle();
    request.richText = text.supportRichText();
    request.wrap = text.horizontalOverflow() == platform::ui::HorizontalWrapMode::WRAP;
    request.wrapWidth = area.width;
    request.lineSpacing = text.lineSpacing();
    const engine::ui::TextLayout layout =
            text_->Layout(request, area, text.alignment(), text.color(), text.verticalOverflow());
    // Pixels per canvas unit along the label's x axis.
    const float scale = glm::length(Vector3(m[0]));
    UiBatch& batch = BatchFor(batches, atlas_->texture(), text.material());
    for (const engine::ui::PlacedGlyph& g : layout.glyphs) {
        if (!g.fontFile || !(g.size > 0.0f)) continue;
        // Glyphs are rasterised at whole pixel sizes near their size on screen, which keeps them
        // sharp when the canvas is scaled. Anything that rounds to less than one pixel is skipped.
        const float wanted = std::round(g.size * scale);
        if (!(wanted >= 1.0f)) continue;
        const int pixels = static_cast<int>(std::min(wanted, float(GlyphAtlas::MAX_PIXEL_SIZE)));
        auto glyph = atlas_->Find(*g.fontFile, g.glyphIndex, pixels);
        // A glyph that cannot be supplied is logged and left out, and the rest of the label still
        // draws.
        if (!glyph.ok()) {
            platform::LogWarning(glyph.status().message());
            continue;
        }
        // Glyphs without a bitmap, such as spaces, need no quad.
        if (glyph->width == 0 || glyph->height == 0) continue;
        // Undoes the raster scale, so layout sizes hold whatever size was rasterised. Size 20 at
        // scale 1.5 is rasterised at 30 pixels, k is 2/3, and a bitmap 15 pixels wide covers 10
        // canvas units. When MAX_PIXEL_SIZE caps the raster size, k grows and the bitmap is
        // enlarged to fit.
        const float k = g.size / static_cast<float>(pixels);  // canvas units per atlas pixel
        const Rect quad{g.origin.x + glyph->left * k, g.origin.y + glyph->bottom * k,
                static_cast<float>(glyph->width) * k, static_cast<float>(glyph->height) * k};
        const Rect glyphUv{glyph->uvMin.x, glyph->uvMin.y, glyph->uvMax.x - glyph->uvMin.x,
                glyph->uvMax.y - glyph->uvMin.y};
        AddQuad(batch, clip_, m, quad, glyphUv, g.color * tint_);
    }
}

void CanvasRenderer::Draw(
        const std::vector<platform::ui::Canvas*>& canvases, int width, int height) {
    if (canvases.empty() || width <= 0 || height <= 0) return;
    const std::vector<UiBatch> batches = Build(canvases);
    atlas_->Flush();
    // Maps pixel (0, 0) to the bottom-left of the target. The wide depth range keeps graphics that
    // are offset in z from being cut away.
    const Matrix4x4 projection = glm::ortho(
            0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -10000.0f, 10000.0f);
    const Matrix4x4 identity(1.0f);
    std::size_t used = 0;
    for (const UiBatch& batch : batches) {
        // A batch is opened before its quads are tested, so one whose graphics were all clipped or
        // empty has nothing to draw.
        if (batch.indices.empty()) continue;
        platform::gfx::MeshData data;
        data.positions.reserve(batch.vertices.size());
        data.uvs.reserve(batch.vertices.size());
        data.colors.reserve(batch.vertices.size());
        for (const UiVertex& v : batch.vertices) {
            data.positions.push_back(v.position);
            data.uvs.push_back(v.uv);
            data.colors.push_back(v.color);
        }
        data.indices = batch.indices;
        // Meshes are pooled across calls: the nth drawn batch updates the nth mesh, and a new one
        // is made only when the pool runs out. After a frame with five batches, a frame with three
        // leaves two meshes idle for later.
        if (used == meshes_.size()) {
            meshes_.emplace_back(device_, device_.CreateMesh(data));
        } else {
            device_.UpdateMesh(meshes_[used].get(), data);
        }
        const MaterialHandle material = batch.material.valid() ? batch.material : material_.get();
        // Batches can share a material, so the texture is set again before each draw.
        device_.SetMaterialTexture(material, "_MainTex", batch.texture);
        device_.DrawMesh(meshes_[used].get(), material, identity, identity, projection);
        ++used;
    }
}

}  // namespace engine::render
