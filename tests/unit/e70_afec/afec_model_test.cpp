// The AFEC0 model against the front end's documented behaviour, driven through its
// registers: result codes in the sign modes and resolutions, gain and analog offset, the
// timing of a sequence, the status bits and their clearing, and write protection.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "same70.h"

namespace {

constexpr uint32_t kAfec0 = 0x4003C000u;
constexpr uint32_t kCr = 0x00, kMr = 0x04, kEmr = 0x08, kCher = 0x14, kLcdr = 0x20, kIsr = 0x30,
                   kOver = 0x4C, kCgr = 0x54, kCselr = 0x64, kCdr = 0x68, kCocr = 0x6C,
                   kWpmr = 0xE4;
constexpr uint32_t kPmcPcer0 = 0x400E0610u;
constexpr uint32_t kStart = 1u << 1;
constexpr uint32_t kWriteProtectKey = 0x414443u << 8;

class AfecModel : public ::testing::Test {
 protected:
  AfecModel() { chip.cpu_write(kPmcPcer0, 1u << 29, 4); }
  void write(uint32_t offset, uint32_t value) { chip.cpu_write(kAfec0 + offset, value, 4); }
  uint32_t read(uint32_t offset) { return chip.cpu_read(kAfec0 + offset, 4); }
  // MR with PRESCAL 24 (converter clock MCK / 25) and STARTUP 0.
  void set_up(uint32_t emr) {
    write(kMr, 24u << 8);
    write(kEmr, emr);
  }
  uint32_t data_of(unsigned channel) {
    write(kCselr, channel);
    return read(kCdr);
  }

  vchip::Same70 chip;
  vchip::Afec& afec = chip.afec0();
};

TEST_F(AfecModel, ResultCodesFollowSignModeResolutionGainAndOffset) {
  const struct {
    uint32_t emr;
    uint32_t gain_code;
    uint32_t aoff;
    double volts;
    uint32_t cdr;
  } cases[] = {
      // 12 bits, single-ended unsigned (SIGNMODE 0): mid-scale at the analog offset.
      {0x00000000u, 0, 512, 1.65, 2048},
      {0x00000000u, 0, 512, 3.3, 4095},  // clamped at full scale
      {0x00000000u, 0, 0, 1.0, 3289},    // 1241 above mid-scale
      // 12 bits, all signed (SIGNMODE 3), 16-bit two's complement in AFEC_CDR.
      {0x30000000u, 0, 0, 1.0, 1241},
      {0x30000000u, 0, 512, 0.0, 0xF800},  // -2048
      {0x30000000u, 1, 0, 0.5, 1241},      // gain 2
      {0x30000000u, 2, 0, 0.25, 1241},     // gain 4
      // OSR256 with single-trigger mode: 16-bit results.
      {0x32050000u, 0, 0, 1.0, 19859},
  };
  for (const auto& test : cases) {
    write(kCr, 1);  // software reset between cases
    set_up(test.emr);
    write(kCher, 1u << 3);
    write(kCgr, test.gain_code << 6);
    write(kCselr, 3);
    write(kCocr, test.aoff);
    afec.set_input_volts(3, test.volts);
    write(kCr, kStart);
    chip.run_for(200000);
    EXPECT_EQ(data_of(3), test.cdr) << "EMR " << test.emr << " volts " << test.volts;
  }
}

TEST_F(AfecModel, SequenceConvertsEnabledChannelsInNumberOrder) {
  set_up(0x30000000u);  // no averaging
  write(kCher, (1u << 2) | (1u << 5) | (1u << 9));
  write(kCr, kStart);
  const vchip::Cycles start = chip.now();
  const vchip::Cycles conversion = afec.conversion_cycles();
  ASSERT_EQ(conversion, 500u);
  const struct {
    vchip::Cycles after;
    uint32_t eoc;
  } steps[] = {
      {conversion - 60, 0}, {conversion, 0x004}, {2 * conversion, 0x024}, {3 * conversion, 0x224}};
  // Each register read itself takes 40 cycles of thread time.
  for (const auto& step : steps) {
    chip.run_until(start + step.after);
    EXPECT_EQ(read(kIsr) & 0xFFFu, step.eoc) << step.after;
  }
  EXPECT_FALSE(afec.converting());
}

TEST_F(AfecModel, AveragingMultipliesTheSequenceTime) {
  set_up(0x32050000u);  // OSR256, STM
  write(kCher, 1u << 0);
  write(kCr, kStart);
  // The read itself takes 40 cycles: the first one lands 1 cycle before the end.
  chip.run_for(256 * 500 - 41);
  EXPECT_EQ(read(kIsr) & 1u, 0u);
  EXPECT_EQ(read(kIsr) & 1u, 1u);
}

TEST_F(AfecModel, StatusBitsClearAsTheChipClearsThem) {
  set_up(0x31000000u);  // TAG
  write(kCher, (1u << 1) | (1u << 4));
  afec.set_input_volts(1, 0.1);
  afec.set_input_volts(4, 0.2);
  write(kCr, kStart);
  chip.run_for(2000);
  const uint32_t isr = read(kIsr);
  EXPECT_EQ(isr & 0xFFFu, 0x012u);
  EXPECT_TRUE(isr & (1u << 24));          // DRDY
  EXPECT_TRUE(isr & (1u << 25));          // GOVRE: the second result came with the first unread
  EXPECT_FALSE(read(kIsr) & (1u << 25));  // cleared by the read
  // The last converted data carries its channel number; reading it clears DRDY.
  EXPECT_EQ(read(kLcdr) >> 24, 4u);
  EXPECT_FALSE(read(kIsr) & (1u << 24));
  // Reading one channel's data clears only its end of conversion.
  (void)data_of(1);
  EXPECT_EQ(read(kIsr) & 0xFFFu, 0x010u);
  // Converting again before channel 4 was read reports its overrun, once.
  write(kCr, kStart);
  chip.run_for(2000);
  EXPECT_EQ(read(kOver), 0x010u);
  EXPECT_EQ(read(kOver), 0u);
}

TEST_F(AfecModel, ProtectedWriteStopsTheRun) {
  write(kWpmr, kWriteProtectKey | 1u);
  std::string message;
  try {
    write(kMr, 0);
  } catch (const vchip::RunStopped& stopped) {
    message = stopped.what();
  }
  EXPECT_NE(message.find("AFEC_MR"), std::string::npos) << message;
  EXPECT_NE(message.find("write protection"), std::string::npos) << message;
  // The control register and the channel selection stay writable.
  write(kCselr, 2);
  write(kCr, kStart);
}

}  // namespace
