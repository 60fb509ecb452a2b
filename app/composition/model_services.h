// The services the image models run on, in one place for the tools, the benchmarks and the
// model tests: the models' files, the GL device, the picture-to-tensor converters, the picture
// codec and an interpreter factory, wired to a frame loop and its task scheduler.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/composition/scratch_folder.h"
#include "app/composition/thread_count_factory.h"
#include "engine/core/frame_loop.h"
#include "engine/core/local_files.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/gfx/gpu_image_to_tensor_converter.h"
#include "engine/io/codecs/image_codecs.h"
#include "engine/tflite/platform_interpreter.h"
#include "ml/base_image_model.h"
#include "platform/files.h"
#include "platform/inference.h"
#include "platform/tasks.h"

namespace app::composition {

/// Owns what the image-model wrappers are built from and hands it out explicitly
/// (`ImageModels()`); nothing is looked up globally. Main thread.
///
///     app::composition::ModelServices::Options options;
///     options.modelsDir = "/path/to/models";
///     auto models = app::composition::ModelServices::Create(&loop, &tasks, nullptr, options);
///     pose::BlazePose pipeline(blazeOptions, loop, models->ImageModels());
class ModelServices {
public:
    struct Options {
        /// Streaming-assets folder of the models. When set, the models are read from there and
        /// the data and cache live in a private scratch folder (named `scratchName`_XXXXXX)
        /// removed with the services; when empty, `files` (the caller's) are used as they are.
        std::filesystem::path modelsDir;
        std::string scratchName = "orbisnap_models";
        /// Threads forced on every interpreter; none = as each model's options ask.
        std::optional<int> threads;
        /// A device to borrow (it must outlive the services); null = a headless device of
        /// `deviceWidth` × `deviceHeight` made here.
        engine::gfx::gl::GlDevice* device = nullptr;
        int deviceWidth = engine::gfx::gl::GlDevice::Options{}.width;
        int deviceHeight = engine::gfx::gl::GlDevice::Options{}.height;
        /// The interpreter factory to use (it must outlive the services); null = the engine's.
        platform::InterpreterFactory* interpreters = nullptr;
    };

    /// `loop`, `tasks` and `files` (may be null when `options.modelsDir` is set) must outlive
    /// the services. The device is attached to `loop` until the services go; without a loop
    /// (benchmarks) nothing finishes asynchronous readbacks, and without `tasks` the wrappers
    /// run synchronously only. Throws std::runtime_error when the device, the scratch folder or
    /// the files cannot be made.
    static std::unique_ptr<ModelServices> Create(engine::core::FrameLoop* loop,
            platform::TaskScheduler* tasks, platform::Files* files, const Options& options);
    ~ModelServices();
    ModelServices(const ModelServices&) = delete;
    ModelServices& operator=(const ModelServices&) = delete;

    /// What every image-model wrapper is given (compute and task scheduler included).
    ml::ImageModelServices ImageModels();

    platform::Files& files() { return *files_; }
    engine::gfx::gl::GlDevice& device() { return *device_; }
    engine::gfx::GpuImageToTensorConverterFactory& converters() { return *converters_; }
    engine::io::PngJpegCodec& codec() { return codec_; }
    platform::InterpreterFactory& interpreters() { return *interpreters_; }
    /// The folder the models are read from.
    const std::filesystem::path& modelsDir() const { return modelsDir_; }

private:
    explicit ModelServices(platform::TaskScheduler* tasks) : tasks_(tasks) {}

    platform::TaskScheduler* tasks_;
    std::filesystem::path modelsDir_;
    // Declared before the files that write into it, so that it is removed last.
    std::optional<ScratchFolder> scratch_;
    std::unique_ptr<engine::core::LocalFiles> ownFiles_;
    platform::Files* files_ = nullptr;
    std::unique_ptr<engine::gfx::gl::GlDevice> ownDevice_;
    engine::gfx::gl::GlDevice* device_ = nullptr;
    std::unique_ptr<engine::gfx::GpuImageToTensorConverterFactory> converters_;
    engine::io::PngJpegCodec codec_;
    engine::tflite::EngineInterpreterFactory engineInterpreters_;
    std::unique_ptr<ThreadCountFactory> threadCount_;
    platform::InterpreterFactory* interpreters_ = nullptr;
};

}  // namespace app::composition
