// Invokes of a oneDNN graph (convolution, depthwise convolution with a fused residual sum,
// inner product) allocate nothing outside the kernel library. The global allocation functions
// are replaced by counting ones that tell calls from the library's own code apart by their
// return address.

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"
#include "engine/tflite/testing/model_builder.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<int64_t> gOurs{0};
std::atomic<int64_t> gLibrary{0};
uintptr_t gLibraryBegin = 0;
uintptr_t gLibraryEnd = 0;

void Count(const void* caller) {
    if (!gCounting.load(std::memory_order_relaxed)) return;
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (at >= gLibraryBegin && at < gLibraryEnd) {
        gLibrary.fetch_add(1, std::memory_order_relaxed);
    } else {
        gOurs.fetch_add(1, std::memory_order_relaxed);
    }
}

void* Allocate(size_t bytes, size_t alignment) {
    bytes = bytes == 0 ? 1 : bytes;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(bytes);
    void* p = nullptr;
    return posix_memalign(&p, alignment, bytes) == 0 ? p : nullptr;
}

void* AllocateOrThrow(size_t bytes, size_t alignment) {
    void* p = Allocate(bytes, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// The executable range of the oneDNN library.
int FindLibrary(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libdnnl") == nullptr) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD || (h.p_flags & PF_X) == 0) continue;
        gLibraryBegin = info->dlpi_addr + h.p_vaddr;
        gLibraryEnd = gLibraryBegin + h.p_memsz;
    }
    return 1;
}

}  // namespace

// NOLINTBEGIN: replacements of the global allocation functions.
void* operator new(size_t n) {
    Count(__builtin_return_address(0));
    return AllocateOrThrow(n, 0);
}
void* operator new[](size_t n) {
    Count(__builtin_return_address(0));
    return AllocateOrThrow(n, 0);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    Count(__builtin_return_address(0));
    return Allocate(n, 0);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    Count(__builtin_return_address(0));
    return Allocate(n, 0);
}
void* operator new(size_t n, std::align_val_t a) {
    Count(__builtin_return_address(0));
    return AllocateOrThrow(n, static_cast<size_t>(a));
}
void* operator new[](size_t n, std::align_val_t a) {
    Count(__builtin_return_address(0));
    return AllocateOrThrow(n, static_cast<size_t>(a));
}
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    Count(__builtin_return_address(0));
    return Allocate(n, static_cast<size_t>(a));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    Count(__builtin_return_address(0));
    return Allocate(n, static_cast<size_t>(a));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
// NOLINTEND

namespace engine::tflite::fast {
namespace {

using testing::ModelBuilder;
using testing::OptionsBuilder;

std::vector<float> Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

// input [1,8,8,4] -> 3x3 conv to 8 channels (RELU) -> 3x3 depthwise -> ADD of both (fused into
// the depthwise convolution) -> inner product to 5 units over the 64 pixels.
std::shared_ptr<const Model> SmallOnednnGraph() {
    ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {1, 8, 8, 4});
    const int convOut = b.AddTensor(ElementType::FLOAT32, {1, 8, 8, 8});
    b.AddOperator(BuiltinOperator::CONV_2D,
            {in, b.AddConstant<float>({8, 3, 3, 4}, Random(8 * 9 * 4, 1)),
                    b.AddConstant<float>({8}, Random(8, 2))},
            {convOut}, OptionsBuilder().Enum(0, 0).Int(1, 1).Int(2, 1).Enum(3, 1));
    const int dwOut = b.AddTensor(ElementType::FLOAT32, {1, 8, 8, 8});
    b.AddOperator(BuiltinOperator::DEPTHWISE_CONV_2D,
            {convOut, b.AddConstant<float>({1, 3, 3, 8}, Random(9 * 8, 3)),
                    b.AddConstant<float>({8}, Random(8, 4))},
            {dwOut}, OptionsBuilder().Enum(0, 0).Int(1, 1).Int(2, 1).Int(3, 1).Enum(4, 0));
    const int sum = b.AddTensor(ElementType::FLOAT32, {1, 8, 8, 8});
    b.AddOperator(BuiltinOperator::ADD, {dwOut, convOut}, {sum}, OptionsBuilder().Enum(0, 0));
    const int out = b.AddTensor(ElementType::FLOAT32, {64, 5});
    b.AddOperator(BuiltinOperator::FULLY_CONNECTED,
            {sum, b.AddConstant<float>({5, 8}, Random(5 * 8, 5)),
                    b.AddConstant<float>({5}, Random(5, 6))},
            {out}, OptionsBuilder().Enum(0, 0));
    b.SetInputs({in});
    b.SetOutputs({out});
    auto model = Model::Load(std::make_shared<const std::vector<uint8_t>>(b.Build()));
    EXPECT_TRUE(model.ok()) << model.status().message();
    return model.ok() ? *model : nullptr;
}

TEST(InvokeAllocation, OnednnInvokesAllocateNothingOutsideTheLibrary) {
    dl_iterate_phdr(FindLibrary, nullptr);
    ASSERT_LT(gLibraryBegin, gLibraryEnd) << "oneDNN library not found in the process";
    const auto model = SmallOnednnGraph();
    ASSERT_NE(model, nullptr);
    InterpreterConfig config;
    config.resolver = &FastOps(FastEngine::ONEDNN);
    config.fuser = FastFuser(FastEngine::ONEDNN);
    auto created = Interpreter::Create(model, config);
    ASSERT_TRUE(created.ok()) << created.status().message();
    Interpreter& interpreter = **created;
    ASSERT_TRUE(interpreter.AllocateTensors().ok());
    EXPECT_EQ(interpreter.FusedNodeCount(), 1);
    const std::vector<float> input = Random(8 * 8 * 4, 7);
    std::memcpy(interpreter.Input(0)->data, input.data(), input.size() * sizeof(float));
    ASSERT_TRUE(interpreter.Invoke().ok());  // the first run sizes the argument arrays

    constexpr int RUNS = 10;
    gOurs = 0;
    gLibrary = 0;
    gCounting = true;
    bool ok = true;
    for (int i = 0; i < RUNS; ++i) ok = ok && interpreter.Invoke().ok();
    gCounting = false;
    ASSERT_TRUE(ok);
    EXPECT_EQ(gOurs.load(), 0) << "allocations per invoke outside the library";
    // What the library itself allocates per run (its argument map, its execution context):
    // reported, not asserted, since it depends on the library version.
    std::cout << "library allocations per invoke: " << gLibrary.load() / RUNS << " over "
              << interpreter.PlannedNodeCount() << " nodes\n";
    ::testing::Test::RecordProperty(
            "library_allocations_per_invoke", static_cast<int>(gLibrary.load() / RUNS));
}

}  // namespace
}  // namespace engine::tflite::fast
