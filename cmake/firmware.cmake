# How firmware sources are built.
#
# An image configuration (joint_image_config) names a chip and the include folders and
# definitions of one firmware image (pelorin, tavrin, brevant).  Every firmware source is
# compiled once per configuration that uses it: the same text, with that image's
# Configuration header and chip.  On the host the objects link against the virtual chip;
# on the target they link with the start-up code into an .elf.

set(JOINT_ROOT ${CMAKE_SOURCE_DIR})
set(JOINT_FIRMWARE_WARNINGS -Wall -Wextra -Werror -Wdouble-promotion -Wundef
    -Wimplicit-fallthrough)

if(JOINT_TARGET STREQUAL "host")
  set(JOINT_PLATFORM_BUILD_DIR ${JOINT_ROOT}/platform/host)
else()
  set(JOINT_PLATFORM_BUILD_DIR ${JOINT_ROOT}/platform/target)
endif()

# Core flags of each chip on the target.
set(JOINT_CORE_FLAGS_same70 -mcpu=cortex-m7 -mthumb -mfloat-abi=hard -mfpu=fpv5-d16)
set(JOINT_CORE_FLAGS_sam4e -mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16)
set(JOINT_LINKER_SCRIPT_same70 ${JOINT_ROOT}/platform/target/same70q21.ld)
set(JOINT_LINKER_SCRIPT_sam4e ${JOINT_ROOT}/platform/target/sam4e16e.ld)
set(JOINT_CHIP_DEFINE_same70 PLATFORM_CHIP_SAME70)
set(JOINT_CHIP_DEFINE_sam4e PLATFORM_CHIP_SAM4E)

# joint_image_config(<name> CHIP <same70|sam4e> [INCLUDES dir...] [DEFINES def...])
function(joint_image_config name)
  cmake_parse_arguments(ARG "" "CHIP" "INCLUDES;DEFINES" ${ARGN})
  set(target fwcfg_${name})
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE
      ${ARG_INCLUDES}
      ${JOINT_ROOT}/platform
      ${JOINT_PLATFORM_BUILD_DIR}
      ${JOINT_ROOT}/platform/chip/${ARG_CHIP}
      ${JOINT_ROOT}/platform/ops)
  target_compile_definitions(${target} INTERFACE ${ARG_DEFINES} ${JOINT_CHIP_DEFINE_${ARG_CHIP}})
  # No fused multiply-adds: the control arithmetic must give the same bits on the chip
  # as on the virtual board.
  target_compile_options(${target} INTERFACE
      $<$<COMPILE_LANGUAGE:CXX>:-std=gnu++17> ${JOINT_FIRMWARE_WARNINGS} -ffp-contract=off)
  if(JOINT_TARGET STREQUAL "host")
    # The firmware's console calls go to the virtual chip; its main is entered from the
    # host's reset handler.
    target_compile_options(${target} INTERFACE
        -include ${JOINT_ROOT}/platform/host/firmware_prelude.h)
    target_compile_definitions(${target} INTERFACE main=firmware_main)
  else()
    target_compile_options(${target} INTERFACE ${JOINT_CORE_FLAGS_${ARG_CHIP}}
        -ffunction-sections -fdata-sections
        $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics
        -fno-use-cxa-atexit>)
  endif()
  set_property(GLOBAL PROPERTY JOINT_CHIP_OF_${name} ${ARG_CHIP})
endfunction()

function(joint_chip_of config out)
  get_property(chip GLOBAL PROPERTY JOINT_CHIP_OF_${config})
  set(${out} ${chip} PARENT_SCOPE)
endfunction()

# joint_firmware_objects(<target> CONFIG <config> SOURCES src...)
# An object library of firmware sources built with one image configuration.
function(joint_firmware_objects target)
  cmake_parse_arguments(ARG "" "CONFIG" "SOURCES" ${ARGN})
  add_library(${target} OBJECT ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE fwcfg_${ARG_CONFIG})
endfunction()

# The platform objects an image needs besides its own sources: the operations, the
# vector table and, on the target, the start-up code.  LINE_CONSOLE: the console is
# platform/line_console (UART0, shared with a DMA channel) in place of the default one
# (UART1 on the target, the virtual chip's console channel on the host).
function(joint_platform_objects target)
  cmake_parse_arguments(ARG "LINE_CONSOLE" "CONFIG" "" ${ARGN})
  joint_chip_of(${ARG_CONFIG} chip)
  file(GLOB ops_sources CONFIGURE_DEPENDS ${JOINT_ROOT}/platform/ops/*.cpp)
  # Operations of one chip's peripherals only.
  set(only_same70 xdmac qspi)
  set(only_sam4e spi pdc can afec)
  foreach(source IN LISTS ops_sources)
    get_filename_component(stem ${source} NAME_WE)
    if(chip STREQUAL "same70" AND stem IN_LIST only_sam4e)
      list(REMOVE_ITEM ops_sources ${source})
    elseif(chip STREQUAL "sam4e" AND stem IN_LIST only_same70)
      list(REMOVE_ITEM ops_sources ${source})
    endif()
  endforeach()
  set(sources ${ops_sources} ${JOINT_ROOT}/platform/chip/${chip}/vectors.cpp)
  if(NOT JOINT_TARGET STREQUAL "host")
    list(APPEND sources ${JOINT_ROOT}/platform/target/reset.cpp
        ${JOINT_ROOT}/platform/target/syscalls.cpp ${JOINT_ROOT}/platform/target/console_stdio.cpp)
    if(NOT ARG_LINE_CONSOLE)
      list(APPEND sources ${JOINT_ROOT}/platform/target/console.cpp)
    endif()
  endif()
  if(ARG_LINE_CONSOLE)
    # On the host the default console stays in platform_host, where this one's
    # definitions leave it out of the link.
    list(APPEND sources ${JOINT_ROOT}/platform/line_console/line_console.cpp)
  endif()
  joint_firmware_objects(${target} CONFIG ${ARG_CONFIG} SOURCES ${sources})
endfunction()

# joint_target_image(<name> CONFIG <config> OBJECTS objlib...)
# On the target: links <name>.elf with .bin, .hex and .map beside it and prints its size.
function(joint_target_image name)
  cmake_parse_arguments(ARG "" "CONFIG" "OBJECTS" ${ARGN})
  joint_chip_of(${ARG_CONFIG} chip)
  set(output_dir ${CMAKE_BINARY_DIR}/bin)
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${ARG_OBJECTS} fwcfg_${ARG_CONFIG})
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" RUNTIME_OUTPUT_DIRECTORY ${output_dir})
  target_link_options(${name} PRIVATE ${JOINT_CORE_FLAGS_${chip}} --specs=nano.specs
      -nostartfiles -T ${JOINT_LINKER_SCRIPT_${chip}} -Wl,--gc-sections
      -Wl,-Map=${output_dir}/${name}.map -Wl,--print-memory-usage)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${JOINT_LINKER_SCRIPT_${chip}})
  add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${output_dir}/${name}.bin
      COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${name}> ${output_dir}/${name}.hex
      COMMAND ${CMAKE_SIZE} $<TARGET_FILE:${name}>
      VERBATIM)
  # flash-<name> and debug-<name>: the image on a board over SWD with OpenOCD, and gdb on
  # it with the chip's register map (scripts/flash, scripts/debug; they install OpenOCD
  # and gdb-multiarch when missing).  Not part of the default build.
  add_custom_target(flash-${name}
      COMMAND ${JOINT_ROOT}/scripts/flash ${chip} $<TARGET_FILE:${name}>
      DEPENDS ${name} USES_TERMINAL VERBATIM)
  add_custom_target(debug-${name}
      COMMAND ${JOINT_ROOT}/scripts/debug ${chip} $<TARGET_FILE:${name}>
      DEPENDS ${name} USES_TERMINAL VERBATIM)
endfunction()
