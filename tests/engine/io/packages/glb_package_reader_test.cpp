// Reading the generated content packages, refusing broken ones, and checking them with the
// Khronos glTF validator when it is installed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "app/package_generator/glb_writer.h"
#include "app/package_generator/hostile_packages.h"
#include "app/package_generator/sample_content.h"
#include "engine/io/packages/glb_package_reader.h"

namespace {

// Builds binary glTF packages in memory with the generator's functions, reads them with
// GlbPackageReader and checks either the resulting PackageData or the PackageError. Nodes, meshes,
// materials and skins refer to one another by index, so the content tests start at a model's root
// node and follow indices, using Child and ChildIndex to search direct children by name. The
// refusal tests feed in truncated, damaged or oversized packages and compare error texts. The last
// test writes sample packages to disk and runs an external validator on them.
const platform::PackageNode* Child(
        const platform::PackageData& p, int node, const std::string& name) {
    for (int child : p.nodes[static_cast<std::size_t>(node)].children) {
        if (p.nodes[static_cast<std::size_t>(child)].name == name)
            return &p.nodes[static_cast<std::size_t>(child)];
    }
    return nullptr;
}

// Gives the index where Child gives a pointer, so the result can serve as the parent in the next
// lookup. Check for -1 first: cast to size_t it would index far outside the node list.
int ChildIndex(const platform::PackageData& p, int node, const std::string& name) {
    for (int child : p.nodes[static_cast<std::size_t>(node)].children) {
        if (p.nodes[static_cast<std::size_t>(child)].name == name) return child;
    }
    return -1;
}

TEST(GlbPackageReaderTest, LanternHasOneModelWithTexturedParts) {
    const platform::PackageData p =
            engine::io::GlbPackageReader().Read(tools::MakeLanternPackage(), "lantern");
    // This must be an ASSERT, because models[0] is read next and an empty list would be indexed
    // out of range.
    ASSERT_EQ(p.models.size(), 1u);
    EXPECT_EQ(p.nodes[static_cast<std::size_t>(p.models[0])].name, "Lantern");
    const platform::PackageNode* body = Child(p, p.models[0], "Body");
    ASSERT_NE(body, nullptr);
    ASSERT_GE(body->mesh, 0);
    const platform::PackagePrimitive& part =
            p.meshes[static_cast<std::size_t>(body->mesh)].primitives[0];
    // The counts fit a box whose faces do not share vertices: 6 faces x 4 corners = 24 vertices,
    // and 6 faces x 2 triangles x 3 = 36 indices.
    EXPECT_EQ(part.positions.size(), 24u);
    EXPECT_EQ(part.indices.size(), 36u);
    EXPECT_EQ(part.normals.size(), 24u);
    ASSERT_GE(part.material, 0);
    const platform::PackageMaterial& material =
            p.materials[static_cast<std::size_t>(part.material)];
    EXPECT_EQ(material.shader, "Standard");
    // A slot holds the name of a texture, not its index; FindTexture below turns such a name into
    // an index. at() throws when the slot is missing, which also fails the test.
    EXPECT_EQ(material.textureSlots.at("_MainTex"), "lantern_albedo");
    EXPECT_EQ(material.textureSlots.at("_BumpMap"), "lantern_normal");
    const int albedo = p.FindTexture("lantern_albedo");
    ASSERT_GE(albedo, 0);
    EXPECT_EQ(p.textures[static_cast<std::size_t>(albedo)].width, 256);
    // Pixels are stored as four bytes each, so 256 x 256 x 4 = 262144 bytes.
    EXPECT_EQ(p.textures[static_cast<std::size_t>(albedo)].rgba.size(), 256u * 256u * 4u);
}

TEST(GlbPackageReaderTest, PosterReferenceChildNamesItsPicture) {
    const platform::PackageData p =
            engine::io::GlbPackageReader().Read(tools::MakePosterPackage(), "poster");
    const platform::PackageNode* reference = Child(p, p.models[0], "Reference");
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->referenceImage, "poster_reference");
    // The value -1 marks a node without a mesh; this child carries only the name of its picture.
    EXPECT_EQ(reference->mesh, -1);
    EXPECT_GE(p.FindTexture("poster_reference"), 0);
}

TEST(GlbPackageReaderTest, RobotCarriesTheBoneHierarchyTheAvatarDriverLooksFor) {
    const platform::PackageData p =
            engine::io::GlbPackageReader().Read(tools::MakeRobotPackage(), "robot");
    const int root = p.models[0];
    // Each step looks only among direct children, so the chain Armature, Pivot, Spline, Head fixes
    // the exact parentage and not merely the presence of the names. The arms must hang from
    // Spline, the thighs from Pivot.
    const int armature = ChildIndex(p, root, "Armature");
    ASSERT_GE(armature, 0);
    const int pivot = ChildIndex(p, armature, "Pivot");
    ASSERT_GE(pivot, 0);
    const int spline = ChildIndex(p, pivot, "Spline");
    ASSERT_GE(spline, 0);
    EXPECT_GE(ChildIndex(p, spline, "Head"), 0);
    for (const char* side : {"_L", "_R"}) {
        const int upper = ChildIndex(p, spline, std::string("UpperArm") + side);
        ASSERT_GE(upper, 0) << side;
        const int arm = ChildIndex(p, upper, std::string("Arm") + side);
        ASSERT_GE(arm, 0) << side;
        EXPECT_EQ(p.nodes[static_cast<std::size_t>(arm)].children.size(), 1u) << "arm end";
        const int thigh = ChildIndex(p, pivot, std::string("Thigh") + side);
        ASSERT_GE(thigh, 0) << side;
        ASSERT_EQ(p.nodes[static_cast<std::size_t>(thigh)].children.size(), 1u) << "calf";
        // The calf is taken by position because its name is not checked. The assertion of exactly
        // one child just above is what makes children[0] valid.
        const int calf = p.nodes[static_cast<std::size_t>(thigh)].children[0];
        EXPECT_EQ(p.nodes[static_cast<std::size_t>(calf)].children.size(), 1u) << "calf end";
    }
    const int character = ChildIndex(p, root, "Character");
    ASSERT_GE(character, 0);
    const platform::PackageNode& group = p.nodes[static_cast<std::size_t>(character)];
    EXPECT_EQ(group.mesh, -1);
    ASSERT_EQ(group.children.size(), 2u);
    // The visor is picked by its place as the second child, so the order in which the generator
    // adds the parts of the group matters here.
    const platform::PackageNode& visor = p.nodes[static_cast<std::size_t>(group.children[1])];
    EXPECT_EQ(visor.name, "Visor");
    ASSERT_GE(visor.skin, 0);
    const auto& visorMaterial = p.materials[static_cast<std::size_t>(
            p.meshes[static_cast<std::size_t>(visor.mesh)].primitives[0].material)];
    EXPECT_EQ(visorMaterial.textureSlots.count("_MainTex"), 1u);
    EXPECT_EQ(visorMaterial.textureSlots.count("_BumpMap"), 0u);
    const platform::PackageSkin& skin = p.skins[static_cast<std::size_t>(visor.skin)];
    // Inverse bind matrices pair with joints by position, so the two lists must have equal length.
    EXPECT_EQ(skin.inverseBindMatrices.size(), skin.joints.size());
    for (const auto& part : p.meshes[static_cast<std::size_t>(visor.mesh)].primitives) {
        // A vertex names its joint by position in the skin's joint list, not by node index, so the
        // bound is joints.size().
        for (const auto& joints : part.joints) EXPECT_LT(joints[0], skin.joints.size());
    }
}

TEST(GlbPackageReaderTest, TwinsHaveTwoModelsInSceneOrder) {
    const platform::PackageData p =
            engine::io::GlbPackageReader().Read(tools::MakeTwinsPackage(), "twins");
    ASSERT_EQ(p.models.size(), 2u);
    EXPECT_EQ(p.nodes[static_cast<std::size_t>(p.models[0])].name, "TwinA");
    EXPECT_EQ(p.nodes[static_cast<std::size_t>(p.models[1])].name, "TwinB");
    EXPECT_FLOAT_EQ(p.nodes[static_cast<std::size_t>(p.models[1])].translation[0], 0.3f);
}

TEST(GlbPackageReaderTest, TruncatedPackagesFailWithAClearError) {
    const std::vector<std::uint8_t> whole = tools::MakePosterPackage();
    engine::io::GlbPackageReader reader;
    // A binary glTF opens with a 12-byte header and an 8-byte chunk header. Length 19 therefore
    // cuts inside the chunk header, 20 ends just before the JSON, and the last case lacks a single
    // byte.
    for (std::size_t length : {std::size_t{0}, std::size_t{4}, std::size_t{19}, std::size_t{20},
                 std::size_t{200}, whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(length);
        const std::vector<std::uint8_t> cut(
                whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        // A try block is used instead of EXPECT_THROW because the message is inspected too. An
        // exception of another type escapes the handler and fails the test.
        try {
            (void)reader.Read(cut, "cut");
            ADD_FAILURE() << "a truncated package was read";
        } catch (const platform::PackageError& e) {
            // rfind with start position 0 can match only at the very beginning, so this is a
            // prefix test.
            EXPECT_EQ(std::string(e.what()).rfind("failed to read content package: ", 0), 0u)
                    << e.what();
        }
    }
}

TEST(GlbPackageReaderTest, CorruptedPackagesNeverCrash) {
    const std::vector<std::uint8_t> whole = tools::MakeLanternPackage();
    engine::io::GlbPackageReader reader;
    // The fixed seed repeats the same damage on every run of a given build, so a failing round can
    // be reproduced.
    std::mt19937 random(7);
    int refused = 0;
    for (int round = 0; round < 60; ++round) {
        std::vector<std::uint8_t> bytes = whole;
        // Damage the JSON chunk, where indices, offsets and counts live.
        std::uniform_int_distribution<std::size_t> at(20, 20 + 2000);
        // Offsets run from 20 to 2020 inclusive, so the package must be longer than 2020 bytes or
        // the write would leave the vector.
        for (int hit = 0; hit < 4; ++hit) bytes[at(random)] = static_cast<std::uint8_t>(random());
        try {
            (void)reader.Read(bytes, "damaged");
        } catch (const platform::PackageError&) {
            // A damaged package may still be read, since a changed byte can be harmless.
            // PackageError is the one exception accepted; others end the test as a failure.
            ++refused;
        }
    }
    // Guards against a vacuous pass: at least one of the 60 rounds must have damaged something the
    // reader checks.
    EXPECT_GT(refused, 0);
}

TEST(GlbPackageReaderTest, ExternalFilesAreNeverRead) {
    // A glTF whose image points at a file on disk.
    const std::string json = R"({"asset":{"version":"2.0"},"images":[{"uri":"/etc/hostname"}]})";
    // Chunks must end on a 4-byte boundary and JSON chunks are padded with spaces. Here 62
    // characters grow to 64.
    std::string padded = json;
    while (padded.size() % 4) padded.push_back(' ');
    std::vector<std::uint8_t> bytes;
    // Appends the number with its lowest byte first, as the format requires: 2 becomes 02 00 00
    // 00.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    u32(0x46546C67);
    u32(2);
    // The total length includes both headers: 12 + 8 + 64 = 84 bytes for this document. Wrong
    // lengths could get the package refused before its image entry is looked at.
    u32(static_cast<std::uint32_t>(20 + padded.size()));
    u32(static_cast<std::uint32_t>(padded.size()));
    u32(0x4E4F534A);
    bytes.insert(bytes.end(), padded.begin(), padded.end());
    EXPECT_THROW(
            (void)engine::io::GlbPackageReader().Read(bytes, "external"), platform::PackageError);
}

// A file whose header claims a total length of 0 bytes and a JSON chunk reaching past the
// end of the file. It and the empty buffer below were found by the package fuzzer.
std::vector<std::uint8_t> ShorterThanItsHeader() {
    std::vector<std::uint8_t> bytes = tools::MakeNodeRingPackage();
    // Clears the total length in bytes 8 to 11 and the JSON chunk length in bytes 12 to 15.
    for (std::size_t i = 8; i < 16; ++i) bytes[i] = 0;
    // Only the low byte of the size is stored, so the trick relies on a package under 256 bytes.
    // At 200 bytes, say, the chunk would claim 200 bytes from offset 20 and end at 220.
    bytes[12] = static_cast<std::uint8_t>(bytes.size());
    return bytes;
}

// Each of these once crashed the reader, made it allocate gigabytes, or took seconds; each
// must now be refused with a PackageError that says why.
TEST(GlbPackageReaderTest, PackagesBeyondTheCapsAreRefusedBeforeAllocating) {
    using Reader = engine::io::GlbPackageReader;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // A fragment that must occur in the error text, so that a package refused for some
        // unrelated reason does not pass.
        const char* reason;
    };
    // Several cases lie one step past a limit whose last accepted value is read in the next test:
    // 65 joints against 64, a chain of 258 nodes against 257, five pictures against four. Changing
    // a cap means revisiting both tests and the numbers quoted in the reasons.
    const Case cases[] = {
            {"extras 30000 deep", tools::MakeDeepExtrasPackage(30000),
                    "nests deeper than 64 levels"},
            {"extras 65 deep", tools::MakeDeepExtrasPackage(Reader::MAX_JSON_DEPTH - 1),
                    "nests deeper"},
            {"2e8 zeros", tools::MakeZeroAccessorPackage("200000000"),
                    "declares more elements than"},
            {"1e15 zeros", tools::MakeZeroAccessorPackage("1e15"), "declares more elements than"},
            {"negative count", tools::MakeZeroAccessorPackage("-3"), "has an invalid count"},
            {"200000-node chain", tools::MakeNodeChainPackage(200000), "more than 16384 nodes"},
            {"chain deeper than the cap", tools::MakeNodeChainPackage(Reader::MAX_NODE_DEPTH + 2),
                    "deeper than 256 levels"},
            {"node ring", tools::MakeNodeRingPackage(), "has a cycle"},
            {"8 MB data address", tools::MakeDataUriBufferPackage(8u << 20),
                    "data addresses are longer"},
            {"8192 pixel picture", tools::MakePicturePackage(8192, 1, true),
                    "larger than 4096 pixels a side"},
            {"five 2048 pixel pictures", tools::MakePicturePackage(2048, 5, false),
                    "pictures take more than"},
            {"file length below its header", ShorterThanItsHeader(), "not a glTF binary file"},
            {"empty buffer",
                    tools::WrapGlb(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":0}]})",
                            {1, 2, 3, 4}),
                    "buffer 0 declares no bytes"},
            {"65-joint skin",
                    tools::MakeSkinnedTrianglePackage(Reader::MAX_SKIN_JOINTS + 1, 0, 1.0f),
                    "has 65 joints (1 ... 64 are drawn)"},
            {"vertex on a joint the skin lacks", tools::MakeSkinnedTrianglePackage(2, 2, 1.0f),
                    "skins a vertex to a joint its skin lacks"},
            {"joint weight 2", tools::MakeSkinnedTrianglePackage(2, 1, 2.0f),
                    "has a joint weight outside 0 ... 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            (void)Reader().Read(c.bytes, "hostile");
            // This failure is not fatal, so the remaining cases still run.
            ADD_FAILURE() << "read";
        } catch (const platform::PackageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            // Keeps the message short even when the package is huge or deeply nested.
            EXPECT_LT(std::string(e.what()).size(), 300u);
        }
    }
}

TEST(GlbPackageReaderTest, PackagesJustInsideTheCapsAreRead) {
    using Reader = engine::io::GlbPackageReader;
    // The deep extras sit two levels below the document, its node list and node.
    EXPECT_EQ(Reader().Read(tools::MakeDeepExtrasPackage(Reader::MAX_JSON_DEPTH - 3), "deep")
                      .nodes.size(),
            1u);
    EXPECT_EQ(Reader().Read(tools::MakeNodeChainPackage(Reader::MAX_NODE_DEPTH + 1), "chain")
                      .nodes.size(),
            static_cast<std::size_t>(Reader::MAX_NODE_DEPTH) + 1);
    EXPECT_EQ(Reader().Read(tools::MakeZeroAccessorPackage("9"), "zeros")
                      .meshes[0]
                      .primitives[0]
                      .positions.size(),
            9u);
    // Each picture decodes to 2048 x 2048 x 4 bytes = 16 MiB, so four take 64 MiB; a fifth, making
    // 80 MiB, is refused above.
    EXPECT_EQ(Reader().Read(tools::MakePicturePackage(2048, 4, false), "pictures").textures.size(),
            4u);
    // With 64 joints, 63 is the highest index a vertex may use.
    const auto skinned = Reader().Read(
            tools::MakeSkinnedTrianglePackage(Reader::MAX_SKIN_JOINTS, 63, 1.0f), "skin");
    ASSERT_EQ(skinned.skins.size(), 1u);
    EXPECT_EQ(skinned.skins[0].joints.size(), Reader::MAX_SKIN_JOINTS);
    EXPECT_EQ(skinned.meshes[0].primitives[0].joints[0][0], 63);
}

TEST(GlbPackageValidatorTest, GeneratedPackagesHaveNoValidationErrors) {
    // The Khronos validator is an npm package: NODE_PATH or a local node_modules must hold it.
    if (std::system("node -e \"require('gltf-validator')\" > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gltf-validator not installed (npm install gltf-validator; set NODE_PATH)";
    }
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() /
            ("orbisnap-validate-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::pair<const char*, std::vector<std::uint8_t>> packages[] = {
            {"lantern.glb", tools::MakeLanternPackage()},
            {"poster.glb", tools::MakePosterPackage()}, {"robot.glb", tools::MakeRobotPackage()},
            {"twins.glb", tools::MakeTwinsPackage()}};
    std::string files;
    for (const auto& [name, bytes] : packages) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the validator opens it.
        std::ofstream(folder / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()));
        files += " '" + (folder / name).string() + "'";
    }
    // The script sticks to single quotes because the shell command wraps it in double quotes.
    // Under node -e no script path is in argv, so the files start at index 1. The exit code is 1
    // if any file has errors.
    const std::string script =
            "const fs=require('fs'),v=require('gltf-validator');(async()=>{let bad=0;"
            "for(const f of process.argv.slice(1)){const r=await v.validateBytes(new Uint8Array("
            "fs.readFileSync(f)));for(const m of r.issues.messages)if(m.severity===0)"
            "console.log(f,m.code,m.message,m.pointer);bad+=r.issues.numErrors;}process.exit(bad?1:"
            "0);})()";
    const std::string command = "node -e \"" + script + "\"" + files;
    const int status = std::system(command.c_str());
    // Cleaning up before the check is possible because the status is already saved.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(status, 0) << "the validator reported errors (printed above)";
}

}  // namespace
