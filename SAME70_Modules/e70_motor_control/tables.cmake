# The motor-control core's sine/cosine tables, generated at build time per image.
#
# joint_sincos_tables(<image> <pole_pairs> <out_var>)
#   Sets <out_var> to the objects of the image's tables, to be listed among the sources of
#   an executable or library of that image:
#       joint_sincos_tables(pelorin 10 tables)
#       add_executable(pelorin ... ${tables})
#   The first call for an image adds the rule that compiles the host generator
#   (sincos_table_gen.cpp) with the host's C++ compiler and runs it into
#   <build>/generated/<image>/sinCosLookupTbl.cpp, and the object library
#   joint_sincos_tables_<image> that compiles that file with the image's configuration
#   (the file checks the pole-pair count against the image's e70_mc_image_config.h).
#   Later calls, from any folder, return the same objects; a call with another pole-pair
#   count for the same image is an error.  Targets in other folders may also link the
#   object library joint_sincos_tables_<image> by name.

set(JOINT_SINCOS_GENERATOR_SOURCE ${CMAKE_CURRENT_LIST_DIR}/sincos_table_gen.cpp)
set(JOINT_SINCOS_ENCODER_STEPS_PER_REV 4096)

# The generator runs on the build machine, so it needs the host's compiler also when the
# firmware is cross-compiled.
if(JOINT_TARGET STREQUAL "host")
  set(JOINT_SINCOS_HOST_CXX ${CMAKE_CXX_COMPILER})
else()
  find_program(JOINT_SINCOS_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
endif()

# joint_sincos_table_source(<out_dir> <pole_pairs> <out_var>): the rule alone, making
# <out_dir>/sinCosLookupTbl.cpp; for a project that compiles the file itself (the
# Cortex-M7 instruction-count build of bench/foc/cm7).  Call it once per folder.
function(joint_sincos_table_source out_dir pole_pairs out_var)
  set(generator ${out_dir}/sincos_table_gen)
  set(table_source ${out_dir}/sinCosLookupTbl.cpp)
  file(MAKE_DIRECTORY ${out_dir})
  add_custom_command(
      OUTPUT ${table_source}
      COMMAND ${JOINT_SINCOS_HOST_CXX} -std=c++17 -O2 -Wall -Wextra -Werror
          ${JOINT_SINCOS_GENERATOR_SOURCE} -o ${generator}
      COMMAND ${generator} ${pole_pairs} ${JOINT_SINCOS_ENCODER_STEPS_PER_REV} ${table_source}
      DEPENDS ${JOINT_SINCOS_GENERATOR_SOURCE}
      COMMENT "Sine/cosine tables for ${pole_pairs} pole pairs in ${out_dir}"
      VERBATIM)
  set(${out_var} ${table_source} PARENT_SCOPE)
endfunction()

function(joint_sincos_tables image pole_pairs out_var)
  get_property(made_for GLOBAL PROPERTY JOINT_SINCOS_POLE_PAIRS_${image})
  if(NOT made_for)
    joint_sincos_table_source(${CMAKE_BINARY_DIR}/generated/${image} ${pole_pairs} table_source)
    joint_firmware_objects(joint_sincos_tables_${image} CONFIG ${image} SOURCES ${table_source})
    set_property(GLOBAL PROPERTY JOINT_SINCOS_POLE_PAIRS_${image} ${pole_pairs})
  elseif(NOT made_for EQUAL pole_pairs)
    message(FATAL_ERROR "joint_sincos_tables: ${image} has tables for ${made_for} pole pairs; "
                        "asked for ${pole_pairs}")
  endif()
  set(${out_var} $<TARGET_OBJECTS:joint_sincos_tables_${image}> PARENT_SCOPE)
endfunction()
