// The joint-sensor board as far as e70_xadc sees it: the virtual SAM E70 with the
// six-channel converter on the QSPI, its conversion started by PWML0 of PWM0 channel 0.
#pragma once

#include <cmath>

#include "board_fixture.h"
#include "e70_xadc.h"
#include "xadc6.h"
#include "xadc_test_hooks.h"

namespace xadc_test {

class XadcBoard : public vchip_test::Same70Test {
 protected:
  static constexpr uint32_t kPeripheralHz = 150000000;
  static constexpr uint32_t kAdcHz = 25000;

  XadcBoard() : converter(chip) {
    converter.connect_spi(chip.qspi());
    converter.connect_conversion_start(chip.pwm(0), 0);
    converter.on_readout([this](const vparts::Xadc6::Readout& r) { last_readout = r; });
  }
  ~XadcBoard() override { g_xadc_test_after_exchange = nullptr; }

  // The joint board's start-up of the module: 25 kHz, then the first exchange.
  void start_js() {
    e70_xadc_js_init(kPeripheralHz, kAdcHz);
    e70_xadc_trigger_xdmac_read_js();
  }
  // The converter's input that becomes the sample `sample` (a multiple of 4).
  double volts_for_sample(int sample) const {
    return sample / 4 * converter.settings().full_scale_volts / vparts::Xadc6::kCodeLimit;
  }
  static int16_t sample_of(uint16_t word) { return static_cast<int16_t>(word << 2); }

  vparts::Xadc6 converter;
  vparts::Xadc6::Readout last_readout;
};

}  // namespace xadc_test
