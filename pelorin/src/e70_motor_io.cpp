/*
 * Passes values between the serial link, the table io_data and the motor core. Received packets
 * overwrite slots by id; the update then writes measurements over ids 0-7 and hands ids 8-14 to
 * the motor core, so a host value acts at the next update, not on arrival. Sending pushes table
 * slots into the transmit buffer and starts the DMA.
 */
#include "e70_motor_io.h"

#include <math.h>

#include "e70_afec.h"
#include "e70_mc.h"
#include "e70_qdc.h"
#include "e70_scheduler.h"

e70_serial_io_data_t io_data[IO_DATA_SIZE];

namespace {

constexpr uint16_t kFirstCommandId = 8;
constexpr uint16_t kLastCommandId = 14;
constexpr uint16_t kLastId = IO_DATA_SIZE - 1;
constexpr float kAmperesPerCount = 0.0100708008f;

uint32_t s_rejectedCommands = 0;  // timed level only

void set_output(uint16_t id, float value, uint32_t timestamp) {
  io_data[id].value.fval = value;
  io_data[id].timestamp = timestamp;
}

bool is_command(uint16_t id) { return id >= kFirstCommandId && id <= kLastCommandId; }

}  // namespace

void e70_motor_io_init(void) {
  for (uint16_t i = 0; i < IO_DATA_SIZE; ++i) io_data[i].id = i;
}

void e70_motor_io_update_data(void) {
  const uint32_t t = (uint32_t)(e70_sched_get_timestamp_ns() / 1000u);
  set_output(0, (float)t, t);
  set_output(1, (float)e70_qdc_get_count_16(), t);
  for (uint8_t k = 0; k < 3; ++k) {
    // A sample below its offset counts as positive current: 100 counts under gives about 1.007 A.
    set_output(2 + k, (e70_mc_get_adc_offset_ch(k) - (float)e70_mc_get_latest_adc_ch(k)) *
                          kAmperesPerCount, t);
  }
  set_output(5, e70_mc_get_Iq() * 1000.0f, t);
  set_output(6, e70_afec_0_get_polyfit(6), t);
  set_output(7, e70_afec_0_get_polyfit(11), t);
  // These slots start at zero and are applied as they stand, so command and gains are 0 until
  // something writes them.
  e70_mc_set_current_command(io_data[8].value.fval);
  e70_mc_set_Ki_Id(io_data[9].value.fval);
  e70_mc_set_Kp_Id(io_data[10].value.fval);
  e70_mc_set_Ki_Iq(io_data[11].value.fval);
  e70_mc_set_Kp_Iq(io_data[12].value.fval);
  e70_mc_set_Kffd(io_data[13].value.fval);
  e70_mc_set_Kffq(io_data[14].value.fval);
}

void e70_motor_io_send_serial_data(void) {
  // The slot that rides along with ids 0-7; stepping from 8 to 19, it needs 12 frames to echo them
  // all.
  static uint16_t s_j = 8;
  // A frame skipped for a busy DMA leaves s_j alone, so no slot loses its turn.
  if (!e70_io_uart_is_xdmac_serial_tx_done()) return;
  for (uint16_t i = 0; i <= 7; ++i) {
    io_data[i].id = i;
    e70_io_uart_push_data_point_to_tx_buffer(&io_data[i]);
  }
  e70_io_uart_push_data_point_to_tx_buffer(&io_data[s_j]);
  s_j += 1;
  if (s_j > kLastId) s_j = 8;
  e70_io_uart_trigger_xdmac_tx();
}

void e70_motor_io_receive_serial_data(void) {
  e70_serial_io_data_t serial_rx_data = {};
  while (e70_io_uart_pop_rx_packet(&serial_rx_data) == 0) {
    const uint16_t id = serial_rx_data.id;
    if (id > kLastId) continue;
    // A non-finite command or gain would stay in the current loop's integrators for
    // good; such a value never reaches the motor core.
    if (is_command(id) && !isfinite(serial_rx_data.value.fval)) {
      ++s_rejectedCommands;
      continue;
    }
    serial_rx_data.timestamp = 0;  // the parser does not set it
    io_data[id] = serial_rx_data;
  }
  e70_io_uart_dma_rx_update();
}

uint32_t e70_motor_io_get_rejected_command_count(void) { return s_rejectedCommands; }
