// Build step: writes the face mesh topology JSON table as C++ array initialisers.
//
//   face-topology-generator IN.json OUT.inc
//
// OUT.inc defines FACE_MESH_TRIANGLES (int[2640]) and FACE_MESH_UV (float[936], u and v per
// landmark), included by face_mesh_builder.cpp. Exit code 1 for an unreadable or invalid table.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "facehand/face_mesh_topology.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: face-topology-generator IN.json OUT.inc\n";
        return 1;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        std::ostringstream text;
        text << in.rdbuf();
        const facehand::FaceMeshTopology topology = facehand::ParseFaceMeshTopology(text.str());
        std::ostringstream out;
        out << "// Generated from " << argv[1] << " by face-topology-generator; do not edit.\n";
        out << "constexpr int FACE_MESH_TRIANGLES[] = {";
        for (std::size_t i = 0; i < topology.triangles.size(); ++i) {
            out << (i % 12 == 0 ? "\n    " : " ") << topology.triangles[i] << ",";
        }
        out << "\n};\nconstexpr float FACE_MESH_UV[] = {";
        char number[32];
        for (std::size_t i = 0; i < topology.uv.size(); ++i) {
            for (float value : {topology.uv[i].x, topology.uv[i].y}) {
                std::snprintf(number, sizeof number, "%.9ef", value);
                out << (i % 4 == 0 && value == topology.uv[i].x ? "\n    " : " ") << number << ",";
            }
        }
        out << "\n};\n";
        std::ofstream file(argv[2], std::ios::binary);
        file << out.str();
        if (!file) throw std::runtime_error(std::string("cannot write ") + argv[2]);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "face-topology-generator: " << error.what() << "\n";
        return 1;
    }
}
