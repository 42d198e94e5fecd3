#include "brevant_scenario.h"

#include <algorithm>
#include <cmath>

#include "host_binding.h"

namespace brevant_scenario {

// Records, at each exception entry, whether another handler was already running, then
// passes the exception to the host core that runs the firmware's handler.
class BrevantScenario::WatchedCore : public vchip::ExceptionCore {
 public:
  WatchedCore(vchip::Chip& chip, vchip::ExceptionCore& inner, std::vector<std::string>& nested,
              std::function<void(unsigned)>& entry_hook)
      : chip_(chip), inner_(inner), nested_(nested), entry_hook_(entry_hook) {}
  void take_exception(unsigned exception) override {
    if (entry_hook_) entry_hook_(exception);
    if (depth_ > 0)
      nested_.push_back(chip_.exception_name(exception) + " inside " +
                        chip_.exception_name(running_));
    const unsigned outer = running_;
    running_ = exception;
    ++depth_;
    inner_.take_exception(exception);
    --depth_;
    running_ = outer;
  }

 private:
  vchip::Chip& chip_;
  vchip::ExceptionCore& inner_;
  std::vector<std::string>& nested_;
  std::function<void(unsigned)>& entry_hook_;
  unsigned depth_ = 0;
  unsigned running_ = 0;
};

BrevantScenario::BrevantScenario() = default;

BrevantScenario::~BrevantScenario() {
  runner_.reset();
  platform_host::unbind();
  board_.reset();
}

void BrevantScenario::start(const vboards::BrevantSettings& settings) {
  board_ = std::make_unique<vboards::BrevantBoard>(settings);
  vchip::Sam4e& chip = board_->chip();
  platform_host::bind(chip);
  watch_ = std::make_unique<WatchedCore>(chip, *chip.core(), nested_, entry_hook_);
  chip.set_core(watch_.get());
  board_->host()->on_byte([this, &chip](uint8_t byte, vchip::Cycles at) {
    const double at_s = chip.seconds_from_cycles(at);
    byte_times_[bytes_seen_++ % byte_times_.size()] = at_s;
    const auto frames = decoder_.push(byte);
    for (size_t k = 0; k < frames.size(); ++k) {
      // Frame k of n ends (n - 1 - k) frames before this byte; its first byte is one frame
      // before that.
      const size_t back = (frames.size() - k) * jointlink::kFrameBytes;
      const size_t first = (bytes_seen_ + byte_times_.size() - back) % byte_times_.size();
      const double end_s =
          k + 1 == frames.size() ? at_s : byte_times_[(first + 91) % byte_times_.size()];
      frames_.push_back({end_s, byte_times_[first], frames[k]});
    }
  });
  runner_ = std::make_unique<vchip::FirmwareRunner>(chip, [] { Reset_Handler(); });
}

double BrevantScenario::now_s() const {
  return board_->chip().seconds_from_cycles(board_->chip().now());
}

void BrevantScenario::run_until_s(double time_s) {
  ASSERT_TRUE(runner_) << "start() first";
  const auto state = runner_->run_until(chip().cycles_from_seconds(time_s));
  ASSERT_EQ(state, vchip::FirmwareRunner::State::Paused) << runner_->stop_message();
}

bool BrevantScenario::run_until(const std::function<bool()>& done, double limit_s, double step_s) {
  const double end = now_s() + limit_s;
  while (!done()) {
    if (now_s() >= end) return false;
    run_until_s(std::min(end, now_s() + step_s));
    if (::testing::Test::HasFatalFailure()) return false;
  }
  return true;
}

void BrevantScenario::press_switch(double hold_ms) {
  board_->schedule_switch(now_s(), true);
  board_->schedule_switch(now_s() + hold_ms * 1e-3, false);
}

void BrevantScenario::start_engaged(const vboards::BrevantSettings& settings) {
  start(settings);
  run_for_ms(20);
  press_switch(40);
  ASSERT_TRUE(run_until([] { return g_isControllerEngaged != 0; }, 0.2, 1e-3))
      << "the controller did not engage within 0.2 s of the press";
  // The start press is over (and the debounce it started has ended) before a test goes on.
  run_for_ms(100);
  ASSERT_FALSE(DebouncingInEffect);
}

void BrevantScenario::debounced_press() {
  const uint8_t before = g_isStiffControllerActive;
  press_switch(400);
  ASSERT_TRUE(run_until([&] { return g_isStiffControllerActive != before; }, 0.5, 1e-3))
      << "a 400 ms press did not swap the gain set";
  run_for_ms(200);  // released before anything else happens
}

void BrevantScenario::move_rotor_to_count(int32_t target) {
  // Fast to within 40 counts, then at 2 rad/s (1.3 counts per millisecond, several 5 kHz
  // passes per count) onto the count itself.
  const double fast_rad_s = 150.0, slow_rad_s = 2.0;
  auto remaining = [&] { return static_cast<double>(target) - static_cast<double>(g_encoderCnt); };
  const double direction = remaining() >= 0 ? 1.0 : -1.0;
  board_->hold_rotor_speed(direction * fast_rad_s);
  ASSERT_TRUE(run_until([&] { return direction * remaining() < 40.0; }, 5.0, 50e-6));
  board_->hold_rotor_speed(direction * slow_rad_s);
  ASSERT_TRUE(run_until([&] { return direction * remaining() <= 0.0; }, 0.2, 20e-6));
  board_->hold_rotor_speed(0.0);
  run_for_ms(2);  // ten passes of the 5 kHz loop at this count
  ASSERT_EQ(g_encoderCnt, target);
}

std::vector<unsigned> flashes_per_cycle(const std::vector<vboards::LedChange>& red, double from_s,
                                        double to_s) {
  // Lit intervals that begin within the window.
  std::vector<std::pair<double, double>> lit;
  for (size_t i = 0; i < red.size(); ++i) {
    if (!red[i].lit || red[i].time_s < from_s || red[i].time_s > to_s) continue;
    const double off = i + 1 < red.size() ? red[i + 1].time_s : to_s;
    lit.emplace_back(red[i].time_s, std::min(off, to_s));
  }
  // Groups of flashes separated by long dark gaps; a group counts when a long gap lies on
  // both sides of it inside the window (so it is a whole cycle).
  constexpr double kLongGap = 0.6;
  std::vector<unsigned> cycles;
  size_t first = 0;
  while (first < lit.size()) {
    size_t last = first;
    while (last + 1 < lit.size() && lit[last + 1].first - lit[last].second <= kLongGap) ++last;
    const double before =
        first == 0 ? lit[first].first - from_s : lit[first].first - lit[first - 1].second;
    const double after =
        last + 1 < lit.size() ? lit[last + 1].first - lit[last].second : to_s - lit[last].second;
    if (before > kLongGap && after > kLongGap)
      cycles.push_back(static_cast<unsigned>(last - first + 1));
    first = last + 1;
  }
  return cycles;
}

}  // namespace brevant_scenario
