# Project-wide compile settings and the two helpers every subsystem uses:
#   vantle_module(<name> SOURCES ... HEADERS ... PUBLIC_DEPS ... DEPS ...)
#       -> static library vantle_<name>. HEADERS: the headers other modules may include besides
#       the one named after the folder (docs/ARCHITECTURE.md, "Layers"); PUBLIC_DEPS: what those
#       headers include; DEPS: what only its sources use. tools/check_layers.py checks all three
#       against the includes and the layer order.
#   vantle_test(<name> SOURCES ... DEPS ...)    -> GoogleTest executable registered with CTest,
#                                                 linked with the shared test support

add_library(vantle_settings INTERFACE)
target_compile_options(vantle_settings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(VANTLE_WERROR)
  target_compile_options(vantle_settings INTERFACE -Werror)
  # GCC 12 at -O3 (Release) reports overlapping copies inside std::string's own code that cannot
  # happen (-Wrestrict on char_traits::copy): the warning stays on, it only stops failing the build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(vantle_settings INTERFACE $<$<CONFIG:Release>:-Wno-error=restrict>)
  endif()
endif()
if(VANTLE_SANITIZE STREQUAL "address")
  target_compile_options(vantle_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vantle_settings INTERFACE -fsanitize=address,undefined)
elseif(VANTLE_SANITIZE STREQUAL "thread")
  target_compile_options(vantle_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vantle_settings INTERFACE -fsanitize=thread)
endif()
# Fuzzing builds (scripts/fuzz.sh, clang only) put coverage hooks into every library, so that
# libFuzzer can steer by the code a target reaches beyond its own file.
if(VANTLE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VANTLE_FUZZ needs clang (libFuzzer)")
  endif()
  target_compile_options(vantle_settings INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vantle_settings INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(vantle_settings INTERFACE ${PROJECT_SOURCE_DIR}/src)

# Seconds one GoogleTest case may take: a case waits on threads, a child or the stand-in server for
# a few seconds at most; instrumented builds run several times slower.
if(VANTLE_SANITIZE OR VANTLE_FUZZ)
  set(VANTLE_UNIT_TEST_TIMEOUT 600)
else()
  set(VANTLE_UNIT_TEST_TIMEOUT 120)
endif()

set_property(GLOBAL PROPERTY VANTLE_MODULES "")

function(vantle_module name)
  cmake_parse_arguments(M "" "" "SOURCES;HEADERS;PUBLIC_DEPS;DEPS" ${ARGN})
  # HEADERS are part of the module's public face (with the header named after its folder); listing
  # them as sources makes a misspelt one fail at configure time.
  add_library(vantle_${name} STATIC ${M_SOURCES} ${M_HEADERS})
  # The warning and sanitizer settings reach dependants too: a header compiled elsewhere must
  # build under the same flags.
  target_link_libraries(vantle_${name} PUBLIC vantle_settings ${M_PUBLIC_DEPS} PRIVATE ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY VANTLE_MODULES vantle_${name})
endfunction()

function(vantle_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_link_libraries(test_${name} PRIVATE vantle_settings ${T_DEPS} vantle_test_support GTest::gmock
                                               GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Every test case gets a limit, so a lost wake-up fails that case instead of hanging the run.
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS unit TIMEOUT ${VANTLE_UNIT_TEST_TIMEOUT})
endfunction()

# Add every immediate subdirectory of `dir` that has its own CMakeLists.txt, in lexical order.
function(vantle_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()
