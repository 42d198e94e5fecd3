// A virtual SAM E70Q21 with the models its firmware uses.
#pragma once

#include <array>

#include "afec.h"
#include "chip.h"
#include "dacc.h"
#include "gmac.h"
#include "pio.h"
#include "pmc.h"
#include "pwm.h"
#include "qspi.h"
#include "system_blocks.h"
#include "system_control.h"
#include "tc.h"
#include "twihs.h"
#include "uart.h"
#include "usart.h"
#include "wdt.h"
#include "xdmac.h"

namespace vchip {

// Gives typed access to the models that the constructor adds to the Chip base. The pointers are
// set once, during construction, and the accessors dereference them without a check.
class Same70 : public Chip {
 public:
  static constexpr uint64_t kMckHz = 150000000;
  static constexpr uint64_t kCrystalHz = 12000000;

  Same70();

  Pmc& pmc() { return *pmc_; }
  // port is an upper-case letter from 'A' to 'E'; 'C' gives index 2.
  Pio& pio(char port) { return *pio_[static_cast<unsigned>(port - 'A')]; }
  Wdt& wdt() { return *wdt_; }
  Gmac& gmac() { return *gmac_; }
  SystemControlSpace& scs() { return *scs_; }
  Xdmac& xdmac() { return *xdmac_; }
  Uart& uart0() { return *uart0_; }
  // index is 0 to 2, the size of usart_.
  Usart& usart(unsigned index) { return *usart_[index]; }
  Afec& afec0() { return *afec0_; }
  Qspi& qspi() { return *qspi_; }
  Twihs& twihs0() { return *twihs0_; }

  // Timer/counter blocks TC0..TC3 (channels 0..11), PWM0/PWM1, the DAC.
  Tc& tc(unsigned block) { return *tc_[block]; }
  // index is 0 for PWM0 or 1 for PWM1.
  Pwm& pwm(unsigned index) { return *pwm_[index]; }
  Dacc& dacc() { return *dacc_; }

  // Static so that the constructor can pass the result to Chip before the members below exist.
  static ChipDescription description();

 private:
  Pmc* pmc_;
  std::array<Pio*, 5> pio_;
  Wdt* wdt_;
  Gmac* gmac_;
  SystemControlSpace* scs_;
  Xdmac* xdmac_;
  Uart* uart0_;
  std::array<Usart*, 3> usart_;
  Afec* afec0_;
  Qspi* qspi_;
  Twihs* twihs0_;
  std::array<Tc*, 4> tc_;
  std::array<Pwm*, 2> pwm_;
  Dacc* dacc_;
};

}  // namespace vchip
