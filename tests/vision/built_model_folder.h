// A test fixture for the builder-made models: a scratch streaming-assets folder the test writes
// model files into, and the pose tests' services (headless device, frame loop, tasks) over it.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/platform_interpreter.h"
#include "tests/pose/pose_environment.h"

namespace visiontest {

/// Skips the test without a headless device.
class BuiltModelFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::SharedHeadlessDevice().device) {
            GTEST_SKIP() << "no headless OpenGL device: "
                         << testsupport::SharedHeadlessDevice().whyNot;
        }
        dir_ = std::filesystem::temp_directory_path() /
                ("orbisnap_vision_built_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        env_ = std::make_unique<posetest::PoseEnvironment>(dir_, &factory_);
    }
    void TearDown() override {
        env_.reset();
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

    /// The image models' services over the folder.
    ml::ImageModelServices Models() { return env_->Services(); }

    /// Writes a file (a model) into the folder, making its subfolders.
    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::filesystem::create_directories((dir_ / name).parent_path());
        std::ofstream out(dir_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }

    engine::tflite::EngineInterpreterFactory factory_;
    std::filesystem::path dir_;
    std::unique_ptr<posetest::PoseEnvironment> env_;
};

}  // namespace visiontest
