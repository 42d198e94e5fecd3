// NVIC and system-handler priority operations on the core registers of chip.h.
#include "nvic.h"

#include "intrinsics.h"

namespace {

// Turns an interrupt number into a register word, a bit or a priority byte and makes one access
// there. The enable, pending and active calls first pass is_peripheral, then locate their bit with
// word_of and bit_of. The priority calls branch on the sign instead: numbers from 0 up index the
// NVIC bytes directly, negative ones go through system_handler_index to the SHPR bytes. Writers
// drop a number that is out of range, and readers return 0 for it.
constexpr uint32_t kPriorityShift = 8u - __NVIC_PRIO_BITS;
constexpr uint32_t kPriorityLevels = 1u << __NVIC_PRIO_BITS;
constexpr int32_t kPriorityBytes = sizeof(NVIC_Type::IP) / sizeof(NVIC_Type::IP[0]);
constexpr int32_t kWordsPerBank = sizeof(NVIC_Type::ISER) / sizeof(NVIC_Type::ISER[0]);
// SHPR byte 0 holds exception 4 (MemoryManagement); SysTick (15) is the last.
constexpr int32_t kFirstShprException = 4;
constexpr int32_t kSystemHandlerBytes = sizeof(SCB_Type::SHPR) / sizeof(SCB_Type::SHPR[0]);

bool is_peripheral(IRQn_Type IRQn) {
  const int32_t n = static_cast<int32_t>(IRQn);
  // Has to hold before word_of is used: a negative number cast to unsigned would give a huge word
  // index.
  return n >= 0 && n < kWordsPerBank * 32;
}

// Number 37 gives word 37 >> 5 = 1, and bit_of then picks bit 37 & 31 = 5.
uint32_t word_of(IRQn_Type IRQn) { return static_cast<uint32_t>(IRQn) >> 5; }
uint32_t bit_of(IRQn_Type IRQn) { return 1u << (static_cast<uint32_t>(IRQn) & 0x1Fu); }

// SHPR index of a core exception, or -1 when it has no configurable priority.
int32_t system_handler_index(IRQn_Type IRQn) {
  // SysTick (-1) becomes exception 15 and index 11; -14 becomes exception 2 and index -2, which is
  // rejected.
  const int32_t exception = static_cast<int32_t>(IRQn) + 16;
  const int32_t index = exception - kFirstShprException;
  return (index >= 0 && index < kSystemHandlerBytes) ? index : -1;
}

uint8_t encode(uint32_t priority) {
  // With 3 priority bits, for example, level 9 wraps to 1 and is stored as 1 << 5 = 0x20.
  return static_cast<uint8_t>(((priority % kPriorityLevels) << kPriorityShift) & 0xFFu);
}

uint32_t decode(uint8_t byte) { return static_cast<uint32_t>(byte) >> kPriorityShift; }

}  // namespace

void NVIC_EnableIRQ(IRQn_Type IRQn) {
  if (is_peripheral(IRQn)) {
    // Zero bits have no effect in the set and clear registers, so a plain store leaves the other
    // interrupts alone.
    NVIC->ISER[word_of(IRQn)] = bit_of(IRQn);
  }
}

void NVIC_DisableIRQ(IRQn_Type IRQn) {
  if (is_peripheral(IRQn)) {
    NVIC->ICER[word_of(IRQn)] = bit_of(IRQn);
    __DSB();
    __ISB();
  }
}

uint32_t NVIC_GetEnableIRQ(IRQn_Type IRQn) {
  if (!is_peripheral(IRQn)) {
    return 0;
  }
  return (NVIC->ISER[word_of(IRQn)] & bit_of(IRQn)) != 0 ? 1u : 0u;
}

void NVIC_SetPendingIRQ(IRQn_Type IRQn) {
  if (is_peripheral(IRQn)) {
    NVIC->ISPR[word_of(IRQn)] = bit_of(IRQn);
  }
}

void NVIC_ClearPendingIRQ(IRQn_Type IRQn) {
  if (is_peripheral(IRQn)) {
    NVIC->ICPR[word_of(IRQn)] = bit_of(IRQn);
  }
}

uint32_t NVIC_GetPendingIRQ(IRQn_Type IRQn) {
  if (!is_peripheral(IRQn)) {
    return 0;
  }
  return (NVIC->ISPR[word_of(IRQn)] & bit_of(IRQn)) != 0 ? 1u : 0u;
}

uint32_t NVIC_GetActive(IRQn_Type IRQn) {
  if (!is_peripheral(IRQn)) {
    return 0;
  }
  return (NVIC->IABR[word_of(IRQn)] & bit_of(IRQn)) != 0 ? 1u : 0u;
}

void NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
  const int32_t n = static_cast<int32_t>(IRQn);
  if (n >= 0) {
    if (n < kPriorityBytes) {
      NVIC->IP[n] = encode(priority);
    }
    return;
  }
  const int32_t index = system_handler_index(IRQn);
  if (index >= 0) {
    SCB->SHPR[index] = encode(priority);
  }
}

uint32_t NVIC_GetPriority(IRQn_Type IRQn) {
  const int32_t n = static_cast<int32_t>(IRQn);
  if (n >= 0) {
    return n < kPriorityBytes ? decode(NVIC->IP[n]) : 0u;
  }
  const int32_t index = system_handler_index(IRQn);
  return index >= 0 ? decode(SCB->SHPR[index]) : 0u;
}
