// The GPU-bound segmentation demo: the bound and the processor paths.
#include "vision/gpu_bind_segmentation.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/gfx/command_buffer.h"
#include "platform/log.h"

namespace vision {

namespace {

// Runs a segmentation model on one fixed picture and draws its two values per pixel into a texture
// with a compute kernel. The constructor chooses between two paths for the object's whole life,
// and the matching Prepare method sizes the buffers that the matching Invoke method later fills.
// On the bound path a kernel writes the input tensor's GPU buffer directly; on the other the
// pixels are converted on the processor and the scores uploaded. Both paths end in
// RenderToOutputTexture, which reads outputBuffer_.
constexpr int OUTPUT_CHANNELS = 2;

// Thread groups of 8 × 8: 128 pixels take 16 groups. A size below 8 still gets one, as zero groups
// would run nothing.
int Groups(int size) {
    return std::max(1, size / 8);
}

// `picture` at `width` × `height`, nearest pixel (the same picture when it already fits).
platform::gfx::Image Resample(const platform::gfx::Image& picture, int width, int height) {
    if (picture.width == width && picture.height == height) return picture;
    platform::gfx::Image out{width, height, platform::gfx::TextureFormat::RGBA8, {}};
    out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        // Integer division keeps the source row below picture.height: going from 256 rows to 128,
        // row 5 reads row 10 and row 127 reads row 254.
        const int sy = y * picture.height / height;
        for (int x = 0; x < width; ++x) {
            const int sx = x * picture.width / width;
            std::memcpy(out.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4,
                    picture.pixels.data() + (static_cast<std::size_t>(sy) * picture.width + sx) * 4,
                    4);
        }
    }
    return out;
}

}  // namespace

GpuBindSegmentation::GpuBindSegmentation(Context context, const std::string& fileName,
        const platform::gfx::Image& picture, GpuBindPrograms programs, bool useBinding)
        : context_(context), fileName_(fileName), picture_(picture), programs_(programs) {
    // Resample and TextureToTensor index four bytes per pixel without further checks on the
    // format, so a picture of another layout has to be stopped here.
    if (picture_.format != platform::gfx::TextureFormat::RGBA8 || picture_.width < 1 ||
            picture_.height < 1 ||
            picture_.pixels.size() !=
                    static_cast<std::size_t>(picture_.width) * picture_.height * 4) {
        throw std::invalid_argument("the segmentation demo takes an RGBA8 picture");
    }
    // Asking for binding on a device without it is no error; the object falls back to the
    // processor path and logs that.
    useBinding_ = useBinding && IsGpuBindingSupported(context_.api);
    if (useBinding && !useBinding_) {
        platform::LogInfo(
                "GPU buffer binding is not supported on this device: running on the "
                "processor");
    }
    info_ = useBinding_ ? "Binding: On" : "Binding Off";
    platform::gfx::TextureDesc desc =
            platform::gfx::TextureDesc::Target(picture_.width, picture_.height);
    // The post-processing kernel writes this texture as its "Result", which needs random write
    // access.
    desc.randomWrite = true;
    outputTex_ = platform::gfx::UniqueTexture(context_.device, context_.device.CreateTexture(desc));
    // If preparation throws, the destructor does not run, but the members built so far are still
    // destroyed and release what they own.
    if (useBinding_) {
        PrepareBindingOn();
    } else {
        PrepareBindingOff();
    }
}

GpuBindSegmentation::~GpuBindSegmentation() {
    Dispose();
}

void GpuBindSegmentation::PrepareBindingOff() {
    platform::InterpreterOptions options;
    options.accelerators = {platform::Accelerator::GPU};
    interpreter_ = context_.interpreters.CreateInterpreterFromFile(
            context_.files.StreamingAssetsPath() / fileName_, options);
    const platform::TensorInfo input = interpreter_->GetInputTensorInfo(0);
    if (input.shape.size() != 4 || input.shape[0] != 1 || input.shape[1] < 1 ||
            input.shape[2] < 1 || input.type != platform::TensorElementType::FLOAT32) {
        throw std::invalid_argument(fileName_ + ": input 0 is not [1, H, W, C] float");
    }
    height_ = input.shape[1];
    width_ = input.shape[2];
    channels_ = input.shape[3];
    interpreter_->AllocateTensors();
    const platform::TensorInfo output = interpreter_->GetOutputTensorInfo(0);
    // The product is taken in 64 bits and only the count is compared: a 128 × 128 model must give
    // 32768 values.
    if (output.ElementCount() != static_cast<std::int64_t>(height_) * width_ * OUTPUT_CHANNELS) {
        throw std::invalid_argument(fileName_ + ": output 0 is not [1, H, W, 2]");
    }
    // A negative channel count would become a huge size_t, hence the lower bound of zero. Counts
    // below 3 are refused by TextureToTensor.
    inputs_.assign(static_cast<std::size_t>(height_) * width_ * std::max(channels_, 0), 0.0f);
    // The picture never changes after construction, so it is resampled once here and not in every
    // frame.
    modelPicture_ = Resample(picture_, width_, height_);
    outputs_.assign(static_cast<std::size_t>(height_) * width_ * OUTPUT_CHANNELS, 0.0f);
    // One element per tensor pixel, 8 bytes each, the unpadded layout that postProcessNormal
    // reads.
    outputBuffer_ = platform::gfx::UniqueGpuBuffer(context_.device,
            context_.device.CreateBuffer(
                    static_cast<std::size_t>(height_) * width_, OUTPUT_CHANNELS * sizeof(float)));
}

void GpuBindSegmentation::PrepareBindingOn() {
    const bool metal = context_.api == GraphicsApi::METAL;
    platform::InterpreterOptions options;
    options.gpu.isPrecisionLossAllowed = true;
    options.gpu.inferencePreference = 1;
    options.gpu.inferencePriority1 = 2;
    options.gpu.inferencePriority2 = 0;
    options.gpu.inferencePriority3 = 0;
    // Metal asks for the accelerator when the interpreter is created. OpenGL ES 3 hands the graph
    // over further down, after both buffers have been bound.
    if (metal) options.accelerators = {platform::Accelerator::GPU};
    interpreter_ = context_.interpreters.CreateInterpreterFromFile(
            context_.files.StreamingAssetsPath() / fileName_, options);
    const platform::TensorInfo input = interpreter_->GetInputTensorInfo(0);
    if (input.shape.size() != 4 || input.shape[0] != 1 || input.shape[1] < 1 ||
            input.shape[2] < 1) {
        throw std::invalid_argument(fileName_ + ": input 0 is not [1, H, W, C]");
    }
    height_ = input.shape[1];
    width_ = input.shape[2];
    // The channel count follows the kernel's layout, not the model's shape: the padded Metal
    // kernel writes four floats per pixel, the normal one three.
    channels_ = metal ? 4 : 3;
    const auto pixels = static_cast<std::size_t>(height_) * width_;
    // The stride is channels × 4 bytes per float, so 16 on Metal and 12 on OpenGL ES 3. It has to
    // agree with the pre-processing program that InvokeBindingOn picks.
    inputBuffer_ = platform::gfx::UniqueGpuBuffer(context_.device,
            context_.device.CreateBuffer(pixels, static_cast<std::size_t>(channels_) * 4));
    inputs_.assign(pixels * static_cast<std::size_t>(channels_), 0.0f);
    if (!interpreter_->BindInputToGpuBuffer(0, inputBuffer_.get().id)) {
        platform::LogError("input is not binded");
    }
    // Two scores per pixel, padded to four floats on Metal. The post-processing program chosen in
    // InvokeBindingOn expects the same stride.
    outputBuffer_ = platform::gfx::UniqueGpuBuffer(context_.device,
            context_.device.CreateBuffer(pixels, (metal ? 4u : 2u) * sizeof(float)));
    // Lets the output stay in its GPU buffer instead of being copied back to processor memory, so
    // outputs() stays empty on this path.
    interpreter_->SetAllowBufferHandleOutput(true);
    if (!interpreter_->BindOutputToGpuBuffer(0, outputBuffer_.get().id)) {
        platform::LogError("output is not binded");
    }
    if (context_.api == GraphicsApi::OPENGL_ES3 &&
            interpreter_->ModifyGraphWithGpuAccelerator() != 0) {
        platform::LogError("Failed to modify the graph with delegate");
    }
    interpreter_->AllocateTensors();
    inputTex_ = platform::gfx::UniqueTexture(context_.device,
            context_.device.CreateTexture(
                    platform::gfx::TextureDesc::Texture(picture_.width, picture_.height)));
    // Uploaded once at full size; the pre-processing kernel does the scaling to the tensor's size
    // on every run.
    context_.device.WritePixels(inputTex_.get(), std::as_bytes(std::span(picture_.pixels)));
}

void GpuBindSegmentation::Invoke() {
    // Dispose resets the interpreter, so a null one marks an object that can no longer run.
    if (!interpreter_) throw std::logic_error("segmentation demo used after Dispose");
    if (useBinding_) {
        InvokeBindingOn();
    } else {
        InvokeBindingOff();
    }
}

void GpuBindSegmentation::InvokeBindingOn() {
    const bool metal = context_.api == GraphicsApi::METAL;
    const platform::gfx::ComputeProgramHandle pre =
            metal ? programs_.preProcessPadded : programs_.preProcessNormal;
    platform::gfx::GraphicsDevice& device = context_.device;
    SetSizes(pre);
    device.SetTexture(pre, 0, "InputTexture", inputTex_.get());
    device.SetBuffer(pre, 0, "OutputTensor", inputBuffer_.get());
    platform::gfx::CommandBuffer commands;
    // The groups cover the tensor, not the picture, as the kernel writes one entry per tensor
    // pixel.
    commands.DispatchCompute(pre, 0, Groups(width_), Groups(height_), 1);
    device.Execute(commands);
    // The interpreter reads the buffer only after the GPU has written it.
    const platform::gfx::FenceHandle fence = device.CreateFence();
    device.WaitFence(fence);
    device.DestroyFence(fence);
    interpreter_->Invoke();
    RenderToOutputTexture(metal ? programs_.postProcessPadded : programs_.postProcessNormal);
}

void GpuBindSegmentation::InvokeBindingOff() {
    TextureToTensor(modelPicture_, inputs_, channels_);
    interpreter_->SetInputTensorData<float>(0, inputs_);
    interpreter_->Invoke();
    interpreter_->GetOutputTensorData<float>(0, outputs_);
    // The post-processing kernel reads only GPU buffers, so the scores read back from the
    // interpreter are uploaded again.
    context_.device.SetBufferData(outputBuffer_.get(), std::as_bytes(std::span(outputs_)));
    // The scores here are always two floats per pixel, so the unpadded program fits whatever the
    // graphics API.
    RenderToOutputTexture(programs_.postProcessNormal);
}

void GpuBindSegmentation::TextureToTensor(
        const platform::gfx::Image& picture, std::vector<float>& tensor, int channels) {
    if (channels < 3) {
        throw std::invalid_argument(
                "a picture tensor of " + std::to_string(channels) + " channels is not supported");
    }
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    if (tensor.size() != pixels * static_cast<std::size_t>(channels) ||
            picture.pixels.size() != pixels * 4) {
        throw std::invalid_argument("the picture and the tensor differ in size");
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        // Flips the rows, since the picture is stored bottom to top. In a picture 4 wide and 3
        // high, pixel 9 lies in stored row 2, column 1, and lands in tensor row 0, column 1.
        const std::size_t row = picture.height - 1 - i / picture.width;
        const std::size_t column = i % picture.width;
        float* out = tensor.data() + (row * picture.width + column) * channels;
        for (int c = 0; c < 3; ++c) out[c] = picture.pixels[i * 4 + c] / 255.0f;
        // The picture's own alpha is not used; further channels are constant.
        for (int c = 3; c < channels; ++c) out[c] = 1.0f;
    }
}

void GpuBindSegmentation::SetSizes(platform::gfx::ComputeProgramHandle program) {
    platform::gfx::GraphicsDevice& device = context_.device;
    device.SetInt(program, "Width", picture_.width);
    device.SetInt(program, "Height", picture_.height);
    device.SetInt(program, "TensorWidth", width_);
    device.SetInt(program, "TensorHeight", height_);
}

void GpuBindSegmentation::RenderToOutputTexture(platform::gfx::ComputeProgramHandle compute) {
    // Without a program the model has still run, but the output texture keeps its former content.
    if (!compute.valid()) return;
    platform::gfx::GraphicsDevice& device = context_.device;
    SetSizes(compute);
    device.SetBuffer(compute, 0, "LabelBuffer", outputBuffer_.get());
    device.SetTexture(compute, 0, "Result", outputTex_.get());
    // Here the groups cover the picture, because the kernel writes the output texture, which has
    // the picture's size.
    device.Dispatch(compute, 0, Groups(picture_.width), Groups(picture_.height), 1);
}

void GpuBindSegmentation::Dispose() noexcept {
    // The interpreter goes first, while the buffers bound to its tensors still exist.
    interpreter_.reset();
    inputBuffer_.reset();
    outputBuffer_.reset();
    inputTex_.reset();
    outputTex_.reset();
}

}  // namespace vision
