// The pelorin core configuration for the benchmarks: every value as the image has it,
// except that the three duty-update registers are a volatile array in memory.  The
// instruction-count harness runs on an emulated Cortex-M7 that has none of the SAM E70's
// peripherals, and the host benchmark then times the arithmetic without the virtual
// chip; a volatile store costs the same one instruction as the register store.  The
// fault supervision (pin polling on ports A, C, D) is left out for the same reason.
#pragma once

#include <stdint.h>

#include "../../../pelorin/src/e70_mc_image_config.h"

extern volatile uint32_t foc_bench_duty[3];

#undef E70_MC_DUTY_REG_A
#undef E70_MC_DUTY_REG_B
#undef E70_MC_DUTY_REG_C
#define E70_MC_DUTY_REG_A foc_bench_duty[0]
#define E70_MC_DUTY_REG_B foc_bench_duty[1]
#define E70_MC_DUTY_REG_C foc_bench_duty[2]

#undef E70_MC_DRIVE_FAULT_SUPERVISION
#define E70_MC_DRIVE_FAULT_SUPERVISION 0
