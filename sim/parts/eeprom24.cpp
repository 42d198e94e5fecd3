/*
 * Collects the data of a bus transfer and commits it only after a delay. Data bytes from
 * on_write() wait in page_, on_stop() moves them to programming_, and the write_cycle_ event puts
 * them into memory_ and, if a file is set, saves the whole image. Writes and reads share pointer_,
 * so a write that only sets it chooses where the next read begins.
 */
#include "eeprom24.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vparts {

Eeprom24::Eeprom24(vchip::Chip& chip, vchip::Twihs& bus, Eeprom24Settings settings)
    : chip_(chip),
      bus_(bus),
      settings_(settings),
      write_cycle_("EEPROM write cycle", [this] { complete_write_cycle(); }) {
  memory_.fill(0xFF);
  // on_write() uses page_bytes - 1 as a bit mask, which needs a power of two; 256 is the most the
  // 8-bit pointer_ can span.
  if (settings_.page_bytes == 0 || (settings_.page_bytes & (settings_.page_bytes - 1)) != 0 ||
      settings_.page_bytes > kBytes)
    chip_.fail("EEPROM page size " + std::to_string(settings_.page_bytes) +
               " is not a power of two up to 256");
  put_on_bus();
}

Eeprom24::~Eeprom24() { remove_from_bus(); }

void Eeprom24::remove_from_bus() {
  if (!on_bus_) return;
  bus_.detach(settings_.address);
  on_bus_ = false;
  expecting_word_address_ = false;
  page_.clear();
}

void Eeprom24::put_on_bus() {
  if (on_bus_) return;
  bus_.attach(settings_.address, *this);
  on_bus_ = true;
}

bool Eeprom24::on_address(bool read) {
  if (write_cycle_.scheduled()) {
    ++refused_addresses_;
    return false;
  }
  // A read leaves pointer_ where the last transfer put it. Data of a write that a new address
  // interrupts before its stop is discarded here.
  expecting_word_address_ = !read;
  page_.clear();
  return true;
}

bool Eeprom24::on_write(uint8_t byte) {
  if (expecting_word_address_) {
    pointer_ = byte;
    expecting_word_address_ = false;
    return true;
  }
  // The refused byte leaves pointer_ unmoved, but bytes taken earlier in the transfer stay in
  // page_ and are still programmed at the stop.
  if (refusals_left_ > 0 && pointer_ == refuse_at_) {
    --refusals_left_;
    ++refused_data_bytes_;
    return false;
  }
  // The address moves on within its page only; a place written twice keeps the later byte.
  bool placed = false;
  for (auto& waiting : page_) {
    if (waiting.first == pointer_) {
      waiting.second = byte;
      placed = true;
    }
  }
  if (!placed) page_.emplace_back(pointer_, byte);
  // With 8-byte pages, 0x0F moves to 0x08 | (0x10 & 0x07) = 0x08, the start of the same page.
  const uint8_t page_mask = static_cast<uint8_t>(settings_.page_bytes - 1);
  pointer_ = static_cast<uint8_t>((pointer_ & ~page_mask) | ((pointer_ + 1) & page_mask));
  return true;
}

uint8_t Eeprom24::on_read(bool) {
  uint8_t value = memory_[pointer_];
  if (corrupt_mask_ != 0 && pointer_ == corrupt_at_) {
    value = static_cast<uint8_t>(value ^ corrupt_mask_);
    corrupt_mask_ = 0;
  }
  // The cast wraps 255 to 0; unlike writes, reads run on across page borders.
  pointer_ = static_cast<uint8_t>(pointer_ + 1);
  return value;
}

void Eeprom24::on_stop() {
  expecting_word_address_ = false;
  // Nothing waits after a read, an address-only write or a transfer whose only data was refused,
  // so no busy time follows.
  if (page_.empty()) return;
  programming_ = std::move(page_);
  page_.clear();
  chip_.events().schedule_in(write_cycle_,
                             chip_.cycles_from_seconds(settings_.write_cycle_ms / 1000.0));
}

void Eeprom24::complete_write_cycle() {
  for (const auto& [address, byte] : programming_) memory_[address] = byte;
  programming_.clear();
  ++write_cycles_;
  if (!file_path_.empty()) {
    std::string error;
    if (!save(&error)) last_file_error_ = error;
  }
}

bool Eeprom24::save(std::string* error) const {
  // Written beside the file and renamed over it, so a failed save leaves the old file.
  const std::string temporary = file_path_ + ".new";
  {
    // The inner block closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(memory_.data()), kBytes);
    if (!out) {
      *error = "cannot write EEPROM file " + temporary + ": " + std::strerror(errno);
      return false;
    }
  }
  if (std::rename(temporary.c_str(), file_path_.c_str()) != 0) {
    *error = "cannot replace EEPROM file " + file_path_ + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

bool Eeprom24::keep_in_file(const std::string& path, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != kBytes) {
      *error = "EEPROM file " + path + " holds " + std::to_string(bytes.size()) +
               " bytes; an image of this device is exactly " + std::to_string(kBytes);
      return false;
    }
    std::memcpy(memory_.data(), bytes.data(), kBytes);
    file_path_ = path;
    return true;
  }
  // save() writes to file_path_, so the new path is set first and put back on failure, leaving
  // later write cycles with the old one.
  const std::string previous_path = file_path_;
  file_path_ = path;
  if (!save(error)) {
    file_path_ = previous_path;
    return false;
  }
  return true;
}

}  // namespace vparts
