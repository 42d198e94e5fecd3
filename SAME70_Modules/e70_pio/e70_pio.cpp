/*
 * Collects port edge events in software, because reading PIO_ISR empties it and a plain read would
 * lose the edges of pins its reader ignores. The per-port functions only pair a latch with its
 * port and hand them to three shared helpers. Only a get moves flags from hardware to latch; clear
 * and set change the latch alone. A user gets the flags, handles its own bits, then clears just
 * those.
 */
#include "e70_pio.h"

#include "chip.h"
#include "intrinsics.h"

// The latches.  Each is read-modified-written only inside a masked section.
static volatile uint32_t s_e70_pioa_isr_flags = 0;
static volatile uint32_t s_e70_piob_isr_flags = 0;
static volatile uint32_t s_e70_pioc_isr_flags = 0;
static volatile uint32_t s_e70_piod_isr_flags = 0;
static volatile uint32_t s_e70_pioe_isr_flags = 0;

namespace {

// Masks interrupts for its lifetime and then restores the caller's mask state, so the
// operations may also be called with interrupts already masked.
class InterruptsMasked {
 public:
  // PRIMASK is saved before the disable; in the other order the destructor would leave interrupts
  // masked.
  InterruptsMasked() : saved_primask_(__get_PRIMASK()) { __disable_irq(); }
  ~InterruptsMasked() { __set_PRIMASK(saved_primask_); }
  // A copy's destructor could unmask interrupts while the original still guards its section.
  InterruptsMasked(const InterruptsMasked&) = delete;
  InterruptsMasked& operator=(const InterruptsMasked&) = delete;

 private:
  uint32_t saved_primask_;
};

uint32_t latch_port_flags(volatile uint32_t& latch, Pio* port) {
  const InterruptsMasked masked;
  const uint32_t reported = port->PIO_ISR;
  // Earlier uncleared edges survive: latch 0x80 with 0x200 reported gives 0x280.
  const uint32_t flags = latch | reported;
  latch = flags;
  return flags;
}

// Clearing 0x80 from 0x280 leaves 0x200 for its own user. An edge still waiting in PIO_ISR is
// unaffected and appears at the next get.
void clear_latched_flags(volatile uint32_t& latch, uint32_t flags) {
  const InterruptsMasked masked;
  latch = latch & ~flags;
}

// Bits set here come back from every get until cleared, like reported edges.
void set_latched_flags(volatile uint32_t& latch, uint32_t flags) {
  const InterruptsMasked masked;
  latch = latch | flags;
}

}  // namespace

uint32_t e70_pio_get_persistent_pioa_isr_flags(void) {
  return latch_port_flags(s_e70_pioa_isr_flags, PIOA);
}
uint32_t e70_pio_get_persistent_piob_isr_flags(void) {
  return latch_port_flags(s_e70_piob_isr_flags, PIOB);
}
uint32_t e70_pio_get_persistent_pioc_isr_flags(void) {
  return latch_port_flags(s_e70_pioc_isr_flags, PIOC);
}
uint32_t e70_pio_get_persistent_piod_isr_flags(void) {
  return latch_port_flags(s_e70_piod_isr_flags, PIOD);
}
uint32_t e70_pio_get_persistent_pioe_isr_flags(void) {
  return latch_port_flags(s_e70_pioe_isr_flags, PIOE);
}

void e70_pio_clear_persistent_pioa_flags(uint32_t flags) {
  clear_latched_flags(s_e70_pioa_isr_flags, flags);
}
void e70_pio_clear_persistent_piob_flags(uint32_t flags) {
  clear_latched_flags(s_e70_piob_isr_flags, flags);
}
void e70_pio_clear_persistent_pioc_flags(uint32_t flags) {
  clear_latched_flags(s_e70_pioc_isr_flags, flags);
}
void e70_pio_clear_persistent_piod_flags(uint32_t flags) {
  clear_latched_flags(s_e70_piod_isr_flags, flags);
}
void e70_pio_clear_persistent_pioe_flags(uint32_t flags) {
  clear_latched_flags(s_e70_pioe_isr_flags, flags);
}

void e70_pio_set_persistent_pioa_flags(uint32_t flags) {
  set_latched_flags(s_e70_pioa_isr_flags, flags);
}
void e70_pio_set_persistent_piob_flags(uint32_t flags) {
  set_latched_flags(s_e70_piob_isr_flags, flags);
}
void e70_pio_set_persistent_pioc_flags(uint32_t flags) {
  set_latched_flags(s_e70_pioc_isr_flags, flags);
}
void e70_pio_set_persistent_piod_flags(uint32_t flags) {
  set_latched_flags(s_e70_piod_isr_flags, flags);
}
void e70_pio_set_persistent_pioe_flags(uint32_t flags) {
  set_latched_flags(s_e70_pioe_isr_flags, flags);
}
