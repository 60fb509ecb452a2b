// tinygltf's implementation from the system header, compiled into the package fuzzer so that
// coverage and sanitizers reach inside the glTF parser (the system library has neither).
#define TINYGLTF_IMPLEMENTATION
#define STB_IMAGE_IMPLEMENTATION
#include <tiny_gltf.h>
