// The drawing pad of the digit demo.
#include "demo/line_drawer.h"

#include "platform/scene/game_object.h"
#include "platform/scene/transform.h"

namespace demo {

namespace gfx = platform::gfx;

namespace {

// Turns pointer drags into line segments drawn on the graphics device. OnEnable creates the mesh,
// material and target that the drawing calls rely on, and OnDisable destroys them. Each drag event
// is converted from screen to pad to device coordinates, drawn over the earlier strokes, and
// announced through OnDraw with the same texture handle.
gfx::MeshData LineMesh(platform::Vector3 p0, platform::Vector3 p1) {
    gfx::MeshData mesh;
    mesh.positions = {p0, p1};
    mesh.indices = {0, 1};
    mesh.topology = gfx::MeshTopology::LINES;
    return mesh;
}

}  // namespace

void LineDrawer::OnEnable() {
    gfx::RenderDevice& device = context_.device;
    imageView_ = gameObject().GetComponent<platform::ui::RawImage>();
    // The zero-length line only creates the mesh; DrawLine overwrites its two points for each
    // segment.
    lineMesh_ = device.CreateMesh(LineMesh({0, 0, 0}, {0, 0, 0}));
    lineMaterial_ = device.CreateMaterial(shader ? shader : device.FindShader("Unlit/Color"));
    device.SetMaterialColor(lineMaterial_, "_Color", paintColor);
    gfx::TextureDesc desc =
            gfx::TextureDesc::Target(imageDimention.x, imageDimention.y, format, false);
    desc.filter = gfx::FilterMode::BILINEAR;
    texture_ = device.CreateTexture(desc);
    if (imageView_) {
        imageView_->SetTexture(texture_);
        // Row 0 holds the pad's top: show it at the top.
        imageView_->SetUvRect({0.0f, 1.0f, 1.0f, -1.0f});
    }
}

void LineDrawer::Start() {
    ClearTexture();
}

void LineDrawer::OnDisable() {
    gfx::RenderDevice& device = context_.device;
    // The picture lets go of the target before it is destroyed, but only if it still shows this
    // one; a texture set by other code stays.
    if (imageView_ && imageView_->texture() == texture_) imageView_->SetTexture({});
    if (texture_) device.DestroyTexture(texture_);
    if (lineMesh_) device.DestroyMesh(lineMesh_);
    if (lineMaterial_) device.DestroyMaterial(lineMaterial_);
    texture_ = {};
    lineMesh_ = {};
    lineMaterial_ = {};
}

void LineDrawer::ClearTexture() {
    if (!texture_) return;
    gfx::RenderDevice& device = context_.device;
    // The active target is remembered and put back, so that drawing into the pad does not redirect
    // the rest of the frame.
    const gfx::TextureHandle previous = device.ActiveRenderTarget();
    device.SetRenderTarget(texture_);
    device.Clear({0.0f, 0.0f, 0.0f, 1.0f}, true, false);
    device.SetRenderTarget(previous);
}

void LineDrawer::DrawLine(platform::Vector3 p0, platform::Vector3 p1) {
    if (!texture_) return;
    gfx::RenderDevice& device = context_.device;
    const gfx::TextureHandle previous = device.ActiveRenderTarget();
    device.SetRenderTarget(texture_);
    device.UpdateMesh(lineMesh_, LineMesh(p0, p1));
    // The points are already in device coordinates, so all three matrices are identity.
    const platform::Matrix4x4 identity(1.0f);
    device.DrawMesh(lineMesh_, lineMaterial_, identity, identity, identity);
    device.SetRenderTarget(previous);
}

platform::Vector3 LineDrawer::LocalToDeviceCoordinates(
        platform::Vector2 local, platform::Vector2 size) {
    // Negating y sends the pad's top edge to -1, the side of row 0. On a 200 × 100 pad, (50, 25)
    // becomes (0.5, -0.5).
    return {local.x * 2.0f / size.x, local.y * -2.0f / size.y, 0.0f};
}

void LineDrawer::OnDrag(platform::ui::PointerEventData& data) {
    data.Use();
    platform::GameObject* target = data.pointerDrag ? data.pointerDrag : &gameObject();
    platform::RectTransform* rect = target->rectTransform();
    if (!rect) return;
    const platform::Vector2 size = rect->rect().size();
    // An empty rectangle would cause a division by zero in the conversion.
    if (size.x <= 0.0f || size.y <= 0.0f) return;
    // Position minus delta is where the pointer was at the previous event, so successive segments
    // join into one stroke.
    const platform::Vector2 from = rect->ScreenPointToLocalPoint(data.position - data.delta);
    const platform::Vector2 to = rect->ScreenPointToLocalPoint(data.position);
    DrawLine(LocalToDeviceCoordinates(from, size), LocalToDeviceCoordinates(to, size));
    OnDraw.Invoke(texture_);
}

std::vector<std::byte> LineDrawer::ReadPicture() {
    if (!texture_) return {};
    return context_.device.ReadPixels(texture_);
}

}  // namespace demo
