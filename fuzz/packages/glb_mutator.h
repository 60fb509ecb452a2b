// Structure-aware mutation of content packages: the JSON chunk is mutated as JSON and the
// file rebuilt around it, so mutants get past the container checks into the glTF reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

/// libFuzzer's custom mutator contract: mutates `data` (`size` bytes, room for `maxSize`) in
/// place and returns the new size. Inputs that are not glTF binary files, and one mutation in
/// eight, fall back to libFuzzer's byte-level mutation.
std::size_t MutateGlb(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed);

}  // namespace fuzz
