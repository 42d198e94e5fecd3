// What a board program runs: the host build of its firmware (linked into the program),
// or, with --elf, the shipped image on the emulated core against the same board.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "board_summary.h"
#include "chip.h"
#include "firmware_runner.h"

namespace emucore {
class EmulatedCore;
}

namespace vboards {

struct ElfOptions {
  std::string path;            // --elf PATH: the image to run on the emulated core
  bool profile = false;        // --profile: per-handler figures after the run
  bool access_timing = false;  // the host build's cost per access instead of per instruction
  // --instruction-timing: instructions only; by default a thread-level access also costs
  // the host build's thread quantum (see emucore::CoreConfig::thread_access_quantum).
  bool instruction_timing = false;
  bool check_device_alignment = false;  // --check-device-alignment: unaligned device accesses
};

// Takes --elf PATH and the options that go with it (--profile, --instruction-timing,
// --check-device-alignment) out of the board options (in place); false with a message on
// bad input.
bool take_elf_options(std::vector<std::string>& rest, ElfOptions& options, std::string& error);
// The usage lines of those options.
const char* elf_options_usage();

class FirmwareRun {
 public:
  using State = vchip::FirmwareRunner::State;

  FirmwareRun(vchip::Chip& chip, ElfOptions options, std::function<void()> host_entry);
  ~FirmwareRun();
  // Binds the host build, or loads the image; false with a message when it cannot run.
  bool start(std::string& error);
  State run_until(vchip::Cycles until);
  const std::string& stop_message() const;
  bool emulated() const { return !options_.path.empty(); }
  emucore::EmulatedCore* core() const { return core_.get(); }
  // The exceptions taken, from the core that took them.
  ExceptionCounts exception_counts() const;
  // For a run of the image: the emulated core's line (instructions, caches); else nothing.
  void print_core_summary(std::ostream& out) const;
  // The profile when asked for (`paths`: handlers set against their period).
  void print_profile(std::ostream& out, const std::vector<std::string>& paths) const;

 private:
  vchip::Chip& chip_;
  ElfOptions options_;
  std::function<void()> host_entry_;
  std::unique_ptr<vchip::FirmwareRunner> runner_;
  std::unique_ptr<emucore::EmulatedCore> core_;
  std::string stop_message_;
};

}  // namespace vboards
