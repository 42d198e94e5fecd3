# The image configurations.  Each firmware source is compiled with the configuration of
# the image it goes into; images differ only here, in their Configuration headers and
# board files, never by copies of a module.
set(JOINT_MODULES e70_scheduler e70_serial_io_uart e70_led e70_afec e70_xadc e70_eeprom
    e70_angle e70_qdc e70_pio e70_motor_control)
set(JOINT_MODULE_INCLUDES)
foreach(module IN LISTS JOINT_MODULES)
  list(APPEND JOINT_MODULE_INCLUDES ${JOINT_ROOT}/SAME70_Modules/${module})
endforeach()

joint_image_config(pelorin CHIP same70
    INCLUDES ${JOINT_ROOT}/pelorin/src ${JOINT_ROOT}/pelorin/src/config
        ${JOINT_ROOT}/pelorin/src/asf/common/boards/user_board/init ${JOINT_MODULE_INCLUDES}
        ${CMAKE_BINARY_DIR}/generated/pelorin
    DEFINES JOINT_IMAGE_PELORIN=1)

joint_image_config(tavrin CHIP same70
    INCLUDES ${JOINT_ROOT}/tavrin/src ${JOINT_MODULE_INCLUDES}
        ${CMAKE_BINARY_DIR}/generated/tavrin
    # The on-chip ADC's results read 21930 (0x55AA) until the first set is collected;
    # the record write of the programming build does not start again once finished.
    DEFINES JOINT_IMAGE_TAVRIN=1 E70_AFEC_RAW_START_VALUE=21930 E70_EEPROM_WRITE_STRUCT_REARM=0)

joint_image_config(brevant CHIP sam4e
    INCLUDES ${JOINT_ROOT}/brevant/src ${JOINT_ROOT}/pelorin/src
        ${JOINT_ROOT}/SAME70_Modules/e70_motor_control ${CMAKE_BINARY_DIR}/generated/brevant
    DEFINES JOINT_IMAGE_BREVANT=1)
