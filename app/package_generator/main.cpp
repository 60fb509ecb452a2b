// orbisnap-package-generator: writes the sample content tree of the content server.
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "app/package_generator/hostile_packages.h"
#include "app/package_generator/package_preview.h"
#include "app/package_generator/sample_content.h"

// Reads the arguments from left to right and then writes the sample tree. "--out" just stores a
// folder for later, while "--seeds" and "--help" act at once and end the program, so arguments
// after them are not looked at and an earlier "--out" has no effect on the seeds. An exception
// from building or writing is printed to the error stream and gives exit code 1; an argument that
// is not understood gives 2. Without "--seeds" or "--help", control reaches WriteSampleContent,
// which gets the preview renderer as a callback.
int main(int argc, char** argv) {
    std::filesystem::path out = "sample-content";
    for (int i = 1; i < argc; ++i) {
        // A value must follow the option. When "--out" or "--seeds" comes last, its test fails and
        // the argument ends up in the unknown-argument branch with exit code 2.
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--seeds") == 0 && i + 1 < argc) {
            // Only the packages, flat: a seed corpus for the package reader's fuzzer.
            const std::filesystem::path seeds = argv[++i];
            // The folder is made first and the whole array of packages is built before the loop
            // opens a file, so a builder that throws leaves no partly written set of seeds.
            try {
                std::filesystem::create_directories(seeds);
                // The sample packages, and (small forms of) the packages that once broke the
                // reader.
                const std::pair<const char*, std::vector<std::uint8_t>> packages[] = {
                        {"lantern.glb", tools::MakeLanternPackage()},
                        {"poster.glb", tools::MakePosterPackage()},
                        {"robot.glb", tools::MakeRobotPackage()},
                        {"twins.glb", tools::MakeTwinsPackage()},
                        {"deep_extras.glb", tools::MakeDeepExtrasPackage(30000)},
                        {"zeros_2e8.glb", tools::MakeZeroAccessorPackage("200000000")},
                        {"zeros_1e15.glb", tools::MakeZeroAccessorPackage("1e15")},
                        {"node_chain.glb", tools::MakeNodeChainPackage(300)},
                        {"node_ring.glb", tools::MakeNodeRingPackage()},
                        {"data_uri_buffer.glb", tools::MakeDataUriBufferPackage(48u << 10)},
                        {"picture_8192.glb", tools::MakePicturePackage(8192, 1, true)},
                        {"pictures.glb", tools::MakePicturePackage(64, 3, false)},
                        {"skin_65_joints.glb", tools::MakeSkinnedTrianglePackage(65, 0, 1.0f)},
                        {"skin_missing_joint.glb", tools::MakeSkinnedTrianglePackage(2, 2, 1.0f)}};
                // The names go straight under the folder, and a seed of the same name from an
                // earlier run is overwritten.
                for (const auto& [name, bytes] : packages) {
                    std::ofstream(seeds / name, std::ios::binary)
                            .write(reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<std::streamsize>(bytes.size()));
                }
            } catch (const std::exception& e) {
                std::cerr << "orbisnap-package-generator: " << e.what() << "\n";
                return 1;
            }
            return 0;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << "usage: orbisnap-package-generator [--out DIR] [--seeds DIR]\n"
                         "Writes the sample content tree of orbisnap-content-server.\n"
                         "  --out DIR     write accounts, asset lists, pictures and content "
                         "packages\n"
                         "                (.glb) into DIR (default ./sample-content)\n"
                         "  --seeds DIR   write only the content packages, flat into DIR (a seed\n"
                         "                corpus for the package reader's fuzzer), and exit\n"
                         "  -h, --help    print this help and exit\n";
            return 0;
        } else {
            std::cerr << "orbisnap-package-generator: unknown argument " << argv[i] << "\n";
            return 2;
        }
    }
    try {
        // The renderer is a temporary that lives until this call returns, so its device is
        // released before the closing message is printed.
        tools::WriteSampleContent(out, tools::MakePackagePreviewRenderer());
    } catch (const std::exception& e) {
        std::cerr << "orbisnap-package-generator: " << e.what() << "\n";
        return 1;
    }
    std::cout << "sample content written to " << std::filesystem::absolute(out).string() << "\n";
    return 0;
}
