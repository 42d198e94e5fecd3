/*
 * Reads a whole ELF file into memory, checks it, and copies out what the emulator needs, so the
 * image does not depend on the file afterwards. load() takes the segments first, then walks the
 * symbol tables, sorting mapping symbols into one list per section, and only then cuts the
 * executable sections into code spans with those lists. Function symbols are kept a second time in
 * a sorted vector, which the address lookups search from the back; that sort order decides which
 * name an address gets.
 */
#include "elf_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace emucore {

namespace {

// Values of the ELF format. The two symbol constants can both be 2 because one is compared with
// the low four bits of a symbol's info byte and the other with the high four.
constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kSegmentLoad = 1;
constexpr uint32_t kSectionSymbols = 2;
constexpr unsigned kSymbolFunction = 2;
constexpr unsigned kBindingWeak = 2;
constexpr uint32_t kSectionProgramBits = 1;
constexpr uint32_t kSectionAlloc = 0x2, kSectionExecutable = 0x4;

// A mapping symbol ("$t", "$d", "$a", or one of them with a ".suffix"): its letter or 0.
char mapping_symbol_kind(const char* text, size_t length) {
  // "$t" and "$t.5" pass, while "$tx" is treated as an ordinary name.
  if (length < 2 || text[0] != '$' || (length > 2 && text[2] != '.')) return 0;
  return text[1] == 't' || text[1] == 'd' || text[1] == 'a' ? text[1] : 0;
}

// Little-endian reads from the file's bytes, checked against its size.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool fits(uint64_t offset, uint64_t length) const {
    // Subtracting after the first test avoids the wrap that offset + length could have. In a
    // 100-byte file, offset 90 with length 20 fails because 20 > 10.
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  // Neither this read nor u32() checks its range: the caller must have passed it through fits()
  // first.
  uint16_t u16(uint64_t offset) const {
    return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
  }
  uint32_t u32(uint64_t offset) const {
    // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return uint32_t{bytes_[offset]} | uint32_t{bytes_[offset + 1]} << 8 |
           uint32_t{bytes_[offset + 2]} << 16 | uint32_t{bytes_[offset + 3]} << 24;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  // A reference, so the vector has to outlive the reader.
  const std::vector<uint8_t>& bytes_;
};

}  // namespace

std::optional<ElfImage> ElfImage::load(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read '" + path + "'";
    return std::nullopt;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  const Reader in(bytes);
  auto refuse = [&](const std::string& why) {
    error = "'" + path + "' is not a usable firmware image: " + why;
    return std::nullopt;
  };
  // Once these 52 bytes are known to exist, the fixed header fields below are read without further
  // checks.
  if (!in.fits(0, 52) || std::memcmp(bytes.data(),
                                     "\x7f"
                                     "ELF",
                                     4) != 0)
    return refuse("no ELF header");
  if (bytes[4] != 1 || bytes[5] != 1) return refuse("not a 32-bit little-endian ELF file");
  if (in.u16(18) != kMachineArm) return refuse("not built for an Arm processor");
  if (in.u16(16) != 2)
    return refuse("not an executable (ELF type " + std::to_string(in.u16(16)) + ")");

  ElfImage image;
  image.path_ = path;
  image.entry_ = in.u32(24);
  const uint32_t ph_offset = in.u32(28);
  const uint32_t sh_offset = in.u32(32);
  const uint16_t ph_size = in.u16(42), ph_count = in.u16(44);
  const uint16_t sh_size = in.u16(46), sh_count = in.u16(48);
  if (ph_count == 0) return refuse("no program headers");
  // Checking the whole table here covers every header read in the loop. Entries may be larger than
  // 32 bytes, so the loop steps by ph_size.
  if (ph_size < 32 || !in.fits(ph_offset, uint64_t{ph_size} * ph_count))
    return refuse("program headers outside the file");
  for (unsigned i = 0; i < ph_count; ++i) {
    const uint64_t h = ph_offset + uint64_t{ph_size} * i;
    if (in.u32(h) != kSegmentLoad) continue;
    // The physical address is taken, not the virtual one at h + 4 + 4: initialised data is
    // programmed at its load address and runs elsewhere.
    const uint32_t offset = in.u32(h + 4), paddr = in.u32(h + 12), filesz = in.u32(h + 16);
    if (filesz == 0) continue;  // nothing to program (.bss, the stack)
    if (!in.fits(offset, filesz))
      return refuse("segment " + std::to_string(i) + " outside the file");
    // Ending exactly at the top is allowed: 0x100 bytes at 0xFFFFFF00 pass, 0x101 do not.
    if (uint64_t{paddr} + filesz > 0x100000000ull)
      return refuse("segment " + std::to_string(i) + " beyond the 32-bit address space");
    LoadSegment segment;
    segment.load_address = paddr;
    segment.bytes.assign(bytes.begin() + offset, bytes.begin() + offset + filesz);
    image.segments_.push_back(std::move(segment));
  }
  if (image.segments_.empty()) return refuse("no loadable bytes");

  // One list of marks per section, completed before any section is cut, because a symbol table may
  // come after the code it describes.
  std::vector<std::vector<Mark>> mapping(sh_count);
  if (sh_count != 0) {
    if (sh_size < 40 || !in.fits(sh_offset, uint64_t{sh_size} * sh_count))
      return refuse("section headers outside the file");
    for (unsigned i = 0; i < sh_count; ++i) {
      const uint64_t s = sh_offset + uint64_t{sh_size} * i;
      if (in.u32(s + 4) != kSectionSymbols) continue;
      const uint32_t sym_offset = in.u32(s + 16), sym_bytes = in.u32(s + 20);
      const uint32_t link = in.u32(s + 24), entry_size = in.u32(s + 36);
      // The link must be in range before the string table's header is read through it, and the
      // minimum entry size also rules out a zero step that would never end the loop.
      if (link >= sh_count || entry_size < 16 || !in.fits(sym_offset, sym_bytes))
        return refuse("symbol table outside the file");
      const uint64_t strings = sh_offset + uint64_t{sh_size} * link;
      const uint32_t str_offset = in.u32(strings + 16), str_bytes = in.u32(strings + 20);
      if (!in.fits(str_offset, str_bytes)) return refuse("string table outside the file");
      for (uint64_t e = sym_offset; e + entry_size <= uint64_t{sym_offset} + sym_bytes;
           e += entry_size) {
        const uint32_t name = in.u32(e);
        if (name == 0 || name >= str_bytes) continue;
        const char* text = reinterpret_cast<const char*>(bytes.data() + str_offset + name);
        const size_t length = strnlen(text, str_bytes - name);
        // A length equal to the rest of the table means the name has no terminator inside it, so
        // the symbol is skipped.
        if (length == 0 || length == str_bytes - name) continue;
        const uint16_t section = in.u16(e + 14);
        if (const char kind = mapping_symbol_kind(text, length); kind != 0) {
          // Mapping symbols steer the code spans only and never enter symbols_; one whose section
          // index is past the table has no list and is dropped.
          if (section < sh_count) mapping[section].push_back({in.u32(e + 4), kind});
          continue;
        }
        const bool function = (bytes[e + 12] & 0xF) == kSymbolFunction;
        uint32_t value = in.u32(e + 4);
        // A Thumb function's value 0x00400101 becomes 0x00400100. Other symbols keep bit 0, which
        // is part of their address.
        if (function) value &= ~1u;
        Symbol symbol{std::string(text, length), value, in.u32(e + 8), function,
                      (bytes[e + 12] >> 4) == kBindingWeak};
        // The copy has to be made before the move below empties the symbol.
        if (function) image.functions_.push_back(symbol);
        image.symbols_.push_back(std::move(symbol));
      }
    }
  }
  for (unsigned i = 0; i < sh_count; ++i) {
    const uint64_t s = sh_offset + uint64_t{sh_size} * i;
    const uint32_t flags = in.u32(s + 8), address = in.u32(s + 12);
    const uint32_t offset = in.u32(s + 16), size = in.u32(s + 20);
    if (in.u32(s + 4) != kSectionProgramBits ||
        (flags & (kSectionAlloc | kSectionExecutable)) != (kSectionAlloc | kSectionExecutable))
      continue;
    if (!in.fits(offset, size) || uint64_t{address} + size > 0x100000000ull)
      return refuse("section " + std::to_string(i) + " outside the file");
    image.add_thumb_code(bytes.data() + offset, address, size, mapping[i]);
  }
  // Functions sharing an address (a default handler and its weak aliases) are named by
  // the one looked up last among them: a strong definition before weak aliases, the
  // smallest before larger ones (a symbol redefined at the link keeps its old size).
  std::sort(image.functions_.begin(), image.functions_.end(), [](const Symbol& a, const Symbol& b) {
    if (a.address != b.address) return a.address < b.address;
    if (a.weak != b.weak) return a.weak;
    if (a.size != b.size) return a.size > b.size;
    // The name settles remaining ties, so the choice does not depend on the file's symbol order.
    return a.name < b.name;
  });
  return image;
}

// The section's code spans: from each $t (or the section's start, when no mapping symbol
// comes first) to the next $d or $a, or the section's end.
void ElfImage::add_thumb_code(const uint8_t* section, uint32_t address, uint32_t size,
                              std::vector<Mark> marks) {
  std::sort(marks.begin(), marks.end(),
            [](const Mark& a, const Mark& b) { return a.address < b.address; });
  const uint32_t end = address + size;
  uint32_t begin = address;
  // Without a mark at the very start, the section is taken to begin with code; otherwise the first
  // mark's kind decides.
  bool in_code = marks.empty() || marks.front().address > address || marks.front().kind == 't';
  auto close = [&](uint32_t at) {
    if (in_code && at > begin)
      thumb_code_.push_back(
          {begin, std::vector<uint8_t>(section + (begin - address), section + (at - address))});
  };
  // For a section at 0x1000 of 0x40 bytes with $t at 0x1000, $d at 0x1020 and $t at 0x1030, this
  // yields 0x1000..0x101F and, through the final close, 0x1030..0x103F.
  for (const Mark& mark : marks) {
    if (mark.address < address || mark.address > end) continue;
    const bool code = mark.kind == 't';
    // A mark that does not change the state, such as a second $t, does not split the span.
    if (code == in_code) continue;
    close(mark.address);
    in_code = code;
    begin = mark.address;
  }
  close(end);
}

std::optional<uint32_t> ElfImage::symbol(const std::string& name) const {
  // With duplicate names, the first in file order wins.
  for (const Symbol& symbol : symbols_)
    if (symbol.name == name) return symbol.address;
  return std::nullopt;
}

const Symbol* ElfImage::function_symbol_at(uint32_t address) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                             [](uint32_t a, const Symbol& s) { return a < s.address; });
  while (it != functions_.begin()) {
    --it;
    // A symbol of size zero holds just its own address, and the search goes on past it. With a
    // function at 0x100 of size 0x20 and a sizeless label at 0x108, address 0x10A resolves to the
    // function. A sized symbol that ends before the address ends the search.
    if (address < it->address + std::max<uint32_t>(it->size, 1)) return &*it;
    if (it->size != 0) break;
  }
  return nullptr;
}

std::string ElfImage::function_at(uint32_t address) const {
  const Symbol* symbol = function_symbol_at(address);
  if (symbol == nullptr) return "";
  const uint32_t offset = address - symbol->address;
  if (offset == 0) return symbol->name;
  char text[16];
  std::snprintf(text, sizeof text, "+0x%X", offset);
  return symbol->name + text;
}

}  // namespace emucore
