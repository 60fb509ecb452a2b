// orbisnap-package-generator: writes the sample content tree of the content server.
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>

#include "app/package_generator/sample_content.h"

int main(int argc, char** argv) {
    std::filesystem::path out = "sample-content";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::cout << "usage: orbisnap-package-generator [--out DIR]\n"
                         "Writes accounts, asset lists, pictures and content packages (.glb).\n";
            return 0;
        } else {
            std::cerr << "orbisnap-package-generator: unknown argument " << argv[i] << "\n";
            return 2;
        }
    }
    try {
        tools::WriteSampleContent(out);
    } catch (const std::exception& e) {
        std::cerr << "orbisnap-package-generator: " << e.what() << "\n";
        return 1;
    }
    std::cout << "sample content written to " << std::filesystem::absolute(out).string() << "\n";
    return 0;
}
