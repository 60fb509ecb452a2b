// The whole graphics device: the render, compute and readback sides together, and command
// buffers that mix them.
#pragma once

#include "platform/gfx/command_buffer.h"
#include "platform/gfx/compute_device.h"
#include "platform/gfx/readback_device.h"
#include "platform/gfx/render_device.h"

namespace platform::gfx {

/// The renderer and GPU compute device of the engine. Composition roots hold it whole; a
/// subsystem takes only the side it uses (RenderDevice, ComputeDevice, ReadbackDevice, or
/// TextureDevice, which both RenderDevice and ComputeDevice extend).
///
/// Threading: main thread only. Failures as the sides say.
///
/// The composition root hands it (or only the side a subsystem needs) to its users.
///
///     platform::gfx::GraphicsDevice& gpu = services.device;
///     platform::gfx::CommandBuffer commands;
///     commands.SetRenderTarget(target);
///     commands.DispatchCompute(program, kernel, 8, 8, 1);
///     gpu.Execute(commands);
///     gpu.WaitFence(gpu.CreateFence());
class GraphicsDevice : public RenderDevice, public ComputeDevice, public ReadbackDevice {
public:
    /// Executes the recorded commands in order.
    virtual void Execute(const CommandBuffer& commands) = 0;
};

}  // namespace platform::gfx
