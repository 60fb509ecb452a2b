// Compiles a loop function twice, for AVX2 and for the baseline, picked when the program
// starts. Clang cannot multiversion function templates, and the sanitizer builds gain nothing
// from it: their builds take the plain loops.
#pragma once

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__clang__)
#define FAST_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FAST_CLONES
#endif
