// Rendering the scene through its cameras, for code that needs a picture outside the frame.
#pragma once

#include "platform/gfx/graphics_types.h"
#include "platform/scene/mesh_renderer.h"

namespace platform {

/// The renderer of the active scene. Each frame, in the RENDER phase, it draws every enabled
/// Camera (lower depth first) into its target or the screen, then the screen-space canvases
/// over the screen. Subsystems use it to render a camera on demand (recordings, previews).
///
/// Threading: main thread only. Failures of the graphics device surface as
/// platform::gfx::GraphicsError.
///
/// The composition root hands it to what draws scenes into targets.
///
///     platform::SceneRenderer& renderer = services.renderer;
///     if (platform::Camera* camera = renderer.MainCamera()) renderer.Render(*camera, target);
class SceneRenderer {
public:
    virtual ~SceneRenderer() = default;

    /// The camera the screen shows: among the enabled cameras without a target texture, the
    /// one of highest depth (it is drawn last); null when there is none.
    virtual Camera* MainCamera() const = 0;

    /// Renders the scene as `camera` sees it now into `target` (a render target; invalid =
    /// the camera's own target), clearing as the camera says. The active render target is left
    /// unchanged. Throws std::invalid_argument for a handle the device does not know.
    virtual void Render(const Camera& camera, gfx::TextureHandle target = {}) = 0;
};

}  // namespace platform
