// In the joint board's build the module gives PA9 (URXD0) and PA10 (UTXD0) to peripheral A
// and leaves PIOA write-protected again.
#include <gtest/gtest.h>

#include "serial_io_fixture.h"

namespace serial_io_test {
namespace {

TEST_F(SerialIoTest, UartConfigGivesPa9AndPa10ToPeripheralAAndRestoresProtection) {
  EXPECT_FALSE(chip.pio('A').write_protected());
  e70_io_uart_0_config();
  for (unsigned pin : {9u, 10u}) {
    EXPECT_FALSE(chip.pio('A').pio_controlled(pin)) << "PA" << pin;
    EXPECT_EQ(chip.pio('A').peripheral_function(pin), 0u) << "PA" << pin << " function A";
  }
  EXPECT_TRUE(chip.pio('A').pio_controlled(8)) << "no other pin changes";
  EXPECT_TRUE(chip.pio('A').write_protected());
}

}  // namespace
}  // namespace serial_io_test
