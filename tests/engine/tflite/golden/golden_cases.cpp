/*
 * Turns one model's recorded description and the raw tensor files it names into a GoldenSet held
 * in memory. LoadGoldenSet parses the JSON, then loads the model, the output specs and last the
 * cases, whose output counts are checked against those specs. Unreadable files and malformed
 * descriptions come back as an error status. SharedGoldenStems lists the stems that can be passed
 * to it.
 */
#include "tests/engine/tflite/golden/golden_cases.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "tests/support/shared_data.h"

namespace engine::tflite::golden {
namespace {

Expected<std::vector<uint8_t>> ReadShared(const std::string& relative) {
    std::ifstream in(testsupport::SharedPath(relative), std::ios::binary);
    if (!in) return NotFound("cannot read " + testsupport::SharedPath(relative).string());
    return std::vector<uint8_t>(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::string GoldenJsonPath(const std::string& stem) {
    return "models/golden/" + stem + "/golden.json";
}

Expected<GoldenSet> LoadGoldenSet(const std::string& stem) {
    const std::string dir = "models/golden/" + stem + "/";
    ASSIGN_OR_RETURN(std::vector<uint8_t> text, ReadShared(GoldenJsonPath(stem)));
    // With exceptions turned off, bad syntax gives a discarded value. The lookups and conversions
    // below still throw on a missing key or a wrong type, and the catch turns that into a status.
    const nlohmann::json golden = nlohmann::json::parse(text, nullptr, false);
    if (golden.is_discarded()) return InvalidArgument(GoldenJsonPath(stem) + " is not JSON");
    GoldenSet set;
    set.stem = stem;
    try {
        // The model path is relative to models/, while the tensor files are relative to the stem's
        // own folder.
        ASSIGN_OR_RETURN(std::vector<uint8_t> modelBytes,
                ReadShared("models/" + golden.at("model").get<std::string>()));
        ASSIGN_OR_RETURN(set.model,
                Model::Load(std::make_shared<const std::vector<uint8_t>>(std::move(modelBytes))));
        for (const auto& o : golden.at("outputs")) {
            set.outputs.push_back({o.at("name").get<std::string>(),
                    o.at("dtype").get<std::string>(), o.at("shape").get<std::vector<int>>()});
        }
        for (const auto& c : golden.at("cases")) {
            GoldenCase gc;
            gc.id = c.at("id").get<int>();
            gc.realPicture = c.contains("input_source");
            for (const auto& in : c.at("inputs")) {
                ASSIGN_OR_RETURN(auto bytes, ReadShared(dir + in.at("file").get<std::string>()));
                gc.inputs.push_back(std::move(bytes));
            }
            for (const auto& out : c.at("outputs")) {
                ASSIGN_OR_RETURN(auto bytes, ReadShared(dir + out.at("file").get<std::string>()));
                gc.outputs.push_back(std::move(bytes));
                // A missing max_abs counts as 0, which CheckFloat raises to a scale of 1.
                gc.maxAbs.push_back(out.value("max_abs", 0.0));
            }
            // CheckOutput indexes this case's outputs and maxAbs by position in set.outputs, so
            // the lengths have to agree.
            if (gc.outputs.size() != set.outputs.size()) {
                return InvalidArgument(GoldenJsonPath(stem) + ": case " + std::to_string(gc.id) +
                        " lists a different number of outputs");
            }
            set.cases.push_back(std::move(gc));
        }
    } catch (const nlohmann::json::exception& e) {
        return InvalidArgument(GoldenJsonPath(stem) + ": " + e.what());
    }
    return set;
}

std::vector<std::string> SharedGoldenStems() {
    std::vector<std::string> stems;
    // Passing an error code makes a missing folder an empty range, and so an empty list, instead
    // of an exception.
    std::error_code error;
    for (const auto& entry :
            std::filesystem::directory_iterator(testsupport::SharedPath("models/golden"), error)) {
        if (std::filesystem::exists(entry.path() / "golden.json")) {
            stems.push_back(entry.path().filename().string());
        }
    }
    // Directory iteration order is unspecified, so sorting is what keeps the list stable between
    // machines.
    std::sort(stems.begin(), stems.end());
    return stems;
}

}  // namespace engine::tflite::golden
