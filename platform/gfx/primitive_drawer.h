// Immediate-mode drawing of world-space rectangles, points, 3D lines, cubes and quadrilaterals.
#pragma once

#include "platform/gfx/graphics_types.h"
#include "platform/scene/math.h"

namespace platform::gfx {

/// Queues coloured primitives and turns them into one batch per frame. `Apply()` ends the
/// frame's queue: the batch becomes what `Draw` renders, and the queue is cleared.
///
/// Lines, rectangle and quadrilateral outlines are boxes `thickness` wide; points are squares
/// in the x-y plane; cubes are axis-aligned. Everything uses "Internal/VertexColor" (blended,
/// drawn over the scene). Sizes are world units.
///
/// Threading: main thread. The engine implements it on the graphics device
/// (engine::render::MeshPrimitiveDrawer); a subsystem is handed one by its owner.
///
///     drawer.color = platform::Color(0, 0, 1, 1);
///     drawer.Cube(point, 0.2f);
///     drawer.Line3D(a, b, 0.05f);
///     drawer.Apply();
///     drawer.Draw(camera);
class PrimitiveDrawer {
public:
    virtual ~PrimitiveDrawer() = default;

    /// Colour of the primitives queued from now on.
    Color color{1.0f, 1.0f, 1.0f, 1.0f};

    /// Outline of an axis-aligned rectangle (x, y lower left) at depth z.
    virtual void Rect(const platform::Rect& rect, float thickness, float z = 0.0f) = 0;
    /// A square of side `size` centred on `position`, in the x-y plane.
    virtual void Point(Vector3 position, float size) = 0;
    /// A line from `a` to `b` drawn as a box `thickness` wide; nothing when a equals b.
    virtual void Line3D(Vector3 a, Vector3 b, float thickness) = 0;
    /// An axis-aligned cube of side `size` centred on `center`.
    virtual void Cube(Vector3 center, float size) = 0;
    /// Outline through four corners in order.
    virtual void Quad(Vector3 a, Vector3 b, Vector3 c, Vector3 d, float thickness) = 0;

    /// Ends the frame's queue: uploads it as this frame's batch and clears the queue.
    virtual void Apply() = 0;
    /// Draws the last applied batch with `camera` into its target (no clearing). Layers the
    /// camera does not draw are skipped.
    virtual void Draw(Camera camera) = 0;
    /// The applied batch (positions, colours, triangle indices).
    virtual const MeshData& batch() const = 0;
    /// Releases the GPU resources; the drawer draws nothing afterwards. Never throws.
    virtual void Dispose() noexcept = 0;
};

}  // namespace platform::gfx
