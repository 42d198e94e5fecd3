// A firmware image as its ELF file describes it: the bytes a flash programmer writes
// (each loadable segment at its load address) and the symbol table, for the start-up
// addresses (stack region, data) and for naming the function an address lies in.
//
// Only 32-bit little-endian Arm executables are accepted; anything else, or a file whose
// tables point outside it, is refused with a message naming what is wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emucore {

struct LoadSegment {
  uint32_t load_address;  // where the programmer writes it (physical address)
  std::vector<uint8_t> bytes;
};

// Bytes of Thumb code at their run address: an executable section's span between its
// mapping symbols ($t starts code, $d and $a end it), or the whole section without any.
struct CodeRange {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

struct Symbol {
  std::string name;
  uint32_t address;  // Thumb bit cleared for functions
  uint32_t size;
  bool function;
  bool weak = false;  // a weak binding (an alias a strong definition may replace)
};

class ElfImage {
 public:
  // Reads and checks the file; nullopt with `error` set when it is not a usable image.
  static std::optional<ElfImage> load(const std::string& path, std::string& error);

  const std::string& path() const { return path_; }
  uint32_t entry() const { return entry_; }
  const std::vector<LoadSegment>& segments() const { return segments_; }
  const std::vector<CodeRange>& thumb_code() const { return thumb_code_; }
  // The value of a symbol (functions without the Thumb bit), if the image defines it.
  std::optional<uint32_t> symbol(const std::string& name) const;
  // "function+0x12" for an address inside a known function, or "" when none holds it.
  std::string function_at(uint32_t address) const;
  // The function symbol holding an address, or null.
  const Symbol* function_symbol_at(uint32_t address) const;

 private:
  struct Mark {  // a mapping symbol: 't' code, 'd' data, 'a' Arm code
    uint32_t address;
    char kind;
  };
  void add_thumb_code(const uint8_t* section, uint32_t address, uint32_t size,
                      std::vector<Mark> marks);

  std::string path_;
  uint32_t entry_ = 0;
  std::vector<LoadSegment> segments_;
  std::vector<CodeRange> thumb_code_;
  std::vector<Symbol> symbols_;    // every named symbol
  std::vector<Symbol> functions_;  // function symbols sorted by address
};

}  // namespace emucore
