// Small shared types of the firmware.
#pragma once

#include <stdint.h>

// The firmware's one-byte truth value.
typedef uint8_t Bool;
