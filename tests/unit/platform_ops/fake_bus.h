// A scripted register bus for testing the operations on their own.
//
// It stands where the virtual chip's bus stands (platform_host::bus_read_unattached and
// bus_write_unattached, which the register proxies reach when no chip is attached) and
// behaves as plain storage: a write stores the value, a read returns the last value
// written or preset at that address (0 otherwise).  Every access is logged, so a test
// compares the operation's bus transactions with the sequence the chip needs.  Hardware
// side effects (ready bits, clear-on-read) are a test's presets, never modelled.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ops_test {

struct Access {
  char kind;  // 'R' or 'W'
  uint32_t address;
  uint32_t value;
  unsigned bytes;

  bool operator==(const Access&) const = default;
};

std::string describe(const Access& access);

class FakeBus {
 public:
  static FakeBus& instance();

  void reset();
  void preset(uint32_t address, uint32_t value) { values_[address] = value; }
  uint32_t value_at(uint32_t address) const;
  const std::vector<Access>& log() const { return log_; }
  // Writes only, in order.
  std::vector<Access> writes() const;
  // Number of reads of one address.
  size_t reads_of(uint32_t address) const;
  unsigned barriers() const { return barriers_; }

  uint32_t read(uintptr_t address, unsigned bytes);
  void write(uintptr_t address, uint32_t value, unsigned bytes);
  void barrier() { ++barriers_; }

 private:
  std::map<uint32_t, uint32_t> values_;
  std::vector<Access> log_;
  unsigned barriers_ = 0;
};

inline Access W(uint32_t address, uint32_t value, unsigned bytes = 4) {
  return {'W', address, value, bytes};
}
inline Access R(uint32_t address, uint32_t value, unsigned bytes = 4) {
  return {'R', address, value, bytes};
}

}  // namespace ops_test
