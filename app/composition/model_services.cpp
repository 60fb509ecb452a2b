// Creation order of the model services: files, device, converters, interpreter factory.
#include "app/composition/model_services.h"

#include <stdexcept>
#include <utility>

namespace app::composition {

// Builds the services in dependency order: files, device, converters, interpreters. A throw at any
// step destroys `made`, which releases whatever was built before it.
std::unique_ptr<ModelServices> ModelServices::Create(engine::core::FrameLoop* loop,
        platform::TaskScheduler* tasks, platform::Files* files, const Options& options) {
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<ModelServices> made(new ModelServices(tasks));
    if (!options.modelsDir.empty()) {
        // The scratch folder must exist before its path is used for the data and cache folders
        // below.
        made->scratch_.emplace(options.scratchName);
        auto own = engine::core::LocalFiles::Create({made->scratch_->path() / "data",
                made->scratch_->path() / "cache", options.modelsDir});
        if (!own.ok()) throw std::runtime_error(own.status().message());
        made->ownFiles_ = std::move(own).value();
        made->files_ = made->ownFiles_.get();
        made->modelsDir_ = options.modelsDir;
    } else {
        if (!files) throw std::invalid_argument("model services need files or a models folder");
        made->files_ = files;
        made->modelsDir_ = files->StreamingAssetsPath();
    }

    // A borrowed device leaves ownDevice_ empty, so the destructor detaches it from the loop but
    // does not destroy it.
    if (options.device) {
        made->device_ = options.device;
    } else {
        engine::gfx::gl::GlDevice::Options deviceOptions;
        deviceOptions.shaderFolder = ORBISNAP_SHADER_DIR;
        deviceOptions.width = options.deviceWidth;
        deviceOptions.height = options.deviceHeight;
        auto device = engine::gfx::gl::GlDevice::Create(deviceOptions);
        if (!device.ok()) throw std::runtime_error(device.status().message());
        made->ownDevice_ = std::move(device).value();
        made->device_ = made->ownDevice_.get();
    }
    made->converters_ =
            std::make_unique<engine::gfx::GpuImageToTensorConverterFactory>(*made->device_);

    // Binds to the caller's factory or to the member engineInterpreters_, never to a temporary, so
    // the pointer kept below stays valid after Create returns.
    platform::InterpreterFactory& inner =
            options.interpreters ? *options.interpreters : made->engineInterpreters_;
    if (options.threads) {
        made->threadCount_ = std::make_unique<ThreadCountFactory>(inner, *options.threads);
        made->interpreters_ = made->threadCount_.get();
    } else {
        made->interpreters_ = &inner;
    }
    if (loop) made->device_->AttachFrameLoop(*loop);
    return made;
}

ModelServices::~ModelServices() {
    // device_ is still null when Create threw before choosing a device. The detach runs before
    // members are destroyed, so an owned device is still alive here.
    if (device_) device_->DetachFrameLoop();
}

// Lends references and pointers to members, so the result must not be used after this object is
// gone.
ml::ImageModelServices ModelServices::ImageModels() {
    return {*files_, *interpreters_, *converters_, *device_, device_, tasks_};
}

}  // namespace app::composition
