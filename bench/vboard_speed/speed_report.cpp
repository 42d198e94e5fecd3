/*
 * Splits the wall time of one run among models: the event queue fills a profile while a steady
 * clock spans the whole call, then entries are summed per model and the remainder is booked to the
 * firmware.
 */
#include "speed_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vboard_speed {

void print_profile(vchip::Chip& chip, double board_seconds, const std::function<void()>& run) {
  vchip::EventProfile profile;
  chip.events().set_profile(&profile);
  const auto start = std::chrono::steady_clock::now();
  run();
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The profile is local to this function, so the queue must let go of its address before the
  // return.
  chip.events().set_profile(nullptr);

  struct Share {
    double seconds = 0;
    uint64_t runs = 0;
  };
  std::map<std::string, Share> by_model;
  double in_events = 0;
  for (const auto& [event, entry] : profile.by_event) {
    // An event named "bench host" counts under "bench events"; without a space, find gives npos
    // and substr keeps the whole name.
    const std::string model = entry.name.substr(0, entry.name.find(' '));
    by_model[model + " events"].seconds += entry.seconds;
    by_model[model + " events"].runs += entry.runs;
    in_events += entry.seconds;
  }
  // Its runs stay 0, so the print loop leaves out the rate for this share.
  by_model["firmware and register accesses (outside events)"].seconds = wall_s - in_events;
  std::vector<std::pair<std::string, Share>> shares(by_model.begin(), by_model.end());
  std::sort(shares.begin(), shares.end(),
            [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
  std::printf("  where the time goes (%.2f s of board time with every event timed, %.2f s wall):\n",
              board_seconds, wall_s);
  for (size_t k = 0; k < shares.size() && k < 5; ++k) {
    const Share& share = shares[k].second;
    std::printf("    %5.1f %%  %s", 100.0 * share.seconds / wall_s, shares[k].first.c_str());
    if (share.runs > 0) std::printf(" (%.0f per board second)", share.runs / board_seconds);
    std::printf("\n");
  }
}

}  // namespace vboard_speed
