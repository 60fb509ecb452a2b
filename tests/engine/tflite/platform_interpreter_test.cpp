// Tests for the platform interpreter: exceptions at the edge, accelerator log lines,
// tensor descriptions, signature runners, GPU binding hooks.

#include "engine/tflite/platform_interpreter.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "engine/tflite/testing/model_builder.h"
#include "platform/files.h"
#include "tests/support/capture_log.h"
#include "tests/support/shared_data.h"

namespace engine::tflite {
namespace {

using testing::ModelBuilder;

// in [1,4] float -> MUL by constant 3 -> out; signature "serving_default" (x -> y).
std::vector<uint8_t> MulModel() {
    // Tensor indices are 0 for the input, 1 for the constant and 2 for the output. The one-element
    // constant is broadcast over the four inputs. The signature names x and y differ from the
    // tensor names, so tests can tell which of the two a call uses.
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {1, 4}, "serving_default_x:0");
    const int k = b.AddConstant<float>({1}, {3.0f}, "k");
    // The quantization is there to be reported by the tensor description. The output is float, so
    // its values are not scaled by it.
    const int out = b.AddTensor(ElementType::FLOAT32, {1, 4}, "StatefulPartitionedCall:0",
            testing::QuantParams(0.25f, 0));
    b.AddOperator(BuiltinOperator::MUL, {in, k}, {out});
    b.SetInputs({in});
    b.SetOutputs({out});
    b.AddSignature("serving_default", {{"x", in}}, {{"y", out}});
    return b.Build();
}

// MulModel's output for the input {1, 2, 3, 4}.
std::vector<float> RunMul(platform::Interpreter& interpreter) {
    // Writes the input, runs and copies the output out, in that order. Both indices are positions
    // in the model's input and output lists, not tensor indices.
    const std::vector<float> x = {1, 2, 3, 4};
    interpreter.SetInputTensorData<float>(0, x);
    interpreter.Invoke();
    std::vector<float> y(4);
    interpreter.GetOutputTensorData<float>(0, y);
    return y;
}

// One thread unless a test changes it, and no accelerator unless one is passed.
platform::InterpreterOptions Options(std::vector<platform::Accelerator> accelerators = {}) {
    platform::InterpreterOptions o;
    o.threadCount = 1;
    o.accelerators = std::move(accelerators);
    return o;
}

TEST(PlatformInterpreterTest, RunsAndDescribesTensors) {
    EngineInterpreterFactory factory;
    auto interpreter = factory.CreateInterpreter(MulModel(), Options());
    interpreter->AllocateTensors();
    EXPECT_EQ(interpreter->InputCount(), 1);
    EXPECT_EQ(interpreter->OutputCount(), 1);
    // The count includes the constant, so it is larger than inputs plus outputs.
    EXPECT_EQ(interpreter->TensorCount(), 3);
    const platform::TensorInfo in = interpreter->GetInputTensorInfo(0);
    EXPECT_EQ(in.name, "serving_default_x:0");
    EXPECT_EQ(in.type, platform::TensorElementType::FLOAT32);
    EXPECT_EQ(in.shape, (std::vector<int>{1, 4}));
    EXPECT_EQ(in.bytes, 16u);
    const platform::TensorInfo out = interpreter->GetOutputTensorInfo(0);
    EXPECT_FLOAT_EQ(out.quantization.scale(), 0.25f);
    EXPECT_EQ(RunMul(*interpreter), (std::vector<float>{3, 6, 9, 12}));
    // This is a view of the output's bytes, in contrast to the copy made by GetOutputTensorData.
    // It is read after the run, and its first float is 1 * 3.
    const auto view = interpreter->OutputTensorBytes(0);
    ASSERT_EQ(view.size(), 16u);
    float first = 0;
    std::memcpy(&first, view.data(), 4);
    EXPECT_EQ(first, 3.0f);
}

// in -> MUL by 3 -> a (output 0), in -> MUL by 5 -> b (output 1).
TEST(PlatformInterpreterTest, OutputsLeftOutAreNotComputedAndRefuseToBeRead) {
    // The builder takes the name b, so the tensor called "b" is held in c.
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {1, 2}, "in");
    const int a = b.AddTensor(ElementType::FLOAT32, {1, 2}, "a");
    const int c = b.AddTensor(ElementType::FLOAT32, {1, 2}, "b");
    // The two multiplications share nothing but the input, so either can be left out without
    // affecting the other. Their constants are added inside these calls and get indices 3 and 4,
    // after the three tensors above.
    b.AddOperator(BuiltinOperator::MUL, {in, b.AddConstant<float>({1}, {3.0f})}, {a});
    b.AddOperator(BuiltinOperator::MUL, {in, b.AddConstant<float>({1}, {5.0f})}, {c});
    b.SetInputs({in});
    b.SetOutputs({a, c});
    EngineInterpreterFactory factory;
    auto interpreter = factory.CreateInterpreter(b.Build(), Options());
    // With two outputs the valid positions are 0 and 1, so 2 is out of range. An empty selection
    // is a different error, since at least one output has to be asked for.
    EXPECT_THROW(interpreter->SetOutputsNeeded(std::vector<int>{2}), std::out_of_range);
    EXPECT_THROW(interpreter->SetOutputsNeeded(std::vector<int>{}), std::invalid_argument);
    // Selects the second output, the one multiplied by 5. Position 1 in the output list is tensor
    // 2 here.
    interpreter->SetOutputsNeeded(std::vector<int>{1});
    interpreter->SetInputTensorData<float>(0, std::vector<float>{1, 2});
    // There is no AllocateTensors call before this in the test, so setting the input and running
    // have to take care of allocation themselves.
    interpreter->Invoke();
    std::vector<float> y(2);
    interpreter->GetOutputTensorData<float>(1, y);
    EXPECT_EQ(y, (std::vector<float>{5, 10}));
    // An output left out of the run has no valid values. The copying call throws, while the byte
    // view reports this with an empty range.
    EXPECT_THROW(interpreter->GetOutputTensorData<float>(0, y), platform::InferenceError);
    EXPECT_TRUE(interpreter->OutputTensorBytes(0).empty());
    // The selection can be widened again later. The input is written anew before the second run,
    // so the test doesn't depend on its value surviving the change.
    interpreter->SetOutputsNeeded(std::vector<int>{0, 1});
    interpreter->SetInputTensorData<float>(0, std::vector<float>{1, 2});
    interpreter->Invoke();
    interpreter->GetOutputTensorData<float>(0, y);
    EXPECT_EQ(y, (std::vector<float>{3, 6}));
}

TEST(PlatformInterpreterTest, DescribesOperatorsAsTheFileStatesThem) {
    EngineInterpreterFactory factory;
    auto interpreter = factory.CreateInterpreter(MulModel(), Options());
    ASSERT_EQ(interpreter->OperatorCount(), 1);
    const platform::OperatorInfo mul = interpreter->GetOperatorInfo(0);
    EXPECT_EQ(mul.name, "MUL");
    EXPECT_FALSE(mul.custom);
    // Operator inputs and outputs are tensor indices, so the constant appears as 1 beside the
    // model input 0.
    EXPECT_EQ(mul.inputs, (std::vector<int>{0, 1}));
    EXPECT_EQ(mul.outputs, (std::vector<int>{2}));
    EXPECT_TRUE(mul.customOptions.empty());
    // Turns output position 0 into tensor index 2. The throwing calls below use 1, which is one
    // past the end for both the operators and the outputs.
    EXPECT_EQ(interpreter->OutputTensorIndex(0), 2);
    EXPECT_THROW(interpreter->GetOperatorInfo(1), std::out_of_range);
    EXPECT_THROW(interpreter->OutputTensorIndex(1), std::out_of_range);
}

TEST(PlatformInterpreterTest, CustomOperatorsCarryTheirOptionBytes) {
    SKIP_IF_NO_SHARED("models/selfie_segmentation.tflite");
    std::ifstream in(
            testsupport::SharedPath("models/selfie_segmentation.tflite"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EngineInterpreterFactory factory;
    auto interpreter = factory.CreateInterpreter(std::move(bytes), Options());
    int found = 0;
    for (int i = 0; i < interpreter->OperatorCount(); ++i) {
        const platform::OperatorInfo op = interpreter->GetOperatorInfo(i);
        if (op.name != "Convolution2DTransposeBias") continue;
        ++found;
        EXPECT_TRUE(op.custom);
        // Raw little-endian int32 {padding SAME = 1, stride 2, stride 2}.
        const std::vector<uint8_t> expected = {1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
        EXPECT_EQ(op.customOptions, expected);
        for (int t : op.outputs) EXPECT_LT(t, interpreter->TensorCount());
    }
    // Without this check the test would pass when the loop met no such operator at all.
    EXPECT_GE(found, 1);
}

// The exception type tells the kind of mistake: a wrong size or shape is an invalid argument, a
// bad index is out of range, and bytes that are no model give a ModelError.
TEST(PlatformInterpreterTest, BadCallsThrowTheEdgeExceptions) {
    EngineInterpreterFactory factory;
    auto interpreter = factory.CreateInterpreter(MulModel(), Options());
    // Three values for a four-element input. The two-element output buffer further down is wrong
    // in the same way.
    const std::vector<float> wrong(3);
    EXPECT_THROW(interpreter->SetInputTensorData<float>(0, wrong), std::invalid_argument);
    EXPECT_THROW(interpreter->GetInputTensorInfo(1), std::out_of_range);
    EXPECT_THROW(interpreter->GetTensorInfo(-1), std::out_of_range);
    std::vector<float> small(2);
    EXPECT_THROW(interpreter->GetOutputTensorData<float>(0, small), std::invalid_argument);
    const std::vector<int> negative = {-1, 4};
    EXPECT_THROW(interpreter->ResizeInputTensor(0, negative), std::invalid_argument);
    EXPECT_THROW(factory.CreateInterpreter(std::vector<uint8_t>{1, 2, 3}, Options()),
            platform::ModelError);
    platform::InterpreterOptions badThreads = Options();
    // Negative counts like this one are refused, whereas 0 is valid and means one thread per core.
    badThreads.threadCount = -2;
    EXPECT_THROW(factory.CreateInterpreter(MulModel(), badThreads), std::invalid_argument);
}

TEST(PlatformInterpreterTest, ModelFilesLoadInPlaceWithFileAndModelErrors) {
    // The process id keeps test processes running at the same time from sharing the folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
            ("orbisnap_platform_interpreter_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Writes a file and returns its path. The temporary stream closes at the end of its statement,
    // so the factory is handed a complete file.
    const auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(folder / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()));
        return folder / name;
    };
    EngineInterpreterFactory engineFactory;
    platform::InterpreterFactory& factory = engineFactory;
    auto interpreter =
            factory.CreateInterpreterFromFile(write("mul.tflite", MulModel()), Options());
    interpreter->AllocateTensors();
    EXPECT_EQ(RunMul(*interpreter), (std::vector<float>{3, 6, 9, 12}));
    // A path that can't be read as a file, whether absent or a folder, is a FileError. A readable
    // file with bad content is a ModelError, so callers can tell the two apart.
    EXPECT_THROW(factory.CreateInterpreterFromFile(folder / "absent.tflite", Options()),
            platform::FileError);
    EXPECT_THROW(factory.CreateInterpreterFromFile(folder, Options()), platform::FileError)
            << "a folder";
    EXPECT_THROW(factory.CreateInterpreterFromFile(write("bad.tflite", {1, 2, 3}), Options()),
            platform::ModelError);
    // The interpreter goes first because it was loaded in place and may still use the file's
    // bytes.
    interpreter.reset();
    std::filesystem::remove_all(folder);
}

TEST(PlatformInterpreterTest, OptionsResolveIntoTheEngineConfiguration) {
    platform::InterpreterOptions options = Options();
    options.threadCount = 3;
    EXPECT_EQ(ResolveOptions(options).threadCount, 3);
    EXPECT_FALSE(ResolveOptions(options).compactWeights);
    options.compactWeights = true;
    EXPECT_TRUE(ResolveOptions(options).compactWeights);
    // Zero asks for a count chosen from the machine. The exact number varies, so the test requires
    // no more than that it is at least 1.
    options.threadCount = 0;
    EXPECT_GE(ResolveOptions(options).threadCount, 1) << "one per core";
}

TEST(PlatformInterpreterTest, UnsupportedOperatorIsAModelErrorWithNameAndIndex) {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {1}, "in");
    const int out = b.AddTensor(ElementType::FLOAT32, {1}, "out");
    b.AddCustomOperator("NoSuchOp", {in}, {out});
    b.SetInputs({in});
    b.SetOutputs({out});
    EngineInterpreterFactory factory;
    // A try block is used because the message matters as well as the type: it has to give the
    // operator's index and name. The error comes from creation, before anything is allocated or
    // run.
    try {
        factory.CreateInterpreter(b.Build(), Options());
        FAIL() << "expected ModelError";
    } catch (const platform::ModelError& e) {
        EXPECT_NE(std::string(e.what()).find("operator 0 (NoSuchOp)"), std::string::npos)
                << e.what();
    }
}

TEST(PlatformInterpreterTest, AcceleratorsWriteTheirLogLines) {
    EngineInterpreterFactory factory;
    {
        // The blocks use separate captures, so lines from one accelerator don't count towards the
        // next.
        testsupport::ScopedLogCapture log;
        factory.CreateInterpreter(MulModel(), Options({platform::Accelerator::NNAPI}));
        // The request is logged as an error but doesn't throw, so creation still succeeds without
        // NNAPI.
        EXPECT_EQ(log.sink().Count(platform::LogLevel::ERROR, "NNAPI is only supported on Android"),
                1);
    }
    {
        testsupport::ScopedLogCapture log;
        factory.CreateInterpreter(MulModel(), Options({platform::Accelerator::GPU}));
        EXPECT_EQ(log.sink().Count(platform::LogLevel::INFO, "GPU"), 1);
        // Together with the check above, this shows that the GPU line is the only one written.
        EXPECT_EQ(log.sink().Lines().size(), 1u);
    }
    {
        testsupport::ScopedLogCapture log;
        factory.CreateInterpreter(MulModel(), Options({platform::Accelerator::XNNPACK}));
        EXPECT_TRUE(log.sink().Lines().empty());
    }
}

TEST(PlatformInterpreterTest, AcceleratorValuesAndImageModelRules) {
    EXPECT_EQ(platform::AcceleratorFromValue(4), platform::Accelerator::XNNPACK);
    // The accelerator values have a gap at 3, and a number without an accelerator is refused
    // instead of being mapped to NONE.
    EXPECT_THROW(platform::AcceleratorFromValue(3), std::invalid_argument);
    const auto none = platform::InterpreterOptions::ForAccelerator(platform::Accelerator::NONE, 6);
    EXPECT_EQ(none.threadCount, 6);
    // NONE gives an empty list, not a list with NONE in it, so code that walks the accelerators
    // needs no special case for it.
    EXPECT_TRUE(none.accelerators.empty());
    const auto xnn =
            platform::InterpreterOptions::ForAccelerator(platform::Accelerator::XNNPACK, 6);
    EXPECT_EQ(xnn.threadCount, 6);
    EXPECT_EQ(xnn.accelerators, std::vector<platform::Accelerator>{platform::Accelerator::XNNPACK});
}

TEST(PlatformInterpreterTest, SignatureRunnerAddressesTensorsByName) {
    EngineInterpreterFactory factory;
    // This runner is made straight from the model bytes, with no interpreter handled by the
    // caller. The last part of the test gets one from an existing interpreter instead.
    auto runner = factory.CreateSignatureRunner(
            std::make_shared<const std::vector<uint8_t>>(MulModel()), Options(), "serving_default");
    EXPECT_EQ(runner->Key(), "serving_default");
    EXPECT_EQ(runner->InputNames(), std::vector<std::string>{"x"});
    EXPECT_EQ(runner->OutputNames(), std::vector<std::string>{"y"});
    EXPECT_EQ(runner->GetInputTensorInfo("x").shape, (std::vector<int>{1, 4}));
    // "y" exists, but as an output. Input and output names are looked up separately.
    EXPECT_THROW(runner->GetInputTensorInfo("y"), std::out_of_range);
    const std::vector<int> shape = {2, 2};
    // The new shape still has four elements, and the one-element constant broadcasts over it as
    // before. The resize comes before AllocateTensors so that the memory is laid out for the new
    // shape.
    runner->ResizeInputTensor("x", shape);
    runner->AllocateTensors();
    const std::vector<float> x = {1, -1, 0.5f, 2};
    runner->SetInputTensorData<float>("x", x);
    runner->Invoke();
    std::vector<float> y(4);
    runner->GetOutputTensorData<float>("y", y);
    EXPECT_EQ(y, (std::vector<float>{3, -3, 1.5f, 6}));
    // An unknown signature is refused when the runner is created, not at its first use.
    EXPECT_THROW(
            factory.CreateSignatureRunner(
                    std::make_shared<const std::vector<uint8_t>>(MulModel()), Options(), "nope"),
            std::out_of_range);

    auto interpreter = factory.CreateInterpreter(MulModel(), Options());
    EXPECT_EQ(interpreter->SignatureKeys(), std::vector<std::string>{"serving_default"});
    // The interpreter stays in scope for as long as this runner is used. The name returned below
    // is the tensor's own, although the lookup goes by the signature name.
    auto borrowed = interpreter->GetSignatureRunner("serving_default");
    EXPECT_EQ(borrowed->GetOutputTensorInfo("y").name, "StatefulPartitionedCall:0");
    EXPECT_THROW(interpreter->GetSignatureRunner("other"), std::out_of_range);
}

// Binding calls report lack of support through their return values, not by throwing, so a caller
// can try them and carry on with ordinary tensor copies.
TEST(PlatformInterpreterTest, GpuBindingReportsNotSupported) {
    EngineInterpreterFactory factory;
    auto interpreter = factory.CreateInterpreter(MulModel(), Options({platform::Accelerator::GPU}));
    EXPECT_FALSE(interpreter->IsGpuBindingSupported());
    EXPECT_FALSE(interpreter->BindInputToGpuBuffer(0, 7));
    EXPECT_FALSE(interpreter->BindOutputToGpuBuffer(0, 7));
    interpreter->SetAllowBufferHandleOutput(true);
    // A nonzero result means the graph was not handed to the GPU.
    EXPECT_NE(interpreter->ModifyGraphWithGpuAccelerator(), 0);
    // Still runs on the processor afterwards.
    const std::vector<float> x = {1, 1, 1, 1};
    // The failed binding attempts and the buffer handle setting must leave normal input, running
    // and output intact; 1 * 3 gives the 3 checked below.
    interpreter->SetInputTensorData<float>(0, x);
    interpreter->Invoke();
    std::vector<float> y(4);
    interpreter->GetOutputTensorData<float>(0, y);
    EXPECT_EQ(y[0], 3.0f);
}

}  // namespace
}  // namespace engine::tflite
