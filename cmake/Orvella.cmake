include_guard(GLOBAL)
include(GoogleTest)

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
  target_compile_definitions(${name} PRIVATE
    ORVELLA_AUDIO_DIR="${ORVELLA_AUDIO_DIR}"
    ORVELLA_SHARED_DIR="${ORVELLA_SHARED_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY ORVELLA_TESTS_${T_LABEL} ${name})
  set_property(GLOBAL APPEND PROPERTY ORVELLA_LABELS ${T_LABEL})
endfunction()

# One build target per label (orvella_tests_unit, orvella_tests_concurrency, ...), so a
# sanitizer build can compile only what it runs.
function(orvella_finish_test_groups)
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
