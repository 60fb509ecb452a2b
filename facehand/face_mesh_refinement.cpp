// Reading the refinement tables of the attention face mesh from its operators.
#include "facehand/face_mesh_refinement.h"

#include <deque>
#include <set>

#include <flatbuffers/flexbuffers.h>

namespace facehand {

namespace {

// Finds out which mesh landmarks each refined output replaces by following the model's graph.
// ReadMeshRefinements first notes which operator writes each tensor, then walks back from each
// named output to the one subset operator it depends on. ReadSubsetIndices decodes that operator's
// options into landmark numbers, which are checked against the output's size and the mesh. The
// result is all or nothing: the first output that fails discards those already read.
constexpr const char* SUBSET_OPERATOR = "Landmarks2TransformMatrix";

// The first output of that name wins; −1 means there is none.
int FindOutput(const platform::Interpreter& interpreter, const std::string& name) {
    for (int i = 0; i < interpreter.OutputCount(); ++i) {
        if (interpreter.GetOutputTensorInfo(i).name == name) return i;
    }
    return -1;
}

}  // namespace

std::vector<int> ReadSubsetIndices(const std::vector<std::uint8_t>& options) {
    std::vector<std::uint8_t> reuse;
    // The bytes are verified before GetRoot because the FlexBuffers accessors follow offsets in
    // the data without checking them.
    if (options.empty() || !flexbuffers::VerifyBuffer(options.data(), options.size(), &reuse)) {
        return {};
    }
    const flexbuffers::Reference root = flexbuffers::GetRoot(options.data(), options.size());
    if (!root.IsMap()) return {};
    const flexbuffers::Reference subset = root.AsMap()["subset_idxs"];
    std::vector<int> values;
    // FlexBuffers can store a list of integers as a typed or an untyped vector, with a different
    // accessor for each. A missing key or another type matches neither branch and leaves the list
    // empty.
    if (subset.IsTypedVector()) {
        const flexbuffers::TypedVector v = subset.AsTypedVector();
        for (std::size_t i = 0; i < v.size(); ++i) values.push_back(v[i].AsInt32());
    } else if (subset.IsVector()) {
        const flexbuffers::Vector v = subset.AsVector();
        for (std::size_t i = 0; i < v.size(); ++i) values.push_back(v[i].AsInt32());
    }
    return values;
}

std::vector<MeshRefinement> ReadMeshRefinements(const platform::Interpreter& interpreter,
        const std::vector<std::string>& outputs, int meshPoints, std::string& problem) {
    // Which operator writes each tensor.
    std::vector<platform::OperatorInfo> operators;
    // −1 marks tensors that no operator writes, such as graph inputs and constants; the walk below
    // ends at them.
    std::vector<int> producer(static_cast<std::size_t>(interpreter.TensorCount()), -1);
    for (int i = 0; i < interpreter.OperatorCount(); ++i) {
        operators.push_back(interpreter.GetOperatorInfo(i));
        for (int t : operators.back().outputs) {
            if (t >= 0 && t < static_cast<int>(producer.size())) producer[t] = i;
        }
    }
    std::vector<MeshRefinement> refinements;
    for (const std::string& name : outputs) {
        MeshRefinement refinement{name, FindOutput(interpreter, name), {}};
        if (refinement.output < 0) {
            problem = "no output \"" + name + "\"";
            return {};
        }
        // Back from the output to the subset operators it depends on (not beyond them).
        std::set<int> subsets, seen;
        // Breadth-first walk against the data flow: each operator taken from the queue adds its
        // inputs.
        std::deque<int> tensors{interpreter.OutputTensorIndex(refinement.output)};
        while (!tensors.empty()) {
            const int t = tensors.front();
            tensors.pop_front();
            if (t < 0 || t >= static_cast<int>(producer.size()) || producer[t] < 0) continue;
            const int op = producer[t];
            // An operator can be reached along several paths; visiting it once keeps the walk
            // finite and short.
            if (!seen.insert(op).second) continue;
            // Going past this operator could reach subset operators further up the graph, which do
            // not belong to this output.
            if (operators[op].custom && operators[op].name == SUBSET_OPERATOR) {
                subsets.insert(op);
                continue;
            }
            tensors.insert(tensors.end(), operators[op].inputs.begin(), operators[op].inputs.end());
        }
        // With none there is no table to read, and with several it would be unclear which one
        // applies.
        if (subsets.size() != 1) {
            problem = "\"" + name + "\" depends on " + std::to_string(subsets.size()) + " " +
                    SUBSET_OPERATOR + " operators, not one";
            return {};
        }
        refinement.landmarks = ReadSubsetIndices(operators[*subsets.begin()].customOptions);
        const std::int64_t points =
                interpreter.GetOutputTensorInfo(refinement.output).ElementCount() / 2;
        // An output of 160 values has 80 points and needs 80 landmarks. Options that could not be
        // read give an empty list and are caught here as well.
        if (static_cast<std::int64_t>(refinement.landmarks.size()) != points) {
            problem = "the options of \"" + name + "\"'s " + SUBSET_OPERATOR + " list " +
                    std::to_string(refinement.landmarks.size()) + " landmarks for " +
                    std::to_string(points) + " points";
            return {};
        }
        // FaceMesh::GetResult uses these numbers as indices without checking them again.
        for (int landmark : refinement.landmarks) {
            if (landmark < 0 || landmark >= meshPoints) {
                problem = "\"" + name + "\" refines landmark " + std::to_string(landmark) +
                        ", outside the mesh";
                return {};
            }
        }
        refinements.push_back(std::move(refinement));
    }
    return refinements;
}

}  // namespace facehand
