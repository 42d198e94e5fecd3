// Fixture for the timer/counter, PWM and DAC model tests: a virtual SAM E70 driven through
// its bus (CpuPort) as firmware would drive it, with a scripted core that runs a test's
// function for each interrupt taken.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "same70.h"

namespace vchip_models_test {

constexpr uint32_t kPmcScer = 0x400E0600u;
constexpr uint32_t kPmcPcer0 = 0x400E0610u;
constexpr uint32_t kPmcPcer1 = 0x400E0700u;
constexpr uint32_t kPmcPck6 = 0x400E0658u;
constexpr uint32_t kNvicIser0 = 0xE000E100u;

constexpr uint32_t kTcBase[4] = {0x4000C000u, 0x40010000u, 0x40014000u, 0x40054000u};
constexpr uint32_t kPwmBase[2] = {0x40020000u, 0x4005C000u};
constexpr uint32_t kDaccBase = 0x40040000u;

// TC channel and block register addresses.
inline uint32_t tc_reg(unsigned block, unsigned channel, uint32_t offset) {
  return kTcBase[block] + 0x40u * channel + offset;
}
inline uint32_t tc_block_reg(unsigned block, uint32_t offset) { return kTcBase[block] + offset; }
enum TcOffset : uint32_t {
  kCcr = 0x00,
  kCmr = 0x04,
  kCv = 0x10,
  kRa = 0x14,
  kRb = 0x18,
  kRc = 0x1C,
  kSr = 0x20,
  kIer = 0x24,
  kIdr = 0x28,
  kBcr = 0xC0,
  kBmr = 0xC4,
  kQisr = 0xD4,
  kTcWpmr = 0xE4,
};
constexpr uint32_t kClken = 1u << 0, kClkdis = 1u << 1, kSwtrg = 1u << 2;

// PWM registers.
inline uint32_t pwm_reg(unsigned pwm, uint32_t offset) { return kPwmBase[pwm] + offset; }
inline uint32_t pwm_ch_reg(unsigned pwm, unsigned channel, uint32_t offset) {
  return kPwmBase[pwm] + 0x200u + 0x20u * channel + offset;
}
enum PwmOffset : uint32_t {
  kPwmClk = 0x00,
  kPwmEna = 0x04,
  kPwmDis = 0x08,
  kPwmSr = 0x0C,
  kPwmIer1 = 0x10,
  kPwmIsr1 = 0x1C,
  kPwmScm = 0x20,
  kPwmScuc = 0x28,
  kPwmScup = 0x2C,
  kPwmOov = 0x44,
  kPwmOs = 0x48,
  kPwmOss = 0x4C,
  kPwmOsc = 0x50,
  kPwmOssupd = 0x54,
  kPwmWpcr = 0xE4,
  kPwmWpsr = 0xE8,
  // channel block
  kPwmCmr = 0x00,
  kPwmCdty = 0x04,
  kPwmCdtyupd = 0x08,
  kPwmCprd = 0x0C,
  kPwmCcnt = 0x14,
};

// DACC registers.
enum DaccOffset : uint32_t {
  kDaccCr = 0x00,
  kDaccMr = 0x04,
  kDaccTrigr = 0x08,
  kDaccCher = 0x10,
  kDaccCdr1 = 0x20,
  kDaccIer = 0x24,
  kDaccIsr = 0x30,
  kDaccAcr = 0x94,
  kDaccWpmr = 0xE4,
};

// Runs the test's function for each exception taken.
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

class ModelTest : public ::testing::Test {
 protected:
  ModelTest() { chip.set_core(&core); }

  uint32_t rd(uint32_t address) { return chip.cpu_read(address, 4); }
  void wr(uint32_t address, uint32_t value) { chip.cpu_write(address, value, 4); }
  void clock_on(unsigned id) { wr(id < 32 ? kPmcPcer0 : kPmcPcer1, 1u << (id % 32)); }
  // PCK6 = MCK / 2, as the motor controller sets it for TIMER_CLOCK1.
  void pck6_mck_div2() {
    wr(kPmcPck6, (1u << 4) | 4u);
    wr(kPmcScer, 1u << 14);
  }
  void enable_irq(unsigned irq) { wr(kNvicIser0 + 4 * (irq / 32), 1u << (irq % 32)); }
  void on_irq(unsigned irq, std::function<void()> handler) {
    core.handlers[16 + irq] = std::move(handler);
  }
  void run_until(vchip::Cycles cycle) { chip.run_until(cycle); }
  void run_us(double microseconds) { chip.run_for(chip.cycles_from_seconds(microseconds * 1e-6)); }
  std::string stop_message_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const vchip::RunStopped& stopped) {
      return stopped.what();
    }
    return "";
  }

  vchip::Same70 chip;
  ScriptedCore core;
};

}  // namespace vchip_models_test
