// A virtual SAM E70 with the 256-byte EEPROM on TWIHS0 at 0x50, every bus transfer logged.
#pragma once

#include <vector>

#include "board_fixture.h"
#include "e70_eeprom.h"
#include "eeprom24.h"

namespace eeprom_test {

class EepromBus : public vchip_test::Same70Test {
 protected:
  EepromBus() : eeprom(chip, chip.twihs0()) {
    chip.twihs0().on_transfer([this](const vchip::I2cTransfer& t) { transfers.push_back(t); });
  }

  // Calls a record step every `period_us` until it returns 0, at most `max_steps` times;
  // returns the number of calls.  Each call must return without waiting on the bus.
  template <typename Step>
  int step_until_done(Step step, double period_us, int max_steps) {
    for (int calls = 1; calls <= max_steps; ++calls) {
      const vchip::Cycles before = chip.now();
      const uint8_t result = step();
      EXPECT_LT(chip.seconds_from_cycles(chip.now() - before), 20e-6) << "a step waited";
      if (result == 0) return calls;
      run_for_us(period_us);
    }
    return -1;
  }

  vparts::Eeprom24 eeprom;
  std::vector<vchip::I2cTransfer> transfers;
};

}  // namespace eeprom_test
