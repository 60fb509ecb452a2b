// Reading content packages (glTF 2.0 binary files) with tinygltf.
#include "engine/io/packages/glb_package_reader.h"

#include <any>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include <stb_image.h>
#include <tiny_gltf.h>
#include <nlohmann/json.hpp>

#include "engine/io/packages/json_shape.h"

namespace engine::io {
namespace {

using platform::PackageError;
using Json = nlohmann::json;
using Limits = GlbPackageReader;

// Turns the bytes of a glTF binary file into platform package data, refusing files that break a
// cap or refer to things that do not exist. A first pass weighs the sizes declared in the raw
// JSON; only then does tinygltf load the file, with disk access stubbed out and a size check ahead
// of each picture. The loaded model is then converted in order: textures, materials, meshes,
// skins, nodes and scene roots. Nodes follow meshes and skins because they are checked against
// both. Accessor reads draw on one shared byte budget, and a broken rule ends the read with a
// PackageError.
constexpr std::size_t MAX_ERROR_TEXT = 200;

// Being noreturn, it can end a function that returns a value, as in DeclaredSize, without a dummy
// return after it.
[[noreturn]] void Fail(const std::string& reason) {
    throw PackageError("failed to read content package: " + reason);
}

// Shifting by 20 bits divides by 1048576 and rounds down, so 1.5 MiB would read "1 MiB"; meant for
// messages about whole-MiB caps.
std::string MiB(std::size_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

/// The JSON chunk and the size of the binary chunk, from the file's own header.
struct GlbChunks {
    // Points into the file's bytes without copying them, so it must not outlive that vector.
    std::string_view json;
    // Stays 0 when no further chunk header fits after the JSON; a buffer without a "uri" is then
    // refused, as it must declare at least one byte.
    std::size_t binSize = 0;
};

// Assembles a little-endian number byte by byte, so neither host byte order nor alignment matters:
// 20, 0, 0, 0 gives 20. It does no bounds check; the caller must know that four bytes exist at
// `at`.
std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
            static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
            static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

GlbChunks SplitChunks(const std::vector<std::uint8_t>& bytes) {
    // The 20 bytes are the 12-byte file header and the 8-byte header of the first chunk. The size
    // test comes first so that the U32At calls here and below stay inside the vector.
    if (bytes.size() < 20 || U32At(bytes, 0) != 0x46546C67) Fail("not a glTF binary file");
    const std::size_t total = U32At(bytes, 8);
    const std::size_t jsonLength = U32At(bytes, 12);
    // `total` is compared with 20 before `total - 20` is worked out, since the unsigned
    // subtraction would wrap for a smaller value. A file may be longer than `total`; the extra
    // bytes are ignored here.
    if (total < 20 || total > bytes.size() || U32At(bytes, 16) != 0x4E4F534A ||
            jsonLength > total - 20) {
        Fail("not a glTF binary file");
    }
    if (jsonLength > Limits::MAX_JSON_BYTES)
        Fail("the JSON chunk is larger than " + MiB(Limits::MAX_JSON_BYTES));
    GlbChunks chunks;
    chunks.json = std::string_view(reinterpret_cast<const char*>(bytes.data()) + 20, jsonLength);
    const std::size_t bin = 20 + jsonLength;
    // The second chunk's declared length is cut to what is really there. With a total of 100 and
    // 40 bytes of JSON, the chunk header starts at 60 and at most 32 bytes of data can follow it.
    if (bin + 8 <= total)
        chunks.binSize = std::min<std::size_t>(U32At(bytes, bin), total - bin - 8);
    return chunks;
}

/// A size or count the package declares: a non-negative whole number (saturating when huge),
/// `fallback` when absent.
std::uint64_t DeclaredSize(
        const Json& object, const char* key, const std::string& what, std::uint64_t fallback = 0) {
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    // nlohmann stores a parsed non-negative integer as unsigned, so -1 matches neither this test
    // nor the float one and ends at Fail.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // 12.0 is accepted as 12, while 12.5 and -1.0 are refused.
        if (value >= 0 && std::floor(value) == value) {
            // Converting a double of 2^64 or more is undefined. 1.8e19 lies a little below 2^64
            // (about 1.845e19), so values from there up become the maximum, which then fails the
            // comparisons with real sizes.
            return value >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                                   : static_cast<std::uint64_t>(value);
        }
    }
    Fail(what + " has an invalid " + key);
}

// An absent list comes back as a shared empty array, so callers can loop without a test. Otherwise
// the result refers into `document` and lives as long as it does. Entries are known to be objects
// afterwards, so callers can look up keys in them directly.
const Json& DeclaredList(const Json& document, const char* key) {
    static const Json none = Json::array();
    const auto it = document.find(key);
    if (it == document.end()) return none;
    if (!it->is_array()) Fail(std::string("\"") + key + "\" is not a list");
    for (const Json& entry : *it) {
        if (!entry.is_object()) Fail(std::string("an entry of \"") + key + "\" is not an object");
    }
    return *it;
}

// Gives 0 for an unknown code instead of failing; CheckDeclaredSizes multiplies this by the
// component count and rejects a product of 0.
std::uint64_t ComponentBytes(std::uint64_t componentType) {
    switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            return 2;
        case TINYGLTF_COMPONENT_TYPE_INT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT:
            return 4;
        case TINYGLTF_COMPONENT_TYPE_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

// Gives 0 for a type that is absent, not a string or unknown. A MAT4 of floats, for example, comes
// to 16 * 4 = 64 bytes an element.
std::uint64_t ComponentsOf(const Json& accessor) {
    const auto type = accessor.find("type");
    if (type == accessor.end() || !type->is_string()) return 0;
    static const std::pair<const char*, std::uint64_t> TYPES[] = {{"SCALAR", 1}, {"VEC2", 2},
            {"VEC3", 3}, {"VEC4", 4}, {"MAT2", 4}, {"MAT3", 9}, {"MAT4", 16}};
    for (const auto& [name, components] : TYPES) {
        if (*type == name) return components;
    }
    return 0;
}

/// Checks every size the JSON declares against the bytes the file holds and against the
/// reader's caps, before tinygltf or the reader allocates anything for them.
void CheckDeclaredSizes(const GlbChunks& chunks, std::size_t fileSize) {
    // Depth and value count are judged on the text before Json::parse builds its tree, so the caps
    // also bound what that tree can cost.
    const JsonShape shape = MeasureJson(chunks.json);
    if (shape.depth > Limits::MAX_JSON_DEPTH) {
        Fail("the JSON nests deeper than " + std::to_string(Limits::MAX_JSON_DEPTH) + " levels");
    }
    if (shape.values > Limits::MAX_JSON_VALUES) {
        Fail("the JSON holds more than " + std::to_string(Limits::MAX_JSON_VALUES) + " values");
    }
    // The `false` turns exceptions off: broken JSON yields a discarded value, which is not an
    // object and so fails the next test.
    const Json document = Json::parse(chunks.json, nullptr, false);
    if (!document.is_object()) Fail("the JSON chunk is not a JSON object");

    if (DeclaredList(document, "nodes").size() > Limits::MAX_NODES) {
        Fail("the package has more than " + std::to_string(Limits::MAX_NODES) + " nodes");
    }

    // Summed over buffers and images together, so many medium addresses are stopped just like one
    // huge one.
    std::uint64_t dataAddressBytes = 0;
    // Adds the entry's address length to the running sum and returns it; an entry without a string
    // "uri" counts as 0.
    auto dataAddress = [&](const Json& entry) -> std::uint64_t {
        const auto uri = entry.find("uri");
        if (uri == entry.end() || !uri->is_string()) return 0;
        const std::uint64_t length = uri->get_ref<const std::string&>().size();
        dataAddressBytes += length;
        if (dataAddressBytes > Limits::MAX_DATA_URI_BYTES) {
            Fail("the package's data addresses are longer than " + MiB(Limits::MAX_DATA_URI_BYTES));
        }
        return length;
    };
    std::vector<std::uint64_t> bufferBytes;
    const Json& buffers = DeclaredList(document, "buffers");
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const std::string what = "buffer " + std::to_string(i);
        const std::uint64_t declared = DeclaredSize(buffers[i], "byteLength", what);
        const bool embedded = buffers[i].contains("uri");
        // Base64 packs 3 bytes into 4 characters, so an address of 400 characters holds at most
        // 300 bytes. The length includes the address's prefix, which makes this an upper bound,
        // not the exact size. Buffers without an address are measured against the binary chunk.
        const std::uint64_t present = embedded ? dataAddress(buffers[i]) / 4 * 3 : chunks.binSize;
        // An absent byteLength also ends here, because DeclaredSize falls back to 0.
        if (declared == 0) Fail(what + " declares no bytes");
        if (declared > present) Fail(what + " declares more bytes than the package holds");
        bufferBytes.push_back(declared);
    }
    // Only the running sum matters for pictures, so the returned length is dropped. Their pixel
    // sizes are checked later, in LoadImageChecked.
    for (const Json& image : DeclaredList(document, "images")) dataAddress(image);

    std::vector<std::uint64_t> viewBytes;
    const Json& views = DeclaredList(document, "bufferViews");
    for (std::size_t i = 0; i < views.size(); ++i) {
        const std::string what = "buffer view " + std::to_string(i);
        // The fallback is one past the last buffer, so a view that names no buffer fails the next
        // test as if it named a missing one.
        const std::uint64_t buffer = DeclaredSize(views[i], "buffer", what, bufferBytes.size());
        if (buffer >= bufferBytes.size()) Fail(what + " names a missing buffer");
        const std::uint64_t offset = DeclaredSize(views[i], "byteOffset", what);
        const std::uint64_t length = DeclaredSize(views[i], "byteLength", what);
        // The offset is tested first so that the subtraction cannot wrap, and no sum is formed
        // that could overflow. In a buffer of 100 bytes, offset 90 with length 20 is refused
        // because 20 is more than the 10 left.
        if (offset > bufferBytes[buffer] || length > bufferBytes[buffer] - offset) {
            Fail(what + " reaches past its buffer");
        }
        // Kept in view order, so an accessor's view index can be used on this list directly.
        viewBytes.push_back(length);
    }

    const Json& accessors = DeclaredList(document, "accessors");
    for (std::size_t i = 0; i < accessors.size(); ++i) {
        const std::string what = "accessor " + std::to_string(i);
        const std::uint64_t count = DeclaredSize(accessors[i], "count", what);
        const std::uint64_t element =
                ComponentBytes(DeclaredSize(accessors[i], "componentType", what)) *
                ComponentsOf(accessors[i]);
        // Besides naming the fault, this keeps the division below from dividing by zero.
        if (element == 0) Fail(what + " has an unknown type");
        // Without a buffer view an accessor is all zeros: it may still declare no more bytes
        // than the whole package holds.
        std::uint64_t present = fileSize;
        if (accessors[i].contains("bufferView")) {
            const std::uint64_t view = DeclaredSize(accessors[i], "bufferView", what);
            if (view >= viewBytes.size()) Fail(what + " names a missing buffer view");
            present = viewBytes[view];
        }
        // Dividing avoids an overflow in count * element: a view of 100 bytes has room for at most
        // 8 elements of 12 bytes. Strides and the accessor's own offset are not weighed here;
        // AccessorReader::View does that on the loaded model.
        if (count > present / element)
            Fail(what + " declares more elements than the package holds");
    }
}

// This and the next three functions stand in for tinygltf's file access: no path exists, and reads
// and writes fail, so loading a package does not reach the disk.
bool NoFileExists(const std::string&, void*) {
    return false;
}
std::string NoExpand(const std::string& path, void*) {
    return path;
}
// The message ends in a newline because Read keeps only the text before the first one.
bool NoRead(std::vector<unsigned char>*, std::string* err, const std::string&, void*) {
    if (err) *err += "external files are not read from a content package\n";
    return false;
}
bool NoWrite(std::string*, const std::string&, const std::vector<unsigned char>&, void*) {
    return false;
}

/// Checks the picture's size against the caps (one side, and all pictures' pixels together,
/// counted in `user`, a std::size_t) before tinygltf's decoder allocates its pixels.
bool LoadImageChecked(tinygltf::Image* image, const int index, std::string* err, std::string* warn,
        int reqWidth, int reqHeight, const unsigned char* bytes, int size, void* user) {
    int width = 0;
    int height = 0;
    int components = 0;
    // stbi_info reads just the picture's header, so the size is known before any pixel memory is
    // taken.
    if (size <= 0 || !stbi_info_from_memory(bytes, size, &width, &height, &components)) {
        if (err) *err += "image " + std::to_string(index) + " is not a readable PNG or JPEG\n";
        return false;
    }
    // Capping each side first also keeps the multiplication below within a small range.
    if (width <= 0 || height <= 0 || width > GlbPackageReader::MAX_IMAGE_SIDE ||
            height > GlbPackageReader::MAX_IMAGE_SIDE) {
        if (err) {
            *err += "image " + std::to_string(index) + " is larger than " +
                    std::to_string(GlbPackageReader::MAX_IMAGE_SIDE) + " pixels a side\n";
        }
        return false;
    }
    std::size_t& textureBytes = *static_cast<std::size_t*>(user);
    // Counts four bytes a pixel, the only layout Read accepts, whatever channels the file stores:
    // 1024 by 1024 pixels add 4 MiB. The sum never goes down, because the loaded model holds all
    // its pictures at once.
    textureBytes += static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (textureBytes > GlbPackageReader::MAX_TEXTURE_BYTES) {
        if (err)
            *err += "the pictures take more than " + MiB(GlbPackageReader::MAX_TEXTURE_BYTES) +
                    "\n";
        return false;
    }
    return tinygltf::LoadImageData(image, index, err, warn, reqWidth, reqHeight, bytes, size, user);
}

/// Reads accessor elements as `N` floats (or integers converted) each, bounds-checked.
class AccessorReader {
public:
    // Keeps a reference to the model, which must outlive the reader.
    explicit AccessorReader(const tinygltf::Model& model) : model_(model) {}

    // `N` must agree with `expectedType` (3 with VEC3, 16 with MAT4), since only the type is
    // compared with the accessor while `N` sets how many components are read. `Out` needs a
    // value_type and room for `N` values.
    template <std::size_t N, typename Out>
    std::vector<Out> Read(int accessorIndex, int expectedType, const char* what) const {
        const tinygltf::Accessor& accessor = Accessor(accessorIndex, what);
        if (accessor.type != expectedType) Fail(std::string(what) + " accessor has the wrong type");
        // A sparse accessor patches some elements from a second set of data, which this reader
        // does not apply, so reading on would give wrong values.
        if (accessor.sparse.isSparse) Fail(std::string(what) + " accessor is sparse");
        const int componentSize = tinygltf::GetComponentSizeInBytes(
                static_cast<std::uint32_t>(accessor.componentType));
        if (componentSize <= 0) Fail(std::string(what) + " accessor has a bad component type");
        const std::size_t elementSize = static_cast<std::size_t>(componentSize) * N;
        // Spent before the vector is allocated, and by output size, not file size: a joint set
        // stored as 4 bytes is counted as 8, since it becomes four 16-bit numbers.
        Spend(accessor.count, sizeof(Out), what);
        std::vector<Out> out(accessor.count);
        // Must come before View, which works out `count - 1` and would wrap for 0.
        if (accessor.count == 0) return out;
        if (accessor.bufferView < 0) return out;  // all zeros, as glTF says
        const auto [data, stride] = View(accessor, elementSize, what);
        for (std::size_t i = 0; i < accessor.count; ++i) {
            // Elements may be interleaved with other data, so the step between them is the view's
            // stride and not the element size.
            const unsigned char* element = data + i * stride;
            for (std::size_t c = 0; c < N; ++c) {
                out[i][c] = Component<typename Out::value_type>(
                        element + c * static_cast<std::size_t>(componentSize),
                        accessor.componentType, accessor.normalized);
            }
        }
        return out;
    }

    // Widens 8-, 16- and 32-bit indices to 32 bits. It does not compare them with a vertex count;
    // Read does that once it has both.
    std::vector<std::uint32_t> ReadIndices(int accessorIndex) const {
        const tinygltf::Accessor& accessor = Accessor(accessorIndex, "index");
        if (accessor.type != TINYGLTF_TYPE_SCALAR) Fail("index accessor is not scalar");
        if (accessor.sparse.isSparse) Fail("index accessor is sparse");
        std::size_t size = 0;
        // Only unsigned types pass, so signed or float indices are refused before anything is
        // allocated.
        switch (accessor.componentType) {
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                size = 1;
                break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
                size = 2;
                break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
                size = 4;
                break;
            default:
                Fail("index accessor has a bad component type");
        }
        Spend(accessor.count, sizeof(std::uint32_t), "index");
        std::vector<std::uint32_t> out(accessor.count);
        // An accessor without a buffer view is all zeros, which the new vector already holds.
        if (accessor.count == 0 || accessor.bufferView < 0) return out;
        const auto [data, stride] = View(accessor, size, "index");
        for (std::size_t i = 0; i < accessor.count; ++i) {
            const unsigned char* element = data + i * stride;
            if (size == 1) {
                out[i] = element[0];
            } else if (size == 2) {
                std::uint16_t value;
                // Copied with memcpy because the stride and offsets need not leave the element
                // aligned for a 16-bit read.
                std::memcpy(&value, element, 2);
                out[i] = value;
            } else {
                std::memcpy(&out[i], element, 4);
            }
        }
        return out;
    }

    std::size_t Count(int accessorIndex, const char* what) const {
        return Accessor(accessorIndex, what).count;
    }

    /// Counts `count` elements of `size` bytes against the package's decoded-data cap; several
    /// primitives may read one accessor, so the cap is on the sum.
    void Spend(std::size_t count, std::size_t size, const char* what) const {
        // `spent_` never exceeds the cap, so this cannot wrap. Comparing with a quotient avoids
        // overflow in count * size: with 60 bytes left and elements of 12, five fit and six fail.
        // `size` must not be 0.
        const std::size_t left = GlbPackageReader::MAX_DECODED_BYTES - spent_;
        if (count > left / size) {
            Fail(std::string(what) + " data takes the package past " +
                    MiB(GlbPackageReader::MAX_DECODED_BYTES));
        }
        spent_ += count * size;
    }

private:
    const tinygltf::Accessor& Accessor(int index, const char* what) const {
        if (index < 0 || static_cast<std::size_t>(index) >= model_.accessors.size()) {
            Fail(std::string(what) + " accessor " + std::to_string(index) + " does not exist");
        }
        return model_.accessors[static_cast<std::size_t>(index)];
    }

    // Returns the address of the first element and the byte distance to the next. Callers must
    // first rule out an empty accessor and one without a buffer view. The pointer refers into the
    // model's buffer and is not a copy.
    std::pair<const unsigned char*, std::size_t> View(
            const tinygltf::Accessor& accessor, std::size_t elementSize, const char* what) const {
        if (static_cast<std::size_t>(accessor.bufferView) >= model_.bufferViews.size()) {
            Fail(std::string(what) + " accessor names a missing buffer view");
        }
        const tinygltf::BufferView& view =
                model_.bufferViews[static_cast<std::size_t>(accessor.bufferView)];
        if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model_.buffers.size()) {
            Fail(std::string(what) + " buffer view names a missing buffer");
        }
        const std::vector<unsigned char>& buffer =
                model_.buffers[static_cast<std::size_t>(view.buffer)].data;
        // A stride of 0 means that the elements are packed one after another.
        const std::size_t stride = view.byteStride != 0 ? view.byteStride : elementSize;
        // Besides catching overlapping elements, this gives the overflow reasoning below its
        // footing: an element is never larger than a stride.
        if (stride < elementSize) Fail(std::string(what) + " buffer view stride is too small");
        // The last element must end inside both the view and the buffer; overflow-safe.
        const std::size_t count = accessor.count;
        const std::size_t limit = std::numeric_limits<std::size_t>::max() / 2;
        // Each term is held to half of the size_t range, so the sums of two terms below cannot
        // wrap.
        if (count > limit / stride || accessor.byteOffset > limit || view.byteOffset > limit ||
                view.byteLength > limit) {
            Fail(std::string(what) + " accessor is out of range");
        }
        // The last element needs only its own bytes, not a whole stride: 3 elements of 12 bytes at
        // stride 16 span 2 * 16 + 12 = 44 bytes, so a view that ends right after the last one
        // passes.
        const std::size_t span = (count - 1) * stride + elementSize;
        if (accessor.byteOffset + span > view.byteLength ||
                view.byteOffset + view.byteLength > buffer.size()) {
            Fail(std::string(what) + " accessor reaches past its buffer");
        }
        return {buffer.data() + view.byteOffset + accessor.byteOffset, stride};
    }

    // Goes through double, which holds every float and 32-bit integer exactly, then converts to
    // `T`. `p` must have the component's full size readable; View has made sure of that.
    template <typename T>
    static T Component(const unsigned char* p, int type, bool normalized) {
        double value = 0.0;
        double scale = 1.0;
        switch (type) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT: {
                float f;
                std::memcpy(&f, p, 4);
                value = f;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                value = p[0];
                scale = 255.0;
                break;
            case TINYGLTF_COMPONENT_TYPE_BYTE:
                // The cast restores the sign: the byte 255 means -1 here.
                value = static_cast<signed char>(p[0]);
                scale = 127.0;
                break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                std::uint16_t v;
                std::memcpy(&v, p, 2);
                value = v;
                scale = 65535.0;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_SHORT: {
                std::int16_t v;
                std::memcpy(&v, p, 2);
                value = v;
                scale = 32767.0;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
                std::uint32_t v;
                std::memcpy(&v, p, 4);
                value = v;
                scale = 4294967295.0;
                break;
            }
            default:
                Fail("accessor has an unsupported component type");
        }
        if constexpr (std::is_floating_point_v<T>) {
            // Normalized integers are divided by their type's largest value, so an unsigned byte
            // of 51 becomes 0.2. A signed byte of -128 would give about -1.008, hence the floor at
            // -1. Floats are left as they are.
            if (normalized && type != TINYGLTF_COMPONENT_TYPE_FLOAT)
                value = std::max(value / scale, -1.0);
            return static_cast<T>(value);
        } else {
            // Tested before the cast because converting an out-of-range double to an integer is
            // undefined. NaN passes both comparisons, and only `value != value` catches it.
            if (value < 0 || value > static_cast<double>(std::numeric_limits<T>::max()) ||
                    value != value) {
                Fail("accessor value out of range");
            }
            return static_cast<T>(value);
        }
    }

    const tinygltf::Model& model_;
    // Bytes spent so far by all reads through this object. It is mutable so that the const read
    // methods can count, which also means that one reader must not be shared between threads.
    mutable std::size_t spent_ = 0;
};

// Follows a texture to its image and returns the image's name. Read gives package textures the
// same names, so the name is the link between a material slot and its picture.
std::string TextureName(const tinygltf::Model& model, int textureIndex) {
    if (textureIndex < 0 || static_cast<std::size_t>(textureIndex) >= model.textures.size()) {
        Fail("material names a missing texture");
    }
    const int source = model.textures[static_cast<std::size_t>(textureIndex)].source;
    if (source < 0 || static_cast<std::size_t>(source) >= model.images.size()) {
        Fail("texture names a missing image");
    }
    return model.images[static_cast<std::size_t>(source)].name;
}

// -1 is let through as "none"; anything lower, or at or past `size`, is refused.
void CheckIndex(int index, std::size_t size, const char* what) {
    if (index < -1 || (index >= 0 && static_cast<std::size_t>(index) >= size)) {
        Fail(std::string(what) + " index " + std::to_string(index) + " is out of range");
    }
}

/// Every node must reach a root without a cycle, at most MAX_NODE_DEPTH levels down. Each
/// node's depth is worked out once (walking up to the first node already known), so the check
/// is linear in the number of nodes however the hierarchy is shaped.
void CheckHierarchy(const std::vector<int>& parents) {
    // Both marks are negative, so a value of 0 or more always means a finished depth.
    constexpr int UNKNOWN = -1;
    constexpr int WALKING = -2;
    std::vector<int> depth(parents.size(), UNKNOWN);
    std::vector<std::size_t> path;
    for (std::size_t start = 0; start < parents.size(); ++start) {
        std::size_t at = start;
        int above = 0;
        // Climbs until it meets a root, a node with a known depth, or a node marked during this
        // same climb.
        while (depth[at] == UNKNOWN) {
            depth[at] = WALKING;
            path.push_back(at);
            if (parents[at] == -1) break;
            at = static_cast<std::size_t>(parents[at]);
        }
        // A root also leaves the loop marked WALKING, because of the break, so its missing parent
        // tells it from a cycle. With parents {1, 0}, the climb from 0 marks 0 and 1, then meets 0
        // again and fails.
        if (depth[at] == WALKING && parents[at] != -1) Fail("the node hierarchy has a cycle");
        if (depth[at] >= 0) above = depth[at] + 1;
        // The path was recorded from the bottom up, so it is walked backwards to number from the
        // top. With parents {1, 2, -1}, the path 0, 1, 2 gives node 2 depth 0, node 1 depth 1 and
        // node 0 depth 2.
        for (auto node = path.rbegin(); node != path.rend(); ++node) {
            // A root has depth 0, and a depth equal to the cap is still allowed.
            if (above > GlbPackageReader::MAX_NODE_DEPTH) {
                Fail("the node hierarchy is deeper than " +
                        std::to_string(GlbPackageReader::MAX_NODE_DEPTH) + " levels");
            }
            depth[*node] = above++;
        }
        path.clear();
    }
}

}  // namespace

// Builds everything in local objects and returns the package only at the end, so a failure leaves
// no half-filled result with the caller.
platform::PackageData GlbPackageReader::Read(
        const std::vector<std::uint8_t>& bytes, const std::string& name) const {
    // tinygltf takes the length as an unsigned int; a longer file would have its length cut short
    // by the cast below.
    if (bytes.size() > std::numeric_limits<unsigned int>::max()) Fail("file too large");
    CheckDeclaredSizes(SplitChunks(bytes), bytes.size());
    tinygltf::TinyGLTF loader;
    loader.SetFsCallbacks({NoFileExists, NoExpand, NoRead, NoWrite, nullptr});
    // The loader keeps this variable's address and adds to it for each picture, so it must stay
    // alive through the load.
    std::size_t textureBytes = 0;
    loader.SetImageLoader(LoadImageChecked, &textureBytes);
    loader.SetPreserveImageChannels(false);
    tinygltf::Model model;
    std::string error;
    std::string warning;
    if (!loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(),
                static_cast<unsigned int>(bytes.size()), "")) {
        // tinygltf's first complaint, short: its texts may quote whole data addresses.
        error = error.substr(0, std::min(error.find('\n'), MAX_ERROR_TEXT));
        while (!error.empty() && error.back() == ' ') error.pop_back();
        // The general text covers a loader that failed without a message.
        Fail(error.empty() ? "not a glTF binary file" : error);
    }

    platform::PackageData package;
    package.name = name;

    for (std::size_t i = 0; i < model.images.size(); ++i) {
        tinygltf::Image& image = model.images[i];
        // Also catches a picture that was named but never decoded, as its size is not positive.
        // What passes has exactly four bytes for each pixel.
        if (image.width <= 0 || image.height <= 0 || image.component != 4 || image.bits != 8 ||
                image.image.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
            Fail("image " + std::to_string(i) + " is not an 8-bit picture");
        }
        platform::PackageTexture texture;
        // Copied, not moved, because TextureName reads the same name from the model when materials
        // are built.
        texture.name = image.name;
        texture.width = image.width;
        texture.height = image.height;
        // The pixels are moved to avoid holding every picture twice; the model's image is left
        // without them.
        texture.rgba = std::move(image.image);
        package.textures.push_back(std::move(texture));
    }

    for (const tinygltf::Material& source : model.materials) {
        platform::PackageMaterial material;
        material.name = source.name;
        const auto& factor = source.pbrMetallicRoughness.baseColorFactor;
        // A factor with fewer than four entries leaves the remaining channels at the material's
        // defaults.
        for (std::size_t c = 0; c < 4 && c < factor.size(); ++c) {
            material.baseColor[c] = static_cast<float>(factor[c]);
        }
        // A negative index means that the material has no such texture, and its slot is then left
        // out of the map.
        if (source.pbrMetallicRoughness.baseColorTexture.index >= 0) {
            material.textureSlots["_MainTex"] =
                    TextureName(model, source.pbrMetallicRoughness.baseColorTexture.index);
        }
        if (source.normalTexture.index >= 0) {
            material.textureSlots["_BumpMap"] = TextureName(model, source.normalTexture.index);
        }
        // A "shader" entry of another type is ignored, not refused, and the material keeps its
        // default shader.
        if (source.extras.IsObject() && source.extras.Has("shader") &&
                source.extras.Get("shader").IsString()) {
            material.shader = source.extras.Get("shader").Get<std::string>();
        }
        package.materials.push_back(std::move(material));
    }

    // One reader serves all meshes and skins, so the decoded-data cap applies to the whole
    // package. A reader for each mesh would start the count again every time.
    AccessorReader reader(model);
    for (const tinygltf::Mesh& source : model.meshes) {
        platform::PackageMesh mesh;
        mesh.name = source.name;
        for (const tinygltf::Primitive& part : source.primitives) {
            // -1 is tinygltf's value for an unset mode, and glTF's default is triangles.
            if (part.mode != TINYGLTF_MODE_TRIANGLES && part.mode != -1) {
                Fail("mesh \"" + source.name + "\" has a primitive that is not triangles");
            }
            platform::PackagePrimitive primitive;
            // Gives -1 for an absent attribute; real accessor numbers start at 0.
            auto attribute = [&](const char* key) {
                auto it = part.attributes.find(key);
                return it == part.attributes.end() ? -1 : it->second;
            };
            // Positions are the one required attribute, since their number sets the vertex count
            // that the others are held to.
            const int position = attribute("POSITION");
            if (position < 0)
                Fail("mesh \"" + source.name + "\" has a primitive without positions");
            primitive.positions =
                    reader.Read<3, std::array<float, 3>>(position, TINYGLTF_TYPE_VEC3, "position");
            const std::size_t vertices = primitive.positions.size();
            // Attributes are parallel lists addressed by one vertex number, so a shorter list
            // would be read past its end.
            auto sameCount = [&](std::size_t count, const char* what) {
                if (count != vertices)
                    Fail(std::string(what) + " count differs from the position count");
            };
            if (int normal = attribute("NORMAL"); normal >= 0) {
                primitive.normals =
                        reader.Read<3, std::array<float, 3>>(normal, TINYGLTF_TYPE_VEC3, "normal");
                sameCount(primitive.normals.size(), "normal");
            }
            if (int uv = attribute("TEXCOORD_0"); uv >= 0) {
                primitive.uvs =
                        reader.Read<2, std::array<float, 2>>(uv, TINYGLTF_TYPE_VEC2, "texcoord");
                sameCount(primitive.uvs.size(), "texcoord");
            }
            if (int joints = attribute("JOINTS_0"); joints >= 0) {
                // Joint numbers are read as integers, so Component refuses negative ones and those
                // above 65535. Whether they exist in a skin is checked later, for each node.
                primitive.joints = reader.Read<4, std::array<std::uint16_t, 4>>(
                        joints, TINYGLTF_TYPE_VEC4, "joints");
                sameCount(primitive.joints.size(), "joints");
            }
            if (int weights = attribute("WEIGHTS_0"); weights >= 0) {
                primitive.weights = reader.Read<4, std::array<float, 4>>(
                        weights, TINYGLTF_TYPE_VEC4, "weights");
                sameCount(primitive.weights.size(), "weights");
                for (const auto& set : primitive.weights) {
                    for (float w : set) {
                        // Written as a negated range test so that NaN, which fails both
                        // comparisons, is refused as well.
                        if (!(w >= 0.0f && w <= 1.0f))
                            Fail("mesh \"" + source.name + "\" has a joint weight outside 0 ... 1");
                    }
                }
            }
            if (part.indices >= 0) {
                primitive.indices = reader.ReadIndices(part.indices);
            } else {
                // A primitive without indices gets 0, 1, 2 and so on, so that consumers always
                // find an index list. The list takes memory like a decoded one and is therefore
                // counted too.
                reader.Spend(vertices, sizeof(std::uint32_t), "index");
                primitive.indices.resize(vertices);
                for (std::size_t v = 0; v < vertices; ++v)
                    primitive.indices[v] = static_cast<std::uint32_t>(v);
            }
            if (primitive.indices.size() % 3 != 0)
                Fail("mesh \"" + source.name + "\" has an incomplete triangle");
            // After this loop each index can be used on the vertex lists without a further check.
            for (std::uint32_t index : primitive.indices) {
                if (index >= vertices)
                    Fail("mesh \"" + source.name + "\" has an index past its vertices");
            }
            // -1 passes and is stored as it is, for a primitive without a material.
            CheckIndex(part.material, model.materials.size(), "material");
            primitive.material = part.material;
            mesh.primitives.push_back(std::move(primitive));
        }
        package.meshes.push_back(std::move(mesh));
    }

    for (const tinygltf::Skin& source : model.skins) {
        platform::PackageSkin skin;
        skin.name = source.name;
        if (source.joints.empty() || source.joints.size() > MAX_SKIN_JOINTS) {
            Fail("skin \"" + source.name + "\" has " + std::to_string(source.joints.size()) +
                    " joints (1 ... " + std::to_string(MAX_SKIN_JOINTS) + " are drawn)");
        }
        for (int joint : source.joints) {
            if (joint < 0 || static_cast<std::size_t>(joint) >= model.nodes.size())
                Fail("skin names a missing joint node");
            // The order must be kept: a vertex's joint number is a position in this list, while
            // the stored value is a node number.
            skin.joints.push_back(joint);
        }
        if (source.inverseBindMatrices >= 0) {
            auto matrices = reader.Read<16, std::array<float, 16>>(
                    source.inverseBindMatrices, TINYGLTF_TYPE_MAT4, "inverse bind matrix");
            // Extra matrices are tolerated and cut off below: 12 matrices for 10 joints become 10.
            // Too few would leave joints without one.
            if (matrices.size() < skin.joints.size())
                Fail("skin has fewer bind matrices than joints");
            matrices.resize(skin.joints.size());
            skin.inverseBindMatrices = std::move(matrices);
        } else {
            std::array<float, 16> identity{};
            // glTF takes absent bind matrices as identity. The ones sit on the diagonal, so row or
            // column order makes no difference.
            identity[0] = identity[5] = identity[10] = identity[15] = 1.0f;
            skin.inverseBindMatrices.assign(skin.joints.size(), identity);
        }
        package.skins.push_back(std::move(skin));
    }

    // The parent of each node, or -1 for a root. It is filled while the nodes are converted, then
    // used for the hierarchy check and the scene's roots.
    std::vector<int> parents(model.nodes.size(), -1);
    for (std::size_t i = 0; i < model.nodes.size(); ++i) {
        const tinygltf::Node& source = model.nodes[i];
        platform::PackageNode node;
        node.name = source.name;
        // These checks must precede the lookups below, which use both numbers as indices into the
        // package's lists. Those lists have the model's order and length.
        CheckIndex(source.mesh, model.meshes.size(), "mesh");
        CheckIndex(source.skin, model.skins.size(), "skin");
        node.mesh = source.mesh;
        node.skin = source.skin;
        // The joint range depends on the pairing of mesh and skin, which only a node makes; one
        // mesh may be used with skins of different sizes.
        if (source.mesh >= 0 && source.skin >= 0) {
            // Every joint a vertex names must be one of the skin's.
            const std::size_t joints =
                    package.skins[static_cast<std::size_t>(source.skin)].joints.size();
            for (const platform::PackagePrimitive& part :
                    package.meshes[static_cast<std::size_t>(source.mesh)].primitives) {
                for (const auto& set : part.joints) {
                    for (std::uint16_t joint : set) {
                        if (joint >= joints)
                            Fail("node \"" + source.name +
                                    "\" skins a vertex to a joint its skin lacks");
                    }
                }
            }
        }
        // Refused outright, since only translation, rotation and scale are copied and the node
        // would otherwise lose its placement.
        if (source.matrix.size() == 16)
            Fail("node \"" + source.name +
                    "\" uses a matrix instead of translation, rotation and scale");
        // An absent translation leaves the node's default, and rotation and scale below work the
        // same way.
        if (source.translation.size() == 3) {
            for (int c = 0; c < 3; ++c)
                node.translation[c] = static_cast<float>(source.translation[c]);
        }
        if (source.rotation.size() == 4) {
            for (int c = 0; c < 4; ++c) node.rotation[c] = static_cast<float>(source.rotation[c]);
        }
        if (source.scale.size() == 3) {
            for (int c = 0; c < 3; ++c) node.scale[c] = static_cast<float>(source.scale[c]);
        }
        for (int child : source.children) {
            // A node may be claimed as a child only once and not by itself, so each has at most
            // one parent. Longer loops, such as two nodes that are each other's child, pass here
            // and are left to CheckHierarchy.
            if (child < 0 || static_cast<std::size_t>(child) >= model.nodes.size() ||
                    static_cast<std::size_t>(child) == i ||
                    parents[static_cast<std::size_t>(child)] != -1) {
                Fail("node \"" + source.name + "\" has an invalid child");
            }
            parents[static_cast<std::size_t>(child)] = static_cast<int>(i);
            node.children.push_back(child);
        }
        if (source.extras.IsObject() && source.extras.Has("xRReferenceImage") &&
                source.extras.Get("xRReferenceImage").IsString()) {
            node.referenceImage = source.extras.Get("xRReferenceImage").Get<std::string>();
        }
        package.nodes.push_back(std::move(node));
    }
    // Has to wait until the loop is done: children may come before or after their parents in the
    // list, so the links are complete only now.
    CheckHierarchy(parents);

    // Without a default scene the first one is used. A file with no scenes is accepted and leaves
    // the list of models empty.
    int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
    if (!model.scenes.empty()) {
        if (static_cast<std::size_t>(sceneIndex) >= model.scenes.size())
            Fail("the default scene does not exist");
        for (int root : model.scenes[static_cast<std::size_t>(sceneIndex)].nodes) {
            // A scene's roots must be true roots; a node that has a parent would otherwise be
            // reached twice, once through that parent.
            if (root < 0 || static_cast<std::size_t>(root) >= model.nodes.size() ||
                    parents[static_cast<std::size_t>(root)] != -1) {
                Fail("the scene names an invalid root node");
            }
            package.models.push_back(root);
        }
    }
    return package;
}

// The returned function holds `reader` by reference, so the reader must outlive it, while the name
// is moved in and owned. A PackageError from Read passes through to whoever calls the function.
platform::HttpBodyDecoder PackageBodyDecoder(
        const platform::PackageReader& reader, std::string name) {
    return [&reader, name = std::move(name)](const std::vector<std::uint8_t>& body) {
        // The std::any holds a shared_ptr to const PackageData, and std::any_cast must ask for
        // exactly that type, const included.
        return std::any(std::make_shared<const platform::PackageData>(reader.Read(body, name)));
    };
}

}  // namespace engine::io
