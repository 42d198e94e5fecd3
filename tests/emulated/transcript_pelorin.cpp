// transcript-pelorin: the pelorin comparison scenario, on the host build of the firmware
// or (--elf IMAGE) on the shipped image, written as a transcript (transcript.h).
//
// Scenario: start-up; the current-loop gains; a current step to 2 A, the reversal to
// -2 A and back to 0; a phase over-current that trips the power stage, and the re-arm a
// second later; a press of the user switch, which ends the main loop and starts the log
// dump on the console.
#include <iostream>

#include "jointlink/wire_format.h"
#include "pelorin_board.h"
#include "transcript.h"

extern "C" void Reset_Handler();

namespace {

// One command packet to the firmware, encoded as the host tools encode it.
void send_command(vchip::InProcessHost& host, uint16_t id, float value) {
  host.send(jointlink::encode_packet({id, jointlink::Value::from_float(value)}));
}

}  // namespace

int main(int argc, char** argv) {
  vboards::ElfOptions elf;
  std::string error;
  if (!transcript::parse_arguments(argc, argv, elf, error)) {
    std::cerr << "transcript-pelorin: " << error << "\n";
    return 2;
  }
  vboards::PelorinBoard board;
  vchip::Same70& chip = board.chip();
  vchip::InProcessHost& host = *board.host();
  transcript::FrameLog frames;
  host.on_byte([&frames](uint8_t byte, vchip::Cycles at) { frames.byte(byte, at); });

  struct Command {
    double at_s;
    uint16_t id;
    float value;
  };
  // Gains (Ki / Kp = R / L), then the current commands in A.
  const Command commands[] = {{0.040, 9, 300.0f}, {0.040, 10, 0.6f}, {0.040, 11, 300.0f},
                              {0.040, 12, 0.6f},  {0.060, 8, 2.0f},  {0.100, 8, -2.0f},
                              {0.140, 8, 0.0f}};
  std::vector<std::unique_ptr<vchip::Event>> events;
  for (const Command& c : commands) {
    events.push_back(std::make_unique<vchip::Event>(
        "scenario command", [&host, c] { send_command(host, c.id, c.value); }));
    chip.events().schedule_at(*events.back(), chip.cycles_from_seconds(c.at_s));
  }
  vboards::Injection trip;
  trip.kind = vboards::InjectionKind::kPhaseOvercurrent;
  trip.at_s = 0.160;
  board.schedule(trip);
  board.schedule_switch(1.250, true);
  board.schedule_switch(1.300, false);

  vboards::FirmwareRun run(chip, elf, [] { Reset_Handler(); });
  if (!run.start(error)) {
    std::cerr << "transcript-pelorin: " << error << "\n";
    return 2;
  }
  const bool finished = transcript::run_to(run, chip, 1.45, host);
  frames.write(std::cout, chip);
  transcript::write_pins(std::cout, chip, "end ");
  const vparts::PowerStageCounts& counts = board.power_stage().counts();
  std::cout << "stage trips " << counts.latch_trips << " rearms " << counts.rearms << " refused "
            << counts.refused_rearms << "\n";
  transcript::write_console(std::cout, chip.console_text());
  return finished ? 0 : 3;
}
