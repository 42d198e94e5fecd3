// The virtual tavrin board: a SAM E70 wired to the joint-sensor board's parts.
//
// Parts and wiring (conventions in sim/boards/README.md):
// - the six-channel 14-bit converter (vparts::Xadc6) on the QSPI (QCS PA11, QIO1 PA12,
//   QSCK PA14), its conversion started by the rising edge of PWML0 of PWM0 channel 0 (PA1);
//   each channel has a signal: a constant, a sine or samples replayed from a file (volts,
//   +-10 V full scale);
// - the 256-byte I2C EEPROM (vparts::Eeprom24) at 0x50 on TWIHS0 (TWD0 PA3, TWCK0 PA4), with
//   its write-cycle NACKs; it can be left off the bus and keep its contents in a file;
// - the chip's temperature, read by the on-chip ADC's channel 11;
// - the RGB LED on PWM1;
// - the host link on UART0 (in-process by default; a pseudo-terminal or TCP port instead).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eeprom24.h"
#include "host_link.h"
#include "led.h"
#include "same70.h"
#include "xadc6.h"

namespace vboards {

struct TavrinSettings {
  uint64_t seed = 1;  // the board has no random source yet; kept so that runs name one
  vparts::Xadc6Settings converter;
  vparts::Eeprom24Settings eeprom;
  bool eeprom_on_bus = true;
  double chip_temperature_C = 27.0;
  double host_link_baud = 468750.0;
  bool in_process_host = true;  // false: no host until attach_link()
};

class TavrinBoard {
 public:
  // Rate at which a file signal's samples follow each other: one per conversion.
  static constexpr double kFileSampleRateHz = 25000.0;

  explicit TavrinBoard(const TavrinSettings& settings = {});
  ~TavrinBoard();
  TavrinBoard(const TavrinBoard&) = delete;
  TavrinBoard& operator=(const TavrinBoard&) = delete;

  vchip::Same70& chip() { return chip_; }
  const TavrinSettings& settings() const { return settings_; }
  vparts::Xadc6& converter() { return converter_; }
  vparts::Eeprom24& eeprom() { return eeprom_; }
  vparts::RgbLed& led() { return led_; }
  // The in-process host, or null when the link is another kind.
  vchip::InProcessHost* host() { return host_; }
  // Replaces the host link (a pseudo-terminal or TCP link for a person or jointctl).
  void attach_link(std::unique_ptr<vchip::HostLink> link);

  void set_chip_temperature_celsius(double celsius);
  // A channel's signal from its text: "const:V", "sine:AMP:HZ" (volts, hertz) or
  // "file:PATH" (one voltage per line, replayed at kFileSampleRateHz in a loop).  On bad
  // text returns false with a message in `error`, and the channel keeps its signal.
  bool set_signal(unsigned channel, std::string_view text, std::string& error);

  // From board time `at_s` (now if that has passed), the EEPROM refuses the data byte for
  // `address` in the next `times` transfers that bring one (a device failing part-way
  // through a record).
  void schedule_eeprom_refusal(double at_s, uint8_t address, unsigned times);
  // At board time `at_s`, the converter's receive DMA (XDMAC channel 1, from the QSPI)
  // meets a bus error at its next transfer, on the write to memory (`on_write`) or the
  // read of the QSPI: the exchange ends in an interrupt without its end-of-block flag.
  void schedule_converter_dma_error(double at_s, bool on_write);

 private:
  TavrinSettings settings_;
  vchip::Same70 chip_;
  vparts::Xadc6 converter_;
  vparts::Eeprom24 eeprom_;
  vparts::RgbLed led_;
  std::unique_ptr<vchip::HostLink> link_;
  vchip::InProcessHost* host_ = nullptr;
  std::vector<std::unique_ptr<vchip::Event>> timed_;
};

}  // namespace vboards
