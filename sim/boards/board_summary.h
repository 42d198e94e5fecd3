// What a run of firmware on a virtual SAM E70 or SAM4E did, in words for a person: the pins it
// configured, the interrupts it enabled, and its console text.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

#include "sam4e.h"
#include "same70.h"

namespace vboards {

void print_pin_summary(vchip::Same70& chip, std::ostream& out);
void print_interrupt_summary(vchip::Same70& chip, std::ostream& out);
void print_pin_summary(vchip::Sam4e& chip, std::ostream& out);
void print_interrupt_summary(vchip::Sam4e& chip, std::ostream& out);
// The same with the counts of exceptions taken (by exception number, and in all) from the
// core that took them: the chip's own for the host build, the emulated core's for an image.
struct ExceptionCounts {
  std::function<uint64_t(unsigned exception)> taken;
  uint64_t total;
};
void print_interrupt_summary(vchip::Chip& chip, std::ostream& out, const ExceptionCounts& counts);

}  // namespace vboards
