// The brevant core configuration for the benchmarks: every value as the SAM4E image has
// it, except that the three duty-update registers are a volatile array in memory, as in
// ../config for pelorin.  The emulated Cortex-M4 has none of the SAM4E's peripherals.
#pragma once

#include <stdint.h>

#include "../../../brevant/src/e70_mc_image_config.h"

extern volatile uint32_t foc_bench_duty[3];

#undef E70_MC_DUTY_REG_A
#undef E70_MC_DUTY_REG_B
#undef E70_MC_DUTY_REG_C
#define E70_MC_DUTY_REG_A foc_bench_duty[0]
#define E70_MC_DUTY_REG_B foc_bench_duty[1]
#define E70_MC_DUTY_REG_C foc_bench_duty[2]
