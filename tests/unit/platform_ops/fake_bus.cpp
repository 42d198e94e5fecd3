// The scripted bus, and the host-platform entry points the operations reach through it.
#include "fake_bus.h"

#include <cstdio>

#include "console.h"

namespace ops_test {

std::string describe(const Access& access) {
  // The longest text, such as "W32 0x400E0610 = 0x00000080", has 27 characters, so 64 leave ample
  // room.
  char text[64];
  std::snprintf(text, sizeof text, "%c%u 0x%08X = 0x%08X", access.kind, access.bytes * 8,
                access.address, access.value);
  return text;
}

FakeBus& FakeBus::instance() {
  // Built on first use and then shared by all tests of the process, so a test must call reset() to
  // lose the previous one's presets and log.
  static FakeBus bus;
  return bus;
}

void FakeBus::reset() {
  values_.clear();
  log_.clear();
  barriers_ = 0;
}

uint32_t FakeBus::value_at(uint32_t address) const {
  // find() instead of operator[], which would insert an entry and is not allowed on a const map.
  const auto found = values_.find(address);
  return found == values_.end() ? 0u : found->second;
}

std::vector<Access> FakeBus::writes() const {
  std::vector<Access> result;
  for (const Access& access : log_)
    if (access.kind == 'W') result.push_back(access);
  return result;
}

size_t FakeBus::reads_of(uint32_t address) const {
  size_t count = 0;
  for (const Access& access : log_)
    if (access.kind == 'R' && access.address == address) ++count;
  return count;
}

uint32_t FakeBus::read(uintptr_t address, unsigned bytes) {
  // The width is only logged: a one-byte read returns the whole value stored under that exact
  // address, and neighbouring addresses never overlap.
  const uint32_t value = value_at(static_cast<uint32_t>(address));
  log_.push_back({'R', static_cast<uint32_t>(address), value, bytes});
  return value;
}

void FakeBus::write(uintptr_t address, uint32_t value, unsigned bytes) {
  values_[static_cast<uint32_t>(address)] = value;
  log_.push_back({'W', static_cast<uint32_t>(address), value, bytes});
}

// reset() leaves this count alone; a test that uses it sets it to 0 itself.
unsigned g_console_inits = 0;

}  // namespace ops_test

namespace platform_host {
uint32_t bus_read_unattached(uintptr_t address, unsigned bytes) {
  return ops_test::FakeBus::instance().read(address, bytes);
}
void bus_write_unattached(uintptr_t address, uint32_t value, unsigned bytes) {
  ops_test::FakeBus::instance().write(address, value, bytes);
}
void memory_barrier() { ops_test::FakeBus::instance().barrier(); }
void set_primask(bool) {}
bool primask() { return false; }
// Returns at once, since no interrupt could end the wait here.
void wait_for_interrupt() {}
}  // namespace platform_host

extern "C" void platform_console_init(void) { ++ops_test::g_console_inits; }
extern "C" void platform_console_write(const char*, unsigned) {}
extern "C" unsigned platform_console_dropped(void) { return 0; }
