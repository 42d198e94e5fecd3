// Without an EEPROM on the bus the record write is never acknowledged: programming never
// finishes, the purple slot never lights, and streaming goes on as before.
#include "main.h"
#include "tavrin_scenario.h"

namespace tavrin_scenario {
namespace {

class EepromRemoved : public TavrinScenario {};

TEST_F(EepromRemoved, ProgrammingNeverFinishesPurpleNeverLightsStreamingGoesOn) {
  vboards::TavrinSettings settings;
  settings.eeprom_on_bus = false;
  boot(settings);
  for (double t = 0.05; t <= 3.05; t += 0.05) {
    run_until_s(t);
    ASSERT_EQ(g_eeprom_write_not_done, 1u) << "at " << t << " s";
  }
  EXPECT_TRUE(led_spans(kPurple).empty());
  EXPECT_EQ(led_spans(kCyan).size(), 3u);
  EXPECT_EQ(board().eeprom().write_cycles(), 0u);
  // The firmware kept restarting the first byte, and nobody acknowledged it.
  ASSERT_GT(eeprom_transfers().size(), 100u);
  for (const vchip::I2cTransfer& t : eeprom_transfers()) {
    ASSERT_TRUE(t.not_acknowledged);
    ASSERT_FALSE(t.read);
  }
  EXPECT_TRUE(eeprom_writes().empty());

  ASSERT_GE(frames.size(), 600u);
  for (size_t k = 2; k < frames.size(); ++k) {
    EXPECT_NEAR(seconds(frames[k].first_byte_cycles - frames[k - 1].first_byte_cycles), 5e-3, 5e-6)
        << "frame " << k;
  }
}

}  // namespace
}  // namespace tavrin_scenario
