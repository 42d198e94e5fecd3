// Fixture of the virtual SAM4E model tests: the chip driven through its bus (CpuPort) as
// firmware would drive it, with a scripted core that runs a test's function for each
// interrupt taken, and a static buffer the PDC may address (the test's own data lies in
// the process's data, which the fixture hands the chip as DMA memory).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "sam4e.h"

namespace vchip_sam4e_test {

constexpr uint32_t kPmcPcer0 = 0x400E0410u;
constexpr uint32_t kPmcPcer1 = 0x400E0500u;
constexpr uint32_t kNvicIser0 = 0xE000E100u;
constexpr uint32_t kUart0 = 0x400E0600u;
constexpr uint32_t kSpi = 0x40088000u;
constexpr uint32_t kTc0 = 0x40090000u;
constexpr uint32_t kPwm = 0x40000000u;
constexpr uint32_t kDacc = 0x400B8000u;
constexpr uint32_t kAfec0 = 0x400B0000u;
constexpr uint32_t kCan1 = 0x40014000u;
constexpr uint32_t kPioA = 0x400E0E00u;

// PDC registers, from the owner's base.
enum PdcOffset : uint32_t {
  kRpr = 0x100,
  kRcr = 0x104,
  kTpr = 0x108,
  kTcr = 0x10C,
  kRnpr = 0x110,
  kRncr = 0x114,
  kTnpr = 0x118,
  kTncr = 0x11C,
  kPtcr = 0x120,
  kPtsr = 0x124,
};
constexpr uint32_t kRxten = 1u << 0, kRxtdis = 1u << 1, kTxten = 1u << 8, kTxtdis = 1u << 9;

class ScriptedCore : public vchip::ExceptionCore {
 public:
  void take_exception(unsigned exception) override {
    auto it = handlers.find(exception);
    if (it == handlers.end()) {
      ADD_FAILURE() << "unexpected exception " << exception;
      return;
    }
    it->second();
  }
  std::map<unsigned, std::function<void()>> handlers;
};

// Addresses of host statics as the chip's 32-bit bus sees them (the build is non-PIE).
template <typename T>
uint32_t bus_address(const T* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

class Sam4eTest : public ::testing::Test {
 protected:
  Sam4eTest();

  uint32_t rd(uint32_t address) { return chip.cpu_read(address, 4); }
  void wr(uint32_t address, uint32_t value) { chip.cpu_write(address, value, 4); }
  void clock_on(unsigned id) { wr(id < 32 ? kPmcPcer0 : kPmcPcer1, 1u << (id % 32)); }
  void enable_irq(unsigned irq) { wr(kNvicIser0 + 4 * (irq / 32), 1u << (irq % 32)); }
  void on_irq(unsigned irq, std::function<void()> handler) {
    core.handlers[16 + irq] = std::move(handler);
  }
  void run_us(double microseconds) { chip.run_for(chip.cycles_from_seconds(microseconds * 1e-6)); }
  std::string stop_message_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const vchip::RunStopped& stopped) {
      return stopped.what();
    }
    return "";
  }

  vchip::Sam4e chip;
  ScriptedCore core;
};

}  // namespace vchip_sam4e_test
