// Binds this process's firmware to a virtual chip: register accesses, interrupt
// intrinsics and the console go to it, the chip's exceptions call the firmware's
// handlers through its vector table, and the firmware's static data becomes the memory
// the chip's DMA may address.
#pragma once

#include "chip.h"

namespace platform_host {

void bind(vchip::Chip& chip);
void unbind();

}  // namespace platform_host
