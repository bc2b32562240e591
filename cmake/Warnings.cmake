# One place for the flags every target of ours gets; third-party headers are
# included as SYSTEM so their warnings never fail our build.
# -Werror in every tree, so a new warning fails the build rather than scrolling past.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers -Werror)
# g++ 12 reports every Boost.Asio coroutine frame as a mismatched new/delete:
# the frame's sized operator delete is paired with its own operator new.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-mismatched-new-delete)
endif()
# A unity build includes each source into its batch's unit, so g++ takes our
# file-local types for a header's and flags every coroutine frame and
# template that holds one: the warning guards against one header's types
# differing between units, which cannot happen to a source compiled once.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-subobject-linkage)
endif()
# Line tables only, in every tree: enough for a sanitizer report, a backtrace
# and a profile, and a third less compile time than full debug information
# (variable locations are what makes template-heavy sources slow to build).
add_compile_options(-g1)

if(QUARVANE_FUZZ)
  # Every source gets coverage feedback and both sanitizers; only the targets
  # link the fuzzer's main. clang 14 over libstdc++ 12 has no std::expected.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -Wno-unknown-warning-option
                      -include ${PROJECT_SOURCE_DIR}/tests/fuzz/compat/expected.h)
  add_link_options(-fsanitize=address,undefined)
elseif(QUARVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Linked at fixed addresses: a position-independent test binary carries a
  # relocation for every pointer in the sanitizers' records of each global and
  # check (eleven million in desktop_test), and each test case is a process of
  # its own that relocates them all again before it runs: three seconds of
  # every case's start. The objects stay as they are, so the cache still holds.
  add_link_options(-no-pie)
endif()

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

# How long one test case may run before ctest stops it: only a guard against
# a hang, since every test waits for events, never for a time. The sanitizers
# make some cases many times slower.
if(QUARVANE_SANITIZE)
  set(QUARVANE_TEST_TIMEOUT 900)
else()
  set(QUARVANE_TEST_TIMEOUT 300)
endif()

# quarvane_test(NAME SOURCES... LIBS ... [COST N]): one
# GoogleTest binary per component, its cases registered with ctest one by one.
# COST is how long a case usually runs, in seconds, for a tree that has no
# timings of its own yet (a fresh clone): ctest starts the longest first, so
# the run does not end waiting on one slow test.
function(quarvane_test name)
  if(QUARVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "COST" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quarvane_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${QUARVANE_TEST_TIMEOUT} COST ${ARG_COST})
endfunction()

# Test helpers shared by every component's tests.
add_library(quarvane_test_support INTERFACE)
target_include_directories(quarvane_test_support INTERFACE ${PROJECT_SOURCE_DIR}/tests/support)
