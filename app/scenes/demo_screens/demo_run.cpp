// Opens one demo screen directly.
#include "app/scenes/demo_screens/demo_run.h"

#include <memory>
#include <ostream>

#include "app/scenes/content/content_services.h"
#include "app/scenes/content/windowed_app.h"
#include "app/scenes/demo_screens/demo_screens.h"
#include "engine/core/core_runtime.h"
#include "engine/core/local_files.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/io/json/nlohmann_json_parser.h"
#include "engine/io/system/desktop_permissions.h"
#include "engine/render/gfx_scene_renderer.h"
#include "engine/tflite/platform_interpreter.h"
#include "engine/ui/scene_host.h"

namespace app::demo_screens {

namespace {

class HeadlessDemo {
public:
    HeadlessDemo(const DemoRunOptions& options, std::ostream& out, std::ostream& err)
            : options_(options), out_(out), err_(err) {}

    ~HeadlessDemo() {
        if (renderer_) renderer_->Detach();
        if (device_) device_->DetachFrameLoop();
        host_.reset();  // the screens go while the device still holds their textures
        renderer_.reset();
    }

    int Run(const std::string& scene) {
        const int width = options_.width > 0 ? options_.width : 1080;
        const int height = options_.height > 0 ? options_.height : 1920;
        engine::gfx::gl::GlDevice::Options gl;
        gl.shaderFolder = ORBISNAP_SHADER_DIR;
        gl.width = width;
        gl.height = height;
        auto device = engine::gfx::gl::GlDevice::Create(gl);
        if (device.ok()) {
            device_ = std::move(device).value();
        } else if (!options_.screenshot.empty()) {
            return Fail(6, "no renderer for the picture: " + device.status().message());
        }

        engine::core::CoreOptions core;
        core.frameLoop.screenWidth = width;
        core.frameLoop.screenHeight = height;
        auto made = engine::core::CoreRuntime::Create(core);
        if (!made.ok()) return Fail(1, made.status().message());
        core_ = std::move(made).value();
        platform::Files* files = &core_->files();
        if (!options_.assets.empty()) {
            core_->settings().Set(
                    engine::core::SETTING_STREAMING_ASSETS_PATH, options_.assets.string());
            auto moved = engine::core::LocalFiles::Create(
                    engine::core::ResolveAppFolders(core_->settings()));
            if (!moved.ok()) return Fail(1, moved.status().message());
            files_ = std::move(moved).value();
            files = files_.get();
        }

        auto host = engine::ui::SceneHost::Create(core_->loop());
        if (!host.ok()) return Fail(1, host.status().message());
        host_ = std::move(host).value();
        if (device_) {
            auto renderer = content::AttachContentRenderer(
                    *device_, host_->scenes(), &host_->text(), core_->loop());
            if (!renderer.ok()) return Fail(6, renderer.status().message());
            renderer_ = std::move(renderer).value();
        }
        RegisterDemoScreens(host_->scenes(),
                DemoScreenServices{.files = *files,
                        .tasks = core_->tasks(),
                        .permissions = permissions_,
                        .interpreters = interpreters_,
                        .json = json_,
                        .device = device_.get(),
                        .textAssets = options_.textAssets,
                        .backScene = ""});

        if (auto loaded = host_->scenes().LoadSceneNow(scene); !loaded.ok())
            return Fail(1, loaded.message());
        out_ << "screen: " << host_->scenes().activeScene() << std::endl;
        for (int i = 0; i < std::max(1, options_.frames); ++i)
            core_->loop().StepFrame(1.0f / 60.0f);
        if (options_.screenshot.empty()) return 0;
        if (std::string problem = content::WriteRenderedScreen(*device_, options_.screenshot);
                !problem.empty())
            return Fail(6, problem);
        out_ << "screenshot: " << options_.screenshot.string() << std::endl;
        return 0;
    }

private:
    int Fail(int status, const std::string& text) {
        err_ << text << "\n";
        return status;
    }

    const DemoRunOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    engine::io::DesktopPermissions permissions_;
    engine::tflite::EngineInterpreterFactory interpreters_;
    engine::io::NlohmannJsonParser json_;
    std::unique_ptr<engine::gfx::gl::GlDevice> device_;
    std::unique_ptr<engine::render::GfxSceneRenderer> renderer_;
    std::unique_ptr<engine::core::CoreRuntime> core_;
    std::unique_ptr<engine::core::LocalFiles> files_;
    std::unique_ptr<engine::ui::SceneHost> host_;
};

int RunInWindow(const DemoRunOptions& options, const std::string& scene, std::ostream& out,
        std::ostream& err) {
    content::WindowedAppOptions window;
    window.baseUrl = options.baseUrl;
    if (options.width > 0) window.width = options.width;
    if (options.height > 0) window.height = options.height;
    window.startScene = scene;
    AddDemoScreens(window, options.textAssets);
    return content::RunWindowedApp(window, out, err);
}

}  // namespace

void AddDemoScreens(content::WindowedAppOptions& window, const std::filesystem::path& textAssets) {
    auto permissions = std::make_shared<engine::io::DesktopPermissions>();
    auto interpreters = std::make_shared<engine::tflite::EngineInterpreterFactory>();
    window.moreScenes = [permissions, interpreters, textAssets](platform::SceneManager& scenes,
                                const content::ContentScreenServices& services) {
        RegisterDemoScreens(scenes,
                DemoScreenServices{.files = services.files,
                        .tasks = services.tasks,
                        .permissions = *permissions,
                        .interpreters = *interpreters,
                        .json = services.json,
                        .device = services.device,
                        .textAssets = textAssets,
                        .backScene = "Scenes/Main"});
    };
}

std::string DemoNames() {
    std::string names = "Index\n";
    for (const DemoScreen& screen : DemoScreens())
        names += screen.path.substr(screen.path.rfind('/') + 1) + "\n";
    return names;
}

int RunDemoScreen(const DemoRunOptions& options, std::ostream& out, std::ostream& err) {
    const std::string scene = FindDemoScene(options.name);
    if (scene.empty()) {
        err << "no demo screen '" << options.name << "'; there are:\n" << DemoNames();
        return 2;
    }
    if (options.window) return RunInWindow(options, scene, out, err);
    HeadlessDemo demo(options, out, err);
    return demo.Run(scene);
}

}  // namespace app::demo_screens
