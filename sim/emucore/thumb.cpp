#include "thumb.h"

#include <cstring>

namespace emucore {

BlockFacts thumb_block_facts(const uint8_t* code, uint32_t size) {
  BlockFacts facts;
  uint32_t offset = 0;
  while (offset + 2 <= size) {
    uint16_t first, second = 0;
    std::memcpy(&first, code + offset, 2);
    const bool wide = thumb_is_32bit(first);
    if (wide && offset + 4 <= size) std::memcpy(&second, code + offset + 2, 2);
    if (wide && facts.first_fp_offset < 0 && thumb_is_fp(first, second))
      facts.first_fp_offset = static_cast<int32_t>(offset);
    facts.ends_in_wfi = thumb_is_wfi(first, second);
    ++facts.instructions;
    offset += wide ? 4 : 2;
  }
  return facts;
}

}  // namespace emucore
