// The recorded reference cases of one shared model (models/golden/<stem>/golden.json and its
// raw tensors), loaded into memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/status.h"
#include "engine/tflite/model/model.h"

namespace engine::tflite::golden {

struct GoldenOutput {
    std::string name;
    std::string dtype;  // "float32", "uint8", "int8", "int32"
    std::vector<int> shape;
};

struct GoldenCase {
    int id = 0;
    /// Made from a photograph (the case names its `input_source`), not a synthetic pattern.
    bool realPicture = false;
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<std::vector<uint8_t>> outputs;
    /// Per output: the largest |value| of this case (0 for integer outputs).
    std::vector<double> maxAbs;
};

struct GoldenSet {
    std::string stem;
    std::shared_ptr<const Model> model;
    std::vector<GoldenOutput> outputs;
    std::vector<GoldenCase> cases;
};

/// Relative path of a model's golden description under the shared folder.
std::string GoldenJsonPath(const std::string& stem);

/// Loads the model and every case of models/golden/<stem>; fails naming the file that is
/// missing or malformed.
Expected<GoldenSet> LoadGoldenSet(const std::string& stem);

/// Stems of every folder under models/golden that has a golden.json, sorted.
std::vector<std::string> SharedGoldenStems();

}  // namespace engine::tflite::golden
