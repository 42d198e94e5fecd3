// UART operations on the UART registers of chip.h.
#include "uart.h"

namespace {

constexpr uint32_t kSamplesPerBit = 16;
// CD is a 16-bit field, and a value of 0 would stop the baud-rate clock.
constexpr uint32_t kMaxCd = 65535;

}  // namespace

uint32_t uart_init(Uart* p_uart, const sam_uart_opt_t* p_uart_opt) {
  // The reset comes before the option checks, so a call that returns 1 still leaves receiver and
  // transmitter disabled.
  uart_reset(p_uart);
  if (p_uart_opt == nullptr || p_uart_opt->ul_baudrate == 0) {
    return 1;
  }
  // Widened to 64 bits because 16 * baud overflows 32 bits from 2^28 bit/s upwards.
  const uint64_t divisor = static_cast<uint64_t>(kSamplesPerBit) * p_uart_opt->ul_baudrate;
  // Adding half the divisor turns the truncating division into rounding to nearest: 150 MHz at
  // 9600 bit/s is 976.56 and gives 977.
  const uint64_t cd = (p_uart_opt->ul_mck + divisor / 2) / divisor;
  // At 150 MHz, 110 bit/s would need a divider of 85227 and is refused.
  if (cd < 1 || cd > kMaxCd) {
    return 1;
  }
  p_uart->UART_BRGR = static_cast<uint32_t>(cd);
  p_uart->UART_MR = p_uart_opt->ul_mode;
#if defined(PLATFORM_CHIP_SAM4E)
  // Stopped before the enable below, so that a PDC transfer left over from earlier use cannot move
  // characters through the freshly set-up UART.
  uart_get_pdc_base(p_uart)->PERIPH_PTCR = PERIPH_PTCR_RXTDIS | PERIPH_PTCR_TXTDIS;
#endif
  uart_enable(p_uart);
  return 0;
}

// UART_CR takes commands: bits written as 0 do nothing, so these calls write it without reading it
// first and leave the other direction alone.
void uart_enable_tx(Uart* p_uart) { p_uart->UART_CR = UART_CR_TXEN; }
void uart_disable_tx(Uart* p_uart) { p_uart->UART_CR = UART_CR_TXDIS; }
// The reset also disables the transmitter, so uart_enable_tx is needed before sending again.
void uart_reset_tx(Uart* p_uart) { p_uart->UART_CR = UART_CR_RSTTX | UART_CR_TXDIS; }
void uart_enable_rx(Uart* p_uart) { p_uart->UART_CR = UART_CR_RXEN; }
void uart_disable_rx(Uart* p_uart) { p_uart->UART_CR = UART_CR_RXDIS; }
void uart_reset_rx(Uart* p_uart) { p_uart->UART_CR = UART_CR_RSTRX | UART_CR_RXDIS; }
void uart_enable(Uart* p_uart) { p_uart->UART_CR = UART_CR_RXEN | UART_CR_TXEN; }
void uart_disable(Uart* p_uart) { p_uart->UART_CR = UART_CR_RXDIS | UART_CR_TXDIS; }
void uart_reset(Uart* p_uart) {
  p_uart->UART_CR = UART_CR_RSTRX | UART_CR_RSTTX | UART_CR_RXDIS | UART_CR_TXDIS | UART_CR_RSTSTA;
}
void uart_reset_status(Uart* p_uart) { p_uart->UART_CR = UART_CR_RSTSTA; }

void uart_enable_interrupt(Uart* p_uart, uint32_t ul_sources) { p_uart->UART_IER = ul_sources; }
void uart_disable_interrupt(Uart* p_uart, uint32_t ul_sources) { p_uart->UART_IDR = ul_sources; }
uint32_t uart_get_interrupt_mask(Uart* p_uart) { return p_uart->UART_IMR; }
uint32_t uart_get_status(Uart* p_uart) { return p_uart->UART_SR; }

uint32_t uart_is_tx_ready(Uart* p_uart) { return (p_uart->UART_SR & UART_SR_TXRDY) != 0; }
uint32_t uart_is_tx_empty(Uart* p_uart) { return (p_uart->UART_SR & UART_SR_TXEMPTY) != 0; }
uint32_t uart_is_rx_ready(Uart* p_uart) { return (p_uart->UART_SR & UART_SR_RXRDY) != 0; }

uint32_t uart_write(Uart* p_uart, const uint8_t uc_data) {
  // The test and the write are separate steps; two contexts sending at once could both see the
  // transmitter ready and lose a character.
  if (!uart_is_tx_ready(p_uart)) {
    return 1;
  }
  p_uart->UART_THR = uc_data;
  return 0;
}

uint32_t uart_read(Uart* p_uart, uint8_t* puc_data) {
  // When nothing waits, *puc_data is left unchanged, so the caller must check the result before
  // using it.
  if (!uart_is_rx_ready(p_uart)) {
    return 1;
  }
  *puc_data = static_cast<uint8_t>(p_uart->UART_RHR & 0xFFu);
  return 0;
}

#if defined(PLATFORM_CHIP_SAM4E)
Pdc* uart_get_pdc_base(Uart* p_uart) {
  // The PDC block follows the UART's own registers at offset 0x100; the pointer is formed
  // from the base address, never from a register member.
  return reinterpret_cast<Pdc*>(reinterpret_cast<uintptr_t>(p_uart) + 0x100u);
}
#endif
