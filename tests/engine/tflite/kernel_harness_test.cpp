// Tests for the kernel test harness with a small kernel defined here.

#include "tests/engine/tflite/kernel_test_util.h"

#include <gtest/gtest.h>

namespace engine::tflite {
namespace {

using testing::KernelTester;
using testing::OptionsBuilder;

// Adds the options' int slot 0 to every element; output shape follows the input, or is read
// from a non-constant second input (then dynamic).
Status PrepareAddConst(KernelContext& ctx, const Node& node) {
    Tensor* in = ctx.Input(node, 0);
    TFLITE_ENSURE(node, in != nullptr && in->type == ElementType::INT32, "int32 input required");
    // The second input is optional. When it is constant or absent, the output takes the first
    // input's shape here in prepare.
    Tensor* shapeInput = ctx.Input(node, 1);
    if (shapeInput != nullptr && !shapeInput->isConstant) {
        // Returns before any scratch is requested, so on this path the stored id keeps its initial
        // value.
        return ctx.MarkOutputDynamic(node.outputs[0]);
    }
    RETURN_IF_ERROR(ctx.ResizeOutput(node.outputs[0], in->shape));
    ASSIGN_OR_RETURN(int id, ctx.RequestScratch(16));
    // Keeps the scratch id where the test can read it back through the node's userData.
    node.userData == nullptr ? void() : void(*static_cast<int*>(node.userData) = id);
    return Status::Ok();
}

Status EvalAddConst(KernelContext& ctx, const Node& node) {
    Tensor* in = ctx.Input(node, 0);
    Tensor* out = ctx.Output(node, 0);
    // A dynamic output has no final size until now, so it must be resized before its data pointer
    // is used below.
    if (out->isDynamic) RETURN_IF_ERROR(ctx.ResizeOutput(node.outputs[0], in->shape));
    const int32_t k = OrDefaults(OptionsOf(node).AsDEPTH_TO_SPACE()).blockSize;
    for (int64_t i = 0; i < in->NumElements(); ++i)
        out->Data<int32_t>()[i] = in->Data<int32_t>()[i] + k;
    return Status::Ok();
}

// Starts at -1, which is no valid scratch id, so a test can tell a stored id 0 from one that was
// never stored.
void* InitAddConst(KernelContext&, const Node&) {
    return new int(-1);
}
// Releases the int made by InitAddConst; the cast has to name the same type for the delete to
// match.
void FreeAddConst(void* p) {
    delete static_cast<int*>(p);
}

const KernelRegistration* AddConstKernel() {
    // Static, because KernelTester keeps only the pointer and uses it again in its destructor.
    static const KernelRegistration r{
            "ADD_CONST", InitAddConst, FreeAddConst, PrepareAddConst, EvalAddConst};
    return &r;
}

// The option value 10 is added to each element, so 1 becomes 11. The first scratch request in a
// prepare gets id 0, which shows that Init ran and Prepare wrote into its memory.
TEST(KernelHarnessTest, RunsPrepareAndEvalWithOptions) {
    // Options are decoded by the node's code: the test kernel adds a DEPTH_TO_SPACE block size.
    KernelTester t(AddConstKernel(), BuiltinOperator::DEPTH_TO_SPACE);
    t.AddInput<int32_t>({2, 2}, {1, 2, 3, 4});
    t.AddOutput(ElementType::INT32);
    t.SetOptions(OptionsBuilder().Int(0, 10));
    ASSERT_TRUE(t.Run().ok());
    EXPECT_EQ(t.OutputShape(0), (Shape{2, 2}));
    EXPECT_EQ(t.Output<int32_t>(0), (std::vector<int32_t>{11, 12, 13, 14}));
    EXPECT_EQ(*static_cast<int*>(t.node().userData), 0);
}

// The second input counts only by being non-constant; its value is not read. No options are set,
// so the kernel adds 0 and the values come back unchanged.
TEST(KernelHarnessTest, DynamicOutputIsSizedInEval) {
    KernelTester t(AddConstKernel());
    t.AddInput<int32_t>({3}, {1, 2, 3});
    t.AddInput<int32_t>({1}, {3});
    t.AddOutput(ElementType::INT32);
    ASSERT_TRUE(t.Run().ok());
    EXPECT_TRUE(t.OutputTensor(0).isDynamic);
    EXPECT_EQ(t.Output<int32_t>(0), (std::vector<int32_t>{1, 2, 3}));
}

// The float input fails the type check in Prepare, so Run returns that status and Eval is not
// reached.
TEST(KernelHarnessTest, PrepareFailureCarriesNodeAndReason) {
    KernelTester t(AddConstKernel(), BuiltinOperator::CUSTOM, "AddConst");
    t.AddInput<float>({1}, {1.f});
    t.AddOutput(ElementType::FLOAT32);
    Status s = t.Run();
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find("failed to prepare AddConst node 0: int32 input required"),
            std::string::npos);
}

}  // namespace
}  // namespace engine::tflite
