include_guard(GLOBAL)
include(GoogleTest)

# A compiler cache shared by every build folder, worktree and clone under one parent folder: paths
# below it are hashed relative (CCACHE_BASEDIR), the build folder is not hashed, and precompiled
# headers may be cached. The cache itself is ccache's own (~/.cache/ccache unless CCACHE_DIR says).
# Used when ccache is there and no other launcher was chosen; ORVELLA_CCACHE=OFF turns it off.
option(ORVELLA_CCACHE "Compile through ccache when it is installed" ON)
find_program(ORVELLA_CCACHE_PROGRAM ccache)
if(ORVELLA_CCACHE AND ORVELLA_CCACHE_PROGRAM)
  if(DEFINED ENV{CCACHE_BASEDIR})
    set(_ccache_base "$ENV{CCACHE_BASEDIR}")
  else()
    get_filename_component(_ccache_base "${CMAKE_SOURCE_DIR}/.." REALPATH)
  endif()
  foreach(lang C CXX)
    if(NOT CMAKE_${lang}_COMPILER_LAUNCHER OR CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache$")
      set(CMAKE_${lang}_COMPILER_LAUNCHER env "CCACHE_BASEDIR=${_ccache_base}" CCACHE_NOHASHDIR=1
          CCACHE_SLOPPINESS=pch_defines,time_macros ${ORVELLA_CCACHE_PROGRAM})
    endif()
  endforeach()
endif()

# GoogleTest's and the standard library's headers, compiled once per build folder and reused by
# every test (the compilers parse them in a second or more per file otherwise).
option(ORVELLA_PRECOMPILED_HEADERS "Precompile the headers every test includes" ON)
set(ORVELLA_TEST_PCH ${ORVELLA_PRECOMPILED_HEADERS})

# Unity builds: each target's files are compiled a few at a time as one file, which spares the
# compiler parsing the same headers (GoogleTest, Qt, OpenCV, the standard library) over and over.
# A file whose file-local names clash with a neighbour's is marked with orvella_compile_alone.
option(ORVELLA_UNITY_BUILD "Compile each target's files in batches" ON)
set(CMAKE_UNITY_BUILD ${ORVELLA_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# Files of this folder's targets compiled on their own in unity builds.
function(orvella_compile_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Loop vectorisation at -O2 for the pixel loops that ask for it, in each compiler's words.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ORVELLA_VECTORIZE_LOOPS -ftree-loop-vectorize -fvect-cost-model=dynamic)
  set(ORVELLA_NO_SLP_VECTORIZE -fno-tree-slp-vectorize)
else()
  set(ORVELLA_VECTORIZE_LOOPS -fvectorize)
  set(ORVELLA_NO_SLP_VECTORIZE -fno-slp-vectorize)
endif()

set(ORVELLA_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(ORVELLA_WERROR)
  list(APPEND ORVELLA_WARNINGS -Werror)
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:CXX,C>:${ORVELLA_WARNINGS}>")

if(ORVELLA_SANITIZE)
  set(_san "-fsanitize=${ORVELLA_SANITIZE}" -fno-omit-frame-pointer)
  if(ORVELLA_SANITIZE MATCHES "undefined")
    list(APPEND _san -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_san})
  add_link_options(${_san})
  add_compile_definitions(ORVELLA_SANITIZED=1)
  # Which sanitizer, in words both compilers understand (GCC says it in __SANITIZE_ADDRESS__ and
  # __SANITIZE_THREAD__, clang 14 only through __has_feature).
  string(REPLACE "," ";" _san_list "${ORVELLA_SANITIZE}")
  if("address" IN_LIST _san_list)
    add_compile_definitions(ORVELLA_ADDRESS_SANITIZER=1)
  endif()
  if("thread" IN_LIST _san_list)
    add_compile_definitions(ORVELLA_THREAD_SANITIZER=1)
  endif()
endif()

# Adds the subdirectory when it exists yet (the deliverables appear one by one).
function(orvella_add_optional_subdirectory dir)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
  endif()
endfunction()

# Adds every immediate subdirectory that has a CMakeLists.txt, in name order.
function(orvella_add_all_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# orvella_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABEL <label>] [TIMEOUT <s>]
#                  [MAIN <target providing main()>])
# One GoogleTest executable; every test case becomes a CTest test carrying one label:
#   unit         the default; runs in the normal and the AddressSanitizer build
#   concurrency  a test whose subject is threads; also runs under ThreadSanitizer
#   pipewire     needs the private PipeWire session that Scripts/test starts (normal build only)
function(orvella_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;MAIN;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_MAIN)
    set(T_MAIN GTest::gmock_main)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock ${T_MAIN})
  # Real paths: the same text in every worktree beside ../shared, so their objects are shared too.
  get_filename_component(audio "${ORVELLA_AUDIO_DIR}" REALPATH)
  get_filename_component(shared "${ORVELLA_SHARED_DIR}" REALPATH)
  target_compile_definitions(${name} PRIVATE ORVELLA_AUDIO_DIR="${audio}" ORVELLA_SHARED_DIR="${shared}")
  _orvella_test_code_settings(${name})
  # Its precompiled headers are chosen once every library is defined (orvella_finish_test_groups).
  set_property(GLOBAL APPEND PROPERTY ORVELLA_TEST_TARGETS ${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY ORVELLA_TESTS_${T_LABEL} ${name})
  set_property(GLOBAL APPEND PROPERTY ORVELLA_LABELS ${T_LABEL})
endfunction()

# The tests' own code is compiled unoptimised in every build: it compiles in about 40% less time
# than at -O2 (most of a test file's time goes to optimising GoogleTest's expanded macros), and the
# code under test keeps its build's optimisation. Its precompiled headers follow (they are only
# used by files compiled with the same optimisation).
# clang's precompiled headers leave out the time stamp, so that ccache can hand them on.
function(_orvella_test_code_settings target)
  target_compile_options(${target} PRIVATE -O0)
  target_compile_options(${target} PRIVATE "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
endfunction()

# A precompiled header serves only files compiled with the same code model and the same macros it
# reads: Qt's code wants -fPIC where other programs are -fPIE, and PipeWire defines _REENTRANT. So
# there are two, one for tests with Qt and one for the others, and every test defines _REENTRANT.
function(_orvella_test_headers target qt)
  if(TARGET ${target})
    return()
  endif()
  set(main "${CMAKE_BINARY_DIR}/orvella_test_headers.cpp")
  if(NOT EXISTS "${main}")
    file(WRITE "${main}" "int main() { return 0; }\n")
  endif()
  add_executable(${target} "${main}")
  target_link_libraries(${target} PRIVATE GTest::gmock $<$<BOOL:${qt}>:Qt6::Core>)
  target_compile_definitions(${target} PRIVATE _REENTRANT)
  _orvella_test_code_settings(${target})
  target_precompile_headers(${target} PRIVATE
    <gmock/gmock.h> <gtest/gtest.h>
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <fstream> <functional>
    <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread> <vector>)
endfunction()

# Whether these libraries bring Qt's compile settings along: directly or through the libraries
# whose usage requirements they pass on (a library linked only privately passes none).
function(_orvella_links_qt out)
  set(queue ${ARGN})
  set(seen)
  set(${out} OFF PARENT_SCOPE)
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^Qt6?::")
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(libraries ${item} INTERFACE_LINK_LIBRARIES)
    if(NOT libraries)
      continue()
    endif()
    foreach(library IN LISTS libraries)
      if(NOT library MATCHES "^\\$<LINK_ONLY:")
        list(APPEND queue ${library})
      endif()
    endforeach()
  endwhile()
endfunction()

# One build target per label (orvella_tests_unit, orvella_tests_concurrency, ...), so a
# sanitizer build can compile only what it runs.
function(orvella_finish_test_groups)
  if(ORVELLA_TEST_PCH)
    get_property(tests GLOBAL PROPERTY ORVELLA_TEST_TARGETS)
    foreach(test IN LISTS tests)
      get_target_property(libraries ${test} LINK_LIBRARIES)
      _orvella_links_qt(qt ${libraries})
      set(headers orvella_test_headers)
      if(qt)
        set(headers orvella_test_headers_qt)
      endif()
      _orvella_test_headers(${headers} ${qt})
      target_precompile_headers(${test} REUSE_FROM ${headers})
      target_compile_definitions(${test} PRIVATE _REENTRANT)
      # GCC 12 reports its false string-copy bounds and overlap warnings in std::string's own
      # code when it reads the library out of a precompiled header. The tests' memory accesses
      # are checked by AddressSanitizer instead.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${test} PRIVATE
          -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
      endif()
    endforeach()
  endif()
  get_property(labels GLOBAL PROPERTY ORVELLA_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    get_property(targets GLOBAL PROPERTY ORVELLA_TESTS_${label})
    add_custom_target(orvella_tests_${label} DEPENDS ${targets})
  endforeach()
endfunction()

# orvella_add_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
# A Google Benchmark executable. Built by the normal build, never run by the test command.
# Speed goals are reported as ratios against a baseline measured in the same run.
function(orvella_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ORVELLA_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE
    ORVELLA_AUDIO_DIR="${ORVELLA_AUDIO_DIR}"
    ORVELLA_SHARED_DIR="${ORVELLA_SHARED_DIR}")
endfunction()
