// Serial set-up for the standard library's console (iprintf, puts).
//
// stdio_serial_init configures the given UART at the options' rate and parity (the same
// set-up as uart_init, with MCK from sysclk_get_peripheral_hz) and then hands the
// standard output to the platform console (platform_console_init, platform/console.h).
// Where the console text goes is the console's choice; the UART set up here stays
// available to the caller, so a telemetry stream may use it.  Main level, at start-up.
#pragma once

#include <stdint.h>

#include "chip.h"

typedef struct {
  uint32_t baudrate;    // bit/s
  uint32_t charlength;  // kept for the usual layout; a UART always sends 8 bits
  uint32_t paritytype;  // UART_MR_PAR_xxx
  uint32_t stopbits;    // kept for the usual layout; a UART always sends 1 stop bit
} usart_serial_options_t;

// `usart` is a UART's base (UART0, UART1 ...).  Any other pointer, or a rate the UART
// cannot make, leaves the hardware alone; the console is bound in every case.
void stdio_serial_init(volatile void* usart, const usart_serial_options_t* opt);
