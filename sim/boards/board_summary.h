// What a run of firmware on a virtual SAM E70 or SAM4E did, in words for a person: the pins it
// configured, the interrupts it enabled, and its console text.
#pragma once

#include <ostream>

#include "sam4e.h"
#include "same70.h"

namespace vboards {

void print_pin_summary(vchip::Same70& chip, std::ostream& out);
void print_interrupt_summary(vchip::Same70& chip, std::ostream& out);
void print_pin_summary(vchip::Sam4e& chip, std::ostream& out);
void print_interrupt_summary(vchip::Sam4e& chip, std::ostream& out);

}  // namespace vboards
