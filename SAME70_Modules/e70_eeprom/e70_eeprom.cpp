#include "e70_eeprom.h"

#include "chip.h"
#include "pmc.h"

static_assert(E70_EEPROM_TWIHS_CR_MASTER_ON_SLAVE_OFF == (TWIHS_CR_MSEN | TWIHS_CR_SVDIS),
              "MSEN | SVDIS");
static_assert(E70_EEPROM_TWIHS_CR_MASTER_ON == TWIHS_CR_MSEN, "MSEN");
static_assert((E70_EEPROM_TWIHS_CR_ALL_OFF & 0xFFFFu) ==
                  (TWIHS_CR_MSDIS | TWIHS_CR_SVDIS | TWIHS_CR_HSDIS | TWIHS_CR_SMBDIS |
                   TWIHS_CR_PECDIS),
              "the named disables");
static_assert(E70_EEPROM_TWIHS_MMR == (TWIHS_MMR_DADR(E70_EEPROM_DEVICE_ADDRESS) |
                                       TWIHS_MMR_IADRSZ_1_BYTE | TWIHS_MMR_MREAD),
              "device 0x50, one-byte internal address, read");
static_assert(E70_EEPROM_TWIHS_CWGR == (TWIHS_CWGR_CLDIV(250) | TWIHS_CWGR_CHDIV(250) |
                                        TWIHS_CWGR_CKDIV(1) | TWIHS_CWGR_HOLD(31)),
              "about 149 kHz at 150 MHz");

// Schmitt trigger, pull-up and TWIHS function A for one bus pin.
static void e70_eeprom_give_pin_to_twihs(uint32_t pin) {
  PIOA->PIO_SCHMITT |= pin;
  PIOA->PIO_PPDDR = pin;
  PIOA->PIO_PUER = pin;
  PIOA->PIO_PDR = pin;
  PIOA->PIO_ABCDSR[0] &= ~pin;
  PIOA->PIO_ABCDSR[1] &= ~pin;
}

void e70_eeprom_init(void) {
  pmc_enable_periph_clk(ID_PIOA);
  pmc_enable_periph_clk(ID_TWIHS0);

  PIOA->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD;
  PIOA->PIO_PER = PIO_PA2;
  PIOA->PIO_OER = PIO_PA2;
  PIOA->PIO_CODR = PIO_PA2;
  e70_eeprom_give_pin_to_twihs(PIO_PA3A_TWD0);
  e70_eeprom_give_pin_to_twihs(PIO_PA4A_TWCK0);
  PIOA->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD | PIO_WPMR_WPEN;

  TWIHS0->TWIHS_WPMR = TWIHS_WPMR_WPKEY_PASSWD;
  TWIHS0->TWIHS_CR = E70_EEPROM_TWIHS_CR_MASTER_ON_SLAVE_OFF;
  TWIHS0->TWIHS_CR = 0;
  TWIHS0->TWIHS_CR = E70_EEPROM_TWIHS_CR_ALL_OFF;
  TWIHS0->TWIHS_CR = E70_EEPROM_TWIHS_CR_MASTER_ON;
  TWIHS0->TWIHS_MMR = E70_EEPROM_TWIHS_MMR;
  TWIHS0->TWIHS_CWGR = E70_EEPROM_TWIHS_CWGR;
  TWIHS0->TWIHS_WPMR = TWIHS_WPMR_WPKEY_PASSWD | TWIHS_WPMR_WPEN;
}

// START and STOP written together ask for exactly one byte.
void e70_eeprom_read_start(uint8_t eeprom_address) {
  TWIHS0->TWIHS_MMR |= TWIHS_MMR_MREAD;
  TWIHS0->TWIHS_IADR = eeprom_address;
  TWIHS0->TWIHS_CR = TWIHS_CR_START;
  TWIHS0->TWIHS_CR = TWIHS_CR_STOP;
}

// Each test reads the status afresh (reading it clears NACK).
uint8_t e70_eeprom_read_update(uint8_t* dest_ptr) {
  if (TWIHS0->TWIHS_SR & TWIHS_SR_RXRDY) {
    *dest_ptr = static_cast<uint8_t>(TWIHS0->TWIHS_RHR & 0xFFu);
    return 2;
  }
  if (TWIHS0->TWIHS_SR & TWIHS_SR_NACK) return 3;
  if ((TWIHS0->TWIHS_SR & TWIHS_SR_TXCOMP) == 0) return 1;
  return 0;
}

// Writing the byte starts the transfer; the stop follows it.
void e70_eeprom_write_start(uint8_t address, uint8_t data) {
  TWIHS0->TWIHS_MMR &= ~TWIHS_MMR_MREAD;
  TWIHS0->TWIHS_IADR = address;
  TWIHS0->TWIHS_THR = data;
  TWIHS0->TWIHS_CR = TWIHS_CR_STOP;
}

// A device busy with its internal write cycle does not acknowledge, so restarting on NACK
// also waits out the programming of the previous byte.  The status is read once: reading
// it clears NACK, and a refused transfer ends with NACK and TXCOMP set together, so a
// second read could find the transfer complete just after the first cleared (or missed)
// the NACK that came between them, and the byte would be skipped.
uint8_t e70_eeprom_write_update(uint8_t address, uint8_t data) {
  const uint32_t status = TWIHS0->TWIHS_SR;
  if (status & TWIHS_SR_NACK) {
    e70_eeprom_write_start(address, data);
    return 2;
  }
  const uint32_t done = TWIHS_SR_TXCOMP | TWIHS_SR_TXRDY;
  if ((status & done) == done) return 0;
  return 1;
}

// A record position and the address whose transfer was last started.
struct e70_eeprom_position_t {
  uint16_t address;
  uint16_t prev_address;
};

// One step of writing `size` bytes; `rearm` puts the position back to the start once done.
static uint8_t e70_eeprom_write_step(e70_eeprom_position_t* position, uint8_t* data, uint16_t size,
                                     bool rearm) {
  if (position->address >= size) {
    if (rearm) {
      position->address = 0;
      position->prev_address = E70_EEPROM_NO_PREVIOUS_ADDRESS;
    }
    return 0;
  }
  const uint8_t address = static_cast<uint8_t>(position->address);
  if (position->address != position->prev_address) {
    position->prev_address = position->address;
    e70_eeprom_write_start(address, data[position->address]);
  }
  if (e70_eeprom_write_update(address, data[position->address]) == 0) ++position->address;
  return 1;
}

// One step of reading `size` bytes; the position stays at the end once done.
static uint8_t e70_eeprom_read_step(e70_eeprom_position_t* position, uint8_t* data, uint16_t size) {
  if (position->address >= size) return 0;
  if (position->address != position->prev_address) {
    position->prev_address = position->address;
    e70_eeprom_read_start(static_cast<uint8_t>(position->address));
  }
  if (e70_eeprom_read_update(&data[position->address]) == 0) ++position->address;
  return 1;
}

uint8_t e70_eeprom_write_struct(uint8_t* data_struct_ptr, uint16_t size) {
  static e70_eeprom_position_t s_position = {0, E70_EEPROM_NO_PREVIOUS_ADDRESS};
  return e70_eeprom_write_step(&s_position, data_struct_ptr, size,
                               E70_EEPROM_WRITE_STRUCT_REARM != 0);
}

uint8_t e70_eeprom_write_all(uint8_t* data_struct_ptr) {
  static e70_eeprom_position_t s_position = {0, E70_EEPROM_NO_PREVIOUS_ADDRESS};
  return e70_eeprom_write_step(&s_position, data_struct_ptr, E70_EEPROM_SIZE, false);
}

uint8_t e70_eeprom_read_struct(uint8_t* data_struct_ptr, uint16_t size) {
  static e70_eeprom_position_t s_position = {0, E70_EEPROM_NO_PREVIOUS_ADDRESS};
  return e70_eeprom_read_step(&s_position, data_struct_ptr, size);
}

uint8_t e70_eeprom_read_all(uint8_t* data_struct_ptr) {
  static e70_eeprom_position_t s_position = {0, E70_EEPROM_NO_PREVIOUS_ADDRESS};
  return e70_eeprom_read_step(&s_position, data_struct_ptr, E70_EEPROM_SIZE);
}

// At most 1 + 255 * 255 = 65026: the 16-bit sum never wraps.
static uint16_t e70_eeprom_sum(const uint8_t* data, uint8_t checksum_offset) {
  uint16_t sum = 1;
  for (uint16_t i = 0; i < checksum_offset; ++i) sum = static_cast<uint16_t>(sum + data[i]);
  return sum;
}

void e70_eeprom_create_checksum(uint8_t* data_struct_ptr, uint16_t data_struct_size,
                                uint8_t checksum_offset) {
  (void)data_struct_size;
  const uint16_t sum = e70_eeprom_sum(data_struct_ptr, checksum_offset);
  data_struct_ptr[checksum_offset] = static_cast<uint8_t>(sum & 0xFFu);
  data_struct_ptr[checksum_offset + 1] = static_cast<uint8_t>(sum >> 8);
}

uint8_t e70_eeprom_validate_checksum(uint8_t* data_struct_ptr, uint16_t data_struct_size,
                                     uint8_t checksum_offset) {
  (void)data_struct_size;
  const uint16_t sum = e70_eeprom_sum(data_struct_ptr, checksum_offset);
  const uint16_t stored = static_cast<uint16_t>(data_struct_ptr[checksum_offset] +
                                                256u * data_struct_ptr[checksum_offset + 1]);
  return sum == stored ? 0 : 1;
}
