// The virtual chip's core against the Cortex-M and SAM E70 behaviour the firmware relies
// on: exception priorities, nesting and masking, read-to-clear status, PIO write
// protection and edge latching, strictness, determinism, and the threaded run.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "firmware_runner.h"
#include "same70.h"

namespace {

using vchip::Same70;

constexpr uint32_t kNvicIser0 = 0xE000E100u;
constexpr uint32_t kNvicIspr0 = 0xE000E200u;
constexpr uint32_t kNvicIpr = 0xE000E400u;
constexpr uint32_t kPioA = 0x400E0E00u;
constexpr uint32_t kPmcPcer0 = 0x400E0610u;

// Calls a test's function for each exception the chip takes.
class ScriptedCore : public vchip::ExceptionCore {
 public:
  void take_exception(unsigned exception) override {
    auto it = handlers.find(exception);
    // An exception without a script would be taken again at once: stop the run.
    if (it == handlers.end())
      throw vchip::RunStopped("unexpected exception " + std::to_string(exception));
    it->second();
  }
  std::map<unsigned, std::function<void()>> handlers;
};

class ChipCore : public ::testing::Test {
 protected:
  ChipCore() { chip.set_core(&core); }

  void set_priority(unsigned irq, unsigned level) { chip.cpu_write(kNvicIpr + irq, level << 5, 1); }
  void enable(unsigned irq) { chip.cpu_write(kNvicIser0 + 4 * (irq / 32), 1u << (irq % 32), 4); }
  void pend(unsigned irq) { chip.cpu_write(kNvicIspr0 + 4 * (irq / 32), 1u << (irq % 32), 4); }
  // An ordinary register access: the preemption point.
  void touch() { (void)chip.cpu_read(kPioA + 0x08, 4); }
  std::string stop_message_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const vchip::RunStopped& stopped) {
      return stopped.what();
    }
    return "";
  }

  Same70 chip;
  ScriptedCore core;
  std::vector<std::string> trace;
};

TEST_F(ChipCore, MoreUrgentInterruptNestsAndLessUrgentWaits) {
  // IRQ 31 at priority 3 pends IRQ 58 (priority 1, more urgent) and IRQ 27 (priority 7).
  set_priority(31, 3);
  set_priority(58, 1);
  set_priority(27, 7);
  for (unsigned irq : {31u, 58u, 27u}) enable(irq);
  core.handlers[16 + 31] = [&] {
    trace.push_back("pwm in");
    pend(58);
    pend(27);
    touch();
    trace.push_back("pwm out");
  };
  core.handlers[16 + 58] = [&] { trace.push_back("xdmac"); };
  core.handlers[16 + 27] = [&] { trace.push_back("tc4"); };
  pend(31);
  touch();
  EXPECT_EQ(trace, (std::vector<std::string>{"pwm in", "xdmac", "pwm out", "tc4"}));
}

TEST_F(ChipCore, EqualPriorityDoesNotPreemptAndLowerNumberGoesFirst) {
  set_priority(50, 0);
  set_priority(51, 0);
  enable(50);
  enable(51);
  core.handlers[16 + 50] = [&] {
    trace.push_back("tc9");
    pend(51);
    touch();
    trace.push_back("tc9 end");
  };
  core.handlers[16 + 51] = [&] { trace.push_back("tc10"); };
  chip.cpu_write(kNvicIspr0 + 4, (1u << (51 - 32)) | (1u << (50 - 32)), 4);
  EXPECT_EQ(trace, (std::vector<std::string>{"tc9", "tc9 end", "tc10"}));
}

TEST_F(ChipCore, MaskedInterruptsWaitForTheMaskToLift) {
  enable(31);
  core.handlers[16 + 31] = [&] { trace.push_back("pwm"); };
  chip.cpu_set_primask(true);
  pend(31);
  touch();
  EXPECT_TRUE(trace.empty());
  chip.cpu_set_primask(false);
  EXPECT_EQ(trace, (std::vector<std::string>{"pwm"}));
}

TEST_F(ChipCore, DisabledInterruptStaysPending) {
  core.handlers[16 + 31] = [&] { trace.push_back("pwm"); };
  pend(31);
  touch();
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(chip.cpu_read(kNvicIspr0, 4), 1u << 31);
  enable(31);  // taken right after the enabling store
  EXPECT_EQ(trace, (std::vector<std::string>{"pwm"}));
}

TEST_F(ChipCore, PendSvRunsThroughIcsrAtItsPriority) {
  core.handlers[14] = [&] { trace.push_back("pendsv"); };
  chip.cpu_write(0xE000ED20u, 0xE0u << 16, 4);  // SHPR3: PendSV lowest
  chip.cpu_write(0xE000ED04u, 1u << 28, 4);
  EXPECT_EQ(trace, (std::vector<std::string>{"pendsv"}));
}

TEST_F(ChipCore, PioInterruptStatusClearsOnRead) {
  chip.cpu_write(kPmcPcer0, 1u << 10, 4);
  chip.pio('A').drive(5, true);
  chip.pio('A').drive(5, false);
  EXPECT_EQ(chip.cpu_read(kPioA + 0x4C, 4) & (1u << 5), 1u << 5);
  EXPECT_EQ(chip.cpu_read(kPioA + 0x4C, 4), 0u);
}

struct EdgeCase {
  const char* name;
  bool additional_modes;
  bool rising;
  bool first_level;
  bool second_level;
  bool latched;
};

class PioEdges : public ChipCore, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(PioEdges, LatchesOnlyTheSelectedEdge) {
  const EdgeCase c = GetParam();
  chip.cpu_write(kPmcPcer0, 1u << 10, 4);
  const uint32_t pin = 1u << 8;
  chip.pio('A').drive(8, c.first_level);
  if (c.additional_modes) {
    chip.cpu_write(kPioA + 0xB0, pin, 4);                      // AIMER
    chip.cpu_write(kPioA + 0xC0, pin, 4);                      // ESR: edge
    chip.cpu_write(kPioA + (c.rising ? 0xD4 : 0xD0), pin, 4);  // REHLSR / FELLSR
  }
  (void)chip.cpu_read(kPioA + 0x4C, 4);
  chip.pio('A').drive(8, c.second_level);
  EXPECT_EQ((chip.cpu_read(kPioA + 0x4C, 4) & pin) != 0, c.latched) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PioEdges,
    ::testing::Values(EdgeCase{"any edge, falling", false, false, true, false, true},
                      EdgeCase{"any edge, rising", false, false, false, true, true},
                      EdgeCase{"falling only, falling", true, false, true, false, true},
                      EdgeCase{"falling only, rising", true, false, false, true, false},
                      EdgeCase{"rising only, rising", true, true, false, true, true},
                      EdgeCase{"no change", true, false, true, true, false}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(ChipCore, PortInterruptFollowsStatusAndMask) {
  chip.cpu_write(kPmcPcer0, 1u << 10, 4);
  enable(10);
  core.handlers[16 + 10] = [&] {
    trace.push_back("pioa " + std::to_string(chip.cpu_read(kPioA + 0x4C, 4)));
  };
  chip.cpu_write(kPioA + 0x40, 1u << 3, 4);  // IER
  chip.pio('A').drive(3, false);
  touch();
  EXPECT_EQ(trace, (std::vector<std::string>{"pioa 8"}));
}

// An observer given pins hears only changes that include one of them, with the whole
// change; one without pins hears every change.  SODR and CODR drive output pins (the
// pulls hold the others high).
TEST_F(ChipCore, PinObserverWithPinsHearsOnlyTheirChanges) {
  using Changes = std::vector<std::pair<uint32_t, uint32_t>>;
  Changes all, masked;
  chip.pio('A').on_change([&](uint32_t changed, uint32_t levels) {
    all.push_back({changed, levels});
  });
  chip.pio('A').on_change(1u << 4, [&](uint32_t changed, uint32_t levels) {
    masked.push_back({changed, levels});
  });
  const uint32_t a4 = 1u << 4, a6 = 1u << 6, a7 = 1u << 7, high = 0xFFFFFFFFu;
  chip.cpu_write(kPioA + 0x10, a4 | a6, 4);  // OER: both outputs, driven low
  chip.cpu_write(kPioA + 0x30, a6, 4);       // SODR PA6
  chip.cpu_write(kPioA + 0x30, a4 | a6, 4);  // SODR PA4 (PA6 already high)
  chip.cpu_write(kPioA + 0x34, a4 | a6, 4);  // CODR both
  chip.pio('A').drive(7, false);             // a part pulls PA7 low
  const uint32_t low46 = high & ~(a4 | a6);
  EXPECT_EQ(masked, (Changes{{a4 | a6, low46}, {a4, high}, {a4 | a6, low46}}));
  EXPECT_EQ(
      all,
      (Changes{
          {a4 | a6, low46}, {a6, high & ~a4}, {a4, high}, {a4 | a6, low46}, {a7, low46 & ~a7}}));
  EXPECT_EQ(chip.cpu_read(kPioA + 0x38, 4) & (a4 | a6), 0u);  // ODSR
}

// A change reaches every observer of a changed pin, in the order they were added, whether
// one observer watches the pin, several do or none; an observer added later joins in.
TEST_F(ChipCore, PinObserversOfAChangedPinAreCalledInTheirOrder) {
  constexpr uint32_t a4 = 1u << 4, a5 = 1u << 5, a6 = 1u << 6, a7 = 1u << 7;
  chip.cpu_write(kPmcPcer0, 1u << 10, 4);
  vchip::Pio& port = chip.pio('A');
  std::vector<std::string> heard;
  auto observer = [&](const char* name) {
    return [&heard, name](uint32_t changed, uint32_t) {
      heard.push_back(name + std::to_string(changed));
    };
  };
  port.on_change(a4 | a5, observer("x"));
  port.on_change(a5, observer("y"));
  port.on_change(a6, observer("z"));
  chip.cpu_write(kPioA + 0x10, a4 | a5 | a6 | a7, 4);  // OER: outputs, driven low
  heard.clear();
  auto toggle = [&](uint32_t pins) {
    chip.cpu_write(kPioA + 0x30, pins, 4);  // SODR
    chip.cpu_write(kPioA + 0x34, pins, 4);  // CODR
  };
  toggle(a4);
  toggle(a5);
  toggle(a6);
  toggle(a7);
  toggle(a4 | a6);
  port.on_change(a4, observer("w"));
  toggle(a4);
  port.drive(9, false);  // the board drives a pin no observer watches
  const std::string p4 = std::to_string(a4), p5 = std::to_string(a5), p6 = std::to_string(a6),
                    p46 = std::to_string(a4 | a6);
  EXPECT_EQ(heard,
            (std::vector<std::string>{"x" + p4, "x" + p4, "x" + p5, "y" + p5, "x" + p5, "y" + p5,
                                      "z" + p6, "z" + p6, "x" + p46, "z" + p46, "x" + p46,
                                      "z" + p46, "x" + p4, "w" + p4, "x" + p4, "w" + p4}));
}

// One step on PA9: a register written with the pin's bit, or a part or a fault acting on
// the pin; then the level PDSR must show.
struct PinStep {
  enum Kind { kRegister, kDrive, kRelease, kForce, kUnforce } kind;
  uint32_t arg;  // the register's offset, or the level driven or forced
  bool level;
};
constexpr PinStep reg(uint32_t offset, bool level) { return {PinStep::kRegister, offset, level}; }
constexpr PinStep drive(bool high, bool level) { return {PinStep::kDrive, high, level}; }
constexpr PinStep release(bool level) { return {PinStep::kRelease, 0, level}; }
constexpr PinStep force(bool high, bool level) { return {PinStep::kForce, high, level}; }
constexpr PinStep unforce(bool level) { return {PinStep::kUnforce, 0, level}; }

constexpr uint32_t kPer = 0x00, kPdr = 0x04, kOer = 0x10, kOdr = 0x14, kSodr = 0x30, kCodr = 0x34,
                   kOdsr = 0x38, kPdsr = 0x3C, kMder = 0x50, kMddr = 0x54, kPudr = 0x60,
                   kPuer = 0x64, kPpddr = 0x90, kPpder = 0x94, kOwer = 0xA0;

struct PinLevelCase {
  const char* name;
  std::vector<PinStep> steps;
};

class PioPinLevels : public ChipCore, public ::testing::WithParamInterface<PinLevelCase> {};

// Each case changes the pin's sources in an order where a level kept from before a
// configuration write, a drive or a force would show; an observer must hear every change.
TEST_P(PioPinLevels, LevelFollowsItsSources) {
  constexpr unsigned kPin = 9;
  chip.cpu_write(kPmcPcer0, 1u << 10, 4);
  vchip::Pio& port = chip.pio('A');
  uint32_t heard = port.levels();
  port.on_change([&](uint32_t, uint32_t levels) { heard = levels; });
  ASSERT_TRUE(port.level(kPin)) << "the pull-up holds an input high after reset";
  const auto& steps = GetParam().steps;
  for (size_t i = 0; i < steps.size(); ++i) {
    const PinStep& step = steps[i];
    switch (step.kind) {
      case PinStep::kRegister: chip.cpu_write(kPioA + step.arg, 1u << kPin, 4); break;
      case PinStep::kDrive: port.drive(kPin, step.arg != 0); break;
      case PinStep::kRelease: port.release(kPin); break;
      case PinStep::kForce: port.force(kPin, step.arg != 0); break;
      case PinStep::kUnforce: port.unforce(kPin); break;
    }
    const uint32_t pdsr = chip.cpu_read(kPioA + kPdsr, 4);
    EXPECT_EQ((pdsr >> kPin) & 1u, step.level ? 1u : 0u) << GetParam().name << ", step " << i;
    EXPECT_EQ(heard, pdsr) << GetParam().name << ", step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PioPinLevels,
    ::testing::Values(
        PinLevelCase{"pulls",
                     {reg(kPudr, false), reg(kPpder, false), reg(kPpddr, false), reg(kPuer, true)}},
        PinLevelCase{"a part wins over the pulls",
                     {drive(false, false), release(true), reg(kPudr, false), drive(true, true),
                      release(false)}},
        PinLevelCase{"a push-pull output wins over a part",
                     {drive(false, false), reg(kSodr, false), reg(kOer, true), reg(kCodr, false),
                      reg(kSodr, true), reg(kOdr, false), release(true)}},
        PinLevelCase{"a pin given to a peripheral leaves the port's output",
                     {reg(kOer, false), reg(kSodr, true), drive(false, true), reg(kPdr, false),
                      release(true), reg(kPer, true)}},
        PinLevelCase{"an open-drain output only pulls low",
                     {reg(kMder, true), reg(kOer, false), reg(kSodr, true), drive(false, false),
                      release(true), reg(kPudr, false), reg(kPuer, true), reg(kCodr, false),
                      reg(kSodr, true), reg(kMddr, true)}},
        PinLevelCase{"a forced level wins until unforced",
                     {reg(kOer, false), reg(kSodr, true), force(false, false), reg(kCodr, false),
                      reg(kSodr, false), unforce(true), force(false, false), reg(kOdr, false),
                      reg(kMder, false), unforce(true), drive(false, false), force(true, true),
                      unforce(false)}},
        PinLevelCase{"ODSR written directly only where OWSR allows",
                     {reg(kOer, false), reg(kOdsr, false), reg(kOwer, false), reg(kOdsr, true)}}),
    [](const auto& info) { return std::to_string(info.index); });

// Level detection: ISR keeps the bit while the pin is at the selected level (each read
// clears it and the level sets it again at once), and once more after the pin leaves it.
struct LevelModeCase {
  const char* name;
  bool high_level;
  bool held_high;  // the pin's level while held
};

class PioLevelMode : public ChipCore, public ::testing::WithParamInterface<LevelModeCase> {};

TEST_P(PioLevelMode, StatusFollowsTheSelectedLevel) {
  const LevelModeCase c = GetParam();
  constexpr unsigned kPin = 12;
  const uint32_t pin = 1u << kPin;
  chip.cpu_write(kPmcPcer0, 1u << 10, 4);
  chip.pio('A').drive(kPin, !c.held_high);
  chip.cpu_write(kPioA + 0xB0, pin, 4);                          // AIMER
  chip.cpu_write(kPioA + 0xC4, pin, 4);                          // LSR: level
  chip.cpu_write(kPioA + (c.high_level ? 0xD4 : 0xD0), pin, 4);  // REHLSR / FELLSR
  auto isr_pin = [&] { return (chip.cpu_read(kPioA + 0x4C, 4) & pin) != 0; };
  (void)isr_pin();
  EXPECT_FALSE(isr_pin()) << c.name << ": away from the level";
  chip.pio('A').drive(kPin, c.held_high);
  EXPECT_TRUE(isr_pin()) << c.name << ": at the level";
  EXPECT_TRUE(isr_pin()) << c.name << ": still at the level";
  chip.pio('A').drive(kPin, !c.held_high);
  EXPECT_TRUE(isr_pin()) << c.name << ": set by the last read at the level";
  EXPECT_FALSE(isr_pin()) << c.name << ": away from the level again";
}

INSTANTIATE_TEST_SUITE_P(Cases, PioLevelMode,
                         ::testing::Values(LevelModeCase{"high level", true, true},
                                           LevelModeCase{"low level", false, false}),
                         [](const auto& info) { return std::to_string(info.index); });

// Input-change detection needs the port's clock: an edge while it is off is not latched.
TEST_F(ChipCore, PioEdgeWithoutTheClockIsNotLatched) {
  chip.cpu_write(kPmcPcer0, 1u << 10, 4);
  (void)chip.cpu_read(kPioA + 0x4C, 4);
  chip.cpu_write(0x400E0614u, 1u << 10, 4);  // PCDR0
  chip.pio('A').drive(5, false);
  chip.cpu_write(kPmcPcer0, 1u << 10, 4);
  EXPECT_EQ(chip.cpu_read(kPioA + 0x4C, 4), 0u);
  chip.pio('A').drive(5, true);
  EXPECT_EQ(chip.cpu_read(kPioA + 0x4C, 4), 1u << 5);
}

// An output write latches and raises the port interrupt once, before its observers run;
// an observer that drives another pin of the port to its detected level then gets that
// pin's status bit and the interrupt from its own drive, taken right after the write.
TEST_F(ChipCore, PioPinDrivenByAnOutputObserverInterruptsAfterTheWrite) {
  constexpr uint32_t kOutput = 1u << 3, kInput = 1u << 12;
  chip.cpu_write(kPmcPcer0, 1u << 10, 4);
  chip.pio('A').drive(12, false);
  chip.cpu_write(kPioA + 0x10, kOutput, 4);  // OER
  chip.cpu_write(kPioA + 0xB0, kInput, 4);   // AIMER
  chip.cpu_write(kPioA + 0xC4, kInput, 4);   // LSR: level
  chip.cpu_write(kPioA + 0xD4, kInput, 4);   // REHLSR: high
  chip.pio('A').on_change(kOutput, [&](uint32_t, uint32_t levels) {
    chip.pio('A').drive(12, (levels & kOutput) != 0);
  });
  (void)chip.cpu_read(kPioA + 0x4C, 4);
  chip.cpu_write(kPioA + 0x40, kInput, 4);  // IER
  uint32_t status_in_handler = 0;
  core.handlers[16 + 10] = [&] {
    status_in_handler = chip.cpu_read(kPioA + 0x4C, 4) & kInput;
    chip.cpu_write(kPioA + 0x44, kInput, 4);  // IDR: the held level would set it again
  };
  enable(10);
  EXPECT_EQ(status_in_handler, 0u) << "no interrupt while the input is low";
  chip.cpu_write(kPioA + 0x30, kOutput, 4);  // SODR
  EXPECT_EQ(status_in_handler, kInput);
  EXPECT_EQ(chip.exception_count(16 + 10), 1u) << "one interrupt for the write";
  chip.cpu_write(kPioA + 0x34, kOutput, 4);  // CODR
  EXPECT_EQ(chip.cpu_read(kPioA + 0x4C, 4) & kInput, kInput)
      << "the last read at the level sets it again";
  EXPECT_EQ(chip.cpu_read(kPioA + 0x4C, 4) & kInput, 0u) << "away from the level";
}

TEST_F(ChipCore, WriteProtectedPioRegisterStopsTheRun) {
  chip.cpu_write(kPioA + 0xE4, 0x50494F01u, 4);
  const std::string message = stop_message_of([&] { chip.cpu_write(kPioA + 0x10, 1u, 4); });
  EXPECT_NE(message.find("PIOA"), std::string::npos) << message;
  EXPECT_NE(message.find("PIO_OER"), std::string::npos) << message;
  EXPECT_NE(message.find("write-protected"), std::string::npos) << message;
  // Set/clear of the output data are not protected.
  chip.cpu_write(kPioA + 0x30, 1u, 4);
  chip.cpu_write(kPioA + 0xE4, 0x50494F00u, 4);
  chip.cpu_write(kPioA + 0x10, 1u, 4);
  EXPECT_TRUE(chip.pio('A').output_enabled(0));
}

// The M7 instruction cache: on only after ICIALLU (its contents after reset are unknown);
// the data cache is not modelled and its enable stops the run.
TEST_F(ChipCore, InstructionCacheComesOnOnlyInvalidatedAndTheDataCacheNever) {
  constexpr uint32_t kCcr = 0xE000ED14u, kIciallu = 0xE000EF50u;
  const uint32_t ccr = chip.cpu_read(kCcr, 4);
  EXPECT_NE(stop_message_of([&] {
              chip.cpu_write(kCcr, ccr | (1u << 17), 4);
            }).find("CCR.IC switches the instruction cache on without ICIALLU first"),
            std::string::npos);
  EXPECT_FALSE(chip.scs().instruction_cache_on());
  chip.cpu_write(kIciallu, 0, 4);
  chip.cpu_write(kCcr, ccr | (1u << 17), 4);
  EXPECT_TRUE(chip.scs().instruction_cache_on());
  EXPECT_NE(stop_message_of([&] {
              chip.cpu_write(kCcr, ccr | (3u << 16), 4);
            }).find("CCR.DC switches the data cache on"),
            std::string::npos);
}

TEST_F(ChipCore, WrongProtectionKeyStopsTheRun) {
  EXPECT_NE(stop_message_of([&] { chip.cpu_write(kPioA + 0xE4, 0x12345601u, 4); }), "");
}

TEST_F(ChipCore, UnclaimedAddressStopsWithAddressWidthDirectionAndContext) {
  enable(31);
  std::string message;
  core.handlers[16 + 31] = [&] {
    message = stop_message_of([&] { chip.cpu_write(0x40123400u, 0xABu, 2); });
  };
  pend(31);
  EXPECT_NE(message.find("0x40123400"), std::string::npos) << message;
  EXPECT_NE(message.find("write of 2 byte"), std::string::npos) << message;
  EXPECT_NE(message.find("PWM0_Handler (IRQ 31)"), std::string::npos) << message;
}

// DMA data are looked for in memory before the models, which is sound only while the two
// never share an address: a board that makes them overlap is refused as it is wired.
TEST_F(ChipCore, MemoryRegionOverlappingAModelIsRefused) {
  EXPECT_THROW(chip.add_memory_region(kPioA + 0x100, kPioA + 0x300, "buffer"), std::logic_error);
  chip.add_memory_region(0x20400000u, 0x20401000u, "buffer");
  class InMemory : public vchip::Peripheral {
   public:
    explicit InMemory(vchip::Chip& chip) : Peripheral(chip, "IN-MEMORY", 0x20400800u, 0x100, -1) {}
    uint32_t read(uint32_t, unsigned) override { return 0; }
    void write(uint32_t, uint32_t, unsigned) override {}
  };
  EXPECT_THROW(chip.add<InMemory>(), std::logic_error);
}

// Models mapped after the chip's own, with windows that share a 64-byte decode slot or
// cover one in part: every access still reaches the model that claims its address, and
// the gap between them is still nobody's.
TEST_F(ChipCore, SmallWindowsSharingADecodeSlotEachAnswerTheirOwnAddresses) {
  class Window : public vchip::Peripheral {
   public:
    Window(vchip::Chip& chip, uint32_t base, uint32_t size, uint32_t answer)
        : Peripheral(chip, "WINDOW", base, size, -1), answer_(answer) {}
    uint32_t read(uint32_t offset, unsigned) override { return answer_ + offset; }
    void write(uint32_t, uint32_t, unsigned) override {}

   private:
    uint32_t answer_;
  };
  constexpr uint32_t kFree = 0x400F0000u;  // no model of the chip lives here
  ASSERT_EQ(chip.find(kFree), nullptr);
  chip.add<Window>(kFree + 0x00, 0x20, 0x100);  // first half of a slot
  chip.add<Window>(kFree + 0x20, 0x10, 0x200);  // a quarter of the same slot
  chip.add<Window>(kFree + 0x40, 0x80, 0x300);  // two whole slots
  chip.add<Window>(kFree + 0xD0, 0x40, 0x400);  // straddles two slots
  const struct {
    uint32_t address;
    uint32_t value;
  } reads[] = {{kFree + 0x04, 0x104}, {kFree + 0x24, 0x204}, {kFree + 0x44, 0x304},
               {kFree + 0xBC, 0x37C}, {kFree + 0xD4, 0x404}, {kFree + 0x10C, 0x43C}};
  for (const auto& r : reads)
    EXPECT_EQ(chip.cpu_read(r.address, 4), r.value) << std::hex << r.address;
  EXPECT_NE(stop_message_of([&] { (void)chip.cpu_read(kFree + 0x30, 4); }), "");
  EXPECT_NE(stop_message_of([&] { (void)chip.cpu_read(kFree + 0xC0, 4); }), "");
}

TEST_F(ChipCore, UnmodelledRegisterOfAModelStops) {
  const std::string message = stop_message_of([&] { (void)chip.cpu_read(kPioA + 0x1F0, 4); });
  EXPECT_NE(message.find("not modelled"), std::string::npos) << message;
  EXPECT_NE(message.find("thread"), std::string::npos) << message;
}

TEST_F(ChipCore, PeripheralWithItsClockOffStops) {
  // PIO_PDSR samples the pins only with the port's clock on.
  EXPECT_NE(stop_message_of([&] { (void)chip.cpu_read(kPioA + 0x3C, 4); }), "");
  chip.cpu_write(kPmcPcer0, 1u << 10, 4);
  EXPECT_EQ(stop_message_of([&] { (void)chip.cpu_read(kPioA + 0x3C, 4); }), "");
}

// A register of a model with a peripheral clock answers only while that clock is on: the
// check follows each PCERx/PCDRx write, in both directions, for ids in both registers.
struct ClockedRegister {
  const char* model;
  uint32_t address;
  unsigned id;
};
void PrintTo(const ClockedRegister& reg, std::ostream* out) { *out << reg.model; }
const ClockedRegister kClockedRegisters[] = {
    {"TC0 channel 0 TC_CMR", 0x4000C004u, 23},
    {"XDMAC_GS", 0x40078024u, 58},
};

class ClockGate : public ChipCore, public ::testing::WithParamInterface<ClockedRegister> {
 protected:
  void clock(bool on) {
    const unsigned id = GetParam().id;
    const uint32_t pmc = 0x400E0600u;
    const uint32_t offset = (id < 32 ? 0x10u : 0x100u) + (on ? 0u : 4u);
    chip.cpu_write(pmc + offset, 1u << (id % 32), 4);
  }
  std::string read_message() {
    return stop_message_of([&] { (void)chip.cpu_read(GetParam().address, 4); });
  }
};

TEST_P(ClockGate, RegisterAnswersOnlyWhileItsClockIsOn) {
  const std::string off = "(id " + std::to_string(GetParam().id) + ") is off";
  EXPECT_NE(read_message().find(off), std::string::npos) << read_message();
  clock(true);
  EXPECT_EQ(read_message(), "");
  clock(false);
  EXPECT_NE(read_message().find(off), std::string::npos) << read_message();
  clock(true);
  EXPECT_EQ(read_message(), "");
}

INSTANTIATE_TEST_SUITE_P(Models, ClockGate, ::testing::ValuesIn(kClockedRegisters),
                         [](const ::testing::TestParamInfo<ClockedRegister>& info) {
                           return info.param.id == 23 ? std::string("Tc0Channel0")
                                                      : std::string("Xdmac");
                         });

TEST_F(ChipCore, WatchdogModeIsWrittenOnceAndItsStatusClearsOnRead) {
  constexpr uint32_t kWdt = 0x400E1850u;
  chip.cpu_write(kWdt + 4, 0x00001001u | (0xFFFu << 16), 4);  // WDV 1, fault interrupt
  EXPECT_NE(stop_message_of([&] { chip.cpu_write(kWdt + 4, 0x8000u, 4); }), "");
  chip.run_for(chip.cycles_from_seconds(0.005));  // one tick is 3.9 ms
  EXPECT_EQ(chip.cpu_read(kWdt + 8, 4) & 1u, 1u);
  EXPECT_EQ(chip.cpu_read(kWdt + 8, 4) & 1u, 0u);
}

// A small workload with timed events, interrupts and accesses; its trace must be the
// same on every run.
std::string run_workload() {
  Same70 chip;
  ScriptedCore core;
  chip.set_core(&core);
  std::string trace;
  vchip::Event tick("tick", [&] {
    chip.pio('A').drive(2, !chip.pio('A').level(2));
    chip.events().schedule_in(tick, 1237);
  });
  chip.events().schedule_in(tick, 100);
  core.handlers[16 + 10] = [&] {
    trace +=
        std::to_string(chip.now()) + ":" + std::to_string(chip.cpu_read(kPioA + 0x4C, 4)) + " ";
  };
  chip.cpu_write(kPmcPcer0, 1u << 10, 4);
  chip.cpu_write(kPioA + 0x40, 1u << 2, 4);
  chip.cpu_write(kNvicIser0, 1u << 10, 4);
  for (int i = 0; i < 2000; ++i) (void)chip.cpu_read(kPioA + 0x08, 4);
  chip.run_for(50000);
  return trace;
}

TEST(ChipDeterminism, TwoRunsGiveTheSameTrace) {
  const std::string first = run_workload();
  EXPECT_GT(first.size(), 100u);
  EXPECT_EQ(first, run_workload());
}

TEST(FirmwareRunner, PausesResumesAndReportsAStop) {
  Same70 chip;
  ScriptedCore core;
  chip.set_core(&core);
  int passes = 0;
  vchip::FirmwareRunner runner(chip, [&] {
    for (;;) {
      (void)chip.cpu_read(kPioA + 0x08, 4);
      if (++passes == 30000) (void)chip.cpu_read(0x40FF0000u, 4);
    }
  });
  EXPECT_EQ(runner.run_until(100000), vchip::FirmwareRunner::State::Paused);
  const int after_first = passes;
  EXPECT_GE(chip.now(), 100000u);
  EXPECT_GT(after_first, 1000);
  EXPECT_EQ(runner.run_until(200000), vchip::FirmwareRunner::State::Paused);
  EXPECT_GT(passes, after_first);
  EXPECT_EQ(runner.run_until(vchip::kNever - 1), vchip::FirmwareRunner::State::Stopped);
  EXPECT_NE(runner.stop_message().find("0x40FF0000"), std::string::npos);
}

}  // namespace
