// The quadrature count and its index correction on the virtual SAM E70: the decoder TC2
// is set up as the motor controller's start-up does it and driven by A/B edges; the index
// reaches the module as the PC9 flag of the port C latch.
#include <gtest/gtest.h>

#include <cstdint>

#include "board_fixture.h"
#include "e70_pio.h"
#include "e70_qdc.h"
#include "tc.h"

namespace {

constexpr uint32_t kTc2 = 0x40014000u;
constexpr uint32_t kCcr = 0x00, kCmr = 0x04, kChannel1 = 0x40, kBcr = 0xC0, kBmr = 0xC4;
constexpr unsigned kIdTc6 = 47, kIdTc7 = 48, kIdPioc = 12;
constexpr unsigned kIndexPin = 9;

class QuadratureCount : public vchip_test::Same70Test {
 protected:
  QuadratureCount() : decoder(*dynamic_cast<vchip::Tc*>(chip.find(kTc2 + kBmr))) {
    enable_peripheral_clock(kIdPioc);
    enable_peripheral_clock(kIdTc6);
    enable_peripheral_clock(kIdTc7);
    // As the motor controller's start-up: both channels stopped, capture mode 0x505 (XC0,
    // ABETRG, rising external trigger), QDEN | POSEN | EDGPHA, clocks on, then SYNC.
    for (uint32_t channel : {0u, kChannel1}) chip.cpu_write(kTc2 + channel + kCcr, 2, 4);
    for (uint32_t channel : {0u, kChannel1}) chip.cpu_write(kTc2 + channel + kCmr, 0x505, 4);
    chip.cpu_write(kTc2 + kBmr, 0x1300, 4);
    for (uint32_t channel : {0u, kChannel1}) chip.cpu_write(kTc2 + channel + kCcr, 1, 4);
    chip.cpu_write(kTc2 + kBcr, 1, 4);
    drive_phases();
  }

  // One count of the decoder (EDGPHA counts every edge of A and B): forward runs the
  // phases A, B through 00, 10, 11, 01 (A leads), backward the other way round.
  void step(int direction) {
    phase_ = (phase_ + (direction > 0 ? 1 : 3)) % 4;
    drive_phases();
  }
  void steps(int count) {
    for (int i = 0; i < (count < 0 ? -count : count); ++i) step(count < 0 ? -1 : 1);
  }
  void drive_phases() {
    static constexpr bool kA[4] = {false, true, true, false};
    static constexpr bool kB[4] = {false, false, true, true};
    decoder.drive_tioa(0, kA[phase_]);
    decoder.drive_tiob(0, kB[phase_]);
  }
  // The index pin pulses; the port latches the edge for the module's next update.
  void index_pulse() {
    chip.pio('C').drive(kIndexPin, false);
    chip.pio('C').release(kIndexPin);
  }
  uint32_t raw_count() const { return decoder.counter_value(0); }

  vchip::Tc& decoder;
  unsigned phase_ = 0;
};

TEST_F(QuadratureCount, DecoderCountsBothWaysAndReportsTheDirection) {
  steps(10);
  EXPECT_EQ(raw_count(), 10u);
  EXPECT_EQ(chip.cpu_read(kTc2 + 0xD4, 4) & vchip::Tc::kQisrDir, 0u);
  steps(-11);
  EXPECT_EQ(raw_count(), 0xFFFFu);  // -1 in the 16-bit counter
  EXPECT_NE(chip.cpu_read(kTc2 + 0xD4, 4) & vchip::Tc::kQisrDir, 0u);
}

TEST_F(QuadratureCount, ResolutionOutsideFourToFifteenBitsIsIgnored) {
  struct Case {
    uint8_t bits;
    uint16_t count;
    uint16_t expected;
  };
  const Case cases[] = {
      {3, 0x1F, 15},                             // still the initial 4 bits
      {16, 0x1F, 15},       {12, 0x1FFF, 4095},  // resolution 4096, mask 4095
      {15, 0xFFFF, 0x7FFF}, {4, 0x1F, 15},
  };
  for (const Case& c : cases) {
    e70_qdc_set_encoder_resolution_in_bits(c.bits);
    EXPECT_EQ(e70_qdc_correction_update(c.count), c.expected) << "bits " << int(c.bits);
  }
}

// The cases run in order: each index crossing sets the correction whatever it was before.
TEST_F(QuadratureCount, IndexCrossingSetsTheCorrectionByDirection) {
  e70_qdc_set_encoder_resolution_in_bits(12);
  struct Case {
    const char* what;
    bool index_seen;
    int decoder_steps;  // moves the decoder first: its direction bit follows the last step
    uint16_t count;
    uint16_t expected;
    uint16_t correction;
    int rotation_change;
  };
  const Case cases[] = {
      {"index, count 5: forward", true, 0, 5, 6, 1, +1},
      {"index, count 2048: half a turn counts as backward", true, 0, 2048, 2047, 4095, -1},
      {"index, count 0, direction bit set: backward", true, -1, 0, 4095, 4095, -1},
      {"index, count 0, direction bit clear: forward", true, +1, 0, 1, 1, +1},
      {"no index: correction kept, 4095 + 1 wraps to 0", false, 0, 4095, 0, 1, 0},
      {"no index: correction kept", false, 0, 100, 101, 1, 0},
      {"index, count 4000: backward", true, 0, 4000, 3999, 4095, -1},
      {"no index after a backward crossing: 0 reads 4095", false, 0, 0, 4095, 4095, 0},
  };
  for (const Case& c : cases) {
    steps(c.decoder_steps);
    if (c.index_seen) index_pulse();
    const int32_t rotation_before = e70_qdc_get_rotation_count();
    EXPECT_EQ(e70_qdc_correction_update(c.count), c.expected) << c.what;
    EXPECT_EQ(e70_qdc_get_rotation_count() - rotation_before, c.rotation_change) << c.what;
    // The correction shows in every later read of the counter.
    EXPECT_EQ(e70_qdc_get_count_16(), (raw_count() + c.correction) & 4095u) << c.what;
    EXPECT_EQ(e70_pio_get_persistent_pioc_isr_flags() & 0x200u, 0u)
        << c.what << ": the index flag is consumed";
  }
}

TEST_F(QuadratureCount, IndexFlagIsClearedButOtherPortCFlagsStay) {
  e70_qdc_set_encoder_resolution_in_bits(12);
  chip.pio('C').drive(7, false);  // the battery fault input PC7 reports an edge too
  index_pulse();
  EXPECT_EQ(e70_qdc_correction_update(5), 6u);
  EXPECT_EQ(e70_pio_get_persistent_pioc_isr_flags(), 0x80u);
}

TEST_F(QuadratureCount, CountReadFoldsTheHardwareCounterIntoOneTurn) {
  e70_qdc_set_encoder_resolution_in_bits(12);
  EXPECT_EQ(e70_qdc_get_count_16(), 0u);
  // One count backward from 0: the counter reads -1 (0xFFFF in its 16 bits on this chip)
  // and, with no correction yet, the position is 4095.
  steps(-1);
  EXPECT_EQ(raw_count(), 0xFFFFu);
  EXPECT_EQ(e70_qdc_get_count_16(), 4095u);
  steps(4101);  // 4100 counts forward of the start
  EXPECT_EQ(e70_qdc_get_count_16(), 4u);
}

TEST_F(QuadratureCount, CountReadIgnoresAPendingIndex) {
  e70_qdc_set_encoder_resolution_in_bits(12);
  steps(7);
  index_pulse();
  e70_pio_get_persistent_pioc_isr_flags();  // the index is latched
  EXPECT_EQ(e70_qdc_get_count_16(), 7u);
  EXPECT_EQ(e70_qdc_get_rotation_count(), 0);
  EXPECT_EQ(e70_pio_get_persistent_pioc_isr_flags() & 0x200u, 0x200u);
}

}  // namespace
