/*
 * Prints a chip's configured pins and enabled interrupts as indented lines, each list closed by a
 * total. The public functions at the end only choose the chip type: pins go through one template,
 * interrupts through one function on the common Chip base, which gets its counts from
 * ExceptionCounts.
 */
#include "board_summary.h"

#include <iomanip>

namespace vboards {

namespace {
std::string pin_role(vchip::Pio& pio, unsigned line) {
  if (!pio.pio_controlled(line)) {
    static const char kFunction[] = "ABCD";
    // The function number must be 0 to 3, giving A to D.
    return std::string("peripheral ") + kFunction[pio.peripheral_function(line)];
  }
  // This is the value the port drives; print_pins adds the level read back, which can differ when
  // something else forces the line.
  if (pio.output_enabled(line)) return pio.output_data(line) ? "output high" : "output low";
  std::string role = "input";
  if (pio.pull_up(line)) role += ", pull-up";
  if (pio.pull_down(line)) role += ", pull-down";
  if (pio.input_filter(line))
    role += pio.slow_clock_filter(line) ? ", debounce filter" : ", glitch filter";
  return role;
}
}  // namespace

template <typename AnyChip>
void print_pins(AnyChip& chip, std::ostream& out) {
  unsigned count = 0;
  for (char port = 'A'; port <= 'E'; ++port) {
    vchip::Pio& pio = chip.pio(port);
    for (unsigned line = 0; line < 32; ++line) {
      if (!((pio.touched_pins() >> line) & 1u)) continue;
      ++count;
      out << "  P" << port << std::left << std::setw(3) << line << std::right << pin_role(pio, line)
          << (pio.level(line) ? "  (reads high)" : "  (reads low)") << "\n";
    }
  }
  out << "  " << count << " pins configured\n";
}

void print_interrupts(vchip::Chip& chip, std::ostream& out, const ExceptionCounts& counts) {
  vchip::Nvic& nvic = chip.nvic();
  unsigned count = 0;
  for (unsigned irq = 0; irq < nvic.interrupt_count(); ++irq) {
    if (!nvic.enabled(irq)) continue;
    ++count;
    // Exception numbers 0 to 15 belong to the core, so interrupt 0 is exception 16. The priority
    // sits in the top bits of an 8-bit field: with 3 priority bits, 0xA0 >> 5 prints as 5.
    out << "  " << std::left << std::setw(26) << chip.exception_name(16 + irq) << std::right
        << " priority "
        << (nvic.priority_register(16 + irq) >> (8 - chip.description().priority_bits))
        << ", taken " << counts.taken(16 + irq)
        << (counts.taken(16 + irq) == 1 ? " time\n" : " times\n");
  }
  // The total covers all exceptions, so it can exceed the sum of the lines above, which leave out
  // core exceptions and interrupts no longer enabled.
  out << "  " << count << " interrupts enabled; " << counts.total << " exceptions taken\n";
}

void print_interrupts(vchip::Chip& chip, std::ostream& out) {
  print_interrupts(chip, out,
                   {[&chip](unsigned exception) { return chip.exception_count(exception); },
                    chip.exception_count()});
}

void print_pin_summary(vchip::Same70& chip, std::ostream& out) { print_pins(chip, out); }
void print_pin_summary(vchip::Sam4e& chip, std::ostream& out) { print_pins(chip, out); }
void print_interrupt_summary(vchip::Same70& chip, std::ostream& out) {
  print_interrupts(chip, out);
}
void print_interrupt_summary(vchip::Sam4e& chip, std::ostream& out) { print_interrupts(chip, out); }
void print_interrupt_summary(vchip::Chip& chip, std::ostream& out, const ExceptionCounts& counts) {
  print_interrupts(chip, out, counts);
}

}  // namespace vboards
