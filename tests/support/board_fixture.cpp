/*
 * Binds the virtual chip to the firmware for a fixture's life and converts durations to cycles to
 * run.
 */
#include "board_fixture.h"

#include "host_binding.h"

namespace vchip_test {

Same70Test::Same70Test() { platform_host::bind(chip); }

Same70Test::~Same70Test() { platform_host::unbind(); }

void Same70Test::run_for_us(double microseconds) {
  chip.run_for(chip.cycles_from_seconds(microseconds * 1e-6));
}

void Same70Test::run_for_ms(double milliseconds) {
  chip.run_for(chip.cycles_from_seconds(milliseconds * 1e-3));
}

void Same70Test::enable_peripheral_clock(unsigned id) {
  // IDs from 32 use the second register: 37 sets bit 5 at 0x100.
  const uint32_t offset = id < 32 ? 0x10u : 0x100u;
  chip.pmc().write(offset, 1u << (id % 32), 4);
}

}  // namespace vchip_test
