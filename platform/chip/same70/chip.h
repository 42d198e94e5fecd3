// Everything the firmware knows of the SAM E70 (ATSAME70Q21B, Cortex-M7): memory map,
// peripheral ids and interrupt numbers, the core registers and the register file of every
// peripheral the boards use.  Firmware includes "chip.h"; the build puts this folder on the
// include path of the SAM E70 images (and defines PLATFORM_CHIP_SAME70, which this header
// also sets for builds that only name the folder).
#pragma once

#ifndef PLATFORM_CHIP_SAME70
#define PLATFORM_CHIP_SAME70 1
#endif

// Implemented priority bits of the NVIC: levels 0..7 in bits 7:5 of each priority byte.
#define __NVIC_PRIO_BITS 3

#include "compiler.h"    // Bool
#include "intrinsics.h"  // __disable_irq and friends (platform/target or platform/host)
#include "reg.h"

#include "core_cm.h"
#include "same70_ids.h"
#include "same70_memmap.h"

#include "same70_afec.h"
#include "same70_dacc.h"
#include "same70_efc.h"
#include "same70_gmac.h"
#include "same70_matrix.h"
#include "same70_pio.h"
#include "same70_pmc.h"
#include "same70_pwm.h"
#include "same70_qspi.h"
#include "../common/sam_sysctrl.h"
#include "same70_tc.h"
#include "same70_twihs.h"
#include "same70_uart.h"
#include "same70_usart.h"
#include "same70_xdmac.h"
