// Kernel sets of the fast path: the reference kernels with the hot float operators replaced by
// nodes that run on a kernel library (oneDNN on x86, XNNPACK as the portable engine).
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "engine/tflite/interpreter.h"
#include "engine/tflite/op_resolver.h"

namespace engine::tflite::fast {

/// Which kernels run the hot operators.
enum class FastEngine {
    /// Only the reference kernels (debugging, conformance comparison).
    REFERENCE,
    /// oneDNN primitives (JIT for the running processor).
    ONEDNN,
    /// XNNPACK operators.
    XNNPACK,
};

/// "reference", "onednn", "xnnpack".
const char* FastEngineName(FastEngine engine);
/// Parses FastEngineName's texts; nullopt for anything else.
std::optional<FastEngine> ParseFastEngine(std::string_view name);

/// The fastest correct engine on this processor (oneDNN on x86, XNNPACK elsewhere).
FastEngine DefaultFastEngine();

/// The kernel table for an engine: every builtin and custom kernel of the reference set, with
/// the operators the engine covers replaced by fast nodes. A fast node checks at prepare whether
/// it handles its node (types, constant weights, options) and otherwise runs the reference
/// kernel, so every table supports exactly the operators of OpResolver::BuiltinOps().
/// Immutable and shared; thread-safe.
const OpResolver& FastOps(FastEngine engine);

/// The kernel worker threads for an interpreter on `engine` with `threads` threads: the team the
/// engine's library runs on (oneDNN's OpenMP team, XNNPACK's pthreadpool), so library nodes and
/// our own kernels share one set of workers. Null for one thread and for the reference kernels
/// (the interpreter then makes its own pool).
std::shared_ptr<KernelThreadPool> EngineThreadPool(FastEngine engine, int threads);

/// The node fuser for an engine's kernel table (InterpreterConfig::fuser); null when the
/// engine fuses nothing. oneDNN folds zero PADs into convolution padding and a following
/// residual ADD into the convolution's post-ops. Immutable and shared; thread-safe.
const NodeFuser* FastFuser(FastEngine engine);

}  // namespace engine::tflite::fast
