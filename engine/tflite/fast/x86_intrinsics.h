// The x86 vector intrinsics for target-attributed functions, included so that GCC 12's flow
// analysis stays quiet: its AVX-512 intrinsics start from _mm512_undefined_*(), which it
// reports as uninitialised. Nothing on other processors.
#pragma once

#if defined(__x86_64__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
