/*
 * Builds the SAM4E out of separate peripheral models. description() supplies the chip-wide facts,
 * and the constructor passes them to Chip before it adds the models one by one, with their base
 * addresses, interrupt ids and options. The references returned by add are kept as pointers where
 * the class has an accessor for the block. Order matters where one model takes another: port A has
 * to exist before the SPI that checks its pins.
 */
#include "sam4e.h"

namespace vchip {

// Static and returned by value, because the constructor calls it to build the Chip base, before
// any member of Sam4e exists.
ChipDescription Sam4e::description() {
  ChipDescription d;
  d.name = "SAM4E";
  d.mck_hz = kMckHz;
  d.interrupt_count = 47;
  d.priority_bits = 4;
  // The position in this list is the interrupt id: SPI_Handler is entry 19, the id the constructor
  // gives to Spi. Dropping or inserting an entry would shift every later name.
  d.irq_names = {"SUPC_Handler",
                 "RSTC_Handler",
                 "RTC_Handler",
                 "RTT_Handler",
                 "WDT_Handler",
                 "PMC_Handler",
                 "EFC_Handler",
                 "UART0_Handler",
                 "SMC_Handler",
                 "PIOA_Handler",
                 "PIOB_Handler",
                 "PIOC_Handler",
                 "PIOD_Handler",
                 "PIOE_Handler",
                 "USART0_Handler",
                 "USART1_Handler",
                 "HSMCI_Handler",
                 "TWI0_Handler",
                 "TWI1_Handler",
                 "SPI_Handler",
                 "DMAC_Handler",
                 "TC0_Handler",
                 "TC1_Handler",
                 "TC2_Handler",
                 "TC3_Handler",
                 "TC4_Handler",
                 "TC5_Handler",
                 "TC6_Handler",
                 "TC7_Handler",
                 "TC8_Handler",
                 "AFEC0_Handler",
                 "AFEC1_Handler",
                 "DACC_Handler",
                 "ACC_Handler",
                 "FPU_Handler",
                 "UDP_Handler",
                 "PWM_Handler",
                 "CAN0_Handler",
                 "CAN1_Handler",
                 "AES_Handler",
                 "",
                 "",
                 "",
                 "",
                 "GMAC_Handler",
                 "UART1_Handler",
                 ""};
  return d;
}

Sam4e::Sam4e() : Chip(description()) {
  scs_ = &add<SystemControlSpace>();
  pmc_ = &add<Pmc>(0x400E0400u, 3u, kCrystalHz);
  set_pmc(pmc_);
  const uint32_t pio_bases[5] = {0x400E0E00u, 0x400E1000u, 0x400E1200u, 0x400E1400u, 0x400E1600u};
  // Ids run on from 9 without a gap here, so i = 2 gives port C at 0x400E1200 with id 11, the
  // position of PIOC_Handler.
  for (unsigned i = 0; i < 5; ++i)
    pio_[i] = &add<Pio>(static_cast<char>('A' + i), pio_bases[i], 9u + i);
  wdt_ = &add<Wdt>(0x400E1850u, 4u);
  add<Efc>(0x400E0A00u);
  add<Supc>(0x400E1810u);
  add<Rstc>(0x400E1800u);
  UartOptions uart_options;
  uart_options.pdc = true;
  uart_options.write_protection = false;
  // The null pointer stands where the SAM E70 passes its Xdmac; the options select the PDC
  // instead.
  uart0_ = &add<Uart>("UART0", 0x400E0600u, 7u, nullptr, 0u, 0u, uart_options);
  usart_ = {&add<Usart>(0u, 0x400A0000u, 14u), &add<Usart>(1u, 0x400A4000u, 15u)};
  // pio_[0] is port A. Above the loop that fills pio_, this would pass an unset pointer.
  spi_ = &add<Spi>(0x40088000u, 19u, pio_[0]);
  AfecOptions afec_options;
  afec_options.calibration = true;
  afec0_ = &add<Afec>("AFEC0", 0x400B0000u, 30u, afec_options);
  TcOptions tc_options;
  tc_options.counter_bits = 32;
  tc_options.timer_clock1_is_pck6 = false;
  // Each block takes one id per channel: block 1 has 24 to 26, the entries TC3_Handler to
  // TC5_Handler.
  tc_ = {&add<Tc>("TC0", 0x40090000u, std::array<unsigned, 3>{21u, 22u, 23u}, tc_options),
         &add<Tc>("TC1", 0x40094000u, std::array<unsigned, 3>{24u, 25u, 26u}, tc_options),
         &add<Tc>("TC2", 0x40098000u, std::array<unsigned, 3>{27u, 28u, 29u}, tc_options)};
  PwmOptions pwm_options;
  pwm_options.sam4e_layout = true;
  pwm_ = &add<Pwm>("PWM", 0x40000000u, 36u, pwm_options);
  dacc_ = &add<DaccSam4e>(0x400B8000u, 32u);
  can_ = {&add<Can>("CAN0", 0x40010000u, 37u), &add<Can>("CAN1", 0x40014000u, 38u)};
}

}  // namespace vchip
