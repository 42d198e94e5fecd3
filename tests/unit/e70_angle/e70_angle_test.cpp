// The sine/cosine angle estimator: the angle's five regions and their borders, the sign
// rule of the analog rate, the digital rate's differencing without unwrapping, the NaN of
// a zero input, and the five pins it sets up.
#include <gtest/gtest.h>

#include <cmath>

#include "board_fixture.h"
#include "e70_angle.h"

namespace {

struct AngleCase {
  float s, c;
  float expected;
  float tolerance;  // 0: exactly the single-precision value
};

TEST(Angle, RegionsAndBorders) {
  const AngleCase cases[] = {
      {0.0f, 1.0f, 0.0f, 0.0f},
      {1.0f, 0.0f, 1.5708f, 0.0f},
      {0.0f, -1.0f, 3.1416f, 0.0f},
      {-1.0f, 0.0f, 4.7124f, 0.0f},
      // The squares tie: the cosine side, atan(1).
      {0.7071f, 0.7071f, 0.785398f, 1e-6f},
      // Fourth quadrant, cosine side: atan(-0.577367) + 6.2832.
      {-0.5f, 0.866f, 5.759589f, 1e-5f},
      // Second and third quadrants on the sine side: 1.5708 - atan(c/s), 4.7124 - atan(c/s).
      {0.866f, -0.5f, 1.5708f + 0.523611f, 1e-5f},
      {-0.866f, -0.5f, 4.7124f - 0.523611f, 1e-5f},
  };
  for (const AngleCase& test : cases) {
    e70_angle_calc_theta(test.s, test.c);
    if (test.tolerance == 0.0f) {
      EXPECT_EQ(e70_angle_get_theta(), test.expected) << "s " << test.s << " c " << test.c;
    } else {
      EXPECT_NEAR(e70_angle_get_theta(), test.expected, test.tolerance)
          << "s " << test.s << " c " << test.c;
    }
  }
}

TEST(Angle, AmplitudeDoesNotMatter) {
  e70_angle_calc_theta(0.25f, 0.433f);
  const float small = e70_angle_get_theta();
  e70_angle_calc_theta(2500.0f, 4330.0f);
  EXPECT_FLOAT_EQ(e70_angle_get_theta(), small);
}

TEST(Angle, ZeroInputGivesNaNAndTwoNaNDigitalRates) {
  e70_angle_update(0.0f, 0.0f, 0.0f, 0.0f, 1000.0f);
  EXPECT_TRUE(std::isnan(e70_angle_get_theta()));
  EXPECT_TRUE(std::isnan(e70_angle_get_omega_digital()));
  // The next rate is computed against the NaN angle.
  e70_angle_update(0.0f, 1.0f, 0.0f, 0.0f, 1000.0f);
  EXPECT_EQ(e70_angle_get_theta(), 0.0f);
  EXPECT_TRUE(std::isnan(e70_angle_get_omega_digital()));
  e70_angle_update(0.0f, 1.0f, 0.0f, 0.0f, 1000.0f);
  EXPECT_EQ(e70_angle_get_omega_digital(), 0.0f);
}

struct RateCase {
  float s, c, ds, dc;
  float expected;
};

TEST(AnalogRate, SignFollowsTheFastestSignalOfTheRegion) {
  const float m = 0.0029089f;
  const RateCase cases[] = {
      {0.0f, 1.0f, 1.0f, 0.0f, m},  // cosine side, c >= 0: +m when ds >= 0
      {0.0f, 1.0f, -1.0f, 0.0f, -m},
      {0.0f, -1.0f, -1.0f, 0.0f, m},  // cosine side, c < 0: +m when ds < 0
      {0.0f, -1.0f, 1.0f, 0.0f, -m},
      {1.0f, 0.0f, 0.0f, -1.0f, m},  // sine side, s >= 0: +m when dc < 0
      {1.0f, 0.0f, 0.0f, 1.0f, -m},
      {-1.0f, 0.0f, 0.0f, 1.0f, m},  // sine side, s < 0: +m when dc >= 0
      {-1.0f, 0.0f, 0.0f, -1.0f, -m},
  };
  for (const RateCase& test : cases) {
    e70_angle_calc_omega_analog(test.s, test.c, test.ds, test.dc);
    EXPECT_FLOAT_EQ(e70_angle_get_omega_analog(), test.expected)
        << test.s << " " << test.c << " " << test.ds << " " << test.dc;
  }
}

TEST(AnalogRate, MagnitudeIsTheDerivativeVectorLength) {
  // A sine/cosine pair turning at 2 rad/s, at 30 degrees: (ds, dc) = (cos, -sin) * 2.
  e70_angle_calc_omega_analog(0.5f, 0.866025f, 1.732051f, -1.0f);
  EXPECT_NEAR(e70_angle_get_omega_analog(), 2.0f * 0.0029089f, 1e-8f);
  e70_angle_calc_omega_analog(0.5f, 0.866025f, -1.732051f, 1.0f);
  EXPECT_NEAR(e70_angle_get_omega_analog(), -2.0f * 0.0029089f, 1e-8f);
}

TEST(DigitalRate, DifferencesSuccessiveAnglesWithoutUnwrapping) {
  e70_angle_calc_omega_digital(0.1f, 1000.0f);  // against the start value 0
  EXPECT_FLOAT_EQ(e70_angle_get_omega_digital(), 100.0f);
  e70_angle_calc_omega_digital(0.2f, 1000.0f);
  EXPECT_FLOAT_EQ(e70_angle_get_omega_digital(), 100.0f);
  e70_angle_calc_omega_digital(6.2f, 1000.0f);
  e70_angle_calc_omega_digital(0.05f, 1000.0f);
  EXPECT_EQ(e70_angle_get_omega_digital(), -6149.9995f);
}

TEST(Update, ComputesAngleThenBothRatesFromOneSetOfInputs) {
  e70_angle_update(1.0f, 0.0f, 0.0f, -1.0f, 500.0f);
  EXPECT_EQ(e70_angle_get_theta(), 1.5708f);
  EXPECT_FLOAT_EQ(e70_angle_get_omega_analog(), 0.0029089f);
  EXPECT_FLOAT_EQ(e70_angle_get_omega_digital(), 1.5708f * 500.0f);
}

using AnglePins = vchip_test::Same70Test;

TEST_F(AnglePins, FourOutputsAndOnePulledUpInput) {
  vchip::Pio& port_d = chip.pio('D');
  e70_angle_sensor_init();
  const bool expected_levels[4] = {true, false, false, false};
  for (unsigned i = 0; i < 4; ++i) {
    const unsigned pin = 16 + i;
    EXPECT_TRUE(port_d.pio_controlled(pin)) << pin;
    EXPECT_TRUE(port_d.output_enabled(pin)) << pin;
    EXPECT_EQ(port_d.output_data(pin), expected_levels[i]) << pin;
    EXPECT_EQ(port_d.level(pin), expected_levels[i]) << pin;
  }
  EXPECT_TRUE(port_d.pio_controlled(25));
  EXPECT_FALSE(port_d.output_enabled(25));
  EXPECT_TRUE(port_d.pull_up(25));
  EXPECT_FALSE(port_d.pull_down(25));
  EXPECT_TRUE(port_d.level(25));  // nothing drives it: the pull-up holds it high
  EXPECT_TRUE(port_d.write_protected());
  EXPECT_EQ(port_d.touched_pins(), 0x020F0000u);
}

}  // namespace
