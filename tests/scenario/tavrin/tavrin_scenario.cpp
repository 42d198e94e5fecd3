/*
 * Boots the firmware image on a virtual board and records what it does for a test to examine. boot
 * hooks callbacks into the host link, converter and I2C bus, then creates the runner; as
 * run_until_s advances the image, they fill the frame, sample and transfer records. The queries
 * read those records and the LED history without advancing time. boot must come first, since it
 * creates the board they use.
 */
#include "tavrin_scenario.h"

#include <algorithm>
#include <cmath>

#include "host_binding.h"
#include "main.h"

extern "C" void Reset_Handler();

namespace tavrin_scenario {

TavrinScenario::~TavrinScenario() {
  runner_.reset();  // ends the firmware's thread while its chip still exists
  if (board_) platform_host::unbind();
}

void TavrinScenario::boot(const vboards::TavrinSettings& settings) {
  board_ = std::make_unique<vboards::TavrinBoard>(settings);
  vboards::TavrinBoard& b = *board_;
  b.host()->on_byte([this](uint8_t byte, vchip::Cycles at) {
    byte_cycles_.push_back(at);
    // Keeps two frames of byte times, enough to date both when one byte completes two: with 184
    // times held, they start at indices 0 and 92.
    if (byte_cycles_.size() > 2 * jointlink::kFrameBytes) byte_cycles_.erase(byte_cycles_.begin());
    const auto found = decoder_.push(byte);
    for (size_t k = 0; k < found.size(); ++k) {
      // Frame k of n starts (n - k) frames before the end of this byte.
      const size_t first = byte_cycles_.size() - (found.size() - k) * jointlink::kFrameBytes;
      const vchip::Cycles end = k + 1 == found.size() ? at : byte_cycles_[first + 91];
      frames.push_back({found[k], byte_cycles_[first], end});
    }
  });
  b.converter().on_readout([this](const vparts::Xadc6::Readout& readout) {
    if (readout.conversion == 0) return;
    ConverterSamples samples{readout.sample_cycles, readout.first_word_cycles, {}};
    // Shifting left by 2 puts the 14-bit code's sign in bit 15: 0x3FFF becomes 0xFFFC, which is
    // -4.
    for (unsigned ch = 0; ch < 6; ++ch)
      samples.samples[ch] = static_cast<int16_t>(static_cast<uint16_t>(readout.words[ch] << 2));
    conversions.push_back(samples);
  });
  b.chip().twihs0().on_transfer([this](const vchip::I2cTransfer& t) { transfers_.push_back(t); });
  // The callbacks are in place and the chip is bound before the runner exists, so the firmware
  // cannot run ahead of either.
  platform_host::bind(b.chip());
  runner_ = std::make_unique<vchip::FirmwareRunner>(b.chip(), [] { Reset_Handler(); });
}

void TavrinScenario::run_until_s(double seconds) {
  const auto state = runner_->run_until(chip().cycles_from_seconds(seconds));
  ASSERT_EQ(state, vchip::FirmwareRunner::State::Paused) << runner_->stop_message();
  board_->host()->take_received();  // decoded as they came; keeps a long run's memory flat
}

void TavrinScenario::send_packet(uint16_t id, jointlink::Value value) {
  const auto bytes = jointlink::encode_packet({id, value});
  send_bytes({bytes.begin(), bytes.end()});
}

void TavrinScenario::send_bytes(const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(board_->host()->send(bytes), bytes.size());
}

int16_t TavrinScenario::sample_of_volts(double volts) {
  // 5 V gives 4096 and so 16384; 10 V gives 8192, clamped to 8191 and so 32764.
  const long code = std::clamp(std::lround(volts / 10.0 * 8192.0), -8192L, 8191L);
  return static_cast<int16_t>(code * 4);
}

double TavrinScenario::run_until_programmed(double step_s, double limit_s) {
  while (now_s() < limit_s) {
    run_until_s(now_s() + step_s);
    // A fatal assertion only returns from run_until_s, so this loop has to stop itself.
    if (::testing::Test::HasFatalFailure()) return -1.0;
    if (g_eeprom_write_not_done == 0) return now_s();
  }
  return -1.0;
}

std::vector<TavrinScenario::Span> TavrinScenario::led_spans(const vparts::LedColour& colour) const {
  std::vector<Span> spans;
  const auto& history = board_->led().history();
  for (size_t i = 0; i < history.size(); ++i) {
    if (!(history[i].colour == colour)) continue;
    const double to = i + 1 < history.size() ? seconds(history[i + 1].time_cycles) : now_s();
    spans.push_back({seconds(history[i].time_cycles), to});
  }
  return spans;
}

std::vector<std::pair<uint8_t, uint8_t>> TavrinScenario::eeprom_writes() const {
  std::vector<std::pair<uint8_t, uint8_t>> writes;
  for (const vchip::I2cTransfer& t : transfers_) {
    if (t.read || t.not_acknowledged || t.device != 0x50 || t.written.size() < 2) continue;
    // Byte 0 is the start address; later addresses wrap at 8 bits, so data from 0xFF continues at
    // 0x00.
    for (size_t i = 1; i < t.written.size(); ++i)
      writes.emplace_back(static_cast<uint8_t>(t.written[0] + i - 1), t.written[i]);
  }
  return writes;
}

double TavrinScenario::seconds_at_scheduler_ns(uint64_t ns) const {
  // Converted to double before subtracting, so a time already past gives a negative lead instead
  // of an unsigned wrap.
  const double ahead_s =
      (static_cast<double>(ns) - static_cast<double>(chip().gmac().timer_total_ns())) * 1e-9;
  return now_s() + ahead_s;
}

double TavrinScenario::last_eeprom_write_end_s() const {
  double end_s = 0;
  for (const vchip::I2cTransfer& t : transfers_)
    if (!t.read && !t.not_acknowledged && t.written.size() >= 2) end_s = seconds(t.end_cycles);
  return end_s;
}

}  // namespace tavrin_scenario
