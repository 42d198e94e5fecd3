// What a fixed scenario on a virtual board produced, written as text so that a run of the
// host build and a run of the shipped image (--elf) can be compared line by line: the pin
// map, every telemetry frame with its arrival time, the console text and board facts.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "firmware_run.h"
#include "host_link.h"
#include "jointlink/frame_decoder.h"
#include "same70.h"

namespace transcript {

// Collects frames from the bytes the in-process host receives.
class FrameLog {
 public:
  void byte(uint8_t value, vchip::Cycles at);
  void write(std::ostream& out, const vchip::Chip& chip) const;

 private:
  struct Entry {
    vchip::Cycles at;
    jointlink::Frame frame;
  };
  jointlink::FrameDecoder decoder_;
  std::vector<Entry> frames_;
};

// Parses "--elf PATH" (the only option); false with a message on anything else.
bool parse_arguments(int argc, char** argv, vboards::ElfOptions& elf, std::string& error);

void write_pins(std::ostream& out, vchip::Same70& chip, const char* when);

// Runs `run` until `end_s` in 10 ms steps, writing the pins ("start") once 30 ms are past
// and taking what the host received after each step; false (with the stop message on
// stderr) when the run stopped.
bool run_to(vboards::FirmwareRun& run, vchip::Same70& chip, double end_s,
            vchip::InProcessHost& host);
void write_console(std::ostream& out, const std::string& text);

}  // namespace transcript
