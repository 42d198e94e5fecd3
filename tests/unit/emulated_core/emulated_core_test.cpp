// The emulated core on small hand-written programs (programs.S): exception entry and
// return as the architecture defines them, time, wait for interrupt, and the faults that
// stop a run with the PC, the function and the registers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emulated_core.h"
#include "same70.h"

namespace {

using emucore::EmulatedCore;

class EmulatedCoreTest : public ::testing::Test {
 protected:
  // Loads programs.S built with PROGRAM = n.
  void load(unsigned program, emucore::CoreConfig config = emucore::same70_core()) {
    std::string error;
    auto image = emucore::ElfImage::load(
        std::string(EMUCORE_TEST_IMAGES) + "/program_" + std::to_string(program) + ".elf", error);
    ASSERT_TRUE(image) << error;
    results_ = *image->symbol("results");
    log_ = *image->symbol("handler_log");
    core_ = EmulatedCore::create(chip_, std::move(*image), config, false, error);
    ASSERT_NE(core_, nullptr) << error;
    // done() loops on itself: the first entry counts.
    ASSERT_TRUE(core_->on_function_entry(
        "done",
        [this] {
          if (done_at_ != 0) return;
          done_at_ = chip_.now();
          instructions_at_done_ = core_->instructions();
        },
        error));
  }
  // Runs until the program reaches done() (or `limit` cycles pass).
  void run_to_done(vchip::Cycles limit = 10'000'000) {
    while (done_at_ == 0 && chip_.now() < limit) {
      ASSERT_EQ(core_->run_until(chip_.now() + 10000), EmulatedCore::State::Paused)
          << core_->stop_message();
    }
    ASSERT_NE(done_at_, 0u) << "done() not reached";
  }
  uint32_t word(uint32_t address) { return core_->read_word(address).value_or(0xDEADBEEF); }
  uint32_t result(unsigned index) { return word(results_ + 4 * index); }
  uint32_t logged(unsigned index) { return word(log_ + 4 * index); }
  // Runs a faulty program; returns the stop message.
  std::string stop_message_of(unsigned program) {
    load(program);
    if (!core_) return "";
    EXPECT_EQ(core_->run_until(1'000'000), EmulatedCore::State::Stopped);
    return core_->stop_message();
  }

  vchip::Same70 chip_;
  std::unique_ptr<EmulatedCore> core_;
  uint32_t results_ = 0, log_ = 0;
  vchip::Cycles done_at_ = 0;
  uint64_t instructions_at_done_ = 0;
};

constexpr uint32_t kStackTop = 0x20460000u;

TEST_F(EmulatedCoreTest, FpFrameKeepsTheThreadsStateAndTailChainsTheLessUrgentInterrupt) {
  load(1);
  run_to_done();
  // The thread's registers and FP registers as they were when IRQ 0 came.
  EXPECT_EQ(result(0), 0x10101010u);
  EXPECT_EQ(result(1), 0x21212121u);
  EXPECT_EQ(result(2), 0x32323232u);
  EXPECT_EQ(result(3), 0x43434343u);
  EXPECT_EQ(result(4), 0x5C5C5C5Cu);
  EXPECT_EQ(result(5), 0x3F800000u);  // s0 = 1.0, though the handler wrote 3.0
  EXPECT_EQ(result(6), 0x40000000u);  // s15 = 2.0
  EXPECT_EQ(result(7), kStackTop);    // SP back where it was
  // IRQ 0: IPSR 16, EXC_RETURN to thread with FP state, a 26-word frame.
  EXPECT_EQ(logged(0), 16u);
  EXPECT_EQ(logged(1), 0xFFFFFFE9u);
  EXPECT_EQ(logged(2), kStackTop - 0x68);
  // IRQ 1 pended by IRQ 0 waited for its return (lower priority), then ran on the same
  // frame with the same EXC_RETURN: tail-chained.
  EXPECT_EQ(logged(6), 0u);
  EXPECT_EQ(logged(3), 17u);
  EXPECT_EQ(logged(4), 0xFFFFFFE9u);
  EXPECT_EQ(logged(5), kStackTop - 0x68);
  EXPECT_EQ(core_->exceptions_taken(), 2u);
  EXPECT_EQ(chip_.nvic().current_exception(), 0u);
}

TEST_F(EmulatedCoreTest, EntryWithTheStackFourBytesOffAlignsTheFrameAndSaysSoInXpsr) {
  load(2);
  run_to_done();
  const uint32_t sp = result(0);
  ASSERT_EQ(sp % 8, 4u);
  EXPECT_EQ(logged(3), 17u);
  EXPECT_EQ(logged(4), 0xFFFFFFF9u);        // thread, basic frame
  EXPECT_EQ(logged(5), (sp - 0x20) & ~7u);  // frame on an 8-byte boundary
  EXPECT_NE(logged(7) & (1u << 9), 0u);     // stacked xPSR says it realigned
  EXPECT_NE(logged(7) & (1u << 24), 0u);    // and holds the Thumb bit
  EXPECT_EQ(result(1), sp);                 // the return undid the realignment
}

TEST_F(EmulatedCoreTest, AMoreUrgentInterruptPreemptsAHandlerAndReturnsIntoIt) {
  load(4);
  run_to_done();
  EXPECT_EQ(logged(8), 16u);            // IRQ 0 ran ...
  EXPECT_EQ(logged(9), 0xFFFFFFF1u);    // ... entered from handler mode, basic frame
  EXPECT_EQ(logged(10) & 0x1FFu, 17u);  // ... on top of IRQ 1's frame
  EXPECT_EQ(logged(12), 1u);            // while IRQ 1 had started, not finished
  EXPECT_EQ(logged(11), 2u);            // and IRQ 1 went on to its end
  EXPECT_EQ(logged(13), 0xFFFFFFF9u);   // with its own EXC_RETURN intact
  EXPECT_EQ(core_->exceptions_taken(16), 1u);
  EXPECT_EQ(core_->exceptions_taken(17), 1u);
}

TEST_F(EmulatedCoreTest, InstructionsMoveTimeAndWaitForInterruptJumpsToTheNextEvent) {
  load(3);
  vchip::Cycles timed_at = 0;
  uint64_t instructions_at_timed = 0;
  std::string error;
  ASSERT_TRUE(core_->on_function_entry(
      "timed",
      [&] {
        timed_at = chip_.now();
        instructions_at_timed = core_->instructions();
      },
      error));
  // IRQ 1 comes 5 ms in, long after the loop: the core must wait, not spin.
  const vchip::Cycles raise_at = 750'000;
  vchip::Event raise("raise IRQ 1", [this] { chip_.nvic().set_pending_exception(17, true); });
  chip_.events().schedule_at(raise, raise_at);
  run_to_done();
  // 100000 passes of subs + bne, and the few instructions around them; at one
  // instruction per core clock and two core clocks per MCK cycle.
  EXPECT_GE(instructions_at_timed, 200'000u);
  EXPECT_LE(instructions_at_timed, 200'020u);
  EXPECT_NEAR(static_cast<double>(timed_at), instructions_at_timed / 2.0, 2.0);
  // Woken by the interrupt: done() right after it, with few instructions in between.
  EXPECT_GE(done_at_, raise_at);
  EXPECT_LE(done_at_, raise_at + 100);
  EXPECT_LE(instructions_at_done_ - instructions_at_timed, 40u);
}

// The poll of program 5 with and without idle skipping: the pass that sees PA0 high, and
// everything counted up to it, is the same; only the skipping run charges passes in bulk.
struct PollRun {
  vchip::Cycles seen_at = 0;
  uint64_t instructions = 0;
  uint64_t skipped = 0;
  uint64_t accesses = 0;
};

PollRun run_poll(bool skip, bool thread_quantum = false) {
  vchip::Same70 chip;
  chip.costs().skip_idle_polls = skip;
  chip.costs().thread_access_cycles = 200;
  emucore::CoreConfig config = emucore::same70_core();
  config.thread_access_quantum = thread_quantum;
  std::string error;
  auto image = emucore::ElfImage::load(std::string(EMUCORE_TEST_IMAGES) + "/program_5.elf", error);
  EXPECT_TRUE(image) << error;
  if (!image) return {};
  auto core = EmulatedCore::create(chip, std::move(*image), config, false, error);
  EXPECT_NE(core, nullptr) << error;
  if (!core) return {};
  PollRun result;
  EXPECT_TRUE(core->on_function_entry(
      "done",
      [&] {
        if (result.seen_at == 0) {
          result.seen_at = chip.now();
          result.instructions = core->instructions();
        }
      },
      error));
  // Another event ticks meanwhile: the skip stops at each event and starts again.
  vchip::Event tick("tick", [] {});
  chip.events().schedule_at(tick, 40'000);
  chip.pio('A').drive(0, false);  // low (it has a pull-up) until the event
  vchip::Event rise("PA0 high", [&chip] { chip.pio('A').drive(0, true); });
  chip.events().schedule_at(rise, 100'003);
  while (result.seen_at == 0 && chip.now() < 1'000'000) {
    EXPECT_EQ(core->run_until(chip.now() + 30'000), EmulatedCore::State::Paused)
        << core->stop_message();
  }
  result.skipped = core->skipped_polls();
  result.accesses = core->peripheral_accesses();
  return result;
}

TEST(EmulatedCoreIdleSkipping, AChargedPollSeesThePinAtTheSameTimeAndCountAsThePolledOne) {
  const PollRun polled = run_poll(false);
  const PollRun skipped = run_poll(true);
  ASSERT_GE(polled.seen_at, 100'003u);
  EXPECT_LE(polled.seen_at, 100'010u);
  EXPECT_EQ(skipped.seen_at, polled.seen_at);
  EXPECT_EQ(skipped.instructions, polled.instructions);
  EXPECT_EQ(polled.skipped, 0u);
  EXPECT_GT(skipped.skipped, 60'000u);  // of about 66000 passes of three instructions
}

// With the host build's thread quantum a pass of program 5 (one read of PIOA_PDSR and
// two instructions) costs 200 MCK cycles plus its instructions: about 500 passes up to
// the rise at 100003 rather than 66000, and the pass after the rise still sees it
// within one pass.  With skipping on as well, the outcome is the same.
TEST(EmulatedCoreThreadQuantum, AThreadLevelReadCostsTheHostBuildsQuantum) {
  const PollRun quantum = run_poll(false, true);
  ASSERT_GE(quantum.seen_at, 100'003u);
  EXPECT_LE(quantum.seen_at, 100'003u + 202u);
  EXPECT_GE(quantum.accesses, 100'003u / 202u);
  EXPECT_LE(quantum.accesses, 100'003u / 200u + 5u);
  const PollRun both = run_poll(true, true);
  EXPECT_EQ(both.seen_at, quantum.seen_at);
  EXPECT_EQ(both.instructions, quantum.instructions);
}

struct FaultCase {
  unsigned program;
  const char* expected;
  const char* function;
  const char* also = "";
};

class Faults : public EmulatedCoreTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, StopTheRunWithWhatHappenedWhereAndTheRegisters) {
  const FaultCase& c = GetParam();
  const std::string message = stop_message_of(c.program);
  EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  EXPECT_NE(message.find(c.function), std::string::npos) << message;
  EXPECT_NE(message.find(c.also), std::string::npos) << message;
  EXPECT_NE(message.find("registers:"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Faults,
    ::testing::Values(
        FaultCase{10, "undefined instruction", "(reset+0x"},
        FaultCase{11, "bad address: read of 4 byte(s) at 0x30000000", "(reset+0x"},
        FaultCase{12, "floating-point instruction at PC 0x", "before CPACR"},
        FaultCase{13, "stack overflow", "below the stack region 0x2045FC00"},
        FaultCase{14, "holds 0x00000000, which is no Thumb code address", "SUPC_Handler (IRQ 0)"},
        FaultCase{15, "CCR.IC switches the instruction cache on without ICIALLU", "(reset+0x"},
        FaultCase{16, "CCR.DC switches the data cache on", "(reset+0x"},
        // Accesses that must be aligned, each in a function of its own, at results + 2
        // (results + 1 for the halfword one).
        FaultCase{20, "unaligned access: LDRD at PC 0x", "(ldrd_case) with r0 = 0x20400002"},
        FaultCase{21, "unaligned access: STRD at PC 0x", "(strd_case) with r0 = 0x20400002"},
        FaultCase{22, "unaligned access: LDM at PC 0x", "(ldm_case) with r0 = 0x20400002"},
        FaultCase{23, "unaligned access: STMDB at PC 0x", "(stmdb_case) with r0 = 0x20400002"},
        FaultCase{24, "unaligned access: LDREX at PC 0x", "(ldrex_case) with r0 = 0x20400002"},
        FaultCase{25, "unaligned access: STREX at PC 0x", "(strex_case) with r0 = 0x20400002"},
        FaultCase{26, "unaligned access: LDREXH at PC 0x", "(ldrexh_case) with r1 = 0x20400001",
                  "not halfword-aligned"},
        FaultCase{27, "unaligned access: VLDR at PC 0x", "(vldr_case) with r0 = 0x20400002"},
        FaultCase{28, "unaligned access: VSTR at PC 0x", "(vstr_case) with r0 = 0x20400002"},
        FaultCase{29, "unaligned access: VLDM at PC 0x", "(vldm_case) with r0 = 0x20400002",
                  "usage fault, UNALIGNED"},
        // SP written with a value the chip's SP cannot hold, before PUSH and VPUSH.
        FaultCase{30, "unaligned stack pointer: SP = 0x2045FFFA", "(push_after_mov_sp+0x4)"},
        FaultCase{31, "unaligned stack pointer: SP = 0x2045FFFE", "(vpush_after_add_sp)"},
        // A handler that never returns: the default handler's loop, a branch to itself.
        FaultCase{33, "SUPC_Handler (IRQ 0), exception 16, is caught in an endless loop at PC",
                  "(dummy_handler)", "vector at 0x00400040 holds 0x"},
        FaultCase{34, "SUPC_Handler (IRQ 0), exception 16, is caught in an endless loop at PC",
                  "(fault_loop)"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
      return "program_" + std::to_string(info.param.program);
    });

TEST_F(EmulatedCoreTest, AlignedAccessesAndOneWhoseConditionFailsRunThrough) {
  load(32);
  run_to_done();
  // done() is a branch to itself at thread level, where interrupts can still do the
  // work: no fault, the run goes on.
  EXPECT_EQ(core_->run_until(chip_.now() + 100'000), EmulatedCore::State::Paused)
      << core_->stop_message();
}

// The emulator hands an unaligned device access to the models as aligned parts; only
// with the (costly) check on does the run stop at it.
TEST_F(EmulatedCoreTest, AnUnalignedPeripheralReadPassesUnlessDeviceAlignmentIsChecked) {
  load(35);
  run_to_done();
}

struct DeviceCase {
  unsigned program;
  const char* expected;
};

class DeviceAlignment : public EmulatedCoreTest,
                        public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceAlignment, StopsTheRunAtTheUnalignedAccess) {
  emucore::CoreConfig config = emucore::same70_core();
  config.check_device_alignment = true;
  load(GetParam().program, config);
  ASSERT_EQ(core_->run_until(1'000'000), EmulatedCore::State::Stopped);
  const std::string& message = core_->stop_message();
  EXPECT_NE(message.find(GetParam().expected), std::string::npos) << message;
  EXPECT_NE(message.find("the Cortex-M7 takes a usage fault, UNALIGNED"), std::string::npos)
      << message;
  EXPECT_NE(message.find("(reset+0x"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DeviceAlignment,
    ::testing::Values(DeviceCase{35, "unaligned device access: read of 4 bytes at 0x400E0E3A"},
                      DeviceCase{36, "unaligned device access: write of 2 bytes at 0x400E0E33"}),
    [](const ::testing::TestParamInfo<DeviceCase>& info) {
      return "program_" + std::to_string(info.param.program);
    });

TEST(ElfImage, RefusesWhatIsNoArmExecutableWithAReason) {
  std::string error;
  EXPECT_FALSE(emucore::ElfImage::load("/nonexistent/image.elf", error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  // A host program is an ELF file, but not one for an Arm core.
  EXPECT_FALSE(emucore::ElfImage::load("/proc/self/exe", error));
  EXPECT_NE(error.find("not a 32-bit little-endian ELF file"), std::string::npos) << error;
}

}  // namespace
