// A recorded list of GPU commands that the graphics device executes in one go.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/gfx/graphics_types.h"

namespace platform::gfx {

/// Commands recorded now and executed later, in order, by `GraphicsDevice::Execute`. Recording
/// touches no GPU state, so any thread may record; handles must stay alive until execution.
///
///     platform::gfx::CommandBuffer commands;
///     commands.SetRenderTarget(target);
///     commands.Clear(platform::Color(0, 0, 0, 1));
///     commands.DispatchCompute(program, kernel, 32, 32, 1);
///     device.Execute(commands);
///     auto fence = device.CreateFence();
class CommandBuffer {
public:
    struct SetTarget {
        TextureHandle target;
    };
    struct ClearTarget {
        Color color;
        bool clearColor = true;
        bool clearDepth = true;
    };
    struct BlitTexture {
        TextureHandle source;
        TextureHandle destination;
        MaterialHandle material;
    };
    struct Draw {
        MeshHandle mesh;
        MaterialHandle material;
        Matrix4x4 world;
        Matrix4x4 view;
        Matrix4x4 projection;
    };
    struct Dispatch {
        ComputeProgramHandle program;
        int kernel;
        int x;
        int y;
        int z;
    };
    struct SetBuffer {
        GpuBufferHandle buffer;
        std::vector<std::byte> bytes;
        std::size_t offset;
    };
    using Command = std::variant<SetTarget, ClearTarget, BlitTexture, Draw, Dispatch, SetBuffer>;

    void SetRenderTarget(TextureHandle target) { commands_.push_back(SetTarget{target}); }
    void Clear(Color color, bool clearColor = true, bool clearDepth = true) {
        commands_.push_back(ClearTarget{color, clearColor, clearDepth});
    }
    void Blit(TextureHandle source, TextureHandle destination, MaterialHandle material = {}) {
        commands_.push_back(BlitTexture{source, destination, material});
    }
    void DrawMesh(MeshHandle mesh, MaterialHandle material, const Matrix4x4& world,
            const Matrix4x4& view, const Matrix4x4& projection) {
        commands_.push_back(Draw{mesh, material, world, view, projection});
    }
    void DispatchCompute(ComputeProgramHandle program, int kernel, int x, int y, int z) {
        commands_.push_back(Dispatch{program, kernel, x, y, z});
    }
    void SetBufferData(
            GpuBufferHandle buffer, std::vector<std::byte> bytes, std::size_t offset = 0) {
        commands_.push_back(SetBuffer{buffer, std::move(bytes), offset});
    }

    const std::vector<Command>& commands() const { return commands_; }
    bool empty() const { return commands_.empty(); }
    void Reset() { commands_.clear(); }

private:
    std::vector<Command> commands_;
};

}  // namespace platform::gfx
