// Packages that probe the package reader's limits: the reproductions its tests refuse and
// the seeds its fuzzer starts from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

/// A node whose `extras` nests `depth` arrays.
std::vector<std::uint8_t> MakeDeepExtrasPackage(int depth);
/// A mesh whose positions accessor declares `count` (JSON number text) elements and has no
/// buffer view.
std::vector<std::uint8_t> MakeZeroAccessorPackage(const std::string& count);
/// `nodes` nodes, each the only child of the one before.
std::vector<std::uint8_t> MakeNodeChainPackage(int nodes);
/// Three nodes that are each other's children in a ring, and no root.
std::vector<std::uint8_t> MakeNodeRingPackage();
/// A buffer of `bytes` zero bytes held in a base64 data address.
std::vector<std::uint8_t> MakeDataUriBufferPackage(std::size_t bytes);
/// `count` images that all use one PNG of `side` × `side` pixels; with `headerOnly` the PNG
/// stops after its header (which claims the size) instead of holding the pixels.
std::vector<std::uint8_t> MakePicturePackage(int side, int count, bool headerOnly);
/// One triangle skinned wholly to `vertexJoint` with `weight`, on a skin of `joints` chained
/// bones.
std::vector<std::uint8_t> MakeSkinnedTrianglePackage(
        int joints, std::uint16_t vertexJoint, float weight);

}  // namespace tools
