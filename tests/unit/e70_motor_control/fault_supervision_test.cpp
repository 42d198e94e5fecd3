// Drive-fault supervision on the pelorin configuration, with the real scheduler clock and
// port-flag latches on the virtual SAM E70, a small model of the power stage's protection
// on the pins, and the LED blinkers recorded.
//
// The stage: a fault input pulled low trips it, and it then holds the error line PA5 low.
// It re-arms on a rising edge of PD19 while the firmware drives PA5 high and no fault input
// is low; it then lets PA5 go (the pull-up makes it read high).
#include <gtest/gtest.h>

#include <vector>

#include "drive_fixture.h"
#include "e70_mc.h"
#include "e70_pio.h"
#include "e70_scheduler.h"
#include "led_recorder.h"

namespace {

using mc_test::g_blinkers;

// PIO register offsets and the pins of the protection.
constexpr uint32_t kPer = 0x00, kOer = 0x10, kOdr = 0x14, kCodr = 0x34, kPuer = 0x64, kPpddr = 0x90,
                   kAimer = 0xB0, kEsr = 0xC0, kFellsr = 0xD0, kWpmr = 0xE4;
constexpr uint32_t kProtectOn = 0x50494F01u;
constexpr unsigned kErrorLine = 5;      // PA5
constexpr unsigned kBatteryPos = 8;     // PA8
constexpr unsigned kBatteryNeg = 7;     // PC7
constexpr unsigned kMotorCurrent = 25;  // PD25
constexpr unsigned kRearmLine = 19;     // PD19

class FaultSupervision : public mc_test::PelorinDrive {
 protected:
  FaultSupervision() {
    e70_sched_init();
    // As the start-up leaves them: fault inputs with pull-ups and falling-edge detection,
    // the error line an input with falling-edge detection, PD19 a low output, port A
    // protected.
    set_up_input('A', kErrorLine, false);
    set_up_input('A', kBatteryPos, true);
    set_up_input('C', kBatteryNeg, true);
    set_up_input('D', kMotorCurrent, true);
    chip.pio('D').write(kCodr, 1u << kRearmLine, 4);
    chip.pio('D').write(kOer, 1u << kRearmLine, 4);
    chip.pio('A').write(kWpmr, kProtectOn, 4);
    for (uint32_t (*get)(void) :
         {e70_pio_get_persistent_pioa_isr_flags, e70_pio_get_persistent_pioc_isr_flags,
          e70_pio_get_persistent_piod_isr_flags})
      get();
    e70_pio_clear_persistent_pioa_flags(0xFFFFFFFFu);
    e70_pio_clear_persistent_pioc_flags(0xFFFFFFFFu);
    e70_pio_clear_persistent_piod_flags(0xFFFFFFFFu);
    chip.pio('D').on_change([this](uint32_t changed, uint32_t levels) {
      if (!(changed & (1u << kRearmLine)) || !(levels & (1u << kRearmLine))) return;
      rearm_edges_s.push_back(now_seconds());
      vchip::Pio& a = chip.pio('A');
      const bool firmware_drives_error_line_high =
          a.output_enabled(kErrorLine) && a.output_data(kErrorLine);
      if (tripped && firmware_drives_error_line_high && no_fault_input_low()) {
        tripped = false;
        a.release(kErrorLine);
      }
    });
    g_isControllerEngaged = true;
  }

  void set_up_input(char port, unsigned pin, bool pull_up) {
    vchip::Pio& p = chip.pio(port);
    const uint32_t mask = 1u << pin;
    for (uint32_t offset : {kPer, kOdr, kPpddr, kAimer, kFellsr, kEsr}) p.write(offset, mask, 4);
    if (pull_up) p.write(kPuer, mask, 4);
  }

  bool no_fault_input_low() {
    return chip.pio('A').level(kBatteryPos) && chip.pio('C').level(kBatteryNeg) &&
           chip.pio('D').level(kMotorCurrent);
  }

  // A fault input goes low (its edge is latched), the stage trips and holds PA5 low; the
  // input comes back after `held_ms` (0: at once, a pulse).
  void fault(char port, unsigned pin, double held_ms = 0) {
    chip.pio(port).drive(pin, false);
    trip();
    if (held_ms > 0) supervise_ms(held_ms);
    chip.pio(port).release(pin);
  }
  void trip() {
    tripped = true;
    chip.pio('A').drive(kErrorLine, false);
  }

  // The timed task, once per 1 ms scheduler period.
  void supervise_ms(double milliseconds) {
    for (int period = 0; period < static_cast<int>(milliseconds); ++period) {
      e70_mc_error_line_update();
      run_for_ms(1);
    }
  }

  bool tripped = false;
  std::vector<double> rearm_edges_s;  // times of PD19's rising edges
};

TEST_F(FaultSupervision, HealthyLineClearsTheBlinkersOncePerNewSecond) {
  supervise_ms(2500);
  EXPECT_EQ(g_blinkers.red.off_calls, 2);  // at seconds 1 and 2
  EXPECT_EQ(g_blinkers.orange.off_calls, 2);
  EXPECT_EQ(g_blinkers.yellow.off_calls, 2);
  EXPECT_EQ(g_blinkers.white.off_calls, 2);
  EXPECT_EQ(g_blinkers.lit(), "");
  EXPECT_TRUE(g_isControllerEngaged);
}

TEST_F(FaultSupervision, MotorCurrentFaultShowsRedAndIsRearmedAboutOneSecondLater) {
  supervise_ms(10);
  const double dropped_s = now_seconds();
  fault('D', kMotorCurrent);
  supervise_ms(1);
  EXPECT_FALSE(g_isControllerEngaged);
  EXPECT_EQ(g_blinkers.lit(), "red");
  supervise_ms(995);
  EXPECT_TRUE(rearm_edges_s.empty());  // not before the second is up
  supervise_ms(10);
  ASSERT_EQ(rearm_edges_s.size(), 1u);
  EXPECT_NEAR(rearm_edges_s[0] - dropped_s, 1.002, 0.002);
  EXPECT_TRUE(g_isControllerEngaged);
  EXPECT_FALSE(tripped);
  // Port A is protected again and PA5 an input.
  EXPECT_TRUE(chip.pio('A').write_protected());
  EXPECT_FALSE(chip.pio('A').output_enabled(kErrorLine));
  // Healthy again: the colours go at the next new second.
  supervise_ms(1000);
  EXPECT_EQ(g_blinkers.lit(), "");
}

TEST_F(FaultSupervision, DropWithoutALatchedCauseShowsWhite) {
  supervise_ms(5);
  trip();
  supervise_ms(2);
  EXPECT_EQ(g_blinkers.lit(), "white");
  EXPECT_FALSE(g_isControllerEngaged);
}

TEST_F(FaultSupervision, TheThirdOverloadKeepsTheDriveOff) {
  for (int overload = 1; overload <= 2; ++overload) {
    fault('A', kBatteryPos);
    supervise_ms(1100);
    EXPECT_TRUE(g_isControllerEngaged) << overload;
    EXPECT_EQ(rearm_edges_s.size(), static_cast<size_t>(overload));
  }
  fault('A', kBatteryPos);
  supervise_ms(5000);
  EXPECT_FALSE(g_isControllerEngaged);
  EXPECT_TRUE(tripped);
  EXPECT_EQ(rearm_edges_s.size(), 2u);  // no third attempt
  EXPECT_EQ(g_blinkers.lit(), "orange");
}

TEST_F(FaultSupervision, PersistingFaultIsRetriedEverySecondWithoutTouchingAPin) {
  supervise_ms(3);
  chip.pio('C').drive(kBatteryNeg, false);  // held low
  trip();
  std::vector<double> error_line_changes;
  chip.pio('A').on_change([&](uint32_t changed, uint32_t) {
    if (changed & (1u << kErrorLine)) error_line_changes.push_back(now_seconds());
  });
  supervise_ms(3500);
  EXPECT_TRUE(rearm_edges_s.empty());
  EXPECT_TRUE(error_line_changes.empty());  // never driven high against the stage
  EXPECT_TRUE(chip.pio('A').write_protected());
  EXPECT_FALSE(g_isControllerEngaged);
  EXPECT_EQ(g_blinkers.lit(), "yellow");
  const double released_s = now_seconds();
  chip.pio('C').release(kBatteryNeg);
  supervise_ms(1100);
  ASSERT_EQ(rearm_edges_s.size(), 1u);  // at the next one-second attempt
  EXPECT_GT(rearm_edges_s[0], released_s);
  EXPECT_LT(rearm_edges_s[0] - released_s, 1.01);
  EXPECT_TRUE(g_isControllerEngaged);
  // Failed attempts do not count: two more overloads are still re-armed.
  for (int overload = 0; overload < 2; ++overload) {
    fault('D', kMotorCurrent);
    supervise_ms(1100);
  }
  EXPECT_EQ(rearm_edges_s.size(), 2u);
  EXPECT_FALSE(g_isControllerEngaged);
}

TEST_F(FaultSupervision, ColoursOfEveryCauseSeenAccumulate) {
  fault('A', kBatteryPos);
  supervise_ms(1100);
  ASSERT_TRUE(g_isControllerEngaged);
  supervise_ms(1000);  // healthy: cleared at the new second
  EXPECT_EQ(g_blinkers.lit(), "");
  fault('D', kMotorCurrent);
  supervise_ms(2);
  EXPECT_EQ(g_blinkers.lit(), "orange red");
}

TEST_F(FaultSupervision, RearmSequenceClearsTheLatchesAndLeavesThePinsAsFound) {
  fault('D', kMotorCurrent);
  EXPECT_EQ(e70_pio_get_persistent_piod_isr_flags() & 0x2000000u, 0x2000000u);
  EXPECT_EQ(e70_mc_reset_controller_fault(), 0);
  EXPECT_FALSE(tripped);
  EXPECT_EQ(e70_pio_get_persistent_piod_isr_flags() & 0x2000000u, 0u);
  EXPECT_FALSE(chip.pio('A').output_enabled(kErrorLine));
  EXPECT_TRUE(chip.pio('A').write_protected());
  EXPECT_TRUE(chip.pio('D').output_data(kRearmLine));
}

TEST_F(FaultSupervision, RearmWithAFaultInputLowTouchesNothing) {
  chip.pio('C').drive(kBatteryNeg, false);
  trip();
  EXPECT_EQ(e70_mc_reset_controller_fault(), 1);
  EXPECT_TRUE(chip.pio('A').write_protected());
  EXPECT_FALSE(chip.pio('A').output_enabled(kErrorLine));
  EXPECT_FALSE(chip.pio('D').output_data(kRearmLine));
  EXPECT_TRUE(rearm_edges_s.empty());
}

TEST_F(FaultSupervision, RearmLineThatDoesNotFollowEndsTheSequenceWithThePinsRestored) {
  // PD19 no longer an output: the pull-up holds it high, so the wait for low runs out.
  chip.pio('D').write(kOdr, 1u << kRearmLine, 4);
  fault('A', kBatteryPos);
  EXPECT_EQ(e70_mc_reset_controller_fault(), 1);
  EXPECT_FALSE(chip.pio('A').output_enabled(kErrorLine));  // PA5 released
  EXPECT_TRUE(chip.pio('A').write_protected());
  EXPECT_TRUE(chip.pio('D').output_data(kRearmLine));  // PD19 set high
  // The latches were not cleared: the cause is still there for the next attempt.
  EXPECT_EQ(e70_pio_get_persistent_pioa_isr_flags() & 0x100u, 0x100u);
  EXPECT_TRUE(tripped);
}

TEST_F(FaultSupervision, ErrorLineThatStaysLowAfterReleaseFailsTheAttempt) {
  // The stage holds PA5 low whatever happens (it never re-arms): the last wait fails.
  chip.pio('A').drive(kErrorLine, false);
  EXPECT_EQ(e70_mc_reset_controller_fault(), 1);
  EXPECT_FALSE(chip.pio('A').output_enabled(kErrorLine));
  EXPECT_TRUE(chip.pio('A').write_protected());
  EXPECT_TRUE(chip.pio('D').output_data(kRearmLine));
}

}  // namespace
