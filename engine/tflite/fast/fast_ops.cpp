// Builds the per-engine kernel tables.

#include "engine/tflite/fast/fast_ops.h"

#include "engine/tflite/fast/nodes/nodes.h"
#include "engine/tflite/fast/omp_thread_pool.h"
#if !defined(ORBISNAP_WITHOUT_KERNEL_LIBRARIES)
#include "engine/tflite/fast/pthreadpool_thread_pool.h"
#endif

namespace engine::tflite::fast {

// These texts must stay in step with ParseFastEngine, which compares case-sensitively and lists
// them separately.
const char* FastEngineName(FastEngine engine) {
    switch (engine) {
        case FastEngine::REFERENCE:
            return "reference";
        case FastEngine::ONEDNN:
            return "onednn";
        case FastEngine::XNNPACK:
            return "xnnpack";
    }
    return "reference";
}

std::optional<FastEngine> ParseFastEngine(std::string_view name) {
    if (name == "reference") return FastEngine::REFERENCE;
    if (name == "onednn") return FastEngine::ONEDNN;
    if (name == "xnnpack") return FastEngine::XNNPACK;
    return std::nullopt;
}

FastEngine DefaultFastEngine() {
#if defined(__x86_64__) || defined(__i386__)
    return FastEngine::ONEDNN;
#else
    return FastEngine::XNNPACK;
#endif
}

namespace {

// Walks the reference set and not the engine's table, so the result has the reference set's
// operators, no more and no fewer: a fast kernel replaces an entry with the same key, and one
// whose key the reference set lacks is ignored.
OpResolver BuildOps(FastEngine engine) {
    const OpResolver& builtin = OpResolver::BuiltinOps();
    OpResolver ops;
    // Stays null for REFERENCE, which then copies the reference registrations unchanged.
    const NodeTable* table = nullptr;
    if (engine == FastEngine::ONEDNN) table = &OnednnNodes();
    if (engine == FastEngine::XNNPACK) table = &XnnpackNodes();
    for (BuiltinOperator code : builtin.BuiltinCodes()) {
        const KernelRegistration* registration = builtin.FindBuiltin(code);
        if (table != nullptr) {
            for (const auto& [fastCode, fastRegistration] : *table) {
                // The scan does not stop at a match, so the last entry wins if a table lists a
                // code twice.
                if (fastCode == code) registration = fastRegistration;
            }
        }
        (void)ops.AddBuiltin(code, registration);
    }
    // Custom operators follow the same replacement rule, matched by exact name instead of code.
    for (const std::string& name : builtin.CustomNames()) {
        const KernelRegistration* registration = builtin.FindCustom(name);
        const CustomNodeTable* custom = nullptr;
        if (engine == FastEngine::ONEDNN) custom = &OnednnCustomNodes();
        if (engine == FastEngine::XNNPACK) custom = &XnnpackCustomNodes();
        if (custom != nullptr) {
            for (const auto& [fastName, fastRegistration] : *custom) {
                if (fastName == name) registration = fastRegistration;
            }
        }
        (void)ops.AddCustom(name, registration);
    }
    return ops;
}

}  // namespace

const OpResolver& FastOps(FastEngine engine) {
    // The first call builds all three tables, whichever engine it asks for. Initialization of
    // local statics is thread-safe, and the returned references stay valid until static
    // destruction at exit.
    static const OpResolver reference = BuildOps(FastEngine::REFERENCE);
    static const OpResolver onednn = BuildOps(FastEngine::ONEDNN);
    static const OpResolver xnnpack = BuildOps(FastEngine::XNNPACK);
    switch (engine) {
        case FastEngine::REFERENCE:
            return reference;
        case FastEngine::ONEDNN:
            return onednn;
        case FastEngine::XNNPACK:
            return xnnpack;
    }
    return reference;
}

std::shared_ptr<KernelThreadPool> EngineThreadPool(FastEngine engine, int threads) {
    // With one thread the caller does the work itself; zero and negative counts are treated the
    // same way.
    if (threads <= 1) return nullptr;
    switch (engine) {
        case FastEngine::ONEDNN:
            return std::make_shared<OmpThreadPool>(threads);
        case FastEngine::XNNPACK:
#if defined(ORBISNAP_WITHOUT_KERNEL_LIBRARIES)
            // The pthreadpool wrapper's header is included only when the kernel libraries are
            // built in, so this build gives XNNPACK the OpenMP team instead.
            return std::make_shared<OmpThreadPool>(threads);
#else
            return std::make_shared<PthreadpoolThreadPool>(threads);
#endif
        // Null here does not mean single-threaded: the requested count can be above one, and the
        // interpreter then supplies the workers.
        case FastEngine::REFERENCE:
            return nullptr;
    }
    return nullptr;
}

const NodeFuser* FastFuser(FastEngine engine) {
#if defined(ORBISNAP_WITHOUT_KERNEL_LIBRARIES)
    (void)engine;
    return nullptr;
#else
    // The other engines get no fuser, so their graphs keep separate nodes for operators that
    // oneDNN would merge.
    return engine == FastEngine::ONEDNN ? &OnednnNodeFuser() : nullptr;
#endif
}

}  // namespace engine::tflite::fast
