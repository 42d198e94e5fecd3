// e70_xadc's decisive cases on the virtual joint-sensor board: what the set-up programs
// (QSPI divider, PWM divider, DMA channels), the sample format of a received word, the
// unused seventh word, the filter coefficient and its steps, the polynomial, the failures
// that stop for good, and the `mc` mode's set-up and exchange length.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "firmware_runner.h"
#include "xadc_board_fixture.h"

namespace {

using xadc_test::XadcBoard;

constexpr uint32_t kPwm0 = 0x40020000u;
constexpr uint32_t kXdmac = 0x40078000u;
constexpr uint32_t kQspi = 0x4007C000u;
constexpr uint32_t kNvicIpr = 0xE000E400u;

// One call of the after-exchange hook per end of exchange, collected by the test.
struct ExchangeRecord {
  float raw[12];
  float average[12];
  float polyfit_average[12];
};
std::vector<ExchangeRecord>* g_records = nullptr;
// QSPI words transferred at each end of exchange.
std::vector<uint64_t>* g_words_at_exchange_end = nullptr;
vchip::Qspi* g_qspi = nullptr;

void record_exchange() {
  ExchangeRecord record;
  for (uint8_t ch = 0; ch < 12; ++ch) {
    record.raw[ch] = e70_xadc_get_raw_data(ch);
    record.average[ch] = e70_xadc_get_raw_average(ch);
    record.polyfit_average[ch] = e70_xadc_get_polyfit_average(ch);
  }
  g_records->push_back(record);
  g_words_at_exchange_end->push_back(g_qspi->words_transferred());
}

class Xadc : public XadcBoard {
 protected:
  Xadc() {
    g_records = &records;
    g_words_at_exchange_end = &words_at_exchange_end;
    g_qspi = &chip.qspi();
  }
  ~Xadc() override {
    g_records = nullptr;
    g_words_at_exchange_end = nullptr;
    g_qspi = nullptr;
  }
  // The words each complete exchange moved over the QSPI.
  std::vector<uint64_t> words_per_exchange() const {
    std::vector<uint64_t> words;
    for (size_t i = 1; i < words_at_exchange_end.size(); ++i)
      words.push_back(words_at_exchange_end[i] - words_at_exchange_end[i - 1]);
    return words;
  }
  void record_every_exchange() { g_xadc_test_after_exchange = record_exchange; }
  // Index of the first recorded exchange whose channel `ch` sample is `sample`, or -1.
  int first_exchange_with(uint8_t ch, float sample) const {
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i].raw[ch] == sample) return static_cast<int>(i);
    return -1;
  }
  std::vector<ExchangeRecord> records;
  std::vector<uint64_t> words_at_exchange_end;
};

TEST_F(Xadc, BeforeTheFirstExchangeSamplesReadTheStartValue) {
  e70_xadc_js_init(kPeripheralHz, kAdcHz);
  run_for_ms(1);  // periods pass, but no exchange was triggered
  for (uint8_t ch = 0; ch < 12; ++ch) {
    EXPECT_EQ(e70_xadc_get_raw_data(ch), 21930.0f) << int(ch);
    EXPECT_EQ(e70_xadc_get_raw_average(ch), 0.0f) << int(ch);
  }
  EXPECT_EQ(g_xadc_test_pwm_interrupts, 25u);
  EXPECT_EQ(chip.qspi().words_transferred(), 0u);
}

TEST_F(Xadc, PeriodWithAnExchangeInFlightTouchesNothing) {
  e70_xadc_js_init(kPeripheralHz, kAdcHz);
  const uint64_t accesses = chip.access_count();
  e70_xadc_pwm0_js_irq();  // no exchange has finished: the hand-over flag is 0
  EXPECT_EQ(chip.access_count(), accesses);
  EXPECT_EQ(e70_xadc_get_raw_data(0), 21930.0f);
}

TEST_F(Xadc, ReceivedWordBecomesTheSampleShiftedLeftByTwo) {
  start_js();
  const struct {
    uint16_t word;
    float sample;
  } cases[] = {
      {0x1FFF, 32764.0f}, {0x2000, -32768.0f}, {0x3FFF, -4.0f},
      {0xC001, 4.0f},     {0x0000, 0.0f},      {0x0019, 100.0f},
  };
  for (const auto& test : cases) {
    converter.set_raw_word(3, test.word);
    run_for_us(200);  // a few periods: the read-out carries the previous conversion
    EXPECT_EQ(e70_xadc_get_raw_data(3), test.sample) << std::hex << test.word;
    EXPECT_EQ(e70_xadc_get_raw_average(3), test.sample) << std::hex << test.word;
  }
}

TEST_F(Xadc, SeventhWordReachesNoSample) {
  for (unsigned ch = 0; ch < 6; ++ch) converter.set_constant(ch, volts_for_sample(400 * (ch + 1)));
  start_js();
  run_for_us(200);
  float before[12];
  for (uint8_t ch = 0; ch < 12; ++ch) before[ch] = e70_xadc_get_raw_data(ch);
  EXPECT_EQ(before[5], 2400.0f);
  for (uint16_t trailing : {0x1234, 0x3FFF, 0xFFFF}) {
    converter.set_trailing_word(trailing);
    run_for_us(200);
    EXPECT_EQ(last_readout.words[6], trailing);
    for (uint8_t ch = 0; ch < 12; ++ch) EXPECT_EQ(e70_xadc_get_raw_data(ch), before[ch]) << int(ch);
  }
  for (uint8_t ch = 6; ch < 12; ++ch) {
    EXPECT_EQ(e70_xadc_get_raw_data(ch), 21930.0f);
    EXPECT_EQ(e70_xadc_get_raw_average(ch), 0.0f);
  }
}

TEST_F(Xadc, QspiDividerKeepsTheClockAtOrBelow25MHz) {
  const struct {
    uint32_t peripheral_hz, request_hz, scbr;
  } cases[] = {
      {150000000, 50000000, 5},                            // clamped to 25 MHz: exactly 25 MHz
      {150000000, 25000000, 5}, {150000000, 24000000, 5},  // 25 MHz, at or above the request
      {150000000, 50000, 255},  // clamped to 100 kHz, then to 8 bits: about 586 kHz
      {150000000, 99999, 255},  {30000000, 25000000, 1},  // 30 MHz would be too fast: 15 MHz
      {12000000, 25000000, 0},  // the peripheral clock is not faster than the request
  };
  for (const auto& test : cases)
    EXPECT_EQ(e70_xadc_qspi_clock_divider(test.peripheral_hz, test.request_hz), test.scbr)
        << test.peripheral_hz << " " << test.request_hz;
}

TEST_F(Xadc, QspiSetUpAtTheSlowestRequest) {
  e70_xadc_qspi_init(kPeripheralHz, 50000);
  vchip::Qspi& qspi = chip.qspi();
  EXPECT_TRUE(qspi.enabled());
  EXPECT_EQ(qspi.mode_register(), 0x05000820u);
  EXPECT_EQ(qspi.serial_clock_register(), 0x0005FF02u);
  EXPECT_EQ(qspi.bit_cycles(), 256u);
  EXPECT_EQ(qspi.word_bits(), 16u);
  EXPECT_EQ(qspi.chip_select_mode(), 2u);
  vchip::Pio& port_a = chip.pio('A');
  for (unsigned pin : {11u, 12u, 14u}) {
    EXPECT_FALSE(port_a.pio_controlled(pin)) << pin;
    EXPECT_EQ(port_a.peripheral_function(pin), 0u) << pin;
  }
  EXPECT_TRUE(port_a.pull_up(12));
  EXPECT_FALSE(port_a.pull_down(12));
  EXPECT_TRUE(port_a.pio_controlled(13));  // data out never leaves the chip
  EXPECT_TRUE(port_a.write_protected());
  EXPECT_EQ(chip.cpu_read(kQspi + 0xE4, 4) & 1u, 1u);
}

TEST_F(Xadc, ImpossibleQspiClockStopsForGood) {
  // 50 kHz of peripheral clock cannot make 100 kHz: the function never returns.
  EXPECT_THROW(e70_xadc_qspi_clock_divider(50000, 25000000), vchip::RunStopped);
}

// The whole joint-mode start-up with a peripheral clock of 50 kHz, below the 100 kHz the
// QSPI needs at the least: it stops for good in its QSPI step, waiting for interrupts
// (board time goes on), with the QSPI clock never set, the QSPI, the DMA channels and the
// conversion-start PWM never set up, so no exchange ever starts.
TEST_F(Xadc, InitialisationWithAnImpossibleClockStopsForGoodInTheQspiStep) {
  bool returned = false;
  vchip::FirmwareRunner runner(chip, [&returned] {
    e70_xadc_js_init(50000, kAdcHz);
    returned = true;
  });
  const vchip::Cycles ten_ms = chip.cycles_from_seconds(0.01);
  ASSERT_EQ(runner.run_for(ten_ms), vchip::FirmwareRunner::State::Paused) << runner.stop_message();
  const vchip::Cycles first_pause = chip.now();
  ASSERT_EQ(runner.run_for(ten_ms), vchip::FirmwareRunner::State::Paused) << runner.stop_message();
  EXPECT_EQ(chip.now() - first_pause, ten_ms);
  EXPECT_FALSE(returned);

  vchip::Qspi& qspi = chip.qspi();
  EXPECT_EQ(qspi.mode_register(), 0x05000820u);  // the steps before the divider ran
  EXPECT_EQ(qspi.serial_clock_register(), 0u);
  EXPECT_FALSE(qspi.enabled());
  // The DMA and PWM steps never came: their controllers are not even clocked.
  EXPECT_FALSE(chip.pmc().peripheral_clock_enabled(58));  // XDMAC
  EXPECT_FALSE(chip.pmc().peripheral_clock_enabled(31));  // PWM0
  EXPECT_FALSE(chip.pwm(0).enabled(0));
  EXPECT_EQ(g_xadc_test_pwm_interrupts, 0u);
  EXPECT_EQ(qspi.words_transferred(), 0u);
  EXPECT_EQ(converter.conversions(), 0u);
}

TEST_F(Xadc, PwmDividerAt25kHz) {
  e70_xadc_js_init(kPeripheralHz, 25000);
  vchip::Pwm& pwm = chip.pwm(0);
  EXPECT_EQ(chip.cpu_read(kPwm0 + 0x00, 4), 60u);  // PWM_CLK: DIVA 60, PREA 0: 2.5 MHz
  EXPECT_EQ(pwm.count_cycles(0), 60u);
  EXPECT_EQ(pwm.period(0), 100u);
  EXPECT_EQ(pwm.duty(0), 5u);
  EXPECT_EQ(pwm.period_cycles(0), 6000u);  // 40 us
  EXPECT_TRUE(pwm.enabled(0));
  EXPECT_EQ(pwm.software_protected_groups(), 0x3Fu);
  EXPECT_EQ(chip.cpu_read(kNvicIpr + 31, 1), 0u);       // PWM0 priority 0
  EXPECT_EQ(chip.cpu_read(kNvicIpr + 58, 1), 2u << 5);  // XDMAC priority 2
  EXPECT_TRUE(chip.nvic().enabled(31));
  EXPECT_TRUE(chip.nvic().enabled(58));
  // PA0 is a plain output driven low; PA1 carries PWML0.
  EXPECT_TRUE(chip.pio('A').pio_controlled(0));
  EXPECT_TRUE(chip.pio('A').output_enabled(0));
  EXPECT_FALSE(chip.pio('A').level(0));
  EXPECT_FALSE(chip.pio('A').pio_controlled(1));
  EXPECT_EQ(chip.pio('A').peripheral_function(1), 0u);
}

TEST_F(Xadc, PwmDividerAt100Hz) {
  e70_xadc_js_init(kPeripheralHz, 100);
  // 15000 >> 6 = 234 is the first divider that fits 8 bits.
  EXPECT_EQ(chip.cpu_read(kPwm0 + 0x00, 4), 0x6EAu);
  EXPECT_EQ(chip.pwm(0).count_cycles(0), 64u * 234u);
}

TEST_F(Xadc, DmaChannelsAsConfigured) {
  e70_xadc_set_dma_ch(4, 7);
  start_js();
  // XDMAC_CC of each channel (bit 21, INITD, is the chip's status).
  EXPECT_EQ(chip.cpu_read(kXdmac + 0x50 + 0x40 * 4 + 0x28, 4) & ~(1u << 21), 0x05006811u);
  EXPECT_EQ(chip.cpu_read(kXdmac + 0x50 + 0x40 * 7 + 0x28, 4) & ~(1u << 21), 0x06046801u);
  EXPECT_EQ(chip.cpu_read(kXdmac + 0x14, 4), 1u << 7);  // XDMAC_GIM: the receive channel only
  run_for_us(100);
  EXPECT_EQ(chip.xdmac().blocks_completed(4), chip.xdmac().blocks_completed(7));
  EXPECT_GE(chip.xdmac().blocks_completed(7), 2u);
  EXPECT_EQ(chip.xdmac().data_moved(7), 7u * chip.xdmac().blocks_completed(7));
}

TEST_F(Xadc, FilterCoefficientFromTimeConstant) {
  start_js();
  e70_xadc_set_filter_time_constant(1, 25000, 0.001f);
  EXPECT_NEAR(e70_xadc_get_filter_coefficient(1), 0.960789f, 1e-6f);  // e^-0.04
  e70_xadc_set_filter_time_constant(2, 25000, 0.0f);
  EXPECT_EQ(e70_xadc_get_filter_coefficient(2), 0.0f);
  e70_xadc_set_filter_time_constant(3, 25000, -1.0f);
  EXPECT_EQ(e70_xadc_get_filter_coefficient(3), 0.0f);
}

TEST_F(Xadc, FilterChannelAboveElevenStopsForGood) {
  EXPECT_THROW(e70_xadc_set_filter_time_constant(12, 25000, 0.001f), vchip::RunStopped);
}

TEST_F(Xadc, HalfCoefficientHalvesTheWayEachSample) {
  e70_xadc_js_init(kPeripheralHz, kAdcHz);
  // At one sample per second a time constant of 1 / ln 2 seconds gives the coefficient 0.5.
  e70_xadc_set_filter_time_constant(0, 1, 1.442695f);
  ASSERT_EQ(e70_xadc_get_filter_coefficient(0), 0.5f);
  converter.set_constant(0, volts_for_sample(1000));
  record_every_exchange();
  e70_xadc_trigger_xdmac_read_js();
  run_for_us(400);
  const int first = first_exchange_with(0, 1000.0f);
  ASSERT_GE(first, 1);  // the first read-outs come before any conversion finished
  for (int i = 0; i < first; ++i) EXPECT_EQ(records[i].average[0], 0.0f);
  ASSERT_GE(records.size(), static_cast<size_t>(first + 3));
  EXPECT_EQ(records[first].average[0], 500.0f);
  EXPECT_EQ(records[first + 1].average[0], 750.0f);
  EXPECT_EQ(records[first + 2].average[0], 875.0f);
  // Coefficient 0 follows each sample exactly.
  EXPECT_EQ(records[first].average[1], records[first].raw[1]);
}

TEST_F(Xadc, CoefficientZeroGivesTheSampleExactly) {
  converter.set_raw_word(0, 0x3FFF);  // sample -4
  start_js();
  run_for_us(200);
  EXPECT_EQ(e70_xadc_get_raw_average(0), -4.0f);
}

TEST_F(Xadc, AverageIsTruncatedTowardZeroForThePolynomial) {
  e70_xadc_js_init(kPeripheralHz, kAdcHz);
  // Coefficient 0.275: one sample of 4 from 0 gives 4 * 0.725 = 2.9.
  const float time_constant = -1.0f / std::log(0.275f);
  e70_xadc_set_filter_time_constant(0, 1, time_constant);
  e70_xadc_set_filter_time_constant(1, 1, time_constant);
  ASSERT_NEAR(e70_xadc_get_filter_coefficient(0), 0.275f, 1e-6f);
  converter.set_raw_word(0, 0x0001);  // sample 4
  converter.set_raw_word(1, 0x3FFF);  // sample -4
  record_every_exchange();
  e70_xadc_trigger_xdmac_read_js();
  run_for_us(200);
  const int first = first_exchange_with(0, 4.0f);
  ASSERT_GE(first, 0);
  EXPECT_NEAR(records[first].average[0], 2.9f, 1e-5f);
  EXPECT_EQ(records[first].polyfit_average[0], 2.0f);
  EXPECT_NEAR(records[first].average[1], -2.9f, 1e-5f);
  EXPECT_EQ(records[first].polyfit_average[1], -2.0f);
}

TEST_F(Xadc, PolynomialOfSampleAndOfAverage) {
  converter.set_raw_word(2, 0x0019);  // sample 100
  start_js();
  e70_xadc_calibrate_channel(2, 1.0f, 0.5f, 0.0f, 0.0f);
  e70_xadc_calibrate_channel(12, 9.0f, 9.0f, 9.0f, 9.0f);  // ignored
  run_for_us(200);
  EXPECT_EQ(e70_xadc_get_polyfit_data(2), 51.0f);
  EXPECT_EQ(e70_xadc_get_polyfit_average(2), 51.0f);
  EXPECT_EQ(e70_xadc_get_polyfit_data(3), e70_xadc_get_raw_data(3));  // identity
  EXPECT_EQ(e70_xadc_get_polyfit_data(12), 0.0f);
  EXPECT_EQ(e70_xadc_get_polyfit_average(12), 0.0f);
}

TEST_F(Xadc, InitialisationResetsFilterAndCalibration) {
  e70_xadc_set_filter_time_constant(0, 25000, 0.001f);
  e70_xadc_calibrate_channel(0, 5.0f, 5.0f, 5.0f, 5.0f);
  e70_xadc_js_init(kPeripheralHz, kAdcHz);
  EXPECT_EQ(e70_xadc_get_filter_coefficient(0), 0.0f);
  EXPECT_EQ(e70_xadc_get_polyfit_data(0), 21930.0f);
}

TEST_F(Xadc, DmaInterruptWithoutEndOfBlockBlinksRedForEver) {
  e70_xadc_js_init(kPeripheralHz, kAdcHz);
  g_xadc_test_red_blinker_limit = 3;
  // No exchange ran: the receive channel shows no end of block.
  EXPECT_THROW(e70_xadc_xdmac_js_irq(), RedBlinkerLimit);
  EXPECT_EQ(g_xadc_test_red_blinker_calls, 3u);
  // Between the calls the processor waited; only the PWM interrupt ran, starting nothing.
  EXPECT_GE(g_xadc_test_pwm_interrupts, 2u);
  EXPECT_EQ(chip.qspi().words_transferred(), 0u);
  EXPECT_EQ(e70_xadc_get_raw_data(0), 21930.0f);
}

TEST_F(Xadc, MotorControlModeWithAnUnsupportedCountKeepsSix) {
  e70_xadc_num_ch_mc_init(4);
  EXPECT_TRUE(chip.pio('A').pio_controlled(13));
  EXPECT_TRUE(chip.pio('A').output_enabled(13));
  EXPECT_TRUE(chip.pio('A').level(13));  // six channels
  e70_xadc_mc_init(kPeripheralHz, 25000, 0);
  vchip::Pwm& pwm = chip.pwm(0);
  EXPECT_EQ(chip.cpu_read(kPwm0 + 0x00, 4), 30u);  // 150 MHz / (2 * 25 kHz) / 100
  EXPECT_EQ(pwm.period(0), 200u);
  EXPECT_EQ(pwm.duty(0), 5u);
  for (unsigned ch = 1; ch <= 3; ++ch) {
    EXPECT_EQ(pwm.mode(ch), 0x10Bu) << ch;
    EXPECT_EQ(pwm.period(ch), 100u) << ch;
    EXPECT_EQ(pwm.duty(ch), 0u) << ch;
    EXPECT_TRUE(pwm.enabled(ch)) << ch;
  }
  EXPECT_EQ(pwm.period_cycles(0), pwm.period_cycles(1));  // centre aligned: 2 x 100 counts
  EXPECT_EQ(chip.pio('A').peripheral_function(0), 1u);    // TIOA0
  EXPECT_FALSE(chip.pio('A').pio_controlled(0));
  for (unsigned pin : {1u, 2u, 3u}) EXPECT_EQ(chip.pio('C').peripheral_function(pin), 1u);
  for (unsigned pin : {21u, 22u, 23u}) EXPECT_FALSE(chip.pio('D').pio_controlled(pin));
  EXPECT_EQ(chip.tc(0).mode(0), 0x00A9D14Eu);
  EXPECT_TRUE(chip.tc(0).write_protected());

  g_xadc_test_mc_mode = true;
  record_every_exchange();
  e70_xadc_trigger_xdmac_read_mc();
  run_for_ms(1);
  // Two words per channel and the unused last one: 13 words per exchange, one exchange
  // per period.
  EXPECT_EQ(g_xadc_test_pwm_interrupts, 25u);
  ASSERT_GE(words_at_exchange_end.size(), 25u);
  EXPECT_EQ(words_at_exchange_end[0], 13u);
  for (uint64_t words : words_per_exchange()) EXPECT_EQ(words, 13u);
}

TEST_F(Xadc, MotorControlModeWithThreeChannels) {
  for (unsigned ch = 0; ch < 6; ++ch) converter.set_constant(ch, volts_for_sample(40 * (ch + 1)));
  e70_xadc_num_ch_mc_init(3);
  EXPECT_FALSE(chip.pio('A').level(13));  // three channels
  e70_xadc_mc_init(kPeripheralHz, 25000, 0);
  g_xadc_test_mc_mode = true;
  record_every_exchange();
  e70_xadc_trigger_xdmac_read_mc();
  run_for_ms(1);
  ASSERT_GE(words_at_exchange_end.size(), 25u);
  for (uint64_t words : words_per_exchange()) EXPECT_EQ(words, 7u);
  for (uint8_t ch = 0; ch < 6; ++ch) EXPECT_EQ(e70_xadc_get_raw_data(ch), 40.0f * (ch + 1));
  EXPECT_EQ(e70_xadc_get_raw_data(6), 21930.0f);
}

}  // namespace
