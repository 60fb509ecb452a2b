// Fuzzes the content package reader: any bytes are read or refused, never a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/io/packages/glb_package_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const engine::io::GlbPackageReader reader;
    try {
        (void)reader.Read(std::vector<std::uint8_t>(data, data + size), "fuzz");
    } catch (const platform::PackageError&) {
    }
    return 0;
}
