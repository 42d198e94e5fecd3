// SPI controller (SAM4E only): master set-up, chip-select registers, word transfers, PDC.
//
// The set-up calls change one field of SPI_MR or of a chip select's SPI_CSR each and belong
// to start-up code, with the controller disabled.  `ul_pcs_ch` is the chip-select register
// 0..3; a higher number is ignored.  The transfer calls wait a bounded time.
#pragma once

#include <stdint.h>

#include "chip.h"

typedef enum {
  SPI_OK = 0,
  SPI_ERROR = -1,
  SPI_ERROR_ARGUMENT = -2,
  SPI_ERROR_TIMEOUT = -3,
} spi_status_t;

// Chip-select behaviour between transfers (spi_configure_cs_behavior).
#define SPI_CS_KEEP_LOW SPI_CSR_CSAAT      // stays low until a transfer to another select
#define SPI_CS_RISE_NO_TX 0u               // rises when no new data is ready
#define SPI_CS_RISE_FORCED SPI_CSR_CSNAAT  // rises after every transfer

void spi_enable_clock(Spi* p_spi);
void spi_disable_clock(Spi* p_spi);

void spi_reset(Spi* p_spi);
void spi_enable(Spi* p_spi);
void spi_disable(Spi* p_spi);
uint32_t spi_is_enabled(Spi* p_spi);

// SPI_MR fields.
void spi_set_master_mode(Spi* p_spi);
void spi_set_slave_mode(Spi* p_spi);
void spi_set_fixed_peripheral_select(Spi* p_spi);
void spi_set_variable_peripheral_select(Spi* p_spi);
void spi_enable_peripheral_select_decode(Spi* p_spi);
void spi_disable_peripheral_select_decode(Spi* p_spi);
void spi_enable_mode_fault_detect(Spi* p_spi);
void spi_disable_mode_fault_detect(Spi* p_spi);
// Wait for the receive register to be read before the next transfer (SPI_MR WDRBT).
void spi_enable_tx_on_rx_empty(Spi* p_spi);
void spi_disable_tx_on_rx_empty(Spi* p_spi);
void spi_enable_loopback(Spi* p_spi);
void spi_disable_loopback(Spi* p_spi);
// Fixed chip-select value (SPI_MR PCS) and delay between chip selects in MCK periods.
void spi_set_peripheral_chip_select_value(Spi* p_spi, uint32_t ul_value);
void spi_set_delay_between_chip_select(Spi* p_spi, uint32_t ul_delay);

// SPI_CSR fields of chip select `ul_pcs_ch`.  Polarity 1 = clock idle high; phase 1 = data
// captured on the leading edge (the register's NCPHA bit).  Bits is a SPI_CSR_BITS_xxx
// value; delays are in MCK periods (DLYBS) and 32-MCK units (DLYBCT).
void spi_set_clock_polarity(Spi* p_spi, uint32_t ul_pcs_ch, uint32_t ul_polarity);
void spi_set_clock_phase(Spi* p_spi, uint32_t ul_pcs_ch, uint32_t ul_phase);
void spi_configure_cs_behavior(Spi* p_spi, uint32_t ul_pcs_ch, uint32_t ul_cs_behavior);
void spi_set_bits_per_transfer(Spi* p_spi, uint32_t ul_pcs_ch, uint32_t ul_bits);
void spi_set_transfer_delay(Spi* p_spi, uint32_t ul_pcs_ch, uint8_t uc_dlybs, uint8_t uc_dlybct);

// Serial-clock divider for `baudrate` from `mck`: the smallest divider whose clock is not
// above the rate, or -1 when it falls outside 1..255.
int16_t spi_calc_baudrate_div(const uint32_t baudrate, uint32_t mck);
// SPI_CSR SCBR; returns 0, or -1 for a divider of 0 or a bad chip select.
int16_t spi_set_baudrate_div(Spi* p_spi, uint32_t ul_pcs_ch, uint8_t uc_baudrate_divider);

uint32_t spi_read_status(Spi* p_spi);
void spi_enable_interrupt(Spi* p_spi, uint32_t ul_sources);
void spi_disable_interrupt(Spi* p_spi, uint32_t ul_sources);
uint32_t spi_read_interrupt_mask(Spi* p_spi);

uint32_t spi_is_tx_empty(Spi* p_spi);
uint32_t spi_is_tx_ready(Spi* p_spi);
uint32_t spi_is_rx_ready(Spi* p_spi);
uint32_t spi_is_rx_full(Spi* p_spi);

// One word into SPI_TDR / out of SPI_RDR, without waiting.
void spi_put(Spi* p_spi, uint16_t data);
uint16_t spi_get(Spi* p_spi);
// Bounded waits for the transmitter or a received word.  spi_write sends to chip select
// `uc_pcs` (used with variable select) and ends the transfer when `uc_last` is set;
// spi_read stores the word and the chip select it came from.
spi_status_t spi_write(Spi* p_spi, uint16_t us_data, uint8_t uc_pcs, uint8_t uc_last);
spi_status_t spi_read(Spi* p_spi, uint16_t* us_data, uint8_t* p_pcs);

// The controller's PDC register block (base + 0x100), for the operations of pdc.h.
Pdc* spi_get_pdc_base(Spi* p_spi);
