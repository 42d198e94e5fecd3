// e70_pio: latched port-interrupt flags, so several users can poll one port's edges.
//
// Owns: one latch word per port A..E, and the reads of PIO_ISR of every port (reading the
// register clears all of the port's flags, so nothing else may read it).  Bit n of a latch
// is set when the port has reported an edge on pin n at any read since the bit was last
// cleared; each user clears only the bits it has handled.
//
// Users in this system: port A 0x100 (PA8, positive battery current fault) and port C 0x80
// (PC7, negative battery current fault), port D 0x2000000 (PD25, phase current fault) for
// the drive-fault supervision in the timed level; port C 0x200 (PC9, encoder index) for the
// quadrature correction in the 5 kHz outer-loop interrupt; start-up at main level.
//
// Contexts: any.  Every get and every clear runs with interrupts masked around the hardware
// read and the latch update (the caller's mask state is restored), so a preempting user can
// neither lose a flag read from the hardware nor bring back one another user has cleared.
//
// Failure: none.
#pragma once

#include <stdint.h>

// Read PIO_ISR once, OR it into the latch, return the latch.
uint32_t e70_pio_get_persistent_pioa_isr_flags(void);
uint32_t e70_pio_get_persistent_piob_isr_flags(void);
uint32_t e70_pio_get_persistent_pioc_isr_flags(void);
uint32_t e70_pio_get_persistent_piod_isr_flags(void);
uint32_t e70_pio_get_persistent_pioe_isr_flags(void);

// Latch = latch AND NOT flags; the hardware is not touched.
void e70_pio_clear_persistent_pioa_flags(uint32_t flags);
void e70_pio_clear_persistent_piob_flags(uint32_t flags);
void e70_pio_clear_persistent_pioc_flags(uint32_t flags);
void e70_pio_clear_persistent_piod_flags(uint32_t flags);
void e70_pio_clear_persistent_pioe_flags(uint32_t flags);

// Latch = latch OR flags, as if the port had reported those edges (nothing in the system
// calls these; they let a test or a future user inject an event).
void e70_pio_set_persistent_pioa_flags(uint32_t flags);
void e70_pio_set_persistent_piob_flags(uint32_t flags);
void e70_pio_set_persistent_pioc_flags(uint32_t flags);
void e70_pio_set_persistent_piod_flags(uint32_t flags);
void e70_pio_set_persistent_pioe_flags(uint32_t flags);
