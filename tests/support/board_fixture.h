// Fixtures for tests that run firmware code on a virtual chip.
//
// The chip is bound to this process's firmware for the life of the fixture.  Tests call
// module functions directly (thread level); interrupts are taken nested at register
// accesses and while run_for advances time.  Firmware state lives in globals, so each
// test case runs in a process of its own (ctest runs them one by one).
#pragma once

#include <gtest/gtest.h>

#include "same70.h"

namespace vchip_test {

class Same70Test : public ::testing::Test {
 protected:
  Same70Test();
  ~Same70Test() override;

  void run_for_us(double microseconds);
  void run_for_ms(double milliseconds);
  double now_seconds() const { return chip.seconds_from_cycles(chip.now()); }
  // Turns a peripheral's clock on through the PMC, as start-up code would.
  void enable_peripheral_clock(unsigned id);

  vchip::Same70 chip;
};

}  // namespace vchip_test
