// Whole-file operations with Status results: read, atomic write, move, delete, list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/core/status.h"

namespace engine::core {

/// The whole file. IO_ERROR "failed to read <path>: <reason>" when missing, a folder, not a
/// regular file (device, pipe) or unreadable.
Expected<std::vector<std::uint8_t>> ReadFileBytes(const std::filesystem::path& path);
Expected<std::string> ReadFileText(const std::filesystem::path& path);

/// Writes a temporary file next to `path` and renames it over `path`, so readers see the old
/// or the new content and a failed write leaves the old file alone. Creates missing parent
/// folders. Safe for concurrent writers of the same path (unique temporary names).
Status WriteFileAtomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

/// Renames `from` to `to` (replacing a file there, creating parents); copies and deletes when
/// they are on different file systems.
Status MovePath(const std::filesystem::path& from, const std::filesystem::path& to);

/// Deletes a file or a folder tree; the value tells whether anything was there.
Expected<bool> DeletePath(const std::filesystem::path& path);

Status CreateFolders(const std::filesystem::path& path);

/// Entry names of a folder, sorted.
Expected<std::vector<std::string>> ListFolder(const std::filesystem::path& path);

}  // namespace engine::core
