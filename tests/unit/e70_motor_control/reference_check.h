// Runs field_oriented_control and the double-precision reference (foc_reference.h) side by
// side on random inputs and compares every step: Id and Iq, whether the duty registers
// were written, and each phase's on-count within rounding.
#pragma once

#include <array>
#include <functional>
#include <random>

#include "foc_reference.h"

namespace mc_test {

struct ReferenceCoverage {
  std::array<int, 6> sectors{};
  int d_saturated = 0, q_saturated = 0, overmodulated = 0, steps = 0;
};

// `run` calls the firmware and returns the duty registers in force after the next period.
using FirmwareStep = std::function<std::array<uint32_t, 3>(const ReferenceInput&)>;
using FirmwareDq = std::function<std::array<float, 2>()>;

// Random inputs over the whole working range: every angle, currents of up to
// +-12 A x `current_scale`, a command of up to +-10 A x `current_scale`, speeds of up to
// +-4000 rad/s.  The scale lets a drive with small gains reach its limits too.
ReferenceInput random_input(std::mt19937& rng, uint8_t method, bool engaged,
                            float current_scale = 1.0f);

// Compares one step; returns false (with gtest failures) on a difference.
bool compare_step(const ReferenceInput& in, const ReferenceStep& expected,
                  const std::array<float, 2>& dq, const std::array<uint32_t, 3>& registers,
                  const std::array<uint32_t, 3>& previous_registers, double period_counts);

void count(ReferenceCoverage& coverage, const ReferenceStep& step, uint8_t method);

}  // namespace mc_test
