// Structure-aware mutation of content packages.
#include "fuzz/packages/glb_mutator.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/package_generator/glb_writer.h"
#include "engine/io/packages/json_shape.h"

// Mutates a glTF binary by taking it apart, changing its JSON text and wrapping it again with the
// binary chunk as it was. MutateGlb draws its choices from one generator seeded by the caller. It
// splits the input, then either damages the JSON bytes or parses them and runs one to three rounds
// of MutateValue. The caller's buffer is written only by the final copy or by LLVMFuzzerMutate, so
// each fallback still starts from the untouched input.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace fuzz {
namespace {

using Json = nlohmann::json;

// Mutants nest a little deeper than the reader takes, so both sides of its cap are tried.
constexpr std::size_t MAX_MUTANT_DEPTH = 80;

// Reads four bytes as little-endian, highest byte first, whatever the host's byte order: 01 02 00
// 00 gives 513. There is no bounds check; the caller must know that at + 4 lies within the data.
std::uint32_t U32At(const std::uint8_t* data, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | data[at + static_cast<std::size_t>(i)];
    return value;
}

struct Parts {
    std::string json;
    std::vector<std::uint8_t> bin;
};

// False means the input lacks the glTF magic or a JSON first chunk that fits. The 20 bytes are the
// 12-byte file header and the 8-byte header of the first chunk.
bool Split(const std::uint8_t* data, std::size_t size, Parts& parts) {
    if (size < 20 || U32At(data, 0) != 0x46546C67 || U32At(data, 16) != 0x4E4F534A) return false;
    const std::size_t jsonLength = U32At(data, 12);
    // Compared with size - 20, which cannot wrap after the check above, rather than adding 20 to a
    // length taken from the input.
    if (jsonLength > size - 20) return false;
    parts.json.assign(reinterpret_cast<const char*>(data) + 20, jsonLength);
    const std::size_t bin = 20 + jsonLength;
    if (bin + 8 <= size) {
        // A binary length that claims too much is cut to what is left: with 100 bytes and 40 of
        // JSON, the chunk starts at 60 and yields at most 32 bytes. Without room for its header,
        // bin stays empty.
        const std::size_t binLength = std::min<std::size_t>(U32At(data, bin), size - bin - 8);
        parts.bin.assign(data + bin + 8, data + bin + 8 + binLength);
    }
    return true;
}

/// Every value of the document, parents before children (iteratively: mutants may nest deep).
std::vector<Json*> Values(Json& document) {
    std::vector<Json*> values = {&document};
    // Indexed because push_back may move the vector's storage and would invalidate iterators. The
    // pointers refer to nodes of the document, so they hold only until its structure changes.
    for (std::size_t i = 0; i < values.size(); ++i) {
        Json& value = *values[i];
        if (value.is_structured()) {
            for (Json& child : value) values.push_back(&child);
        }
    }
    return values;
}

/// Numbers a reader has to be careful with: indices just out of range, sizes that overflow.
Json InterestingNumber(std::mt19937& random) {
    static const Json NUMBERS[] = {0, 1, 2, 3, 4, -1, -2, 255, 256, 65535, 65536, 2147483647,
            -2147483648LL, 4294967295LL, 4294967296LL, 200000000, 1e15, 1.5, -0.0, 1e308,
            9223372036854775807LL, 18446744073709551615ULL, 5120, 5121, 5122, 5123, 5125, 5126};
    return NUMBERS[random() % std::size(NUMBERS)];
}

void MutateValue(Json& document, std::mt19937& random) {
    // Collected afresh on each call, since the previous round's edit may have freed nodes. Just
    // one edit follows; a case that does not suit the target's type changes nothing.
    std::vector<Json*> values = Values(document);
    Json& target = *values[random() % values.size()];
    switch (random() % 8) {
        case 0:
            target = InterestingNumber(random);
            break;
        case 1:
            // Adds -2 to 2. The result is a double, so an integer 5 may come back as 7.0.
            if (target.is_number())
                target = target.get<double>() + static_cast<int>(random() % 5) - 2;
            break;
        case 2:  // Duplicate an element: more nodes, primitives, children.
            if (target.is_array() && !target.empty())
                target.push_back(target[random() % target.size()]);
            break;
        case 3:  // Drop a member or element.
            if (target.is_object() && !target.empty()) {
                auto it = target.begin();
                // Object iterators cannot jump by an offset, so this one is stepped to the chosen
                // member.
                std::advance(it, static_cast<long>(random() % target.size()));
                target.erase(it);
            } else if (target.is_array() && !target.empty()) {
                target.erase(target.begin() + static_cast<long>(random() % target.size()));
            }
            break;
        case 4:
            target = Json::array({target});
            break;  // one level deeper
        case 5: {   // Copy one value over another: an accessor where a view was, a name as a count.
            // The source may contain the target or lie inside it. Assignment takes its argument by
            // value, so the copy is complete before the old value goes. Copying an ancestor can
            // add many levels at once.
            target = *values[random() % values.size()];
            break;
        }
        case 6:
            if (target.is_string()) {
                std::string text = target.get<std::string>();
                text += text;  // grows data addresses and names
                target = text;
            } else {
                target = "data:application/octet-stream;base64,AAAA";
            }
            break;
        default:
            if (target.is_object()) {
                static const char* const KEYS[] = {"bufferView", "byteOffset", "byteStride",
                        "count", "children", "mesh", "skin", "indices", "material", "source", "uri",
                        "extras", "sparse", "matrix", "scene", "byteLength", "componentType",
                        "type"};
                // Adds the key if it is absent and overwrites its value otherwise.
                target[KEYS[random() % std::size(KEYS)]] = InterestingNumber(random);
            }
            break;
    }
}

}  // namespace

std::size_t MutateGlb(
        std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed) {
    std::mt19937 random(seed);
    Parts parts;
    if (random() % 8 == 0 || !Split(data, size, parts))
        return LLVMFuzzerMutate(data, size, maxSize);
    if (random() % 3 == 0) {
        // Byte-level damage inside the JSON text only; the container stays valid.
        const std::size_t length = parts.json.size();
        // Gives the byte mutator 64 bytes to grow into; the outer resize then trims the text to
        // the length it returns.
        parts.json.resize(length + 64);
        parts.json.resize(LLVMFuzzerMutate(
                reinterpret_cast<std::uint8_t*>(parts.json.data()), length, parts.json.size()));
    } else {
        // Depth is measured on the text, before a document tree is built from it.
        if (engine::io::MeasureJson(parts.json).depth > MAX_MUTANT_DEPTH) {
            return LLVMFuzzerMutate(data, size, maxSize);
        }
        // With exceptions off, text that is not JSON comes back as a discarded value.
        Json document = Json::parse(parts.json, nullptr, false);
        if (document.is_discarded()) return LLVMFuzzerMutate(data, size, maxSize);
        const unsigned int rounds = 1 + random() % 3;
        for (unsigned int round = 0; round < rounds; ++round) MutateValue(document, random);
        // Measured again because the rounds may have wrapped values or copied ancestors into their
        // own descendants.
        if (engine::io::MeasureJson(document.dump()).depth > MAX_MUTANT_DEPTH) {
            return LLVMFuzzerMutate(data, size, maxSize);
        }
        parts.json = document.dump();
    }
    const std::vector<std::uint8_t> mutant = tools::WrapGlb(parts.json, parts.bin);
    // Doubled strings and copied subtrees can outgrow the buffer; this check is what keeps the
    // copy below within maxSize.
    if (mutant.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, mutant.data(), mutant.size());
    return mutant.size();
}

}  // namespace fuzz
