// DENSIFY: expands a sparse constant (dense / CSR storage levels, optional block dimensions)
// into a dense tensor of the same type and shape; absent elements are zero.

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/tflite/kernels/block_copy.h"
#include "engine/tflite/kernels/node_checks.h"
#include "engine/tflite/kernels/op_data.h"

namespace engine::tflite {
namespace {

// Rebuilds a dense tensor from sparse storage by a recursive walk over its levels. Prepare uses a
// Walker to check the structure and count its stored values, then gives the output the input's
// shape. Eval zeroes the output, validates again with a new Walker and lets Expand write each
// stored value to its place. Validation and expansion share the same recursion, a null destination
// marking the dry run. Validate must come before Expand on the same object, because it fills the
// level extents that the walk checks indices against.
constexpr int MAX_LEVELS = 2 * Shape::MAX_RANK;

// Walks the storage levels depth first; at each leaf the next stored value belongs at the
// dense coordinate rebuilt from the level coordinates. With `dst` null it only validates and
// counts the leaves.
class Walker {
public:
    Walker(const SparsityParameters& sp, const Shape& shape) : sp_(sp), shape_(shape) {
        misc::RowMajorStrides(shape.Dims(), strides_);
    }

    // Checks the metadata from the outside in: level counts, traversal order, block map, level
    // extents, and last a dry walk that tests segments and indices. Each stage makes the array
    // accesses of the next one valid, so the order matters.
    Status Validate(const Node& node, int64_t storedValues) {
        const int rank = shape_.Rank();
        const int levels = static_cast<int>(sp_.dimMetadata.size());
        const int blocks = static_cast<int>(sp_.blockMap.size());
        if (levels != rank + blocks || static_cast<int>(sp_.traversalOrder.size()) != levels ||
                levels > MAX_LEVELS) {
            return NodeError(node, "prepare",
                    "sparsity levels do not match the rank " + std::to_string(rank));
        }
        bool seen[MAX_LEVELS] = {};
        for (int l = 0; l < levels; ++l) {
            const int32_t d = sp_.traversalOrder[l];
            // The first rank levels must name tensor dimensions and the rest block dimensions;
            // Leaf relies on this split. Together with seen it makes the order a permutation. An
            // invalid d is never used as an index, as the test below short-circuits.
            const bool valid = l < rank ? (d >= 0 && d < rank) : (d >= rank && d < levels);
            if (!valid || seen[d]) return NodeError(node, "prepare", "invalid traversal order");
            seen[d] = true;
        }
        for (int b = 0; b < blocks; ++b) {
            if (sp_.blockMap[b] < 0 || sp_.blockMap[b] >= rank) {
                return NodeError(node, "prepare", "invalid block map");
            }
        }
        // Level extents must match the shape, so the walk is bounded by the dense size.
        for (int l = 0; l < levels; ++l) {
            const DimensionMetadata& m = sp_.dimMetadata[l];
            const int32_t d = sp_.traversalOrder[l];
            int64_t extent;
            if (d < rank) {
                extent = shape_[d];
                // A blocked dimension is stored as a count of blocks. Size 8 with block size 4
                // gives this level extent 2, while the block level has extent 4. Several blocks on
                // one dimension divide it in turn.
                for (int b = 0; b < blocks; ++b) {
                    if (sp_.blockMap[b] != d) continue;
                    const int32_t bs = BlockSize(rank + b);
                    if (bs <= 0 || extent % bs != 0) {
                        return NodeError(node, "prepare", "block size does not divide the shape");
                    }
                    extent /= bs;
                }
            } else {
                extent = BlockSize(d);
            }
            // Kept for sparse levels too, whose indices Walk compares with this extent.
            blockExtent_[l] = extent;
            if (m.format == DimensionKind::DENSE && m.denseSize != extent) {
                return NodeError(node, "prepare",
                        "dense level " + std::to_string(l) + " has size " +
                                std::to_string(m.denseSize) + ", expected " +
                                std::to_string(extent));
            }
        }
        leaves_ = 0;
        error_ = false;
        Walk(0, 0, nullptr, 0);
        if (error_)
            return NodeError(node, "prepare", "sparse indices or segments are out of range");
        // Leaves consume values strictly in sequence, so an exact match keeps Expand from reading
        // past the buffer and leaves no value unused.
        if (leaves_ != storedValues) {
            return NodeError(node, "prepare",
                    "sparse structure addresses " + std::to_string(leaves_) +
                            " values, the buffer holds " + std::to_string(storedValues));
        }
        return Status::Ok();
    }

    // Returns no status, so it counts on a successful Validate. The leaf counter restarts at zero
    // because it is also the index of the next value to read.
    void Expand(const uint8_t* values, uint8_t* dst, size_t elem) {
        values_ = values;
        leaves_ = 0;
        error_ = false;
        Walk(0, 0, dst, elem);
    }

private:
    // Dense size of the storage level that holds block dimension `d` (d >= rank).
    int32_t BlockSize(int32_t d) const {
        for (size_t l = 0; l < sp_.traversalOrder.size(); ++l) {
            if (sp_.traversalOrder[l] == d) return sp_.dimMetadata[l].denseSize;
        }
        return 0;
    }

    // position numbers the current node among the nodes of the level above. Take a 2x3 matrix with
    // dense rows, column segments [0,2,3] and column indices [0,2,1]: row 1 has position 1, so it
    // owns entries 2 up to 3, whose column is 1. The third value thus goes to dense element 1 * 3
    // + 1 = 4.
    void Walk(int level, int64_t position, uint8_t* dst, size_t elem) {
        if (error_) return;
        const int levels = static_cast<int>(sp_.dimMetadata.size());
        if (level == levels) {
            Leaf(dst, elem);
            return;
        }
        const DimensionMetadata& m = sp_.dimMetadata[level];
        if (m.format == DimensionKind::DENSE) {
            if (m.denseSize < 0) {
                error_ = true;
                return;
            }
            for (int32_t i = 0; i < m.denseSize && !error_; ++i) {
                coords_[level] = i;
                // Dense levels store no entries, so a child's position is computed as if all
                // combinations were laid out in row-major order.
                Walk(level + 1, position * m.denseSize + i, dst, elem);
            }
            return;
        }
        const auto& seg = m.arraySegments;
        // A node needs both its start and its end, so the segment array must hold one more entry
        // than there are parent nodes.
        if (position < 0 || position + 1 >= static_cast<int64_t>(seg.size())) {
            error_ = true;
            return;
        }
        const int64_t first = seg[position], last = seg[position + 1];
        // Equal bounds are valid and describe a node without stored children; the loop then does
        // nothing.
        if (first < 0 || last < first || last > static_cast<int64_t>(m.arrayIndices.size())) {
            error_ = true;
            return;
        }
        for (int64_t e = first; e < last && !error_; ++e) {
            coords_[level] = m.arrayIndices[e];
            if (coords_[level] < 0 || coords_[level] >= blockExtent_[level]) {
                error_ = true;
                return;
            }
            // In a sparse level the entry index e, not the coordinate, is the position passed
            // down.
            Walk(level + 1, e, dst, elem);
        }
    }

    void Leaf(uint8_t* dst, size_t elem) {
        const int rank = shape_.Rank();
        int64_t orig[Shape::MAX_RANK] = {};
        for (int l = 0; l < rank; ++l) orig[sp_.traversalOrder[l]] = coords_[l];
        const int levels = static_cast<int>(sp_.dimMetadata.size());
        // Block levels refine the block number set above. Block 1 of size 4 with inner coordinate
        // 2 gives 1 * 4 + 2 = 6. With several blocks on one dimension the level order decides
        // which is the outer one.
        for (int l = rank; l < levels; ++l) {
            const int b = sp_.traversalOrder[l] - rank;
            const int32_t dim = sp_.blockMap[b];
            orig[dim] = orig[dim] * sp_.dimMetadata[l].denseSize + coords_[l];
        }
        int64_t offset = 0;
        for (int d = 0; d < rank; ++d) {
            if (orig[d] < 0 || orig[d] >= shape_[d]) {
                error_ = true;
                return;
            }
            offset += orig[d] * strides_[d];
        }
        // In the dry run values_ is still null, so the copy must be skipped, but the count below
        // still has to advance.
        if (dst != nullptr) {
            std::memcpy(dst + offset * static_cast<int64_t>(elem),
                    values_ + leaves_ * static_cast<int64_t>(elem), elem);
        }
        ++leaves_;
    }

    // Held by reference, so the sparsity data and shape must outlive the Walker; both callers use
    // it only within one function.
    const SparsityParameters& sp_;
    const Shape& shape_;
    int64_t strides_[Shape::MAX_RANK] = {};
    int64_t coords_[MAX_LEVELS] = {};
    int64_t blockExtent_[MAX_LEVELS] = {};  // coordinate range of each level
    const uint8_t* values_ = nullptr;
    int64_t leaves_ = 0;
    bool error_ = false;
};

Status Prepare(KernelContext& context, const Node& node) {
    if (context.Input(node, 0) == nullptr || context.Output(node, 0) == nullptr) {
        return NodeError(node, "prepare", "needs one input and one output");
    }
    const Tensor& in = *context.Input(node, 0);
    RETURN_IF_ERROR(misc::RequireMovableTypes(node, in, *context.Output(node, 0)));
    if (in.sparsity == nullptr || !in.isConstant) {
        return NodeError(node, "prepare", "input must be a sparse constant");
    }
    const size_t elem = ElementSize(in.type);
    // The division further down would otherwise round away a partial element and give a misleading
    // value count.
    if (in.bytes % elem != 0)
        return NodeError(node, "prepare", "sparse value bytes are not whole elements");
    Walker walker(*in.sparsity, in.shape);
    RETURN_IF_ERROR(walker.Validate(node, static_cast<int64_t>(in.bytes / elem)));
    return misc::ResizeNodeOutput(context, node, 0, in.shape);
}

Status Eval(KernelContext& context, const Node& node) {
    const Tensor& in = *context.Input(node, 0);
    Tensor& out = *context.Output(node, 0);
    const size_t elem = ElementSize(in.type);
    // Expand touches only the stored elements, so the zeros have to be in place first.
    if (out.bytes > 0) std::memset(out.data, 0, out.bytes);
    Walker walker(*in.sparsity, in.shape);
    // Needed here as well as in Prepare: a new Walker starts with zero extents, and Walk would
    // reject every sparse index.
    RETURN_IF_ERROR(walker.Validate(node, static_cast<int64_t>(in.bytes / elem)));
    walker.Expand(static_cast<const uint8_t*>(in.data), static_cast<uint8_t*>(out.data), elem);
    return Status::Ok();
}

}  // namespace

ENGINE_TFLITE_STATELESS_REGISTRATION(Densify, "DENSIFY")

}  // namespace engine::tflite
