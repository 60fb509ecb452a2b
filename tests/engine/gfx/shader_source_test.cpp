// Tests of the shader and compute-program file parser.
#include "engine/gfx/shader_source.h"

#include <gtest/gtest.h>

namespace engine::gfx {
namespace {

// Hands small sources written as string literals to the two parsers and inspects the result,
// without any graphics device. Shader files are split into a vertex and a fragment text plus
// render state, while compute files yield a list of kernels from which KernelProgramText builds
// one program text per kernel. Both parsers report bad input through a status, so a result is
// checked before its value is read.
TEST(ShaderSourceTest, SplitsStagesAndReadsState) {
    auto shader = ParseShaderSource(
            "#shader Test/One\n#blend alpha\n#depth off\n#cull off\nuniform vec4 _Color;\n"
            "#stage vertex\nvoid main() { gl_Position = vec4(0); }\n"
            "#stage fragment\nout vec4 c;\nvoid main() { c = _Color; }\n",
            "one.shader");
    ASSERT_TRUE(shader.ok()) << shader.status().message();
    EXPECT_EQ(shader->name, "Test/One");
    EXPECT_EQ(shader->blend, BlendMode::ALPHA);
    EXPECT_FALSE(shader->depth);
    EXPECT_FALSE(shader->cull);
    // Text ahead of the first #stage line is shared code and has to reach the stage text.
    EXPECT_NE(shader->vertex.find("uniform vec4 _Color;"), std::string::npos);
    EXPECT_NE(shader->vertex.find("gl_Position"), std::string::npos);
    EXPECT_EQ(shader->vertex.find("uniform"), std::string("#line 1\n\n\n\n\n").size())
            << "directive lines stay as empty lines";
    EXPECT_EQ(shader->vertex.find("c = _Color"), std::string::npos);
    EXPECT_NE(shader->fragment.find("c = _Color"), std::string::npos);
    EXPECT_NE(shader->fragment.find("#line 9"), std::string::npos) << "keeps file line numbers";
}

TEST(ShaderSourceTest, RejectsMalformedFiles) {
    // Each text breaks a single rule, so a failure points at the check that is missing. The third
    // has an unknown blend word.
    const char* cases[] = {
            "#stage vertex\n#stage fragment\n",  // no name
            "#shader A\n#stage vertex\n",        // no fragment stage
            "#shader A\n#blend sometimes\n#stage vertex\n#stage fragment\n",
            "#shader A\n#stage vertex\n#stage vertex\n#stage fragment\n",  // repeated stage
    };
    for (const char* text : cases) {
        auto shader = ParseShaderSource(text, "bad.shader");
        EXPECT_FALSE(shader.ok()) << text;
        if (!shader.ok()) {
            EXPECT_EQ(shader.status().code(), StatusCode::INVALID_ARGUMENT);
        }
    }
}

TEST(ShaderSourceTest, ReadsKernelsAndBuildsTheirEntryPoints) {
    auto program = ParseComputeSource(
            "#kernel Fill 8 4\n#kernel Copy 64\nvoid Fill() {}\n"
            "void Copy() {}\n",
            "Test");
    ASSERT_TRUE(program.ok()) << program.status().message();
    ASSERT_EQ(program->kernels.size(), 2u);
    EXPECT_EQ(program->kernels[0].name, "Fill");
    EXPECT_EQ(program->kernels[0].groupX, 8);
    EXPECT_EQ(program->kernels[0].groupY, 4);
    // Group sizes left out of the #kernel line become 1.
    EXPECT_EQ(program->kernels[0].groupZ, 1);
    EXPECT_EQ(program->kernels[1].groupX, 64);
    const std::string text = KernelProgramText(*program, program->kernels[1]);
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test. GLSL wants #version ahead of any other code.
    EXPECT_EQ(text.rfind("#version 430 core\n", 0), 0u);
    // A GLSL program has to start in main, so the chosen kernel's function is renamed to it by a
    // macro.
    EXPECT_NE(text.find("#define Copy main"), std::string::npos);
    EXPECT_NE(text.find("#define KERNEL_Copy 1"), std::string::npos);
    EXPECT_NE(text.find("local_size_x = 64, local_size_y = 1"), std::string::npos);
}

TEST(ShaderSourceTest, RejectsBadKernelLines) {
    // In order: no kernel at all, a name starting with a digit, a group size of zero, one that is
    // too large, one that is not a number, and a name used twice.
    for (const char* text : {"void main() {}\n", "#kernel 9bad\n", "#kernel A 0\n",
                 "#kernel A 2000\n", "#kernel A x\n", "#kernel A\n#kernel A\n"}) {
        EXPECT_FALSE(ParseComputeSource(text, "Bad").ok()) << text;
    }
}

}  // namespace
}  // namespace engine::gfx
