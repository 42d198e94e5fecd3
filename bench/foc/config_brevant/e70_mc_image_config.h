// The brevant core configuration for the benchmarks: every value as the SAM4E image has
// it, except that the three duty-update registers are a volatile array in memory, as in
// ../config for pelorin.  The emulated Cortex-M4 has none of the SAM4E's peripherals.
#pragma once

#include "../../../brevant/src/e70_mc_image_config.h"

#include "../duty_in_memory.h"
