// OpenGL graphics device: creation, the frame loop, the screen and command buffers.
// Each resource kind has its own file (gl_textures, gl_shaders, gl_materials, gl_meshes,
// gl_drawing, gl_compute, gl_buffers, gl_readback); with gl_context these alone call GL.
#include "engine/gfx/gl/gl_device.h"

#include "engine/gfx/gl/gl_device_state.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/log.h"

namespace engine::gfx::gl {

namespace {

// Builds the OpenGL device on top of a context, tears it down, ties it to the frame loop and
// replays recorded command buffers. Create makes the context first, then the shared state, and
// then the built-in resources: an off-screen screen texture when headless, a white texture, a quad
// and a blit program. The state owns the context and the GL objects, so the destructor detaches
// from the loop, makes the context current and releases the objects before the state goes away.
// Pending readbacks are polled from the frame loop's phases while a loop is attached.
constexpr const char* BLIT_VERTEX =
        "#version 430 core\n"
        "layout(location = 0) in vec3 a_position;\n"
        "layout(location = 2) in vec2 a_uv;\n"
        "out vec2 v_uv;\n"
        "void main() { v_uv = a_uv; gl_Position = vec4(a_position.xy, 0.0, 1.0); }\n";
// The sampler's name is looked up again in Create through glGetUniformLocation, so both spellings
// must stay the same.
constexpr const char* BLIT_FRAGMENT =
        "#version 430 core\n"
        "uniform sampler2D _MainTex;\n"
        "in vec2 v_uv;\n"
        "out vec4 fragColor;\n"
        "void main() { fragColor = texture(_MainTex, v_uv); }\n";

}  // namespace

// Deletes the GL objects held by the state and cancels readbacks that have not finished, so
// whoever waits on them gets an answer. GL names mean something only within their context, so the
// caller must make this device's context current first.
void GlDevice::State::Release() {
    for (Readback& readback : readbacks) {
        glDeleteSync(readback.fence);
        glDeleteBuffers(1, &readback.staging);
        readback.completion.SetCancelled();
    }
    readbacks.clear();
    for (auto& [size, buffer] : freeStaging) glDeleteBuffers(1, &buffer);
    freeStaging.clear();
    // The ids are copied first so that the loop does not depend on the texture map staying
    // unchanged while DestroyTexture runs.
    std::vector<std::uint32_t> ids;
    for (auto& [id, texture] : textures) ids.push_back(id);
    for (std::uint32_t id : ids) DestroyTexture(id);
    for (auto& [id, shader] : shaders) glDeleteProgram(shader.program);
    for (auto& [id, mesh] : meshes) {
        glDeleteVertexArrays(1, &mesh.vao);
        glDeleteBuffers(1, &mesh.vbo);
        glDeleteBuffers(1, &mesh.ebo);
    }
    for (auto& [id, compute] : computes) {
        for (Kernel& kernel : compute.kernels) glDeleteProgram(kernel.program);
    }
    for (auto& [id, buffer] : buffers) glDeleteBuffers(1, &buffer.buffer);
    for (auto& [id, fence] : fences) glDeleteSync(fence);
    // Can still be 0 when Create failed before linking the program, since the destructor runs on
    // that path too.
    if (blitProgram) glDeleteProgram(blitProgram);
    if (whiteTexture) glDeleteTextures(1, &whiteTexture);
}

// --- Creation --------------------------------------------------------------------------------

GlDevice::GlDevice(std::unique_ptr<State> state) : state_(std::move(state)) {}

GlDevice::~GlDevice() {
    // The loop's callbacks capture this device, so they must be gone before its state is released.
    DetachFrameLoop();
    // Another device's context may be current on this thread, and the deletes would then hit that
    // context's objects.
    state_->context->MakeCurrent();
    state_->Release();
}

Expected<std::unique_ptr<GlDevice>> GlDevice::Create(const Options& options) {
    // Checked before any context exists, so a bad size opens no window and starts no EGL display.
    if (options.width < 1 || options.height < 1 || options.width > MAX_TEXTURE_SIDE ||
            options.height > MAX_TEXTURE_SIDE) {
        return InvalidArgument("failed to create the graphics device: screen size " +
                std::to_string(options.width) + "x" + std::to_string(options.height));
    }
    auto context = options.window
            ? CreateWindowContext(options.title, options.width, options.height)
            : CreateHeadlessContext();
    if (!context.ok()) return context.status();
    int version = epoxy_gl_version();
    // epoxy encodes the version as ten times the major plus the minor number: 4.3 is 43, and 42 is
    // reported as "4.2". The call needs a current context, which the factories leave behind.
    if (version < 43) {
        return Unsupported("failed to create the graphics device: OpenGL " +
                std::to_string(version / 10) + "." + std::to_string(version % 10) +
                " is older than 4.3");
    }
    auto state = std::make_unique<State>();
    state->context = std::move(context).value();
    // Set before any device method runs, because methods such as DeviceName check the calling
    // thread through AssertMainThread.
    state->owner = std::this_thread::get_id();
    state->shaderFolder = options.shaderFolder;
    state->width = options.width;
    state->height = options.height;
    // From here on the device owns everything, so each early return below destroys it and releases
    // whatever was made so far. Plain new is used because the constructor is private and out of
    // reach for std::make_unique.
    std::unique_ptr<GlDevice> device(new GlDevice(std::move(state)));
    State& s = *device->state_;
    // Setup steps may throw, while Create reports failure through its return value, so exceptions
    // are turned into an Internal status here.
    try {
        // Pixel rows are tightly packed on upload and on read. With GL's default alignment of 4, a
        // row of three one-byte pixels would be taken as 4 bytes long and later rows would shift.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (!s.context->HasWindow()) {
            s.screenTexture = s.CreateTexture(
                    TextureDesc::Target(options.width, options.height, TextureFormat::RGBA8, true));
        }
        glGenTextures(1, &s.whiteTexture);
        glBindTexture(GL_TEXTURE_2D, s.whiteTexture);
        const std::uint8_t white[4] = {255, 255, 255, 255};
        // One immutable level makes the texture complete for sampling, even under GL's default
        // filter, which expects mipmaps.
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
        platform::gfx::MeshData quad;
        // The corners are already in clip space, which the blit vertex stage passes through, so
        // the quad covers the whole viewport. Corner (-1, -1) has uv (0, 0) and (1, 1) has uv (1,
        // 1), so a blit does not flip the image. Both triangles run counter-clockwise.
        quad.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        quad.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        quad.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
        quad.indices = {0, 1, 2, 0, 2, 3};
        s.quadMesh = device->CreateMesh(quad).id;
        auto vertex = CompileStage(GL_VERTEX_SHADER, BLIT_VERTEX, "blit vertex stage");
        if (!vertex.ok()) return vertex.status();
        auto fragment = CompileStage(GL_FRAGMENT_SHADER, BLIT_FRAGMENT, "blit fragment stage");
        if (!fragment.ok()) return fragment.status();
        auto program = LinkProgram({*vertex, *fragment}, "blit program");
        if (!program.ok()) return program.status();
        s.blitProgram = *program;
        s.blitTextureLocation = glGetUniformLocation(s.blitProgram, "_MainTex");
        s.BindActiveTarget();
        glViewport(0, 0, s.TargetWidth(), s.TargetHeight());
        CheckGl("set up the graphics device");
    } catch (const std::exception& error) {
        return Internal(std::string("failed to create the graphics device: ") + error.what());
    }
    platform::LogInfo("graphics device: " + device->DeviceName());
    return device;
}

void GlDevice::AttachFrameLoop(platform::FrameLoop& loop) {
    // Attaching again replaces the earlier loop, so callbacks do not pile up. The loop is kept as
    // a plain pointer and must stay alive until DetachFrameLoop or the destructor has run.
    DetachFrameLoop();
    state_->loop = &loop;
    for (platform::FramePhase phase : {platform::FramePhase::UPDATE,
                 platform::FramePhase::LATE_UPDATE, platform::FramePhase::RENDER,
                 platform::FramePhase::END_OF_FRAME, platform::FramePhase::AFTER_RENDER}) {
        // Polling at five points of the frame lets a readback complete soon after the GPU is done,
        // and the empty check keeps idle frames cheap.
        state_->loopCallbacks.push_back(loop.AddPhaseCallback(phase, [this] {
            if (!state_->readbacks.empty()) PollReadbacks();
        }));
    }
}

void GlDevice::DetachFrameLoop() {
    // Makes a second detach, or one without a loop, do nothing.
    if (!state_->loop) return;
    for (platform::PhaseCallbackId id : state_->loopCallbacks)
        state_->loop->RemovePhaseCallback(id);
    state_->loopCallbacks.clear();
    state_->loop = nullptr;
}

std::string GlDevice::DeviceName() const {
    state_->AssertMainThread();
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return std::string(renderer ? renderer : "?") + " | " + (version ? version : "?");
}

// Searches the driver's renderer string for known names, so "llvmpipe (LLVM, 256 bits)" counts as
// software. A missing string gives false.
bool GlDevice::RastersInSoftware() const {
    state_->AssertMainThread();
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!renderer) return false;
    const std::string_view name(renderer);
    // Mesa's CPU drivers.
    for (std::string_view cpu : {"llvmpipe", "softpipe", "swrast"}) {
        if (name.find(cpu) != std::string_view::npos) return true;
    }
    return false;
}

int GlDevice::ScreenWidth() const {
    // A window can be resized, so its current drawable size is asked for. Headless, the size given
    // to Create holds for the device's lifetime.
    return state_->context->HasWindow() ? state_->context->Width() : state_->width;
}
int GlDevice::ScreenHeight() const {
    return state_->context->HasWindow() ? state_->context->Height() : state_->height;
}

// Runs the commands in recorded order through the device's own public methods, so each behaves
// like a direct call. If one throws, the earlier ones have already taken effect and the later ones
// do not run.
void GlDevice::Execute(const platform::gfx::CommandBuffer& commands) {
    state_->AssertMainThread();
    using CB = platform::gfx::CommandBuffer;
    for (const CB::Command& command : commands.commands()) {
        std::visit(
                [this](const auto& c) {
                    using T = std::decay_t<decltype(c)>;
                    if constexpr (std::is_same_v<T, CB::SetTarget>) {
                        SetRenderTarget(c.target);
                    } else if constexpr (std::is_same_v<T, CB::ClearTarget>) {
                        Clear(c.color, c.clearColor, c.clearDepth);
                    } else if constexpr (std::is_same_v<T, CB::BlitTexture>) {
                        Blit(c.source, c.destination, c.material);
                    } else if constexpr (std::is_same_v<T, CB::Draw>) {
                        DrawMesh(c.mesh, c.material, c.world, c.view, c.projection);
                    } else if constexpr (std::is_same_v<T, CB::Dispatch>) {
                        Dispatch(c.program, c.kernel, c.x, c.y, c.z);
                    } else {
                        // The remaining case is a buffer upload. A new command type needs its own
                        // branch above, or it ends up here and fails to compile unless it has the
                        // same fields.
                        SetBufferData(c.buffer, c.bytes, c.offset);
                    }
                },
                command);
    }
}

void GlDevice::Present() {
    state_->AssertMainThread();
    if (state_->context->HasWindow()) state_->context->SwapBuffers();
}

void GlDevice::MakeCurrent() {
    state_->AssertMainThread();
    state_->context->MakeCurrent();
}

void GlDevice::Finish() {
    state_->AssertMainThread();
    // Blocks the calling thread until the GPU is idle, so calling it every frame would stall
    // rendering.
    glFinish();
}

}  // namespace engine::gfx::gl
