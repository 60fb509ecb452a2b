// Preview pictures of the sample packages, rendered by the app's own renderer.
#include "app/package_generator/package_preview.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "app/scenes/content/model_framing.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/io/packages/glb_package_reader.h"
#include "engine/io/packages/scene_package_loader.h"
#include "engine/render/gfx_scene_renderer.h"
#include "engine/scene/scene_runtime.h"
#include "platform/gfx/image_codec.h"
#include "platform/gfx/unique_handles.h"
#include "platform/log.h"
#include "platform/scene/mesh_renderer.h"

namespace tools {
namespace {

// Turns package bytes into a picture by loading them with the package reader and loader, placing a
// copy of the model before a camera and reading back what the scene renderer drew. The callable
// from MakePackagePreviewRenderer makes one PreviewStudio at its first use and sends later
// packages through the same device and scene. Render therefore has to unload what it loaded before
// the next package arrives, and Shoot destroys the objects it added. Any failure ends as an empty
// result, which lets the caller use another picture.
constexpr float FIELD_OF_VIEW = 30.0f;  // degrees, vertical
constexpr float MODEL_TURN = 150.0f;    // degrees about the vertical: a three-quarter view
constexpr float CAMERA_PITCH = 12.0f;   // degrees, looking down a little
constexpr float FILL = 0.95f;           // share of the picture the turning model may take

/// The device, scene and renderer, made once.
class PreviewStudio {
public:
    // Makes the device, then the studio that owns it, then the renderer that refers to both device
    // and scenes. A null result means one of the two could not be made, and the reason has been
    // logged.
    static std::unique_ptr<PreviewStudio> Create() {
        engine::gfx::gl::GlDevice::Options options;
        options.shaderFolder = ORBISNAP_SHADER_DIR;
        // This is the device's own size and does not limit the previews, which are drawn into a
        // texture of the requested size in Shoot.
        options.width = 64;
        options.height = 64;
        auto device = engine::gfx::gl::GlDevice::Create(options);
        if (!device.ok()) {
            platform::LogWarning(
                    "no rendered previews (painted ones instead): " + device.status().message());
            return nullptr;
        }
        // The constructor is private, so make_unique cannot call it. The studio lives on the heap,
        // so the members the renderer is given stay in place when the pointer is returned.
        std::unique_ptr<PreviewStudio> studio(new PreviewStudio(std::move(device).value()));
        auto renderer = engine::render::GfxSceneRenderer::Create(
                *studio->device_, studio->scenes_, nullptr);
        if (!renderer.ok()) {
            platform::LogWarning("no rendered previews: " + renderer.status().message());
            return nullptr;
        }
        studio->renderer_ = std::move(renderer).value();
        platform::gfx::Lighting lighting;
        lighting.direction = {-0.35f, -0.6f, 0.7f};
        lighting.ambient = {0.35f, 0.35f, 0.38f, 1.0f};
        studio->device_->SetLighting(lighting);
        return studio;
    }

    // Packages and renderer are let go while the scenes and the device they work with still exist.
    ~PreviewStudio() {
        loader_.UnloadAllPackages();
        renderer_.reset();
    }

    // Reads, loads, draws and unloads one package. With several game objects in it the last one is
    // drawn; with none the result is empty.
    std::optional<Picture> Render(const std::vector<std::uint8_t>& bytes, int width, int height) {
        try {
            auto package =
                    std::make_shared<const platform::PackageData>(reader_.Read(bytes, "preview"));
            const platform::GameObject* model = nullptr;
            for (const platform::PackageObject& object : loader_.LoadAllObjects(package)) {
                if (object.kind == platform::PackageObjectKind::GAME_OBJECT)
                    model = object.gameObject;
            }
            std::optional<Picture> picture;
            // Must come before the unloading below, since `model` points at an object the loaded
            // package provided.
            if (model) picture = Shoot(*model, width, height);
            loader_.UnloadAllPackages();
            scenes_.RunPhase(platform::FramePhase::AFTER_RENDER);
            return picture;
        } catch (const std::exception& error) {
            platform::LogWarning(std::string("failed to render a preview: ") + error.what());
            // Loading may have stopped half-way, so this path unloads too and leaves the loader
            // empty for the next package.
            loader_.UnloadAllPackages();
            return std::nullopt;
        }
    }

private:
    explicit PreviewStudio(std::unique_ptr<engine::gfx::gl::GlDevice> device)
            : device_(std::move(device)), loader_(scenes_) {}

    // Works on an instance, so the loaded model keeps its own transform and active state. The
    // camera is an object in the same scene, and both are destroyed at the end whether or not a
    // picture was made.
    std::optional<Picture> Shoot(const platform::GameObject& model, int width, int height) {
        platform::GameObject& copy = scenes_.Instantiate(model);
        copy.transform().SetPosition({0.0f, 0.0f, 0.0f});
        copy.transform().SetEulerAngles({0.0f, MODEL_TURN, 0.0f});
        copy.SetActive(true);
        platform::GameObject& eye = scenes_.CreateObject("PreviewCamera");
        auto& camera = eye.AddComponent<platform::Camera>();
        camera.fieldOfView = FIELD_OF_VIEW;
        camera.backgroundColor = {0.80f, 0.88f, 0.97f, 1.0f};
        eye.transform().SetEulerAngles({CAMERA_PITCH, 0.0f, 0.0f});

        std::optional<Picture> picture;
        const app::content::TurningBounds bounds = app::content::MeasureTurningBounds(
                copy.GetComponentsInChildren<platform::PackageRenderer>(), {0.0f, 0.0f, 0.0f});
        // With nothing to measure there is no distance to frame from, so the result stays empty.
        if (bounds.found) {
            const float aspect = static_cast<float>(width) / static_cast<float>(height);
            const float distance =
                    app::content::FramingDistance(bounds.radius, FIELD_OF_VIEW, aspect, FILL);
            // The camera looks along its own +z axis. Its pitch is already set, so stepping back
            // along this direction keeps the centre of the bounds in the middle of the picture.
            const platform::Vector3 forward =
                    eye.transform().rotation() * platform::Vector3(0.0f, 0.0f, 1.0f);
            eye.transform().SetPosition(bounds.centre - forward * distance);
            // The near plane lies half-way between the camera and the bounds, the far plane well
            // behind them. Distance 4 and radius 1 give 1.5 and 20. The floor of 0.01 keeps the
            // near plane positive when the camera is close to or inside the bounds.
            camera.nearClipPlane = std::max(0.01f, (distance - bounds.radius) * 0.5f);
            camera.farClipPlane = (distance + bounds.radius) * 4.0f;

            // Owned by this block, so the texture is released after its pixels have been read.
            platform::gfx::UniqueTexture target(*device_,
                    device_->CreateTexture(platform::gfx::TextureDesc::Target(
                            width, height, platform::gfx::TextureFormat::RGBA8, true)));
            renderer_->Render(camera, target.get());
            const platform::gfx::Image image = platform::gfx::ReadImage(*device_, target.get());
            // The engine's rows run bottom to top, a picture's top to bottom.
            Picture out{width, height, std::vector<std::uint8_t>(image.pixels.size())};
            const std::size_t row = image.RowBytes();
            // Row 0 of the image goes to row height - 1 of the picture, and so on. The copy takes
            // rows of RowBytes, which have to be 4 bytes per pixel without padding to match
            // Picture.
            for (int y = 0; y < height; ++y) {
                std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(y * row), row,
                        out.rgba.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row));
            }
            // Sets each alpha byte, so the picture is opaque whatever alpha the renderer left in
            // the target.
            for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
            picture = std::move(out);
        }
        scenes_.Destroy(eye);
        scenes_.Destroy(copy);
        return picture;
    }

    // Declaration order matters: the loader is constructed from `scenes_`, and destruction runs
    // backwards, so the device goes last.
    std::unique_ptr<engine::gfx::gl::GlDevice> device_;
    engine::scene::SceneRuntime scenes_;
    engine::io::GlbPackageReader reader_;
    engine::io::ScenePackageLoader loader_;
    std::unique_ptr<engine::render::GfxSceneRenderer> renderer_;
};

}  // namespace

PackagePreviewRenderer MakePackagePreviewRenderer() {
    // Both values sit behind shared pointers, so copies of the callable use one studio and one
    // flag. Capturing the unique_ptr itself would make the lambda impossible to copy.
    auto studio = std::make_shared<std::unique_ptr<PreviewStudio>>();
    auto tried = std::make_shared<bool>(false);
    return [studio, tried](const std::vector<std::uint8_t>& package, int width,
                   int height) -> std::optional<Picture> {
        // The flag is set before Create runs, so a failed attempt is not repeated for the next
        // package and its warning appears once.
        if (!*tried) {
            *tried = true;
            *studio = PreviewStudio::Create();
        }
        if (!*studio) return std::nullopt;
        return (*studio)->Render(package, width, height);
    };
}

}  // namespace tools
