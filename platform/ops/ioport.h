// General-purpose pins by number: direction, level, pull and filter modes, peripheral
// function.
//
// A pin number is port * 32 + bit (IOPORT_CREATE_PIN(IOPORT_PIOC, 13) is PC13); a port
// operation takes a port number and a mask of its bits.  The operations write the PIO
// registers of chip.h directly and act at once: a level written is driven on the next bus
// cycle, a level read is the pin's present input (PIO_PDSR, which needs the port's clock:
// ioport_init turns on all five).  They may be called from any context; the port's write
// protection must be off, as it is after reset.  A port number above IOPORT_PIOE is
// ignored by the setters and reads as low.
#pragma once

#include <stdint.h>

#include "chip.h"
#include "ioport_pins.h"

typedef uint32_t ioport_pin_t;
typedef uint32_t ioport_port_t;
typedef uint32_t ioport_port_mask_t;
typedef uint32_t ioport_mode_t;

#define IOPORT_PIOA 0
#define IOPORT_PIOB 1
#define IOPORT_PIOC 2
#define IOPORT_PIOD 3
#define IOPORT_PIOE 4

#define IOPORT_CREATE_PIN(port, bit) ((ioport_pin_t)((port)*32u + (bit)))

enum ioport_direction {
  IOPORT_DIR_INPUT = 0,
  IOPORT_DIR_OUTPUT = 1,
};

enum ioport_value {
  IOPORT_PIN_LEVEL_LOW = 0,
  IOPORT_PIN_LEVEL_HIGH = 1,
};

// Mode bits.  The two low bits pick the peripheral function (their values are the pin's
// bits in PIO_ABCDSR[0] and PIO_ABCDSR[1]); each other bit switches one pad feature on, and
// a mode without it switches that feature off.
#define IOPORT_MODE_MUX_MASK (0x3u << 0)
#define IOPORT_MODE_MUX_BIT0 (1u << 0)
#define IOPORT_MODE_MUX_BIT1 (1u << 1)
#define IOPORT_MODE_MUX_A (0u << 0)
#define IOPORT_MODE_MUX_B (1u << 0)
#define IOPORT_MODE_MUX_C (2u << 0)
#define IOPORT_MODE_MUX_D (3u << 0)
#define IOPORT_MODE_PULLUP (1u << 3)
#define IOPORT_MODE_PULLDOWN (1u << 4)
#define IOPORT_MODE_OPEN_DRAIN (1u << 5)
#define IOPORT_MODE_GLITCH_FILTER (1u << 6)
#define IOPORT_MODE_DEBOUNCE (1u << 7)

// Turns on the clocks of ports A to E.
void ioport_init(void);

static inline ioport_port_t ioport_pin_to_port_id(ioport_pin_t pin) { return pin >> 5; }
static inline ioport_port_mask_t ioport_pin_to_mask(ioport_pin_t pin) {
  return 1u << (pin & 0x1Fu);
}

// Sets pull-up, pull-down, open drain, glitch or debounce filter and the peripheral
// function of the pins; does not hand them to the peripheral (see ioport_disable_*).
void ioport_set_port_mode(ioport_port_t port, ioport_port_mask_t mask, ioport_mode_t mode);
void ioport_set_pin_mode(ioport_pin_t pin, ioport_mode_t mode);
void ioport_reset_pin_mode(ioport_pin_t pin);

// PIO control (enable) or peripheral control (disable) of the pins.
void ioport_enable_port(ioport_port_t port, ioport_port_mask_t mask);
void ioport_disable_port(ioport_port_t port, ioport_port_mask_t mask);
void ioport_enable_pin(ioport_pin_t pin);
void ioport_disable_pin(ioport_pin_t pin);

// Output or input; an output also gets direct writes to PIO_ODSR allowed (PIO_OWER).
void ioport_set_port_dir(ioport_port_t port, ioport_port_mask_t mask, enum ioport_direction dir);
void ioport_set_pin_dir(ioport_pin_t pin, enum ioport_direction dir);

// Output level: the driven value, also latched while the pin is an input or a peripheral's.
void ioport_set_port_level(ioport_port_t port, ioport_port_mask_t mask, enum ioport_value level);
void ioport_set_pin_level(ioport_pin_t pin, bool level);
// Inverts the driven level (PIO_ODSR), whatever the pin reads.
void ioport_toggle_pin_level(ioport_pin_t pin);
void ioport_toggle_port_level(ioport_port_t port, ioport_port_mask_t mask);

// Present input level: true when high.  The port read returns the masked PIO_PDSR bits.
bool ioport_get_pin_level(ioport_pin_t pin);
ioport_port_mask_t ioport_get_port_level(ioport_port_t port, ioport_port_mask_t mask);

// The port controller of a port number, or nullptr above IOPORT_PIOE.
Pio* ioport_port_to_base(ioport_port_t port);
