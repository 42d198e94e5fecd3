// The conversion-pulse chain of the motor controller: PWML0 rises at every PWM period,
// the board carries it to TIOB0, and TC0 channel 0 (clocked by falling TCLK1 edges,
// restarted by the rising TIOB0 edge) puts one pulse on TIOA0 from the 3rd to the 4th
// TCLK1 edge.
#include <algorithm>
#include <vector>

#include "model_test.h"

namespace vchip_models_test {
namespace {

using vchip::Cycles;

class PulseChain : public ModelTest {
 protected:
  PulseChain()
      : tclk1_("TCLK1 source", [this] {
          tclk1_level_ = !tclk1_level_;
          if (!tclk1_level_) tclk1_falls_.push_back(chip.now());
          chip.tc(0).drive_tclk(1, tclk1_level_);
          chip.events().schedule_in(tclk1_, kTclk1HalfPeriod);
        }) {
    clock_on(23);
    clock_on(31);
    // The board: PWML0 and TIOB0 share the pin.
    chip.pwm(0).on_output_change(0, [this](Cycles, bool, bool pwml) {
      if (pwml) pwml0_rises_.push_back(chip.now());
      chip.tc(0).drive_tiob(0, pwml);
    });
    chip.tc(0).on_tioa_change(0, [this](Cycles when, bool level) {
      (level ? tioa0_rises_ : tioa0_falls_).push_back(when);
    });
    chip.events().schedule_in(tclk1_, 7);
  }

  // The nth (1-based) falling TCLK1 edge after `t`.
  Cycles fall_after(Cycles t, unsigned n) const {
    auto it = std::upper_bound(tclk1_falls_.begin(), tclk1_falls_.end(), t);
    return *(it + (n - 1));
  }

  static constexpr Cycles kTclk1HalfPeriod = 15;  // a 5 MHz clock on TCLK1
  vchip::Event tclk1_;
  bool tclk1_level_ = false;
  std::vector<Cycles> tclk1_falls_, pwml0_rises_, tioa0_rises_, tioa0_falls_;
};

TEST_F(PulseChain, EachPwml0RiseGivesOnePulseFromTheThirdToTheFourthTclk1Edge) {
  // TC0 ch0 as the firmware sets it: mode 0x00A9D14E, RA 3, RC 4, started.
  wr(tc_reg(0, 0, kCmr), 0x00A9D14Eu);
  wr(tc_reg(0, 0, kRa), 3u);
  wr(tc_reg(0, 0, kRc), 4u);
  wr(tc_reg(0, 0, kCcr), kClken | kSwtrg);
  // PWM0 channel 0 with a 50-count (1 us) pulse every 40 us.
  wr(pwm_reg(0, kPwmClk), 0x3u);
  wr(pwm_ch_reg(0, 0, kPwmCmr), 0x0Bu);
  wr(pwm_ch_reg(0, 0, kPwmCprd), 2000u);
  wr(pwm_ch_reg(0, 0, kPwmCdty), 2000u);
  wr(pwm_reg(0, kPwmEna), 1u);
  run_us(100);
  EXPECT_TRUE(pwml0_rises_.empty()) << "duty = period: PWML0 stays high";
  const size_t pulses_before = tioa0_rises_.size();
  EXPECT_EQ(pulses_before, 1u) << "the start-up pulse after the software trigger only";

  wr(pwm_ch_reg(0, 0, kPwmCdtyupd), 50u);
  run_us(200);
  ASSERT_GE(pwml0_rises_.size(), 4u);
  ASSERT_EQ(tioa0_rises_.size(), pulses_before + pwml0_rises_.size());
  for (size_t k = 0; k < pwml0_rises_.size(); ++k) {
    const Cycles p = pwml0_rises_[k];
    ASSERT_EQ(std::count(tclk1_falls_.begin(), tclk1_falls_.end(), p), 0) << "no tie at " << p;
    EXPECT_EQ(tioa0_rises_[pulses_before + k], fall_after(p, 3)) << "period " << k;
    EXPECT_EQ(tioa0_falls_[pulses_before + k], fall_after(p, 4)) << "period " << k;
  }
  // Between pulses the counter rests at RC with its clock stopped.
  EXPECT_EQ(chip.tc(0).counter_value(0), 4u);
  EXPECT_FALSE(chip.tc(0).counting(0));
}

TEST_F(PulseChain, PwmlHeldLowByTheOverrideStartsNoConversion) {
  wr(tc_reg(0, 0, kCmr), 0x00A9D14Eu);
  wr(tc_reg(0, 0, kRa), 3u);
  wr(tc_reg(0, 0, kRc), 4u);
  wr(tc_reg(0, 0, kCcr), kClken | kSwtrg);
  wr(pwm_reg(0, kPwmClk), 0x3u);
  wr(pwm_ch_reg(0, 0, kPwmCmr), 0x0Bu);
  wr(pwm_ch_reg(0, 0, kPwmCprd), 2000u);
  wr(pwm_ch_reg(0, 0, kPwmCdty), 50u);
  wr(pwm_reg(0, kPwmEna), 1u);
  const Cycles t0 = chip.now();
  run_until(t0 + 3000);
  const size_t pulses = tioa0_rises_.size();
  wr(pwm_reg(0, kPwmOss), 1u << 16);  // OOVL0 is 0 after reset
  run_until(t0 + 6000 * 3 + 3000);
  EXPECT_EQ(tioa0_rises_.size(), pulses) << "two periods without a conversion pulse";
  wr(pwm_reg(0, kPwmOsc), 1u << 16);
  run_until(t0 + 6000 * 4 + 3000);
  EXPECT_EQ(tioa0_rises_.size(), pulses + 1);
}

}  // namespace
}  // namespace vchip_models_test
