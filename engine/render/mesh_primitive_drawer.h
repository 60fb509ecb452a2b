// The primitive drawer on the graphics device: one mesh per drawer, rebuilt at each Apply.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gfx/primitive_drawer.h"
#include "platform/gfx/render_device.h"
#include "platform/log.h"

namespace engine::render {

/// Queues coloured primitives for one camera and layer and turns them into one mesh per frame
/// (see platform::gfx::PrimitiveDrawer). The renderer can draw every live drawer with the camera
/// that owns its camera id; a drawer given a camera callback draws itself at each Apply.
///
/// Threading: main thread. The device must outlive the drawer; Dispose (or destruction)
/// releases its mesh and material.
///
///     engine::render::MeshPrimitiveDrawer draw(device, [&] { return mainCamera.Describe(); });
///     draw.color = platform::Color(0, 0, 1, 1);
///     draw.Cube(point, 0.2f);
///     draw.Apply();
class MeshPrimitiveDrawer final : public platform::gfx::PrimitiveDrawer {
public:
    using Camera = platform::gfx::Camera;
    using Color = platform::Color;
    using MeshData = platform::gfx::MeshData;
    using Vector3 = platform::Vector3;

    /// Camera id that the renderer resolves: MAIN_CAMERA = the scene's main camera, NO_CAMERA =
    /// every camera that draws `layer`.
    static constexpr int MAIN_CAMERA = 0;
    static constexpr int NO_CAMERA = -1;

    /// `camera`, when set, is asked for the camera on each Apply and the batch is drawn into it
    /// at once (without clearing); otherwise the renderer draws the batch.
    MeshPrimitiveDrawer(platform::gfx::RenderDevice& device,
            std::function<std::optional<Camera>()> camera = {}, int layer = 0,
            int cameraId = MAIN_CAMERA)
            : device_(&device),
              camera_(std::move(camera)),
              layer_(layer),
              cameraId_(cameraId),
              material_(device.CreateMaterial(device.FindShader("Internal/VertexColor"))) {
        Live().push_back(this);
    }
    ~MeshPrimitiveDrawer() override { Dispose(); }
    MeshPrimitiveDrawer(const MeshPrimitiveDrawer&) = delete;
    MeshPrimitiveDrawer& operator=(const MeshPrimitiveDrawer&) = delete;

    /// Outline of an axis-aligned rectangle (x, y lower left) at depth z.
    void Rect(const platform::Rect& rect, float thickness, float z = 0.0f) override {
        const Vector3 a(rect.x, rect.y, z), b(rect.x + rect.width, rect.y, z),
                c(rect.x + rect.width, rect.y + rect.height, z), d(rect.x, rect.y + rect.height, z);
        Quad(a, b, c, d, thickness);
    }
    /// A square of side `size` centred on `position`, in the x-y plane.
    void Point(Vector3 position, float size) override {
        const float h = size * 0.5f;
        AddQuad(position + Vector3(-h, -h, 0), position + Vector3(h, -h, 0),
                position + Vector3(h, h, 0), position + Vector3(-h, h, 0));
    }
    /// A line from `a` to `b` drawn as a box `thickness` wide.
    void Line3D(Vector3 a, Vector3 b, float thickness) override {
        const Vector3 axis = b - a;
        const float length = glm::length(axis);
        if (!(length > 0.0f)) return;
        const Vector3 dir = axis / length;
        const Vector3 helper = std::abs(dir.z) < 0.9f ? Vector3(0, 0, 1) : Vector3(0, 1, 0);
        const Vector3 u = glm::normalize(glm::cross(dir, helper)) * (thickness * 0.5f);
        const Vector3 v = glm::normalize(glm::cross(dir, u)) * (thickness * 0.5f);
        AddBox(a, b, u, v);
    }
    /// An axis-aligned cube of side `size` centred on `center`.
    void Cube(Vector3 center, float size) override {
        const float h = size * 0.5f;
        AddBox(center - Vector3(0, 0, h), center + Vector3(0, 0, h), Vector3(h, 0, 0),
                Vector3(0, h, 0));
    }
    /// Outline through four corners in order.
    void Quad(Vector3 a, Vector3 b, Vector3 c, Vector3 d, float thickness) override {
        Line3D(a, b, thickness);
        Line3D(b, c, thickness);
        Line3D(c, d, thickness);
        Line3D(d, a, thickness);
    }

    /// Ends the frame's queue: uploads it as this frame's batch (drawing it with the camera
    /// when one was given) and clears the queue.
    void Apply() override {
        if (!device_) return;
        batch_ = queued_;
        if (!mesh_.valid()) {
            mesh_ = device_->CreateMesh(batch_);
        } else {
            device_->UpdateMesh(mesh_, batch_);
        }
        queued_.positions.clear();
        queued_.colors.clear();
        queued_.indices.clear();
        if (camera_) {
            if (std::optional<Camera> camera = camera_()) Draw(*camera);
        }
    }

    /// Draws the last applied batch with `camera` into its target (no clearing). Layers the
    /// camera does not draw are skipped.
    void Draw(Camera camera) override {
        if (!device_ || !mesh_.valid() || batch_.indices.empty()) return;
        camera.clear = platform::gfx::CameraClear::NOTHING;
        const platform::gfx::DrawItem item{mesh_, material_, platform::Matrix4x4(1.0f), layer_};
        device_->RenderCamera(camera, std::span(&item, 1));
    }

    int layer() const { return layer_; }
    int cameraId() const { return cameraId_; }
    /// Triangles queued since the last Apply / in the applied batch.
    std::size_t QueuedTriangles() const { return queued_.indices.size() / 3; }
    const MeshData& batch() const override { return batch_; }

    void Dispose() noexcept override {
        if (!device_) return;
        auto& live = Live();
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
        try {
            device_->DestroyMesh(mesh_);
            device_->DestroyMaterial(material_);
        } catch (const std::exception& error) {
            platform::LogError(
                    std::string("failed to release the primitive drawer: ") + error.what());
        }
        device_ = nullptr;
    }

    /// The drawers alive now, for the renderer (main thread).
    static std::vector<MeshPrimitiveDrawer*>& Live() {
        static std::vector<MeshPrimitiveDrawer*> live;
        return live;
    }

private:
    void AddQuad(Vector3 a, Vector3 b, Vector3 c, Vector3 d) {
        const auto base = static_cast<std::uint32_t>(queued_.positions.size());
        for (const Vector3& p : {a, b, c, d}) {
            queued_.positions.push_back(p);
            queued_.colors.push_back(color);
        }
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) queued_.indices.push_back(base + i);
    }

    // A box from `a` to `b` with half-axes `u` and `v` across.
    void AddBox(Vector3 a, Vector3 b, Vector3 u, Vector3 v) {
        const Vector3 p[8] = {a - u - v, a + u - v, a + u + v, a - u + v, b - u - v, b + u - v,
                b + u + v, b - u + v};
        static constexpr int FACES[6][4] = {
                {0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
        for (const auto& f : FACES) AddQuad(p[f[0]], p[f[1]], p[f[2]], p[f[3]]);
    }

    platform::gfx::RenderDevice* device_;
    std::function<std::optional<Camera>()> camera_;
    int layer_;
    int cameraId_;
    platform::gfx::MaterialHandle material_;
    platform::gfx::MeshHandle mesh_;
    MeshData queued_;
    MeshData batch_;
};

}  // namespace engine::render
