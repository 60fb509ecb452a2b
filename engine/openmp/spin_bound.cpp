// The OpenMP spin bound, handed to libgomp through the executable's own getenv.
//
// libgomp reads its spin bound once, from its own initialiser, through getenv. Any setenv of
// ours runs too late or too early: the C library resets the environment after an executable's
// preinit functions, and nothing orders a constructor of ours before libgomp's (glibc
// initialises the libraries loaded last first, and libgomp also comes in through libraries
// loaded after any of ours, e.g. FFmpeg's libsoxr). So every executable defines getenv itself:
// the dynamic linker looks a symbol up in the executable before any library, whatever the
// load and initialisation order, so libgomp's lookup always lands here.

#include "engine/openmp/spin_bound.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace engine::openmp {
namespace {

// The environment's own value of `name`, as the C library's getenv finds it.
const char* Lookup(const char* name) {
    if (name == nullptr || *name == '\0') return nullptr;
    const size_t length = std::strlen(name);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
            return *entry + length + 1;
        }
    }
    return nullptr;
}

}  // namespace

const char* EnvironmentValue(const char* name) {
    const char* value = Lookup(name);
    if (value != nullptr) return value;
    // OMP_WAIT_POLICY implies its own spin count (0 passive, unbounded active): leave it be.
    if (name != nullptr && std::strcmp(name, "GOMP_SPINCOUNT") == 0 &&
            Lookup("OMP_WAIT_POLICY") == nullptr) {
        return SPIN_COUNT;
    }
    return nullptr;
}

}  // namespace engine::openmp

// Replaces the C library's getenv for the whole process (it answers alike for every other
// name). The caller may not write through the result, as with the C library's.
extern "C" char* getenv(const char* name) noexcept {
    return const_cast<char*>(engine::openmp::EnvironmentValue(name));
}
