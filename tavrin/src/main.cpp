// tavrin start-up: clocks, ports, interrupts, host link, LED, EEPROM, on-chip ADC, external
// converter, then the scheduler with the five-group timed table; the main loop refreshes
// the data points 0..7 for ever.
#include "main.h"

#include <stddef.h>

#include "e70_afec.h"
#include "e70_eeprom.h"
#include "e70_js_eeprom.h"
#include "e70_led.h"
#include "e70_scheduler.h"
#include "e70_serial_io_uart.h"
#include "e70_xadc.h"
#include "ioport.h"
#include "sysclk.h"
#include "tavrin_interrupts.h"

e70_serial_io_data_t io_data[IO_DATA_SIZE];
uint8_t g_eeprom_write_not_done = 1;

namespace {

constexpr TASKPTR kStart = e70_sched_start_time_update;
constexpr TASKPTR kAfec = e70_afec_0_update;
constexpr TASKPTR kLed = e70_led_color_blink_update;
constexpr TASKPTR kRestart = e70_sched_watchdog_restart;
constexpr TASKPTR kMax = e70_sched_max_exec_time_update;

// Five groups, one per 1 ms scheduler period: the table repeats every 5 ms.
constexpr size_t kTimedTaskEntries = 37;
// clang-format off
const TASKPTR kTimedTasks[] = {
    kStart, kAfec, kLed, send_serial_data, kRestart, kMax, NULL,
    kStart, kAfec, kLed, receive_serial_data, kRestart, kMax, NULL,
    kStart, kAfec, kLed, receive_serial_data, kRestart, kMax, NULL,
    kStart, kAfec, kLed, receive_serial_data, kRestart, kMax, NULL,
    kStart, kAfec, write_all_eeprom, kLed, receive_serial_data, kRestart, kMax, NULL,
    NULL};
// clang-format on
static_assert(sizeof(kTimedTasks) / sizeof(kTimedTasks[0]) == kTimedTaskEntries,
              "five groups of 6, 6, 6, 6 and 7 tasks, each closed by a null, and the end");

void refresh_data_points(void) {
  io_data[TAVRIN_ID_TIMESTAMP].timestamp = static_cast<uint32_t>(e70_sched_get_timestamp_ns());
  io_data[TAVRIN_ID_TIMESTAMP].value.fval = static_cast<float>(e70_sched_get_timestamp_ns());
  for (uint8_t ch = 0; ch < TAVRIN_XADC_CHANNELS; ++ch)
    io_data[TAVRIN_ID_FIRST_CHANNEL + ch].value.fval = e70_xadc_get_raw_average(ch);
  io_data[TAVRIN_ID_TIMESTAMP_AFTER].value.fval = static_cast<float>(e70_sched_get_timestamp_ns());
}

}  // namespace

void send_serial_data(void) {
  // Id of the rotating ninth point of the next frame; advances only when a frame goes out.
  static uint16_t s_j = TAVRIN_FIRST_ROTATING_ID;
  if (!e70_io_uart_is_xdmac_serial_tx_done()) return;
  for (uint16_t i = 0; i <= TAVRIN_ID_TIMESTAMP_AFTER; ++i) {
    io_data[i].id = i;
    e70_io_uart_push_data_point_to_tx_buffer(&io_data[i]);
  }
  e70_io_uart_push_data_point_to_tx_buffer(&io_data[s_j]);
  ++s_j;
  if (s_j > TAVRIN_LAST_ROTATING_ID) s_j = TAVRIN_FIRST_ROTATING_ID;
  e70_io_uart_trigger_xdmac_tx();
}

void receive_serial_data(void) {
  // Packets carry no timestamp: a point taken from the host is stored with timestamp 0.
  e70_serial_io_data_t point = {};
  while (e70_io_uart_pop_rx_packet(&point) == 0) {
    if (point.id < IO_DATA_SIZE) io_data[point.id] = point;
  }
  e70_io_uart_dma_rx_update();
}

void write_all_eeprom(void) {
  if (g_eeprom_write_not_done != 0) {
    g_eeprom_write_not_done = e70_eeprom_write_struct(
        reinterpret_cast<uint8_t*>(&e70_eeprom_write_data), E70_JS_EEPROM_SIZE);
  } else {
    e70_led_purple_blinker_on();
  }
}

int main(void) {
  TASKPTR timed_tasks[kTimedTaskEntries];
  for (size_t i = 0; i < kTimedTaskEntries; ++i) timed_tasks[i] = kTimedTasks[i];
  TASKPTR main_level_tasks[2] = {NULL, NULL};

  sysclk_init();
  ioport_init();
  tavrin_interrupts_init();
  e70_io_uart_0_config();
  e70_io_uart_config_xdmac();
  e70_led_pwm_init();
  e70_eeprom_init();
  // The record as built carries no valid checksum (the delivered one has 0); compute it
  // before programming starts so that what is written always validates.  The other fields
  // stay as built.
  e70_eeprom_create_checksum(reinterpret_cast<uint8_t*>(&e70_eeprom_write_data), E70_JS_EEPROM_SIZE,
                             E70_JS_EEPROM_CHECKSUM_OFFSET);

  // Only the internal temperature channel is converted; this build uses no result of it.
  e70_afec_0_init();
  e70_afec_0_set_resolution(TAVRIN_AFEC_RESOLUTION_BITS);
  e70_afec_0_enable_channel(TAVRIN_AFEC_TEMPERATURE_CHANNEL, 0, 0);
  e70_afec_0_update();

  // No filter and no calibration: the filtered values are the latest samples.
  e70_xadc_js_init(TAVRIN_PERIPHERAL_HZ, TAVRIN_XADC_HZ);
  e70_xadc_trigger_xdmac_read_js();

  e70_sched_set_tasks(timed_tasks);
  e70_sched_set_main_level_tasks(main_level_tasks);
  e70_sched_init();
  e70_sched_watchdog_init();
  // Runs the first timed group at once.
  e70_sched_trigger_gmac_irq();

  for (;;) {
    refresh_data_points();
    e70_sched_main_level();
    e70_led_cyan_blinker_on();
  }
}
