/*
 * Runs the firmware image against a virtual board and gives scenarios a host's view of it. A test
 * first calls start, which builds the board, binds it and hooks up the callbacks that fill the
 * frame and console records. After that, every helper that waits moves board time forward through
 * run_until_s, so frames and text accumulate as a side effect of waiting. Fatal assertions leave
 * only the helper they occur in, so callers carry on unless they check.
 */
#include "pelorin_scenario.h"

#include <cmath>

#include "host_binding.h"
#include "jointlink/wire_format.h"

namespace pelorin_scenario {

PelorinScenario::~PelorinScenario() {
  // The runner and the host binding both refer to the chip inside the board, so the board goes
  // last.
  runner_.reset();
  platform_host::unbind();
  board_.reset();
}

void PelorinScenario::start(const vboards::PelorinSettings& settings, ControlMethod method) {
  board_ = std::make_unique<vboards::PelorinBoard>(settings);
  vchip::Same70& chip = board_->chip();
  platform_host::bind(chip);
  // Nothing in the image changes the method at run time; the board sets it before reset.
  g_motorControlMethod = method;
  board_->host()->on_byte([this, &chip](uint8_t byte, vchip::Cycles at) {
    const double at_s = chip.seconds_from_cycles(at);
    byte_times_[bytes_seen_++ % byte_times_.size()] = at_s;
    const auto frames = decoder_.push(byte);
    for (size_t k = 0; k < frames.size(); ++k) {
      // Frame k of n ends (n - 1 - k) frames before this byte; its first byte is one frame
      // before that.
      const size_t back = (frames.size() - k) * jointlink::kFrameBytes;
      // Adding the ring size keeps the unsigned subtraction from wrapping. With two frames ending
      // at byte 184, the earlier has back = 184 and starts in slot 0, and the later has back = 92
      // and starts in slot 92.
      const size_t first = (bytes_seen_ + byte_times_.size() - back) % byte_times_.size();
      const double end_s =
          k + 1 == frames.size() ? at_s : byte_times_[(first + 91) % byte_times_.size()];
      frames_.push_back({end_s, frames[k], byte_times_[first]});
    }
  });
  chip.set_console_sink([this, &chip](std::string_view text) {
    console_.push_back({chip.seconds_from_cycles(chip.now()), std::string(text)});
  });
  runner_ = std::make_unique<vchip::FirmwareRunner>(chip, [] { Reset_Handler(); });
}

double PelorinScenario::now_s() const { return chip().seconds_from_cycles(chip().now()); }

void PelorinScenario::run_until_s(double time_s) {
  ASSERT_TRUE(runner_) << "start() first";
  const auto state = runner_->run_until(chip().cycles_from_seconds(time_s));
  ASSERT_EQ(state, vchip::FirmwareRunner::State::Paused) << runner_->stop_message();
}

// The condition is tested before any time passes, so one that already holds returns true at once.
bool PelorinScenario::run_until(const std::function<bool()>& done, double limit_s, double step_s) {
  const double end = now_s() + limit_s;
  while (!done()) {
    if (now_s() >= end) return false;
    run_until_s(std::min(end, now_s() + step_s));
    // The assertion in run_until_s returns only from that function; without this check a stopped
    // chip could keep the loop waiting on a clock that no longer moves.
    if (::testing::Test::HasFatalFailure()) return false;
  }
  return true;
}

void PelorinScenario::send(uint16_t id, float value) {
  const auto packet = jointlink::encode_packet({id, jointlink::Value::from_float(value)});
  ASSERT_EQ(board_->host()->send(packet), packet.size());
}

void PelorinScenario::send_gains(float ki, float kp, float kffd, float kffq) {
  send(kKiIdId, ki);
  send(kKpIdId, kp);
  send(kKiIqId, ki);
  send(kKpIqId, kp);
  send(kKffdId, kffd);
  send(kKffqId, kffq);
}

void PelorinScenario::run_until_engaged() {
  ASSERT_TRUE(run_until([] { return g_isControllerEngaged != 0; }, 0.5, 1e-3))
      << "the controller did not engage within 0.5 s";
}

double PelorinScenario::command_current(float amperes) {
  send(kCurrentCommandId, amperes);
  // A command of 7 A is accepted once the core holds 5 A.
  const float expected = std::fmax(-5.0f, std::fmin(5.0f, amperes));
  EXPECT_TRUE(run_until(
      [&] { return s_motorCurrentCmd == amperes || s_motorCurrentCmd == expected; }, 0.01, 10e-6))
      << "command " << amperes << " A not taken within 10 ms";
  return now_s();
}

// Entries are polled every 2 us, so the returned time can trail the real entry by about that much.
double PelorinScenario::run_until_next_entry(unsigned irq, double limit_s) {
  const uint64_t before = handler_entries(irq);
  EXPECT_TRUE(run_until([&] { return handler_entries(irq) > before; }, limit_s, 2e-6))
      << "no entry of interrupt " << irq << " within " << limit_s << " s";
  return now_s();
}

void PelorinScenario::ramp_rotor_speed(double rad_s, double ramp_s) {
  const double from = board_->motor().rotor_speed_rad_s();
  constexpr int kSteps = 20;
  for (int step = 1; step <= kSteps; ++step) {
    // From rest to 110 rad/s over 40 ms, this raises the speed by 5.5 rad/s every 2 ms.
    board_->hold_rotor_speed(from + (rad_s - from) * step / kSteps);
    run_for_ms(ramp_s * 1e3 / kSteps);
  }
}

void PelorinScenario::start_driving(float amperes, ControlMethod method,
                                    const vboards::PelorinSettings& settings) {
  start(settings, method);
  run_until_engaged();
  send_gains(kScenarioKi, kScenarioKp);
  run_for_ms(5);  // two receive passes: the gains are in the motor core
  command_current(amperes);
}

}  // namespace pelorin_scenario
