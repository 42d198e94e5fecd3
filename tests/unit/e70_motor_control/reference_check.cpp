/*
 * Draws random inputs for a control step, compares the firmware's result with the double-precision
 * reference, and tallies which cases the reference went through. A mismatch gives a non-fatal
 * gtest failure and a false return, so one step can report several differences and the caller
 * decides whether to go on.
 */
#include "reference_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace mc_test {

ReferenceInput random_input(std::mt19937& rng, uint8_t method, bool engaged, float current_scale) {
  std::uniform_real_distribution<float> current(-12.0f * current_scale, 12.0f * current_scale),
      command(-10.0f * current_scale, 10.0f * current_scale), speed(-4000.0f, 4000.0f);
  std::uniform_int_distribution<int> count(0, 4095);
  ReferenceInput in;
  // Braces evaluate left to right, so the phases take their draws in a fixed order; they are
  // independent and need not sum to zero.
  in.Iabc = {current(rng), current(rng), current(rng)};
  in.Iqref = command(rng);
  in.encoderCnt = static_cast<int16_t>(count(rng));
  in.rotorElectricSpeed = speed(rng);
  in.method = method;
  in.engaged = engaged;
  return in;
}

bool compare_step(const ReferenceInput& in, const ReferenceStep& expected,
                  const std::array<float, 2>& dq, const std::array<uint32_t, 3>& registers,
                  const std::array<uint32_t, 3>& previous_registers, double period_counts) {
  // Single precision against double: a few roundings of 6e-8 each, relative to the phase
  // currents (Id or Iq may be a small difference of large terms).
  constexpr double kCurrentTolerance_A = 1e-5;
  constexpr double kCurrentTolerance_relative = 1e-6;
  // The largest phase current sets the relative part: at 12 A the limit is 1e-5 + 1.2e-5 = 2.2e-5.
  const double current_scale =
      std::max({std::abs(in.Iabc[0]), std::abs(in.Iabc[1]), std::abs(in.Iabc[2])});
  // The firmware rounds each on-count half down (at most 0.5 away) from single-precision
  // times whose own error is far below 0.1 count.
  constexpr double kOnCountTolerance = 0.6;
  bool same = true;
  const auto where = [&] {
    return ::testing::Message() << "method " << int{in.method} << " Iabc " << in.Iabc[0] << " "
                                << in.Iabc[1] << " " << in.Iabc[2] << " Iqref " << in.Iqref
                                << " count " << in.encoderCnt << " speed " << in.rotorElectricSpeed
                                << " engaged " << in.engaged;
  };
  const auto differs = [&](double firmware, double reference) {
    return std::abs(firmware - reference) >
           kCurrentTolerance_A + kCurrentTolerance_relative * current_scale;
  };
  if (differs(dq[0], expected.Id) || differs(dq[1], expected.Iq)) {
    ADD_FAILURE() << where() << ": Id " << dq[0] << " Iq " << dq[1] << ", reference " << expected.Id
                  << " " << expected.Iq;
    same = false;
  }
  // With no duties due, the registers must equal the previous ones exactly, and on_counts is not
  // compared.
  if (!expected.writes_duties) {
    if (registers != previous_registers) {
      ADD_FAILURE() << where() << ": duties written for the zero vector";
      same = false;
    }
    return same;
  }
  for (int phase = 0; phase < 3; ++phase) {
    // The register is subtracted from the period: 1000 counts and a register of 400 give 600,
    // which passes for a reference from 599.4 to 600.6.
    const double on_count = period_counts - registers[phase];
    if (std::abs(on_count - expected.on_counts[phase]) > kOnCountTolerance) {
      ADD_FAILURE() << where() << ": phase " << phase << " on-count " << on_count << ", reference "
                    << expected.on_counts[phase];
      same = false;
    }
  }
  return same;
}

void count(ReferenceCoverage& coverage, const ReferenceStep& step, uint8_t method) {
  ++coverage.steps;
  // The sector indexes a six-element array, so it must be 0 to 5 for these two methods; other
  // methods add only to the remaining tallies.
  if (method == 1 || method == 2) ++coverage.sectors[step.sector];
  coverage.d_saturated += step.d_saturated;
  coverage.q_saturated += step.q_saturated;
  coverage.overmodulated += step.overmodulated;
}

}  // namespace mc_test
