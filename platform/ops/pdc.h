// Peripheral DMA controller (SAM4E only): the PDC block of a UART, SPI or other peripheral.
//
// A transfer runs while its direction is enabled (PERIPH_PTCR) and its counter is non-zero;
// when the counter reaches 0 the next pointer and counter, if any, take over.  Counts are in
// transfers of the peripheral's word size, not bytes.  Get the block with the peripheral's
// *_get_pdc_base.  The calls may be made from any context that owns the peripheral.
#pragma once

#include <stdint.h>

#include "chip.h"

typedef struct pdc_packet {
  uint32_t ul_addr;  // bus address of the buffer (reg_address_of in reg.h)
  uint32_t ul_size;  // transfers, 0..65535
} pdc_packet_t;

// Pointer and counter of the present transfer and, when `p_next_packet` is not null, of
// the next one.  A null `p_packet` leaves the present transfer alone.
void pdc_tx_init(Pdc* p_pdc, pdc_packet_t* p_packet, pdc_packet_t* p_next_packet);
void pdc_rx_init(Pdc* p_pdc, pdc_packet_t* p_packet, pdc_packet_t* p_next_packet);
// Zeroes both receive counters, ending the reception.
void pdc_rx_clear_cnt(Pdc* p_pdc);

// `ul_controls` holds PERIPH_PTCR_RXTEN / TXTEN (enable) or RXTDIS / TXTDIS (disable); other
// bits are dropped.
void pdc_enable_transfer(Pdc* p_pdc, uint32_t ul_controls);
void pdc_disable_transfer(Pdc* p_pdc, uint32_t ul_controls);
// PERIPH_PTSR: RXTEN and TXTEN while enabled.
uint32_t pdc_read_status(Pdc* p_pdc);

uint32_t pdc_read_rx_ptr(Pdc* p_pdc);
uint32_t pdc_read_rx_counter(Pdc* p_pdc);
uint32_t pdc_read_tx_ptr(Pdc* p_pdc);
uint32_t pdc_read_tx_counter(Pdc* p_pdc);
uint32_t pdc_read_rx_next_ptr(Pdc* p_pdc);
uint32_t pdc_read_rx_next_counter(Pdc* p_pdc);
uint32_t pdc_read_tx_next_ptr(Pdc* p_pdc);
uint32_t pdc_read_tx_next_counter(Pdc* p_pdc);
