// Fuzzes the content package reader: any bytes are read or refused with a PackageError. Any
// other exception, a signal or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "engine/io/packages/glb_package_reader.h"
#include "fuzz/packages/glb_mutator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const engine::io::GlbPackageReader reader;
    try {
        (void)reader.Read(std::vector<std::uint8_t>(data, data + size), "fuzz");
    } catch (const platform::PackageError&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_glb_package: the reader threw %s\n", e.what());
        std::abort();
    }
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(
        std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed) {
    return fuzz::MutateGlb(data, size, maxSize, seed);
}
