// vboard-soak-pelorin: the pelorin image on its virtual board for a long stretch of board
// time, with a reader that decodes every telemetry frame as it arrives and random faults
// at random times, then a report: frames, the gaps between them, trips, re-arms and the
// final state.  Run through scripts/soak.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "firmware_runner.h"
#include "host_binding.h"
#include "host_link.h"
#include "jointlink/frame_decoder.h"
#include "jointlink/wire_format.h"
#include "pelorin_board.h"
#include "run_options.h"

// Entry point of the firmware linked into this program; main wraps it in the function the runner
// is given.
extern "C" void Reset_Handler();

namespace {

void usage() {
  std::printf(
      "usage: vboard-soak-pelorin [--for DURATION] [--seed N] [--mean-fault-gap DURATION]\n"
      "                           [--command AMPS] [--report-every DURATION]\n"
      "Runs the pelorin image for DURATION of board time (default 2h) with a reader that\n"
      "decodes every frame, and injects random faults (phase, battery and negative-battery\n"
      "pulses, short stuck fault lines, re-arm lines that do not follow, lost host bytes, a\n"
      "host briefly at the wrong baud rate) at random times, on average one every\n"
      "--mean-fault-gap (default 10min).  The host sends the gains and AMPS (default 0.5) at\n"
      "the start and the command again every second.  Prints a line every --report-every\n"
      "(default 10min) and at the end: frames, gaps, faults, trips, re-arms, final state.\n"
      "Durations: 100ms, 2s, 10min, 2h.\n");
}

void send_command(vchip::InProcessHost& host, uint16_t id, float value) {
  host.send(jointlink::encode_packet({id, jointlink::Value::from_float(value)}));
}

// usage() states these defaults in words (7200 s as 2h, 600 s as 10min), so a change here needs
// one there.
struct Options {
  double duration_s = 7200.0;
  uint64_t seed = 1;
  double mean_fault_gap_s = 600.0;
  float command_A = 0.5f;
  double report_every_s = 600.0;
};

// Apart from --help, which prints the usage and ends the process at once, each option takes a
// value. The value is therefore fetched before the name is compared, and an unknown option is
// noticed only afterwards.
bool parse(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage();
      std::exit(0);
    }
    if (i + 1 >= argc) {
      error = arg + (arg.rfind("--", 0) == 0 ? " needs a value" : ": not an option");
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--for" || arg == "--mean-fault-gap" || arg == "--report-every") {
      const auto seconds = vboards::parse_duration_seconds(value);
      // Zero is a valid duration to the shared parser but not here: main divides by the mean fault
      // gap, and a report interval of zero would print a line after every slice.
      if (!seconds || *seconds <= 0) {
        error = arg + ": '" + value + "' is not a duration (examples: 100ms, 10min, 2h)";
        return false;
      }
      (arg == "--for"              ? options.duration_s
       : arg == "--mean-fault-gap" ? options.mean_fault_gap_s
                                   : options.report_every_s) = *seconds;
    } else if (arg == "--seed") {
      char* end = nullptr;
      options.seed = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0') {
        error = "--seed: '" + value + "' is not a whole number";
        return false;
      }
    } else if (arg == "--command") {
      char* end = nullptr;
      const double amperes = std::strtod(value.c_str(), &end);
      // The negated comparison refuses NaN as well as currents beyond 5 A either way.
      if (value.empty() || *end != '\0' || !(std::fabs(amperes) <= 5.0)) {
        error = "--command: '" + value + "' is not a current in A (-5..5)";
        return false;
      }
      options.command_A = static_cast<float>(amperes);
    } else {
      error = "unknown option '" + arg + "' (see --help)";
      return false;
    }
  }
  return true;
}

// One random fault from the list, at `at_s`.
vboards::Injection random_fault(std::mt19937_64& rng, double at_s, std::string& name) {
  using vboards::InjectionKind;
  vboards::Injection fault;
  fault.at_s = at_s;
  // Eight kinds with equal odds; `default` is the draw of 7. The kinds take different numbers of
  // further draws from `rng`, so adding, removing or reordering a draw changes the later faults of
  // a given seed.
  std::uniform_int_distribution<int> pick(0, 7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  switch (pick(rng)) {
    case 0:
      fault.kind = InjectionKind::kPhaseOvercurrent;
      name = "phase-overcurrent";
      break;
    case 1:
      fault.kind = InjectionKind::kBatteryOvercurrent;
      name = "battery-current";
      break;
    case 2:
      fault.kind = InjectionKind::kNegativeBatteryPulse;
      name = "negative-battery-pulse";
      break;
    case 3: {
      fault.kind = InjectionKind::kStuckFaultLine;
      const int line = std::uniform_int_distribution<int>(0, 2)(rng);
      fault.line = static_cast<vparts::FaultLine>(line);
      // The line is released 0.05 to 2.05 s after the fault begins; a draw of 0.5 gives 1.05 s.
      fault.until_s = at_s + 0.05 + 2.0 * unit(rng);
      name = "stuck-fault-line";
      break;
    }
    case 4:
      fault.kind = InjectionKind::kRearmWaitRunsOut;
      fault.count = static_cast<unsigned>(std::uniform_int_distribution<int>(1, 3)(rng));
      fault.until_s = at_s + 0.5 + 2.0 * unit(rng);
      name = "rearm-wait";
      break;
    case 5:
      // Framing errors and overruns are measured by count, 1 to 20, and so set no end time.
      fault.kind = InjectionKind::kFramingErrors;
      fault.count = static_cast<unsigned>(std::uniform_int_distribution<int>(1, 20)(rng));
      name = "framing-errors";
      break;
    case 6:
      fault.kind = InjectionKind::kOverruns;
      fault.count = static_cast<unsigned>(std::uniform_int_distribution<int>(1, 20)(rng));
      name = "overruns";
      break;
    default:
      fault.kind = InjectionKind::kHostBaud;
      fault.baud = 115200.0;
      // The host stays at this rate for 0.01 to 0.51 s, then the fault ends.
      fault.until_s = at_s + 0.01 + 0.5 * unit(rng);
      name = "host-baud";
      break;
  }
  return fault;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parse(argc, argv, options, error)) {
    std::fprintf(stderr, "vboard-soak-pelorin: %s\n", error.c_str());
    return 2;
  }

  vboards::PelorinSettings settings;
  // One seed serves both the board and the fault generator below, so a run is repeated by giving
  // the same seed and options.
  settings.seed = options.seed;
  vboards::PelorinBoard board(settings);
  vchip::Same70& chip = board.chip();
  vchip::InProcessHost& host = *board.host();

  // The reader: every byte through the frame decoder as it arrives; the gap between the
  // last bytes of consecutive frames.
  jointlink::FrameDecoder decoder;
  uint64_t frames = 0;
  double last_frame_s = -1.0, longest_gap_s = 0.0, longest_gap_at_s = 0.0;
  uint64_t gaps_over_3ms = 0;
  // `at` is in chip cycles, so the gaps are in board time and do not depend on how fast this
  // machine runs the board.
  host.on_byte([&](uint8_t byte, vchip::Cycles at) {
    const size_t completed = decoder.push(byte).size();
    if (completed == 0) return;
    const double t = chip.seconds_from_cycles(at);
    frames += completed;
    // A lock returns two frames at once (the first ended 92 bytes earlier): no gap is
    // measured across it.
    if (completed == 1 && last_frame_s >= 0) {
      const double gap = t - last_frame_s;
      if (gap > longest_gap_s) {
        longest_gap_s = gap;
        longest_gap_at_s = t;
      }
      if (gap > 3e-3) ++gaps_over_3ms;
    }
    // Updated after a lock too, so the next gap starts at the newest frame. A break that ends in a
    // two-frame lock is not in the gap figures; it shows in the lock count of the report.
    last_frame_s = t;
  });

  // The faults: exponential gaps, none in the first second (the start-up).
  std::mt19937_64 rng(options.seed);
  // The distribution takes a rate, hence the reciprocal: a mean of 600 s gives about 12 faults in
  // the default 7200 s.
  std::exponential_distribution<double> gap(1.0 / options.mean_fault_gap_s);
  std::map<std::string, uint64_t> faults;
  // All faults are drawn and scheduled before the run starts. Times and kinds come from the same
  // generator in turn, so with the same seed and mean gap a longer --for keeps the earlier faults
  // and adds more behind them.
  for (double t = 1.0 + gap(rng); t < options.duration_s; t += gap(rng)) {
    std::string name;
    board.schedule(random_fault(rng, t, name));
    ++faults[name];
  }

  // The host: gains and the command at 60 ms, the command again every second.
  constexpr float kKp = 0.6f, kKi = 300.0f;
  vchip::Event gains("soak host gains", [&] {
    send_command(host, 9, kKi);
    send_command(host, 10, kKp);
    send_command(host, 11, kKi);
    send_command(host, 12, kKp);
  });
  chip.events().schedule_at(gains, chip.cycles_from_seconds(0.06));
  // The callback schedules its own event again, which makes it periodic; the gains event does not
  // and fires once. It holds `command` by reference, so the event has to stay where it is for the
  // whole run.
  vchip::Event command("soak host command", [&] {
    send_command(host, 8, options.command_A);
    chip.events().schedule_in(command, chip.cycles_from_seconds(1.0));
  });
  // 10 ms after the gains, so that the host sends them before the first command.
  chip.events().schedule_at(command, chip.cycles_from_seconds(0.07));

  // The host build has to be bound to this chip before the runner enters the firmware.
  platform_host::bind(chip);
  vchip::FirmwareRunner runner(chip, [] { Reset_Handler(); });

  // The figures are totals since the start, not per interval, so two lines must be subtracted to
  // see what happened between them. The "end" line uses the same code.
  auto report = [&](const char* what, double wall_s) {
    const vboards::PelorinSample s = board.sample();
    const vparts::PowerStageCounts& c = board.power_stage().counts();
    const double board_s = chip.seconds_from_cycles(chip.now());
    std::printf(
        "%s %.1f s board time (%.1f s wall, %.2fx): %llu frames, longest gap %.3f ms (at "
        "%.3f s), %llu gaps over 3 ms, %llu checksum failures, %llu locks; %llu trips, %llu "
        "re-arms, "
        "%llu refused; stage %s, %.1f rad/s, iq %.3f A\n",
        what, board_s, wall_s, wall_s > 0 ? board_s / wall_s : 0.0,
        static_cast<unsigned long long>(frames), longest_gap_s * 1e3, longest_gap_at_s,
        static_cast<unsigned long long>(gaps_over_3ms),
        static_cast<unsigned long long>(decoder.counters().checksum_failures),
        static_cast<unsigned long long>(decoder.counters().locks),
        static_cast<unsigned long long>(c.latch_trips), static_cast<unsigned long long>(c.rearms),
        static_cast<unsigned long long>(c.refused_rearms), s.stage_latched ? "latched" : "armed",
        s.rotor_speed_rad_s, s.iq_A);
    // Without the flush, output sent to a file or pipe could stay in the buffer for much of a long
    // run.
    std::fflush(stdout);
  };

  std::printf("soak: pelorin, %.0f s of board time, seed %llu, faults:", options.duration_s,
              static_cast<unsigned long long>(options.seed));
  // These are the faults scheduled. If the firmware stops early, those due later do not happen,
  // though they are counted here.
  for (const auto& [name, count] : faults)
    std::printf(" %s %llu", name.c_str(), static_cast<unsigned long long>(count));
  std::printf("\n");
  std::fflush(stdout);

  const auto wall_start = std::chrono::steady_clock::now();
  auto wall = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  };
  const vchip::Cycles end = chip.cycles_from_seconds(options.duration_s);
  const vchip::Cycles slice = chip.cycles_from_seconds(0.1);
  double next_report_s = options.report_every_s;
  auto state = vchip::FirmwareRunner::State::Paused;
  while (chip.now() < end && state == vchip::FirmwareRunner::State::Paused) {
    // Paused means the slice ran to its end; another state ends the loop. The std::min keeps the
    // last slice from passing `end`.
    state = runner.run_until(std::min(end, chip.now() + slice));
    host.take_received();  // decoded as they came; keep the memory flat
    // Checked between slices, so a line can come up to about 0.1 s of board time late. The next
    // time is counted from the planned one, so this lateness does not add up.
    if (chip.seconds_from_cycles(chip.now()) >= next_report_s) {
      report("at", wall());
      next_report_s += options.report_every_s;
    }
  }
  report("end", wall());
  const vchip::Uart& uart = chip.uart0();
  std::printf("host link: %llu bytes received by the board, %llu framing errors, %llu overruns\n",
              static_cast<unsigned long long>(uart.characters_received()),
              static_cast<unsigned long long>(uart.framing_errors()),
              static_cast<unsigned long long>(uart.overruns()));
  // Only a stopped run changes the exit status, to 3. Trips, long gaps and checksum failures still
  // return 0 and have to be read from the report.
  if (state == vchip::FirmwareRunner::State::Stopped) {
    std::printf("The run stopped: %s\n", runner.stop_message().c_str());
    return 3;
  }
  return 0;
}
