// A headless graphics device shared by the tests of one executable, or a reason to skip.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/gfx/gl/gl_device.h"

namespace testsupport {

struct HeadlessDevice {
    std::unique_ptr<engine::gfx::gl::GlDevice> device;
    std::string whyNot;
};

/// Made on first use with the repository's shaders; lives until the process ends.
inline HeadlessDevice& SharedHeadlessDevice() {
    static HeadlessDevice* shared = [] {
        auto* result = new HeadlessDevice;
        engine::gfx::gl::GlDevice::Options options;
        options.shaderFolder = ORBISNAP_SHADER_DIR;
        options.width = 320;
        options.height = 240;
        auto device = engine::gfx::gl::GlDevice::Create(options);
        if (device.ok()) {
            result->device = std::move(device).value();
        } else {
            result->whyNot = device.status().message();
        }
        return result;
    }();
    return *shared;
}

}  // namespace testsupport

/// Skips the test when no headless GL device can be made here.
#define SKIP_IF_NO_GPU()                                                  \
    do {                                                                  \
        if (!::testsupport::SharedHeadlessDevice().device) {              \
            GTEST_SKIP() << "no headless OpenGL device: "                 \
                         << ::testsupport::SharedHeadlessDevice().whyNot; \
        }                                                                 \
    } while (0)
