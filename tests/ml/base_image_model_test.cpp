// Tests of the image-model base: construction rules, and conversion of pictures into its
// input tensor on the headless device.
#include "ml/base_image_model.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/frame_loop.h"
#include "engine/core/local_files.h"
#include "engine/core/task_scheduler.h"
#include "engine/gfx/gpu_image_to_tensor_converter.h"
#include "tests/engine/gfx/headless_device.h"
#include "tests/support/model_file_bytes.h"

namespace ml {
namespace {

// The platform types the fakes implement and the tests drive.
using namespace platform;
using gfx::TextureDesc;
using gfx::TextureHandle;

// Describes one input tensor and records how it was driven.
class FakeInterpreter final : public Interpreter {
public:
    explicit FakeInterpreter(TensorInfo input) : input_(std::move(input)) {}
    void AllocateTensors() override { ++allocations; }
    // Only records the request. The described tensor keeps the shape given at construction, so the
    // tests can compare what was asked for with what was described.
    void ResizeInputTensor(int, std::span<const int> shape) override {
        resized.assign(shape.begin(), shape.end());
    }
    int InputCount() const override { return 1; }
    int OutputCount() const override { return 0; }
    int TensorCount() const override { return 1; }
    TensorInfo GetInputTensorInfo(int index) const override {
        if (index != 0) throw std::out_of_range("input");
        return input_;
    }
    TensorInfo GetOutputTensorInfo(int) const override { throw std::out_of_range("output"); }
    TensorInfo GetTensorInfo(int) const override { return input_; }
    int OutputTensorIndex(int) const override { throw std::out_of_range("output"); }
    int OperatorCount() const override { return 0; }
    platform::OperatorInfo GetOperatorInfo(int) const override {
        throw std::out_of_range("operator");
    }
    void SetInputTensorData(int, std::span<const std::byte>) override {}
    void Invoke() override {}
    void GetOutputTensorData(int, std::span<std::byte>) const override {}
    std::span<const std::byte> OutputTensorBytes(int) const override { return {}; }
    void SetOutputsNeeded(std::span<const int>) override {}
    // An empty span: this fake has no tensor memory, so the tests look at the model's own input0
    // instead.
    std::span<std::byte> InputTensorBytes(int) override { return {}; }
    std::vector<std::string> SignatureKeys() const override { return {}; }
    std::unique_ptr<SignatureRunner> GetSignatureRunner(std::string_view) override {
        throw std::out_of_range("signature");
    }
    bool IsGpuBindingSupported() const override { return false; }
    bool BindInputToGpuBuffer(int, GpuBufferId) override { return false; }
    bool BindOutputToGpuBuffer(int, GpuBufferId) override { return false; }
    void SetAllowBufferHandleOutput(bool) override {}
    int ModifyGraphWithGpuAccelerator() override { return 1; }

    int allocations = 0;
    std::vector<int> resized;

private:
    TensorInfo input_;
};

// Builds a FakeInterpreter from the current `input` and keeps the arguments of the latest call for
// the tests to inspect. Each interpreter gets its own copy of `input`, so changing it affects
// later models and not those already built.
class FakeFactory final : public InterpreterFactory {
public:
    std::unique_ptr<Interpreter> CreateInterpreter(
            std::shared_ptr<const std::vector<uint8_t>> model,
            const InterpreterOptions& options) override {
        lastOptions = options;
        lastModelSize = model->size();
        auto interpreter = std::make_unique<FakeInterpreter>(input);
        // Ownership goes to the caller. This plain pointer is valid only while that interpreter
        // lives, so read it before the model is disposed or destroyed.
        last = interpreter.get();
        return interpreter;
    }
    // The image models load their file in place: the path is what they hand over.
    std::unique_ptr<Interpreter> CreateInterpreterFromFile(
            const std::filesystem::path& path, const InterpreterOptions& options) override {
        // Stored before the read, so it holds the requested path even if reading the file throws.
        lastPath = path;
        // Goes through the other overload so that options, size and `last` are recorded in one
        // place.
        return CreateInterpreter(testsupport::ReadModelFile(path), options);
    }
    std::unique_ptr<SignatureRunner> CreateSignatureRunner(
            std::shared_ptr<const std::vector<uint8_t>>, const InterpreterOptions&,
            std::string_view) override {
        throw std::out_of_range("signature");
    }

    TensorInfo input;
    std::filesystem::path lastPath;
    InterpreterOptions lastOptions;
    size_t lastModelSize = 0;
    FakeInterpreter* last = nullptr;
};

// Exposes the base's conversions.
template <typename T>
class TestModel final : public BaseImageModel<T> {
public:
    using BaseImageModel<T>::BaseImageModel;
    using BaseImageModel<T>::ToTensor;
    using BaseImageModel<T>::ToTensorAsync;
    using BaseImageModel<T>::input0;
    using BaseImageModel<T>::interpreter;
    // Stops after the conversion and runs no inference, so input0 holds exactly what the converter
    // wrote.
    void Invoke(TextureHandle inputTex) override { ToTensor(inputTex); }
};

// Gives each test a scratch folder with a small model file, a converter factory and a fake
// interpreter factory, on a device shared between tests. The usual order in a test is SetInput,
// then construct a model with Services(), then convert a Picture and compare input0 with Expected.
class BaseImageModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come first, since the rest of the setup uses the device. GoogleTest still calls
        // TearDown after a skip, which is fine for the pointers there because resetting a null one
        // does nothing.
        SKIP_IF_NO_GPU();
        device_ = testsupport::SharedHeadlessDevice().device.get();
        device_->MakeCurrent();
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder_ = std::filesystem::temp_directory_path() /
                ("orbisnap_models_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // The temporary stream closes at the end of this statement, so the 11 bytes are on disk
        // before a model opens the file.
        std::ofstream(folder_ / "model.tflite") << "model bytes";
        auto files =
                engine::core::LocalFiles::Create({folder_ / "data", folder_ / "cache", folder_});
        // On failure this returns before the value is taken out, and GoogleTest then skips the
        // test body.
        ASSERT_TRUE(files.ok()) << files.status().message();
        files_ = std::move(files).value();
        converters_ = std::make_unique<engine::gfx::GpuImageToTensorConverterFactory>(*device_);
        // Default input: a 4 × 4 RGB float tensor. Tests that need another shape or type call
        // SetInput again before they construct the model.
        SetInput(TensorElementType::FLOAT32, {1, 4, 4, 3});
    }
    void TearDown() override {
        // Converters and file access go before the folder is deleted, so nothing that may still
        // use its files outlives them.
        converters_.reset();
        files_.reset();
        std::filesystem::remove_all(folder_);
    }

    // The shape is in the order [1, height, width, channels]: {1, 6, 10, 3} is 10 wide and 6 high.
    // Call it before constructing the model, because the interpreter copies the description when
    // it is created.
    void SetInput(TensorElementType type, std::vector<int> shape) {
        factory_.input = TensorInfo{"input", type, std::move(shape), {}, 0};
    }

    // A w × h picture, point-sampled; pixel (x, y) (y = 0 bottom) has red 10 + 20x, green
    // 10 + 20y, blue 200 - 10x.
    TextureHandle Picture(int w, int h) {
        TextureDesc desc = TextureDesc::Texture(w, h);
        // Point sampling returns stored texel values unblended, which the 1e-6 comparisons rely
        // on.
        desc.filter = gfx::FilterMode::POINT;
        std::vector<std::uint8_t> pixels;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Keep w and h at 13 or less: 10 + 20 · 12 = 250 still fits a byte, while 10 + 20
                // · 13 = 270 would wrap and no longer match Expected.
                pixels.insert(pixels.end(),
                        {std::uint8_t(10 + 20 * x), std::uint8_t(10 + 20 * y),
                                std::uint8_t(200 - 10 * x), 255});
            }
        }
        TextureHandle texture = device_->CreateTexture(desc);
        device_->WritePixels(texture, std::as_bytes(std::span(pixels)));
        pictures_.push_back(texture);
        return texture;
    }
    // The colour of picture pixel (x, y) scaled to 0..1, with y counted from the bottom as in
    // Picture. Expected(0, 3), the top-left pixel of a 4 × 4 picture, is (10, 70, 200) / 255.
    static std::array<float, 3> Expected(int x, int y) {
        return {(10.0f + 20.0f * x) / 255.0f, (10.0f + 20.0f * y) / 255.0f,
                (200.0f - 10.0f * x) / 255.0f};
    }

    // Waits for the submitted GPU work before polling, so that a readback started earlier is ready
    // to be delivered. The asynchronous tests check IsDone() right after this.
    void Finish() {
        device_->Finish();
        device_->PollReadbacks();
    }

    // Borrowed from the shared headless device; null until SetUp has run.
    engine::gfx::gl::GlDevice* device_ = nullptr;
    std::filesystem::path folder_;
    std::unique_ptr<engine::core::LocalFiles> files_;
    std::unique_ptr<engine::gfx::GpuImageToTensorConverterFactory> converters_;
    FakeFactory factory_;
    // Dereferences members that SetUp fills, so it must not be called earlier. The compute device
    // and the task scheduler are left out on purpose; one test depends on their absence.
    ImageModelServices Services() { return {*files_, factory_, *converters_, *device_}; }

    std::vector<TextureHandle> pictures_;
};

TEST_F(BaseImageModelTest, TakesItsSizeFromInputTensorZeroAndAllocatesOnce) {
    SetInput(TensorElementType::FLOAT32, {1, 6, 10, 3});
    TestModel<float> model("model.tflite", Accelerator::XNNPACK, Services());
    EXPECT_EQ(model.width(), 10);
    EXPECT_EQ(model.height(), 6);
    EXPECT_EQ(model.channels(), 3);
    EXPECT_EQ(model.input0.size(), 10u * 6u * 3u);
    EXPECT_EQ(model.resizeOptions.width, 10);
    EXPECT_EQ(model.resizeOptions.height, 6);
    EXPECT_EQ(model.resizeOptions.aspectMode, AspectMode::Fill);
    EXPECT_EQ(factory_.lastPath, folder_ / "model.tflite");
    EXPECT_EQ(factory_.lastModelSize, std::string("model bytes").size());
    EXPECT_EQ(factory_.last->allocations, 1);
    // The model asks for the very shape the tensor already describes, batch dimension included.
    EXPECT_EQ(factory_.last->resized, (std::vector<int>{1, 6, 10, 3}));
    EXPECT_EQ(factory_.lastOptions.accelerators, std::vector<Accelerator>{Accelerator::XNNPACK});
    EXPECT_GE(factory_.lastOptions.threadCount, 1);
}

TEST_F(BaseImageModelTest, ExplicitServicesAreAllItUses) {
    const ImageModelServices services{*files_, factory_, *converters_, *device_};
    TestModel<float> model("model.tflite", Accelerator::NONE, services);
    model.resizeOptions.aspectMode = AspectMode::None;
    model.Invoke(Picture(4, 4));
    EXPECT_NEAR(model.input0[0], Expected(0, 3)[0], 1e-6f) << "red of the top-left pixel";
    // Still one allocation after a conversion: converting does not allocate the tensors again.
    EXPECT_EQ(factory_.last->allocations, 1);
}

TEST_F(BaseImageModelTest, MissingComputeOrSchedulerIsAClearError) {
    const ImageModelServices services = Services();
    EXPECT_THROW(services.Compute(), std::invalid_argument);
    // std::invalid_argument derives from std::logic_error, so this check would accept either type,
    // whereas the one above needs the narrower one.
    EXPECT_THROW(services.Tasks(), std::logic_error);
    const ImageModelServices full{*files_, factory_, *converters_, *device_, device_, nullptr};
    // The cast compares addresses of the same base subobject, which can differ from the address of
    // the whole device object.
    EXPECT_EQ(&full.Compute(), static_cast<gfx::ComputeDevice*>(device_));
}

TEST_F(BaseImageModelTest, AcceleratorOptions) {
    TestModel<float> none("model.tflite", Accelerator::NONE, Services());
    // NONE is passed on as an empty list, not as a list containing NONE.
    EXPECT_TRUE(factory_.lastOptions.accelerators.empty());
    // hardware_concurrency() may return 0 when the count is unknown, hence the lower bound of one
    // thread.
    EXPECT_EQ(factory_.lastOptions.threadCount,
            static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    TestModel<float> gpu("model.tflite", Accelerator::GPU, Services());
    EXPECT_EQ(factory_.lastOptions.accelerators, std::vector<Accelerator>{Accelerator::GPU});
    EXPECT_THROW(TestModel<float>("model.tflite", static_cast<Accelerator>(3), Services()),
            std::invalid_argument);
}

TEST_F(BaseImageModelTest, ConstructionFailuresReachTheCaller) {
    EXPECT_THROW(TestModel<float>("missing.tflite", Accelerator::NONE, Services()), FileError);
    // The tensor now holds bytes while the model is a float model, so the constructor must refuse
    // it.
    SetInput(TensorElementType::UINT8, {1, 4, 4, 3});
    EXPECT_THROW(
            TestModel<float>("model.tflite", Accelerator::NONE, Services()), std::invalid_argument)
            << "element type differs";
    // Three dimensions: the leading batch dimension is absent.
    SetInput(TensorElementType::FLOAT32, {4, 4, 3});
    EXPECT_THROW(
            TestModel<float>("model.tflite", Accelerator::NONE, Services()), std::invalid_argument)
            << "not [1, h, w, c]";
}

TEST_F(BaseImageModelTest, FloatTensorRowZeroIsTheTopRow) {
    TestModel<float> model("model.tflite", Accelerator::NONE, Services());
    model.resizeOptions.aspectMode = AspectMode::None;
    model.Invoke(Picture(4, 4));
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // Tensor rows run from the top and picture rows from the bottom, hence 3 - row. Row 0,
            // column 2 shows picture pixel (2, 3): red 50 / 255, green 70 / 255.
            const auto expected = Expected(column, 3 - row);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(model.input0[(row * 4 + column) * 3 + c], expected[c], 1e-6f)
                        << row << "," << column << "," << c;
            }
        }
    }
    EXPECT_EQ(device_->GetTextureDesc(model.inputTex()).width, 4) << "last converted picture";
    EXPECT_EQ(device_->GetMaterialTexture(model.transformMat(), "_MainTex"), pictures_.back());
}

TEST_F(BaseImageModelTest, RotationAndMirroringMoveTheCorners) {
    // Where the picture's top-left pixel (0, 3) lands in the tensor (row, column).
    struct Case {
        float degrees;
        bool mirrorH, mirrorV;
        int row, column;
    };
    const Case cases[] = {
            {0, false, false, 0, 0},
            {90, false, false, 3, 0},  // turned counter-clockwise: to the bottom left
            {180, false, false, 3, 3},
            {270, false, false, 0, 3},
            {0, true, false, 0, 3},
            {0, false, true, 3, 0},
    };
    // One model serves all cases, so this also checks that changed options take effect at the next
    // conversion.
    TestModel<float> model("model.tflite", Accelerator::NONE, Services());
    model.resizeOptions.aspectMode = AspectMode::None;
    TextureHandle picture = Picture(4, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " " << c.mirrorH << c.mirrorV);
        model.resizeOptions.rotationDegree = c.degrees;
        model.resizeOptions.mirrorHorizontal = c.mirrorH;
        model.resizeOptions.mirrorVertical = c.mirrorV;
        model.Invoke(picture);
        const float* pixel = &model.input0[(c.row * 4 + c.column) * 3];
        EXPECT_NEAR(pixel[0], Expected(0, 3)[0], 1e-6f);
        EXPECT_NEAR(pixel[1], Expected(0, 3)[1], 1e-6f);
        // Every other pixel follows the inverse transform.
        const Matrix4x4 inverse = glm::inverse(GetVertTransform(c.degrees, c.mirrorH, c.mirrorV));
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 4; ++column) {
                // Maps the centre of a tensor pixel back to the picture. Centres keep the
                // truncation below away from texel borders, where rounding could pick a neighbour.
                // With 90 degrees, row 3, column 0 has centre (0.125, 0.125), which maps back to
                // (0.125, 0.875); times 4 that is (0.5, 3.5), so pixel (0, 3).
                const Vector4 q =
                        inverse * Vector4((column + 0.5f) / 4, 1 - (row + 0.5f) / 4, 0, 1);
                const auto expected =
                        Expected(static_cast<int>(q.x * 4), static_cast<int>(q.y * 4));
                // Red encodes x and green encodes y, so these two channels identify the source
                // pixel.
                ASSERT_NEAR(model.input0[(row * 4 + column) * 3], expected[0], 1e-6f)
                        << row << "," << column;
                ASSERT_NEAR(model.input0[(row * 4 + column) * 3 + 1], expected[1], 1e-6f)
                        << row << "," << column;
            }
        }
    }
}

TEST_F(BaseImageModelTest, CropMatrixCutsAQuarterOnABlackBackground) {
    TestModel<float> model("model.tflite", Accelerator::NONE, Services());
    model.resizeOptions.aspectMode = AspectMode::None;
    TextureHandle picture = Picture(8, 8);
    // Region point p shows picture point 0.5 + p / 2: the top-right quarter.
    const Matrix4x4 topRight =
            glm::translate(glm::scale(Matrix4x4(1), Vector3(2, 2, 1)), Vector3(-0.5f, -0.5f, 0));
    // The matrix takes picture points to region points: it subtracts 0.5 and then doubles, so 0.5
    // goes to 0 and 1 stays at 1.
    model.ToTensor(picture, topRight);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // The quarter is 4 × 4 pixels and maps one to one onto the tensor. Its top-left pixel
            // is (4, 7): red 90, green 150.
            const auto expected = Expected(4 + column, 7 - row);
            EXPECT_NEAR(model.input0[(row * 4 + column) * 3], expected[0], 1e-6f);
            EXPECT_NEAR(model.input0[(row * 4 + column) * 3 + 1], expected[1], 1e-6f);
        }
    }
    // A crop that covers only the lower-left quarter of the region leaves the rest black,
    // although the previous picture was there.
    const Matrix4x4 shrink = glm::scale(Matrix4x4(1), Vector3(0.5f, 0.5f, 1));
    // At half size the 2 × 2 picture covers tensor rows 2 and 3, columns 0 and 1, one tensor pixel
    // per picture pixel.
    model.ToTensor(Picture(2, 2), shrink);
    EXPECT_EQ(model.input0[0], 0.0f) << "top-left is background";
    EXPECT_EQ(model.input0[(0 * 4 + 3) * 3 + 1], 0.0f) << "top-right is background";
    EXPECT_EQ(model.input0[(3 * 4 + 3) * 3 + 2], 0.0f) << "bottom-right is background";
    EXPECT_NEAR(model.input0[(3 * 4 + 0) * 3 + 1], Expected(0, 0)[1], 1e-6f) << "bottom-left";
    // Row 2, column 1 is the picture's top-right pixel (1, 1), with red and green both 30 / 255.
    EXPECT_NEAR(model.input0[(2 * 4 + 1) * 3], Expected(1, 1)[0], 1e-6f);
    EXPECT_NEAR(model.input0[(2 * 4 + 1) * 3 + 1], Expected(1, 1)[1], 1e-6f);
}

TEST_F(BaseImageModelTest, AsynchronousConversionGivesTheSameTensor) {
    // A 16 × 16 tensor from a 10 × 7 picture, turned and with the default Fill mode, makes both
    // paths scale and crop as well as copy.
    SetInput(TensorElementType::FLOAT32, {1, 16, 16, 3});
    TestModel<float> model("model.tflite", Accelerator::NONE, Services());
    TextureHandle picture = Picture(10, 7);
    model.resizeOptions.rotationDegree = 90;
    model.Invoke(picture);
    // A copy, because the asynchronous conversion writes into the same input0.
    const std::vector<float> sync = model.input0;
    // Converted values lie in 0..1, so an element left unwritten would show up as -1.
    std::fill(model.input0.begin(), model.input0.end(), -1.0f);
    Completion<void> done = model.ToTensorAsync(picture);
    Finish();
    ASSERT_TRUE(done.IsDone());
    EXPECT_EQ(model.input0, sync);
}

// The model is held by reference across the suspension, so it must outlive the task. input0 is
// copied into the result only after the conversion has completed.
Task<std::vector<float>> ConvertInTask(TestModel<float>& model, TextureHandle picture) {
    co_await model.ToTensorAsync(picture);
    co_return model.input0;
}

TEST_F(BaseImageModelTest, FrameTasksAwaitTheAsynchronousConversion) {
    engine::core::FrameTaskScheduler scheduler(nullptr);
    engine::core::FrameLoop loop({}, &scheduler);
    device_->AttachFrameLoop(loop);
    TestModel<float> model("model.tflite", Accelerator::NONE, Services());
    TextureHandle picture = Picture(6, 9);
    model.Invoke(picture);
    const std::vector<float> sync = model.input0;
    std::fill(model.input0.begin(), model.input0.end(), 0.0f);
    auto handle = scheduler.Start(ConvertInTask(model, picture));
    // Nothing here calls Finish(), so the conversion has to complete while frames are stepped. The
    // limit of 100 frames turns a stuck conversion into a failed status check instead of a hang.
    for (int frame = 0; frame < 100 && !handle.IsDone(); ++frame) loop.StepFrame(0.016f);
    // The device is shared and outlives this local loop, so it must be detached before the test
    // ends. It comes before the ASSERT, which would return early on failure.
    device_->DetachFrameLoop();
    ASSERT_EQ(handle.Status(), TaskStatus::SUCCEEDED);
    EXPECT_EQ(handle.Result(), sync);
}

TEST_F(BaseImageModelTest, IntegerVariantsHoldByteValues) {
    TextureHandle picture = Picture(4, 4);
    SetInput(TensorElementType::UINT8, {1, 4, 4, 3});
    TestModel<std::uint8_t> bytes("model.tflite", Accelerator::NONE, Services());
    bytes.resizeOptions.aspectMode = AspectMode::None;
    bytes.Invoke(picture);
    SetInput(TensorElementType::INT32, {1, 4, 4, 3});
    TestModel<std::int32_t> ints("model.tflite", Accelerator::NONE, Services());
    ints.resizeOptions.aspectMode = AspectMode::None;
    ints.Invoke(picture);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            const int i = (row * 4 + column) * 3;
            // Integer tensors hold the picture's bytes as they are, without the division by 255
            // used for floats.
            const int red = 10 + 20 * column, green = 10 + 20 * (3 - row), blue = 200 - 10 * column;
            EXPECT_EQ(bytes.input0[i], red);
            EXPECT_EQ(bytes.input0[i + 1], green);
            EXPECT_EQ(bytes.input0[i + 2], blue);
            EXPECT_EQ(ints.input0[i], red);
            EXPECT_EQ(ints.input0[i + 2], blue);
        }
    }
    // 4 × 4 × 3 bytes are whole words; an odd size checks the packing of the last word.
    SetInput(TensorElementType::UINT8, {1, 3, 3, 3});
    TestModel<std::uint8_t> odd("model.tflite", Accelerator::NONE, Services());
    odd.resizeOptions.aspectMode = AspectMode::None;
    std::vector<std::uint8_t> async(27, 0);
    // Clears the buffer to zeros so that the nonzero values checked below must come from this
    // conversion.
    odd.input0.assign(27, 0);
    Completion<void> done = odd.ToTensorAsync(Picture(3, 3));
    Finish();
    ASSERT_TRUE(done.IsDone());
    // 27 bytes make six whole words and three bytes over. Index 26 = (2 · 3 + 2) · 3 + 2 is the
    // last of those three, with the value 180.
    EXPECT_EQ(odd.input0[26], 200 - 10 * 2) << "blue of the bottom-right pixel";
    EXPECT_EQ(odd.input0[0], 10) << "red of the top-left pixel";
}

TEST_F(BaseImageModelTest, DisposeReleasesEverything) {
    TestModel<float> model("model.tflite", Accelerator::NONE, Services());
    model.Invoke(Picture(4, 4));
    // The handle is fetched before Dispose so that the device can be asked about it afterwards.
    TextureHandle target = model.inputTex();
    model.Dispose();
    EXPECT_EQ(model.interpreter, nullptr);
    EXPECT_THROW(device_->GetTextureDesc(target), std::invalid_argument) << "target released";
    // A disposed model refuses to convert, even though the picture passed in is valid.
    EXPECT_THROW(model.Invoke(Picture(4, 4)), std::logic_error);
    model.Dispose();  // twice is harmless
}

}  // namespace
}  // namespace ml
