/*
 * Turns a virtual-board run into text lines tagged "frame", "pins" and "console", so two runs can
 * be diffed. The caller connects the log to the host's byte callback before running; frames then
 * build up in memory while the run advances in steps. The start pins go straight to standard
 * output during the run, so they precede the frames, which the caller writes afterwards.
 */
#include "transcript.h"

#include <cstdio>
#include <iostream>
#include <sstream>

#include "board_summary.h"

namespace transcript {

void FrameLog::byte(uint8_t value, vchip::Cycles at) {
  // One byte can complete several frames; they all get that byte's arrival time.
  for (const jointlink::Frame& frame : decoder_.push(value)) frames_.push_back({at, frame});
}

void FrameLog::write(std::ostream& out, const vchip::Chip& chip) const {
  for (const Entry& entry : frames_) {
    char line[64];
    std::snprintf(line, sizeof line, "frame %.7f", chip.seconds_from_cycles(entry.at));
    out << line;
    // Values print as eight hex digits, so no decimal rounding can hide a difference.
    for (const jointlink::DataPoint& point : entry.frame) {
      std::snprintf(line, sizeof line, " %u:%08X:%u", point.id, point.value.as_uint(),
                    point.timestamp);
      out << line;
    }
    out << "\n";
  }
}

bool parse_arguments(int argc, char** argv, vboards::ElfOptions& elf, std::string& error) {
  std::vector<std::string> rest(argv + 1, argv + argc);
  if (!vboards::take_elf_options(rest, elf, error)) return false;
  for (auto it = rest.begin(); it != rest.end();) {
    if (*it == "--access-timing") {
      elf.access_timing = true;
      // erase returns the following element, so this branch must not advance the iterator too.
      it = rest.erase(it);
    } else {
      ++it;
    }
  }
  if (!rest.empty()) {
    error = "unknown argument '" + rest.front() + "' (usage: [--elf IMAGE])";
    return false;
  }
  return true;
}

bool run_to(vboards::FirmwareRun& run, vchip::Same70& chip, double end_s,
            vchip::InProcessHost& host) {
  const vchip::Cycles end = chip.cycles_from_seconds(end_s);
  const vchip::Cycles step = chip.cycles_from_seconds(0.01);
  bool pins_written = false;
  while (chip.now() < end) {
    if (run.run_until(std::min(end, chip.now() + step)) != vboards::FirmwareRun::State::Paused) {
      std::cerr << "The run stopped: " << run.stop_message() << "\n";
      return false;
    }
    // Checked only between steps; a run ending before 30 ms writes no start pins.
    if (!pins_written && chip.now() >= chip.cycles_from_seconds(0.03)) {
      write_pins(std::cout, chip, "start ");
      pins_written = true;
    }
    host.take_received();
  }
  return true;
}

void write_pins(std::ostream& out, vchip::Same70& chip, const char* when) {
  std::ostringstream pins;
  vboards::print_pin_summary(chip, pins);
  std::istringstream lines(pins.str());
  for (std::string line; std::getline(lines, line);) out << "pins " << when << line << "\n";
}

void write_console(std::ostream& out, const std::string& text) {
  // One line per console line, with the control characters spelled out.
  std::string line;
  auto flush = [&] {
    out << "console " << line << "\n";
    line.clear();
  };
  for (char c : text) {
    if (c == '\n') {
      line += "\\n";
      flush();
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      // A backslash becomes \x5C, so console text holding a literal \n cannot pass for an escaped
      // newline.
      line += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      line += escaped;
    } else {
      line += c;
    }
  }
  // Writes a last line that has no newline; empty text gives no output.
  if (!line.empty()) flush();
}

}  // namespace transcript
