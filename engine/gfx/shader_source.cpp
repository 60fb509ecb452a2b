// Parsing of shader and compute-program files.
#include "engine/gfx/shader_source.h"

#include <fstream>
#include <sstream>

namespace engine::gfx {
namespace {

// Parses shader and compute files line by line into stage texts, render settings and kernels, and
// lists the shader files of a folder. Lines that match one of the parser's own directives are
// taken out, and everything else passes through to GLSL unchanged, including its own preprocessor
// lines. Each removed directive leaves a blank line or a #line in its place, so compiler messages
// still point at lines of the file. Malformed directives come back as an error status with the
// line number instead of an exception.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Splits "#word rest" into word and rest; false when the line is not a directive of ours.
bool Directive(std::string_view line, std::string_view word, std::string_view& rest) {
    // Leading blanks are allowed before the #, and trimming also drops the carriage return of
    // Windows line ends.
    line = Trim(line);
    if (line.size() <= word.size() + 1 || line[0] != '#') return false;
    if (line.substr(1, word.size()) != word) return false;
    const char after = line.size() > word.size() + 1 ? line[word.size() + 1] : ' ';
    // The word must end here, so "#shaderx a" is not taken for "#shader a".
    if (after != ' ' && after != '\t') return false;
    rest = Trim(line.substr(word.size() + 1));
    return true;
}

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// ASCII letters, digits and underscores, not starting with a digit. Kernel names have to pass
// because KernelProgramText pastes them into #define lines.
bool IsIdentifier(std::string_view word) {
    if (word.empty() || (word[0] >= '0' && word[0] <= '9')) return false;
    for (char c : word) {
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

Status Bad(std::string_view origin, int line, std::string_view why) {
    return InvalidArgument("failed to read shader " + std::string(origin) + " line " +
            std::to_string(line) + ": " + std::string(why));
}

Expected<std::string> ReadText(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as they are, carriage returns included; Trim removes those where
    // directives are matched.
    std::ifstream in(path, std::ios::binary);
    if (!in) return IoError("failed to read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

Expected<ShaderSource> ParseShaderSource(std::string_view text, std::string_view origin) {
    ShaderSource shader;
    std::string common, vertex, fragment;
    // Points at the text being filled. Lines before the first #stage go to common, which is put in
    // front of both stages, so shared declarations are written once.
    std::string* current = &common;
    bool sawVertex = false, sawFragment = false;
    int lineNumber = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack a newline and then runs to the end of the text.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        std::string_view rest;
        if (Directive(line, "shader", rest)) {
            if (rest.empty()) return Bad(origin, lineNumber, "#shader needs a name");
            shader.name = std::string(rest);
            *current += '\n';
        } else if (Directive(line, "blend", rest)) {
            if (rest == "off")
                shader.blend = BlendMode::OFF;
            else if (rest == "alpha")
                shader.blend = BlendMode::ALPHA;
            else if (rest == "additive")
                shader.blend = BlendMode::ADDITIVE;
            else
                return Bad(origin, lineNumber, "unknown blend mode");
            *current += '\n';
        } else if (Directive(line, "depth", rest)) {
            if (rest != "on" && rest != "off") return Bad(origin, lineNumber, "#depth on|off");
            // Settings apply to the shader as a whole wherever they stand, and a later directive
            // replaces an earlier one.
            shader.depth = rest == "on";
            *current += '\n';
        } else if (Directive(line, "cull", rest)) {
            if (rest != "back" && rest != "off") return Bad(origin, lineNumber, "#cull back|off");
            shader.cull = rest == "back";
            *current += '\n';
        } else if (Directive(line, "stage", rest)) {
            // Stages may come in either order, but each only once; a second one of the same kind
            // is reported below.
            if (rest == "vertex" && !sawVertex) {
                sawVertex = true;
                current = &vertex;
            } else if (rest == "fragment" && !sawFragment) {
                sawFragment = true;
                current = &fragment;
            } else {
                return Bad(origin, lineNumber, "unknown or repeated stage");
            }
            *current += "#line " + std::to_string(lineNumber + 1) + "\n";
        } else {
            *current += line;
            *current += '\n';
        }
        if (end == text.size()) break;
    }
    if (shader.name.empty()) return Bad(origin, 1, "no #shader name");
    if (!sawVertex || !sawFragment)
        return Bad(origin, lineNumber, "needs a vertex and a fragment stage");
    shader.vertex = "#line 1\n" + common + vertex;
    shader.fragment = "#line 1\n" + common + fragment;
    return shader;
}

Expected<ComputeSource> ParseComputeSource(std::string_view text, std::string_view name) {
    ComputeSource program;
    program.name = std::string(name);
    int lineNumber = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        std::string_view rest;
        if (Directive(line, "kernel", rest)) {
            std::vector<std::string_view> words = Words(rest);
            // One name and up to three sizes. Sizes that are not given keep the defaults of
            // KernelSource.
            if (words.empty() || words.size() > 4 || !IsIdentifier(words[0])) {
                return Bad(name, lineNumber, "#kernel Name [X [Y [Z]]]");
            }
            KernelSource kernel;
            kernel.name = std::string(words[0]);
            // Lets the loop store word i through sizes[i - 1], so the first number after the name
            // becomes groupX.
            int* sizes[3] = {&kernel.groupX, &kernel.groupY, &kernel.groupZ};
            for (size_t i = 1; i < words.size(); ++i) {
                int value = 0;
                for (char c : words[i]) {
                    // The limit is tested before each further digit, which keeps value from
                    // overflowing on long input: "50000" has reached 5000 when its fifth digit
                    // comes and is rejected there, while "5000" gets through and fails the range
                    // test below.
                    if (c < '0' || c > '9' || value > 4096) {
                        return Bad(name, lineNumber, "bad thread group size");
                    }
                    value = value * 10 + (c - '0');
                }
                if (value < 1 || value > 1024)
                    return Bad(name, lineNumber, "bad thread group size");
                *sizes[i - 1] = value;
            }
            // Names must be unique within the file, since each one becomes a macro that selects
            // its kernel.
            for (const KernelSource& other : program.kernels) {
                if (other.name == kernel.name) return Bad(name, lineNumber, "repeated kernel");
            }
            program.kernels.push_back(kernel);
            program.body += "\n";  // keeps line numbers of the body equal to the file's
        } else {
            program.body += line;
            program.body += '\n';
        }
        if (end == text.size()) break;
    }
    if (program.kernels.empty()) return Bad(name, 1, "no #kernel");
    return program;
}

// Builds the complete GLSL text for one kernel; every kernel of a file compiles the same body with
// different defines. For a kernel Blur with sizes 8 8 1, it defines KERNEL_Blur, renames Blur to
// main and declares a local size of 8, 8, 1.
std::string KernelProgramText(const ComputeSource& source, const KernelSource& kernel) {
    // GLSL requires #version ahead of everything but comments and white space, so it comes before
    // the defines.
    std::string text = "#version 430 core\n";
    text += "#define KERNEL_" + kernel.name + " 1\n";
    // GLSL starts at main, so the kernel's function is renamed by macro, while functions of other
    // kernels stay ordinary functions.
    text += "#define " + kernel.name + " main\n";
    text += "layout(local_size_x = " + std::to_string(kernel.groupX) +
            ", local_size_y = " + std::to_string(kernel.groupY) +
            ", local_size_z = " + std::to_string(kernel.groupZ) + ") in;\n";
    // Restarts the count after the generated header, so body lines carry the numbers of the file.
    text += "#line 1\n";
    text += source.body;
    return text;
}

// Looks only at the folder itself, not at subfolders. One unreadable shader file fails the whole
// scan, whereas a file without a #shader name is left out silently.
Expected<std::vector<ShaderFile>> ScanShaderFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<ShaderFile> files;
    // The error_code overload reports a missing folder through error instead of throwing.
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return IoError("failed to list shader folder " + folder.string() + ": " + error.message());
    for (const auto& entry : it) {
        if (entry.path().extension() != ".shader") continue;
        auto text = ReadText(entry.path());
        if (!text.ok()) return text.status();
        // Only the name is needed here; the file is parsed fully when first used.
        std::istringstream lines(*text);
        std::string line;
        while (std::getline(lines, line)) {
            std::string_view rest;
            if (Directive(line, "shader", rest) && !rest.empty()) {
                files.push_back({std::string(rest), entry.path()});
                // The first name found is enough, so the rest of the file is not searched.
                break;
            }
        }
    }
    return files;
}

}  // namespace engine::gfx
