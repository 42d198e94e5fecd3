// The joint board's build of e70_eeprom: once the record is written, the write step keeps
// its position and returns 0 at every later call, like the other record operations.
#include <gtest/gtest.h>

#include <array>

#include "eeprom_bus_fixture.h"

namespace {

using eeprom_test::EepromBus;

TEST_F(EepromBus, FinishedRecordWriteStaysFinished) {
  e70_eeprom_init();
  std::array<uint8_t, 136> record{};
  for (unsigned i = 0; i < 132; ++i) record[i] = static_cast<uint8_t>(i);
  e70_eeprom_create_checksum(record.data(), 136, 132);
  // The joint board steps the write once every 5 ms.
  const int steps =
      step_until_done([&] { return e70_eeprom_write_struct(record.data(), 136); }, 5000.0, 1000);
  ASSERT_GT(steps, 0);
  run_for_ms(6);
  for (unsigned i = 0; i < 136; ++i) EXPECT_EQ(eeprom.byte_at(i), record[i]) << i;
  // At 5 ms per step each byte is complete at its second step: no refused attempts.
  EXPECT_EQ(steps, 2 * 136 + 1);
  EXPECT_EQ(chip.twihs0().not_acknowledged_transfers(), 0u);

  const uint64_t bus_transfers = chip.twihs0().transfers();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(e70_eeprom_write_struct(record.data(), 136), 0);
    run_for_ms(5);
  }
  EXPECT_EQ(chip.twihs0().transfers(), bus_transfers);
}

}  // namespace
