// Puts the instruction sets a model or kernel benchmark runs on into its context (key "isa":
// the processor's level, our kernels' level after ORBISNAP_MAX_ISA, oneDNN's effective ISA),
// so that every result file says which code was timed. Include once per benchmark program.
#pragma once

#include <benchmark/benchmark.h>

#include "engine/tflite/fast/cpu_isa.h"

namespace bench {

inline const bool ISA_CONTEXT_ADDED =
        (benchmark::AddCustomContext("isa", engine::tflite::fast::IsaReport()), true);

}  // namespace bench
