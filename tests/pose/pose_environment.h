// Services for the pose tests: the headless device, a frame loop with its task scheduler and
// worker pool, model files from a folder, an interpreter factory and the picture codec.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/frame_loop.h"
#include "engine/core/local_files.h"
#include "engine/core/task_scheduler.h"
#include "engine/core/thread_pool.h"
#include "engine/gfx/gpu_image_to_tensor_converter.h"
#include "engine/io/codecs/image_codecs.h"
#include "platform/gfx/image_codec.h"
#include "platform/services.h"
#include "platform/tasks.h"
#include "tests/engine/gfx/headless_device.h"

namespace posetest {

/// Installs the services for one test; `modelsDir` is the streaming-assets folder.
class PoseEnvironment {
public:
    /// `factory` builds the interpreters (it must outlive the environment).
    PoseEnvironment(const std::filesystem::path& modelsDir, platform::InterpreterFactory* factory)
            : device_(testsupport::SharedHeadlessDevice().device.get()),
              scratch_(std::filesystem::temp_directory_path() /
                      ("orbisnap_pose_" + std::to_string(::getpid()))),
              pool_(2),
              tasks_(&pool_),
              loop_(engine::core::FrameLoop::Options{}, &tasks_),
              converters_(*device_) {
        device_->MakeCurrent();
        auto files = engine::core::LocalFiles::Create(
                {scratch_ / "data", scratch_ / "cache", modelsDir});
        if (!files.ok()) throw std::runtime_error(files.status().message());
        files_ = std::move(files).value();
        Install<platform::Files>(files_.get());
        Install<platform::InterpreterFactory>(factory);
        Install<platform::gfx::GraphicsDevice>(device_);
        Install<platform::ImageToTensorConverterFactory>(&converters_);
        Install<platform::gfx::ImageCodec>(&codec_);
        Install<platform::TaskScheduler>(&tasks_);
        Install<platform::FrameLoop>(&loop_);
        device_->AttachFrameLoop(loop_);
    }
    ~PoseEnvironment() {
        for (auto texture : textures_) device_->DestroyTexture(texture);
        device_->DetachFrameLoop();
        services_.clear();
        files_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }

    engine::gfx::gl::GlDevice& device() { return *device_; }
    engine::core::FrameLoop& loop() { return loop_; }
    engine::core::FrameTaskScheduler& tasks() { return tasks_; }

    /// A texture of a picture file (released with the environment).
    platform::gfx::TextureHandle LoadPicture(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes(
                (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto texture = platform::gfx::LoadImage(*device_, codec_, bytes);
        textures_.push_back(texture);
        return texture;
    }
    /// A texture of `image` (released with the environment).
    platform::gfx::TextureHandle Upload(const platform::gfx::Image& image) {
        auto texture = platform::gfx::CreateTexture(*device_, image);
        textures_.push_back(texture);
        return texture;
    }

    /// Starts `task` and steps frames (a millisecond apart, so that workers get on) until it
    /// ends or `timeout` passed; returns its handle.
    template <typename T>
    platform::TaskHandle<T> Run(
            platform::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        platform::TaskHandle<T> handle = tasks_.Start(std::move(task));
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!handle.IsDone() && std::chrono::steady_clock::now() < end) {
            loop_.StepFrame(0.016f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return handle;
    }

private:
    template <typename Interface>
    void Install(Interface* service) {
        services_.push_back(std::make_shared<platform::ScopedService<Interface>>(service));
    }

    engine::gfx::gl::GlDevice* device_;
    std::filesystem::path scratch_;
    engine::core::WorkerThreadPool pool_;
    engine::core::FrameTaskScheduler tasks_;
    engine::core::FrameLoop loop_;
    engine::gfx::GpuImageToTensorConverterFactory converters_;
    std::unique_ptr<engine::core::LocalFiles> files_;
    engine::io::PngJpegCodec codec_;
    std::vector<std::shared_ptr<void>> services_;
    std::vector<platform::gfx::TextureHandle> textures_;
};

}  // namespace posetest
