/*
 * Writes pin changes, PWM0 periods and host link bytes as text lines to one stream, each starting
 * with a cycle count. The constructor hangs observers on the chip that write as events arrive,
 * while link bytes are recorded only when the owner calls link_byte. The observers capture this,
 * so the recorder must stay in place while the chip can still call them.
 */
#include "board_record.h"

#include <cstdio>

namespace vboards {

BoardRecorder::BoardRecorder(vchip::Same70& chip, std::ostream& out,
                             std::initializer_list<unsigned> pwm0_channels)
    : chip_(chip), out_(out) {
  for (char port = 'A'; port <= 'E'; ++port) {
    chip_.pio(port).on_change([this, port](uint32_t changed, uint32_t levels) {
      // Fits the longest line: 20 digits of cycles, two 8-digit masks and the fixed text make 46
      // characters.
      char line[64];
      std::snprintf(line, sizeof line, "%llu pins %c %08X %08X\n",
                    static_cast<unsigned long long>(chip_.now()), port, changed, levels);
      out_ << line;
    });
  }
  for (unsigned channel : pwm0_channels) {
    chip_.pwm(0).on_period(channel, [this](const vchip::Pwm::Period& period) {
      char line[96];
      std::snprintf(line, sizeof line, "%llu pwm0 %u %llu %llu\n",
                    static_cast<unsigned long long>(period.start_cycles), period.channel,
                    static_cast<unsigned long long>(period.period_cycles),
                    static_cast<unsigned long long>(period.pwmh_high_cycles));
      out_ << line;
    });
  }
}

void BoardRecorder::link_byte(uint8_t byte, vchip::Cycles at) {
  char line[40];
  std::snprintf(line, sizeof line, "%llu link %02X\n", static_cast<unsigned long long>(at), byte);
  out_ << line;
}

}  // namespace vboards
