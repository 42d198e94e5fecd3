// Everything the firmware knows of the SAM4E (ATSAM4E16E, Cortex-M4F): memory map,
// peripheral ids and interrupt numbers, the core registers and the register file of every
// peripheral the board uses.  Firmware includes "chip.h"; the build puts this folder on the
// include path of the SAM4E image (and defines PLATFORM_CHIP_SAM4E, which this header also
// sets for builds that only name the folder).
#pragma once

#ifndef PLATFORM_CHIP_SAM4E
#define PLATFORM_CHIP_SAM4E 1
#endif

// Implemented priority bits of the NVIC: levels 0..15 in bits 7:4 of each priority byte.
#define __NVIC_PRIO_BITS 4

#include "compiler.h"    // Bool
#include "intrinsics.h"  // __disable_irq and friends (platform/target or platform/host)
#include "reg.h"

// The core registers are the same on both chips; one header serves both.
#include "../same70/core_cm.h"
#include "sam4e_ids.h"
#include "sam4e_memmap.h"

#include "sam4e_afec.h"
#include "sam4e_can.h"
#include "sam4e_dacc.h"
#include "sam4e_efc.h"
#include "sam4e_gmac.h"
#include "sam4e_matrix.h"
#include "sam4e_pdc.h"
#include "sam4e_pio.h"
#include "sam4e_pmc.h"
#include "sam4e_pwm.h"
#include "sam4e_spi.h"
#include "../common/sam_sysctrl.h"
#include "sam4e_tc.h"
#include "sam4e_uart.h"
#include "sam4e_usart.h"
