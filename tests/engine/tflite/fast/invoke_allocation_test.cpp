// Invokes allocate nothing outside the kernel libraries, on every engine at 1 and 2 threads, for
// a small oneDNN-shaped graph (convolution, depthwise convolution with a fused residual sum,
// inner product: without AVX-512 the library's own inner product would allocate 16 KB per run
// in its sgemm) and for shared float and 8-bit models; XNNPACK and pthreadpool allocate nothing
// either, and oneDNN only the small bookkeeping its execute call makes (bounded per primitive
// run below). The global allocation functions and, outside the sanitizer build, the C
// allocation functions are replaced by counting ones that tell calls from a kernel library's
// own code apart by their return address; the oneDNN execute call is wrapped to count its runs.

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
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
#include <oneapi/dnnl/dnnl.h>

#include "engine/tflite/fast/fast_ops.h"
#include "engine/tflite/interpreter.h"
#include "engine/tflite/model/model.h"
#include "engine/tflite/testing/model_builder.h"
#include "tests/support/shared_data.h"

extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* p, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);
}

namespace {

std::atomic<bool> gCounting{false};
std::atomic<int64_t> gOurs{0};
std::atomic<int64_t> gLibrary{0};
std::atomic<size_t> gLargestLibrary{0};
std::atomic<int64_t> gExecutes{0};
std::atomic<int64_t> gExecuteArgs{0};
// Executable ranges of the kernel libraries (oneDNN, XNNPACK, pthreadpool, the OpenMP runtime).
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

void Count(const void* caller, size_t bytes) {
    if (!gCounting.load(std::memory_order_relaxed)) return;
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (InLibrary(at)) {
        gLibrary.fetch_add(1, std::memory_order_relaxed);
        size_t largest = gLargestLibrary.load(std::memory_order_relaxed);
        while (bytes > largest && !gLargestLibrary.compare_exchange_weak(largest, bytes)) {
        }
    } else {
        gOurs.fetch_add(1, std::memory_order_relaxed);
    }
}

// From the C library's allocator directly (the replaced malloc would count the call again),
// or in the sanitizer build from the sanitizer's, which frees it.
void* Allocate(size_t bytes, size_t alignment) {
    bytes = bytes == 0 ? 1 : bytes;
#if defined(__SANITIZE_ADDRESS__)
    if (alignment <= alignof(std::max_align_t)) return std::malloc(bytes);
    void* p = nullptr;
    return posix_memalign(&p, alignment, bytes) == 0 ? p : nullptr;
#else
    if (alignment <= alignof(std::max_align_t)) return __libc_malloc(bytes);
    return __libc_memalign(alignment, bytes);
#endif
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
            std::strstr(info->dlpi_name, "libpthreadpool") != nullptr ||
            std::strstr(info->dlpi_name, "libgomp") != nullptr;
    if (!library) return 0;
    for (int i = 0; i < info->dlpi_phnum && gLibraryCount < MAX_LIBRARIES; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD || (h.p_flags & PF_X) == 0) continue;
        const uintptr_t begin = info->dlpi_addr + h.p_vaddr;
        gLibraries[gLibraryCount++] = {begin, begin + h.p_memsz};
    }
    return 0;
}

using ExecuteFunction = dnnl_status_t (*)(
        const_dnnl_primitive_t, dnnl_stream_t, int, const dnnl_exec_arg_t*);

}  // namespace

// Every primitive run of the engine passes here (a definition in the executable comes before
// the library's), counted with its arguments.
extern "C" dnnl_status_t dnnl_primitive_execute(const_dnnl_primitive_t primitive,
        dnnl_stream_t stream, int nargs, const dnnl_exec_arg_t* args) {
    static const auto next =
            reinterpret_cast<ExecuteFunction>(dlsym(RTLD_NEXT, "dnnl_primitive_execute"));
    if (gCounting.load(std::memory_order_relaxed)) {
        gExecutes.fetch_add(1, std::memory_order_relaxed);
        gExecuteArgs.fetch_add(nargs, std::memory_order_relaxed);
    }
    return next(primitive, stream, nargs, args);
}

// The C allocation functions, counted by caller: the libraries' own buffers (oneDNN's
// scratchpads and reorder copies, XNNPACK's workspaces) come from here. The sanitizer's
// allocator must stay in charge of its build, which counts the C++ allocations only.
#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* malloc(size_t bytes) {
    Count(__builtin_return_address(0), bytes);
    return __libc_malloc(bytes);
}
void* calloc(size_t count, size_t bytes) {
    Count(__builtin_return_address(0), count * bytes);
    return __libc_calloc(count, bytes);
}
void* realloc(void* p, size_t bytes) {
    Count(__builtin_return_address(0), bytes);
    return __libc_realloc(p, bytes);
}
void* memalign(size_t alignment, size_t bytes) {
    Count(__builtin_return_address(0), bytes);
    return __libc_memalign(alignment, bytes);
}
void* aligned_alloc(size_t alignment, size_t bytes) {
    Count(__builtin_return_address(0), bytes);
    return __libc_memalign(alignment, bytes);
}
int posix_memalign(void** p, size_t alignment, size_t bytes) {
    Count(__builtin_return_address(0), bytes);
    *p = __libc_memalign(alignment, bytes);
    return *p != nullptr ? 0 : ENOMEM;
}
}
#endif

// NOLINTBEGIN: replacements of the global allocation functions. The replaced operator new takes
// its memory from malloc, so freeing it is right (GCC sees only the operator names once inlined).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
    Count(__builtin_return_address(0), n);
    return AllocateOrThrow(n, 0);
}
void* operator new[](size_t n) {
    Count(__builtin_return_address(0), n);
    return AllocateOrThrow(n, 0);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    Count(__builtin_return_address(0), n);
    return Allocate(n, 0);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    Count(__builtin_return_address(0), n);
    return Allocate(n, 0);
}
void* operator new(size_t n, std::align_val_t a) {
    Count(__builtin_return_address(0), n);
    return AllocateOrThrow(n, static_cast<size_t>(a));
}
void* operator new[](size_t n, std::align_val_t a) {
    Count(__builtin_return_address(0), n);
    return AllocateOrThrow(n, static_cast<size_t>(a));
}
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    Count(__builtin_return_address(0), n);
    return Allocate(n, static_cast<size_t>(a));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    Count(__builtin_return_address(0), n);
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

// The counters see what they are meant to: allocations through every replaced function, from
// this executable's code as ours.
TEST(AllocationCounters, CountEveryAllocationFunction) {
    gOurs = 0;
    gCounting = true;
    // Through volatile pointers, so the compiler cannot drop the pairs.
    int* volatile number = new int(1);
    delete number;
    int expected = 1;
#if !defined(__SANITIZE_ADDRESS__)
    void* (*volatile allocate)(size_t) = std::malloc;
    std::free(allocate(24));
    void* aligned = nullptr;
    if (posix_memalign(&aligned, 64, 256) == 0) std::free(aligned);
    expected += 2;
#endif
    gCounting = false;
    EXPECT_EQ(gOurs.load(), expected);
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
    gLargestLibrary = 0;
    gExecutes = 0;
    gExecuteArgs = 0;
    gCounting = true;
    bool ok = true;
    for (int i = 0; i < RUNS; ++i) ok = ok && interpreter.Invoke().ok();
    gCounting = false;
    ASSERT_TRUE(ok);
    EXPECT_EQ(gOurs.load(), 0) << "allocations per " << RUNS << " invokes outside the libraries";
    if (engine == FastEngine::ONEDNN) {
        // oneDNN 2.6's execute copies the argument array into a hash map (a node per argument
        // and the bucket array) and wraps the parallel body in a std::function, plus a vector
        // of the binary post-ops' inputs when there are post-ops: at most the arguments and
        // three small blocks per run, none of them a buffer. Scratchpads are the nodes' arena
        // scratch, and a library that allocated its own per run would exceed both bounds.
        constexpr int64_t PER_RUN = 3;
        constexpr size_t LARGEST_BOOKKEEPING = 512;
        EXPECT_LE(gLibrary.load(), gExecuteArgs.load() + PER_RUN * gExecutes.load());
        EXPECT_LE(gLargestLibrary.load(), LARGEST_BOOKKEEPING);
        if (modelFile.empty()) {
            EXPECT_EQ(gExecutes.load(), 3 * RUNS);
        }
    } else {
        EXPECT_EQ(gExecutes.load(), 0);
        EXPECT_EQ(gLibrary.load(), 0);
    }
    std::cout << "[allocations] " << FastEngineName(engine) << " t" << threads << " "
              << (modelFile.empty() ? "small graph" : modelFile) << ": ours per invoke "
              << gOurs.load() / RUNS << ", library per invoke " << gLibrary.load() / RUNS
              << " (largest " << gLargestLibrary.load() << " bytes) in " << gExecutes.load() / RUNS
              << " primitive runs with " << gExecuteArgs.load() / RUNS << " arguments, over "
              << interpreter.PlannedNodeCount() << " nodes\n";
    ::testing::Test::RecordProperty(
            "library_allocations_per_invoke", static_cast<int>(gLibrary.load() / RUNS));
}

INSTANTIATE_TEST_SUITE_P(Engines, InvokeAllocation,
        ::testing::Combine(
                ::testing::Values(FastEngine::REFERENCE, FastEngine::ONEDNN, FastEngine::XNNPACK),
                ::testing::Values(1, 2),
                ::testing::Values("", "mobilenet_v1_0.25_224_1_default_1.tflite",
                        "mobilenet_v1_0.25_224_quant.tflite", "face_detection_short_range.tflite",
                        "hand_landmark_full.tflite")),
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
