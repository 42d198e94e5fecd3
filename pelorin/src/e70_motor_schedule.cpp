#include "e70_motor_schedule.h"

#include "e70_afec.h"
#include "e70_led.h"
#include "e70_mc.h"
#include "e70_motor_io.h"
#include "e70_scheduler.h"

namespace {

// One group per 1-ms period, each closed by a null entry; a second null ends the table.
// Group 1 sends a frame, group 2 takes the host's packets; both update the table.
TASKPTR tasks[19] = {
    e70_sched_start_time_update, e70_afec_0_update,           e70_mc_error_line_update,
    e70_led_color_blink_update,  e70_motor_io_update_data,    e70_motor_io_send_serial_data,
    e70_sched_watchdog_restart,  e70_sched_max_exec_time_update, nullptr,
    e70_sched_start_time_update, e70_afec_0_update,           e70_mc_error_line_update,
    e70_led_color_blink_update,  e70_motor_io_receive_serial_data, e70_motor_io_update_data,
    e70_sched_watchdog_restart,  e70_sched_max_exec_time_update, nullptr,
    nullptr};

// The main level runs nothing through the scheduler.
TASKPTR ml_tasks[2] = {nullptr, nullptr};

}  // namespace

void e70_motor_schedule_init(void) {
  e70_sched_set_tasks(tasks);
  e70_sched_set_main_level_tasks(ml_tasks);
}
