// Tests of the OpenGL graphics device on a headless context.
#include "engine/gfx/gl/gl_device.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "platform/gfx/unique_handles.h"
#include "tests/engine/gfx/headless_device.h"

namespace engine::gfx::gl {
namespace {

using namespace platform::gfx;
using platform::Color;

// Runs the OpenGL device against a real driver and judges it by the pixels and buffer contents
// read back. The plain tests share one device through this helper and call it afresh each time, so
// its context is current for every step. The two fixtures instead write shader sources into a
// temporary folder and build a private 16 by 16 device that loads from it. Objects on the shared
// device outlive a test, so the tests destroy or release what they make and put back state such as
// the lighting and the active target.
GlDevice& Device() {
    GlDevice& device = *testsupport::SharedHeadlessDevice().device;
    device.MakeCurrent();  // other tests make devices of their own
    return device;
}

template <typename T>
std::vector<T> As(const std::vector<std::byte>& bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

// Returns a view of the vector's own storage, so the vector must stay alive and keep its size
// while the span is in use.
template <typename T>
std::span<const std::byte> Bytes(const std::vector<T>& values) {
    return std::as_bytes(std::span(values));
}

// One RGBA8 pixel of a picture read back from the device.
std::array<int, 4> PixelAt(const std::vector<std::byte>& pixels, int width, int x, int y) {
    // Rows are tightly packed with 4 bytes per pixel: in a picture 4 wide, x 3 and y 1 give (1 * 4
    // + 3) * 4 = 28. Row 0 is the bottom row.
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {static_cast<int>(pixels[i]), static_cast<int>(pixels[i + 1]),
            static_cast<int>(pixels[i + 2]), static_cast<int>(pixels[i + 3])};
}

TEST(GlDeviceTest, ReportsTheDriver) {
    SKIP_IF_NO_GPU();
    // The name depends on the driver, so only the separator inside it is checked.
    EXPECT_NE(Device().DeviceName().find('|'), std::string::npos);
    EXPECT_EQ(Device().ScreenWidth(), 320);
    EXPECT_EQ(Device().ScreenHeight(), 240);
}

TEST(GlDeviceTest, PixelsRoundTripInEveryFormat) {
    SKIP_IF_NO_GPU();
    for (TextureFormat format : {TextureFormat::RGBA8, TextureFormat::RGB8, TextureFormat::R8,
                 TextureFormat::RGBA_FLOAT, TextureFormat::R_FLOAT}) {
        SCOPED_TRACE(TextureFormatName(format));
        // An odd width checks that rows are tightly packed.
        const TextureDesc desc = TextureDesc::Texture(5, 3, format);
        // An RGB8 row is 15 bytes here, but OpenGL aligns rows to 4 bytes by default. With that
        // setting the second row would start at byte 16 and the pixels would no longer match.
        std::vector<std::byte> pixels(desc.ByteSize());
        // Float formats get real numbers, because arbitrary bytes could form NaNs that need not
        // survive a transfer bit for bit. Multiples of 0.25 are exact in binary, so the bytes can
        // be compared directly.
        if (format == TextureFormat::RGBA_FLOAT || format == TextureFormat::R_FLOAT) {
            std::vector<float> values(pixels.size() / 4);
            for (size_t i = 0; i < values.size(); ++i) values[i] = 0.25f * static_cast<float>(i);
            std::memcpy(pixels.data(), values.data(), pixels.size());
        } else {
            // Stepping by 7 modulo 256 does not repeat a value within 256 bytes, and the largest
            // picture here has 60, so a swapped or shifted byte shows up.
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::byte(i * 7 % 256);
        }
        TextureHandle texture = Device().CreateTexture(desc);
        EXPECT_EQ(Device().ReadPixels(texture), std::vector<std::byte>(desc.ByteSize()))
                << "a new texture is zero";
        Device().WritePixels(texture, pixels);
        EXPECT_EQ(Device().ReadPixels(texture), pixels);
        Device().DestroyTexture(texture);
    }
}

TEST(GlDeviceTest, WritesARectangleOfPixels) {
    SKIP_IF_NO_GPU();
    TextureHandle texture = Device().CreateTexture(TextureDesc::Texture(4, 4, TextureFormat::R8));
    const std::vector<std::byte> patch(4, std::byte{200});
    // The rectangle is x, y, width, height: it covers columns 1 and 2 of rows 2 and 3, which takes
    // exactly the 4 bytes of the patch.
    Device().WritePixels(texture, RectInt{1, 2, 2, 2}, patch);
    const std::vector<std::byte> pixels = Device().ReadPixels(texture);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const bool inside = x >= 1 && x <= 2 && y >= 2;
            EXPECT_EQ(static_cast<int>(pixels[static_cast<size_t>(y * 4 + x)]), inside ? 200 : 0)
                    << x << "," << y;
        }
    }
    // The patch has the right size, but 3 + 2 = 5 runs past the width of 4. The write is refused,
    // not clipped.
    EXPECT_THROW(Device().WritePixels(texture, RectInt{3, 3, 2, 2}, patch), std::invalid_argument);
    Device().DestroyTexture(texture);
}

TEST(GlDeviceTest, RejectsBadTexturesAndHandles) {
    SKIP_IF_NO_GPU();
    EXPECT_THROW(Device().CreateTexture(TextureDesc::Texture(0, 4)), std::invalid_argument);
    // Depth belongs to render targets, so asking for it on a plain texture is an error.
    TextureDesc depthWithoutTarget = TextureDesc::Texture(4, 4);
    depthWithoutTarget.depth = true;
    EXPECT_THROW(Device().CreateTexture(depthWithoutTarget), std::invalid_argument);
    TextureHandle texture = Device().CreateTexture(TextureDesc::Texture(2, 2));
    // A 2 by 2 RGBA8 texture needs 16 bytes. Requiring the exact size keeps the upload from
    // reading past the end of the caller's data.
    EXPECT_THROW(Device().WritePixels(texture, std::vector<std::byte>(3)), std::invalid_argument);
    EXPECT_THROW(Device().SetRenderTarget(texture), std::invalid_argument) << "not a target";
    Device().DestroyTexture(texture);
    EXPECT_THROW(Device().ReadPixels(texture), std::invalid_argument) << "destroyed";
    EXPECT_THROW(Device().ReadPixels(TextureHandle(123456)), std::invalid_argument);
}

TEST(GlDeviceTest, ClearsTargetsIncludingMultisampledOnes) {
    SKIP_IF_NO_GPU();
    // OpenGL cannot read pixels directly from a multisampled framebuffer, so the case with 4
    // samples passes only if the samples are resolved before ReadPixels returns.
    for (int samples : {1, 4}) {
        TextureDesc desc = TextureDesc::Target(8, 8, TextureFormat::RGBA8, true);
        desc.samples = samples;
        TextureHandle target = Device().CreateTexture(desc);
        Device().SetRenderTarget(target);
        Device().Clear(Color(1.0f, 0.5f, 0.0f, 1.0f));
        Device().SetRenderTarget({});
        const auto pixels = Device().ReadPixels(target);
        const auto p = PixelAt(pixels, 8, 3, 5);
        EXPECT_EQ(p[0], 255) << samples;
        // 0.5 * 255 is 127.5, which a driver may store as 127 or 128.
        EXPECT_NEAR(p[1], 128, 1) << samples;
        EXPECT_EQ(p[2], 0) << samples;
        Device().DestroyTexture(target);
    }
}

TEST(GlDeviceTest, BlitsPlainAndThroughAMaterial) {
    SKIP_IF_NO_GPU();
    TextureDesc sourceDesc = TextureDesc::Texture(2, 2);
    // Point sampling turns each source texel into an unblended 2 by 2 block of the 4 by 4 target,
    // so exact colours can be expected.
    sourceDesc.filter = FilterMode::POINT;
    TextureHandle source = Device().CreateTexture(sourceDesc);
    const std::vector<std::uint8_t> colors = {255, 0, 0, 255, 0, 255, 0, 255,  // bottom row
            0, 0, 255, 255, 255, 255, 255, 255};                               // top row
    Device().WritePixels(source, Bytes(colors));
    TextureHandle target = Device().CreateTexture(TextureDesc::Target(4, 4));
    Device().Blit(source, target);
    auto pixels = Device().ReadPixels(target);
    // The bottom row of the source lands in row 0 of the target, which shows that the blit does
    // not flip the picture.
    EXPECT_EQ(PixelAt(pixels, 4, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(PixelAt(pixels, 4, 3, 0), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(PixelAt(pixels, 4, 0, 3), (std::array<int, 4>{0, 0, 255, 255}));

    MaterialHandle tint = Device().CreateMaterial(Device().FindShader("Unlit/Texture"));
    Device().SetMaterialColor(tint, "_Color", Color(0.5f, 1.0f, 1.0f, 1.0f));
    Device().Blit(source, target, tint);
    pixels = Device().ReadPixels(target);
    // The shader multiplies texture and tint: white times 0.5 red gives about 128, while green
    // stays at 255.
    EXPECT_NEAR(PixelAt(pixels, 4, 3, 3)[0], 128, 1) << "white tinted by half red";
    EXPECT_EQ(PixelAt(pixels, 4, 3, 3)[1], 255);
    // Blitting through a material stores the source as its _MainTex, and the material still refers
    // to it afterwards.
    EXPECT_EQ(Device().GetMaterialTexture(tint, "_MainTex"), source);
    EXPECT_FALSE(Device().ActiveRenderTarget().valid()) << "blit keeps the active target";
    Device().DestroyMaterial(tint);
    Device().DestroyTexture(source);
    Device().DestroyTexture(target);
}

TEST(GlDeviceTest, CopiesARectangleOfTheActiveTarget) {
    SKIP_IF_NO_GPU();
    TextureHandle target = Device().CreateTexture(TextureDesc::Target(8, 8));
    Device().SetRenderTarget(target);
    Device().Clear(Color(0.0f, 0.0f, 1.0f, 1.0f));
    TextureHandle grab = Device().CreateTexture(TextureDesc::Texture(4, 4));
    // Copies pixels 2 to 3 of the active target to pixels 1 to 2 of the texture. The border of the
    // texture keeps the zeros it was created with, which the corner checks below rely on.
    Device().CopyActiveTargetRect(RectInt{2, 2, 2, 2}, grab, 1, 1);
    // 6 + 4 = 10 runs past the 8 pixel target, so the copy is refused.
    EXPECT_THROW(Device().CopyActiveTargetRect(RectInt{6, 6, 4, 4}, grab), std::invalid_argument);
    Device().SetRenderTarget({});
    const auto pixels = Device().ReadPixels(grab);
    EXPECT_EQ(PixelAt(pixels, 4, 1, 1), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt(pixels, 4, 2, 2), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt(pixels, 4, 0, 0), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(PixelAt(pixels, 4, 3, 3), (std::array<int, 4>{0, 0, 0, 0}));
    Device().DestroyTexture(grab);
    Device().DestroyTexture(target);
}

TEST(GlDeviceTest, FindsTheBuiltInShadersByName) {
    SKIP_IF_NO_GPU();
    for (const char* name : {"Standard", "Unlit/Texture", "Unlit/Color", "Internal/VertexColor",
                 "Hidden/TextureResize"}) {
        ShaderHandle shader = Device().FindShader(name);
        EXPECT_EQ(Device().ShaderName(shader), name);
        EXPECT_EQ(Device().FindShader(name), shader) << "compiled once";
    }
    // The text of the error is checked too, since it has to name the shader that was asked for, so
    // the exception is caught by hand.
    try {
        Device().FindShader("No/Such");
        FAIL() << "expected an error";
    } catch (const GraphicsError& error) {
        EXPECT_NE(std::string(error.what()).find("No/Such"), std::string::npos);
    }
}

// Gives each test a device whose shader folder holds one broken graphics shader and one broken
// compute program. The device is private, so the broken sources never reach the shared one.
class BrokenShaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_IF_NO_GPU();
        folder_ = std::filesystem::temp_directory_path() /
                ("orbisnap_shaders_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // The vertex stage uses the undeclared name nope, which the driver should quote in its
        // log. Tests ask for "Broken", the name on the #shader line, not the lower-case file name.
        std::ofstream(folder_ / "broken.shader")
                << "#shader Broken\n#stage vertex\nvoid main() { gl_Position = nope; }\n"
                   "#stage fragment\nout vec4 c;\nvoid main() { c = vec4(1); }\n";
        std::ofstream(folder_ / "Broken.comp") << "#kernel Run 1\nvoid Run() { undefined(); }\n";
        GlDevice::Options options;
        options.shaderFolder = folder_;
        options.width = 16;
        options.height = 16;
        auto device = GlDevice::Create(options);
        // Creation must succeed although the sources are broken: the errors are expected later,
        // when a shader is looked up or a program loaded.
        ASSERT_TRUE(device.ok()) << device.status().message();
        device_ = std::move(device).value();
    }
    void TearDown() override {
        // GoogleTest also calls TearDown after a skipped SetUp, when device_ is still null, and
        // resetting a null pointer does nothing.
        device_.reset();
        std::filesystem::remove_all(folder_);
    }
    std::filesystem::path folder_;
    std::unique_ptr<GlDevice> device_;
};

TEST_F(BrokenShaderTest, CompileErrorsCarryTheDriverLog) {
    try {
        device_->FindShader("Broken");
        FAIL() << "expected an error";
    } catch (const GraphicsError& error) {
        const std::string what = error.what();
        // The message must name the failing stage as well as carry the driver's text, since one
        // shader source holds several stages.
        EXPECT_NE(what.find("vertex stage"), std::string::npos) << what;
        EXPECT_NE(what.find("nope"), std::string::npos) << "driver log: " << what;
    }
    try {
        device_->LoadComputeProgram("Broken");
        FAIL() << "expected an error";
    } catch (const GraphicsError& error) {
        EXPECT_NE(std::string(error.what()).find("undefined"), std::string::npos) << error.what();
    }
    // A program that does not exist and a name that leads out of the shader folder both end in a
    // GraphicsError.
    EXPECT_THROW(device_->LoadComputeProgram("Missing"), GraphicsError);
    EXPECT_THROW(device_->LoadComputeProgram("../etc/passwd"), GraphicsError);
}

// Gives each test a private device and a loaded compute program with two kernels: one fills a
// buffer from uniforms, the other writes each pixel's own coordinates into an image. Objects the
// tests leave behind go away with the device.
class ComputeTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_IF_NO_GPU();
        folder_ = std::filesystem::temp_directory_path() /
                ("orbisnap_compute_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // Each #kernel line gives a function name and its work group size, 64 or 8 by 8. The
        // std430 layout packs floats 4 bytes apart, matching a std::vector<float>, so buffers can
        // be copied without conversion.
        std::ofstream(folder_ / "Pattern.comp")
                << "#kernel FillBuffer 64\n#kernel FillImage 8 8\n"
                   "uniform int _Count;\nuniform float _Scale;\nuniform vec4 _Offset;\n"
                   "layout(std430) buffer _Values { float values[]; };\n"
                   "layout(rgba8) uniform writeonly highp image2D _Output;\n"
                   "void FillBuffer() {\n"
                   "  int i = int(gl_GlobalInvocationID.x);\n"
                   "  if (i < _Count) values[i] = float(i) * _Scale + _Offset.y;\n"
                   "}\n"
                   "void FillImage() {\n"
                   "  ivec2 p = ivec2(gl_GlobalInvocationID.xy);\n"
                   "  imageStore(_Output, p, vec4(float(p.x) / 255.0, float(p.y) / 255.0, 0, 1));\n"
                   "}\n";
        GlDevice::Options options;
        options.shaderFolder = folder_;
        options.width = 16;
        options.height = 16;
        auto device = GlDevice::Create(options);
        ASSERT_TRUE(device.ok()) << device.status().message();
        device_ = std::move(device).value();
        // The load compiles the source, so a mistake in the text above throws here and fails the
        // setup instead of each test body.
        program_ = device_->LoadComputeProgram("Pattern");
    }
    void TearDown() override {
        device_.reset();
        std::filesystem::remove_all(folder_);
    }
    std::filesystem::path folder_;
    std::unique_ptr<GlDevice> device_;
    ComputeProgramHandle program_;
};

TEST_F(ComputeTest, FindsKernelsByNameAndIndex) {
    EXPECT_EQ(device_->KernelCount(program_), 2);
    // Kernels are numbered from 0 in the order of their #kernel lines, so FillImage is 1.
    // HasKernel answers false for an unknown name, while FindKernel throws.
    EXPECT_EQ(device_->FindKernel(program_, "FillImage"), 1);
    EXPECT_TRUE(device_->HasKernel(program_, "FillBuffer"));
    EXPECT_FALSE(device_->HasKernel(program_, "Nope"));
    EXPECT_THROW(device_->FindKernel(program_, "Nope"), GraphicsError);
    // The #kernel line gives only 8 8, and the size left out counts as 1.
    EXPECT_EQ(device_->KernelThreadGroupSize(program_, 1), glm::ivec3(8, 8, 1));
    EXPECT_EQ(device_->LoadComputeProgram("Pattern"), program_) << "loaded once";
}

TEST_F(ComputeTest, KernelWritesAPatternIntoABuffer) {
    const int count = 1000;
    GpuBufferHandle buffer = device_->CreateBuffer(count, sizeof(float));
    const int kernel = device_->FindKernel(program_, "FillBuffer");
    // Uniform values are set for the whole program, while buffers and textures are bound for one
    // kernel, which is why only those calls take the kernel index.
    device_->SetInt(program_, "_Count", count);
    device_->SetFloat(program_, "_Scale", 0.5f);
    device_->SetVector(program_, "_Offset", platform::Vector4(0.0f, 3.0f, 0.0f, 0.0f));
    EXPECT_THROW(device_->Dispatch(program_, kernel, 0, 1, 1), std::invalid_argument);
    device_->SetBuffer(program_, kernel, "_Values", buffer);
    // Rounds up to whole groups: (1000 + 63) / 64 = 16 groups run 1024 invocations. The last 24
    // fail the i < _Count test in the kernel and write nothing.
    device_->Dispatch(program_, kernel, (count + 63) / 64, 1, 1);
    std::vector<float> values(count);
    device_->GetBufferData(buffer, std::as_writable_bytes(std::span(values)));
    // The kernel computes i * _Scale + _Offset.y, so index 10 holds 10 * 0.5 + 3 = 8.
    for (int i = 0; i < count; ++i) ASSERT_FLOAT_EQ(values[i], i * 0.5f + 3.0f) << i;

    // The asynchronous readback lands the same values once the GPU is done.
    std::vector<float> later(count, -1.0f);
    platform::Completion<void> done =
            device_->ReadbackAsync(buffer, std::as_writable_bytes(std::span(later)));
    // Overwriting with zeros before the readback is collected shows that it delivers the contents
    // from the time of the request.
    device_->SetBufferData(buffer, std::vector<std::byte>(count * sizeof(float)));
    // Finish blocks until the GPU has done its queued work, so a single poll has to be enough to
    // complete the readback.
    device_->Finish();
    EXPECT_EQ(device_->PollReadbacks(), 0);
    EXPECT_TRUE(done.IsDone());
    EXPECT_EQ(later, values) << "copied before the buffer was overwritten";
    device_->DestroyBuffer(buffer);
}

TEST_F(ComputeTest, KernelWritesARandomWriteTexture) {
    TextureDesc desc = TextureDesc::Target(16, 8);
    desc.randomWrite = true;
    TextureHandle image = device_->CreateTexture(desc);
    const int kernel = device_->FindKernel(program_, "FillImage");
    device_->SetTexture(program_, kernel, "_Output", image);
    // Two groups of 8 by 8 side by side cover the 16 by 8 image exactly.
    device_->Dispatch(program_, kernel, 2, 1, 1);
    const auto pixels = device_->ReadPixels(image);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            const auto p = PixelAt(pixels, 16, x, y);
            // The kernel stores x / 255, which an 8-bit channel turns back into the whole number
            // x, so coordinates can be compared exactly.
            ASSERT_EQ(p[0], x);
            ASSERT_EQ(p[1], y);
        }
    }
    std::vector<std::byte> async(desc.ByteSize());
    auto done = device_->ReadbackAsync(image, async);
    device_->Finish();
    device_->PollReadbacks();
    EXPECT_TRUE(done.IsDone());
    EXPECT_EQ(async, pixels);
}

TEST_F(ComputeTest, CommandBuffersRunInOrderAndFencesPass) {
    GpuBufferHandle buffer = device_->CreateBuffer(64, sizeof(float));
    const int kernel = device_->FindKernel(program_, "FillBuffer");
    device_->SetBuffer(program_, kernel, "_Values", buffer);
    // One group runs 64 invocations but only the first 32 write, so the upper half shows what was
    // in the buffer before the dispatch.
    device_->SetInt(program_, "_Count", 32);
    device_->SetFloat(program_, "_Scale", 1.0f);
    device_->SetVector(program_, "_Offset", platform::Vector4(0.0f));
    CommandBuffer commands;
    std::vector<float> sevens(64, 7.0f);
    // These calls only record work, and nothing runs until Execute. Both Bytes calls view the same
    // vector, so the two iterators form one valid range.
    commands.SetBufferData(
            buffer, std::vector<std::byte>(Bytes(sevens).begin(), Bytes(sevens).end()));
    commands.DispatchCompute(program_, kernel, 1, 1, 1);
    device_->Execute(commands);
    FenceHandle fence = device_->CreateFence();
    device_->WaitFence(fence);
    EXPECT_TRUE(device_->IsFencePassed(fence));
    device_->DestroyFence(fence);
    std::vector<float> values(64);
    device_->GetBufferData(buffer, std::as_writable_bytes(std::span(values)));
    // In the reverse order the upload would have replaced this value with 7.
    EXPECT_FLOAT_EQ(values[31], 31.0f) << "the dispatch ran after the upload";
    EXPECT_FLOAT_EQ(values[32], 7.0f);
    device_->DestroyBuffer(buffer);
}

TEST(GlDeviceTest, CameraRendersItsLayersWithDepth) {
    SKIP_IF_NO_GPU();
    MeshData quad;
    // The corners run counter-clockwise as seen from positive z, which is what makes the computed
    // normals point along positive z.
    quad.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    quad.indices = {0, 1, 2, 0, 2, 3};
    quad.RecalculateNormals();
    quad.RecalculateBounds();
    EXPECT_EQ(quad.normals[0], platform::Vector3(0, 0, 1));
    // Extents are half sizes: the quad spans -1 to 1 in x and y, which gives 1, and it is flat in
    // z.
    EXPECT_EQ(quad.bounds.extents, platform::Vector3(1, 1, 0));
    MeshHandle mesh = Device().CreateMesh(quad);
    MaterialHandle red = Device().CreateMaterial(Device().FindShader("Unlit/Color"));
    Device().SetMaterialColor(red, "_Color", Color(1, 0, 0, 1));
    // The copy has its own properties: giving it another colour must leave the original red.
    MaterialHandle green = Device().CopyMaterial(red);
    Device().SetMaterialColor(green, "_Color", Color(0, 1, 0, 1));

    TextureHandle target =
            Device().CreateTexture(TextureDesc::Target(32, 32, TextureFormat::RGBA8, true));
    Camera camera;
    // The eye is at z 5, so the green quad at z 1 is 4 units away and the red one at z 0 is 5
    // units away.
    camera.view = glm::lookAt(platform::Vector3(0, 0, 5), platform::Vector3(0), {0, 1, 0});
    camera.projection = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 100.0f);
    camera.target = target;
    camera.clearColor = Color(0, 0, 0, 1);
    // Bit 3 selects layer 3 only. The item on layer 4 is the nearest of all, so without culling it
    // would turn the centre red.
    camera.cullingMask = 1u << 3;
    // Green is nearer but drawn first: the depth test keeps it over red.
    const DrawItem items[] = {
            {mesh, green, glm::translate(platform::Matrix4x4(1), {0, 0, 1}), 3},
            {mesh, red, platform::Matrix4x4(1), 3},
            {mesh, red, glm::translate(platform::Matrix4x4(1), {0, 0, 2}), 4},  // culled layer
    };
    Device().RenderCamera(camera, items);
    auto pixels = Device().ReadPixels(target);
    EXPECT_EQ(PixelAt(pixels, 32, 16, 16), (std::array<int, 4>{0, 255, 0, 255}));
    // At distance 4 the view reaches 4 * tan(30 degrees), about 2.3 units, to each side. The quad
    // reaches only 1, so the corner keeps the clear colour.
    EXPECT_EQ(PixelAt(pixels, 32, 0, 0), (std::array<int, 4>{0, 0, 0, 255})) << "cleared";

    Device().DestroyMaterial(green);
    Device().DestroyMaterial(red);
    Device().DestroyMesh(mesh);
    Device().DestroyTexture(target);
}

TEST(GlDeviceTest, StandardShaderLightsSurfacesFacingTheLight) {
    SKIP_IF_NO_GPU();
    MeshData quad;
    quad.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    quad.indices = {0, 1, 2, 0, 2, 3};
    quad.RecalculateNormals();
    MeshHandle mesh = Device().CreateMesh(quad);
    MaterialHandle lit = Device().CreateMaterial(Device().FindShader("Standard"));
    TextureHandle target =
            Device().CreateTexture(TextureDesc::Target(8, 8, TextureFormat::RGBA8, true));
    Camera camera;
    camera.view = glm::lookAt(platform::Vector3(0, 0, 3), platform::Vector3(0), {0, 1, 0});
    camera.projection = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 10.0f);
    camera.target = target;
    const DrawItem item{mesh, lit, platform::Matrix4x4(1), 0};
    int brightness[2];
    for (int i = 0; i < 2; ++i) {
        Lighting lighting;
        // The direction is the way the light travels: toward negative z it strikes the front of
        // the quad, whose normal points to positive z, and the other way it comes from behind.
        lighting.direction = i == 0 ? platform::Vector3(0, 0, -1) : platform::Vector3(0, 0, 1);
        lighting.ambient = Color(0.2f, 0.2f, 0.2f, 1);
        Device().SetLighting(lighting);
        Device().RenderCamera(camera, std::span(&item, 1));
        brightness[i] = PixelAt(Device().ReadPixels(target), 8, 4, 4)[0];
    }
    EXPECT_GT(brightness[0], 240) << "lit from the front";
    // A surface turned away from the light keeps only the ambient part, 0.2 * 255 = 51.
    EXPECT_NEAR(brightness[1], 51, 2) << "only ambient from behind";
    // Lighting is state of the shared device, so the defaults are put back for later tests.
    Device().SetLighting({});
    Device().DestroyMaterial(lit);
    Device().DestroyMesh(mesh);
    Device().DestroyTexture(target);
}

TEST(GlDeviceTest, SkinnedMeshesFollowTheirJointsAndPlainOnesIgnoreThem) {
    SKIP_IF_NO_GPU();
    MeshData quad;
    quad.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    quad.indices = {0, 1, 2, 0, 2, 3};
    // Built before joints and weights are filled in, so the two meshes differ in nothing but their
    // skinning data.
    MeshHandle plain = Device().CreateMesh(quad);
    // Every vertex follows joint 1 with full weight. The other three slots name joint 0 but have
    // weight 0, so they add nothing.
    quad.joints.assign(4, platform::Vector4(1, 0, 0, 0));
    quad.weights.assign(4, platform::Vector4(1, 0, 0, 0));
    MeshHandle skinned = Device().CreateMesh(quad);
    MaterialHandle lit = Device().CreateMaterial(Device().FindShader("Standard"));
    TextureHandle target = Device().CreateTexture(TextureDesc::Target(8, 8));
    const platform::Matrix4x4 view =
            glm::lookAt(platform::Vector3(0, 0, 3), platform::Vector3(0), {0, 1, 0});
    const platform::Matrix4x4 projection = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 10.0f);
    // Joint 1 moves the quad far off to the side; joint 0 would leave it.
    const platform::Matrix4x4 joints[2] = {
            platform::Matrix4x4(1), glm::translate(platform::Matrix4x4(1), {50, 0, 0})};
    // Draws the mesh over black with the same joint matrices each time and reports whether the
    // centre pixel was touched. The plain mesh must stay in place although it is given those
    // matrices too.
    auto centreCovered = [&](MeshHandle mesh) {
        Device().SetRenderTarget(target);
        Device().Clear(Color(0, 0, 0, 1));
        Device().DrawSkinnedMesh(mesh, lit, platform::Matrix4x4(1), view, projection, joints);
        Device().SetRenderTarget({});
        return PixelAt(Device().ReadPixels(target), 8, 4, 4)[0] > 0;
    };
    EXPECT_FALSE(centreCovered(skinned));
    EXPECT_TRUE(centreCovered(plain));

    MeshData bad = quad;
    // Joint indices start at 0, so MAX_SKIN_JOINTS itself is the first one out of range.
    bad.joints[2] = platform::Vector4(platform::gfx::MAX_SKIN_JOINTS, 0, 0, 0);
    EXPECT_THROW(Device().CreateMesh(bad), std::invalid_argument);
    // Any ordered comparison with NaN is false, so a check written only as "index too large" would
    // let this through.
    bad.joints[2] = platform::Vector4(std::nanf(""), 0, 0, 0);
    EXPECT_THROW(Device().CreateMesh(bad), std::invalid_argument);
    // Starts again from the good mesh, so that the missing weights are the only reason for the
    // refusal.
    bad = quad;
    bad.weights.clear();
    EXPECT_THROW(Device().CreateMesh(bad), std::invalid_argument);
    Device().DestroyMaterial(lit);
    Device().DestroyMesh(plain);
    Device().DestroyMesh(skinned);
    Device().DestroyTexture(target);
}

TEST(GlDeviceTest, TemporaryTargetsAreReused) {
    SKIP_IF_NO_GPU();
    const TextureDesc desc = TextureDesc::Target(16, 16);
    TextureHandle first = Device().GetTemporary(desc);
    TextureHandle second = Device().GetTemporary(desc);
    // A temporary still in use must not be handed out again, even for an identical description.
    EXPECT_NE(first, second);
    Device().ReleaseTemporary(first);
    // After its release, the same texture comes back for an equal description instead of a new one
    // being made.
    EXPECT_EQ(Device().GetTemporary(desc), first);
    Device().ReleaseTemporary(first);
    Device().ReleaseTemporary(second);
    // The device tracks which temporaries are out, so a second release is an error. Otherwise one
    // texture could be lent to two users at once.
    EXPECT_THROW(Device().ReleaseTemporary(second), std::invalid_argument);
}

TEST(GlDeviceTest, UniqueHandlesReleaseOnceWhenTheyDie) {
    SKIP_IF_NO_GPU();
    TextureHandle raw;
    {
        UniqueTexture owner(Device(), Device().CreateTexture(TextureDesc::Texture(2, 2)));
        // A plain copy of the handle owns nothing. It is kept to ask about the texture after its
        // owner has gone.
        raw = owner.get();
        UniqueTexture moved = std::move(owner);
        // A move empties the source, so only the new owner destroys the texture when the scope
        // ends.
        EXPECT_FALSE(owner.valid());
        EXPECT_EQ(moved.get(), raw);
        EXPECT_EQ(Device().GetTextureDesc(raw).width, 2);
    }
    EXPECT_THROW(Device().GetTextureDesc(raw), std::invalid_argument) << "released";
}

TEST(GlDeviceTest, CallsOffTheMainThreadAreRefused) {
    SKIP_IF_NO_GPU();
    // This style starts the test program again for the death check instead of only forking it,
    // which matters when other threads may already be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so its abort does not end the test run. Device()
    // itself calls MakeCurrent, which makes that the first device call on the wrong thread.
    EXPECT_DEATH(std::thread([] { Device().GetTextureDesc(TextureHandle(0)); }).join(),
            "off the main thread");
}

}  // namespace
}  // namespace engine::gfx::gl
