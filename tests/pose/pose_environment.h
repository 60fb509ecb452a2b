// Services for the model tests: a frame loop with its task scheduler and worker pool, and the
// composition root's model services on the headless device.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/composition/model_services.h"
#include "engine/core/frame_loop.h"
#include "engine/core/task_scheduler.h"
#include "engine/core/thread_pool.h"
#include "ml/base_image_model.h"
#include "platform/tasks.h"
#include "tests/engine/gfx/headless_device.h"

namespace posetest {

/// The model services of one test, from the composition root's `ModelServices` on the shared
/// headless device; `modelsDir` is the streaming-assets folder.
class PoseEnvironment {
public:
    /// `factory` builds the interpreters (it must outlive the environment).
    PoseEnvironment(const std::filesystem::path& modelsDir, platform::InterpreterFactory* factory)
            : device_(testsupport::SharedHeadlessDevice().device.get()),
              pool_(2),
              tasks_(&pool_),
              loop_(engine::core::FrameLoop::Options{}, &tasks_) {
        device_->MakeCurrent();
        app::composition::ModelServices::Options options;
        options.modelsDir = modelsDir;
        options.scratchName = "orbisnap_pose";
        options.device = device_;
        options.interpreters = factory;
        models_ = app::composition::ModelServices::Create(&loop_, &tasks_, nullptr, options);
    }
    ~PoseEnvironment() {
        for (auto texture : textures_) device_->DestroyTexture(texture);
        models_.reset();
    }

    /// What the model wrappers are given.
    ml::ImageModelServices Services() { return models_->ImageModels(); }
    platform::Files& files() { return models_->files(); }
    engine::gfx::gl::GlDevice& device() { return *device_; }
    engine::core::FrameLoop& loop() { return loop_; }
    engine::core::FrameTaskScheduler& tasks() { return tasks_; }

    /// A texture of a picture file (released with the environment).
    platform::gfx::TextureHandle LoadPicture(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes(
                (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto texture = platform::gfx::LoadImage(*device_, models_->codec(), bytes);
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
    engine::gfx::gl::GlDevice* device_;
    engine::core::WorkerThreadPool pool_;
    engine::core::FrameTaskScheduler tasks_;
    engine::core::FrameLoop loop_;
    std::unique_ptr<app::composition::ModelServices> models_;
    std::vector<platform::gfx::TextureHandle> textures_;
};

}  // namespace posetest
