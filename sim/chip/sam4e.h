// A virtual SAM4E (ATSAM4E16E) with the models its firmware uses: the SAM E70 models where
// the block is the same IP (PMC, PIO, WDT, TC with 32-bit counters, PWM, UART, USART,
// AFEC), configured with the SAM4E's addresses, ids and options, and the SAM4E's own SPI
// with its PDC, DACC and CAN.
#pragma once

#include <array>

#include "afec.h"
#include "can.h"
#include "chip.h"
#include "dacc_sam4e.h"
#include "pio.h"
#include "pmc.h"
#include "pwm.h"
#include "spi.h"
#include "system_blocks.h"
#include "system_control.h"
#include "tc.h"
#include "uart.h"
#include "usart.h"
#include "wdt.h"

namespace vchip {

class Sam4e : public Chip {
 public:
  static constexpr uint64_t kMckHz = 120000000;
  static constexpr uint64_t kCrystalHz = 12000000;

  Sam4e();

  Pmc& pmc() { return *pmc_; }
  Pio& pio(char port) { return *pio_[static_cast<unsigned>(port - 'A')]; }
  Wdt& wdt() { return *wdt_; }
  SystemControlSpace& scs() { return *scs_; }
  Uart& uart0() { return *uart0_; }
  Usart& usart(unsigned index) { return *usart_[index]; }
  Spi& spi() { return *spi_; }
  Afec& afec0() { return *afec0_; }
  // Timer/counter blocks TC0..TC2 (channels TC0..TC8), the PWM controller, the DAC, CAN.
  Tc& tc(unsigned block) { return *tc_[block]; }
  Pwm& pwm() { return *pwm_; }
  DaccSam4e& dacc() { return *dacc_; }
  Can& can(unsigned index) { return *can_[index]; }

  static ChipDescription description();

 private:
  Pmc* pmc_;
  std::array<Pio*, 5> pio_;
  Wdt* wdt_;
  SystemControlSpace* scs_;
  Uart* uart0_;
  std::array<Usart*, 2> usart_;
  Spi* spi_;
  Afec* afec0_;
  std::array<Tc*, 3> tc_;
  Pwm* pwm_;
  DaccSam4e* dacc_;
  std::array<Can*, 2> can_;
};

}  // namespace vchip
