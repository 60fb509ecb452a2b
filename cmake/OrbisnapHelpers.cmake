# Shared build settings and the helpers every folder uses to declare its targets.
include(GoogleTest)

if(ORBISNAP_FUZZ)
    add_custom_target(orbisnap_fuzzers)
endif()

add_library(orbisnap_options INTERFACE)
target_compile_options(orbisnap_options INTERFACE -Wall -Wextra)
# x86-64's baseline has no fused multiply-add, so every product there is rounded on its own; Arm's
# has one and GCC contracts C++ by default. Kernels that want contraction ask for it per file.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    target_compile_options(orbisnap_options INTERFACE -ffp-contract=off)
endif()
if(ORBISNAP_WERROR)
    target_compile_options(orbisnap_options INTERFACE -Werror)
endif()
if(ORBISNAP_SANITIZE)
    target_compile_options(orbisnap_options INTERFACE
            -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(orbisnap_options INTERFACE -fsanitize=address,undefined)
endif()
if(ORBISNAP_FUZZ)
    # Libraries get coverage instrumentation; only the fuzz executables link the fuzzer main.
    target_compile_options(orbisnap_options INTERFACE
            -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    target_link_options(orbisnap_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(orbisnap_options INTERFACE ${CMAKE_SOURCE_DIR})

# orbisnap_library(NAME SOURCES ... [LIBS ...]): one library per folder, includes from the root.
function(orbisnap_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC orbisnap_options ${ARG_LIBS})
endfunction()

# orbisnap_test(NAME SOURCES ... [LIBS ...] [LABELS slow]): a GoogleTest executable registered
# with ctest. Tests find the shared models and media through ORBISNAP_SHARED_DIR.
# gtest_discover_tests flattens list-valued properties into separate arguments, so every test
# carries one label: the first of LABELS (slow), else unit.
function(orbisnap_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE orbisnap_options orbisnap_test_support ${ARG_LIBS}
            GTest::gtest GTest::gmock GTest::gtest_main)
    set(label unit)
    if(ARG_LABELS)
        list(GET ARG_LABELS 0 label)
    endif()
    set_property(TARGET ${name} PROPERTY ORBISNAP_KIND test)
    gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 60
            PROPERTIES LABELS "${label}"
                       ENVIRONMENT "ORBISNAP_SHARED_DIR=${ORBISNAP_SHARED_DIR}")
endfunction()

# orbisnap_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark executable.
function(orbisnap_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE orbisnap_options ${ARG_LIBS} benchmark::benchmark)
    target_compile_definitions(${name} PRIVATE
            ORBISNAP_SHARED_DIR_DEFAULT="${ORBISNAP_SHARED_DIR}")
    set_property(TARGET ${name} PROPERTY ORBISNAP_KIND bench)
endfunction()

# orbisnap_fuzzer(NAME SOURCES ... [LIBS ...]): a libFuzzer target (clang builds only).
function(orbisnap_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE orbisnap_options ${ARG_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(orbisnap_fuzzers ${name})
    set_property(TARGET ${name} PROPERTY ORBISNAP_KIND fuzzer)
endfunction()

# orbisnap_subdirectories(): adds every direct subfolder that has a CMakeLists.txt, so that
# folders owned by different subsystems never edit one shared list.
macro(orbisnap_subdirectories)
    file(GLOB _orbisnap_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _orbisnap_children)
    foreach(_child IN LISTS _orbisnap_children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child}
                AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
            add_subdirectory(${_child})
        endif()
    endforeach()
endmacro()

# orbisnap_link_openmp_spin_bound(CHECKER): links the OpenMP spin bound (engine/openmp) into
# every executable of the build, whichever way it was declared, since libgomp may come in
# through any library. executables.txt names each one's file and kind, one a line ("FILE|KIND":
# test, bench, fuzzer, tool for the programs under app/, else program), for the test CHECKER,
# which runs them and so depends on them all.
function(orbisnap_link_openmp_spin_bound checker)
    set(lines "")
    set(app_dir ${CMAKE_SOURCE_DIR}/app)
    set(directories ${CMAKE_SOURCE_DIR})
    while(directories)
        list(POP_FRONT directories dir)
        get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${children})
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(NOT type STREQUAL "EXECUTABLE")
                continue()
            endif()
            get_target_property(links ${target} LINK_LIBRARIES)
            if(NOT "orbisnap_engine_openmp" IN_LIST links)
                target_link_libraries(${target} PRIVATE orbisnap_engine_openmp)
            endif()
            get_target_property(kind ${target} ORBISNAP_KIND)
            if(NOT kind)
                cmake_path(IS_PREFIX app_dir ${dir} NORMALIZE under_app)
                if(under_app)
                    set(kind tool)
                else()
                    set(kind program)
                endif()
            endif()
            string(APPEND lines "$<TARGET_FILE:${target}>|${kind}\n")
            if(TARGET ${checker} AND NOT target STREQUAL checker)
                add_dependencies(${checker} ${target})
            endif()
        endforeach()
    endwhile()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/executables.txt CONTENT "${lines}")
endfunction()
