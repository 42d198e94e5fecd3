// The pelorin core configuration for the benchmarks: every value as the image has it,
// except that the three duty-update registers are a volatile array in memory.  The
// instruction-count harness runs on an emulated Cortex-M7 that has none of the SAM E70's
// peripherals, and the host benchmark then times the arithmetic without the virtual
// chip; a volatile store costs the same one instruction as the register store.  The
// fault supervision (pin polling on ports A, C, D) is left out for the same reason.
#pragma once

#include "../../../pelorin/src/e70_mc_image_config.h"

#include "../duty_in_memory.h"

#undef E70_MC_DRIVE_FAULT_SUPERVISION
#define E70_MC_DRIVE_FAULT_SUPERVISION 0
