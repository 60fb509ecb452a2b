// Rendering components of scene objects: a mesh drawn with a material, and cameras.
#pragma once

#include <cmath>
#include <cstdint>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/gfx/graphics_device.h"
#include "platform/gfx/graphics_types.h"
#include "platform/scene/component.h"
#include "platform/scene/game_object.h"
#include "platform/scene/math.h"
#include "platform/scene/scene_manager.h"
#include "platform/scene/transform.h"

namespace platform {

/// Draws its object's mesh with a material at the object's world transform, on the object's
/// layer, for every camera whose culling mask has that layer. The handles belong to the
/// graphics device (and to whoever made them); the renderer only borrows them, so they must
/// stay valid while the component is enabled. Invalid handles draw nothing.
///
/// Meshes are in the scene's left-handed frame (x right, y up, z forward); a triangle faces
/// the viewer when its corners run counter-clockwise on screen, and lit shaders take the
/// mesh's normals as given.
///
///     auto& r = object.AddComponent<platform::MeshRenderer>();
///     r.mesh = cubeMesh;
///     r.material = redMaterial;
class MeshRenderer : public Cloneable<MeshRenderer> {
public:
    gfx::MeshHandle mesh;
    gfx::MaterialHandle material;
};

/// What a camera does to its target before drawing.
enum class CameraClearFlags {
    SOLID_COLOR,  ///< clears colour (to backgroundColor) and depth
    DEPTH,        ///< clears depth only, drawing over what earlier cameras drew
    NOTHING,
};

/// A camera at its object's pose, looking along the object's +z with +y up. The scene renderer
/// draws every enabled camera once per frame, lower `depth` first, into `targetTexture` (a
/// render target of the graphics device, borrowed) or the screen when that is invalid. Main
/// thread, like every component.
///
///     auto& camera = scenes.CreateObject("Main Camera").AddComponent<platform::Camera>();
///     camera.transform().SetPosition({0, 1, -5});
///     camera.fieldOfView = 50.0f;
class Camera : public Cloneable<Camera> {
public:
    /// Vertical field of view of a perspective camera, degrees (kept within 1 ... 179).
    float fieldOfView = 60.0f;
    /// Distances of the clip planes along the view direction (m); far must exceed near.
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000.0f;
    /// Orthographic cameras show `orthographicSize` m above and below the view centre.
    bool orthographic = false;
    float orthographicSize = 5.0f;
    CameraClearFlags clearFlags = CameraClearFlags::SOLID_COLOR;
    Color backgroundColor{0.19f, 0.3f, 0.47f, 1.0f};
    /// Order among cameras: lower depth renders first.
    float depth = 0.0f;
    /// Layers drawn: bit n = layer n.
    std::uint32_t cullingMask = 0xffffffffu;
    /// Normalised part of the target drawn into (x, y, width, height).
    Rect rect{0.0f, 0.0f, 1.0f, 1.0f};
    /// Invalid = the screen.
    gfx::TextureHandle targetTexture;

    /// World to view space as the graphics device takes it: a right-handed view looking down
    /// -z, so the scene's left-handed world is mirrored in z after the camera's inverse pose
    /// (scale ignored).
    Matrix4x4 worldToCameraMatrix() const {
        const Transform& t = transform();
        const Matrix4x4 pose = TrsMatrix(t.position(), t.rotation(), Vector3(1.0f));
        Matrix4x4 view = glm::inverse(pose);
        // Mirror in z: negate the third row.
        for (int column = 0; column < 4; ++column) view[column][2] = -view[column][2];
        return view;
    }

    /// The projection for a viewport of `aspect` = width / height, GL clip convention. Bad
    /// values (non-positive aspect or planes, far <= near) are replaced by usable ones.
    Matrix4x4 ProjectionMatrix(float aspect) const {
        const float a = aspect > 0.0f && std::isfinite(aspect) ? aspect : 1.0f;
        const float n = nearClipPlane > 0.0f ? nearClipPlane : 0.01f;
        const float f = farClipPlane > n ? farClipPlane : n * 1000.0f;
        if (orthographic) {
            const float h = orthographicSize > 0.0f ? orthographicSize : 1.0f;
            return glm::ortho(-h * a, h * a, -h, h, n, f);
        }
        const float fov =
                fieldOfView >= 1.0f ? (fieldOfView <= 179.0f ? fieldOfView : 179.0f) : 1.0f;
        return glm::perspective(glm::radians(fov), a, n, f);
    }

    /// The graphics device's description of this camera as it is now (for RenderCamera and the
    /// primitive drawer), for a viewport of `aspect` = width / height.
    gfx::Camera Describe(float aspect) const {
        gfx::Camera camera;
        camera.view = worldToCameraMatrix();
        camera.projection = ProjectionMatrix(aspect);
        camera.target = targetTexture;
        camera.clearColor = backgroundColor;
        camera.cullingMask = cullingMask;
        camera.viewport = rect;
        switch (clearFlags) {
            case CameraClearFlags::SOLID_COLOR:
                camera.clear = gfx::CameraClear::COLOR_AND_DEPTH;
                break;
            case CameraClearFlags::DEPTH:
                camera.clear = gfx::CameraClear::DEPTH;
                break;
            case CameraClearFlags::NOTHING:
                camera.clear = gfx::CameraClear::NOTHING;
                break;
        }
        return camera;
    }

    /// As above, with the aspect of the camera's part of its target (the screen when it has no
    /// target), sized through the scene context's graphics device; aspect 1 without a device.
    /// Throws std::invalid_argument when the target texture is not the device's.
    gfx::Camera Describe() const {
        float aspect = 1.0f;
        if (gfx::GraphicsDevice* device = gameObject().sceneManager().context().device) {
            int width = device->ScreenWidth(), height = device->ScreenHeight();
            if (targetTexture.valid()) {
                const gfx::TextureDesc desc = device->GetTextureDesc(targetTexture);
                width = desc.width;
                height = desc.height;
            }
            const float w = rect.width * static_cast<float>(width);
            const float h = rect.height * static_cast<float>(height);
            if (w > 0.0f && h > 0.0f) aspect = w / h;
        }
        return Describe(aspect);
    }
};

}  // namespace platform
