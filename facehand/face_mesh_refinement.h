// The lip and eye refinement of the face mesh model with attention: which mesh landmarks each
// refined output replaces, read from the model file itself.
#pragma once

#include <string>
#include <vector>

#include "platform/inference.h"

namespace facehand {

/// One refined output: point j of output `output` (x, y in model-input pixels) replaces mesh
/// landmark `landmarks[j]`.
struct MeshRefinement {
    std::string name;
    int output = -1;
    std::vector<int> landmarks;
};

/// Reads the refinements of the outputs named in `outputs` from `interpreter`'s graph.
///
/// The model crops each region (lips, each eye) around a subset of the mesh with a
/// "Landmarks2TransformMatrix" operator and maps the region's points back with the same
/// matrix; that operator's FlexBuffer option "subset_idxs" lists, in order, the mesh landmarks
/// the region's output refines. The operator is found by walking the graph back from the
/// output. Returns the refinements in the order of `outputs`, or none (with the reason in
/// `problem`) when an output is missing, reaches no such operator or more than one, or when
/// the options cannot be read or do not list one landmark (0 ... meshPoints − 1) per point.
std::vector<MeshRefinement> ReadMeshRefinements(const platform::Interpreter& interpreter,
        const std::vector<std::string>& outputs, int meshPoints, std::string& problem);

/// The "subset_idxs" integers of a FlexBuffer map; empty when the bytes are no such map.
std::vector<int> ReadSubsetIndices(const std::vector<std::uint8_t>& options);

}  // namespace facehand
