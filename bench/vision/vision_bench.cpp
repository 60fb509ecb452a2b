// The vision models per frame on a people picture of the shared media, conversion of the
// picture into the input tensor included, at 1 and 2 interpreter threads; decoding of each
// model's outputs is part of the frame.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/adjustable_thread_count_factory.h"
#include "bench/isa_context.h"
#include "bench/model_environment.h"
#include "bench/shared_dir.h"
#include "engine/gfx/gl/gl_device.h"
#include "engine/gfx/gpu_image_to_tensor_converter.h"
#include "engine/io/codecs/image_codecs.h"
#include "engine/tflite/platform_interpreter.h"
#include "platform/gfx/image_codec.h"
#include "vision/deep_lab.h"
#include "vision/digit_recognizer.h"
#include "vision/move_net.h"
#include "vision/pose_net.h"
#include "vision/selfie_segmentation.h"
#include "vision/ssd.h"

namespace {

using benchsupport::SharedDir;

using ThreadCountFactory = benchsupport::AdjustableThreadCountFactory;

// One instance serves all cases. `device` and `files` are plain pointers into `services`, and
// members are destroyed in reverse order, so the texture handle goes before the services whose
// device created it; keep `services` first. An empty `whyNot` means the environment is usable.
struct Environment {
    std::unique_ptr<app::composition::ModelServices> services;
    engine::gfx::gl::GlDevice* device = nullptr;
    platform::Files* files = nullptr;
    ThreadCountFactory factory;
    platform::gfx::TextureHandle picture;
    platform::gfx::Image drawing;
    std::string whyNot;

    // Dereferences `services`, so it may be called only after Init has succeeded.
    ml::ImageModelServices Services() { return services->ImageModels(); }

    static Environment& Get() { return benchsupport::SharedEnvironment<Environment>(); }

    // Each step that fails here stores its reason in `whyNot` and returns, leaving the later
    // members at their defaults. Device and files must be taken from the services before the
    // texture can be created.
    void Init() {
        const std::filesystem::path models = SharedDir() / "models";
        const std::filesystem::path media = SharedDir() / "media/person_full_body_1.jpg";
        // One model file is tested on behalf of the whole directory; the other models are not
        // looked up here.
        if (!std::filesystem::exists(models / "deeplabv3.tflite") ||
                !std::filesystem::exists(media)) {
            whyNot = "shared models or media not found under " + SharedDir().string();
            return;
        }
        // The services get the address of `factory`, which is why a later change of its thread
        // count reaches interpreters created through them. `whyNot` is passed along for the
        // failure reason, so the null case just returns.
        services = benchsupport::MakeModelServices("orbisnap_vision_bench", &factory, whyNot);
        if (!services) return;
        device = &services->device();
        files = &services->files();
        std::ifstream in(media, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<std::uint8_t> bytes(
                (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto image = engine::io::DecodeImage(bytes);
        if (!image.ok()) {
            whyNot = image.status().message();
            return;
        }
        picture = platform::gfx::CreateTexture(*device, *image);
        // A light square outline on a dark 280 × 280 canvas stands in for a drawing.
        drawing = {280, 280, platform::gfx::TextureFormat::RGBA8,
                std::vector<std::uint8_t>(280 * 280 * 4, 0)};
        for (int i = 60; i < 220; ++i) {
            for (int t = 0; t < 16; ++t) {
                for (int p : {(i * 280 + 60 + t), (i * 280 + 204 + t), ((60 + t) * 280 + i),
                             ((204 + t) * 280 + i)}) {
                    // Four bytes per pixel: index 16,860 (row 60, column 60) starts at byte
                    // 67,440. Setting all four makes the pixel opaque white.
                    std::fill_n(&drawing.pixels[static_cast<std::size_t>(p) * 4], 4, 255);
                }
            }
        }
    }
};

// The values are the first benchmark argument, and Models loops from DEEPLAB to SELFIE_GPU. A new
// entry has to lie between those two or move the bound, and inserting one renumbers the cases
// after it.
enum Model {
    DEEPLAB,
    SELFIE,
    SELFIE_LANDSCAPE,
    SSD,
    POSENET,
    MOVENET,
    MOVENET_4,
    DIGIT,
    DEEPLAB_GPU,
    SELFIE_GPU
};

// A frame of each model: Invoke (conversion + inference) and the decoding.
std::function<void()> MakeFrame(Model model, Environment& env) {
    // The handle is copied into a local so that the lambdas can capture it by value.
    const platform::gfx::TextureHandle picture = env.picture;
    switch (model) {
        case DEEPLAB: {
            // The model is built here, outside the measured frame. It is held by a shared_ptr
            // because std::function needs a copyable callable, which a lambda owning a unique_ptr
            // would not be.
            auto m = std::make_shared<vision::DeepLab>(
                    vision::DeepLab::Options{"deeplabv3.tflite"}, env.Services());
            return [m, picture] {
                m->Invoke(picture);
                benchmark::DoNotOptimize(m->GetLabels().data());
            };
        }
        case DEEPLAB_GPU: {  // the label picture by the compute kernels, read back to finish it
            auto m = std::make_shared<vision::DeepLab>(
                    vision::DeepLab::Options{.modelFile = "deeplabv3.tflite",
                            .compute = env.device->LoadComputeProgram("DeepLab")},
                    env.Services());
            // Captured as a plain pointer: the device belongs to the shared environment's
            // services, so the frame must not outlive them.
            engine::gfx::gl::GlDevice* device = env.device;
            return [m, picture, device] {
                m->Invoke(picture);
                benchmark::DoNotOptimize(device->ReadPixels(m->GetResultTexture()).data());
            };
        }
        case SELFIE_GPU: {
            // The frame captures the options along with the model, so the object given to the
            // constructor stays alive as long as the frame does.
            auto options = std::make_shared<vision::SelfieSegmentation::Options>();
            options->modelFile = "selfie_segmentation.tflite";
            options->compute = env.device->LoadComputeProgram("SelfieSegmentation");
            auto m = std::make_shared<vision::SelfieSegmentation>(*options, env.Services());
            engine::gfx::gl::GlDevice* device = env.device;
            return [m, options, picture, device] {
                m->Invoke(picture);
                benchmark::DoNotOptimize(device->ReadPixels(m->GetResultTexture()).data());
            };
        }
        // The two variants differ only in the model file. This path reads the mask on the CPU,
        // whereas SELFIE_GPU goes through the result texture.
        case SELFIE:
        case SELFIE_LANDSCAPE: {
            auto options = std::make_shared<vision::SelfieSegmentation::Options>();
            options->modelFile = model == SELFIE ? "selfie_segmentation.tflite"
                                                 : "selfie_segmentation_landscape.tflite";
            auto m = std::make_shared<vision::SelfieSegmentation>(*options, env.Services());
            return [m, options, picture] {
                m->Invoke(picture);
                benchmark::DoNotOptimize(m->GetMask().data());
            };
        }
        case SSD: {
            auto m = std::make_shared<vision::SSD>(
                    vision::SSD::Options{"coco_ssd_mobilenet_v1_1.0_quant_2018_06_29.tflite"},
                    env.Services());
            return [m, picture] {
                m->Invoke(picture);
                benchmark::DoNotOptimize(m->GetResults().data());
            };
        }
        case POSENET: {
            auto m = std::make_shared<vision::QuantizedPoseNet>(
                    "posenet_mobilenet_v1_075_353_481_quant.tflite", env.Services());
            return [m, picture] {
                m->Invoke(picture);
                benchmark::DoNotOptimize(m->GetResults().data());
            };
        }
        case MOVENET:
        case MOVENET_4: {
            auto m = std::make_shared<vision::MoveNetSinglePose>(
                    vision::MoveNetSinglePose::Options{model == MOVENET
                                    ? "movenet_singlepose_lightning_int8.tflite"
                                    : "movenet_singlepose_lightning_int8_4.tflite"},
                    env.Services());
            return [m, picture] {
                m->Invoke(picture);
                benchmark::DoNotOptimize(&m->GetResult());
            };
        }
        case DIGIT: {
            // This model is given the file access and the interpreter factory directly instead of
            // the image services, and it reads the drawing from CPU memory, not the picture
            // texture. The lambda points into `env`, which has to outlive it.
            auto m = std::make_shared<vision::DigitRecognizer>(
                    *env.files, env.factory, "mnist_lstm_float.tflite");
            const platform::gfx::Image* drawing = &env.drawing;
            return [m, drawing] { benchmark::DoNotOptimize(m->Invoke(*drawing).data()); };
        }
    }
    // Reached only for a value outside the enum. The result is an empty function, and calling it
    // throws std::bad_function_call; the registered arguments stay within the enum.
    return {};
}

// Args: model (deeplabv3, selfie, selfie_landscape, ssd_mobilenet, posenet_353x481,
// movenet_int8, movenet_int8_4, mnist_lstm, deeplabv3 with the label picture on the GPU,
// selfie with the mask on the GPU), threads.
void BM_VisionModel(benchmark::State& state) {
    Environment& env = Environment::Get();
    if (!env.whyNot.empty()) {
        state.SkipWithError(env.whyNot.c_str());
        return;
    }
    // Set before MakeFrame, which creates the models and with them their interpreters. The factory
    // is shared by all cases, so each one must set its own count.
    env.factory.threads = static_cast<int>(state.range(1));
    const std::function<void()> frame = MakeFrame(static_cast<Model>(state.range(0)), env);
    // Two untimed frames absorb first-run costs before the measurement.
    for (int i = 0; i < 2; ++i) frame();
    for (auto _ : state) frame();
    // The iteration count divided by the elapsed time: 200 frames in 4 s give 50 fps.
    state.counters["fps"] = benchmark::Counter(
            static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The bound is inclusive, so the ten models at two thread counts make 20 cases.
void Models(benchmark::internal::Benchmark* b) {
    b->ArgNames({"model", "threads"});
    for (int m = DEEPLAB; m <= SELFIE_GPU; ++m) {
        for (int threads : {1, 2}) b->Args({m, threads});
    }
}

}  // namespace

// Wall-clock time decides both the reported time and the fps rate. CPU time of the calling thread
// would leave out time spent waiting for worker threads or for the GPU.
BENCHMARK(BM_VisionModel)->Apply(Models)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
