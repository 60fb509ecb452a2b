// The GPU-bound segmentation demo's model runs: input and output tensors bound to GPU buffers
// where the graphics device allows it, else the processor path that copies pixels.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/gfx/graphics_device.h"
#include "platform/gfx/unique_handles.h"
#include "platform/inference.h"

namespace vision {

/// The graphics API of the device, which decides whether tensors can be bound to its buffers.
enum class GraphicsApi {
    OPENGL_CORE,  ///< desktop OpenGL: no GPU inference, no binding
    OPENGL_ES3,
    METAL,
};

/// The four compute programs of the demo (scene data). Pre-processing kernel 0: "Width",
/// "Height", "InputTexture", "OutputTensor" (3, or 4 floats per pixel padded);
/// post-processing kernel 0: "Width", "Height", "LabelBuffer" (2, or 4 padded), "Result";
/// both also "TensorWidth" and "TensorHeight"; 8 × 8 groups.
struct GpuBindPrograms {
    platform::gfx::ComputeProgramHandle preProcessNormal;
    platform::gfx::ComputeProgramHandle preProcessPadded;
    platform::gfx::ComputeProgramHandle postProcessNormal;
    platform::gfx::ComputeProgramHandle postProcessPadded;
};

/// Runs a segmentation model ([1, H, W, C] in, [1, H, W, 2] out) on one picture per frame and
/// shows its output in `outputTex` (the picture's size) through a post-processing kernel. A
/// picture of another size than the model input is sampled at the nearest pixel (the kernels
/// get the tensor's size as the ints "TensorWidth" and "TensorHeight" beside "Width" and
/// "Height", the texture's).
///
/// Binding is used only when asked for and the device is Metal or OpenGL ES 3; otherwise the
/// processor path runs ("Binding Off"). The bound path binds the input and output tensors to
/// GPU buffers ("input is not binded" / "output is not binded" when the runtime refuses) and on
/// OpenGL ES 3 hands the graph to the GPU accelerator ("Failed to modify the graph with
/// delegate" when it cannot); these failures are logged and the run carries on.
///
/// Threading: main thread. The device, the files and the factory must outlive it.
/// Construction throws for a missing or malformed model (platform::FileError,
/// platform::ModelError) and std::invalid_argument for an input that is not [1, H, W, C] or
/// an output that is not [1, H, W, 2].
class GpuBindSegmentation {
public:
    struct Context {
        platform::Files& files;
        platform::InterpreterFactory& interpreters;
        platform::gfx::GraphicsDevice& device;
        GraphicsApi api = GraphicsApi::OPENGL_CORE;
    };

    /// `picture` is RGBA8, rows bottom to top; the output texture gets its size.
    GpuBindSegmentation(Context context, const std::string& fileName,
            const platform::gfx::Image& picture, GpuBindPrograms programs, bool useBinding);
    ~GpuBindSegmentation();
    GpuBindSegmentation(const GpuBindSegmentation&) = delete;
    GpuBindSegmentation& operator=(const GpuBindSegmentation&) = delete;

    static bool IsGpuBindingSupported(GraphicsApi api) {
        return api == GraphicsApi::METAL || api == GraphicsApi::OPENGL_ES3;
    }

    /// "Binding: On" or "Binding Off".
    const std::string& infoText() const { return info_; }
    bool usesBinding() const { return useBinding_; }

    /// One frame: the picture through the model into `outputTex`.
    void Invoke();

    /// The processor conversion: `picture` (RGBA8, rows bottom to top) into `tensor`
    /// [height][width][channels] with the picture's top row in row 0, red, green, blue / 255 and
    /// 1.0 in every further channel. std::invalid_argument for fewer than 3 channels or a
    /// tensor of another size.
    static void TextureToTensor(
            const platform::gfx::Image& picture, std::vector<float>& tensor, int channels);

    platform::gfx::TextureHandle outputTex() const { return outputTex_.get(); }
    const std::vector<float>& outputs() const { return outputs_; }

    /// Releases the interpreter, the buffers and the textures; safe twice.
    void Dispose() noexcept;

private:
    void PrepareBindingOn();
    void PrepareBindingOff();
    void InvokeBindingOn();
    void InvokeBindingOff();
    void RenderToOutputTexture(platform::gfx::ComputeProgramHandle compute);
    // The picture's and the tensor's sizes as the kernel's ints.
    void SetSizes(platform::gfx::ComputeProgramHandle program);

    Context context_;
    std::string fileName_;
    platform::gfx::Image picture_;
    /// The picture at the model's input size (processor path).
    platform::gfx::Image modelPicture_;
    GpuBindPrograms programs_;
    bool useBinding_ = false;
    std::string info_;
    std::unique_ptr<platform::Interpreter> interpreter_;
    int height_ = 0;
    int width_ = 0;
    int channels_ = 0;
    std::vector<float> inputs_;
    std::vector<float> outputs_;
    platform::gfx::UniqueTexture inputTex_;
    platform::gfx::UniqueGpuBuffer inputBuffer_;
    platform::gfx::UniqueGpuBuffer outputBuffer_;
    platform::gfx::UniqueTexture outputTex_;
};

}  // namespace vision
