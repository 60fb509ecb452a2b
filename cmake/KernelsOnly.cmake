# ORBISNAP_KERNELS_ONLY: the model interpreter, our own kernels and their tests, without the
# kernel libraries (oneDNN, XNNPACK) and without the rest of the app. This is the cross build
# for other processors (cmake/aarch64-linux-gnu.cmake, scripts/test_arm64): Debian installs
# those libraries for one architecture at a time, so the build needs nothing but the cross
# compiler, header-only packages and GoogleTest's sources.
find_package(Threads REQUIRED)

# GoogleTest built from Debian's source package by the compiler of this build.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Header-only packages: their headers hold no processor-specific code, but their folder
# (/usr/include) holds this machine's C library headers too, so a folder of links exposes only
# them. The package files below stand in for the ones under /usr, which the cross root hides.
set(orbisnap_host_headers ${CMAKE_BINARY_DIR}/host-headers)
set(orbisnap_host_packages ${CMAKE_BINARY_DIR}/host-packages)
file(MAKE_DIRECTORY ${orbisnap_host_headers})
foreach(dir nlohmann flatbuffers)
    file(CREATE_LINK /usr/include/${dir} ${orbisnap_host_headers}/${dir} SYMBOLIC)
endforeach()
function(orbisnap_header_package package target version definitions)
    set(dir ${orbisnap_host_packages}/${package})
    file(WRITE ${dir}/${package}Config.cmake
            "if(NOT TARGET ${target})\n"
            "    add_library(${target} INTERFACE IMPORTED GLOBAL)\n"
            "    set_target_properties(${target} PROPERTIES\n"
            "            INTERFACE_INCLUDE_DIRECTORIES ${orbisnap_host_headers}\n"
            "            INTERFACE_COMPILE_DEFINITIONS \"${definitions}\")\n"
            "endif()\n")
    file(WRITE ${dir}/${package}ConfigVersion.cmake
            "set(PACKAGE_VERSION ${version})\n"
            "if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)\n"
            "    set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
            "else()\n"
            "    set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
            "endif()\n")
    set(${package}_DIR ${dir} CACHE PATH "" FORCE)
endfunction()
orbisnap_header_package(nlohmann_json nlohmann_json::nlohmann_json 3.11.2 "")
# The flatbuffers runtime we use is its headers; only the locale-independent number parsing
# lives in its compiled library, so numbers parse in the C locale (which the tests keep).
orbisnap_header_package(FlatBuffers flatbuffers::flatbuffers 2.0.8
        "FLATBUFFERS_LOCALE_INDEPENDENT=0")

foreach(dir platform engine/core engine/tflite tests tests/engine/tflite/golden
            tests/engine/tflite/kernels_conv tests/engine/tflite/kernels_misc)
    add_subdirectory(${dir})
endforeach()

# The interpreter's tests that need no kernel library, under their usual names.
set(tests ${CMAKE_SOURCE_DIR}/tests/engine/tflite)
orbisnap_test(engine_tflite_api_test
        SOURCES ${tests}/kernel_api_test.cpp ${tests}/kernel_harness_test.cpp
                ${tests}/operator_options_test.cpp
        LIBS orbisnap_engine_tflite_testing orbisnap_engine_tflite)
orbisnap_test(engine_tflite_conformance_test
        SOURCES ${tests}/conformance_test.cpp
        LIBS orbisnap_test_golden orbisnap_engine_tflite_fast nlohmann_json::nlohmann_json)
foreach(name cpu_isa quantized_kernels)
    orbisnap_test(engine_tflite_fast_${name}_test
            SOURCES ${tests}/fast/${name}_test.cpp
            LIBS orbisnap_engine_tflite_fast)
endforeach()
# The 8-bit kernels once more on a processor without the dot-product instructions.
add_test(NAME no_dot_product.engine_tflite_fast_quantized_kernels_test
        COMMAND qemu-aarch64 -cpu cortex-a72 $<TARGET_FILE:engine_tflite_fast_quantized_kernels_test>)
set_tests_properties(no_dot_product.engine_tflite_fast_quantized_kernels_test
        PROPERTIES LABELS unit)
foreach(name fast_nodes pooling sparse_pointwise_conv quantized_nodes)
    string(REGEX REPLACE "^fast_" "" target ${name})
    orbisnap_test(engine_tflite_fast_${target}_test
            SOURCES ${tests}/fast/${name}_test.cpp
            LIBS orbisnap_engine_tflite_testing orbisnap_engine_tflite_fast)
endforeach()
