// USART in SPI-master mode (the angle-sensor port) and the character transfers of a USART.
//
// Chip select is the USART's own RTS/NSS line, forced low and released by the caller around
// a frame.  Transfers are of up to 9 bits.  The set-up call belongs to start-up code; the
// transfer calls may be made from any one context at a time.  Every wait is bounded.
#pragma once

#include <stdint.h>

#include "chip.h"

// The usual SPI modes: mode = CPOL * 2 + CPHA, where CPHA 1 samples on the trailing edge.
#define SPI_MODE_0 0u
#define SPI_MODE_1 1u
#define SPI_MODE_2 2u
#define SPI_MODE_3 3u

typedef struct {
  uint32_t baudrate;      // serial clock, Hz
  uint32_t char_length;   // US_MR_CHRL_xxx
  uint32_t spi_mode;      // SPI_MODE_0..3
  uint32_t channel_mode;  // US_MR_CHMODE_xxx
} usart_spi_opt_t;

// Resets the USART (receiver, transmitter and status; both left disabled; chip select
// released) and sets it up as SPI master clocked from MCK and driving SCK: US_BRGR CD =
// MCK / baudrate rounded to the nearest integer, which must lie in 4..65535; US_MR = SPI
// master, the character length, the channel mode, and CPOL/CPHA from the SPI mode (the
// USART's CPHA bit is set for modes 0 and 2, which sample on the leading edge).  Returns 0,
// or 1 when the options are missing or bad or the rate cannot be made (then US_MR stays
// cleared by the reset).
uint32_t usart_init_spi_master(Usart* p_usart, const usart_spi_opt_t* p_usart_opt, uint32_t ul_mck);
// Only the baud-rate step of the above: returns 0, or 1 without writing when the rate
// cannot be made.
uint32_t usart_set_spi_master_baudrate(Usart* p_usart, uint32_t baudrate, uint32_t ul_mck);

void usart_reset(Usart* p_usart);
void usart_enable_tx(Usart* p_usart);
void usart_disable_tx(Usart* p_usart);
void usart_reset_tx(Usart* p_usart);
void usart_enable_rx(Usart* p_usart);
void usart_disable_rx(Usart* p_usart);
void usart_reset_rx(Usart* p_usart);
void usart_reset_status(Usart* p_usart);

// Chip select low (US_CR FCS) and high again (US_CR RCS).
void usart_spi_force_chip_select(Usart* p_usart);
void usart_spi_release_chip_select(Usart* p_usart);

void usart_enable_interrupt(Usart* p_usart, uint32_t ul_sources);
void usart_disable_interrupt(Usart* p_usart, uint32_t ul_sources);
uint32_t usart_get_interrupt_mask(Usart* p_usart);
uint32_t usart_get_status(Usart* p_usart);

// 1 when the transmitter takes a character (US_CSR TXRDY), has sent everything (TXEMPTY),
// or a received character waits (RXRDY); 0 otherwise.
uint32_t usart_is_tx_ready(Usart* p_usart);
uint32_t usart_is_tx_empty(Usart* p_usart);
uint32_t usart_is_rx_ready(Usart* p_usart);

// Writes one character if the transmitter is ready: returns 0, or 1 when it is busy.
uint32_t usart_write(Usart* p_usart, uint32_t c);
// Waits (bounded) for the transmitter, then writes: returns 0, or 1 when it never became
// ready and nothing was written.
uint32_t usart_putchar(Usart* p_usart, uint32_t c);
// Reads one received character (9 bits) if there is one: returns 0, or 1 when none waits.
uint32_t usart_read(Usart* p_usart, uint32_t* c);
// Waits (bounded) for a character, then reads it: returns 0, or 1 when none came.
uint32_t usart_getchar(Usart* p_usart, uint32_t* c);
