// The DAC model: the motor controller's trigger-mode set-up of channel 1 (converted on
// the rising edge of the DATRG line), the FIFO and TXRDY, free-running conversion and
// write protection.
#include <vector>

#include "model_test.h"

namespace vchip_models_test {
namespace {

using vchip::Cycles;

// In both masks the bit belongs to channel 1, the only channel these tests enable.
constexpr uint32_t kTxrdy1 = 1u << 1, kEoc1 = 1u << 5;

class DaccModel : public ModelTest {
 protected:
  DaccModel() { clock_on(30); }
  // Reading has a side effect: it clears EOC1, so a test that needs the flag twice must keep the
  // value of one read.
  uint32_t isr() { return rd(kDaccBase + kDaccIsr); }
  // As the motor controller's start-up: trigger mode on both channels, prescaler 13,
  // channel 1 on, under lifted write protection.
  void configure(uint32_t trigr) {
    // The key fills the upper 24 bits and bit 0 switches protection, so this write must come
    // before the mode, trigger, channel and analogue control writes below. The last write sets bit
    // 0 again; the data and interrupt enable registers stay writable after it.
    wr(kDaccBase + kDaccWpmr, 0x44414300u);
    wr(kDaccBase + kDaccCr, 1u);
    wr(kDaccBase + kDaccMr, 0x0D000000u);
    // With 3 a written code waits for trigger_edge(); with 0 channel 1 converts as soon as it has
    // data.
    wr(kDaccBase + kDaccTrigr, trigr);
    wr(kDaccBase + kDaccCher, 1u << 1);
    wr(kDaccBase + kDaccAcr, 0xCu);
    wr(kDaccBase + kDaccWpmr, 0x44414301u);
  }
};

TEST_F(DaccModel, TriggerModeConvertsOnTheDatrgEdgeAndSetsEoc1) {
  configure(3u);
  vchip::Dacc& dacc = chip.dacc();
  std::vector<Cycles> changes;
  dacc.on_output_change([&](unsigned channel, uint16_t code, Cycles when) {
    EXPECT_EQ(channel, 1u);
    EXPECT_EQ(code, 2072u);
    changes.push_back(when);
  });
  wr(kDaccBase + kDaccIer, kEoc1);
  wr(kDaccBase + kDaccCdr1, 2072u);
  run_us(50);
  EXPECT_EQ(dacc.output_code(1), 0u) << "held until the trigger";
  EXPECT_EQ(isr() & (kEoc1 | kTxrdy1), kTxrdy1);

  dacc.trigger_edge();
  const Cycles triggered_at = chip.now();
  // Prescaler 13 divides by 13 + 2 = 15, so a conversion takes 12 x 15 = 180 cycles. The two runs
  // below stop at cycles 179 and 180 to pin the exact moment.
  EXPECT_EQ(dacc.conversion_cycles(), 12u * 15u);  // 12 DAC clocks of MCK / 15
  run_until(triggered_at + dacc.conversion_cycles() - 1);
  EXPECT_EQ(dacc.output_code(1), 0u);
  EXPECT_FALSE(chip.nvic().line(30));
  run_until(triggered_at + dacc.conversion_cycles());
  EXPECT_EQ(dacc.output_code(1), 2072u);
  EXPECT_TRUE(chip.nvic().line(30));
  EXPECT_EQ(changes, std::vector<Cycles>{triggered_at + dacc.conversion_cycles()});
  EXPECT_EQ(isr() & kEoc1, kEoc1);
  EXPECT_EQ(isr() & kEoc1, 0u) << "reading DACC_ISR clears EOC1";
  EXPECT_FALSE(chip.nvic().line(30));
  // Another trigger with nothing written converts nothing.
  dacc.trigger_edge();
  run_us(5);
  EXPECT_EQ(isr() & kEoc1, 0u);
  // The FIFO was empty at the second edge, so the count stays at the one real conversion.
  EXPECT_EQ(dacc.conversions(1), 1u);
}

TEST_F(DaccModel, FullFifoClearsTxrdyAndAFurtherWriteStopsTheRun) {
  configure(3u);
  for (uint32_t code : {100u, 200u, 300u}) wr(kDaccBase + kDaccCdr1, code);
  EXPECT_EQ(isr() & kTxrdy1, kTxrdy1);
  // The FIFO holds four codes: TXRDY1 survives three writes, falls with the fourth, and a fifth
  // stops the run.
  wr(kDaccBase + kDaccCdr1, 400u);
  EXPECT_EQ(isr() & kTxrdy1, 0u);
  const std::string message = stop_message_of([&] { wr(kDaccBase + kDaccCdr1, 500u); });
  EXPECT_NE(message.find("FIFO is full"), std::string::npos) << message;
  // Each trigger converts the oldest entry.
  for (uint32_t code : {100u, 200u}) {
    chip.dacc().trigger_edge();
    // The wait must outlast one 180-cycle conversion, or the output would still show the previous
    // code.
    run_us(2);
    EXPECT_EQ(chip.dacc().output_code(1), code);
  }
  EXPECT_EQ(isr() & kTxrdy1, kTxrdy1);
}

TEST_F(DaccModel, FreeRunningChannelConvertsEachWriteInTurn) {
  configure(0u);
  wr(kDaccBase + kDaccCdr1, 1000u);
  // Taken between the writes, since the first code starts converting at once while the second
  // waits: 1000 is out after 180 cycles, 3000 after 360.
  const Cycles written_at = chip.now();
  wr(kDaccBase + kDaccCdr1, 3000u);
  run_until(written_at + chip.dacc().conversion_cycles());
  EXPECT_EQ(chip.dacc().output_code(1), 1000u);
  run_until(written_at + 2 * chip.dacc().conversion_cycles());
  EXPECT_EQ(chip.dacc().output_code(1), 3000u);
}

TEST_F(DaccModel, WriteProtectionCoversModeTriggerAndChannelRegisters) {
  configure(3u);
  for (uint32_t offset : {kDaccMr, kDaccTrigr, kDaccCher, kDaccAcr}) {
    const std::string message = stop_message_of([&] { wr(kDaccBase + offset, 0); });
    EXPECT_NE(message.find("write-protected"), std::string::npos) << message;
  }
  // An empty message means the run was not stopped: codes can be written while protection is on.
  EXPECT_EQ(stop_message_of([&] { wr(kDaccBase + kDaccCdr1, 2072u); }), "");
  EXPECT_NE(stop_message_of([&] { wr(kDaccBase + kDaccWpmr, 0x12345600u); }).find("key"),
            std::string::npos);
}

}  // namespace
}  // namespace vchip_models_test
