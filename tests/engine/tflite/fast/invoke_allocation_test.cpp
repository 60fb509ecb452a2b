// Invokes allocate nothing outside the kernel libraries, on every engine at 1 and 2 threads, for
// a small oneDNN-shaped graph (convolution, depthwise convolution with a fused residual sum,
// inner product) and for shared float and 8-bit models. The global allocation functions are
// replaced by counting ones that tell calls from a kernel library's own code apart by their
// return address.

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"
#include "engine/tflite/testing/model_builder.h"
#include "tests/support/shared_data.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<int64_t> gOurs{0};
std::atomic<int64_t> gLibrary{0};
// Executable ranges of the kernel libraries (oneDNN, XNNPACK, pthreadpool).
struct CodeRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};
constexpr int MAX_LIBRARIES = 8;
CodeRange gLibraries[MAX_LIBRARIES];
int gLibraryCount = 0;

bool InLibrary(uintptr_t at) {
    for (int i = 0; i < gLibraryCount; ++i) {
        if (at >= gLibraries[i].begin && at < gLibraries[i].end) return true;
    }
    return false;
}

void Count(const void* caller) {
    if (!gCounting.load(std::memory_order_relaxed)) return;
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (InLibrary(at)) {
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

int FindLibraries(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name == nullptr) return 0;
    const bool library = std::strstr(info->dlpi_name, "libdnnl") != nullptr ||
            std::strstr(info->dlpi_name, "libXNNPACK") != nullptr ||
            std::strstr(info->dlpi_name, "libpthreadpool") != nullptr;
    if (!library) return 0;
    for (int i = 0; i < info->dlpi_phnum && gLibraryCount < MAX_LIBRARIES; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD || (h.p_flags & PF_X) == 0) continue;
        const uintptr_t begin = info->dlpi_addr + h.p_vaddr;
        gLibraries[gLibraryCount++] = {begin, begin + h.p_memsz};
    }
    return 0;
}

}  // namespace

// NOLINTBEGIN: replacements of the global allocation functions. The replaced operator new takes
// its memory from malloc, so freeing it is right (GCC sees only the operator names once inlined).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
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

std::shared_ptr<const Model> SharedModel(const std::string& file) {
    std::ifstream in(testsupport::SharedPath("models/" + file), std::ios::binary);
    auto bytes = std::make_shared<const std::vector<uint8_t>>(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto model = Model::Load(bytes);
    EXPECT_TRUE(model.ok()) << model.status().message();
    return model.ok() ? *model : nullptr;
}

// Seeded bytes in every input (valid for float and 8-bit inputs alike).
void FillInputs(Interpreter& interpreter) {
    std::mt19937 rng(7);
    for (int i = 0; i < interpreter.InputCount(); ++i) {
        Tensor* t = interpreter.Input(i);
        if (t->type == ElementType::FLOAT32) {
            std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
            for (int64_t k = 0; k < t->NumElements(); ++k) t->Data<float>()[k] = dist(rng);
        } else {
            for (size_t k = 0; k < t->bytes; ++k) t->Data<uint8_t>()[k] = rng() & 0xFF;
        }
    }
}

/// "" = the small graph above, else a model file of the shared folder.
using Param = std::tuple<FastEngine, int, const char*>;

class InvokeAllocation : public ::testing::TestWithParam<Param> {};

TEST_P(InvokeAllocation, InvokesAllocateNothingOutsideTheKernelLibraries) {
    const auto [engine, threads, file] = GetParam();
    const std::string modelFile = file;
    if (!modelFile.empty()) SKIP_IF_NO_SHARED("models/" + modelFile);
    gLibraryCount = 0;
    dl_iterate_phdr(FindLibraries, nullptr);
    ASSERT_GT(gLibraryCount, 0) << "kernel libraries not found in the process";
    const auto model = modelFile.empty() ? SmallOnednnGraph() : SharedModel(modelFile);
    ASSERT_NE(model, nullptr);
    InterpreterConfig config;
    config.threadCount = threads;
    config.resolver = &FastOps(engine);
    config.fuser = FastFuser(engine);
    config.threadPool = EngineThreadPool(engine, threads);
    auto created = Interpreter::Create(model, config);
    ASSERT_TRUE(created.ok()) << created.status().message();
    Interpreter& interpreter = **created;
    ASSERT_TRUE(interpreter.AllocateTensors().ok());
    if (modelFile.empty() && engine == FastEngine::ONEDNN) {
        EXPECT_EQ(interpreter.FusedNodeCount(), 1);
    }
    FillInputs(interpreter);
    // The first runs size the argument arrays and start the worker threads.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(interpreter.Invoke().ok());

    constexpr int RUNS = 10;
    gOurs = 0;
    gLibrary = 0;
    gCounting = true;
    bool ok = true;
    for (int i = 0; i < RUNS; ++i) ok = ok && interpreter.Invoke().ok();
    gCounting = false;
    ASSERT_TRUE(ok);
    EXPECT_EQ(gOurs.load(), 0) << "allocations per " << RUNS << " invokes outside the libraries";
    // XNNPACK and pthreadpool allocate nothing per run either. What oneDNN allocates inside
    // its execute (its argument map and execution context, about seven per primitive) is
    // reported, not asserted: it depends on the library version and no API avoids it.
    if (engine != FastEngine::ONEDNN) {
        EXPECT_EQ(gLibrary.load(), 0);
    }
    std::cout << "[allocations] " << FastEngineName(engine) << " t" << threads << " "
              << (modelFile.empty() ? "small graph" : modelFile) << ": ours per invoke "
              << gOurs.load() / RUNS << ", library per invoke " << gLibrary.load() / RUNS
              << " over " << interpreter.PlannedNodeCount() << " nodes\n";
    ::testing::Test::RecordProperty(
            "library_allocations_per_invoke", static_cast<int>(gLibrary.load() / RUNS));
}

INSTANTIATE_TEST_SUITE_P(Engines, InvokeAllocation,
        ::testing::Combine(
                ::testing::Values(FastEngine::REFERENCE, FastEngine::ONEDNN, FastEngine::XNNPACK),
                ::testing::Values(1, 2),
                ::testing::Values("", "mobilenet_v1_0.25_224_1_default_1.tflite",
                        "mobilenet_v1_0.25_224_quant.tflite", "face_detection_short_range.tflite")),
        [](const ::testing::TestParamInfo<Param>& info) {
            std::string file = std::get<2>(info.param);
            file = file.empty() ? "small_graph" : file.substr(0, file.find(".tflite"));
            for (char& ch : file) {
                if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
            }
            return std::string(FastEngineName(std::get<0>(info.param))) + "_t" +
                    std::to_string(std::get<1>(info.param)) + "_" + file;
        });

}  // namespace
}  // namespace engine::tflite::fast
