/*
 * Builds the simulated hardware that the motor tests run on and reads back what the drive code
 * leaves in it. Both fixture constructors end by starting PWM channels 1 to 3 through the same
 * register writes, with a clock divider that suits their chip. A test then runs the core and calls
 * registers_after_period, which advances simulated time by one period before it reads the duties.
 */
#include "drive_fixture.h"

#include "host_binding.h"

namespace mc_test {

namespace {

constexpr uint32_t kPwmClk = 0x00;
constexpr uint32_t kPwmEna = 0x04;
constexpr uint32_t kChannelBlock = 0x200;
constexpr uint32_t kChannelStride = 0x20;
constexpr uint32_t kCmr = 0x00;
constexpr uint32_t kCprd = 0x0C;
// Clock A, centre-aligned, CPOL clear: the mode of the three phase channels.
constexpr uint32_t kPhaseChannelMode = 0x10B;
constexpr uint32_t kPeriodCounts = 1000;
constexpr uint32_t kLowSidePins = 0xE;  // PC1..PC3

constexpr unsigned kIdPioA = 10, kIdPioC = 12, kIdPioD = 16, kIdPwm0 = 31;

vchip::ChipDescription sam4e_bus() {
  vchip::ChipDescription d;
  d.name = "SAM4E (motor-core test bus)";
  d.mck_hz = BrevantDrive::kMckHz;
  d.interrupt_count = 47;
  d.priority_bits = 4;
  d.irq_names.assign(d.interrupt_count, "");
  return d;
}

}  // namespace

// Each pin keeps its own bit position, so PC1 and PC3 high give 0xA.
uint32_t low_side_of(const vchip::Pio& port) {
  uint32_t pins = 0;
  for (unsigned pin = 1; pin <= 3; ++pin)
    if (port.output_data(pin)) pins |= 1u << pin;
  return pins & kLowSidePins;
}

void start_phase_channels(vchip::Pwm& pwm, uint32_t clock_a_divider) {
  pwm.write(kPwmClk, clock_a_divider, 4);
  for (unsigned channel = 1; channel <= 3; ++channel) {
    const uint32_t block = kChannelBlock + kChannelStride * channel;
    pwm.write(block + kCmr, kPhaseChannelMode, 4);
    pwm.write(block + kCprd, kPeriodCounts, 4);
  }
  // One write enables channels 1 to 3 together, after mode and period are set.
  pwm.write(kPwmEna, 0xE, 4);
}

PhaseRegisters phase_registers(const vchip::Pwm& pwm) {
  return {pwm.duty(1), pwm.duty(2), pwm.duty(3)};
}

PelorinDrive::PelorinDrive() {
  for (unsigned id : {kIdPioA, kIdPioC, kIdPioD, kIdPwm0}) enable_peripheral_clock(id);
  // Centre-aligned counting goes up and down, so a period takes 2 * 1000 clocks.
  start_phase_channels(pwm(), 3);  // clock A = 150 MHz / 3 = 50 MHz: 40 us periods
}

PhaseRegisters PelorinDrive::registers_after_period() {
  run_for_us(40.0);
  return phase_registers(pwm());
}

BrevantDrive::BrevantDrive()
    : chip(sam4e_bus()),
      pwm(chip.add<vchip::Pwm>("PWM", 0x40000000u, 36u)),
      pioc(chip.add<vchip::Pio>('C', 0x400E1200u, 11u)) {
  platform_host::bind(chip);
  start_phase_channels(pwm, 2);  // clock A = 120 MHz / 2 = 60 MHz: 33.3 us periods
}

// The destructor body runs before the members are destroyed, so the binding ends while the chip
// still exists.
BrevantDrive::~BrevantDrive() { platform_host::unbind(); }

PhaseRegisters BrevantDrive::registers_after_period() {
  chip.run_for(chip.cycles_from_seconds(1.0 / 30000.0));
  return phase_registers(pwm);
}

}  // namespace mc_test
