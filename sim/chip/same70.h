// A virtual SAM E70Q21 with the models its firmware uses.
#pragma once

#include <array>

#include "chip.h"
#include "gmac.h"
#include "pio.h"
#include "pmc.h"
#include "system_blocks.h"
#include "system_control.h"
#include "uart.h"
#include "usart.h"
#include "wdt.h"
#include "xdmac.h"

namespace vchip {

class Same70 : public Chip {
 public:
  static constexpr uint64_t kMckHz = 150000000;
  static constexpr uint64_t kCrystalHz = 12000000;

  Same70();

  Pmc& pmc() { return *pmc_; }
  Pio& pio(char port) { return *pio_[static_cast<unsigned>(port - 'A')]; }
  Wdt& wdt() { return *wdt_; }
  Gmac& gmac() { return *gmac_; }
  SystemControlSpace& scs() { return *scs_; }
  Xdmac& xdmac() { return *xdmac_; }
  Uart& uart0() { return *uart0_; }
  Usart& usart(unsigned index) { return *usart_[index]; }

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
};

}  // namespace vchip
