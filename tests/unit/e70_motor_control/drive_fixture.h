// Fixtures for the motor-core tests: a virtual chip with the motor's PWM channels 1..3
// running centre-aligned at the image's period (as the application's start-up sets them),
// so that the duty values the core writes to the update registers are read back from
// the PWM model once the next period has started, and the low-side pins of port C.
//
//   PelorinDrive: the SAM E70 (PWM0 at 25 kHz, ports A, C, D clocked).
//   BrevantDrive: a SAM4E bus with its PWM controller (30 kHz) and port C, the only
//                peripherals the core touches in that image.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "board_fixture.h"  // also the virtual chip's models (same70.h)

namespace mc_test {

using PhaseRegisters = std::array<uint32_t, 3>;  // duty-register values of phases A, B, C

// Puts channels 1..3 of `pwm` into the motor's mode and starts them.
void start_phase_channels(vchip::Pwm& pwm, uint32_t clock_a_divider);
// The duty registers of channels 1..3 in force now.
PhaseRegisters phase_registers(const vchip::Pwm& pwm);
// PC1..PC3 as port C's output data (bits 1..3).
uint32_t low_side_of(const vchip::Pio& port);

class PelorinDrive : public vchip_test::Same70Test {
 protected:
  PelorinDrive();
  // Lets the next PWM period start (the update registers take effect) and reads them.
  PhaseRegisters registers_after_period();
  // The low-side enable pins PC1..PC3 as the port drives them (bit 1..3 set = high).
  uint32_t low_side_pins() { return low_side_of(chip.pio('C')); }

  vchip::Pwm& pwm() { return chip.pwm(0); }
};

class BrevantDrive : public ::testing::Test {
 public:
  static constexpr uint64_t kMckHz = 120000000;

 protected:
  BrevantDrive();
  ~BrevantDrive() override;
  PhaseRegisters registers_after_period();
  uint32_t low_side_pins() const { return low_side_of(pioc); }

  vchip::Chip chip;
  vchip::Pwm& pwm;
  vchip::Pio& pioc;
};

}  // namespace mc_test
