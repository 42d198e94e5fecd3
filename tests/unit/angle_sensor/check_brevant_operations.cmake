# Checks which angle-sensor operations an object of the driver defines.
#   cmake -DNM=<nm> -DOBJECTS=<object files> -P check_brevant_operations.cmake
# The brevant image carries the character, parity, exchange, register, resolution,
# error-flag and angle operations, and none of the zero-position, direction, PWM, UVW or
# pole-pair operations.
set(required angsens_usart_spi_putchar angsens_usart_spi_getchar
    angsens_add_parity_to_cmd_frame angsens_txrx_single_word angsens_read_data_frame
    angsens_read_register angsens_write_register angsens_read_error_flag
    angsens_read_angle_data angsens_set_abi_resolution)
set(absent angsens_write_zero_position angsens_set_zero_position angsens_read_zero_position
    angsens_toggle_dir_bit angsens_enable_pwm_on_ABI angsens_enable_pwm_on_UVW
    angsens_disable_pwm angsens_enable_UVW angsens_set_num_poles)

execute_process(COMMAND ${NM} -C --defined-only ${OBJECTS}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${OBJECTS}")
endif()
set(failures "")
foreach(name IN LISTS required)
  if(NOT symbols MATCHES " ${name}\\(")
    string(APPEND failures "missing: ${name}\n")
  endif()
endforeach()
foreach(name IN LISTS absent)
  if(symbols MATCHES " ${name}\\(")
    string(APPEND failures "present but not part of this image: ${name}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "brevant angle-sensor operations: as expected")
