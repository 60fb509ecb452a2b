// A scene runtime with a headless device and the scene renderer, for the render tests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/render/gfx_scene_renderer.h"
#include "engine/render/primitive_meshes.h"
#include "engine/scene/scene_runtime.h"
#include "engine/ui/freetype_text_measurer.h"
#include "platform/gfx/unique_handles.h"
#include "tests/engine/gfx/headless_device.h"

namespace testsupport {

using Rgba = std::array<int, 4>;

// Gives a render test a scene runtime, a text measurer and a scene renderer on a headless device
// shared between tests. SetUp creates them in order of need: the device is made current first,
// then the measurer is handed to the scenes and the renderer. The helpers create materials,
// targets and cubes on that device and keep them in members, so the plain handles they return stay
// valid until the fixture is destroyed. Read and At then turn a target into colours to compare. A
// derived SetUp must call this one first and stop if it skipped.
class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_IF_NO_GPU();
        device_ = SharedHeadlessDevice().device.get();
        device_->MakeCurrent();
        auto text = engine::ui::FreeTypeTextMeasurer::Create(
                engine::ui::FreeTypeTextMeasurer::DejaVuSans());
        // On failure this returns from SetUp alone and leaves renderer_ null.
        ASSERT_TRUE(text.ok()) << text.status().message();
        text_ = std::move(text).value();
        scenes_.SetContext({.text = text_.get()});
        auto renderer = engine::render::GfxSceneRenderer::Create(*device_, scenes_, text_.get());
        ASSERT_TRUE(renderer.ok()) << renderer.status().message();
        renderer_ = std::move(renderer).value();
    }

    platform::gfx::MaterialHandle ColorMaterial(platform::Color color) {
        // Each call makes a new material, so changing one object's colour does not touch
        // another's. The list owns it, and the caller gets a plain handle.
        materials_.emplace_back(
                *device_, device_->CreateMaterial(device_->FindShader("Unlit/Color")));
        device_->SetMaterialColor(materials_.back().get(), "_Color", color);
        return materials_.back().get();
    }
    platform::gfx::MeshHandle Cube() {
        // Created on first use and then shared by all cubes of the test, which differ in transform
        // and material.
        if (!cube_)
            cube_ = platform::gfx::UniqueMesh(
                    *device_, device_->CreateMesh(engine::render::MakeCube()));
        return cube_.get();
    }
    platform::GameObject& AddCube(
            const char* name, platform::Vector3 position, float scale, platform::Color color) {
        auto& object = scenes_.CreateObject(name);
        object.transform().SetPosition(position);
        object.transform().SetLocalScale(platform::Vector3(scale));
        auto& renderer = object.AddComponent<platform::MeshRenderer>();
        renderer.mesh = Cube();
        renderer.material = ColorMaterial(color);
        return object;
    }
    platform::gfx::TextureHandle Target(int width, int height) {
        textures_.emplace_back(*device_,
                device_->CreateTexture(platform::gfx::TextureDesc::Target(
                        width, height, platform::gfx::TextureFormat::RGBA8, true)));
        return textures_.back().get();
    }
    std::vector<std::byte> Read(platform::gfx::TextureHandle texture) {
        return device_->ReadPixels(texture);
    }
    static Rgba At(const std::vector<std::byte>& pixels, int width, int x, int y) {
        // Four bytes per pixel, row after row from the bottom. For width 64, pixel (32, 24) starts
        // at byte (24 × 64 + 32) × 4 = 6272. The width must be that of the texture read, and x and
        // y must lie inside it.
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {int(pixels[i]), int(pixels[i + 1]), int(pixels[i + 2]), int(pixels[i + 3])};
    }

    // Not owned: the shared device outlives the fixture, so the handles below can still be
    // released through it.
    engine::gfx::gl::GlDevice* device_ = nullptr;
    engine::scene::SceneRuntime scenes_;
    std::unique_ptr<engine::ui::FreeTypeTextMeasurer> text_;
    std::unique_ptr<engine::render::GfxSceneRenderer> renderer_;
    std::vector<platform::gfx::UniqueMaterial> materials_;
    std::vector<platform::gfx::UniqueTexture> textures_;
    platform::gfx::UniqueMesh cube_;
};

}  // namespace testsupport
