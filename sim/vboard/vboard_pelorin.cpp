// vboard-pelorin: the pelorin image on its virtual board.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "board_summary.h"
#include "firmware_runner.h"
#include "host_binding.h"
#include "pelorin_board.h"
#include "run_options.h"

extern "C" void Reset_Handler();

namespace {

void usage() {
  std::printf(
      "usage: vboard pelorin [--for DURATION] [--realtime] [--seed N]\n"
      "                      [--press-switch-at TIME] [--release-switch-at TIME]\n"
      "Runs the pelorin image on the virtual motor-controller board for DURATION of board\n"
      "time (default 100ms) and prints what the board did: pins, interrupts, console.\n"
      "  --press-switch-at TIME    press the user switch (PC13 low) at board time TIME\n"
      "  --release-switch-at TIME  release it again\n");
}

struct SwitchEvent {
  double at_s;
  bool pressed;
};

}  // namespace

int main(int argc, char** argv) {
  vboards::RunOptions options;
  std::vector<std::string> rest;
  std::string error;
  if (!vboards::parse_run_options(argc, argv, options, rest, error)) {
    std::fprintf(stderr, "vboard pelorin: %s\n", error.c_str());
    return 2;
  }
  std::vector<SwitchEvent> switch_events;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--help" || rest[i] == "-h") {
      usage();
      return 0;
    }
    const bool press = rest[i] == "--press-switch-at";
    if ((press || rest[i] == "--release-switch-at") && i + 1 < rest.size()) {
      auto at = vboards::parse_duration_seconds(rest[i + 1]);
      if (!at) {
        std::fprintf(stderr, "vboard pelorin: %s: '%s' is not a time\n", rest[i].c_str(),
                     rest[i + 1].c_str());
        return 2;
      }
      switch_events.push_back({*at, press});
      ++i;
      continue;
    }
    std::fprintf(stderr, "vboard pelorin: unknown option '%s' (see --help)\n", rest[i].c_str());
    return 2;
  }

  vboards::PelorinSettings settings;
  settings.seed = options.seed;
  vboards::PelorinBoard board(settings);
  vchip::Same70& chip = board.chip();
  platform_host::bind(chip);
  vchip::FirmwareRunner runner(chip, [] { Reset_Handler(); });

  const auto wall_start = std::chrono::steady_clock::now();
  const vchip::Cycles end = chip.cycles_from_seconds(options.duration_s);
  const vchip::Cycles slice = options.realtime ? chip.cycles_from_seconds(0.001) : end;
  auto state = vchip::FirmwareRunner::State::Paused;
  size_t next_switch = 0;
  while (chip.now() < end && state == vchip::FirmwareRunner::State::Paused) {
    vchip::Cycles until = std::min(end, chip.now() + slice);
    if (next_switch < switch_events.size())
      until = std::min(until, chip.cycles_from_seconds(switch_events[next_switch].at_s));
    state = runner.run_until(until);
    while (next_switch < switch_events.size() &&
           chip.cycles_from_seconds(switch_events[next_switch].at_s) <= chip.now()) {
      board.set_switch_pressed(switch_events[next_switch].pressed);
      ++next_switch;
    }
    if (options.realtime) {
      std::this_thread::sleep_until(wall_start + std::chrono::duration<double>(
                                                     chip.seconds_from_cycles(chip.now())));
    }
  }
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double board_s = chip.seconds_from_cycles(chip.now());

  std::cout << "pelorin on the virtual board: " << board_s << " s of board time in " << wall_s
            << " s of wall time (" << (wall_s > 0 ? board_s / wall_s : 0) << "x real time)\n";
  std::cout << "Pins configured:\n";
  vboards::print_pin_summary(chip, std::cout);
  std::cout << "Interrupts enabled:\n";
  vboards::print_interrupt_summary(chip, std::cout);
  std::cout << "Console:\n" << chip.console_text() << (chip.console_text().empty() ? "" : "\n");
  if (state == vchip::FirmwareRunner::State::Stopped) {
    std::cout << "The run stopped: " << runner.stop_message() << "\n";
    return 3;
  }
  return 0;
}
