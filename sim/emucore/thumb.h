// What the core needs to know of Thumb-2 code without executing it: the length of each
// instruction (the emulator reports whole blocks, so instructions are counted by walking
// a block's halfwords), wait-for-interrupt, and floating-point instructions (the emulator
// never checks CPACR, so the core does), the loads and stores that must be aligned
// whatever CCR.UNALIGN_TRP says (the emulator lets them pass), and endless loops.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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

// An access that ARMv7-M faults (UsageFault UNALIGNED) when its address is not aligned,
// whatever CCR.UNALIGN_TRP says: LDRD/STRD, LDM/STM (PUSH/POP), LDREX/STREX (word and
// halfword), VLDR/VSTR/VLDM/VSTM (VPUSH/VPOP).  Every such address is the base register
// plus or minus a multiple of the alignment (the immediate offsets of these encodings
// are words), so the base register's low bits decide.
struct AlignedAccess {
  uint8_t base;       // register number of the base, 0..14
  uint8_t alignment;  // 4 or 2 bytes
  const char* what;   // the instruction class, for the message
};

// The aligned access of an instruction (its halfwords; `second` is ignored for a 16-bit
// one), or nothing for any other instruction and for PC-relative forms (always aligned:
// the PC is aligned to a word first).
std::optional<AlignedAccess> thumb_aligned_access(uint16_t first, uint16_t second);

// An instruction that can leave SP not word-aligned: MOV/ADD SP, Rm; a 32-bit
// data-processing instruction with SP as its destination; LDR SP; a byte-offset
// writeback on SP (LDR/STR{B,H} [sp, #n]!); MSR MSP/PSP.  No other instruction moves SP
// by anything but whole words.
bool thumb_may_misalign_sp(uint16_t first, uint16_t second);

// What the alignment checks look at in a stretch of Thumb code: each aligned access whose
// base is not SP, and the instruction after each one that may misalign SP (the SP-based
// accesses are then aligned by construction).
struct AlignmentCheck {
  uint32_t address;    // the instruction the check runs before
  bool stack_pointer;  // SP after the write at `sp_writer`, else `access`
  AlignedAccess access;
  uint32_t sp_writer;
};
// Decodes `size` bytes of code at `address` (an instruction boundary); by address.
std::vector<AlignmentCheck> thumb_alignment_checks(const uint8_t* code, uint32_t size,
                                                   uint32_t address);

struct BlockFacts {
  uint32_t instructions = 0;
  bool ends_in_wfi = false;
  int32_t first_fp_offset = -1;  // byte offset of the first FP instruction, or -1
  // The block is a loop it can never leave: only NOPs, then an unconditional branch back
  // to its own first instruction (`b .`, `1: nop; b 1b`).
  bool endless_loop = false;
};

// Walks `size` bytes of code starting at `code` (halfword-aligned host memory), the
// block at `address`.
BlockFacts thumb_block_facts(const uint8_t* code, uint32_t size, uint32_t address);

}  // namespace emucore
