/*
 * Wires a simulated converter, an EEPROM and an LED to one chip, and lets a scenario change them
 * while it runs. The constructor makes the connections, then applies the settings that can take
 * the EEPROM off the bus or attach an in-process host. Faults go into the chip's event queue at
 * board times, while signal texts are parsed and passed to the converter at once.
 */
#include "tavrin_board.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace vboards {

namespace {

constexpr unsigned kConversionStartChannel = 0;  // PWM0 channel 0, output PWML0

// A finite number filling all of `text`.
bool parse_number(std::string_view text, double& value) {
  if (text.empty()) return false;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "1.25V"; from_chars also accepts "inf" and "nan",
  // which isfinite turns away.
  return status == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

}  // namespace

TavrinBoard::TavrinBoard(const TavrinSettings& settings)
    : settings_(settings),
      converter_(chip_, settings.converter),
      eeprom_(chip_, chip_.twihs0(), settings.eeprom),
      led_(chip_.pwm(1)) {
  converter_.connect_spi(chip_.qspi());
  converter_.connect_conversion_start(chip_.pwm(0), kConversionStartChannel);
  if (!settings_.eeprom_on_bus) eeprom_.remove_from_bus();
  chip_.afec0().set_chip_temperature_celsius(settings_.chip_temperature_C);
  if (settings_.in_process_host) attach_link(std::make_unique<vchip::InProcessHost>());
}

TavrinBoard::~TavrinBoard() = default;

void TavrinBoard::schedule_eeprom_refusal(double at_s, uint8_t address, unsigned times) {
  auto event = std::make_unique<vchip::Event>("EEPROM refuses a data byte", [this, address, times] {
    eeprom_.refuse_data_byte_at(address, times);
  });
  // A time already past is raised to the present, so the refusal is then due now.
  chip_.events().schedule_at(*event, std::max(chip_.now(), chip_.cycles_from_seconds(at_s)));
  // The queue was given a reference to the event, so the board keeps the object; moving the
  // pointer leaves its address unchanged.
  timed_.push_back(std::move(event));
}

void TavrinBoard::schedule_converter_dma_error(double at_s, bool on_write) {
  auto event = std::make_unique<vchip::Event>(
      "converter DMA bus error", [this, on_write] { chip_.xdmac().inject_bus_error(1, on_write); });
  chip_.events().schedule_at(*event, std::max(chip_.now(), chip_.cycles_from_seconds(at_s)));
  timed_.push_back(std::move(event));
}

void TavrinBoard::attach_link(std::unique_ptr<vchip::HostLink> link) {
  vchip::replace_link(link_, host_, std::move(link), chip_, chip_.uart0(),
                      settings_.host_link_baud);
}

void TavrinBoard::set_chip_temperature_celsius(double celsius) {
  settings_.chip_temperature_C = celsius;
  chip_.afec0().set_chip_temperature_celsius(celsius);
}

// Returns false with `error` set when the channel or text is refused here, before the converter is
// touched.
bool TavrinBoard::set_signal(unsigned channel, std::string_view text, std::string& error) {
  if (channel >= vparts::Xadc6::kChannels) {
    error = "converter channel " + std::to_string(channel) + " does not exist (0..5)";
    return false;
  }
  const size_t colon = text.find(':');
  const std::string_view kind = text.substr(0, colon);
  // Without a colon, npos + 1 would wrap to 0 and make the whole text the rest.
  const std::string_view rest = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  const std::string shown = "'" + std::string(text) + "'";
  if (kind == "const") {
    double volts = 0;
    if (!parse_number(rest, volts)) {
      error = shown + ": const needs a voltage, as in const:1.25";
      return false;
    }
    converter_.set_constant(channel, volts);
    return true;
  }
  if (kind == "sine") {
    const size_t second = rest.find(':');
    double amplitude = 0, frequency = 0;
    // For "sine:2.5:50" the rest is "2.5:50", split at index 3 into 2.5 V and 50 Hz. A negative
    // amplitude passes, a negative frequency does not.
    if (second == std::string_view::npos || !parse_number(rest.substr(0, second), amplitude) ||
        !parse_number(rest.substr(second + 1), frequency) || frequency < 0) {
      error = shown +
              ": sine needs an amplitude in volts and a frequency in hertz, as in "
              "sine:2.5:50";
      return false;
    }
    converter_.set_sine(channel, amplitude, frequency);
    return true;
  }
  if (kind == "file") {
    if (rest.empty()) {
      error = shown + ": file needs a path, as in file:signal.txt";
      return false;
    }
    // Only the first colon was split off, so a path may itself contain colons.
    return converter_.set_samples_from_file(channel, std::string(rest), kFileSampleRateHz, &error);
  }
  error = shown + ": a signal is const:V, sine:AMP:HZ or file:PATH";
  return false;
}

}  // namespace vboards
