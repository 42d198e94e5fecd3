// SPI operations on the SPI registers of chip.h (SAM4E).
#include "spi.h"

#include "ops_poll.h"
#include "pmc.h"

namespace {

using platform_ops::kSerialReadyPolls;
using platform_ops::poll_until;

// Configures the SPI controller and moves single words through it by polling, or hands out its PDC
// block for DMA. Controller-wide settings are changed in SPI_MR, and settings of one chip select
// go through update_csr. spi_write and spi_read wait a bounded time for their flag and report a
// timeout, whereas spi_put and spi_get access the data registers at once and leave the flag check
// to the caller.
constexpr uint32_t kChipSelects = 4;
constexpr uint32_t kLargestDivider = 255;

bool valid(uint32_t ul_pcs_ch) { return ul_pcs_ch < kChipSelects; }

// Replaces the bits of `field_mask` in one chip-select register.
void update_csr(Spi* p_spi, uint32_t ul_pcs_ch, uint32_t field_mask, uint32_t value) {
  if (valid(ul_pcs_ch)) {
    // The value is masked as well, so stray bits in an argument cannot spill into neighbouring
    // fields.
    p_spi->SPI_CSR[ul_pcs_ch] = (p_spi->SPI_CSR[ul_pcs_ch] & ~field_mask) | (value & field_mask);
  }
}

}  // namespace

void spi_enable_clock(Spi* p_spi) {
  (void)p_spi;
  pmc_enable_periph_clk(ID_SPI);
}

void spi_disable_clock(Spi* p_spi) {
  (void)p_spi;
  pmc_disable_periph_clk(ID_SPI);
}

// A software reset puts the controller back in slave mode, so the configuration has to be written
// again before use.
void spi_reset(Spi* p_spi) { p_spi->SPI_CR = SPI_CR_SWRST; }
void spi_enable(Spi* p_spi) { p_spi->SPI_CR = SPI_CR_SPIEN; }
void spi_disable(Spi* p_spi) { p_spi->SPI_CR = SPI_CR_SPIDIS; }
uint32_t spi_is_enabled(Spi* p_spi) { return (p_spi->SPI_SR & SPI_SR_SPIENS) != 0; }

// The mode setters read, change and write back SPI_MR; an interrupt that alters the register in
// between would lose its change.
void spi_set_master_mode(Spi* p_spi) { p_spi->SPI_MR |= SPI_MR_MSTR; }
void spi_set_slave_mode(Spi* p_spi) { p_spi->SPI_MR &= ~SPI_MR_MSTR; }
void spi_set_fixed_peripheral_select(Spi* p_spi) { p_spi->SPI_MR &= ~SPI_MR_PS; }
void spi_set_variable_peripheral_select(Spi* p_spi) { p_spi->SPI_MR |= SPI_MR_PS; }
void spi_enable_peripheral_select_decode(Spi* p_spi) { p_spi->SPI_MR |= SPI_MR_PCSDEC; }
void spi_disable_peripheral_select_decode(Spi* p_spi) { p_spi->SPI_MR &= ~SPI_MR_PCSDEC; }
// The register bit disables detection, so enabling clears it, the reverse of most setters here.
void spi_enable_mode_fault_detect(Spi* p_spi) { p_spi->SPI_MR &= ~SPI_MR_MODFDIS; }
void spi_disable_mode_fault_detect(Spi* p_spi) { p_spi->SPI_MR |= SPI_MR_MODFDIS; }
void spi_enable_tx_on_rx_empty(Spi* p_spi) { p_spi->SPI_MR |= SPI_MR_WDRBT; }
void spi_disable_tx_on_rx_empty(Spi* p_spi) { p_spi->SPI_MR &= ~SPI_MR_WDRBT; }
void spi_enable_loopback(Spi* p_spi) { p_spi->SPI_MR |= SPI_MR_LLB; }
void spi_disable_loopback(Spi* p_spi) { p_spi->SPI_MR &= ~SPI_MR_LLB; }

void spi_set_peripheral_chip_select_value(Spi* p_spi, uint32_t ul_value) {
  // This select counts in fixed mode; in variable mode each transmitted word carries its own, as
  // spi_write shows.
  p_spi->SPI_MR = (p_spi->SPI_MR & ~SPI_MR_PCS_Msk) | SPI_MR_PCS(ul_value);
}

void spi_set_delay_between_chip_select(Spi* p_spi, uint32_t ul_delay) {
  p_spi->SPI_MR = (p_spi->SPI_MR & ~SPI_MR_DLYBCS_Msk) | SPI_MR_DLYBCS(ul_delay);
}

void spi_set_clock_polarity(Spi* p_spi, uint32_t ul_pcs_ch, uint32_t ul_polarity) {
  update_csr(p_spi, ul_pcs_ch, SPI_CSR_CPOL, ul_polarity != 0 ? SPI_CSR_CPOL : 0u);
}

void spi_set_clock_phase(Spi* p_spi, uint32_t ul_pcs_ch, uint32_t ul_phase) {
  // NCPHA has the opposite sense to the usual CPHA and the argument is not inverted, so standard
  // SPI mode 0 needs polarity 0 and phase 1.
  update_csr(p_spi, ul_pcs_ch, SPI_CSR_NCPHA, ul_phase != 0 ? SPI_CSR_NCPHA : 0u);
}

void spi_configure_cs_behavior(Spi* p_spi, uint32_t ul_pcs_ch, uint32_t ul_cs_behavior) {
  update_csr(p_spi, ul_pcs_ch, SPI_CSR_CSAAT | SPI_CSR_CSNAAT, ul_cs_behavior);
}

void spi_set_bits_per_transfer(Spi* p_spi, uint32_t ul_pcs_ch, uint32_t ul_bits) {
  // The value is masked but not shifted, so it must be a field value already in position, not a
  // plain bit count.
  update_csr(p_spi, ul_pcs_ch, SPI_CSR_BITS_Msk, ul_bits);
}

void spi_set_transfer_delay(Spi* p_spi, uint32_t ul_pcs_ch, uint8_t uc_dlybs, uint8_t uc_dlybct) {
  update_csr(p_spi, ul_pcs_ch, SPI_CSR_DLYBS_Msk | SPI_CSR_DLYBCT_Msk,
             SPI_CSR_DLYBS(uc_dlybs) | SPI_CSR_DLYBCT(uc_dlybct));
}

int16_t spi_calc_baudrate_div(const uint32_t baudrate, uint32_t mck) {
  if (baudrate == 0) {
    return -1;
  }
  // Rounds up so that the bus never runs faster than asked: 7 MHz from 120 MHz gives 18, or about
  // 6.67 MHz. The 64-bit sum cannot overflow.
  const uint64_t divider = (static_cast<uint64_t>(mck) + baudrate - 1) / baudrate;
  // A divider of 0 arises only when mck is 0. Callers need to check for -1 before passing the
  // result on, because as a uint8_t it would turn into 255.
  if (divider < 1 || divider > kLargestDivider) {
    return -1;
  }
  return static_cast<int16_t>(divider);
}

int16_t spi_set_baudrate_div(Spi* p_spi, uint32_t ul_pcs_ch, uint8_t uc_baudrate_divider) {
  // A bad chip select is reported here, whereas update_csr would ignore it silently.
  if (uc_baudrate_divider == 0 || !valid(ul_pcs_ch)) {
    return -1;
  }
  update_csr(p_spi, ul_pcs_ch, SPI_CSR_SCBR_Msk, SPI_CSR_SCBR(uc_baudrate_divider));
  return 0;
}

uint32_t spi_read_status(Spi* p_spi) { return p_spi->SPI_SR; }
void spi_enable_interrupt(Spi* p_spi, uint32_t ul_sources) { p_spi->SPI_IER = ul_sources; }
void spi_disable_interrupt(Spi* p_spi, uint32_t ul_sources) { p_spi->SPI_IDR = ul_sources; }
uint32_t spi_read_interrupt_mask(Spi* p_spi) { return p_spi->SPI_IMR; }

uint32_t spi_is_tx_empty(Spi* p_spi) { return (p_spi->SPI_SR & SPI_SR_TXEMPTY) != 0; }
uint32_t spi_is_tx_ready(Spi* p_spi) { return (p_spi->SPI_SR & SPI_SR_TDRE) != 0; }
uint32_t spi_is_rx_ready(Spi* p_spi) {
  // Also requires the transmitter to be drained, so it is true only once the exchange has
  // finished; spi_is_rx_full looks at the received word alone.
  return (p_spi->SPI_SR & (SPI_SR_RDRF | SPI_SR_TXEMPTY)) == (SPI_SR_RDRF | SPI_SR_TXEMPTY);
}
uint32_t spi_is_rx_full(Spi* p_spi) { return (p_spi->SPI_SR & SPI_SR_RDRF) != 0; }

void spi_put(Spi* p_spi, uint16_t data) { p_spi->SPI_TDR = SPI_TDR_TD(data); }
uint16_t spi_get(Spi* p_spi) { return static_cast<uint16_t>(p_spi->SPI_RDR & SPI_RDR_RD_Msk); }

spi_status_t spi_write(Spi* p_spi, uint16_t us_data, uint8_t uc_pcs, uint8_t uc_last) {
  // On a timeout nothing has been written, so the caller can send the same word again.
  if (!poll_until([p_spi] { return spi_is_tx_ready(p_spi) != 0; }, kSerialReadyPolls)) {
    return SPI_ERROR_TIMEOUT;
  }
  uint32_t value = SPI_TDR_TD(us_data);
  // In fixed select mode uc_pcs and uc_last are ignored.
  if (p_spi->SPI_MR & SPI_MR_PS) {
    value |= SPI_TDR_PCS(uc_pcs);
    if (uc_last != 0) {
      value |= SPI_TDR_LASTXFER;
    }
  }
  p_spi->SPI_TDR = value;
  return SPI_OK;
}

spi_status_t spi_read(Spi* p_spi, uint16_t* us_data, uint8_t* p_pcs) {
  if (!poll_until([p_spi] { return spi_is_rx_full(p_spi) != 0; }, kSerialReadyPolls)) {
    return SPI_ERROR_TIMEOUT;
  }
  // Reading SPI_RDR clears the receive flag, so one read supplies both the data and the chip
  // select of the same word.
  const uint32_t value = p_spi->SPI_RDR;
  *us_data = static_cast<uint16_t>(value & SPI_RDR_RD_Msk);
  if (p_pcs != nullptr) {
    *p_pcs = static_cast<uint8_t>((value & SPI_RDR_PCS_Msk) >> SPI_RDR_PCS_Pos);
  }
  return SPI_OK;
}

// The result is what the pdc_* calls take. The offset is added to an integer, so it counts bytes.
Pdc* spi_get_pdc_base(Spi* p_spi) {
  // The PDC block follows the controller's registers at offset 0x100; the pointer is formed
  // from the base address, never from a register member.
  return reinterpret_cast<Pdc*>(reinterpret_cast<uintptr_t>(p_spi) + 0x100u);
}
