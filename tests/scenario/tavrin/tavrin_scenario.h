// The tavrin image booted on its virtual board, driven and watched from outside: the host
// link's frames as a host decodes them, packets sent as a host sends them, the converter's
// read-outs, the EEPROM bus and the LED.  Firmware state lives in globals, so every test
// case runs in a process of its own (ctest runs them one by one).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "calibration_record.h"
#include "firmware_runner.h"
#include "jointlink/frame_decoder.h"
#include "jointlink/wire_format.h"
#include "tavrin_board.h"

namespace tavrin_scenario {

// A frame as the host received it, with the board times of its first and last byte.
struct TimedFrame {
  jointlink::Frame points;
  vchip::Cycles first_byte_cycles;
  vchip::Cycles last_byte_cycles;
};

// One conversion's six samples as the firmware turns the converter's words into samples.
struct ConverterSamples {
  vchip::Cycles sample_cycles;
  vchip::Cycles first_word_cycles;
  int16_t samples[6];
};

class TavrinScenario : public ::testing::Test {
 protected:
  ~TavrinScenario() override;

  // Builds the board with these settings and starts the image from reset.
  void boot(const vboards::TavrinSettings& settings = {});
  // Runs the image until board time `seconds`; the run must not stop.
  void run_until_s(double seconds);
  double now_s() const { return chip().seconds_from_cycles(chip().now()); }
  double seconds(vchip::Cycles cycles) const { return chip().seconds_from_cycles(cycles); }
  // The board time at which the scheduler's clock (the GMAC timer) read `ns`, in the past
  // or the future, from its count now and its rate of one nanosecond per nanosecond.
  double seconds_at_scheduler_ns(uint64_t ns) const;
  vchip::Same70& chip() const { return board_->chip(); }
  vboards::TavrinBoard& board() { return *board_; }

  // Puts host packets on the line now.
  void send_packet(uint16_t id, jointlink::Value value);
  void send_bytes(const std::vector<uint8_t>& bytes);

  // The sample a channel's input of `volts` becomes: the converter's 14-bit code of it
  // (10 V full scale, 8192 codes) shifted into the top of a 16-bit word.
  static int16_t sample_of_volts(double volts);
  // Runs in steps of `step_s` until the firmware's programming flag reads 0; returns the
  // board time at which it was first seen at 0, or a negative value if not by `limit_s`.
  double run_until_programmed(double step_s, double limit_s);
  // The colour spans of the LED (colour, from, to) with that colour, in time order.
  struct Span {
    double from_s, to_s;
  };
  std::vector<Span> led_spans(const vparts::LedColour& colour) const;
  // Acknowledged EEPROM writes seen on the bus: (address, byte).
  std::vector<std::pair<uint8_t, uint8_t>> eeprom_writes() const;
  // Board time at which the last acknowledged EEPROM write ended (0: none yet).
  double last_eeprom_write_end_s() const;
  // Every transfer to the EEPROM's address, acknowledged or not.
  const std::vector<vchip::I2cTransfer>& eeprom_transfers() const { return transfers_; }

  std::vector<TimedFrame> frames;
  std::vector<ConverterSamples> conversions;  // every read-out of the converter

 private:
  std::unique_ptr<vboards::TavrinBoard> board_;
  std::unique_ptr<vchip::FirmwareRunner> runner_;
  jointlink::FrameDecoder decoder_;
  std::vector<vchip::Cycles> byte_cycles_;  // the last 184 bytes' times
  std::vector<vchip::I2cTransfer> transfers_;
};

constexpr vparts::LedColour kCyan{0, 255, 200};
// The LED shows a new colour from the next start of its PWM period (MCK / 1024 / 256), so
// the edges of a lit slot are seen up to one period late.
constexpr double kLedPeriod_s = 1024.0 * 256.0 / 150e6;
constexpr vparts::LedColour kPurple{75, 0, 255};

}  // namespace tavrin_scenario
