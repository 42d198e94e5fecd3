// Register types of the target build: plain volatile integers at the chip's addresses.
#pragma once

#include <stdint.h>

typedef volatile uint32_t RwReg;        // read and write
typedef volatile const uint32_t RoReg;  // read only
typedef volatile uint32_t WoReg;        // write only
typedef volatile uint16_t RwReg16;
typedef volatile const uint16_t RoReg16;
typedef volatile uint8_t RwReg8;
typedef volatile const uint8_t RoReg8;
