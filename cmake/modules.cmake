# joint_module_sources(<out_var> module...): the sources of library modules, as each
# image lists the modules it links.
function(joint_module_sources out)
  set(sources)
  foreach(module IN LISTS ARGN)
    file(GLOB module_sources CONFIGURE_DEPENDS ${JOINT_ROOT}/SAME70_Modules/${module}/*.cpp)
    # Build-time generators (*_gen.cpp) run on the build machine, not in the image.
    list(FILTER module_sources EXCLUDE REGEX "_gen\\.cpp$")
    list(APPEND sources ${module_sources})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

if(EXISTS ${JOINT_ROOT}/SAME70_Modules/e70_motor_control/tables.cmake)
  include(${JOINT_ROOT}/SAME70_Modules/e70_motor_control/tables.cmake)
endif()
