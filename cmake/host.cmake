# Host-side helpers: the virtual chip, tools and tests are C++20 with the standard
# library; firmware objects come from joint_firmware_objects.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

set(JOINT_HOST_WARNINGS -Wall -Wextra -Werror)

# The version the host tools print with --version: the repository's commit when the build
# was configured (reconfigure to refresh it), or "unknown" outside a git checkout.
execute_process(COMMAND git describe --always --dirty --abbrev=12
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE JOINT_GIT_VERSION
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE joint_git_result)
if(NOT joint_git_result EQUAL 0 OR JOINT_GIT_VERSION STREQUAL "")
  set(JOINT_GIT_VERSION "unknown")
endif()
# joint_tool_version(<target>): JOINT_VERSION="<commit>" for a program's --version.
function(joint_tool_version target)
  target_compile_definitions(${target} PRIVATE JOINT_VERSION="${JOINT_GIT_VERSION}")
endfunction()

# joint_host_code(<target>): flags for host-only code (simulator, tools, tests).
function(joint_host_code target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_options(${target} PRIVATE ${JOINT_HOST_WARNINGS})
endfunction()

# joint_unit_test(<name> CONFIG <config> [FIRMWARE src...] [SOURCES test.cpp...]
#                 [LIBRARIES lib...])
# A GoogleTest executable: firmware sources built with an image configuration (plus the
# platform operations and vector table of its chip), linked with the virtual chip.  Every
# test case runs in a process of its own (one board per process).
function(joint_unit_test name)
  cmake_parse_arguments(ARG "" "CONFIG" "FIRMWARE;SOURCES;LIBRARIES" ${ARGN})
  if(NOT ARG_CONFIG)
    set(ARG_CONFIG pelorin)
  endif()
  set(objects)
  if(ARG_FIRMWARE)
    joint_firmware_objects(${name}_firmware CONFIG ${ARG_CONFIG} SOURCES ${ARG_FIRMWARE})
    list(APPEND objects ${name}_firmware)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  joint_host_code(${name})
  target_link_libraries(${name} PRIVATE ${objects} platform_objects_${ARG_CONFIG}
      joint_test_support vchip ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main Threads::Threads)
  # The test code reaches firmware headers with the same configuration.
  target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:fwcfg_${ARG_CONFIG},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:fwcfg_${ARG_CONFIG},INTERFACE_COMPILE_DEFINITIONS>)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# joint_host_test(<name> SOURCES ... [LIBRARIES ...]): a GoogleTest executable of host
# code only (host library, tools, virtual chip models).
function(joint_host_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  joint_host_code(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main
      Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
