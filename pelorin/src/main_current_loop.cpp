// Phase-current sampling and the current-loop interrupt: the external converter's QSPI
// read-out by DMA, zero-current offset learning, and PWM0_Handler.
#include "main.h"

// QSPI and the two DMA channels of the converter read-out.
void config_xdmac_and_spi_for_a2d_readings(void) {}

// TC0 ch0: the conversion pulse generated from PWML0.
void config_tc_drive_a2d_convert(void) {}
