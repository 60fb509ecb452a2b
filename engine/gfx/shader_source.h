// Parsing of shader and compute-program files: names, stages, render state and kernels.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/status.h"

namespace engine::gfx {

enum class BlendMode { OFF, ALPHA, ADDITIVE };

/// A graphics shader file ("*.shader"):
///
///     #shader Unlit/Texture          name used by FindShader
///     #blend alpha                   off (default) | alpha | additive
///     #depth off                     on (default: test and write) | off
///     #cull off                      back (default) | off
///     ... lines shared by both stages ...
///     #stage vertex
///     ... vertex stage ...
///     #stage fragment
///     ... fragment stage ...
///
/// The device puts "#version 430 core" and the built-in uniforms in front of each stage.
struct ShaderSource {
    std::string name;
    std::string vertex;
    std::string fragment;
    BlendMode blend = BlendMode::OFF;
    bool depth = true;
    bool cull = true;
};

/// One kernel of a compute program: "#kernel Name X Y Z" (threads per group; Y and Z default 1).
struct KernelSource {
    std::string name;
    int groupX = 1;
    int groupY = 1;
    int groupZ = 1;
};

/// A compute program file ("<Name>.comp"): "#kernel" lines, then GLSL in which each kernel is
/// a `void Name()` function. Each kernel is compiled on its own with its function as entry
/// point and "KERNEL_<Name>" defined (guard code that only one kernel can compile with it).
struct ComputeSource {
    std::string name;
    std::vector<KernelSource> kernels;
    std::string body;
};

/// Parses a shader file's text; `origin` names it in messages. Malformed directives or a
/// missing stage give INVALID_ARGUMENT.
Expected<ShaderSource> ParseShaderSource(std::string_view text, std::string_view origin);
Expected<ComputeSource> ParseComputeSource(std::string_view text, std::string_view name);

/// The source text of one kernel, ready to compile.
std::string KernelProgramText(const ComputeSource& source, const KernelSource& kernel);

/// Finds the shader files of a folder by the names they declare.
struct ShaderFile {
    std::string name;
    std::filesystem::path path;
};
Expected<std::vector<ShaderFile>> ScanShaderFolder(const std::filesystem::path& folder);

}  // namespace engine::gfx
