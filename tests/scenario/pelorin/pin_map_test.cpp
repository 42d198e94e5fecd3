// The start-up spine: after start-up every pin of the board's pin map has its function
// and level, and the first main-level pass that reads the switch pressed ends the loop.
#include <string>

#include "pelorin_scenario.h"

namespace pelorin_scenario {
namespace {

// OutputOff: only the output is disabled; the pin's pulls keep their reset values.
enum class Role { PeripheralA, PeripheralB, PeripheralC, OutputLow, OutputHigh, InputPullUp, OutputOff };

struct PinCase {
  const char* name;
  char port;
  unsigned line;
  Role role;
};

// The pin map of the board, as start-up leaves it.
const PinCase kPinMap[] = {
    {"URXD0", 'A', 9, Role::PeripheralA},        {"UTXD0", 'A', 10, Role::PeripheralA},
    {"CANRX1", 'C', 12, Role::PeripheralC},      {"CANTX1", 'C', 14, Role::PeripheralC},
    {"TIOA6", 'C', 5, Role::PeripheralB},        {"TIOB6", 'C', 6, Role::PeripheralB},
    {"TIOB7", 'C', 9, Role::PeripheralB},        {"RXD2", 'D', 15, Role::PeripheralB},
    {"TXD2", 'D', 16, Role::PeripheralB},        {"SCK2", 'D', 17, Role::PeripheralB},
    {"RTS2", 'D', 18, Role::PeripheralB},        {"TCLK1", 'A', 28, Role::PeripheralB},
    {"TIOA0", 'A', 0, Role::PeripheralB},        {"TIOA1", 'A', 15, Role::PeripheralB},
    {"TIOA2", 'A', 26, Role::PeripheralB},       {"ADC channels", 'A', 13, Role::OutputLow},
    {"QCS", 'A', 11, Role::PeripheralA},         {"QIO1", 'A', 12, Role::PeripheralA},
    {"QSCK", 'A', 14, Role::PeripheralA},        {"PWMH1", 'D', 21, Role::PeripheralA},
    {"PWMH2", 'D', 22, Role::PeripheralA},       {"PWMH3", 'D', 23, Role::PeripheralA},
    {"PWML0", 'A', 1, Role::PeripheralA},        {"EEPROM data", 'A', 3, Role::InputPullUp},
    {"EEPROM clock", 'A', 4, Role::InputPullUp}, {"DAC trigger", 'A', 2, Role::OutputHigh},
    {"DAC1 out", 'D', 0, Role::OutputOff},           {"switch", 'C', 13, Role::InputPullUp},
    {"battery fault +", 'A', 8, Role::InputPullUp}, {"battery fault -", 'C', 7, Role::InputPullUp},
    {"motor fault", 'D', 25, Role::InputPullUp},
    {"limit PE0", 'E', 0, Role::OutputLow},      {"limit PE1", 'E', 1, Role::OutputHigh},
    {"limit PE2", 'E', 2, Role::OutputLow},      {"limit PE3", 'E', 3, Role::OutputHigh},
    {"limit PE4", 'E', 4, Role::OutputLow},      {"limit PE5", 'E', 5, Role::OutputHigh},
};

std::string describe(vchip::Pio& pio, unsigned line, Role role) {
  if (!pio.pio_controlled(line)) return std::string("peripheral ") + "ABCD"[pio.peripheral_function(line)];
  if (pio.output_enabled(line)) return pio.output_data(line) ? "output high" : "output low";
  if (role == Role::OutputOff) return "output off";
  return pio.pull_up(line) ? "input pull-up" : "input";
}

std::string expected(Role role) {
  switch (role) {
    case Role::PeripheralA: return "peripheral A";
    case Role::PeripheralB: return "peripheral B";
    case Role::PeripheralC: return "peripheral C";
    case Role::OutputLow: return "output low";
    case Role::OutputHigh: return "output high";
    case Role::InputPullUp: return "input pull-up";
    case Role::OutputOff: return "output off";
  }
  return "";
}

class PinMap : public PelorinScenario {};

TEST_F(PinMap, StartUpLeavesEveryPinWithItsFunctionAndLevel) {
  start();
  run_until_engaged();
  for (const PinCase& pin : kPinMap) {
    vchip::Pio& pio = chip().pio(pin.port);
    EXPECT_EQ(describe(pio, pin.line, pin.role), expected(pin.role))
        << pin.name << " (P" << pin.port << pin.line << ")";
  }
  // Peripheral pins have pulls, multi-drive and filters off; the switch has its
  // debouncing filter; the drive's error line is a PIO input with the pull-down off.
  EXPECT_FALSE(chip().pio('D').pull_up(21));
  EXPECT_FALSE(chip().pio('D').multi_drive(21));
  EXPECT_TRUE(chip().pio('C').input_filter(13));
  EXPECT_TRUE(chip().pio('C').slow_clock_filter(13));
  EXPECT_TRUE(chip().pio('A').pio_controlled(5));
  EXPECT_FALSE(chip().pio('A').output_enabled(5));
  EXPECT_FALSE(chip().pio('A').pull_down(5));
  // The index line's falling edges are latched (edge mode, falling).
  EXPECT_TRUE(chip().pio('C').edge_detection_modes() & (1u << 9));
  EXPECT_FALSE(chip().pio('C').edge_or_level() & (1u << 9));
  EXPECT_FALSE(chip().pio('C').rising_or_high() & (1u << 9));
  // Start-up leaves the write protection of the fault ports on.
  EXPECT_TRUE(chip().pio('A').write_protected());
  EXPECT_TRUE(chip().pio('C').write_protected());
  EXPECT_TRUE(chip().pio('D').write_protected());
}

}  // namespace
}  // namespace pelorin_scenario
