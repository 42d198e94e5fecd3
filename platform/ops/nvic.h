// Interrupt controller operations with their CMSIS names.
//
// Peripheral interrupts (IRQn >= 0, the peripheral id) are enabled, pended and prioritised
// in the NVIC; the configurable core exceptions (IRQn < 0: MemoryManagement -12 ... SysTick
// -1) take their priority from the system handler priority bytes SCB->SHPR.  A priority is
// a level 0 (most urgent) .. 2^__NVIC_PRIO_BITS - 1, stored in the top bits of its byte
// (level << (8 - __NVIC_PRIO_BITS)); a level beyond the implemented bits is truncated to
// them.  Enable, pending and active calls with a negative IRQn do nothing and read as 0.
// Callable from any context.
#pragma once

#include <stdint.h>

#include "chip.h"

void NVIC_EnableIRQ(IRQn_Type IRQn);
// Disables, then waits for the disable to take effect (data and instruction barriers), so
// the handler cannot start after the call returns.
void NVIC_DisableIRQ(IRQn_Type IRQn);
uint32_t NVIC_GetEnableIRQ(IRQn_Type IRQn);

void NVIC_SetPendingIRQ(IRQn_Type IRQn);
void NVIC_ClearPendingIRQ(IRQn_Type IRQn);
uint32_t NVIC_GetPendingIRQ(IRQn_Type IRQn);
uint32_t NVIC_GetActive(IRQn_Type IRQn);

void NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority);
uint32_t NVIC_GetPriority(IRQn_Type IRQn);
