/*
 * Decodes Thumb machine code without running it, to answer what the emulator does not report. One
 * path walks a stretch of code once and lists where a register must be aligned, using the two
 * per-instruction classifiers for memory accesses and for writes to SP. The other walks a single
 * block and gathers its instruction count, its first floating-point instruction, whether it ends
 * in WFI and whether it can only loop on itself. No state is kept between calls, and both walks
 * need to start on an instruction boundary, since a halfword's meaning depends on where decoding
 * began.
 */
#include "thumb.h"

#include <cstring>

namespace emucore {

namespace {

constexpr uint8_t kPc = 15;

// Other hints do not count as NOP: a loop around WFI or WFE waits for something, so it must not
// pass for an endless one.
bool is_nop(uint16_t first, uint16_t second, bool wide) {
  return wide ? (first == 0xF3AF && second == 0x8000) : first == 0xBF00;
}

// The target of an unconditional B (16-bit T2 or 32-bit T4) at `address`, if it is one.
std::optional<uint32_t> unconditional_branch_target(uint16_t first, uint16_t second, bool wide,
                                                    uint32_t address) {
  // In Thumb state the PC reads as the instruction's address plus 4, for both widths.
  const uint32_t pc = address + 4;
  if (!wide) {
    if ((first & 0xF800) != 0xE000) return std::nullopt;
    // The 11-bit field counts halfwords, giving a signed 12-bit byte offset. For 0xE7FE it is
    // 0xFFC, less 0x1000 is -4, so the target is the branch itself.
    int32_t offset = static_cast<int32_t>((first & 0x7FFu) << 1);
    if (offset & 0x800) offset -= 0x1000;
    return pc + static_cast<uint32_t>(offset);
  }
  // Bit 14 of the second halfword set would be BL, which returns, and bit 12 clear a conditional
  // branch, which can fall through; neither matches here.
  if ((first & 0xF800) != 0xF000 || (second & 0xD000) != 0x9000) return std::nullopt;
  const uint32_t s = (first >> 10) & 1u, j1 = (second >> 13) & 1u, j2 = (second >> 11) & 1u;
  // The encoding stores these two offset bits XORed with the sign and inverted. 0xF7FF 0xBFFE has
  // s, j1 and j2 all 1, so i1 and i2 are 1 and the offset comes to -4, again a branch to itself.
  const uint32_t i1 = (~(j1 ^ s)) & 1u, i2 = (~(j2 ^ s)) & 1u;
  uint32_t offset = s << 24 | i1 << 23 | i2 << 22 | (first & 0x3FFu) << 12 | (second & 0x7FFu) << 1;
  if (s) offset |= 0xFE000000u;
  return pc + offset;
}

}  // namespace

// Testing the base register alone is enough, because the immediate offsets of these forms are
// multiples of four and the halfword exclusives have none.
std::optional<AlignedAccess> thumb_aligned_access(uint16_t first, uint16_t second) {
  auto access = [](unsigned base, uint8_t alignment,
                   const char* what) -> std::optional<AlignedAccess> {
    // Literal forms use the PC rounded down to a word, so they cannot be misaligned.
    if (base == kPc) return std::nullopt;
    return AlignedAccess{static_cast<uint8_t>(base), alignment, what};
  };
  if (!thumb_is_32bit(first)) {
    if ((first & 0xF000) == 0xC000)  // LDMIA / STMIA Rn, 16-bit
      return access((first >> 8) & 7u, 4, (first & 0x0800) ? "LDM" : "STM");
    if ((first & 0xFE00) == 0xB400) return access(13, 4, "PUSH");
    if ((first & 0xFE00) == 0xBC00) return access(13, 4, "POP");
    return std::nullopt;
  }
  const unsigned rn = first & 0xFu;
  // Load/store multiple: 1110 100 op(01 IA, 10 DB) 0 W L Rn.
  if ((first & 0xFE40) == 0xE800 && ((first >> 7) & 3u) != 0 && ((first >> 7) & 3u) != 3) {
    const bool load = (first & 0x0010) != 0, ia = ((first >> 7) & 3u) == 1;
    const bool sp_writeback = rn == 13 && (first & 0x0020) != 0;
    const char* what = load ? (ia ? (sp_writeback ? "POP" : "LDM") : "LDMDB")
                            : (ia ? "STM" : (sp_writeback ? "PUSH" : "STMDB"));
    return access(rn, 4, what);
  }
  // Load/store dual or exclusive: 1110 100P U1WL Rn.
  if ((first & 0xFE40) == 0xE840) {
    const bool p = (first & 0x0100) != 0, w = (first & 0x0020) != 0;
    const bool load = (first & 0x0010) != 0;
    if (p || w) return access(rn, 4, load ? "LDRD" : "STRD");
    if ((first & 0x0080) == 0) return access(rn, 4, load ? "LDREX" : "STREX");
    // op2 01: STREXB/H (L 0), TBB/TBH and LDREXB/H (L 1); only the halfword forms align.
    if (((second >> 4) & 0xFu) == 5) return access(rn, 2, load ? "LDREXH" : "STREXH");
    return std::nullopt;
  }
  // Floating-point register load/store: 1110 110P UDWL Rn, coprocessor 10 or 11; P and U
  // both 0 are the two-register moves (VMOV), no memory access.
  if ((first & 0xFE00) == 0xEC00 && (second & 0x0E00) == 0x0A00 && (first & 0x0180) != 0) {
    // P set with W clear is the plain offset form, one register; the remaining P/U/W combinations
    // transfer a list.
    const bool load = (first & 0x0010) != 0, single = (first & 0x0120) == 0x0100;
    const bool sp_writeback = rn == 13 && (first & 0x0020) != 0;
    const char* what = single                                           ? (load ? "VLDR" : "VSTR")
                       : sp_writeback && load && (first & 0x0100) == 0  ? "VPOP"
                       : sp_writeback && !load && (first & 0x0100) != 0 ? "VPUSH"
                       : load                                           ? "VLDM"
                                                                        : "VSTM";
    return access(rn, 4, what);
  }
  return std::nullopt;
}

// Errs towards true: a flagged instruction may well leave SP aligned, and the check placed after
// it decides. Changes by a fixed multiple of four, such as PUSH or the 16-bit ADD SP, #imm, need
// no check.
bool thumb_may_misalign_sp(uint16_t first, uint16_t second) {
  constexpr unsigned kSp = 13;
  // ADD SP, Rm and MOV SP, Rm; the mask drops the Rm bits.
  if (!thumb_is_32bit(first)) return (first & 0xFF87) == 0x4485 || (first & 0xFF87) == 0x4685;
  const unsigned rd = (second >> 8) & 0xFu;
  // Data processing, modified or plain immediate (11110 x xx... | 0 ...).
  if ((first & 0xF800) == 0xF000 && (second & 0x8000) == 0) return rd == kSp;
  // Data processing, shifted register (1110 101x) or register-controlled (1111 1010).
  if ((first & 0xFE00) == 0xEA00 || ((first & 0xFF00) == 0xFA00 && (second & 0xF000) == 0xF000))
    return rd == kSp;
  // LDR SP, [...] (any addressing form, literal included).
  if ((first & 0xFF70) == 0xF850 && (second >> 12) == kSp) return true;
  // LDR/STR{B,H,SB,SH} [sp, #+/-imm8] with writeback: any byte count.
  if ((first & 0xFE80) == 0xF800 && (first & 0xFu) == kSp && (second & 0x0900) == 0x0900)
    return (second & 3u) != 0;
  // MSR MSP or PSP.
  if ((first & 0xFFE0) == 0xF380 && (second & 0xD000) == 0x8000)
    return (second & 0xFFu) == 8 || (second & 0xFFu) == 9;
  return false;
}

std::vector<AlignmentCheck> thumb_alignment_checks(const uint8_t* code, uint32_t size,
                                                   uint32_t address) {
  std::vector<AlignmentCheck> checks;
  uint32_t offset = 0;
  while (offset + 2 <= size) {
    uint16_t first, second = 0;
    std::memcpy(&first, code + offset, 2);
    const bool wide = thumb_is_32bit(first);
    if (wide && offset + 4 > size) break;
    if (wide) std::memcpy(&second, code + offset + 2, 2);
    const uint32_t length = wide ? 4 : 2;
    // SP-based accesses get no check of their own, as SP is tested after each instruction that may
    // misalign it, which is far rarer.
    if (const auto access = thumb_aligned_access(first, second); access && access->base != 13)
      checks.push_back({address + offset, false, *access, 0});
    // The check sits on the following instruction, when SP already holds its new value, and
    // carries the address of the one that changed it: MOV SP, R7 at 0x1000 gives a check at 0x1002
    // naming 0x1000. It is pushed before that next instruction's own check, so the list stays in
    // address order, though two entries can share an address.
    if (thumb_may_misalign_sp(first, second) && offset + length + 2 <= size)
      checks.push_back({address + offset + length, true, {13, 4, "SP"}, address + offset});
    offset += length;
  }
  return checks;
}

BlockFacts thumb_block_facts(const uint8_t* code, uint32_t size, uint32_t address) {
  BlockFacts facts;
  uint32_t offset = 0;
  bool only_nops = true;
  while (offset + 2 <= size) {
    uint16_t first, second = 0;
    std::memcpy(&first, code + offset, 2);
    const bool wide = thumb_is_32bit(first);
    // A wide instruction cut off by the end of the block is still counted, with its second
    // halfword taken as 0.
    if (wide && offset + 4 <= size) std::memcpy(&second, code + offset + 2, 2);
    if (wide && facts.first_fp_offset < 0 && thumb_is_fp(first, second))
      facts.first_fp_offset = static_cast<int32_t>(offset);
    // Overwritten on each pass, so the last instruction decides.
    facts.ends_in_wfi = thumb_is_wfi(first, second);
    const uint32_t length = wide ? 4 : 2;
    // The last instruction must branch to the block's own start with nothing but NOPs before it.
    // NOP at 0x2000 and 0xE7FD at 0x2002 qualify: 0x2006 - 6 is 0x2000.
    if (offset + length >= size)
      facts.endless_loop = only_nops && unconditional_branch_target(first, second, wide,
                                                                    address + offset) == address;
    else if (!is_nop(first, second, wide))
      only_nops = false;
    ++facts.instructions;
    offset += length;
  }
  return facts;
}

}  // namespace emucore
