// For the benchmark configurations: the three duty-update registers become a volatile
// array in memory, since the harnesses run without the chip's peripherals; a volatile
// store costs the same one instruction as the register store.  Included by each
// configuration after the image's own configuration.
#pragma once

#include <stdint.h>

extern volatile uint32_t foc_bench_duty[3];

#undef E70_MC_DUTY_REG_A
#undef E70_MC_DUTY_REG_B
#undef E70_MC_DUTY_REG_C
#define E70_MC_DUTY_REG_A foc_bench_duty[0]
#define E70_MC_DUTY_REG_B foc_bench_duty[1]
#define E70_MC_DUTY_REG_C foc_bench_duty[2]
