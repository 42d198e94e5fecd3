// Idle skipping of thread-level polls: a poll of a stable register charged in one go up
// to the next event lands every event, and what the polling code sees of it, at the same
// board time as one access per pass: a switch press seen by the main level, an error-line
// edge with other events ticking meanwhile, and a timer compare whose handler drives the
// polled pin.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "same70.h"

namespace {

using vchip::Cycles;

constexpr uint32_t kPmcPcer0 = 0x400E0610u;
constexpr uint32_t kNvicIser0 = 0xE000E100u;
constexpr uint32_t kPdsr = 0x3C;
constexpr uint32_t kTc0 = 0x4000C000u;  // channel 0
constexpr unsigned kTc0Irq = 23;

// Runs each TC0 channel 0 interrupt with the test's handler.
class HandlerCore : public vchip::ExceptionCore {
 public:
  void take_exception(unsigned exception) override {
    if (exception != 16 + kTc0Irq) throw vchip::RunStopped("unexpected exception");
    handler();
  }
  std::function<void()> handler;
};

struct Outcome {
  Cycles seen_at = 0;  // when the poll read the change
  uint64_t accesses = 0;
  Cycles handler_at = 0;
  uint64_t passes = 0;  // reads the polling code made
  uint64_t skipped = 0;
};

struct PollCase {
  const char* name;
  char port;
  uint32_t port_base;
  unsigned port_id;
  unsigned pin;
  bool starts_high;
  // Schedules what changes the pin (and whatever else runs meanwhile) on the chip.
  std::function<void(vchip::Same70&, HandlerCore&, Outcome&,
                     std::vector<std::unique_ptr<vchip::Event>>&)>
      arrange;
};

// Names the case in test output.
void PrintTo(const PollCase& c, std::ostream* out) { *out << c.name; }

Outcome run(const PollCase& c, bool skip) {
  vchip::Same70 chip;
  HandlerCore core;
  chip.set_core(&core);
  chip.costs().thread_access_cycles = 200;
  chip.costs().skip_idle_polls = skip;
  Outcome outcome;
  std::vector<std::unique_ptr<vchip::Event>> events;
  chip.pio(c.port).drive(c.pin, c.starts_high);
  chip.cpu_write(kPmcPcer0, 1u << c.port_id, 4);
  c.arrange(chip, core, outcome, events);
  const uint32_t bit = 1u << c.pin;
  const uint32_t before = c.starts_high ? bit : 0;
  while ((chip.cpu_read(c.port_base + kPdsr, 4) & bit) == before) {
    if (++outcome.passes > 10000000) break;
  }
  outcome.seen_at = chip.now();
  outcome.accesses = chip.access_count();
  outcome.skipped = chip.skipped_polls();
  return outcome;
}

// Something that happens at `at` on the chip's own time line.
void at(vchip::Same70& chip, std::vector<std::unique_ptr<vchip::Event>>& events, Cycles when,
        std::function<void()> action) {
  events.push_back(std::make_unique<vchip::Event>("test", std::move(action)));
  chip.events().schedule_at(*events.back(), when);
}

const PollCase kCases[] = {
    {"SwitchPress", 'C', 0x400E1200u, 12, 13, true,
     [](vchip::Same70& chip, HandlerCore&, Outcome&, auto& events) {
       at(chip, events, 1000003, [&chip] { chip.pio('C').drive(13, false); });
     }},
    {"ErrorLineEdgeWithEventsTicking", 'A', 0x400E0E00u, 10, 5, true,
     [](vchip::Same70& chip, HandlerCore&, Outcome&, auto& events) {
       // A tick every 7777 cycles that changes nothing the poll reads, and the edge.
       auto tick = std::make_shared<std::function<void()>>();
       events.push_back(std::make_unique<vchip::Event>("tick", [&chip, tick] { (*tick)(); }));
       vchip::Event* ticker = events.back().get();
       *tick = [&chip, ticker] { chip.events().schedule_in(*ticker, 7777); };
       chip.events().schedule_at(*ticker, 7777);
       at(chip, events, 500101, [&chip] { chip.pio('A').drive(5, false); });
     }},
    {"TimerCompareHandlerDrivesThePin", 'B', 0x400E1000u, 11, 2, false,
     [](vchip::Same70& chip, HandlerCore& core, Outcome& outcome, auto&) {
       core.handler = [&chip, &outcome] {
         outcome.handler_at = chip.now();
         (void)chip.cpu_read(kTc0 + 0x20, 4);      // SR: clears CPCS, the line falls
         chip.cpu_write(kTc0 + 0x00, 1u << 1, 4);  // CLKDIS: once
         chip.pio('B').drive(2, true);
       };
       chip.cpu_write(kPmcPcer0, 1u << kTc0Irq, 4);
       // Waveform, UP_RC, MCK/8, RC 12345: the compare 98760 cycles after the trigger.
       chip.cpu_write(kTc0 + 0x04, (1u << 15) | (2u << 13) | 1u, 4);
       chip.cpu_write(kTc0 + 0x1C, 12345, 4);
       chip.cpu_write(kTc0 + 0x24, 1u << 4, 4);  // IER CPCS
       chip.cpu_write(kNvicIser0, 1u << kTc0Irq, 4);
       chip.cpu_write(kTc0 + 0x00, (1u << 0) | (1u << 2), 4);  // CLKEN, SWTRG
     }},
};

class IdleSkip : public ::testing::TestWithParam<PollCase> {};

TEST_P(IdleSkip, LandsTheChangeAtTheSameBoardTimeAsOneAccessPerPass) {
  const Outcome charged = run(GetParam(), false);
  const Outcome skipped = run(GetParam(), true);
  ASSERT_LT(charged.passes, 10000000u) << "the change never came";
  EXPECT_EQ(skipped.seen_at, charged.seen_at);
  EXPECT_EQ(skipped.accesses, charged.accesses);  // skipped passes count as accesses
  EXPECT_EQ(skipped.handler_at, charged.handler_at);
  // The polling code went round far fewer times, and the chip says why.
  EXPECT_EQ(charged.skipped, 0u);
  EXPECT_GT(skipped.skipped, 0u);
  EXPECT_LT(skipped.passes * 10, charged.passes);
  EXPECT_EQ(skipped.passes + skipped.skipped, charged.passes);
}

INSTANTIATE_TEST_SUITE_P(Polls, IdleSkip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PollCase>& info) {
                           return std::string(info.param.name);
                         });

// A read that repeats only twice, then something else, is not skipped: the main level of
// an image that reads its switch twice a pass keeps its timing.
TEST(IdleSkipRule, TwoEqualReadsFollowedByAnotherAccessAreChargedOneByOne) {
  vchip::Same70 chip;
  chip.costs().thread_access_cycles = 200;
  chip.costs().skip_idle_polls = true;
  chip.cpu_write(kPmcPcer0, 1u << 12, 4);
  vchip::Event far("far", [] {});
  chip.events().schedule_at(far, 10000000);
  const Cycles start = chip.now();
  for (int pass = 0; pass < 100; ++pass) {
    (void)chip.cpu_read(0x400E1200u + kPdsr, 4);
    (void)chip.cpu_read(0x400E1200u + kPdsr, 4);
    (void)chip.cpu_read(0x400E1200u + 0x38, 4);  // ODSR
  }
  EXPECT_EQ(chip.now() - start, 300u * 200u);
  EXPECT_EQ(chip.skipped_polls(), 0u);
}

}  // namespace
