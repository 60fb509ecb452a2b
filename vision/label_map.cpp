// Label maps: line splitting, lookup and the zip archive appended to a model file.
#include "vision/label_map.h"

#include <memory>

#include <zip.h>

namespace vision {

std::vector<std::string> SplitLabelMap(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string GetLabelName(const std::vector<std::string>& lines, int id) {
    if (id < 0) return "?";
    if (static_cast<std::size_t>(id) + 1 < lines.size())
        return lines[static_cast<std::size_t>(id) + 1];
    return "?";
}

std::string FormatDetectionLabel(const std::string& label, float score) {
    // The percentage is cut, not rounded: 0.876 shows as 87%.
    return label + " : " + std::to_string(static_cast<int>(score * 100.0f)) + "%";
}

std::vector<std::string> ReadModelLabelMap(std::span<const std::uint8_t> modelBytes) {
    const std::optional<std::string> text = ReadZippedFile(modelBytes, "labelmap.txt");
    if (!text) return {};
    std::vector<std::string> lines = SplitLabelMap(*text);
    if (lines.front() != "???") lines.insert(lines.begin(), "???");
    return lines;
}

std::optional<std::string> ReadZippedFile(
        std::span<const std::uint8_t> bytes, const std::string& name) {
    if (bytes.empty()) return std::nullopt;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the bytes with the caller, so they must stay alive until the archive is closed.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return std::nullopt;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        // The archive takes over the source only when opening succeeds; after a failure it must be
        // freed here.
        zip_source_free(source);
        return std::nullopt;
    }
    const std::unique_ptr<zip_t, int (*)(zip_t*)> closer(archive, zip_close);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive, name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        return std::nullopt;
    }
    // Label maps are small; a larger entry is not one.
    constexpr zip_uint64_t MAX_SIZE = 16u << 20;
    if (stat.size > MAX_SIZE) return std::nullopt;
    zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
    if (file == nullptr) return std::nullopt;
    std::string text(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t read = zip_fread(file, text.data(), stat.size);
    zip_fclose(file);
    // A short read counts as a failure, so no partly filled text is returned.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) return std::nullopt;
    return text;
}

}  // namespace vision
