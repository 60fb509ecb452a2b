// Mesh data of simple solids in the scene's conventions, for scenes built in code.
#pragma once

#include "platform/gfx/graphics_types.h"

namespace engine::render {

/// A cube of edge `size` (m) centred at the origin: 24 vertices (4 per face, so faces are flat),
/// outward normals, uvs 0 ... 1 per face, front faces counter-clockwise on screen in the scene's
/// left-handed frame.
platform::gfx::MeshData MakeCube(float size = 1.0f);

/// A UV sphere of `radius` (m) with `segments` around (>= 3) and `rings` from pole to pole
/// (>= 2), outward normals, same winding as the cube.
platform::gfx::MeshData MakeSphere(float radius = 0.5f, int segments = 24, int rings = 12);

}  // namespace engine::render
