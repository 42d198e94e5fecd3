// What the core needs to know of Thumb-2 code without executing it: the length of each
// instruction (the emulator reports whole blocks, so instructions are counted by walking
// a block's halfwords), wait-for-interrupt, and floating-point instructions (the emulator
// never checks CPACR, so the core does).
#pragma once

#include <cstdint>

namespace emucore {

// First halfword of an instruction: true when a second halfword follows.
inline bool thumb_is_32bit(uint16_t first) { return (first >> 11) >= 0x1D; }

// WFI, 16-bit (0xBF30) or 32-bit (0xF3AF 0x8003) form.
inline bool thumb_is_wfi(uint16_t first, uint16_t second) {
  return first == 0xBF30 || (first == 0xF3AF && second == 0x8003);
}

// A coprocessor instruction on coprocessor 10 or 11: the floating-point unit.
inline bool thumb_is_fp(uint16_t first, uint16_t second) {
  return (first & 0xEC00) == 0xEC00 && (second & 0x0E00) == 0x0A00;
}

struct BlockFacts {
  uint32_t instructions = 0;
  bool ends_in_wfi = false;
  int32_t first_fp_offset = -1;  // byte offset of the first FP instruction, or -1
};

// Walks `size` bytes of code starting at `code` (halfword-aligned host memory).
BlockFacts thumb_block_facts(const uint8_t* code, uint32_t size);

}  // namespace emucore
