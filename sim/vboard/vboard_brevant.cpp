// vboard-brevant: the brevant image on its virtual board (SAM4E motor controller).
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board_summary.h"
#include "brevant_board.h"
#include "firmware_run.h"
#include "firmware_runner.h"
#include "host_binding.h"
#include "host_link.h"
#include "run_options.h"

// Entry point of the host build, passed to FirmwareRun in main; with --elf the image runs on the
// emulated core instead.
extern "C" void Reset_Handler();

namespace {

// The defaults named in this text are set in three places: 100ms in RunOptions, 100us in
// BoardOptions, and the 0.5s and 1s in parse_board_options. Keep them in step.
void usage() {
  std::printf(
      "usage: vboard brevant [--for DURATION] [--realtime] [--link pty|tcp:PORT] [--seed N]\n"
      "                      [--trace FILE [--trace-every DURATION]]\n"
      "                      [--press-switch-at TIME]... [--release-switch-at TIME]...\n"
      "                      [--load-torque NM [at TIME]]...\n"
      "                      [--error-line-low-at TIME [for DURATION]]...\n"
      "                      [--inject phase-overcurrent [at TIME]] [--dead-angle-sensor]\n"
      "Runs the brevant image on the virtual SAM4E motor-controller board for DURATION of\n"
      "board time (default 100ms) and prints what the board did: pins, interrupts, motor,\n"
      "LEDs, console.  Nothing moves until the switch is pressed.\n"
      "  --link pty|tcp:PORT       the host link (UART0, 921600 baud) on a pseudo-terminal or\n"
      "                            TCP port (default: an in-process host that discards it)\n"
      "  --realtime                keep in step with the wall clock\n"
      "  --trace FILE              CSV of time, phase and d/q currents, bridge duties and\n"
      "                            enables, rotor angle and speed, joint angle, LEDs\n"
      "  --trace-every DURATION    trace interval (default 100us)\n"
      "  --press-switch-at TIME    press the user switch (PC13 low); repeatable\n"
      "  --release-switch-at TIME  release it; repeatable (a press lasts until released)\n"
      "  --load-torque NM          external torque on the joint from board time 0, or from\n"
      "                            'at TIME'; repeatable (each replaces the previous)\n"
      "  --error-line-low-at TIME  pull the error line PA5 low (default for 1s, or 'for\n"
      "                            DURATION'); repeatable\n"
      "  --inject phase-overcurrent  a phase over-current at the stage ('at TIME', default\n"
      "                            0.5s): the stage latches and pulls PA5 low for good\n"
      "  --dead-angle-sensor       the AS5047P does not answer and gives no A/B/index\n");
  std::printf("%s", vboards::elf_options_usage());
}

// What `value` means depends on the list that holds it: a switch state, a torque in N m or a
// duration in seconds.
struct TimedValue {
  double at_s;
  double value;
};

// The lists keep the order of the command line and are not sorted by time; main walks them in that
// order.
struct BoardOptions {
  std::vector<TimedValue> switches;  // value 1 pressed, 0 released
  std::vector<TimedValue> load_torques;
  std::vector<TimedValue> error_line_pulls;  // value: duration
  std::vector<double> overcurrents;
  bool dead_angle_sensor = false;
  double trace_every_s = 100e-6;
};

// Takes negative numbers, which parse_duration_seconds refuses, since a torque may act either way.
// The whole text must be a number, and infinity and NaN are refused.
std::optional<double> parse_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Last parser in the chain: what parse_run_options and take_elf_options left over must be known
// here, or it is an error. On failure `options` may be partly filled, so the caller must not use
// it.
bool parse_board_options(const std::vector<std::string>& rest, BoardOptions& options,
                         std::string& error) {
  for (size_t i = 0; i < rest.size(); ++i) {
    // Bound once per round, so `arg` still names the option in error messages after the helpers
    // below have moved `i` on to its values.
    const std::string& arg = rest[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= rest.size()) {
        error = arg + " needs a value";
        return std::nullopt;
      }
      return rest[++i];
    };
    // An empty result means `error` is already set, either by value() for a missing word or here
    // for a bad one, so callers just return false.
    auto time_value = [&]() -> std::optional<double> {
      const auto text = value();
      if (!text) return std::nullopt;
      const auto seconds = vboards::parse_duration_seconds(*text);
      if (!seconds) error = arg + ": '" + *text + "' is not a time (examples: 100ms, 2s)";
      return seconds;
    };
    // Reads an optional pair such as "at 500ms". If the word is absent it returns true and leaves
    // `target` at the caller's default; false means a bad or missing time. For "--load-torque 2 at
    // 500ms", value() has put `i` on "2", the pair sets 0.5, and `i` ends on "500ms", ready for
    // the loop's own step.
    auto optional_time = [&](const char* word, double& target) -> bool {
      if (i + 1 >= rest.size() || rest[i + 1] != word) return true;
      if (i + 2 >= rest.size()) {
        error = arg + ": '" + word + "' needs a time";
        return false;
      }
      const auto seconds = vboards::parse_duration_seconds(rest[i + 2]);
      if (!seconds) {
        error = arg + ": '" + rest[i + 2] + "' is not a time (examples: 100ms, 2s)";
        return false;
      }
      target = *seconds;
      i += 2;
      return true;
    };
    if (arg == "--press-switch-at" || arg == "--release-switch-at") {
      const auto at = time_value();
      if (!at) return false;
      // Presses and releases share one list, told apart by 1 and 0.
      options.switches.push_back({*at, arg == "--press-switch-at" ? 1.0 : 0.0});
    } else if (arg == "--load-torque") {
      const auto text = value();
      if (!text) return false;
      const auto torque = parse_number(*text);
      if (!torque || std::fabs(*torque) > 1000) {
        error = "--load-torque: '" + *text + "' is not a torque in N m (-1000..1000)";
        return false;
      }
      // Time 0 also marks a torque that acts from the start, so "at 0s" is the same as giving no
      // time; main treats such entries differently from later ones.
      double at = 0.0;
      if (!optional_time("at", at)) return false;
      options.load_torques.push_back({at, *torque});
    } else if (arg == "--error-line-low-at") {
      const auto at = time_value();
      if (!at) return false;
      double duration = 1.0;
      if (!optional_time("for", duration)) return false;
      options.error_line_pulls.push_back({*at, duration});
    } else if (arg == "--inject") {
      const auto text = value();
      if (!text) return false;
      if (*text != "phase-overcurrent") {
        error = "--inject: '" + *text + "' is not a fault (this board: phase-overcurrent)";
        return false;
      }
      double at = 0.5;
      if (!optional_time("at", at)) return false;
      options.overcurrents.push_back(at);
    } else if (arg == "--dead-angle-sensor") {
      options.dead_angle_sensor = true;
    } else if (arg == "--trace-every") {
      const auto every = time_value();
      if (!every) return false;
      // CsvTrace schedules each row one interval after the last. With an interval of zero cycles
      // the rows would repeat without board time moving on.
      if (*every < 1e-6) {
        error = "--trace-every: a trace interval is at least 1us";
        return false;
      }
      options.trace_every_s = *every;
    } else {
      error = "unknown option '" + arg + "' (see --help)";
      return false;
    }
  }
  return true;
}

// Writes its rows from an event in the chip's own queue, so they are spaced in board time whatever
// the speed of the run. The event's callback holds `this`, so the object must not move; main keeps
// it behind a unique_ptr, declared after the board so that it is destroyed first.
class CsvTrace {
 public:
  CsvTrace(vboards::BrevantBoard& board, std::ofstream file, double every_s)
      : board_(board),
        file_(std::move(file)),
        every_(board.chip().cycles_from_seconds(every_s)),
        event_("trace row", [this] { row(); }) {
    file_ << "time_s,ia_A,ib_A,ic_A,id_A,iq_A,pwm_a,pwm_b,pwm_c,enable_a,enable_b,enable_c,"
             "stage_latched,rotor_angle_rad,rotor_speed_rad_s,electrical_angle_rad,"
             "joint_angle_rad,supply_current_A,led_red,led_green,led_blue\n";
    // A delay of 0 puts the first row at the start of the run; with the default interval the next
    // follow at 100 us, 200 us and so on.
    board_.chip().events().schedule_in(event_, 0);
  }

 private:
  void row() {
    const vboards::BrevantSample s = board_.sample();
    char line[512];
    // The 21 fields must stay in the order of the header written in the constructor. snprintf cuts
    // a row that would overrun the buffer, and such a row would lose its line end.
    std::snprintf(line, sizeof line,
                  "%.7f,%.5f,%.5f,%.5f,%.5f,%.5f,%.4f,%.4f,%.4f,%d,%d,%d,%d,%.6f,%.4f,%.5f,%.7f,"
                  "%.5f,%d,%d,%d\n",
                  s.time_s, s.phase_current_A[0], s.phase_current_A[1], s.phase_current_A[2],
                  s.id_A, s.iq_A, s.pwm_high_fraction[0], s.pwm_high_fraction[1],
                  s.pwm_high_fraction[2], s.enabled[0], s.enabled[1], s.enabled[2], s.stage_latched,
                  s.rotor_angle_rad, s.rotor_speed_rad_s, s.electrical_angle_rad, s.joint_angle_rad,
                  s.supply_current_A, s.led_lit[0], s.led_lit[1], s.led_lit[2]);
    file_ << line;
    board_.chip().events().schedule_in(event_, every_);
  }

  vboards::BrevantBoard& board_;
  std::ofstream file_;
  vchip::Cycles every_;
  vchip::Event event_;
};

}  // namespace

// Everything that can be refused (options, link, trace file, firmware) is checked before the run
// and returns 2. Faults and switch actions are scheduled ahead, then the board runs in slices and
// the summary is printed.
int main(int argc, char** argv) {
  vboards::RunOptions options;
  std::vector<std::string> rest;
  std::string error;
  if (!vboards::parse_run_options(argc, argv, options, rest, error)) {
    std::fprintf(stderr, "vboard brevant: %s\n", error.c_str());
    return 2;
  }
  // Looked for before the board options are parsed, so --help works next to a board option that
  // would be refused. Errors in the shared options still come first.
  for (const std::string& arg : rest) {
    if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    }
  }
  BoardOptions board_options;
  vboards::ElfOptions elf_options;
  // The order matters: parse_board_options would reject --elf and its companions as unknown if
  // they were still in `rest`.
  if (!vboards::take_elf_options(rest, elf_options, error) ||
      !parse_board_options(rest, board_options, error)) {
    std::fprintf(stderr, "vboard brevant: %s\n", error.c_str());
    return 2;
  }

  vboards::BrevantSettings settings;
  settings.seed = options.seed;
  settings.angle_sensor_dead = board_options.dead_angle_sensor;
  // A torque from time 0 goes into the settings, so the board is built with it; if several are
  // given, the last wins. Those with a later time are scheduled further down, so each entry takes
  // exactly one of the two ways.
  for (const TimedValue& load : board_options.load_torques)
    if (load.at_s == 0.0) settings.motor.joint_load_torque_Nm = load.value;
  vboards::BrevantBoard board(settings);
  vchip::Sam4e& chip = board.chip();
  if (!options.link.empty()) {
    auto link = vchip::open_host_link(options.link, std::cout, error);
    if (!link) {
      std::fprintf(stderr, "vboard brevant: %s\n", error.c_str());
      return 2;
    }
    board.attach_link(std::move(link));
  }
  std::unique_ptr<CsvTrace> trace;
  if (!options.trace_path.empty()) {
    std::ofstream file(options.trace_path);
    if (!file) {
      std::fprintf(stderr, "vboard brevant: --trace: cannot write '%s'\n",
                   options.trace_path.c_str());
      return 2;
    }
    trace = std::make_unique<CsvTrace>(board, std::move(file), board_options.trace_every_s);
  }
  for (const TimedValue& action : board_options.switches)
    board.schedule_switch(action.at_s, action.value != 0.0);
  for (const TimedValue& load : board_options.load_torques)
    if (load.at_s > 0.0) board.schedule_load_torque(load.at_s, load.value);
  // One pull becomes two events: "--error-line-low-at 2s for 500ms" pulls the line low at 2.0 s
  // and lets go at 2.5 s.
  for (const TimedValue& pull : board_options.error_line_pulls) {
    board.schedule_error_line(pull.at_s, true);
    board.schedule_error_line(pull.at_s + pull.value, false);
  }
  for (double at : board_options.overcurrents) board.schedule_phase_overcurrent(at);

  vboards::FirmwareRun runner(chip, elf_options, [] { Reset_Handler(); });
  // Has to succeed before run_until, since it binds the host build or loads the image.
  if (!runner.start(error)) {
    std::fprintf(stderr, "vboard brevant: %s\n", error.c_str());
    return 2;
  }

  // Taken after start(), so loading an image does not count as wall time of the run.
  const auto wall_start = std::chrono::steady_clock::now();
  const vchip::Cycles end = chip.cycles_from_seconds(options.duration_s);
  // With --realtime the board runs ahead of the wall clock by at most about one slice before it
  // waits, hence 1 ms. Otherwise longer slices cost fewer trips round the loop.
  const vchip::Cycles slice = chip.cycles_from_seconds(options.realtime ? 0.001 : 0.1);
  auto state = vchip::FirmwareRunner::State::Paused;
  while (chip.now() < end && state == vchip::FirmwareRunner::State::Paused) {
    state = runner.run_until(std::min(end, chip.now() + slice));
    // Throws away what the firmware sent, as the in-process host would otherwise gather it for the
    // whole run. The host may be absent, hence the check.
    if (board.host() != nullptr) board.host()->take_received();
    if (options.realtime) {
      // Waits for a moment counted from the start rather than for a length of time, so small
      // errors do not add up. At 0.250 s of board time it wakes 0.250 s after wall_start; if that
      // has passed it returns at once, and a late run can catch up.
      std::this_thread::sleep_until(
          wall_start + std::chrono::duration<double>(chip.seconds_from_cycles(chip.now())));
    }
  }
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double board_s = chip.seconds_from_cycles(chip.now());

  std::cout << "brevant on the virtual board: " << board_s << " s of board time in " << wall_s
            << " s of wall time (" << (wall_s > 0 ? board_s / wall_s : 0) << "x real time)\n";
  std::cout << "Pins configured:\n";
  vboards::print_pin_summary(chip, std::cout);
  std::cout << "Interrupts enabled:\n";
  // The counts come from the runner because the core that took the exceptions depends on --elf.
  vboards::print_interrupt_summary(chip, std::cout, runner.exception_counts());
  const vboards::BrevantSample s = board.sample();
  const vparts::PowerStageCounts& counts = board.power_stage().counts();
  // The summary mixes printf and std::cout. The lines keep their order because the two are
  // synchronised by default; switching that off would need a flush at each change.
  std::printf("Motor: %.3f rad (%.2f rad/s) at the shaft, joint at %.4f rad, iq %.3f A\n",
              s.rotor_angle_rad, s.rotor_speed_rad_s, s.joint_angle_rad, s.iq_A);
  std::printf("Power stage: %s; %llu trips, %llu re-arms\n",
              s.stage_latched ? "latched (off)" : "armed",
              static_cast<unsigned long long>(counts.latch_trips),
              static_cast<unsigned long long>(counts.rearms));
  std::printf("LEDs now: red %s, green %s, blue %s; the red LED changed %zu times\n",
              s.led_lit[0] ? "lit" : "dark", s.led_lit[1] ? "lit" : "dark",
              s.led_lit[2] ? "lit" : "dark", board.led_history(vboards::Led::kRed).size());
  runner.print_core_summary(std::cout);
  std::cout << "Console:\n" << chip.console_text() << (chip.console_text().empty() ? "" : "\n");
  runner.print_profile(std::cout, {"PWM_Handler"});
  // The summary above is printed for a stopped run as well; status 3 lets a script tell it from a
  // full run.
  if (state == vchip::FirmwareRunner::State::Stopped) {
    std::cout << "The run stopped: " << runner.stop_message() << "\n";
    return 3;
  }
  return 0;
}
