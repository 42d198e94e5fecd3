// transcript-tavrin: the tavrin comparison scenario, on the host build of the firmware or
// (--elf IMAGE) on the shipped image, written as a transcript (transcript.h).
//
// Scenario: start-up with constant inputs on the six converter channels, streaming, and
// the programming of the calibration record into the EEPROM to its end.
#include <iostream>

#include "tavrin_board.h"
#include "transcript.h"

extern "C" void Reset_Handler();

int main(int argc, char** argv) {
  vboards::ElfOptions elf;
  std::string error;
  if (!transcript::parse_arguments(argc, argv, elf, error)) {
    std::cerr << "transcript-tavrin: " << error << "\n";
    return 2;
  }
  vboards::TavrinBoard board;
  vchip::Same70& chip = board.chip();
  // Constant inputs: every conversion of a channel gives the same code, so the values
  // compare bit for bit whatever instant each run samples them at.
  const char* const signals[] = {"const:0.5",  "const:1.0", "const:-0.75",
                                 "const:0.25", "const:1.2", "const:-2.0"};
  for (unsigned channel = 0; channel < 6; ++channel) {
    if (!board.set_signal(channel, signals[channel], error)) {
      std::cerr << "transcript-tavrin: signal " << channel << ": " << error << "\n";
      return 2;
    }
  }
  vchip::InProcessHost& host = *board.host();
  transcript::FrameLog frames;
  host.on_byte([&frames](uint8_t byte, vchip::Cycles at) { frames.byte(byte, at); });

  vboards::FirmwareRun run(chip, elf, [] { Reset_Handler(); });
  if (!run.start(error)) {
    std::cerr << "transcript-tavrin: " << error << "\n";
    return 2;
  }
  const bool finished = transcript::run_to(run, chip, 1.5, host);
  frames.write(std::cout, chip);
  transcript::write_pins(std::cout, chip, "end ");
  std::cout << "eeprom write cycles " << board.eeprom().write_cycles() << "\n";
  std::cout << "eeprom";
  for (uint8_t byte : board.eeprom().contents()) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    std::cout << hex;
  }
  std::cout << "\n";
  transcript::write_console(std::cout, chip.console_text());
  return finished ? 0 : 3;
}
