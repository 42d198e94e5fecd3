// bench_vboard_speed_tavrin: board seconds per wall second of the virtual tavrin board.
//
// The tavrin image runs for 10 s of board time (--seconds S): the six converter channels
// carry sines of different amplitudes and frequencies, start-up programs the calibration
// record into the EEPROM (about 1.4 s of five-millisecond steps), and the board streams
// its frames to the in-process host all the while.  Prints the ratio, what the run did
// and where the time goes.  bench_vboard_speed runs it for its second line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firmware_runner.h"
#include "host_binding.h"
#include "jointlink/frame_decoder.h"
#include "speed_report.h"
#include "tavrin_board.h"

extern "C" void Reset_Handler();
extern uint8_t g_eeprom_write_not_done;

int main(int argc, char** argv) {
  double seconds = 10.0;
  bool profile = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      char* end = nullptr;
      seconds = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(seconds > 0) || seconds > 3600) {
        std::fprintf(stderr, "bench_vboard_speed_tavrin: --seconds wants 0 < S <= 3600\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--no-profile") == 0) {
      profile = false;
    } else {
      std::fprintf(stderr, "usage: bench_vboard_speed_tavrin [--seconds S] [--no-profile]\n");
      return 2;
    }
  }

  vboards::TavrinBoard board;
  vchip::Same70& chip = board.chip();
  for (unsigned channel = 0; channel < 6; ++channel) {
    std::string error;
    const std::string signal =
        "sine:" + std::to_string(1.0 + channel) + ":" + std::to_string(7.0 + 13.0 * channel);
    if (!board.set_signal(channel, signal, error)) {
      std::fprintf(stderr, "bench_vboard_speed_tavrin: %s\n", error.c_str());
      return 3;
    }
  }
  jointlink::FrameDecoder decoder;
  uint64_t frames = 0;
  board.host()->on_byte([&](uint8_t byte, vchip::Cycles) { frames += decoder.push(byte).size(); });

  platform_host::bind(chip);
  vchip::FirmwareRunner runner(chip, [] { Reset_Handler(); });
  auto state = vchip::FirmwareRunner::State::Paused;
  double programmed_s = -1;
  auto run_to = [&](vchip::Cycles end) {
    while (chip.now() < end && state == vchip::FirmwareRunner::State::Paused) {
      state = runner.run_until(std::min(end, chip.now() + chip.cycles_from_seconds(0.01)));
      board.host()->take_received();
      if (programmed_s < 0 && g_eeprom_write_not_done == 0)
        programmed_s = chip.seconds_from_cycles(chip.now());
    }
  };
  const auto wall_start = std::chrono::steady_clock::now();
  run_to(chip.cycles_from_seconds(seconds));
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  if (state == vchip::FirmwareRunner::State::Stopped) {
    std::fprintf(stderr, "bench_vboard_speed_tavrin: the run stopped: %s\n",
                 runner.stop_message().c_str());
    return 3;
  }
  const double board_s = chip.seconds_from_cycles(chip.now());
  std::printf(
      "virtual tavrin board:  %.3f s of board time in %.3f s of wall time: %.1fx real time\n",
      board_s, wall_s, board_s / wall_s);
  std::printf("  register accesses  %.0f per board second; exceptions %.0f per board second\n",
              chip.access_count() / board_s, chip.exception_count() / board_s);
  std::printf("  frames received    %llu (%.0f per board second)\n",
              static_cast<unsigned long long>(frames), frames / board_s);
  if (programmed_s >= 0)
    std::printf("  EEPROM             record programmed at %.2f s, %llu write cycles\n",
                programmed_s, static_cast<unsigned long long>(board.eeprom().write_cycles()));
  else
    std::printf("  EEPROM             record not programmed within the run\n");
  if (profile) {
    vboard_speed::print_profile(chip, 1.0,
                                [&] { run_to(chip.now() + chip.cycles_from_seconds(1.0)); });
  }
  return state == vchip::FirmwareRunner::State::Stopped ? 3 : 0;
}
