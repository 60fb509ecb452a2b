# Shared build settings and the helpers every folder uses to declare its targets.
include(GoogleTest)

if(ORBISNAP_FUZZ)
    add_custom_target(orbisnap_fuzzers)
endif()

add_library(orbisnap_options INTERFACE)
target_compile_options(orbisnap_options INTERFACE -Wall -Wextra)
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
