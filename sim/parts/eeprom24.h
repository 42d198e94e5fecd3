// A 256-byte serial EEPROM of the 24-series (2 kbit, one-byte word address) on an I2C bus.
//
// Protocol: a write transfer's first byte is the word address, the following bytes are
// written from there on, wrapping within their page (`page_bytes`); the stop condition
// that ends a transfer with data starts the internal write cycle, during which the device
// acknowledges nothing (not even its address) for `write_cycle_ms`; the bytes appear in
// memory when the cycle ends.  A write transfer without data only sets the address (the
// first half of a random read).  A read returns the byte at the address and moves it on,
// wrapping at 256.  Erased bytes read 0xFF.
//
// The device can be taken off the bus and put back (it then acknowledges nothing, as if
// unplugged; a write cycle in progress still completes), and can keep its contents in a
// file: keep_in_file() loads a file of exactly 256 bytes, or creates it from the present
// contents, and every completed write cycle rewrites it.  A bad file is reported and
// changes nothing; a failed save is reported by last_file_error() and the device runs on.
//
// Fault injections: a data byte for a given address not acknowledged (the next `times`
// transfers that bring one; the byte is not taken, as a device that fails part-way
// through a transfer), and one read of an address returning its byte with bits flipped
// (the memory keeps the right value).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Relative paths: a test that also sees the firmware's include folders must not pick up
// the firmware's chip.h here.
#include "../chip/chip.h"
#include "../chip/twihs.h"

namespace vparts {

struct Eeprom24Settings {
  uint8_t address = 0x50;
  double write_cycle_ms = 5.0;
  unsigned page_bytes = 8;
};

class Eeprom24 : public vchip::I2cSlave {
 public:
  static constexpr unsigned kBytes = 256;

  // Puts the device on the bus at its address.
  Eeprom24(vchip::Chip& chip, vchip::Twihs& bus, Eeprom24Settings settings = {});
  ~Eeprom24() override;
  Eeprom24(const Eeprom24&) = delete;
  Eeprom24& operator=(const Eeprom24&) = delete;

  void remove_from_bus();
  void put_on_bus();
  bool on_bus() const { return on_bus_; }

  // Returns false with a message in `error` when the file cannot be used; the contents and
  // the file are then left as they were.
  bool keep_in_file(const std::string& path, std::string* error);
  const std::string& last_file_error() const { return last_file_error_; }

  const std::array<uint8_t, kBytes>& contents() const { return memory_; }
  uint8_t byte_at(uint8_t address) const { return memory_[address]; }
  void fill(uint8_t value) { memory_.fill(value); }
  bool writing() const { return write_cycle_.scheduled(); }
  uint64_t write_cycles() const { return write_cycles_; }
  uint64_t refused_addresses() const { return refused_addresses_; }  // NACKs while busy

  // --- Fault injections. ---
  void refuse_data_byte_at(uint8_t address, unsigned times = 1) {
    refuse_at_ = address;
    refusals_left_ = times;
  }
  void corrupt_next_read_at(uint8_t address, uint8_t flip_mask) {
    corrupt_at_ = address;
    corrupt_mask_ = flip_mask;
  }
  uint64_t refused_data_bytes() const { return refused_data_bytes_; }
  const Eeprom24Settings& settings() const { return settings_; }

  // vchip::I2cSlave.
  bool on_address(bool read) override;
  bool on_write(uint8_t byte) override;
  uint8_t on_read(bool master_acknowledges) override;
  void on_stop() override;

 private:
  void complete_write_cycle();
  bool save(std::string* error) const;

  vchip::Chip& chip_;
  vchip::Twihs& bus_;
  Eeprom24Settings settings_;
  bool on_bus_ = false;
  std::array<uint8_t, kBytes> memory_;
  uint8_t pointer_ = 0;
  bool expecting_word_address_ = false;
  std::vector<std::pair<uint8_t, uint8_t>> page_;         // (address, byte) waiting for the stop
  std::vector<std::pair<uint8_t, uint8_t>> programming_;  // in the write cycle
  vchip::Event write_cycle_;
  std::string file_path_;
  std::string last_file_error_;
  uint64_t write_cycles_ = 0;
  uint64_t refused_addresses_ = 0;
  uint8_t refuse_at_ = 0;
  unsigned refusals_left_ = 0;
  uint64_t refused_data_bytes_ = 0;
  uint8_t corrupt_at_ = 0;
  uint8_t corrupt_mask_ = 0;  // 0: no read to corrupt
};

}  // namespace vparts
