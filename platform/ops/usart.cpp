// USART operations on the USART registers of chip.h.
#include "usart.h"

#include "ops_poll.h"

namespace {

using platform_ops::kSerialReadyPolls;
using platform_ops::poll_until;

// Smallest and largest clock divider of SPI-master mode.
constexpr uint32_t kSpiMasterMinCd = 4;
constexpr uint32_t kMaxCd = 65535;
// Nine bits, the longest character; higher bits are dropped on both sending and receiving, so
// 0x2FF goes out as 0x0FF.
constexpr uint32_t kCharacterMask = 0x1FF;

}  // namespace

// Rounding to nearest can give a clock slightly above the request: 7 MHz from 150 MHz gives CD 21,
// or about 7.14 MHz. A request for 40 MHz becomes CD 4 and runs at 37.5 MHz, while 50 MHz gives 3
// and is refused.
uint32_t usart_set_spi_master_baudrate(Usart* p_usart, uint32_t baudrate, uint32_t ul_mck) {
  if (baudrate == 0) {
    return 1;
  }
  const uint64_t cd = (static_cast<uint64_t>(ul_mck) + baudrate / 2) / baudrate;
  if (cd < kSpiMasterMinCd || cd > kMaxCd) {
    return 1;
  }
  p_usart->US_BRGR = US_BRGR_CD(static_cast<uint32_t>(cd));
  return 0;
}

void usart_reset(Usart* p_usart) {
  p_usart->US_MR = 0;
  p_usart->US_CR = US_CR_RSTRX | US_CR_RSTTX | US_CR_RXDIS | US_CR_TXDIS | US_CR_RSTSTA | US_CR_RCS;
}

uint32_t usart_init_spi_master(Usart* p_usart, const usart_spi_opt_t* p_usart_opt,
                               uint32_t ul_mck) {
  // Done before the options are checked, so a failed call leaves the port disabled rather than
  // running with its previous set-up.
  usart_reset(p_usart);
  if (p_usart_opt == nullptr || p_usart_opt->spi_mode > SPI_MODE_3) {
    return 1;
  }
  // The divider is settled before US_MR is written, so a rate that cannot be made never leaves a
  // configured mode behind.
  if (usart_set_spi_master_baudrate(p_usart, p_usart_opt->baudrate, ul_mck) != 0) {
    return 1;
  }
  // The character length and channel mode are ORed in unchecked, so they must hold only bits of
  // their own US_MR fields.
  uint32_t mode = US_MR_USART_MODE_SPI_MASTER | US_MR_USCLKS_MCK | US_MR_CLKO |
                  p_usart_opt->char_length | p_usart_opt->channel_mode;
  const bool idle_high = p_usart_opt->spi_mode == SPI_MODE_2 || p_usart_opt->spi_mode == SPI_MODE_3;
  // US_MR_CPHA has the opposite sense to the CPHA of the mode number. Mode 0 therefore sets only
  // CPHA, mode 1 neither bit, mode 2 both, and mode 3 only CPOL.
  const bool leading_edge_sample =
      p_usart_opt->spi_mode == SPI_MODE_0 || p_usart_opt->spi_mode == SPI_MODE_2;
  if (idle_high) {
    mode |= US_MR_CPOL;
  }
  if (leading_edge_sample) {
    mode |= US_MR_CPHA;
  }
  // Receiver and transmitter are still off here; the caller enables them with usart_enable_rx and
  // usart_enable_tx before the first transfer.
  p_usart->US_MR = mode;
  return 0;
}

void usart_enable_tx(Usart* p_usart) { p_usart->US_CR = US_CR_TXEN; }
void usart_disable_tx(Usart* p_usart) { p_usart->US_CR = US_CR_TXDIS; }
void usart_reset_tx(Usart* p_usart) { p_usart->US_CR = US_CR_RSTTX | US_CR_TXDIS; }
void usart_enable_rx(Usart* p_usart) { p_usart->US_CR = US_CR_RXEN; }
void usart_disable_rx(Usart* p_usart) { p_usart->US_CR = US_CR_RXDIS; }
void usart_reset_rx(Usart* p_usart) { p_usart->US_CR = US_CR_RSTRX | US_CR_RXDIS; }
void usart_reset_status(Usart* p_usart) { p_usart->US_CR = US_CR_RSTSTA; }

void usart_spi_force_chip_select(Usart* p_usart) { p_usart->US_CR = US_CR_FCS; }
// Wait for usart_is_tx_empty before releasing: TXRDY only says that the holding register is free,
// while the last character may still be shifting out.
void usart_spi_release_chip_select(Usart* p_usart) { p_usart->US_CR = US_CR_RCS; }

void usart_enable_interrupt(Usart* p_usart, uint32_t ul_sources) { p_usart->US_IER = ul_sources; }
void usart_disable_interrupt(Usart* p_usart, uint32_t ul_sources) { p_usart->US_IDR = ul_sources; }
uint32_t usart_get_interrupt_mask(Usart* p_usart) { return p_usart->US_IMR; }
uint32_t usart_get_status(Usart* p_usart) { return p_usart->US_CSR; }

uint32_t usart_is_tx_ready(Usart* p_usart) { return (p_usart->US_CSR & US_CSR_TXRDY) != 0; }
uint32_t usart_is_tx_empty(Usart* p_usart) { return (p_usart->US_CSR & US_CSR_TXEMPTY) != 0; }
uint32_t usart_is_rx_ready(Usart* p_usart) { return (p_usart->US_CSR & US_CSR_RXRDY) != 0; }

uint32_t usart_write(Usart* p_usart, uint32_t c) {
  if (!usart_is_tx_ready(p_usart)) {
    return 1;
  }
  p_usart->US_THR = c & kCharacterMask;
  return 0;
}

uint32_t usart_putchar(Usart* p_usart, uint32_t c) {
  // The lambda reads US_CSR afresh on each poll, and kSerialReadyPolls limits the wait. Success
  // means the character was handed over, not that it has left the line.
  if (!poll_until([p_usart] { return usart_is_tx_ready(p_usart) != 0; }, kSerialReadyPolls)) {
    return 1;
  }
  p_usart->US_THR = c & kCharacterMask;
  return 0;
}

uint32_t usart_read(Usart* p_usart, uint32_t* c) {
  // On a return of 1, *c is not written.
  if (!usart_is_rx_ready(p_usart)) {
    return 1;
  }
  *c = p_usart->US_RHR & kCharacterMask;
  return 0;
}

uint32_t usart_getchar(Usart* p_usart, uint32_t* c) {
  // As SPI master the USART receives only while it sends, so a character must be written first or
  // this wait runs to its limit and returns 1.
  if (!poll_until([p_usart] { return usart_is_rx_ready(p_usart) != 0; }, kSerialReadyPolls)) {
    return 1;
  }
  *c = p_usart->US_RHR & kCharacterMask;
  return 0;
}
