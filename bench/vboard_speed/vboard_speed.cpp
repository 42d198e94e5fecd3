// bench_vboard_speed: board seconds per wall second of the virtual pelorin joint.
//
// The pelorin image runs on its board for 10 s of board time (--seconds S): the current
// loop drives the motor at 1 A while a dynamometer holds the rotor at 60 rad/s (so the
// encoder edges come at a steady 39000 per second and the loop never saturates), the
// board streams its frames (the line is nearly full: 92 bytes every 2 ms at 468750 baud)
// and the host sends four command packets every 2 ms, half of what the firmware can take.
// Prints the ratio, what the run did and where the time goes, on one core (the firmware
// thread and the board take turns; only one runs at a time); then runs
// bench_vboard_speed_tavrin, next to this program, for the tavrin board's line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "firmware_runner.h"
#include "host_binding.h"
#include "jointlink/frame_decoder.h"
#include "jointlink/wire_format.h"
#include "pelorin_board.h"
#include "speed_report.h"

extern "C" void Reset_Handler();
extern uint8_t g_isControllerEngaged;

namespace {

void send(vchip::InProcessHost& host, uint16_t id, float value) {
  host.send(jointlink::encode_packet({id, jointlink::Value::from_float(value)}));
}

std::string directory_of_this_program() {
  std::vector<char> path(4096);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return ".";
  std::string text(path.data(), static_cast<size_t>(length));
  return text.substr(0, text.find_last_of('/'));
}

// The tavrin line comes from its own program (its image cannot share this process).
int run_tavrin(const std::string& seconds, bool profile) {
  std::fflush(stdout);
  const std::string program = directory_of_this_program() + "/bench_vboard_speed_tavrin";
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> arguments{const_cast<char*>(program.c_str()), const_cast<char*>("--seconds"),
                                 const_cast<char*>(seconds.c_str())};
    if (!profile) arguments.push_back(const_cast<char*>("--no-profile"));
    arguments.push_back(nullptr);
    execv(program.c_str(), arguments.data());
    std::fprintf(stderr, "bench_vboard_speed: cannot run %s: %s\n", program.c_str(),
                 std::strerror(errno));
    _exit(2);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  std::string seconds_text = "10";
  bool profile = true, tavrin = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      char* end = nullptr;
      seconds_text = argv[++i];
      seconds = std::strtod(seconds_text.c_str(), &end);
      if (*end != '\0' || !(seconds > 0) || seconds > 3600) {
        std::fprintf(stderr, "bench_vboard_speed: --seconds wants 0 < S <= 3600\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--no-profile") == 0) {
      profile = false;
    } else if (std::strcmp(argv[i], "--pelorin-only") == 0) {
      tavrin = false;
    } else {
      std::fprintf(stderr,
                   "usage: bench_vboard_speed [--seconds S] [--no-profile] [--pelorin-only]\n");
      return 2;
    }
  }

  vboards::PelorinBoard board;
  vchip::Same70& chip = board.chip();
  vchip::InProcessHost& host = *board.host();
  jointlink::FrameDecoder decoder;
  uint64_t frames = 0;
  host.on_byte([&](uint8_t byte, vchip::Cycles) { frames += decoder.push(byte).size(); });

  // Every 2 ms the host repeats the command and the q-axis gains (four packets).
  uint64_t packets = 0;
  vchip::Event host_traffic("bench host", [&] {
    if (g_isControllerEngaged) {
      send(host, 8, 1.0f);
      send(host, 11, 300.0f);
      send(host, 12, 0.6f);
      send(host, 9, 300.0f);
      packets += 4;
    }
    chip.events().schedule_in(host_traffic, chip.cycles_from_seconds(2e-3));
  });
  chip.events().schedule_at(host_traffic, chip.cycles_from_seconds(1e-3));
  bool spinning = false;

  platform_host::bind(chip);
  vchip::FirmwareRunner runner(chip, [] { Reset_Handler(); });
  const auto wall_start = std::chrono::steady_clock::now();
  auto state = vchip::FirmwareRunner::State::Paused;
  auto run_to = [&](vchip::Cycles end) {
    while (chip.now() < end && state == vchip::FirmwareRunner::State::Paused) {
      state = runner.run_until(std::min(end, chip.now() + chip.cycles_from_seconds(0.01)));
      host.take_received();
      // Once the loop has taken the gains, the dynamometer brings the rotor up to speed.
      if (!spinning && chip.seconds_from_cycles(chip.now()) > 0.08) {
        spinning = true;
        for (int step = 1; step <= 20 && state == vchip::FirmwareRunner::State::Paused; ++step) {
          board.hold_rotor_speed(3.0 * step);
          state = runner.run_for(chip.cycles_from_seconds(1e-3));
        }
      }
    }
  };
  run_to(chip.cycles_from_seconds(seconds));
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  if (state == vchip::FirmwareRunner::State::Stopped) {
    std::fprintf(stderr, "bench_vboard_speed: the run stopped: %s\n",
                 runner.stop_message().c_str());
    return 3;
  }
  const double board_s = chip.seconds_from_cycles(chip.now());
  const vboards::PelorinSample s = board.sample();
  std::printf(
      "virtual pelorin joint: %.3f s of board time in %.3f s of wall time: %.1fx real time\n",
      board_s, wall_s, board_s / wall_s);
  std::printf("  register accesses  %.0f per board second (thread-level access %llu cycles)\n",
              chip.access_count() / board_s,
              static_cast<unsigned long long>(chip.costs().thread_access_cycles));
  std::printf("  exceptions         %.0f per board second\n", chip.exception_count() / board_s);
  std::printf("  frames received    %llu (%.0f per board second)\n",
              static_cast<unsigned long long>(frames), frames / board_s);
  std::printf("  packets sent       %llu\n", static_cast<unsigned long long>(packets));
  std::printf("  motor              %.1f rad/s electrical, iq %.3f A, stage %s\n",
              s.electrical_speed_rad_s, s.iq_A, s.stage_latched ? "latched" : "armed");
  if (profile) {
    vboard_speed::print_profile(chip, 1.0,
                                [&] { run_to(chip.now() + chip.cycles_from_seconds(1.0)); });
    if (state == vchip::FirmwareRunner::State::Stopped) {
      std::fprintf(stderr, "bench_vboard_speed: the run stopped: %s\n",
                   runner.stop_message().c_str());
      return 3;
    }
  }
  return tavrin ? run_tavrin(seconds_text, profile) : 0;
}
