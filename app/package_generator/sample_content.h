// The sample content of the content server: accounts, asset lists, pictures and packages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tools {

/// The sample accounts (sample data, documented in the README; not secrets).
inline constexpr const char* DEMO_EMAIL = "demo@orbisnap.test";
inline constexpr const char* DEMO_PASSWORD = "orbisnap-demo";
inline constexpr const char* SUSPENDED_EMAIL = "suspended@orbisnap.test";
inline constexpr const char* SUSPENDED_PASSWORD = "orbisnap-suspended";
inline constexpr const char* NOPOST_EMAIL = "nopost@orbisnap.test";
inline constexpr const char* NOPOST_PASSWORD = "orbisnap-nopost";

/// The text that the server replaces with its base address in every JSON document it serves.
inline constexpr const char* BASE_PLACEHOLDER = "{BASE}";

/// An RGBA picture, row 0 at the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

std::vector<std::uint8_t> EncodePng(const Picture& picture);

/// The poster's reference picture (the shipped table room hangs it as a printed picture).
Picture PosterReferencePicture();

/// The packages, each made entirely in code.
/// A textured lantern (one model, one part with base colour and normal map).
std::vector<std::uint8_t> MakeLanternPackage();
/// A framed poster whose "Reference" child names its reference picture.
std::vector<std::uint8_t> MakePosterPackage();
/// A rigged robot: "Armature" bones (Pivot, Spline, Head, arms, legs) and "Character" parts;
/// the visor part has a base colour texture but no normal map.
std::vector<std::uint8_t> MakeRobotPackage();
/// Two model objects side by side ("TwinA" then "TwinB").
std::vector<std::uint8_t> MakeTwinsPackage();

/// Renders a package's model into a picture of `width` × `height` px; none when it cannot
/// (no graphics here, an unreadable package).
using PackagePreviewRenderer = std::function<std::optional<Picture>(
        const std::vector<std::uint8_t>& package, int width, int height)>;

/// Writes the whole sample tree under `root` (created if missing):
///   accounts.json                 accounts with salted password hashes (libsodium Argon2id)
///   download/json/default.json    the sample list (no sign-in)
///   media/*.png                   avatars and preview pictures of several aspect ratios
///   packages/*.glb                the packages above
/// With `render`, each asset's preview picture is a render of its own package; without it (or
/// where it renders nothing) a painted stand-in of the same size and the asset's colour.
/// Throws std::runtime_error when a file cannot be written.
void WriteSampleContent(
        const std::filesystem::path& root, const PackagePreviewRenderer& render = nullptr);

}  // namespace tools
