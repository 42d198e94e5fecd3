// vboard-tavrin: the tavrin image on its virtual joint-sensor board.
#include <algorithm>
#include <chrono>
#include <csignal>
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
#include "calibration_record.h"
#include "firmware_run.h"
#include "firmware_runner.h"
#include "host_binding.h"
#include "jointlink/frame_decoder.h"
#include "run_options.h"
#include "tavrin_board.h"

// Runs the tavrin image against a simulated board for a span of board time, then reports what the
// board did. main turns the command line into settings, applies signals, EEPROM file and faults to
// the board, then attaches the link or frame decoder and the CSV trace; all of this comes before
// the firmware starts. The run advances in slices, and between slices main looks at the interrupt
// flag and, when paced, waits for the wall clock. Frame and trace callbacks gather data while
// board time advances, and the print functions read the board and that data after the last slice.
// Bad input ends with exit code 2, a stopped run with 3.
extern "C" void Reset_Handler();

namespace {

// Set from the signal handler and read by main's run loop between slices. volatile sig_atomic_t is
// what a handler may portably write, so the handler does nothing else and the summary is printed
// from normal code.
volatile std::sig_atomic_t g_interrupted = 0;
void on_interrupt(int) { g_interrupted = 1; }

// The help text is itself the printf format, so a literal percent sign added to it has to be
// doubled. The ELF options text is passed as an argument instead and needs no such care.
void usage() {
  std::printf(
      "usage: vboard tavrin [--for DURATION] [--realtime] [--seed N] [--link pty|tcp:PORT]\n"
      "                     [--signal CH=SIGNAL]... [--remove-eeprom] [--eeprom-file PATH]\n"
      "                     [--chip-temperature C] [--trace FILE [--trace-every DURATION]]\n"
      "                     [--inject FAULT [at TIME]]... [--elf IMAGE [--profile]] [--version]\n"
      "Runs the tavrin image on the virtual joint-sensor board for DURATION of board time\n"
      "(default 100ms; also 10min, 1h) and prints what the board did: frames, EEPROM, LED,\n"
      "pins, interrupts.  Ctrl-C ends the run early, with the same summary.\n"
      "  --realtime              keep in step with the wall clock; warns once, with the\n"
      "                          ratio, when the machine cannot keep up\n"
      "  --trace FILE            CSV of time, the six channels' input voltages and the\n"
      "                          samples the image last read, the EEPROM's state and the\n"
      "                          LED colour\n"
      "  --trace-every DURATION  trace interval (default 100us; a conversion is 40us)\n"
      "  --link pty|tcp:PORT     put the host link on a pseudo-terminal or a TCP port for\n"
      "                          jointctl or a serial program; the run then keeps in step\n"
      "                          with the wall clock (Ctrl-C ends it early)\n"
      "  --signal CH=SIGNAL      converter channel CH (0..5): const:V, sine:AMP:HZ (volts,\n"
      "                          hertz) or file:PATH (one voltage per line, '#' comments,\n"
      "                          replayed at 25 kHz in a loop); every channel is 0 V otherwise\n"
      "  --remove-eeprom         no EEPROM on the bus: programming never finishes\n"
      "  --eeprom-file PATH      the EEPROM keeps its 256 bytes in PATH (loaded when it\n"
      "                          exists, created otherwise, rewritten after every write cycle)\n"
      "  --chip-temperature C    the chip's temperature seen by the on-chip ADC (default 27)\n"
      "  --inject FAULT [at TIME]  a fault from board time TIME (default 0s).  FAULT is:\n"
      "    eeprom-nack=ADDRESS[:TIMES]  the EEPROM does not acknowledge the data byte for\n"
      "                            ADDRESS (0..255) in the next TIMES transfers (default 1)\n"
      "                            that bring one, as a device failing part-way through\n"
      "                            the record\n"
      "    converter-dma-error[=read|write]  the converter's receive DMA meets a bus error\n"
      "                            (default on its read of the QSPI): an XDMAC interrupt\n"
      "                            without its end-of-block flag\n");
  std::printf("%s", vboards::elf_options_usage());
}

// Holds the parsed options until main has built the board to apply them to. Signals and faults
// accumulate in command-line order; for the other options a repeat replaces the earlier value.
struct BoardOptions {
  std::vector<std::pair<unsigned, std::string>> signals;
  bool remove_eeprom = false;
  std::string eeprom_file;
  // Empty unless the option was given, in which case main leaves the temperature already in
  // TavrinSettings alone.
  std::optional<double> chip_temperature_C;
  double trace_every_s = 100e-6;
  struct EepromRefusal {
    // Seconds of board time. parse_fault does not set it; parse_board_options fills it in from an
    // optional "at TIME", and 0 applies otherwise.
    double at_s;
    unsigned address;
    unsigned times;
  };
  std::vector<EepromRefusal> eeprom_refusals;
  struct DmaError {
    double at_s;
    // True when the bus error hits the write access, false for the read, which is also what a
    // plain converter-dma-error gives.
    bool on_write;
  };
  std::vector<DmaError> dma_errors;
};

// A whole number in [low, high] filling all of `text`, or nullopt.
std::optional<unsigned> parse_whole(const std::string& text, unsigned low, unsigned high) {
  // Only digits pass, so signs, spaces and an empty string are refused before std::stoul could
  // throw or accept them. Nine digits at most, 999999999, also fit a 32-bit unsigned, so the
  // conversion cannot overflow. Leading zeros are accepted: "007" gives 7.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const unsigned long value = std::stoul(text);
  if (value < low || value > high) return std::nullopt;
  return static_cast<unsigned>(value);
}

// FAULT of --inject (see usage()): an EEPROM refusal, or a converter DMA error in
// `dma_error`; false with a reason in `error`.
bool parse_fault(const std::string& text, BoardOptions::EepromRefusal& refusal,
                 std::optional<BoardOptions::DmaError>& dma_error, std::string& error) {
  const std::string kDmaError = "converter-dma-error";
  // The prefix match lets the optional =read or =write follow; whatever else trails the name is
  // refused just below. Setting dma_error is how the caller learns which kind of fault it got, and
  // refusal then stays as passed in.
  if (text.rfind(kDmaError, 0) == 0) {
    const std::string rest = text.substr(kDmaError.size());
    if (!rest.empty() && rest != "=read" && rest != "=write") {
      error = "converter-dma-error takes =read or =write (which access meets the bus error)";
      return false;
    }
    dma_error = BoardOptions::DmaError{0.0, rest == "=write"};
    return true;
  }
  const std::string kName = "eeprom-nack=";
  if (text.rfind(kName, 0) != 0) {
    error = "'" + text + "' is not a fault (see --help)";
    return false;
  }
  const std::string argument = text.substr(kName.size());
  const size_t colon = argument.find(':');
  // Without a colon, substr(0, npos) takes the whole argument and the count defaults to 1. "12:3"
  // gives address 12 and 3 transfers; "12:" fails because parse_whole refuses the empty count.
  const auto address = parse_whole(argument.substr(0, colon), 0, 255);
  const auto times = colon == std::string::npos
                         ? std::optional<unsigned>(1)
                         : parse_whole(argument.substr(colon + 1), 1, 100000);
  if (!address || !times) {
    error = "eeprom-nack needs =ADDRESS (0..255), optionally :TIMES (1..100000)";
    return false;
  }
  refusal.address = *address;
  refusal.times = *times;
  return true;
}

// Parses the board's own options; false with a message on bad input.
bool parse_board_options(const std::vector<std::string>& rest, BoardOptions& options, bool& help,
                         std::string& error) {
  // Branches that take a value advance i themselves. Parsing goes on after --help, so a bad option
  // later on the line is still reported as an error.
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    const bool has_value = i + 1 < rest.size();
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--remove-eeprom") {
      options.remove_eeprom = true;
    } else if ((arg == "--signal" || arg == "--eeprom-file" || arg == "--chip-temperature" ||
                arg == "--trace-every" || arg == "--inject") &&
               !has_value) {
      error = arg + " needs a value";
      return false;
    } else if (arg == "--signal") {
      const std::string& text = rest[++i];
      const size_t equals = text.find('=');
      const std::string channel = text.substr(0, equals);
      // The channel is exactly one character, so "02=const:1" is refused. For "2=sine:1:50"
      // channel 2 is stored with "sine:1:50"; the signal text itself is checked later, by
      // set_signal.
      if (equals == std::string::npos || channel.size() != 1 || channel[0] < '0' ||
          channel[0] > '5') {
        error = "--signal: '" + text + "' is not CH=SIGNAL with CH 0..5 (example: 2=sine:1:50)";
        return false;
      }
      options.signals.emplace_back(static_cast<unsigned>(channel[0] - '0'),
                                   text.substr(equals + 1));
    } else if (arg == "--eeprom-file") {
      options.eeprom_file = rest[++i];
    } else if (arg == "--inject") {
      BoardOptions::EepromRefusal refusal{0.0, 0, 1};
      std::optional<BoardOptions::DmaError> dma_error;
      if (!parse_fault(rest[++i], refusal, dma_error, error)) {
        error = "--inject: " + error;
        return false;
      }
      // Here i stands on the fault text, so "at" is looked for one place on and its time two
      // places on. In "--inject eeprom-nack=12:3 at 2s" the fault is followed by two more
      // arguments, which i += 2 consumes. An "at" with nothing after it is an error.
      if (i + 1 < rest.size() && rest[i + 1] == "at") {
        const auto at =
            i + 2 < rest.size() ? vboards::parse_duration_seconds(rest[i + 2]) : std::nullopt;
        if (!at) {
          error = "--inject: 'at' needs a time (examples: 100ms, 2s)";
          return false;
        }
        refusal.at_s = *at;
        i += 2;
      }
      // The time was parsed into refusal whichever fault was named, so a DMA error copies it from
      // there and the refusal is then dropped.
      if (dma_error) {
        dma_error->at_s = refusal.at_s;
        options.dma_errors.push_back(*dma_error);
      } else {
        options.eeprom_refusals.push_back(refusal);
      }
    } else if (arg == "--trace-every") {
      const std::string& text = rest[++i];
      const auto every = vboards::parse_duration_seconds(text);
      // The lower bound keeps trace rows apart: each row schedules the next one this far ahead,
      // and an interval of zero would never let board time move on.
      if (!every || *every < 1e-6) {
        error = "--trace-every: '" + text + "' is not a time of at least 1us";
        return false;
      }
      options.trace_every_s = *every;
    } else if (arg == "--chip-temperature") {
      const std::string& text = rest[++i];
      char* end = nullptr;
      const double celsius = std::strtod(text.c_str(), &end);
      // strtod consumes nothing from an empty string and leaves end at the terminator, so
      // emptiness needs its own test. The range is written as a negated "inside" test so that
      // "nan", which strtod accepts, is refused as well.
      if (text.empty() || *end != '\0' || !(celsius >= -60 && celsius <= 200)) {
        error = "--chip-temperature: '" + text + "' is not a temperature from -60 to 200";
        return false;
      }
      options.chip_temperature_C = celsius;
    } else {
      error = "unknown option '" + arg + "' (see --help)";
      return false;
    }
  }
  return true;
}

// What the in-process host saw of the frames.
struct FrameLog {
  jointlink::FrameDecoder decoder;
  uint64_t frames = 0;
  // Board times of the first and the latest frame, in chip cycles; meaningful only once frames is
  // above 0.
  vchip::Cycles first_at = 0, last_at = 0;
  jointlink::Frame last{};
};

void print_frames(const FrameLog& log, vchip::Same70& chip) {
  std::cout << "Frames: " << log.frames << " checked frames";
  // n frames span n - 1 intervals, so a rate needs at least two. For example, 11 frames over 0.05
  // s give 10 / 0.05 = 200 a second.
  if (log.frames > 1) {
    const double span_s = chip.seconds_from_cycles(log.last_at - log.first_at);
    std::cout << ", " << (log.frames - 1) / span_s << " a second";
  }
  std::cout << " (" << log.decoder.counters().checksum_failures << " bytes slid over)\n";
  if (log.frames == 0) return;
  std::cout << "Last frame (id: value, timestamp):\n";
  for (const jointlink::DataPoint& point : log.last) {
    // Ids 0 and 7 carry the time in nanoseconds as a float: an integer, printed as one.
    const double value = static_cast<double>(point.value.as_float());
    if (point.id == 0 || point.id == 7)
      std::printf("  %2u: %-14.0f %10u\n", point.id, value, point.timestamp);
    else
      std::printf("  %2u: %-14.7g %10u\n", point.id, value, point.timestamp);
  }
  std::fflush(stdout);
}

void print_eeprom(vboards::TavrinBoard& board) {
  vparts::Eeprom24& eeprom = board.eeprom();
  jointrecord::RecordBytes record{};
  // The record starts at address 0 of the EEPROM. It is copied out because the checksum functions
  // work on a RecordBytes of exactly the record's size.
  std::copy_n(eeprom.contents().begin(), record.size(), record.begin());
  std::cout << "EEPROM: " << (eeprom.on_bus() ? "on the bus" : "off the bus") << ", "
            << eeprom.write_cycles() << " write cycles; record at 0..135 "
            << (jointrecord::checksum_valid(record) ? "valid" : "not valid") << " (checksum "
            << jointrecord::stored_checksum(record) << ", computed "
            << jointrecord::computed_checksum(record) << ")\n";
  if (eeprom.refused_data_bytes() != 0)
    std::cout << "EEPROM: " << eeprom.refused_data_bytes()
              << " data bytes not acknowledged (injected)\n";
  if (!eeprom.last_file_error().empty())
    std::cout << "EEPROM file: " << eeprom.last_file_error() << "\n";
}

void print_led(vboards::TavrinBoard& board) {
  std::vector<vparts::LedColour> seen;
  for (const vparts::LedSample& sample : board.led().history()) {
    const vparts::LedColour& c = sample.colour;
    // The OR is zero only when all three components are zero, so dark samples are left out. Each
    // lit colour is listed once, in order of first appearance, however often it blinked.
    if ((c.red | c.green | c.blue) != 0 && std::find(seen.begin(), seen.end(), c) == seen.end())
      seen.push_back(c);
  }
  std::cout << "LED colours lit:";
  if (seen.empty()) std::cout << " none";
  for (const vparts::LedColour& c : seen)
    std::cout << " (" << unsigned(c.red) << ", " << unsigned(c.green) << ", " << unsigned(c.blue)
              << ")";
  std::cout << "\n";
}

// The CSV trace: one row of the board's state every interval of board time.
class CsvTrace {
 public:
  // The event and the readout callback both capture this, so the object must stay at one address
  // and live for as long as the board runs; main holds it in a unique_ptr for that.
  CsvTrace(vboards::TavrinBoard& board, std::ofstream file, double every_s)
      : board_(board),
        file_(std::move(file)),
        every_(board.chip().cycles_from_seconds(every_s)),
        event_("trace row", [this] { row(); }) {
    board_.converter().on_readout([this](const vparts::Xadc6::Readout& readout) {
      // The image's view of a word: the 14-bit two's-complement code in the top bits.
      for (unsigned ch = 0; ch < 6; ++ch)
        samples_[ch] = static_cast<int16_t>(static_cast<uint16_t>(readout.words[ch] << 2));
    });
    file_ << "time_s,ch0_V,ch1_V,ch2_V,ch3_V,ch4_V,ch5_V,ch0_sample,ch1_sample,ch2_sample,"
             "ch3_sample,ch4_sample,ch5_sample,eeprom_on_bus,eeprom_writing,"
             "eeprom_write_cycles,eeprom_record_valid,led_red,led_green,led_blue\n";
    // A delay of 0 puts the first row at the board time of construction, before the first interval
    // has passed.
    board_.chip().events().schedule_in(event_, 0);
  }
  bool good() const { return file_.good(); }

 private:
  void row() {
    vchip::Same70& chip = board_.chip();
    const vchip::Cycles now = chip.now();
    vparts::Eeprom24& eeprom = board_.eeprom();
    jointrecord::RecordBytes record{};
    std::copy_n(eeprom.contents().begin(), record.size(), record.begin());
    const vparts::LedColour led = board_.led().colour();
    file_ << std::fixed;
    // Seven decimals resolve 0.1 us, finer than the shortest allowed interval of 1 us, so
    // successive rows show different times. The voltages then switch the same stream to five
    // decimals.
    file_.precision(7);
    file_ << chip.seconds_from_cycles(now);
    file_.precision(5);
    for (unsigned ch = 0; ch < 6; ++ch) file_ << ',' << board_.converter().volts_at(ch, now);
    for (unsigned ch = 0; ch < 6; ++ch) file_ << ',' << samples_[ch];
    file_ << ',' << eeprom.on_bus() << ',' << eeprom.writing() << ',' << eeprom.write_cycles()
          << ',' << jointrecord::checksum_valid(record) << ',' << unsigned(led.red) << ','
          << unsigned(led.green) << ',' << unsigned(led.blue) << '\n';
    // Each row schedules its successor with the same event object, so the trace carries on for as
    // long as the chip's events are run.
    chip.events().schedule_in(event_, every_);
  }

  vboards::TavrinBoard& board_;
  std::ofstream file_;
  vchip::Cycles every_;
  vchip::Event event_;
  // Latest converter readout per channel, held between readouts and 0 until the first one. The
  // voltages in a row are instead evaluated at the row's own time, so the two can differ.
  int16_t samples_[6] = {};
};

}  // namespace

int main(int argc, char** argv) {
  // From the start: a Ctrl-C that comes while the board is being set up (after it printed
  // where its link listens) must end the run with its summary too.
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  vboards::RunOptions options;
  std::vector<std::string> rest;
  std::string error;
  if (!vboards::parse_run_options(argc, argv, options, rest, error)) {
    std::fprintf(stderr, "vboard tavrin: %s\n", error.c_str());
    return 2;
  }
  vboards::ElfOptions elf_options;
  // Has to come before parse_board_options, which treats whatever it does not recognise as an
  // unknown option.
  if (!vboards::take_elf_options(rest, elf_options, error)) {
    std::fprintf(stderr, "vboard tavrin: %s\n", error.c_str());
    return 2;
  }
  BoardOptions board_options;
  bool help = false;
  if (!parse_board_options(rest, board_options, help, error)) {
    std::fprintf(stderr, "vboard tavrin: %s\n", error.c_str());
    return 2;
  }
  if (help) {
    usage();
    return 0;
  }
  if (options.version) {
    std::printf("vboard tavrin %s\n", vboards::version());
    return 0;
  }

  vboards::TavrinSettings settings;
  settings.seed = options.seed;
  settings.eeprom_on_bus = !board_options.remove_eeprom;
  if (board_options.chip_temperature_C)
    settings.chip_temperature_C = *board_options.chip_temperature_C;
  // The in-process host is asked for only when no link was given. This is why board.host() is
  // tested for null wherever it is used below.
  settings.in_process_host = options.link.empty();
  vboards::TavrinBoard board(settings);
  vchip::Same70& chip = board.chip();
  for (const auto& [channel, text] : board_options.signals) {
    if (!board.set_signal(channel, text, error)) {
      std::fprintf(stderr, "vboard tavrin: --signal %u: %s\n", channel, error.c_str());
      return 2;
    }
  }
  if (!board_options.eeprom_file.empty() &&
      !board.eeprom().keep_in_file(board_options.eeprom_file, &error)) {
    std::fprintf(stderr, "vboard tavrin: --eeprom-file: %s\n", error.c_str());
    return 2;
  }
  // The narrowing to uint8_t loses nothing, since parse_fault limits the address to 0..255.
  for (const BoardOptions::EepromRefusal& refusal : board_options.eeprom_refusals)
    board.schedule_eeprom_refusal(refusal.at_s, static_cast<uint8_t>(refusal.address),
                                  refusal.times);
  for (const BoardOptions::DmaError& dma_error : board_options.dma_errors)
    board.schedule_converter_dma_error(dma_error.at_s, dma_error.on_write);
  bool paced = options.realtime;
  if (!options.link.empty()) {
    auto link = vchip::open_host_link(options.link, std::cout, error);
    if (!link) {
      std::fprintf(stderr, "vboard tavrin: --link: %s\n", error.c_str());
      return 2;
    }
    board.attach_link(std::move(link));
    paced = true;  // a person or a tool is on the line
  }
  std::unique_ptr<CsvTrace> trace;
  if (!options.trace_path.empty()) {
    std::ofstream file(options.trace_path);
    if (!file) {
      std::fprintf(stderr, "vboard tavrin: --trace: cannot write '%s'\n",
                   options.trace_path.c_str());
      return 2;
    }
    trace = std::make_unique<CsvTrace>(board, std::move(file), board_options.trace_every_s);
  }
  FrameLog frames;
  if (vchip::InProcessHost* host = board.host()) {
    // The callback holds a reference to frames, which therefore has to outlive the run. One byte
    // may yield more than one frame, and these share that byte's time.
    host->on_byte([&frames](uint8_t byte, vchip::Cycles at) {
      for (const jointlink::Frame& frame : frames.decoder.push(byte)) {
        if (frames.frames++ == 0) frames.first_at = at;
        frames.last_at = at;
        frames.last = frame;
      }
    });
  }

  vboards::FirmwareRun runner(chip, elf_options, [] { Reset_Handler(); });
  if (!runner.start(error)) {
    std::fprintf(stderr, "vboard tavrin: %s\n", error.c_str());
    return 2;
  }
  // Taken after setup and runner.start, so the reported wall time covers the run loop alone,
  // including any waiting done to keep pace.
  const auto wall_start = std::chrono::steady_clock::now();
  vboards::RealtimePacer pacer("tavrin");
  const vchip::Cycles end = chip.cycles_from_seconds(options.duration_s);
  // The slice length bounds how much board time passes before an interrupt is noticed and the
  // pacer is called: 1 ms when paced, 100 ms when running freely.
  const vchip::Cycles slice =
      paced ? chip.cycles_from_seconds(0.001) : chip.cycles_from_seconds(0.1);
  // Paused means the slice ended and the run can go on; starting with it lets the loop begin.
  // Another state ends the loop before the duration is up.
  auto state = vchip::FirmwareRunner::State::Paused;
  while (chip.now() < end && state == vchip::FirmwareRunner::State::Paused && !g_interrupted) {
    // Capping at end keeps the last slice from overshooting: a free run of 250 ms pauses at 100,
    // 200 and 250 ms.
    state = runner.run_until(std::min(end, chip.now() + slice));
    if (vchip::InProcessHost* host = board.host()) host->take_received();  // decoded already
    if (paced) pacer.pace(chip.seconds_from_cycles(chip.now()));
  }
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double board_s = chip.seconds_from_cycles(chip.now());

  // The factor is board time over wall time, so 0.1 s of board time in 0.05 s prints 2.00x. A wall
  // time of 0 prints 0.00x instead of dividing by it.
  std::printf(
      "tavrin on the virtual board: %.4f s of board time in %.3f s of wall time (%.2fx real "
      "time)%s\n",
      board_s, wall_s, wall_s > 0 ? board_s / wall_s : 0.0, g_interrupted ? ", ended early" : "");
  std::fflush(stdout);
  if (board.host() != nullptr) print_frames(frames, chip);
  print_eeprom(board);
  print_led(board);
  std::cout << "Pins configured:\n";
  vboards::print_pin_summary(chip, std::cout);
  std::cout << "Interrupts enabled:\n";
  vboards::print_interrupt_summary(chip, std::cout, runner.exception_counts());
  runner.print_core_summary(std::cout);
  runner.print_profile(std::cout, {});
  // Tested after the summary, so a stopped run still prints everything above. An interrupted run
  // that did not stop by itself returns 0, like a complete one.
  if (state == vchip::FirmwareRunner::State::Stopped) {
    std::cout << "The run stopped: " << runner.stop_message() << "\n";
    return 3;
  }
  return 0;
}
