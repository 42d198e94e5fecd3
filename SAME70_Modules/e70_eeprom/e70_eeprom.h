// e70_eeprom: checksummed records in the 256-byte I2C EEPROM at address 0x50 on TWIHS0.
//
// Owns: TWIHS0 (master, 7-bit device address 0x50, one-byte internal address, about
// 149 kHz), its pins PA3 (TWD0) and PA4 (TWCK0) with pull-ups, PA2 (an output driven low
// and never changed), and one position pair per record operation.  It drives the TWIHS
// registers directly and never waits on the bus: a transfer moves one byte, and each
// record operation is a step function called again and again until it reports 0.
//
// Contexts: e70_eeprom_init once at start-up; everything else from one context (the joint
// board calls its write step from one timed scheduler task).  Nobody else may touch TWIHS0
// meanwhile, and only one record operation may be in progress at a time (they share the
// bus but keep separate positions).
//
// Units: EEPROM addresses 0..255; record byte n goes to or comes from EEPROM address n.
//
// Failure: no timeouts and no retry limits.  A write that is not acknowledged (the device
// busy with its internal write cycle, or absent) is started again at every poll, so without
// a device a write step returns 1 for ever.  A read that is not acknowledged completes with
// no byte and moves on, leaving that buffer byte as it was; the checksum is the only check
// of a read record.  Buffers are not bounds-checked.
//
// Codes: e70_eeprom_read_update 2 = byte stored, 3 = not acknowledged, 1 = running,
// 0 = complete; e70_eeprom_write_update 2 = not acknowledged and restarted, 1 = running,
// 0 = complete; record steps 1 = in progress, 0 = finished; e70_eeprom_validate_checksum
// 0 = valid, 1 = invalid.
#pragma once

#include <stdint.h>

#define E70_EEPROM_DEVICE_ADDRESS 0x50u
#define E70_EEPROM_SIZE 256u
// No position yet: the address whose transfer was last started.
#define E70_EEPROM_NO_PREVIOUS_ADDRESS 0xFFFFu

// TWIHS0 set-up values.
#define E70_EEPROM_TWIHS_CR_MASTER_ON_SLAVE_OFF 0x24u  // MSEN, SVDIS
// MSDIS, SVDIS, HSDIS, SMBDIS, PECDIS and bits 17, 18, 19 and 21.
#define E70_EEPROM_TWIHS_CR_ALL_OFF 0x002E2A28u
#define E70_EEPROM_TWIHS_CR_MASTER_ON 0x4u  // MSEN
#define E70_EEPROM_TWIHS_MMR 0x00501100u    // DADR 0x50, IADRSZ 1 byte, MREAD
#define E70_EEPROM_TWIHS_CWGR 0x1F01FAFAu   // CLDIV 250, CHDIV 250, CKDIV 1, HOLD 31

// Whether e70_eeprom_write_struct starts a new write of the whole record at the call after
// it has finished (the module's behaviour) or keeps returning 0 like the other record
// operations (the joint board's programming build sets 0).
#ifndef E70_EEPROM_WRITE_STRUCT_REARM
#define E70_EEPROM_WRITE_STRUCT_REARM 1
#endif

void e70_eeprom_init(void);

// One-byte transfers.
void e70_eeprom_read_start(uint8_t eeprom_address);
uint8_t e70_eeprom_read_update(uint8_t* dest_ptr);
void e70_eeprom_write_start(uint8_t address, uint8_t data);
uint8_t e70_eeprom_write_update(uint8_t address, uint8_t data);

// Record steps: `size` bytes between the buffer and EEPROM addresses 0 on; the _all
// operations move all 256 bytes.
uint8_t e70_eeprom_read_struct(uint8_t* data_struct_ptr, uint16_t size);
uint8_t e70_eeprom_read_all(uint8_t* data_struct_ptr);
uint8_t e70_eeprom_write_struct(uint8_t* data_struct_ptr, uint16_t size);
uint8_t e70_eeprom_write_all(uint8_t* data_struct_ptr);

// Checksum of bytes 0 .. checksum_offset - 1: 1 plus their sum as a 16-bit number, stored
// at checksum_offset (low byte) and checksum_offset + 1 (high byte).  `data_struct_size`
// is not used.
void e70_eeprom_create_checksum(uint8_t* data_struct_ptr, uint16_t data_struct_size,
                                uint8_t checksum_offset);
uint8_t e70_eeprom_validate_checksum(uint8_t* data_struct_ptr, uint16_t data_struct_size,
                                     uint8_t checksum_offset);
