# Checks the tavrin object modules of the same70 build: each is a relocatable ARM object
# that defines its module's entry points.
#   cmake -DOBJECTS_DIR=... -DNM=arm-none-eabi-nm -DREADELF=arm-none-eabi-readelf -P this
set(expected
    "e70_xadc:e70_xadc_js_init(" "e70_xadc:e70_xadc_xdmac_js_irq("
    "e70_serial_io_uart:e70_io_uart_0_config(" "e70_serial_io_uart:e70_io_uart_pop_rx_packet("
    "e70_afec:e70_afec_0_init(" "e70_afec:e70_afec_0_update("
    "e70_eeprom:e70_eeprom_write_struct(" "e70_eeprom:e70_eeprom_create_checksum("
    "e70_scheduler:e70_sched_init(" "e70_scheduler:e70_sched_gmac_irq_handler("
    "e70_led:e70_led_pwm_init(" "e70_led:e70_led_purple_blinker_on("
    "tavrin_interrupts:tavrin_interrupts_init(" "tavrin_interrupts:PWM0_Handler"
    "tavrin_interrupts:XDMAC_Handler" "tavrin_interrupts:GMAC_Handler"
    "e70_angle:e70_angle_update(")
set(failures 0)
foreach(entry IN LISTS expected)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 module)
  list(GET parts 1 symbol)
  set(object ${OBJECTS_DIR}/${module}.o)
  if(NOT EXISTS ${object})
    message(SEND_ERROR "${object} is missing")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  execute_process(COMMAND ${READELF} -h ${object} OUTPUT_VARIABLE header RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT header MATCHES "REL \\(Relocatable file\\)" OR
     NOT header MATCHES "Machine:[ ]+ARM")
    message(SEND_ERROR "${object} is not a relocatable ARM object")
    math(EXPR failures "${failures} + 1")
  endif()
  execute_process(COMMAND ${NM} -C --defined-only ${object} OUTPUT_VARIABLE symbols)
  string(FIND "${symbols}" " T ${symbol}" found)
  if(found EQUAL -1)
    message(SEND_ERROR "${module}.o does not define ${symbol}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures EQUAL 0)
  list(LENGTH expected checked)
  message(STATUS "tavrin object modules: ${checked} entry points found in relocatable objects")
endif()
