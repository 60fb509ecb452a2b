// Tests for the interpreter: planning, arena reuse, folding, resizing, dynamic shapes, refusal.

#include "engine/tflite/interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/tflite/testing/model_builder.h"
#include "tests/engine/tflite/test_kernels.h"

namespace engine::tflite {
namespace {

using testing::ModelBuilder;

// A failed load records a test failure and returns nullptr instead of stopping the process. The
// bytes are copied into a shared vector handed to Model::Load, so the caller's vector may go away
// afterwards.
std::shared_ptr<const Model> LoadOrDie(const std::vector<uint8_t>& bytes) {
    auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(bytes));
    EXPECT_TRUE(model.ok()) << model.status().message();
    return model.ok() ? *model : nullptr;
}

// Goes from model bytes to an interpreter that has not been allocated yet; callers run
// AllocateTensors themselves. Creation is expected to succeed, so tests that want a refusal call
// Interpreter::Create directly. A failure is recorded and gives nullptr.
std::unique_ptr<Interpreter> Build(const std::vector<uint8_t>& bytes, int threads = 1) {
    InterpreterConfig config;
    config.resolver = &testkernels::TestResolver();
    config.threadCount = threads;
    auto interpreter = Interpreter::Create(LoadOrDie(bytes), config);
    EXPECT_TRUE(interpreter.ok()) << interpreter.status().message();
    return interpreter.ok() ? std::move(*interpreter) : nullptr;
}

// The byte sizes must match exactly: 4 floats need a 16-byte tensor. ASSERT_EQ leaves just this
// helper on a mismatch, so the copy is skipped while the calling test goes on.
void SetFloats(Tensor* t, const std::vector<float>& values) {
    ASSERT_EQ(t->bytes, values.size() * sizeof(float));
    std::memcpy(t->data, values.data(), t->bytes);
}

// Copies the values out, so the result stays valid after a later Invoke or a new plan changes the
// tensor.
std::vector<float> Floats(const Tensor* t) {
    return std::vector<float>(t->Data<float>(), t->Data<float>() + t->NumElements());
}

// in -> Scale -> t1 -> Scale -> t2 -> ... -> out, `length` nodes on [1, n] floats.
std::vector<uint8_t> ChainModel(int length, int n) {
    ModelBuilder b;
    int prev = b.AddTensor(ElementType::FLOAT32, {1, n}, "in");
    b.SetInputs({prev});
    // Each pass feeds the previous tensor into a new node, so a chain of `length` nodes has length
    // + 1 tensors. With length 0 the input would also be the output.
    for (int i = 0; i < length; ++i) {
        const int next = b.AddTensor(ElementType::FLOAT32, {1, n});
        b.AddCustomOperator("Scale", {prev}, {next});
        prev = next;
    }
    b.SetOutputs({prev});
    return b.Build();
}

// Scale with one input doubles it, so six nodes multiply by 2^6 = 64. Seven separate tensors of
// 1024 floats would take 28672 bytes; the bound of 12288 bytes can be met only if intermediate
// tensors share memory.
TEST(InterpreterTest, RunsChainAndReusesArenaMemory) {
    constexpr int N = 1024;
    auto interpreter = Build(ChainModel(6, N));
    ASSERT_NE(interpreter, nullptr);
    ASSERT_TRUE(interpreter->AllocateTensors().ok());
    std::vector<float> input(N);
    for (int i = 0; i < N; ++i) input[i] = static_cast<float>(i);
    SetFloats(interpreter->Input(0), input);
    ASSERT_TRUE(interpreter->Invoke().ok());
    const std::vector<float> out = Floats(interpreter->Output(0));
    for (int i = 0; i < N; ++i) ASSERT_EQ(out[i], 64.0f * i);
    // Seven tensors of 4 KiB, but at most three are alive at once.
    EXPECT_LE(interpreter->ArenaBytes(), 3u * N * sizeof(float));
    EXPECT_EQ(interpreter->PlannedNodeCount(), 6);
}

// Takes the data pointers once after allocation and expects them unchanged in later runs, so a
// caller may keep them as long as the plan stands. Two nodes multiply by 4: run 2 feeds 2 and
// reads 8. The input differs per run, so a stale output would be noticed.
TEST(InterpreterTest, OutputsStayInPlaceAcrossInvokes) {
    auto interpreter = Build(ChainModel(2, 8));
    ASSERT_TRUE(interpreter->AllocateTensors().ok());
    void* inputData = interpreter->Input(0)->data;
    void* outputData = interpreter->Output(0)->data;
    for (int run = 0; run < 3; ++run) {
        SetFloats(interpreter->Input(0), std::vector<float>(8, static_cast<float>(run)));
        ASSERT_TRUE(interpreter->Invoke().ok());
        EXPECT_EQ(interpreter->Input(0)->data, inputData);
        EXPECT_EQ(interpreter->Output(0)->data, outputData);
        EXPECT_EQ(Floats(interpreter->Output(0)), std::vector<float>(8, 4.0f * run));
    }
}

TEST(InterpreterTest, InputsSetOnceSurviveRepeatedInvokes) {
    // A long chain gives the planner every chance to reuse the input's memory for later steps.
    auto interpreter = Build(ChainModel(6, 64));
    ASSERT_TRUE(interpreter->AllocateTensors().ok());
    std::vector<float> input(64);
    for (int i = 0; i < 64; ++i) input[i] = static_cast<float>(i);
    // The input is written once, before the loop. If a later node reused its memory, the second
    // run would start from overwritten values, which the comparison with `input` and the expected
    // 64 * 5 = 320 would both show.
    SetFloats(interpreter->Input(0), input);
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(interpreter->Invoke().ok());
        EXPECT_EQ(Floats(interpreter->Input(0)), input) << "run " << run;
        EXPECT_EQ(Floats(interpreter->Output(0))[5], 64.0f * 5) << "run " << run;
    }
}

// A node whose inputs are constant runs during AllocateTensors, and its result is then treated as
// a constant. With two inputs Scale adds them instead of doubling: w2 = 2 * {1, 2, 3, 4}, so the
// first output element is 10 + 2 = 12.
TEST(InterpreterTest, FoldsWeightOnlyNodesOnceAtPreparation) {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {4}, "in");
    const int w = b.AddConstant<float>({4}, {1, 2, 3, 4}, "w");
    const int w2 = b.AddTensor(ElementType::FLOAT32, {4}, "w2");
    const int out = b.AddTensor(ElementType::FLOAT32, {4}, "out");
    b.AddCustomOperator("Scale", {w}, {w2});        // constant input: folded
    b.AddCustomOperator("Scale", {in, w2}, {out});  // runs per invoke
    b.SetInputs({in});
    b.SetOutputs({out});
    auto interpreter = Build(b.Build());
    // Cleared just before AllocateTensors, so that the next check counts evaluations made by
    // preparation alone.
    testkernels::ScaleEvalCount() = 0;
    ASSERT_TRUE(interpreter->AllocateTensors().ok());
    EXPECT_EQ(testkernels::ScaleEvalCount(), 1);
    EXPECT_EQ(interpreter->FoldedNodeCount(), 1);
    EXPECT_TRUE(interpreter->TensorAt(w2).isConstant);
    for (int run = 0; run < 3; ++run) {
        SetFloats(interpreter->Input(0), {10, 20, 30, 40});
        ASSERT_TRUE(interpreter->Invoke().ok());
        EXPECT_EQ(Floats(interpreter->Output(0)), (std::vector<float>{12, 24, 36, 48}));
    }
    // The counter was not cleared after allocation: one folding evaluation plus three invokes of
    // the remaining node make 4. A node folded again in every run would give 7.
    EXPECT_EQ(testkernels::ScaleEvalCount(), 4);
}

// Two branches, one with a folded weight: asking for one output plans and runs only its nodes
// (a folded weight of the other branch is not computed either), and a new set re-plans.
TEST(InterpreterTest, RunsOnlyTheNodesTheNeededOutputsDependOn) {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {4}, "in");
    const int first = b.AddTensor(ElementType::FLOAT32, {4}, "first");
    const int w = b.AddConstant<float>({4}, {1, 2, 3, 4}, "w");
    const int w2 = b.AddTensor(ElementType::FLOAT32, {4}, "w2");
    const int mid = b.AddTensor(ElementType::FLOAT32, {4}, "mid");
    const int second = b.AddTensor(ElementType::FLOAT32, {4}, "second");
    b.AddCustomOperator("Scale", {in}, {first});    // first = 2 in
    b.AddCustomOperator("Scale", {w}, {w2});        // folded: w2 = 2 w
    b.AddCustomOperator("Scale", {in, w2}, {mid});  // mid = in + w2
    b.AddCustomOperator("Scale", {mid}, {second});  // second = 2 mid
    b.SetInputs({in});
    b.SetOutputs({first, second});
    auto interpreter = Build(b.Build());
    // Expected results for the input {10, 20, 30, 40}. The first elements are 2 * 10 = 20 and 2 *
    // (10 + 2 * 1) = 24.
    const std::vector<float> firstValues{20, 40, 60, 80};
    const std::vector<float> secondValues{24, 48, 72, 96};
    // One selection of outputs with the kernel evaluations expected while planning and during one
    // invoke. `unneeded` counts the skipped nodes of the graph, including a weight node that would
    // otherwise be folded.
    struct Step {
        std::vector<int> needed;
        int evalsAtPlan;
        int evalsPerInvoke;
        int unneeded;
    };
    // Output 0 needs one node, so three of the four are skipped. Output 1 folds w2 while planning
    // and then runs mid and second, skipping one node. Asking for both runs three nodes per
    // invoke, and their order in the list does not matter. Neighbouring steps name different sets,
    // so each step forces a new plan.
    const Step steps[] = {
            {{0}, 0, 1, 3}, {{1}, 1, 2, 1}, {{1, 0}, 1, 3, 0}, {{0}, 0, 1, 3},
            {{1}, 1, 2, 1},  // the freed folded weight is computed again
    };
    for (const Step& step : steps) {
        // The selection has to come before AllocateTensors, which builds the plan from it.
        // Changing the set marks the existing plan as out of date.
        ASSERT_TRUE(interpreter->SetOutputsNeeded(step.needed).ok());
        EXPECT_TRUE(interpreter->NeedsAllocation());
        testkernels::ScaleEvalCount() = 0;
        ASSERT_TRUE(interpreter->AllocateTensors().ok());
        EXPECT_EQ(testkernels::ScaleEvalCount(), step.evalsAtPlan);
        EXPECT_EQ(interpreter->UnneededNodeCount(), step.unneeded);
        // The input is filled again after each allocation, so the test does not depend on its
        // contents surviving a new plan.
        SetFloats(interpreter->Input(0), {10, 20, 30, 40});
        // A second reset keeps the folding done while planning out of the count for the invoke.
        testkernels::ScaleEvalCount() = 0;
        ASSERT_TRUE(interpreter->Invoke().ok());
        EXPECT_EQ(testkernels::ScaleEvalCount(), step.evalsPerInvoke);
        for (int o = 0; o < 2; ++o) {
            const bool needed =
                    std::find(step.needed.begin(), step.needed.end(), o) != step.needed.end();
            EXPECT_EQ(interpreter->IsOutputNeeded(o), needed);
            if (needed) {
                EXPECT_EQ(Floats(interpreter->Output(o)), o == 0 ? firstValues : secondValues);
            } else {
                // An output that was not asked for has no memory in the current plan, so callers
                // must check IsOutputNeeded before reading it.
                EXPECT_EQ(interpreter->Output(o)->data, nullptr) << "output " << o;
            }
        }
    }
    // The same set again keeps the plan.
    ASSERT_TRUE(interpreter->SetOutputsNeeded(std::vector<int>{1}).ok());
    // The last step had already selected output 1 and allocated for it, so repeating that set must
    // not cost another allocation.
    EXPECT_FALSE(interpreter->NeedsAllocation());
}

// A refused selection must leave the interpreter as it was: the plan remains usable and output 0
// is still selected.
TEST(InterpreterTest, RefusesNeededOutputSetsThatNameNothingOrTooMuch) {
    auto interpreter = Build(ChainModel(2, 4));
    ASSERT_TRUE(interpreter->AllocateTensors().ok());
    // The model has a single output, so index 0 is the one valid entry. The cases are an empty
    // set, an index one past the end, a negative index, and a valid index mixed with an invalid
    // one, which must not be applied in part.
    for (const std::vector<int>& bad : {std::vector<int>{}, {1}, {-1}, {0, 3}}) {
        const Status status = interpreter->SetOutputsNeeded(bad);
        EXPECT_EQ(status.code(), StatusCode::INVALID_ARGUMENT) << status.message();
        EXPECT_FALSE(interpreter->NeedsAllocation());
        EXPECT_TRUE(interpreter->IsOutputNeeded(0));
    }
}

// Resizing only marks the plan as stale; the following AllocateTensors carries the new shape
// through the chain to the output. The element count grows from 4 to 6, and three doublings turn 1
// into 8.
TEST(InterpreterTest, ResizeInputReplansShapes) {
    auto interpreter = Build(ChainModel(3, 4));
    ASSERT_TRUE(interpreter->AllocateTensors().ok());
    ASSERT_TRUE(interpreter->ResizeInput(0, Shape{2, 3}).ok());
    EXPECT_TRUE(interpreter->NeedsAllocation());
    ASSERT_TRUE(interpreter->AllocateTensors().ok());
    EXPECT_EQ(interpreter->Output(0)->shape, (Shape{2, 3}));
    SetFloats(interpreter->Input(0), {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(interpreter->Invoke().ok());
    EXPECT_EQ(Floats(interpreter->Output(0)), (std::vector<float>{8, 16, 24, 32, 40, 48}));
    // A negative dimension is refused, and so is input index 3, because the model has one input.
    EXPECT_FALSE(interpreter->ResizeInput(0, Shape{-1}).ok());
    EXPECT_FALSE(interpreter->ResizeInput(3, Shape{1}).ok());
}

// The target shape arrives as a non-constant input, so the size of mid is unknown until its values
// are read. Reshape therefore sizes its output during Invoke, and the node after it can be
// prepared only then.
TEST(InterpreterTest, ValueDependentShapesUseDynamicTensors) {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {6}, "in");
    const int shape = b.AddTensor(ElementType::INT32, {2}, "shape");
    const int mid = b.AddTensor(ElementType::FLOAT32, {6}, "mid");
    const int out = b.AddTensor(ElementType::FLOAT32, {6}, "out");
    b.AddCustomOperator("Reshape", {in, shape}, {mid});
    b.AddCustomOperator("Scale", {mid}, {out});  // prepared during invoke
    b.SetInputs({in, shape});
    b.SetOutputs({out});
    auto interpreter = Build(b.Build());
    ASSERT_TRUE(interpreter->AllocateTensors().ok());
    SetFloats(interpreter->Input(0), {1, 2, 3, 4, 5, 6});
    // Both shapes go through the same interpreter without another AllocateTensors. They hold six
    // elements each, so the values keep their order and only the reported shape changes.
    for (const auto& dims : {std::vector<int32_t>{2, 3}, std::vector<int32_t>{3, 2}}) {
        // The shape tensor holds two int32 values, hence 8 bytes.
        std::memcpy(interpreter->Input(1)->data, dims.data(), 8);
        ASSERT_TRUE(interpreter->Invoke().ok());
        EXPECT_EQ(interpreter->Output(0)->shape, Shape(std::span<const int32_t>(dims)));
        EXPECT_EQ(Floats(interpreter->Output(0)), (std::vector<float>{2, 4, 6, 8, 10, 12}));
    }
    // A 4 x 4 shape needs 16 elements, but the input has 6. The values are known only during
    // Invoke, so the error comes from eval and names the node.
    const std::vector<int32_t> bad = {4, 4};
    std::memcpy(interpreter->Input(1)->data, bad.data(), 8);
    Status s = interpreter->Invoke();
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find("failed to eval Reshape node 0"), std::string::npos) << s.message();
}

// The kernel asks for scratch memory while it is prepared. Input and output hold just 12 bytes
// each, so the floor of 3 * 64 = 192 bytes is far more than their values need.
TEST(InterpreterTest, ScratchComesFromTheArena) {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {3}, "in");
    const int out = b.AddTensor(ElementType::FLOAT32, {3}, "out");
    b.AddCustomOperator("Scratchy", {in}, {out});
    b.SetInputs({in});
    b.SetOutputs({out});
    auto interpreter = Build(b.Build());
    ASSERT_TRUE(interpreter->AllocateTensors().ok());
    SetFloats(interpreter->Input(0), {1, 2, 3});
    ASSERT_TRUE(interpreter->Invoke().ok());
    EXPECT_EQ(Floats(interpreter->Output(0)), (std::vector<float>{1, 2, 3}));
    EXPECT_GE(interpreter->ArenaBytes(), 3 * 64u);
}

// A missing kernel is reported by Create, before anything is allocated or run. The supported Scale
// is operator 0, so the message must pick out index 1 and give the operator's name.
TEST(InterpreterTest, RefusesOperatorsWithoutKernelNamingThem) {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {3}, "in");
    const int mid = b.AddTensor(ElementType::FLOAT32, {3}, "mid");
    const int out = b.AddTensor(ElementType::FLOAT32, {3}, "out");
    b.AddCustomOperator("Scale", {in}, {mid});
    b.AddOperator(BuiltinOperator::TANH, {mid}, {out});
    b.SetInputs({in});
    b.SetOutputs({out});
    InterpreterConfig config;
    config.resolver = &testkernels::TestResolver();
    auto interpreter = Interpreter::Create(LoadOrDie(b.Build()), config);
    ASSERT_FALSE(interpreter.ok());
    EXPECT_EQ(interpreter.status().code(), StatusCode::UNSUPPORTED);
    EXPECT_NE(interpreter.status().message().find("operator 1 (TANH)"), std::string::npos)
            << interpreter.status().message();
}

// Covers more than double writers: a node reading its own output, one listing an output twice, a
// write to a graph input, and a read placed before the write. The checks look for the exact
// operator and tensor numbers.
TEST(InterpreterTest, RefusesGraphsWhereATensorHasTwoWriters) {
    struct Case {
        std::vector<int32_t> inputs;
        std::vector<int32_t> outputs;
        bool extraWriter;
        const char* message;
    };
    // Tensors 0, 1 and 2 are in, out and other. The first case also writes the graph input, yet
    // the self-read has to be the reported error. In the fourth case the node reads tensor 2, so
    // the write to the graph input is what remains to report.
    for (const Case& c : {Case{{0}, {0}, false, "operator 0 (Scale) reads its output tensor 0"},
                 Case{{0}, {1, 1}, false, "operator 0 (Scale) writes twice its output tensor 1"},
                 Case{{2}, {1}, true, "tensor 1 is written by operator 1 and by operator 0"},
                 Case{{2}, {0}, false, "tensor 0 is written by operator 0 and is a graph input"},
                 Case{{1}, {2}, false, "operator 0 reads tensor 1 before operator 1 writes it"}}) {
        ModelBuilder b;
        const int in = b.AddTensor(ElementType::FLOAT32, {3}, "in");
        b.AddTensor(ElementType::FLOAT32, {3}, "out");
        b.AddTensor(ElementType::FLOAT32, {3}, "other");
        // Added before the case's own node, so this writer becomes operator 0 and the case's node
        // operator 1, matching the numbers in the message.
        if (c.extraWriter) b.AddCustomOperator("Scale", {0}, {1});
        b.AddCustomOperator("Scale", c.inputs, c.outputs);
        // Applies to the last case alone. Adding the writer of tensor 1 after its reader makes it
        // operator 1, which produces the wrong execution order.
        if (c.inputs == std::vector<int32_t>{1}) b.AddCustomOperator("Scale", {0}, {1});
        b.SetInputs({in});
        b.SetOutputs({c.outputs[0]});
        InterpreterConfig config;
        config.resolver = &testkernels::TestResolver();
        auto interpreter = Interpreter::Create(LoadOrDie(b.Build()), config);
        ASSERT_FALSE(interpreter.ok());
        EXPECT_NE(interpreter.status().message().find(c.message), std::string::npos)
                << interpreter.status().message();
    }
}

// The int32 input does not stop creation, because the kernel checks types in its prepare step, and
// that runs in AllocateTensors. The message carries the phase, the operator, the node index and
// the kernel's own reason.
TEST(InterpreterTest, KernelPrepareFailureSurfacesAtAllocation) {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::INT32, {3}, "in");
    const int out = b.AddTensor(ElementType::FLOAT32, {3}, "out");
    b.AddCustomOperator("Scale", {in}, {out});
    b.SetInputs({in});
    b.SetOutputs({out});
    auto interpreter = Build(b.Build());
    Status s = interpreter->AllocateTensors();
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find("failed to prepare Scale node 0: float input"), std::string::npos);
}

// Each tensor has 2^14 * 2^13 = 2^27 floats, which is 2^29 bytes or 512 MiB.
TEST(InterpreterTest, HugeShapesAreRefusedNotAllocated) {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {1 << 14, 1 << 13}, "in");
    const int out = b.AddTensor(ElementType::FLOAT32, {1 << 14, 1 << 13}, "out");
    b.AddCustomOperator("Scale", {in}, {out});
    b.SetInputs({in});
    b.SetOutputs({out});
    InterpreterConfig config;
    config.resolver = &testkernels::TestResolver();
    // The limit of 2^28 bytes (256 MiB) is half of what one tensor needs. Creation still succeeds,
    // since the limit takes effect when the arena is planned.
    config.maxArenaBytes = size_t{1} << 28;
    auto interpreter = Interpreter::Create(LoadOrDie(b.Build()), config);
    ASSERT_TRUE(interpreter.ok());
    EXPECT_FALSE((*interpreter)->AllocateTensors().ok());
}

// The model is only a means to get a pool, and neither allocation nor an invoke is needed for
// that. 1000 is not a multiple of 7 (142 * 7 = 994), so an index lost or repeated at an uneven end
// would show in the counts.
TEST(InterpreterTest, ThreadCountCreatesAPoolThatCoversEveryIndex) {
    auto interpreter = Build(ChainModel(1, 4), 4);
    KernelThreadPool* pool = interpreter->ThreadPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->ThreadCount(), 4);
    // Atomic because chunks run on several threads. The vector is built at its final size, since
    // atomics cannot be copied or moved, and the counts start at zero.
    std::vector<std::atomic<int>> hits(1000);
    for (int round = 0; round < 20; ++round) {
        ParallelFor(pool, 1000, 7, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) ++hits[i];
        });
    }
    // Twenty rounds that visit an index once each give exactly 20; a higher count means
    // overlapping chunks, a lower one a gap.
    for (auto& h : hits) ASSERT_EQ(h.load(), 20);
}

// Between runs the workers spin a little, then sleep: runs that follow each other at once and
// runs after the workers went to sleep both cover every index exactly once, with every worker.
TEST(InterpreterTest, PoolRunsAfterItsWorkersSpinAndAfterTheySleep) {
    auto interpreter = Build(ChainModel(1, 4), 3);
    KernelThreadPool* pool = interpreter->ThreadPool();
    ASSERT_NE(pool, nullptr);
    std::vector<std::atomic<int>> hits(600);
    std::mutex mutex;
    // Collects thread ids over all the rounds, so a thread has to take a chunk in just one of them
    // to be counted.
    std::unordered_set<std::thread::id> threads;
    for (int round = 0; round < 40; ++round) {
        // Rounds 9, 19, 29 and 39 begin after a 2 ms pause, which gives the workers time to go to
        // sleep; the others follow at once.
        if (round % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ParallelFor(pool, 600, 1, [&](int64_t begin, int64_t end) {
            {
                // The lock guards the set alone and is released before the pause below. Holding it
                // longer would make the chunks run one after another and could keep some workers
                // from getting any.
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            // Long enough chunks that the workers take some of them.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            for (int64_t i = begin; i < end; ++i) ++hits[i];
        });
    }
    for (auto& h : hits) ASSERT_EQ(h.load(), 40);
    EXPECT_EQ(threads.size(), 3u);
}

}  // namespace
}  // namespace engine::tflite
