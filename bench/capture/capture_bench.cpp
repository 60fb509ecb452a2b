// Capture speed: encoding a full recording to MP4, and one capture step of the record window.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "app/scenes/capture_demo/capture_demo_app.h"
#include "app/scenes/capture_demo/software_capture_graphics.h"
#include "capture/image_codec_picture_codec.h"
#include "engine/io/codecs/image_codecs.h"
#include "engine/io/video/ffmpeg_video_encoder.h"
#include "tests/engine/io/video/await_completion.h"

namespace {

constexpr int SIZE = 720;
constexpr int FRAMES = 600;

// Frames of a moving disc over a textured background, so the encoder sees motion and detail.
std::vector<capture::RgbaImage> MakeFrames(int count) {
    std::vector<capture::RgbaImage> frames;
    std::mt19937 random(7);
    capture::RgbaImage noise(SIZE, SIZE);
    for (auto& byte : noise.rgba) byte = static_cast<std::uint8_t>(random() & 31);
    for (int i = 0; i < count; ++i) {
        capture::RgbaImage frame(SIZE, SIZE);
        const float angle = static_cast<float>(i) * 0.05f;
        const float cx = SIZE * (0.5f + 0.3f * std::cos(angle));
        const float cy = SIZE * (0.5f + 0.3f * std::sin(angle));
        for (int y = 0; y < SIZE; ++y) {
            for (int x = 0; x < SIZE; ++x) {
                std::uint8_t* p = frame.Pixel(x, y);
                const std::uint8_t* n = noise.Pixel((x + i) % SIZE, y);
                const float dx = static_cast<float>(x) - cx;
                const float dy = static_cast<float>(y) - cy;
                const bool inside = dx * dx + dy * dy < 90.0f * 90.0f;
                p[0] = static_cast<std::uint8_t>((inside ? 220 : 30) + n[0]);
                p[1] = static_cast<std::uint8_t>((inside ? 180 : 60 + y / 8) + n[1]);
                p[2] = static_cast<std::uint8_t>((inside ? 20 : 120) + n[2]);
                p[3] = 255;
            }
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

void BM_EncodeRecordingWithSound(benchmark::State& state) {
    static const std::vector<capture::RgbaImage> frames = MakeFrames(60);
    const auto folder = std::filesystem::temp_directory_path() / "orbisnap_capture_bench";
    std::filesystem::create_directories(folder);
    std::vector<float> samples(1600 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.01f);
    testsupport::CompletionWaiter waiter;
    engine::io::FfmpegEncoderOptions options;
    options.threadCount = static_cast<int>(state.range(0));
    for (auto _ : state) {
        platform::VideoEncoderSettings settings;
        auto encoder =
                engine::io::FfmpegVideoEncoder::Create(settings, folder / "bench.mp4", options);
        platform::FixedIntervalClock clock(30.0);
        for (int i = 0; i < FRAMES; ++i) {
            const std::int64_t t = clock.NextTimestampNs();
            encoder->AddFrame(frames[static_cast<std::size_t>(i) % frames.size()].rgba, t);
            encoder->AddSamples(samples, t);
        }
        benchmark::DoNotOptimize(waiter.Await(encoder->FinishWriting()));
    }
    state.counters["fps"] = benchmark::Counter(
            static_cast<double>(FRAMES) * static_cast<double>(state.iterations()),
            benchmark::Counter::kIsRate);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_EncodeRecordingWithSound)
        ->Arg(1)
        ->Arg(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);

// One step of the record window's capture: render the scene into the 720 × 1560 target, read
// the kept square back and encode it as JPEG at quality 75.
void BM_CaptureStep(benchmark::State& state) {
    capture::RgbaImage background(SIZE, 1560);
    app::capture_demo::SoftwareCaptureGraphics graphics(
            [](capture::RgbaImage& target, platform::GameObject*) {
                app::capture_demo::PaintOrbiterScene(target, nullptr);
            });
    auto target = graphics.CreateRecordTarget(SIZE, 1560, 24, 2);
    engine::io::PngJpegCodec images;
    capture::ImageCodecPictureCodec codec(images);
    for (auto _ : state) {
        target->Render(nullptr);
        const capture::RgbaImage square = target->Read(0, (1560 - SIZE) / 2, SIZE, SIZE);
        benchmark::DoNotOptimize(codec.EncodeJpeg(square, 75));
    }
}
BENCHMARK(BM_CaptureStep)->Unit(benchmark::kMillisecond);

// The demo app on the GL device (the screen at 1080 × 2340, the record target 720 × 1560).
std::unique_ptr<app::capture_demo::CaptureDemoApp> DeviceApp(const std::filesystem::path& root) {
    app::capture_demo::CaptureDemoApp::Options options;
    options.graphics = app::capture_demo::GraphicsMode::DEVICE_IF_AVAILABLE;
    options.root = root;
    return std::make_unique<app::capture_demo::CaptureDemoApp>(options);
}

// A whole app frame while the record window records: scene and UI on the screen, the scene again
// into the record target, read back and JPEG-encoded. Run it pinned (`taskset -c 0,1`) to see the
// frame rate a two-core machine without a GPU reaches.
void BM_RecordingFrame(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / "orbisnap_record_bench";
    std::filesystem::remove_all(root);
    {
        auto app = DeviceApp(root);
        if (!app->usesDevice()) {
            state.SkipWithError(app->graphicsDescription().c_str());
            return;
        }
        auto& record = app->recordWindow();
        app::capture_demo::CaptureDemoApp::Click(*app->controls().Btn_Record);
        app->Step();
        for (auto _ : state) {
            app->Step();
            if (!record.IsRecording) {
                state.SkipWithError("the recording stopped before the benchmark ended");
                break;
            }
        }
        state.counters["fps"] = benchmark::Counter(
                static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
        state.SetLabel(app->graphicsDescription());
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_RecordingFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

// The frame that takes a snapshot: the screen read back and shown in the share window (the PNG
// is written later, when the user saves it).
void BM_SnapshotFrame(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / "orbisnap_snapshot_bench";
    std::filesystem::remove_all(root);
    {
        auto app = DeviceApp(root);
        if (!app->usesDevice()) {
            state.SkipWithError(app->graphicsDescription().c_str());
            return;
        }
        auto& share = app->shareWindow();
        app->Step(2);
        for (auto _ : state) {
            app::capture_demo::CaptureDemoApp::Click(*app->controls().Btn_ScreanShot);
            if (!app->StepUntil([&] { return share.gameObject().activeSelf(); }, 30)) {
                state.SkipWithError("no snapshot reached the share window");
                break;
            }
            state.PauseTiming();
            share.gameObject().SetActive(false);
            app->Step();
            state.ResumeTiming();
        }
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_SnapshotFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
