// UART: set-up, enable, status and single characters; on SAM4E also its PDC block.
//
// Baud rate = MCK / (16 * CD).  The set-up call belongs to start-up code; the character
// calls may be made from any one context at a time and never wait.
#pragma once

#include <stdint.h>

#include "chip.h"

typedef struct {
  uint32_t ul_mck;       // peripheral clock, Hz
  uint32_t ul_baudrate;  // bit/s
  uint32_t ul_mode;      // UART_MR value: UART_MR_PAR_xxx | UART_MR_CHMODE_xxx
} sam_uart_opt_t;

// Resets and disables receiver and transmitter (and, on SAM4E, stops the PDC), writes the
// baud-rate divider CD = MCK / (16 * baud) rounded to the nearest integer and the mode, then
// enables receiver and transmitter.  Returns 0, or 1 without enabling anything when the
// options are missing or the divider falls outside 1..65535.
uint32_t uart_init(Uart* p_uart, const sam_uart_opt_t* p_uart_opt);

void uart_enable_tx(Uart* p_uart);
void uart_disable_tx(Uart* p_uart);
void uart_reset_tx(Uart* p_uart);
void uart_enable_rx(Uart* p_uart);
void uart_disable_rx(Uart* p_uart);
void uart_reset_rx(Uart* p_uart);
void uart_enable(Uart* p_uart);
void uart_disable(Uart* p_uart);
void uart_reset(Uart* p_uart);
// Clears the overrun, framing and parity error flags.
void uart_reset_status(Uart* p_uart);

void uart_enable_interrupt(Uart* p_uart, uint32_t ul_sources);
void uart_disable_interrupt(Uart* p_uart, uint32_t ul_sources);
uint32_t uart_get_interrupt_mask(Uart* p_uart);
uint32_t uart_get_status(Uart* p_uart);

// 1 when the transmitter takes a character, has sent everything, or a character waits.
uint32_t uart_is_tx_ready(Uart* p_uart);
uint32_t uart_is_tx_empty(Uart* p_uart);
uint32_t uart_is_rx_ready(Uart* p_uart);

// One character if the transmitter is ready (0), or 1 when it is busy.
uint32_t uart_write(Uart* p_uart, const uint8_t uc_data);
// One received character if one waits (0), or 1 when none does.
uint32_t uart_read(Uart* p_uart, uint8_t* puc_data);

#if defined(PLATFORM_CHIP_SAM4E)
// The UART's PDC register block (base + 0x100), for the operations of pdc.h.
Pdc* uart_get_pdc_base(Uart* p_uart);
#endif
