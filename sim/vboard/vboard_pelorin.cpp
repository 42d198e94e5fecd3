// vboard-pelorin: the pelorin image on its virtual board.  Built a second time as
// vboard-pelorin-bench (VBOARD_PELORIN_BENCH): the bench-test build of the same
// application on the same board, whose UART0 runs at 57600 baud, takes no commands and
// carries both its frames and its console text; this program shows the text it sees on
// the line as the board's console.
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board_record.h"
#include "board_summary.h"
#include "emulated_core.h"
#include "firmware_run.h"
#include "firmware_runner.h"
#include "host_binding.h"
#include "host_link.h"
#include "jointlink/line_splitter.h"
#include "jointlink/wire_format.h"
#include "pelorin_board.h"
#include "run_options.h"

// Runs the pelorin firmware image on a simulated motor-controller board for a set stretch of board
// time, then prints a summary of what the board did. main turns the command line into options,
// builds the board, hooks the trace, the recorder and the bench console onto it, and schedules
// faults, switch presses and host commands as events on the board's clock. Only then does it start
// the firmware and advance it in slices until the time is used up, the firmware stops or a signal
// arrives. The parsers refuse bad input with a message before any board time has run. Observers
// and events hold references to main's locals, so those locals must outlive the run loop.
extern "C" void Reset_Handler();
// The image's current-loop method (motor_control_method_t, one byte).  Nothing in the
// image changes it at run time; the board program sets it before the image starts.
extern uint8_t g_motorControlMethod;
// The current command the current loop works to (after the 5 kHz limit), and whether the
// controller is engaged: read for the trace, written only by the image.
extern float s_motorCurrentCmd;
extern uint8_t g_isControllerEngaged;

namespace {

// The console text seen on the UART0 line between the frames, and the frames counted.
// The text kept is bounded (the oldest goes first), so a long run's memory stays flat.
class LineConsole {
 public:
  // 4 MiB, or 4194304 characters. Once that much has been seen, the kept text swings between half
  // the limit and the limit, so at least the latest 2 MiB stay available.
  static constexpr size_t kTextLimit = 4u << 20;

  // The splitter sorts the line's bytes by these frame ids: a finished frame only raises a
  // counter, and a byte outside frames goes to keep(). Both callbacks hold this object's address,
  // so a LineConsole must stay where it was built and not be copied or moved.
  LineConsole()
      : splitter_(
            {100, 101, 102, 103, 104, 105, 106, 107, 108},
            [this](const jointlink::Frame&, uint64_t, uint64_t) { ++frames_; },
            [this](uint8_t byte, uint64_t) { keep(byte); }) {}
  // The callback left on the link refers to this object, which therefore has to live as long as
  // the link delivers bytes. Code that puts its own observer on the link afterwards must pass the
  // bytes on through push(), as main does when it records.
  void watch(vchip::HostLink& link) {
    link.on_byte([this](uint8_t byte, vchip::Cycles at) { push(byte, at); });
  }
  void push(uint8_t byte, vchip::Cycles at) { splitter_.push(byte, at); }
  // Bytes of a frame the run ended in (text is never held back: it starts no frame).
  size_t unfinished_frame_bytes() const { return splitter_.held(); }
  const std::string& text() const { return text_; }
  uint64_t frames() const { return frames_; }
  uint64_t text_characters() const { return characters_; }
  uint64_t characters_not_kept() const { return forgotten_; }

 private:
  // Keeps characters_ equal to forgotten_ plus the size of text_. Half the buffer goes at once
  // because erasing at the front moves all that remains; dropping one character per byte would
  // repeat that move each time. At 4194304 characters the first 2097152 are erased and counted in
  // forgotten_, and the new byte makes the size 2097153.
  void keep(uint8_t byte) {
    ++characters_;
    if (text_.size() >= kTextLimit) {
      const size_t drop = kTextLimit / 2;
      text_.erase(0, drop);
      forgotten_ += drop;
    }
    text_.push_back(static_cast<char>(byte));
  }

  jointlink::LineSplitter splitter_;
  std::string text_;
  uint64_t frames_ = 0;
  uint64_t characters_ = 0;
  uint64_t forgotten_ = 0;
};

#if defined(VBOARD_PELORIN_BENCH)
// A constant rather than further #if blocks: the bench and normal branches below are both compiled
// in either build, so a mistake in one shows up in the other too.
constexpr bool kBench = true;
constexpr const char* kBoardName = "pelorin-bench";
constexpr double kLinkBaud = 57600.0;
#else
constexpr bool kBench = false;
constexpr const char* kBoardName = "pelorin";
constexpr double kLinkBaud = 468750.0;
#endif

// volatile sig_atomic_t is the type the language lets a signal handler write while the main
// program reads it.
volatile std::sig_atomic_t g_interrupted = 0;
// Only sets the flag, since little else is allowed inside a signal handler. The run loop looks at
// it between slices, so the run ends after the slice in progress and the summary is printed by
// ordinary code.
void on_interrupt(int) { g_interrupted = 1; }

// The help text is itself the printf format, so a percent sign added to it has to be doubled. The
// defaults it quotes are set elsewhere, such as 0.2s in parse_fault and 60ms and 100us in
// BoardOptions, and must be changed together with them.
void usage() {
  if (kBench) {
    std::printf(
        "The bench-test build of the pelorin application on the same board: it prints its\n"
        "start-up text, waits for the user switch (--press-switch-at), aligns the rotor,\n"
        "drives 1.2 A and streams frames of ids 100-108 on UART0 at 57600 baud; it takes\n"
        "no commands (no --command).  Options as for pelorin:\n");
  }
  std::printf(
      "usage: vboard pelorin [--for DURATION] [--realtime] [--link pty|tcp:PORT] [--seed N]\n"
      "                      [--version]\n"
      "                      [--trace FILE [--trace-every DURATION]] [--record FILE]\n"
      "                      [--control-method METHOD] [--load-torque NM]\n"
      "                      [--inject FAULT [at TIME] [for DURATION]]...\n"
      "                      [--press-switch-at TIME] [--release-switch-at TIME]\n"
      "                      [--command AMPS [at TIME]] [--elf IMAGE [--profile]]\n"
      "Runs the pelorin image on the virtual motor-controller board for DURATION of board\n"
      "time (default 100ms; also 10min, 1h) and prints what the board did: pins, interrupts,\n"
      "motor, console.  Ctrl-C ends the run early, with the same summary.\n"
      "  --link pty|tcp:PORT     the host link on a pseudo-terminal or TCP port (default: none)\n"
      "  --realtime              keep in step with the wall clock (for a person on the link);\n"
      "                          warns once, with the ratio, when the machine cannot keep up\n"
      "  --trace FILE            CSV of time, phase currents, d/q currents, bridge duties,\n"
      "                          rotor angle and speed, joint angle, LED colour, and the\n"
      "                          current command the loop works to; with --realtime the\n"
      "                          rows are flushed every millisecond ('jointctl step --trace')\n"
      "  --trace-every DURATION  trace interval (default 100us)\n"
      "  --record FILE           every pin change (ports A-E), bridge PWM period and host-link\n"
      "                          byte the board sent, with its board time in MCK cycles: two\n"
      "                          runs that behave alike give the same file\n"
      "  --control-method METHOD block, svpwm-min-distortion (default), svpwm-min-switching,\n"
      "                          min-reference, avg-min-max-reference, or its number 0..4\n"
      "  --load-torque NM        constant external torque on the joint, N m (positive turns\n"
      "                          it forward)\n"
      "  --inject FAULT [at TIME] [for DURATION]   a fault at board time TIME (default\n"
      "                          0.2s); 'for' ends a lasting one.  FAULT is one of:\n"
      "    phase-overcurrent       a short phase over-current pulse (20 us)\n"
      "    battery-current         a short positive battery over-current pulse\n"
      "    negative-battery-pulse  a short negative battery-current pulse\n"
      "    dead-watchdog           the external watchdog expires for good\n"
      "    late-readout            the current read-out's DMA held (default 60us), so it\n"
      "                            has not finished by the next PWM period; lasts\n"
      "    lost-tick               the scheduler's next 1 ms tick never comes\n"
      "    late-tick               the scheduler's next tick comes late ('for', default 2.5ms)\n"
      "    held-receive-dma        the host link's receive DMA held ('for', default\n"
      "                            2.5ms): the timed group that exchanges its buffers\n"
      "                            waits for it and overruns its 1 ms period\n"
      "    readout-dma-error[=read|write]  the current read-out's receive DMA meets a bus\n"
      "                            error (default on its read): an XDMAC interrupt without\n"
      "                            its end-of-block flag\n"
      "    stuck-fault-line[=PA8|PC7|PD25]  a fault line held low (default PC7); lasts\n"
      "    rearm-wait=1|2|3        a re-arm line that does not follow, so that wait of the\n"
      "                            re-arm sequence runs out: 1 PA5 held low, 2 PD19 held\n"
      "                            high, 3 PD19 held low; lasts\n"
      "    framing-errors[=N]      the next N host bytes (default 1) arrive with a bad stop bit\n"
      "    overruns[=N]            the next N host bytes are overwritten before being read\n"
      "    host-baud=RATE          the host sends at RATE baud; lasts\n"
      "    angle-sensor=dead|error-flag|writes-lost|usart-stalled  the angle sensor's serial\n"
      "                            interface: dead (MISO undriven, reads all ones; nothing\n"
      "                            executed; the A/B/index outputs keep running), every\n"
      "                            answer with the error flag, writes not stored (a\n"
      "                            read-back differs), or USART2's shifter stalled (no\n"
      "                            character completes: the driver's time-out); lasts.\n"
      "                            'at 0s' for start-up\n"
      "  --press-switch-at TIME  press the user switch (PC13 low) at board time TIME\n"
      "  --release-switch-at TIME  release it again\n"
      "  --command AMPS          the in-process host sends the motor core's start gains\n"
      "                          (Kp 0.5, Ki 1800 on both axes) and this current command\n"
      "                          ('at TIME', default 60ms); the summary says what it set\n");
  // Passed through "%s" so that a percent sign in that text is printed as it stands.
  std::printf("%s", vboards::elf_options_usage());
}

// One user-switch change at a board time in seconds; pressed is false for a release. main hands
// these to the board in command-line order.
struct SwitchAction {
  double at_s;
  bool pressed;
};

// What parse_board_options collects for main. An empty optional means the option was not given,
// and main then leaves the matching default alone: without method, for example, the image keeps
// its own initial current-loop method. An empty record_path means no recording.
struct BoardOptions {
  std::optional<uint8_t> method;
  std::optional<double> load_torque_Nm;
  std::vector<vboards::Injection> injections;
  std::vector<SwitchAction> switches;
  std::optional<float> command_A;
  double command_at_s = 0.06;
  double trace_every_s = 100e-6;
  std::string record_path;
};

// Accepts text only when strtod uses it up to the end and the result is finite: "12x" stops at the
// x and is refused, as are "nan", "inf" and "1e400", which overflows to infinity. Empty text needs
// its own test, because strtod would return 0 with the end pointer already on the terminator.
std::optional<double> parse_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The position in kNames is the byte stored in the image's method variable, so the order of the
// names must match the image's numbering. Both "svpwm-min-switching" and "2" give 2; "02" is
// refused, because the number is compared as text.
std::optional<uint8_t> parse_method(const std::string& text) {
  static const char* const kNames[] = {"block", "svpwm-min-distortion", "svpwm-min-switching",
                                       "min-reference", "avg-min-max-reference"};
  for (uint8_t m = 0; m < 5; ++m)
    if (text == kNames[m] || text == std::to_string(m)) return m;
  return std::nullopt;
}

// A whole number in [low, high], or nullopt.
std::optional<unsigned> parse_count(const std::string& text, unsigned low, unsigned high) {
  const auto number = parse_number(text);
  // The range is checked while the value is still a double, since converting a negative or too
  // large double to unsigned is undefined. "3" and "3e0" both give 3, while "2.5" fails the floor
  // test. Empty text has already failed in parse_number, which is how a missing argument is caught
  // for faults that require one.
  if (!number || *number != std::floor(*number) || *number < low || *number > high)
    return std::nullopt;
  return static_cast<unsigned>(*number);
}

// FAULT is NAME or NAME=ARGUMENT (see usage()); nullopt with a reason in `error`.
std::optional<vboards::Injection> parse_fault(const std::string& text, std::string& error) {
  using vboards::InjectionKind;
  // Without '=', find returns npos and substr(0, npos) takes the whole text as the name.
  // has_argument separates "overruns", which gets its default, from "overruns=", whose empty
  // argument is refused.
  const size_t equals = text.find('=');
  const std::string name = text.substr(0, equals);
  const bool has_argument = equals != std::string::npos;
  const std::string argument = has_argument ? text.substr(equals + 1) : "";
  vboards::Injection injection;
  // The start time when no "at" follows; parse_board_options overwrites it when one does.
  injection.at_s = 0.2;
  // Shared ending for faults that consist of a name alone: it refuses an '=' value, otherwise
  // fills in the kind and returns the injection with its default start time.
  auto no_argument = [&](InjectionKind kind) -> std::optional<vboards::Injection> {
    if (has_argument) {
      error = "'" + name + "' takes no '=' value";
      return std::nullopt;
    }
    injection.kind = kind;
    return injection;
  };
  if (name == "phase-overcurrent") return no_argument(InjectionKind::kPhaseOvercurrent);
  if (name == "battery-current") return no_argument(InjectionKind::kBatteryOvercurrent);
  if (name == "negative-battery-pulse") return no_argument(InjectionKind::kNegativeBatteryPulse);
  if (name == "late-readout") return no_argument(InjectionKind::kReadoutLate);
  if (name == "lost-tick") return no_argument(InjectionKind::kTickLost);
  if (name == "late-tick") return no_argument(InjectionKind::kTickLate);
  if (name == "held-receive-dma") return no_argument(InjectionKind::kHostReceiveDmaHeld);
  if (name == "readout-dma-error") {
    if (has_argument && argument != "read" && argument != "write") {
      error = "readout-dma-error takes =read or =write (which access meets the bus error)";
      return std::nullopt;
    }
    injection.kind = InjectionKind::kReadoutDmaError;
    // Without an argument this is false, so the bus error falls on the read; only "=write" moves
    // it to the write.
    injection.on_write = argument == "write";
    return injection;
  }
  if (name == "dead-watchdog") return no_argument(InjectionKind::kDeadWatchdog);
  if (name == "stuck-fault-line") {
    injection.kind = InjectionKind::kStuckFaultLine;
    const std::string line = has_argument ? argument : "PC7";
    if (line == "PA8")
      injection.line = vparts::FaultLine::kBatteryPositive;
    else if (line == "PC7")
      injection.line = vparts::FaultLine::kBatteryNegative;
    else if (line == "PD25")
      injection.line = vparts::FaultLine::kPhaseCurrent;
    else {
      error = "stuck-fault-line: '" + line + "' is not PA8, PC7 or PD25";
      return std::nullopt;
    }
    return injection;
  }
  if (name == "rearm-wait") {
    // There is no default wait: a bare "rearm-wait" passes empty text, which parse_count refuses,
    // so the user gets the message below.
    const auto wait = parse_count(argument, 1, 3);
    if (!wait) {
      error = "rearm-wait needs =1, =2 or =3 (which wait of the re-arm sequence runs out)";
      return std::nullopt;
    }
    injection.kind = InjectionKind::kRearmWaitRunsOut;
    injection.count = *wait;
    return injection;
  }
  if (name == "framing-errors" || name == "overruns") {
    // A bare name means one byte. When '=' is present its text has to be a whole number from 1 to
    // 100000, so "framing-errors=0" is an error and not a fault without effect.
    const auto count = has_argument ? parse_count(argument, 1, 100000) : std::optional<unsigned>(1);
    if (!count) {
      error = name + ": '" + argument + "' is not a number of bytes (1..100000)";
      return std::nullopt;
    }
    injection.kind = name == "overruns" ? InjectionKind::kOverruns : InjectionKind::kFramingErrors;
    injection.count = *count;
    return injection;
  }
  if (name == "angle-sensor") {
    // Three of the four arguments keep this kind and choose a sensor fault. "usart-stalled"
    // replaces the kind instead, because there the serial port stalls and not the sensor. A bare
    // "angle-sensor" has an empty argument and ends in the error branch.
    injection.kind = InjectionKind::kAngleSensor;
    if (argument == "dead")
      injection.sensor_fault = vparts::As5047pFault::kDead;
    else if (argument == "error-flag")
      injection.sensor_fault = vparts::As5047pFault::kErrorFlag;
    else if (argument == "writes-lost")
      injection.sensor_fault = vparts::As5047pFault::kWritesLost;
    else if (argument == "usart-stalled")
      injection.kind = InjectionKind::kAngleUsartStalled;
    else {
      error = "angle-sensor needs =dead, =error-flag, =writes-lost or =usart-stalled";
      return std::nullopt;
    }
    return injection;
  }
  if (name == "host-baud") {
    const auto baud = parse_number(argument);
    if (!baud || *baud < 300 || *baud > 20e6) {
      error = "host-baud needs =RATE, a baud rate of 300..20000000";
      return std::nullopt;
    }
    injection.kind = InjectionKind::kHostBaud;
    injection.baud = *baud;
    return injection;
  }
  error = "'" + text + "' is not a fault (see --help)";
  return std::nullopt;
}

// Faults that last: 'for DURATION' ends them.
bool fault_lasts(vboards::InjectionKind kind) {
  using vboards::InjectionKind;
  // A kind missing from this list makes parse_board_options refuse a 'for' time. The eight kinds
  // answer to seven fault names, since angle-sensor can yield two of them; the message in
  // parse_board_options spells out those names and has to follow any change here.
  return kind == InjectionKind::kStuckFaultLine || kind == InjectionKind::kRearmWaitRunsOut ||
         kind == InjectionKind::kHostBaud || kind == InjectionKind::kReadoutLate ||
         kind == InjectionKind::kTickLate || kind == InjectionKind::kAngleSensor ||
         kind == InjectionKind::kHostReceiveDmaHeld || kind == InjectionKind::kAngleUsartStalled;
}

// The board's own options, in order; false with a message on bad input.
bool parse_board_options(const std::vector<std::string>& rest, BoardOptions& options,
                         std::string& error) {
  // The two lambdas below move i past the words they use, so the loop's own step lands on the next
  // option. For "--inject late-tick at 1s for 5ms", i goes from 0 to 1 for the fault, to 3 after
  // "at 1s" and to 5 after "for 5ms"; the next turn starts at 6.
  for (size_t i = 0; i < rest.size(); ++i) {
    // Bound to the option word itself, so messages still name the option after the lambdas have
    // moved i on. rest is const here, which keeps the reference valid.
    const std::string& arg = rest[i];
    // Takes the next word whatever it looks like: in "--record --load-torque" the file name
    // becomes "--load-torque". It fails only at the end of the list.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= rest.size()) {
        error = arg + " needs a value";
        return std::nullopt;
      }
      return rest[++i];
    };
    // An optional "WORD VALUE" pair after an option, such as "at 1s".
    auto optional_time = [&](const char* word, double& target) -> bool {
      // A missing pair counts as success and leaves target at its earlier value, which is how the
      // defaults survive. Once the word is there, a missing or unreadable time is an error.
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
    if (arg == "--control-method") {
      const auto text = value();
      if (!text) return false;
      options.method = parse_method(*text);
      if (!options.method) {
        error = "--control-method: '" + *text + "' is not a method (see --help)";
        return false;
      }
    } else if (arg == "--load-torque") {
      const auto text = value();
      if (!text) return false;
      options.load_torque_Nm = parse_number(*text);
      if (!options.load_torque_Nm || std::fabs(*options.load_torque_Nm) > 1000) {
        error = "--load-torque: '" + *text + "' is not a torque in N m (-1000..1000)";
        return false;
      }
    } else if (arg == "--inject") {
      const auto text = value();
      if (!text) return false;
      std::string why;
      auto injection = parse_fault(*text, why);
      if (!injection) {
        error = "--inject: " + why;
        return false;
      }
      // "at" is looked for before "for", so the pairs must come in that order. In "--inject
      // late-tick for 5ms at 1s" the "at" is left over after "for 5ms", and the next turn of the
      // loop reports it as an unknown option.
      if (!optional_time("at", injection->at_s)) return false;
      // Negative means that no "for" was given, which leaves until_s as the injection had it. The
      // kind is checked only when a duration was given.
      double duration = -1.0;
      if (!optional_time("for", duration)) return false;
      if (duration >= 0) {
        if (!fault_lasts(injection->kind)) {
          error = "--inject " + *text +
                  ": only stuck-fault-line, rearm-wait, host-baud, late-readout, late-tick, "
                  "held-receive-dma and angle-sensor last 'for' a time";
          return false;
        }
        // until_s is a board time, not a length: a fault at 0.2 s lasting 50 ms ends at 0.25 s.
        injection->until_s = injection->at_s + duration;
      }
      options.injections.push_back(*injection);
    } else if (arg == "--press-switch-at" || arg == "--release-switch-at") {
      const auto text = value();
      if (!text) return false;
      const auto at = vboards::parse_duration_seconds(*text);
      if (!at) {
        error = arg + ": '" + *text + "' is not a time";
        return false;
      }
      options.switches.push_back({*at, arg == "--press-switch-at"});
    } else if (arg == "--command") {
      const auto text = value();
      if (!text) return false;
      const auto amperes = parse_number(*text);
      if (!amperes || std::fabs(*amperes) > 100) {
        error = "--command: '" + *text + "' is not a current in A (-100..100)";
        return false;
      }
      options.command_A = static_cast<float>(*amperes);
      if (!optional_time("at", options.command_at_s)) return false;
    } else if (arg == "--record") {
      const auto text = value();
      if (!text) return false;
      options.record_path = *text;
    } else if (arg == "--trace-every") {
      const auto text = value();
      if (!text) return false;
      const auto every = vboards::parse_duration_seconds(*text);
      // The trace event schedules its next row one interval ahead, so an interval of zero would
      // keep it at the same board time; the lower bound rules that out.
      if (!every || *every < 1e-6) {
        error = "--trace-every: '" + *text + "' is not a time of at least 1us";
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

// The CSV trace: one row of the board's state every interval of board time.
class CsvTrace {
 public:
  // Takes over the open file, writes the header line and schedules the first row with no delay, so
  // the trace begins with the state before the firmware has run. The event's callback holds this
  // object's address, so the object must not move; main keeps it behind a unique_ptr. The interval
  // is converted to chip cycles once, here.
  CsvTrace(vboards::PelorinBoard& board, std::ofstream file, double every_s)
      : board_(board),
        file_(std::move(file)),
        every_(board.chip().cycles_from_seconds(every_s)),
        event_("trace row", [this] { row(); }) {
    file_ << "time_s,ia_A,ib_A,ic_A,id_A,iq_A,pwm_a,pwm_b,pwm_c,enable_a,enable_b,enable_c,"
             "stage_latched,rotor_angle_rad,rotor_speed_rad_s,electrical_angle_rad,"
             "electrical_speed_rad_s,joint_angle_rad,supply_current_A,led_red,led_green,"
             "led_blue,iq_command_A,engaged\n";
    board_.chip().events().schedule_in(event_, 0);
  }
  bool good() const { return file_.good(); }
  // Makes the rows so far readable by another program (a host tool reading the trace of a
  // run in progress).
  void flush() { file_.flush(); }

 private:
  // Writes one line of 24 values, in the order of the header written by the constructor. A new
  // column needs changes in three places: the header, the format and the argument list. snprintf
  // cuts a line that would not fit in the buffer, and a cut line would lose its line end, so the
  // buffer has to grow with the row.
  void row() {
    const vboards::PelorinSample s = board_.sample();
    char line[512];
    std::snprintf(line, sizeof line,
                  "%.7f,%.5f,%.5f,%.5f,%.5f,%.5f,%.4f,%.4f,%.4f,%d,%d,%d,%d,%.6f,%.4f,%.5f,%.3f,"
                  "%.7f,%.5f,%u,%u,%u,%.5f,%u\n",
                  s.time_s, s.phase_current_A[0], s.phase_current_A[1], s.phase_current_A[2],
                  s.id_A, s.iq_A, s.pwm_high_fraction[0], s.pwm_high_fraction[1],
                  s.pwm_high_fraction[2], s.enabled[0], s.enabled[1], s.enabled[2], s.stage_latched,
                  s.rotor_angle_rad, s.rotor_speed_rad_s, s.electrical_angle_rad,
                  s.electrical_speed_rad_s, s.joint_angle_rad, s.supply_current_A, s.led.red,
                  s.led.green, s.led.blue, static_cast<double>(s_motorCurrentCmd),
                  unsigned(g_isControllerEngaged));
    file_ << line;
    // The event puts itself back on the schedule, counted from this row's board time. Rows
    // therefore stay a whole number of cycles apart, however fast the host machine runs.
    board_.chip().events().schedule_in(event_, every_);
  }

  vboards::PelorinBoard& board_;
  std::ofstream file_;
  vchip::Cycles every_;
  vchip::Event event_;
};

// Gains the in-process host sends on both axes: the motor core's own start values in the
// image's configuration (E70_MC_KP_IQ_INITIAL and E70_MC_KI_IQ_INITIAL in
// pelorin/src/e70_mc_image_config.h), which the image's table pass replaces by zeros until
// a host writes ids 9-12.  The board program does not include firmware configuration.
constexpr float kHostKp = 0.5f;
constexpr float kHostKi = 1800.0f;

// The console text with the log dump's header on a line of its own: the image prints the
// first row right after it, without a line end.
void print_console(const std::string& text) {
  static const std::string_view kHeader = "time  |  position | Ia Ib Ic | Iq | Id | w";
  const std::string_view all = text;
  const size_t at = all.find(kHeader);
  // Without the header, end is the whole length: the first piece then prints all the text and the
  // last substr, which starts exactly at the end, is empty. With it, the text is split right after
  // its first occurrence.
  size_t end = at == std::string_view::npos ? all.size() : at + kHeader.size();
  std::cout << all.substr(0, end);
  // Adds a line end only where the image printed none, so text that already breaks after the
  // header comes out unchanged.
  if (end < all.size() && all[end] != '\r' && all[end] != '\n') std::cout << "\n";
  std::cout << all.substr(end);
}

// One command packet to the firmware, encoded as the host tools encode it.
void send_command(vchip::InProcessHost& host, uint16_t id, float value) {
  host.send(jointlink::encode_packet({id, jointlink::Value::from_float(value)}));
}

// The current-loop method before the image starts: the host build's variable, or the
// image's initial value of it.
bool set_control_method(vboards::FirmwareRun& runner, uint8_t method, std::string& error) {
  // In the host build the variable belongs to this process and a plain store is enough. An
  // emulated image has a memory of its own, so the core is asked to change one byte of initial
  // data, found by symbol name; renaming the variable in the image means changing that string too.
  // error can be filled only on the emulated path.
  if (!runner.emulated()) {
    g_motorControlMethod = method;
    return true;
  }
  return runner.core()->set_initial_data("g_motorControlMethod", &method, 1, error);
}

// With --profile: the current-loop step's own figures besides the handlers'.
bool profile_current_loop_step(vboards::FirmwareRun& runner, std::string& error) {
  // Nothing to do counts as success, so main can call this whatever the options were.
  if (!runner.emulated() || !runner.core()->profiling()) return true;
  // The symbol is the C++ mangled form of field_oriented_control(const float*, float, short,
  // float, unsigned char). The parameter types are part of it, so a change of the function's
  // signature in the image changes the name needed here.
  return runner.core()->profile_function("_Z22field_oriented_controlPKffsfh", error);
}

}  // namespace

// Exit codes: 0 for a run that reached its end or was interrupted, and for help and version; 2 for
// bad options or a failed set-up, before any board time has run; 3 when the firmware stopped by
// itself, after the summary.
int main(int argc, char** argv) {
  // From the start: a Ctrl-C that comes while the board is being set up (after it printed
  // where its link listens) must end the run with its summary too.
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  vboards::RunOptions options;
  std::vector<std::string> rest;
  std::string error;
  if (!vboards::parse_run_options(argc, argv, options, rest, error)) {
    std::fprintf(stderr, "vboard %s: %s\n", kBoardName, error.c_str());
    return 2;
  }
  if (options.version) {
    std::printf("vboard pelorin %s\n", vboards::version());
    return 0;
  }
  // Looked for before the remaining options are parsed, so a request for help is answered even
  // beside an unknown board option. An error found by parse_run_options above still comes first.
  for (const std::string& arg : rest) {
    if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    }
  }
  vboards::ElfOptions elf_options;
  // Has to come before parse_board_options, which treats any word it does not know as an error and
  // knows neither --elf nor --profile.
  if (!vboards::take_elf_options(rest, elf_options, error)) {
    std::fprintf(stderr, "vboard pelorin: %s\n", error.c_str());
    return 2;
  }
  BoardOptions board_options;
  if (!parse_board_options(rest, board_options, error)) {
    std::fprintf(stderr, "vboard %s: %s\n", kBoardName, error.c_str());
    return 2;
  }
  // The command event uses board.host() without a null test, which is valid only while the
  // in-process host is the one on the line. This refusal keeps that true.
  if (board_options.command_A && !options.link.empty()) {
    std::fprintf(stderr, "vboard pelorin: --command needs the in-process host, not --link\n");
    return 2;
  }

  if (board_options.command_A && kBench) {
    std::fprintf(stderr, "vboard %s: the bench build takes no commands (no --command)\n",
                 kBoardName);
    return 2;
  }

  // Filled in completely before the board is built, because the constructor takes the settings and
  // nothing below passes them again.
  vboards::PelorinSettings settings;
  settings.seed = options.seed;
  settings.host_link_baud = kLinkBaud;
  if (board_options.load_torque_Nm)
    settings.motor.joint_load_torque_Nm = *board_options.load_torque_Nm;
  vboards::PelorinBoard board(settings);
  vchip::Same70& chip = board.chip();
  if (!options.link.empty()) {
    auto link = vchip::open_host_link(options.link, std::cout, error);
    if (!link) {
      std::fprintf(stderr, "vboard %s: %s\n", kBoardName, error.c_str());
      return 2;
    }
    board.attach_link(std::move(link));
  }
  LineConsole line_console;
  // Comes after attach_link, so the observer is set on the link the run will use.
  if (kBench) line_console.watch(*board.link());
  std::unique_ptr<CsvTrace> trace;
  if (!options.trace_path.empty()) {
    std::ofstream file(options.trace_path);
    if (!file) {
      std::fprintf(stderr, "vboard pelorin: --trace: cannot write '%s'\n",
                   options.trace_path.c_str());
      return 2;
    }
    trace = std::make_unique<CsvTrace>(board, std::move(file), board_options.trace_every_s);
  }
  // Declared before the recorder, which is given this stream: locals are destroyed in reverse
  // order, so the file is still there when the recorder goes.
  std::ofstream record_file;
  std::unique_ptr<vboards::BoardRecorder> recorder;
  if (!board_options.record_path.empty()) {
    record_file.open(board_options.record_path);
    if (!record_file) {
      std::fprintf(stderr, "vboard pelorin: --record: cannot write '%s'\n",
                   board_options.record_path.c_str());
      return 2;
    }
    recorder = std::make_unique<vboards::BoardRecorder>(chip, record_file,
                                                        std::initializer_list<unsigned>{1, 2, 3});
    // The link has one byte observer: it feeds the bench console too when there is one.
    board.link()->on_byte([&](uint8_t byte, vchip::Cycles at) {
      if (kBench) line_console.push(byte, at);
      recorder->link_byte(byte, at);
    });
  }
  // Faults and switch changes are scheduled before the firmware runs, so one set for 0 s can act
  // during start-up.
  for (const vboards::Injection& injection : board_options.injections) board.schedule(injection);
  for (const SwitchAction& action : board_options.switches)
    board.schedule_switch(action.at_s, action.pressed);
  // Captures main's locals by reference and reads command_A without a test, which holds because
  // the event is scheduled only when that option was given. Otherwise it stays idle.
  vchip::Event command_event("host command", [&] {
    vchip::InProcessHost& host = *board.host();
    // The gains go first and the current last. The image's gains are zero until ids 9-12 are
    // written, so a current command arriving ahead of them would meet a loop without gain. Ids 9
    // and 11 take Ki, 10 and 12 take Kp.
    send_command(host, 9, kHostKi);
    send_command(host, 10, kHostKp);
    send_command(host, 11, kHostKi);
    send_command(host, 12, kHostKp);
    send_command(host, 8, *board_options.command_A);
  });
  if (board_options.command_A)
    chip.events().schedule_at(command_event, chip.cycles_from_seconds(board_options.command_at_s));

  vboards::FirmwareRun runner(chip, elf_options, [] { Reset_Handler(); });
  // The chain stops at the first step that fails, and error then holds that step's reason. The two
  // steps after start() use runner.core() for an emulated image, and the method must be in place
  // before the first run_until.
  if (!runner.start(error) || !profile_current_loop_step(runner, error) ||
      (board_options.method && !set_control_method(runner, *board_options.method, error))) {
    std::fprintf(stderr, "vboard pelorin: %s\n", error.c_str());
    return 2;
  }

  // Taken after set-up, so the speed figure in the summary covers the run alone.
  const auto wall_start = std::chrono::steady_clock::now();
  vboards::RealtimePacer pacer("pelorin");
  const vchip::Cycles end = chip.cycles_from_seconds(options.duration_s);
  // The slice sets how often the loop looks at the signal flag, empties the host's buffer and,
  // with --realtime, flushes and paces. At 0.1 s a run of 10 minutes takes 6000 slices; with
  // --realtime the step is 1 ms, so bytes and trace rows are not held up for long.
  const vchip::Cycles slice = chip.cycles_from_seconds(options.realtime ? 0.001 : 0.1);
  auto state = vchip::FirmwareRunner::State::Paused;
  // Paused means that the last slice was used up and the firmware can go on, so it is also the
  // right starting value. Any other state ends the loop, even with board time left.
  while (chip.now() < end && state == vchip::FirmwareRunner::State::Paused && !g_interrupted) {
    // The last slice is cut to the end time, so a duration that is not a multiple of the slice is
    // not overrun.
    state = runner.run_until(std::min(end, chip.now() + slice));
    // Nobody reads the in-process host's bytes here; keep its memory flat.
    if (board.host() != nullptr) board.host()->take_received();
    if (options.realtime) {
      // Flushed before pacing, so a reader of the file has the rows of this slice while the
      // program waits for the wall clock.
      if (trace) trace->flush();
      pacer.pace(chip.seconds_from_cycles(chip.now()));
    }
  }
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  // The board time actually reached, which is less than the duration asked for after an interrupt
  // or a stop. The speed ratio is this over the wall time: 2 s of board time in 0.5 s prints as
  // 4.00x, and a wall time of zero prints 0.
  const double board_s = chip.seconds_from_cycles(chip.now());

  std::printf(
      "%s on the virtual board: %.4f s of board time in %.3f s of wall time (%.2fx real "
      "time)%s\n",
      kBoardName, board_s, wall_s, wall_s > 0 ? board_s / wall_s : 0.0,
      g_interrupted ? ", ended early" : "");
  std::fflush(stdout);
  if (board_options.command_A) {
    // Goes by the board time reached: a run cut short before the command time says that nothing
    // was sent.
    if (board_s >= board_options.command_at_s)
      std::printf(
          "Host commands at %.3f s: gains Kp %g and Ki %g on both axes (ids 9-12), current "
          "command %g A (id 8)\n",
          board_options.command_at_s, static_cast<double>(kHostKp), static_cast<double>(kHostKi),
          static_cast<double>(*board_options.command_A));
    else
      std::printf("Host commands: none sent (the run ended before %.3f s)\n",
                  board_options.command_at_s);
  }
  std::cout << "Pins configured:\n";
  vboards::print_pin_summary(chip, std::cout);
  std::cout << "Interrupts enabled:\n";
  vboards::print_interrupt_summary(chip, std::cout, runner.exception_counts());
  // One sample taken after the loop, so the motor, stage and LED lines below describe the same
  // final moment.
  const vboards::PelorinSample s = board.sample();
  const vparts::PowerStageCounts& counts = board.power_stage().counts();
  std::printf("Motor: %.2f rad/s (%.1f rad/s electrical), joint at %.4f rad, iq %.3f A\n",
              s.rotor_speed_rad_s, s.electrical_speed_rad_s, s.joint_angle_rad, s.iq_A);
  std::printf("Power stage: %s; %llu trips, %llu re-arms, %llu refused re-arms\n",
              s.stage_latched ? "latched (off)" : "armed",
              static_cast<unsigned long long>(counts.latch_trips),
              static_cast<unsigned long long>(counts.rearms),
              static_cast<unsigned long long>(counts.refused_rearms));
  std::printf("LED now: red %u green %u blue %u\n", s.led.red, s.led.green, s.led.blue);
  runner.print_core_summary(std::cout);
  if (kBench) {
    std::printf("UART0 carried %llu frames and %llu characters of console text",
                static_cast<unsigned long long>(line_console.frames()),
                static_cast<unsigned long long>(line_console.text_characters()));
    if (line_console.unfinished_frame_bytes() > 0)
      std::printf(", %zu bytes of a frame still going out", line_console.unfinished_frame_bytes());
    std::printf("\n");
    std::cout << "Console (UART0):\n";
    // Shown only after keep() has dropped text. The count then is a multiple of 2097152, and the
    // text below starts at the oldest character still kept, perhaps in mid-line.
    if (line_console.characters_not_kept() > 0)
      std::cout << "(" << line_console.characters_not_kept() << " earlier characters not kept)\n";
    std::cout << line_console.text() << (line_console.text().empty() ? "" : "\n");
  } else {
    std::cout << "Console:\n";
    print_console(chip.console_text());
    if (!chip.console_text().empty()) std::cout << "\n";
  }
  runner.print_profile(std::cout, {"PWM0_Handler"});
  // Checked last, so a firmware stop still gets the full summary before its reason and the exit
  // code 3.
  if (state == vchip::FirmwareRunner::State::Stopped) {
    std::cout << "The run stopped: " << runner.stop_message() << "\n";
    return 3;
  }
  return 0;
}
