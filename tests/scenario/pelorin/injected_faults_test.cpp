// The firmware's reaction to the faults vboard can inject beyond the power stage's own
// trips: re-arm lines that do not follow (each wait of the re-arm sequence running out),
// and a host link that loses bytes (framing errors, overruns, a host at the wrong baud).
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "pelorin_scenario.h"

namespace pelorin_scenario {
namespace {

using vboards::Injection;
using vboards::InjectionKind;

class InjectedFaults : public PelorinScenario {
 protected:
  // Runs `span_s` and returns every distinct value the current command took, in order.
  std::vector<float> command_values_during(double span_s) {
    std::vector<float> values{s_motorCurrentCmd};
    const double end = now_s() + span_s;
    while (now_s() < end) {
      run_until_s(now_s() + 50e-6);
      if (s_motorCurrentCmd != values.back()) values.push_back(s_motorCurrentCmd);
    }
    return values;
  }
};

class RearmWait : public InjectedFaults, public ::testing::WithParamInterface<unsigned> {};

// Wait n of the re-arm sequence runs out: the attempt fails, the pins are put back (PA5 an
// input again, port A protected; PD19 goes back to the watchdog toggling, which keeps
// changing it) so that the next fault is seen, and the next
// attempt a second later, with the line following again, re-arms the drive.  A failed
// attempt is not counted.
TEST_P(RearmWait, RunsOutAndTheAttemptIsRetriedASecondLater) {
  start_driving(1.0f);
  run_for_ms(50);
  const double at = now_s();
  board().schedule({InjectionKind::kPhaseOvercurrent, at});
  ASSERT_TRUE(run_until([] { return g_isControllerEngaged == 0; }, 1.2e-3, 5e-6));
  Injection stuck{InjectionKind::kRearmWaitRunsOut, now_s()};
  stuck.count = GetParam();
  stuck.until_s = at + 1.6;
  board().schedule(stuck);

  // The attempt about 1 s after the fault fails.
  run_until_s(at + 1.3);
  EXPECT_EQ(g_isControllerEngaged, 0) << "re-armed although the line did not follow";
  EXPECT_TRUE(board().power_stage().latched());
  EXPECT_FALSE(chip().pio('A').output_enabled(5)) << "PA5 left an output";
  EXPECT_TRUE(chip().pio('A').write_protected()) << "port A left unprotected";

  // The next, with the line freed, succeeds.
  ASSERT_TRUE(run_until([] { return g_isControllerEngaged != 0; }, 1.0, 100e-6));
  EXPECT_GT(now_s() - at, 2.0);
  EXPECT_LT(now_s() - at, 2.02);
  EXPECT_FALSE(board().power_stage().latched());
  EXPECT_EQ(board().power_stage().counts().latch_trips, 1u);
  run_for_ms(20);
  EXPECT_NEAR(board().sample().iq_A, 1.0, 0.3);
}

INSTANTIATE_TEST_SUITE_P(EachWait, RearmWait, ::testing::Values(1u, 2u, 3u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "Wait" + std::to_string(info.param);
                         });

struct LinkFault {
  const char* name;
  InjectionKind kind;
};

void PrintTo(const LinkFault& fault, std::ostream* out) { *out << fault.name; }

class LostHostBytes : public InjectedFaults, public ::testing::WithParamInterface<LinkFault> {};

// Three bytes of a command packet are lost on the line: that packet is lost (its rest
// fails the checksum and is dropped byte by byte), the next one is taken.
TEST_P(LostHostBytes, TheDamagedPacketIsLostAndTheNextIsTaken) {
  start_driving(0.5f);
  run_for_ms(5);
  Injection fault{GetParam().kind, now_s()};
  fault.count = 3;
  board().schedule(fault);
  send(kCurrentCommandId, 1.5f);
  send(kCurrentCommandId, 2.5f);
  const std::vector<float> values = command_values_during(12e-3);
  EXPECT_EQ(values, (std::vector<float>{0.5f, 2.5f}));
  const vchip::Uart& uart = chip().uart0();
  EXPECT_EQ(GetParam().kind == InjectionKind::kOverruns ? uart.overruns() : uart.framing_errors(),
            3u);
}

const LinkFault kLinkFaults[] = {{"FramingErrors", InjectionKind::kFramingErrors},
                                 {"Overruns", InjectionKind::kOverruns}};

INSTANTIATE_TEST_SUITE_P(EachLoss, LostHostBytes, ::testing::ValuesIn(kLinkFaults),
                         [](const ::testing::TestParamInfo<LinkFault>& info) {
                           return std::string(info.param.name);
                         });

// A host at a quarter of the rate: every byte it sends meanwhile is a framing error and
// is lost; once it is back at 468750 baud its packets are taken again.
TEST_F(InjectedFaults, AHostAtTheWrongBaudRateLosesWhatItSendsAndIsHeardAgainAfter) {
  start_driving(0.5f);
  run_for_ms(5);
  Injection wrong{InjectionKind::kHostBaud, now_s()};
  wrong.baud = 115200;
  wrong.until_s = now_s() + 5e-3;
  board().schedule(wrong);
  run_for_ms(0.1);
  send(kCurrentCommandId, 1.5f);
  std::vector<float> values = command_values_during(6e-3);
  EXPECT_EQ(values, (std::vector<float>{0.5f}));
  EXPECT_EQ(chip().uart0().framing_errors(), 8u);
  send(kCurrentCommandId, 2.5f);
  values = command_values_during(6e-3);
  EXPECT_EQ(values, (std::vector<float>{0.5f, 2.5f}));
}

// The read-out's DMA held for 60 us, so it has not finished by the next PWM interrupt:
// that period starts no read-out (one XDMAC interrupt fewer than PWM interrupts), the loop
// runs once more on the previous samples, and the drive carries on.
TEST_F(InjectedFaults, AReadOutNotFinishedByTheNextPeriodIsSkippedOnce) {
  start_driving(1.0f);
  run_for_ms(5);
  run_until_next_entry(kPwm0Irq);
  const uint64_t pwm_before = handler_entries(kPwm0Irq);
  const uint64_t xdmac_before = handler_entries(kXdmacIrq);
  Injection late{InjectionKind::kReadoutLate, now_s()};
  late.until_s = now_s() + 60e-6;
  board().schedule(late);
  run_for_ms(2);
  const uint64_t periods = handler_entries(kPwm0Irq) - pwm_before;
  const uint64_t readouts = handler_entries(kXdmacIrq) - xdmac_before;
  EXPECT_GE(periods, 49u);
  EXPECT_EQ(readouts + 1, periods);
  EXPECT_FALSE(board().power_stage().latched());
  EXPECT_NEAR(board().sample().iq_A, 1.0, 0.3);
}

class ReadoutDmaError : public InjectedFaults, public ::testing::WithParamInterface<bool> {};

// The read-out's receive DMA meets a bus error (on its read of the QSPI or its write to
// memory): the XDMAC interrupt comes without its end-of-block flag and its handler never
// returns, requesting red again and again.  From then on only what outranks it runs: the
// PWM interrupt, which starts no read-out and keeps toggling the watchdog line (the stage
// stays armed), with the loop on the last samples.  The timed level (frames, the LED
// update, so the red request never shows) and the 5 kHz loop no longer run; board time
// goes on, so a run of any length ends.
TEST_P(ReadoutDmaError, TheXdmacHandlerStopsForGoodAndOnlyWhatOutranksItRuns) {
  start();
  run_until_engaged();
  run_for_ms(5);
  const uint64_t readouts_before = chip().xdmac().blocks_completed(1);
  Injection fault{InjectionKind::kReadoutDmaError, now_s()};
  fault.on_write = GetParam();
  board().schedule(fault);
  run_for_ms(0.1);  // the next read-out meets it
  EXPECT_LE(chip().xdmac().blocks_completed(1), readouts_before + 1);
  ASSERT_TRUE(chip().nvic().active_exception(16 + kXdmacIrq)) << "the XDMAC handler returned";
  ASSERT_FALSE(chip().xdmac().channel_busy(1));

  const uint64_t readouts = chip().xdmac().blocks_completed(1);
  const uint64_t xdmac = handler_entries(kXdmacIrq);
  const uint64_t pwm = handler_entries(kPwm0Irq);
  const uint64_t gmac = handler_entries(kGmacIrq);
  const uint64_t tc4 = handler_entries(kTc4Irq);
  const size_t frames_seen = frames().size();
  const size_t led_changes = board().led().history().size();
  const double at = now_s();
  run_for_ms(120);
  EXPECT_NEAR(now_s() - at, 0.120, 1e-6);
  EXPECT_TRUE(chip().nvic().active_exception(16 + kXdmacIrq));
  EXPECT_EQ(handler_entries(kXdmacIrq), xdmac);
  EXPECT_EQ(chip().xdmac().blocks_completed(1), readouts) << "a read-out started again";
  EXPECT_NEAR(static_cast<double>(handler_entries(kPwm0Irq) - pwm), 3000.0, 2.0);
  EXPECT_FALSE(board().power_stage().latched()) << "the watchdog line stopped";
  EXPECT_EQ(handler_entries(kGmacIrq), gmac);
  EXPECT_EQ(handler_entries(kTc4Irq), tc4);
  EXPECT_LE(frames().size(), frames_seen + 1);  // one already on the line may finish
  EXPECT_EQ(board().led().history().size(), led_changes);
}

INSTANTIATE_TEST_SUITE_P(EachAccess, ReadoutDmaError, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnTheWrite" : "OnTheRead");
                         });

// The scheduler's ticks: the start times of the timed groups (GMAC handler entries) from
// the one just entered, over `span_s`, as gaps between consecutive starts.
class SchedulerTicks : public InjectedFaults {
 protected:
  static constexpr unsigned kWdtIrq = 4;
  std::vector<double> gaps_after(double first_start_s, double span_s) {
    std::vector<double> gaps;
    double previous = first_start_s;
    const double end = now_s() + span_s;
    while (now_s() < end) {
      const double start = run_until_next_entry(kGmacIrq, 0.02);
      gaps.push_back(start - previous);
      previous = start;
    }
    return gaps;
  }
  // Whether `gaps` is 1 ms slots with one long gap of about `long_s` (within `tolerance_s`)
  // followed by the way back to the grid (a gap of about `back_s`).
  ::testing::AssertionResult one_long_gap(const std::vector<double>& gaps, double long_s,
                                          double tolerance_s, double back_s) {
    size_t at = gaps.size();
    for (size_t k = 0; k < gaps.size(); ++k) {
      if (gaps[k] > 1.5e-3) {
        if (at != gaps.size()) return ::testing::AssertionFailure() << "two long gaps";
        at = k;
      }
    }
    if (at == gaps.size()) return ::testing::AssertionFailure() << "no long gap";
    if (std::fabs(gaps[at] - long_s) > tolerance_s)
      return ::testing::AssertionFailure() << "long gap " << gaps[at] * 1e3 << " ms";
    if (at + 1 >= gaps.size() || std::fabs(gaps[at + 1] - back_s) > 0.1e-3)
      return ::testing::AssertionFailure() << "no way back to the grid after the long gap";
    for (size_t k = 0; k < gaps.size(); ++k) {
      if (k == at || k == at + 1) continue;
      if (std::fabs(gaps[k] - 1e-3) > 0.1e-3)
        return ::testing::AssertionFailure() << "gap " << k << " is " << gaps[k] * 1e3 << " ms";
    }
    return ::testing::AssertionSuccess();
  }
};

// A lost tick stops the timed level until the watchdog's interrupt restarts it (at the
// watchdog clock's next count, at most 3.9 ms after the last restart): that group runs,
// re-arms the comparison, and the next comes at the next millisecond slot; the drive
// was never touched.
TEST_F(SchedulerTicks, ALostTickIsRestartedByTheWatchdog) {
  start_driving(1.0f);
  run_for_ms(20);
  const double entered = run_until_next_entry(kGmacIrq);
  const uint64_t watchdog_before = handler_entries(kWdtIrq);
  board().schedule({InjectionKind::kTickLost, now_s()});
  const std::vector<double> gaps = gaps_after(entered, 15e-3);
  const auto long_gap = std::find_if(gaps.begin(), gaps.end(), [](double g) { return g > 1.5e-3; });
  ASSERT_NE(long_gap, gaps.end());
  EXPECT_GT(*long_gap, 2e-3);
  EXPECT_LT(*long_gap, 3.95e-3);
  // From the restarted group back to the grid: what was left of that millisecond.
  const double back = 1e-3 - std::fmod(*long_gap, 1e-3);
  EXPECT_TRUE(one_long_gap(gaps, *long_gap, 1e-9, back));
  EXPECT_EQ(handler_entries(kWdtIrq), watchdog_before + 1);
  EXPECT_EQ(chip().gmac().lost_matches(), 1u);
  EXPECT_NE(g_isControllerEngaged, 0);
  EXPECT_NEAR(board().sample().iq_A, 1.0, 0.3);
}

// A tick 2.5 ms late: that group starts 3.5 ms after the one before, the slots that passed
// meanwhile are dropped, and the next group comes at the next millisecond slot (0.5 ms
// on); no group runs twice for one slot.
TEST_F(SchedulerTicks, ALateTickDropsTheSlotsThatPassedAndTheGridResumes) {
  start_driving(1.0f);
  run_for_ms(20);
  const double entered = run_until_next_entry(kGmacIrq);
  Injection late{InjectionKind::kTickLate, now_s()};
  late.until_s = now_s() + 2.5e-3;
  board().schedule(late);
  EXPECT_TRUE(one_long_gap(gaps_after(entered, 12e-3), 3.5e-3, 0.1e-3, 0.5e-3));
  EXPECT_NE(g_isControllerEngaged, 0);
}

// A timed group that overruns its period: the host link's receive DMA held for 2.8 ms, so
// the group that exchanges its buffers (the second after the hold starts) waits in its
// busy loop until the hold ends, 1.8 ms after it began.  The
// next group starts as soon as it returns (its comparison was armed before it ran), the
// slots that passed meanwhile are dropped, the grid resumes, and the longest group time
// reports the overrun; the current loop pre-empts the timed level and never notices.
TEST_F(SchedulerTicks, AGroupThatOverrunsItsPeriodIsFollowedAtOnceAndTheGridResumes) {
  start_driving(1.0f);
  run_for_ms(20);
  const float longest_before = e70_sched_get_max_exec_time_sec();
  const double entered = run_until_next_entry(kGmacIrq);
  constexpr double kHold_s = 2.8e-3;
  Injection held{InjectionKind::kHostReceiveDmaHeld, now_s()};
  held.until_s = now_s() + kHold_s;
  board().schedule(held);
  const std::vector<double> gaps = gaps_after(entered, 12e-3);
  EXPECT_TRUE(one_long_gap(gaps, kHold_s - 1e-3, 0.02e-3, 0.2e-3));
  EXPECT_LT(longest_before, 0.1e-3f);
  EXPECT_NEAR(e70_sched_get_max_exec_time_sec(), kHold_s - 1e-3, 0.02e-3);
  EXPECT_NE(g_isControllerEngaged, 0);
  EXPECT_NEAR(board().sample().iq_A, 1.0, 0.3);
}

// The angle sensor failing from power-up.  The image's start-up ignores every sensor
// status and goes on with whatever angle it read (0 if the read stopped early); the
// drive is set up and engages all the same.
enum class ReadAngle { kTrue, kNothing };

struct SensorFault {
  const char* name;
  std::optional<Injection> injection;  // none: a healthy sensor, the reference
  ReadAngle angle;
  int zero_after;  // the sensor's zero position after start-up; -1: the true angle
};

void PrintTo(const SensorFault& fault, std::ostream* out) { *out << fault.name; }

Injection sensor_fault(vparts::As5047pFault fault) {
  Injection injection{InjectionKind::kAngleSensor, 0.0};
  injection.sensor_fault = fault;
  return injection;
}

const SensorFault kSensorFaults[] = {
    {"Healthy", std::nullopt, ReadAngle::kTrue, -1},
    // All ones on the line: every answer carries the error flag, nothing is executed.
    {"Dead", sensor_fault(vparts::As5047pFault::kDead), ReadAngle::kNothing, 0},
    // The flag ends each read and write at its command frame.  A write stopped there
    // leaves the sensor waiting for its data frame, so the next command frame is taken
    // as data: the read of ANGLECOM (0xFFFF) after the first ZPOSL write command writes
    // ZPOSL 0x3F.
    {"ErrorFlag", sensor_fault(vparts::As5047pFault::kErrorFlag), ReadAngle::kNothing, 0x3F},
    // The zero written first is the one the sensor already has; the angle read is true.
    {"WritesLost", sensor_fault(vparts::As5047pFault::kWritesLost), ReadAngle::kTrue, 0},
    {"UsartStalled", Injection{InjectionKind::kAngleUsartStalled, 0.0}, ReadAngle::kNothing, 0},
};

class AngleSensorAtStartUp : public InjectedFaults,
                             public ::testing::WithParamInterface<SensorFault> {};

TEST_P(AngleSensorAtStartUp, StartUpIgnoresTheStatusAndGoesOnWithTheAngleItRead) {
  const SensorFault& fault = GetParam();
  start();
  const uint16_t true_angle = board().angle_sensor().measured_angle_raw();
  ASSERT_EQ(board().angle_sensor().zero_position(), 0u);
  if (fault.injection) board().schedule(*fault.injection);
  ASSERT_TRUE(run_until([&] { return handler_entries(kPwm0Irq) > 0; }, 1.0, 100e-6))
      << "start-up did not go on to the drive";
  ASSERT_TRUE(run_until([] { return g_isControllerEngaged != 0; }, 0.1, 100e-6));
  const int angle = fault.angle == ReadAngle::kTrue ? true_angle : 0;
  constexpr int kCommutationZeroAngle = 9471;  // the image's configured zero
  EXPECT_EQ(g_commutationZeroAngleOffset, (angle - kCommutationZeroAngle) / 4);
  EXPECT_EQ(board().angle_sensor().zero_position(),
            fault.zero_after < 0 ? true_angle : fault.zero_after);
  EXPECT_EQ(console_text(), "");  // this image reports nothing about the sensor
  EXPECT_FALSE(board().power_stage().latched());
}

INSTANTIATE_TEST_SUITE_P(EachFault, AngleSensorAtStartUp, ::testing::ValuesIn(kSensorFaults),
                         [](const ::testing::TestParamInfo<SensorFault>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace pelorin_scenario
