// Label maps of the detection models: a text of one class name per line, given as a file or
// zipped into the model file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vision {

/// Splits at every line feed, without trimming; empty entries are kept ("a\n" → "a", "").
std::vector<std::string> SplitLabelMap(std::string_view text);

/// The class name of a 0-based class index: line id + 1 of the map (line 0 is no class);
/// "?" for a negative id or one past the map.
std::string GetLabelName(const std::vector<std::string>& lines, int id);

/// "{label} : {percent}%" with the score × 100 truncated toward zero.
std::string FormatDetectionLabel(const std::string& label, float score);

/// The label map zipped into a detection model file ("labelmap.txt"), as lines for
/// GetLabelName: such maps list the classes from their first line on, so a placeholder line
/// "???" is put in front unless the map already starts with it. Empty when there is none.
std::vector<std::string> ReadModelLabelMap(std::span<const std::uint8_t> modelBytes);

/// The file `name` of the zip archive appended to a model file (the model's metadata
/// files); nothing when the bytes hold no archive or no such file.
std::optional<std::string> ReadZippedFile(
        std::span<const std::uint8_t> bytes, const std::string& name);

}  // namespace vision
