// The converter's receive DMA meets a bus error: its interrupt comes without the
// end-of-block flag, and the handler stops for good, requesting red again and again.  It
// outranks the scheduler's tick, so the timed level (frames, packets, the LED update, so
// the red request never shows) no longer runs either; only the PWM interrupt still runs,
// and it starts no exchange.  Board time goes on: a run of any length ends.
#include <string>

#include "tavrin_scenario.h"

namespace tavrin_scenario {
namespace {

constexpr unsigned kPwm0Exception = 16 + 31;
constexpr unsigned kXdmacException = 16 + 58;
constexpr unsigned kGmacException = 16 + 39;

class ConverterDmaError : public TavrinScenario, public ::testing::WithParamInterface<bool> {};

TEST_P(ConverterDmaError, TheHandlerStopsForGoodAndOnlyThePwmInterruptRunsStartingNothing) {
  boot();
  run_until_s(0.05);
  ASSERT_FALSE(frames.empty());
  board().schedule_converter_dma_error(now_s(), GetParam());
  run_until_s(now_s() + 100e-6);  // the next exchange meets it
  ASSERT_TRUE(chip().nvic().active_exception(kXdmacException)) << "the XDMAC handler returned";
  ASSERT_FALSE(chip().xdmac().channel_busy(1));

  const uint64_t words = chip().qspi().words_transferred();
  const uint64_t exchanges = chip().xdmac().blocks_completed(1);
  const uint64_t xdmac = chip().exception_count(kXdmacException);
  const uint64_t pwm = chip().exception_count(kPwm0Exception);
  const uint64_t gmac = chip().exception_count(kGmacException);
  const size_t frames_seen = frames.size();
  const size_t led_changes = board().led().history().size();
  const double at = now_s();
  run_until_s(at + 0.06);
  EXPECT_TRUE(chip().nvic().active_exception(kXdmacException));
  EXPECT_EQ(chip().exception_count(kXdmacException), xdmac);
  // No exchange started again: not a word on the QSPI, no block on the DMA.
  EXPECT_EQ(chip().qspi().words_transferred(), words);
  EXPECT_EQ(chip().xdmac().blocks_completed(1), exchanges);
  // The PWM interrupt at 25 kHz, nothing of the timed level.
  EXPECT_NEAR(static_cast<double>(chip().exception_count(kPwm0Exception) - pwm), 1500.0, 2.0);
  EXPECT_EQ(chip().exception_count(kGmacException), gmac);
  EXPECT_LE(frames.size(), frames_seen + 1);  // one already on the line may finish
  EXPECT_EQ(board().led().history().size(), led_changes);
}

INSTANTIATE_TEST_SUITE_P(EachAccess, ConverterDmaError, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnTheWrite" : "OnTheRead");
                         });

}  // namespace
}  // namespace tavrin_scenario
