// Pin operations on the PIO controllers of chip.h.
#include "ioport.h"

#include "pmc.h"

// Drives pins through the PIO registers and keeps no state in memory. Pin calls split the pin
// number into a port number and a one-bit mask and pass them to the port calls, which look up the
// controller here and do nothing, or read 0, when it is nullptr. Most changes go through set and
// clear register pairs that touch only the masked pins; the peripheral selection is a
// read-modify-write. For a peripheral pin, set the mode first and then call ioport_disable_pin, so
// the pin is handed over with the right function selected.
Pio* ioport_port_to_base(ioport_port_t port) {
  switch (port) {
    case IOPORT_PIOA: return PIOA;
    case IOPORT_PIOB: return PIOB;
    case IOPORT_PIOC: return PIOC;
    case IOPORT_PIOD: return PIOD;
    case IOPORT_PIOE: return PIOE;
    default: return nullptr;
  }
}

void ioport_init(void) {
  pmc_enable_periph_clk(ID_PIOA);
  pmc_enable_periph_clk(ID_PIOB);
  pmc_enable_periph_clk(ID_PIOC);
  pmc_enable_periph_clk(ID_PIOD);
  pmc_enable_periph_clk(ID_PIOE);
}

// The mode describes the full pad state. For example, IOPORT_MODE_PULLUP | IOPORT_MODE_MUX_C
// enables the pull-up, turns off pull-down, open drain and both filters, then clears the pins'
// bits in PIO_ABCDSR[0] and sets them in PIO_ABCDSR[1].
void ioport_set_port_mode(ioport_port_t port, ioport_port_mask_t mask, ioport_mode_t mode) {
  Pio* pio = ioport_port_to_base(port);
  if (pio == nullptr) {
    return;
  }
  if (mode & IOPORT_MODE_PULLUP) {
    pio->PIO_PUER = mask;
  } else {
    pio->PIO_PUDR = mask;
  }
  if (mode & IOPORT_MODE_PULLDOWN) {
    pio->PIO_PPDER = mask;
  } else {
    pio->PIO_PPDDR = mask;
  }
  if (mode & IOPORT_MODE_OPEN_DRAIN) {
    pio->PIO_MDER = mask;
  } else {
    pio->PIO_MDDR = mask;
  }
  // The debounce filter is the input filter clocked by the slow clock.
  if (mode & (IOPORT_MODE_GLITCH_FILTER | IOPORT_MODE_DEBOUNCE)) {
    pio->PIO_IFER = mask;
  } else {
    pio->PIO_IFDR = mask;
  }
  if (mode & IOPORT_MODE_DEBOUNCE) {
    pio->PIO_IFSCER = mask;
  } else {
    pio->PIO_IFSCDR = mask;
  }
  // The selection registers have no set and clear pair, so each is read, changed in the masked
  // bits and written back; the other pins of the port keep their function.
  if (mode & IOPORT_MODE_MUX_BIT0) {
    pio->PIO_ABCDSR[0] |= mask;
  } else {
    pio->PIO_ABCDSR[0] &= ~mask;
  }
  if (mode & IOPORT_MODE_MUX_BIT1) {
    pio->PIO_ABCDSR[1] |= mask;
  } else {
    pio->PIO_ABCDSR[1] &= ~mask;
  }
}

void ioport_set_pin_mode(ioport_pin_t pin, ioport_mode_t mode) {
  // Pin 77, which is PC13, splits into port 77 >> 5 = 2 and mask 1 << 13 = 0x2000.
  ioport_set_port_mode(ioport_pin_to_port_id(pin), ioport_pin_to_mask(pin), mode);
}

// Mode 0 means no pulls, no open drain, no filter and peripheral function A. Direction, output
// level and whether the PIO or the peripheral controls the pin are unchanged.
void ioport_reset_pin_mode(ioport_pin_t pin) { ioport_set_pin_mode(pin, 0); }

void ioport_enable_port(ioport_port_t port, ioport_port_mask_t mask) {
  if (Pio* pio = ioport_port_to_base(port)) {
    pio->PIO_PER = mask;
  }
}

void ioport_disable_port(ioport_port_t port, ioport_port_mask_t mask) {
  if (Pio* pio = ioport_port_to_base(port)) {
    pio->PIO_PDR = mask;
  }
}

void ioport_enable_pin(ioport_pin_t pin) {
  ioport_enable_port(ioport_pin_to_port_id(pin), ioport_pin_to_mask(pin));
}

void ioport_disable_pin(ioport_pin_t pin) {
  ioport_disable_port(ioport_pin_to_port_id(pin), ioport_pin_to_mask(pin));
}

void ioport_set_port_dir(ioport_port_t port, ioport_port_mask_t mask, enum ioport_direction dir) {
  Pio* pio = ioport_port_to_base(port);
  if (pio == nullptr) {
    return;
  }
  if (dir == IOPORT_DIR_OUTPUT) {
    pio->PIO_OER = mask;
  } else {
    pio->PIO_ODR = mask;
  }
  // Done for both directions, so pins set as inputs accept PIO_ODSR writes too.
  pio->PIO_OWER = mask;
}

void ioport_set_pin_dir(ioport_pin_t pin, enum ioport_direction dir) {
  ioport_set_port_dir(ioport_pin_to_port_id(pin), ioport_pin_to_mask(pin), dir);
}

void ioport_set_port_level(ioport_port_t port, ioport_port_mask_t mask, enum ioport_value level) {
  Pio* pio = ioport_port_to_base(port);
  if (pio == nullptr) {
    return;
  }
  // Set the level before switching a pin to output to avoid a glitch: the latch then already holds
  // the wanted value when the driver turns on.
  if (level == IOPORT_PIN_LEVEL_HIGH) {
    pio->PIO_SODR = mask;
  } else {
    pio->PIO_CODR = mask;
  }
}

void ioport_set_pin_level(ioport_pin_t pin, bool level) {
  ioport_set_port_level(ioport_pin_to_port_id(pin), ioport_pin_to_mask(pin),
                        level ? IOPORT_PIN_LEVEL_HIGH : IOPORT_PIN_LEVEL_LOW);
}

// With mask 0x3 and only bit 0 driven high, bit 0 is cleared and then bit 1 set. High pins fall
// slightly before low pins rise, since these are two writes.
void ioport_toggle_port_level(ioport_port_t port, ioport_port_mask_t mask) {
  Pio* pio = ioport_port_to_base(port);
  if (pio == nullptr) {
    return;
  }
  // One read of the driven levels, then one clear and one set, so every pin of the mask
  // flips even when some are high and some low.
  const uint32_t driven_high = pio->PIO_ODSR & mask;
  if (driven_high != 0) {
    pio->PIO_CODR = driven_high;
  }
  if ((mask & ~driven_high) != 0) {
    pio->PIO_SODR = mask & ~driven_high;
  }
}

void ioport_toggle_pin_level(ioport_pin_t pin) {
  ioport_toggle_port_level(ioport_pin_to_port_id(pin), ioport_pin_to_mask(pin));
}

ioport_port_mask_t ioport_get_port_level(ioport_port_t port, ioport_port_mask_t mask) {
  Pio* pio = ioport_port_to_base(port);
  if (pio == nullptr) {
    return 0;
  }
  // Bits keep their port positions: a high PC13 comes back as 0x2000, not 1, which is why
  // ioport_get_pin_level compares with 0.
  return pio->PIO_PDSR & mask;
}

bool ioport_get_pin_level(ioport_pin_t pin) {
  return ioport_get_port_level(ioport_pin_to_port_id(pin), ioport_pin_to_mask(pin)) != 0;
}
