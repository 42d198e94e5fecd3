/*
 * Builds the SAM E70 the same way for every block: Chip first receives the description, then the
 * constructor adds each peripheral model at its base address and keeps a pointer to those that
 * have an accessor. Several models are wired to earlier ones. The UART and QSPI take the Xdmac,
 * and the QSPI and TWIHS0 take port A, so those two must be added first.
 */
#include "same70.h"

namespace vchip {

// Needs no object, so it can run while the Chip base is still being built.
ChipDescription Same70::description() {
  ChipDescription d;
  d.name = "SAM E70";
  d.mck_hz = kMckHz;
  d.interrupt_count = 74;
  d.priority_bits = 3;
  // Entry n names the handler of interrupt n, and the 74 entries match interrupt_count. For
  // example QSPI_Handler is entry 43, the id passed to Qspi below.
  d.irq_names = {
      "SUPC_Handler",   "RSTC_Handler",   "RTC_Handler",    "RTT_Handler",    "WDT_Handler",
      "PMC_Handler",    "EFC_Handler",    "UART0_Handler",  "UART1_Handler",  "SMC",
      "PIOA_Handler",   "PIOB_Handler",   "PIOC_Handler",   "USART0_Handler", "USART1_Handler",
      "USART2_Handler", "PIOD_Handler",   "PIOE_Handler",   "HSMCI_Handler",  "TWIHS0_Handler",
      "TWIHS1_Handler", "SPI0_Handler",   "SSC_Handler",    "TC0_Handler",    "TC1_Handler",
      "TC2_Handler",    "TC3_Handler",    "TC4_Handler",    "TC5_Handler",    "AFEC0_Handler",
      "DACC_Handler",   "PWM0_Handler",   "ICM_Handler",    "ACC_Handler",    "USBHS_Handler",
      "MCAN0_INT0_Handler", "MCAN0_INT1_Handler", "MCAN1_INT0_Handler", "MCAN1_INT1_Handler",
      "GMAC_Handler",   "AFEC1_Handler",  "TWIHS2_Handler", "SPI1_Handler",   "QSPI_Handler",
      "UART2_Handler",  "UART3_Handler",  "UART4_Handler",  "TC6_Handler",    "TC7_Handler",
      "TC8_Handler",    "TC9_Handler",    "TC10_Handler",   "TC11_Handler",   "",
      "",               "",               "AES_Handler",    "TRNG_Handler",   "XDMAC_Handler",
      "ISI_Handler",    "PWM1_Handler",   "FPU_Handler",    "SDRAMC_Handler", "RSWDT_Handler",
      "CCW_Handler",    "CCF_Handler",    "GMAC_Q1_Handler", "GMAC_Q2_Handler", "IXC_Handler",
      "I2SC0_Handler",  "I2SC1_Handler",  "GMAC_Q3_Handler", "GMAC_Q4_Handler", "GMAC_Q5_Handler"};
  return d;
}

Same70::Same70() : Chip(description()) {
  scs_ = &add<SystemControlSpace>();
  pmc_ = &add<Pmc>(0x400E0600u, 8u, kCrystalHz);
  set_pmc(pmc_);
  const uint32_t pio_bases[5] = {0x400E0E00u, 0x400E1000u, 0x400E1200u, 0x400E1400u, 0x400E1600u};
  // Unlike the base addresses, the ids are not evenly spaced: ports A to C have 10 to 12, but D
  // and E have 16 and 17, so they need a table.
  const unsigned pio_ids[5] = {10, 11, 12, 16, 17};
  for (unsigned i = 0; i < 5; ++i)
    pio_[i] = &add<Pio>(static_cast<char>('A' + i), pio_bases[i], pio_ids[i]);
  wdt_ = &add<Wdt>(0x400E1850u, 4u);
  gmac_ = &add<Gmac>(0x40050000u, 39u);
  // The references to these three are dropped, as the class offers no accessor for them.
  add<Efc>(0x400E0C00u);
  add<Supc>(0x400E1810u);
  add<Rstc>(0x400E1800u);
  // Must come before the UART and QSPI, which copy the pointer value held in xdmac_ at their own
  // construction.
  xdmac_ = &add<Xdmac>(0x40078000u, 58u, 58u);
  uart0_ = &add<Uart>("UART0", 0x400E0800u, 7u, xdmac_, 20u, 21u);
  usart_ = {&add<Usart>(0u, 0x40024000u, 13u), &add<Usart>(1u, 0x40028000u, 14u),
            &add<Usart>(2u, 0x4002C000u, 15u)};
  afec0_ = &add<Afec>("AFEC0", 0x4003C000u, 29u);
  qspi_ = &add<Qspi>(0x4007C000u, 43u, xdmac_, pio_[0]);
  twihs0_ = &add<Twihs>("TWIHS0", 0x40018000u, 19u, pio_[0]);
  // Ids jump between blocks 1 and 2: channels 0 to 5 use 23 to 28, channels 6 to 11 use 47 to 52.
  tc_ = {&add<Tc>("TC0", 0x4000C000u, std::array<unsigned, 3>{23u, 24u, 25u}),
         &add<Tc>("TC1", 0x40010000u, std::array<unsigned, 3>{26u, 27u, 28u}),
         &add<Tc>("TC2", 0x40014000u, std::array<unsigned, 3>{47u, 48u, 49u}),
         &add<Tc>("TC3", 0x40054000u, std::array<unsigned, 3>{50u, 51u, 52u})};
  pwm_ = {&add<Pwm>("PWM0", 0x40020000u, 31u), &add<Pwm>("PWM1", 0x4005C000u, 60u)};
  dacc_ = &add<Dacc>(0x40040000u, 30u);
}

}  // namespace vchip
