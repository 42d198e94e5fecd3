// pelorin start-up: clocks, pins, scheduler, interrupts, LED, encoder, timers, host link,
// current limits, angle sensor, on-chip ADC, PWM and the motor drive, in that order;
// then the main-level loop until the user switch reads pressed, and the log dump.
#include "main.h"

#include <stdio.h>

#include "AngleSensorDriver.h"
#include "board_init.h"
#include "chip.h"
#include "conf_board.h"
#include "e70_afec.h"
#include "e70_led.h"
#include "e70_mc.h"
#include "e70_motor_interrupts.h"
#include "e70_motor_io.h"
#include "e70_motor_schedule.h"
#include "e70_pio.h"
#include "e70_qdc.h"
#include "e70_scheduler.h"
#include "e70_serial_io_uart.h"
#include "nvic.h"
#include "pmc.h"
#include "pwm.h"
#include "sysclk.h"
#include "tc.h"
#include "usart.h"

// --- Application globals -------------------------------------------------------------
Bool g_isPreviousAdcReadDone = true;
// While this is false XDMAC_Handler sums samples into the offsets; it then sets this and
// g_isControllerEngaged together, so the loop is first engaged on averaged offsets.
Bool g_isA2dOffsetCalculated = false;
Bool g_isControllerEngaged = false;
int32_t g_encoderCnt = 0;
int16_t g_commutationZeroAngleOffset = 0;
uint16_t g_a2d_xdmac_rxtx_buffer[7];
// Tested before it is decremented: from 5, five low readings re-arm the deadline and the sixth
// declares the press.
uint32_t g_debounceCntr = 5;
Bool g_debouncingInEffect = false;
volatile Bool g_isKeyPressed = false;
fault_status_t g_faultStatus = NO_FAULT;
Bool g_recordingData = false;
motor_direction_t g_motorDir = MOTOR_DIRECTION_FORWARD;
motor_phase_t g_commtnPhsIndex = PHASE1;
uint16_t g_motorPwm = 0;

namespace {

constexpr uint32_t kPioWriteProtectOff = 0x50494F00u;
constexpr uint32_t kPioWriteProtectOn = 0x50494F01u;
constexpr uint32_t kDaccWriteProtectOff = 0x44414300u;
constexpr uint32_t kDaccWriteProtectOn = 0x44414301u;
constexpr uint32_t kIndexLineMask = 0x200u;  // PC9
constexpr unsigned kPck6 = 6;

bool switch_reads_released() { return (PIOC->PIO_PDSR & BOARD_PIN_MASK(SW_PUSH_BUTTON_GPIO)) != 0; }

}  // namespace

// Works from the pin's present level, so main level and the interrupts that call it share no
// stored state.
void toggle_watchdog_pin(void) {
  const uint32_t mask = BOARD_PIN_MASK(MOTOR_WDG_GPIO);
  if (PIOD->PIO_PDSR & mask) PIOD->PIO_CODR = mask;
  else PIOD->PIO_SODR = mask;
}

void enable_tc_programmable_clock(void) {
  pmc_switch_pck_to_mck(kPck6, PMC_PCK_PRES(1));
  pmc_enable_pck(kPck6);
  for (unsigned check = 0; check <= 4096; ++check) {
    if (PMC->PMC_SCSR & PMC_SCSR_PCK6) return;
  }
  iprintf("\nFailed to enable PCK clock!\n");
}

void config_free_running_timer(void) {
  pmc_enable_periph_clk(ID_TC9);
  pmc_enable_periph_clk(ID_TC10);
  // Low half: counts MCK/128 and wraps at 0xFFFF; TIOA rises at RC, clocking the high half.
  tc_init(TC3, 0, 0x00468003u);
  // TIOA has to fall at RA, 15 ticks before RC, because the high half needs a fresh rising edge at
  // each wrap; without the fall it would stop counting.
  TC3->TC_CHANNEL[0].TC_RA = 0xFFF0u;
  TC3->TC_CHANNEL[0].TC_RC = 0xFFFFu;
  // High half: counts the low half's wraps on XC1 = TIOA0.
  tc_init(TC3, 1, 0x8006u);
  tc_set_block_mode(TC3, TC_BMR_TC1XC1S_TIOA0);
  NVIC_EnableIRQ(TC9_IRQn);
  NVIC_EnableIRQ(TC10_IRQn);
  // High half first, so it is already counting when the low half reaches its first wrap.
  tc_start(TC3, 1);
  tc_start(TC3, 0);
}

void config_dacc(void) {
  pmc_enable_periph_clk(ID_DACC);
  pmc_enable_periph_clk(ID_PIOD);
  pmc_enable_periph_clk(ID_PIOA);
  PIOA->PIO_WPMR = kPioWriteProtectOff;
  PIOD->PIO_WPMR = kPioWriteProtectOff;
  PIOD->PIO_ODR = BOARD_PIN_MASK(PHASE_CURRENT_LIMIT_CNTRL);
  const uint32_t trigger = BOARD_PIN_MASK(DACC_TRIGGER_GPIO);
  PIOA->PIO_PER = trigger;
  PIOA->PIO_OER = trigger;
  PIOA->PIO_SODR = trigger;
  PIOD->PIO_WPMR = kPioWriteProtectOn;
  PIOA->PIO_WPMR = kPioWriteProtectOn;
  DACC->DACC_WPMR = kDaccWriteProtectOff;
  DACC->DACC_CR = DACC_CR_SWRST;
  DACC->DACC_MR = 0x0D000000u;
  DACC->DACC_TRIGR = 3u;
  DACC->DACC_CHER = DACC_CHER_CH1;
  DACC->DACC_ACR = 0xCu;
  DACC->DACC_WPMR = kDaccWriteProtectOn;
}

void set_motor_current_limit(void) {
  // The value goes in before the trigger pulse that converts it. The wait ends only on channel 1's
  // end of conversion, so config_dacc must have run.
  DACC->DACC_CDR[DACC_CHANNEL_MOTOR_CURRENT_LIMIT] = DACC_MOTOR_PHASE_CURRENT_LIMIT;
  const uint32_t trigger = BOARD_PIN_MASK(DACC_TRIGGER_GPIO);
  PIOA->PIO_CODR = trigger;
  PIOA->PIO_SODR = trigger;
  while (!(DACC->DACC_ISR & DACC_ISR_EOC1)) {
  }
}

void set_battery_current_limit(uint32_t currentLimit) {
  // currentLimit is a pin pattern, not a number of amperes: with a mask of 0b0110 and a limit of
  // 0b0011, bit 1 goes high, bit 2 goes low and bit 0 is ignored.
  const uint32_t high = currentLimit & BAT_CRNT_LIMIT_CNTRL_MASK;
  BAT_CRNT_LIMT_CNTRL_PORT->PIO_SODR = high;
  BAT_CRNT_LIMT_CNTRL_PORT->PIO_CODR = BAT_CRNT_LIMIT_CNTRL_MASK & ~high;
}

void config_usart_for_angsens(void) {
  pmc_enable_periph_clk(ID_USART2);
  usart_spi_opt_t options = {};
  options.baudrate = ANGLE_SENSOR_SPI_BAUDRATE;
  options.char_length = US_MR_CHRL_8_BIT;
  options.spi_mode = SPI_MODE_1;
  options.channel_mode = US_MR_CHMODE_NORMAL;
  if (usart_init_spi_master(USART2, &options, MASTER_CLOCK) != 0)
    iprintf("\n\rWARNING!. Usart2 configuration failed!\n\r");
  usart_enable_tx(USART2);
  usart_enable_rx(USART2);
}

void config_angle_sensor_chipselect_delay_timer(void) {
  pmc_enable_periph_clk(ID_TC5);
  tc_init(TC1, 2, TC_CMR_TCCLKS_TIMER_CLOCK2);
  tc_start(TC1, 2);
}

void set_angle_sensor_resolution(void) {
  uint16_t errFlag = 0;
  (void)angsens_read_error_flag(&errFlag);
  (void)angsens_set_abi_resolution(4096);
}

void config_pwm_channels(void) {
  pmc_enable_periph_clk(ID_PWM0);
  pwm_clock_t clocks = {};
  // At 50 MHz channel 0's 2000 counts last 40 us. A centre-aligned channel counts up and down
  // again, so it needs a period value of 1000 for the same 40 us.
  clocks.ul_clka = 50000000;
  clocks.ul_clkb = 0;
  clocks.ul_mck = MASTER_CLOCK;
  pwm_init(PWM0, &clocks);
  struct ChannelSetup {
    uint32_t mode, period, duty;
  };
  static const ChannelSetup kChannels[4] = {
      {0x0Bu, 2000, 2000},          // ADC conversion pulse, left-aligned
      {0x10Bu, PERIOD_VALUE, 0},    // phase A, centre-aligned
      {0x10Bu, PERIOD_VALUE, 0},    // phase B
      {0x10Bu, PERIOD_VALUE, 0}};   // phase C
  for (unsigned channel = 0; channel < 4; ++channel) {
    // With the channel stopped, period and duty can be written directly; on a running channel they
    // must go through the update registers.
    pwm_channel_disable(PWM0, channel);
    PWM0->PWM_CH_NUM[channel].PWM_CMR = kChannels[channel].mode;
    PWM0->PWM_CH_NUM[channel].PWM_CPRD = kChannels[channel].period;
    PWM0->PWM_CH_NUM[channel].PWM_CDTY = kChannels[channel].duty;
  }
  PWM0->PWM_ENA = 0xFu;  // all four together, so their counters run in step
}

void config_tc_quad_decoder(void) {
  pmc_enable_periph_clk(ID_TC6);
  pmc_enable_periph_clk(ID_TC7);
  TC2->TC_CHANNEL[0].TC_CCR = TC_CCR_CLKDIS;
  TC2->TC_CHANNEL[1].TC_CCR = TC_CCR_CLKDIS;
  TC2->TC_CHANNEL[0].TC_CMR = 0x505u;
  TC2->TC_CHANNEL[1].TC_CMR = 0x505u;
  TC2->TC_BMR = 0x1300u;
  TC2->TC_CHANNEL[0].TC_CCR = TC_CCR_CLKEN;
  TC2->TC_CHANNEL[1].TC_CCR = TC_CCR_CLKEN;
  // CLKEN only arms the channels; SYNC resets and starts them in the same instant, so the count
  // begins at 0 here.
  TC2->TC_BCR = TC_BCR_SYNC;
}

// Leaves the timer stopped: XDMAC_Handler starts it when the current offsets are ready, at the
// moment it engages the controller.
void config_velocity_position_loop_update_timer(void) {
  pmc_enable_periph_clk(ID_TC4);
  uint32_t divisor = 0;
  uint32_t clock_select = 0;
  tc_find_mck_divisor(VEL_POS_CTRL_LOOP_FREQ, MASTER_CLOCK, &divisor, &clock_select,
                      MASTER_CLOCK);
  tc_init(TC1, 1, clock_select | TC_CMR_CPCTRG);
  // Ticks per loop period; for example 150 MHz / 8 / 5 kHz = 3750. The RC compare also restarts
  // the count.
  tc_write_rc(TC1, 1, (MASTER_CLOCK / divisor) / VEL_POS_CTRL_LOOP_FREQ);
  NVIC_EnableIRQ(TC4_IRQn);
  tc_enable_interrupt(TC1, 1, TC_IER_CPCS);
}

void config_tc_capture_quadenc_pha_phb_time(void) {
  pmc_enable_periph_clk(ID_TC1);
  pmc_enable_periph_clk(ID_TC2);
  tc_init(TC0, 1, 0xF0001u);
  tc_init(TC0, 2, 0xF0001u);
  tc_start(TC0, 1);
  tc_start(TC0, 2);
  // Zeroes both capture counters at once. The speed estimate picks the latest edge across the two
  // channels and counts wraps from channel 1 alone, so they must stay in step.
  tc_sync_trigger(TC0);
}

static void config_fault_lines(void) {
  const uint32_t port_a = BOARD_PIN_MASK(MOTOR_DRIVE_ERROR_GPIO) |
                          BOARD_PIN_MASK(BATRY_CRNT_FAULT_POS_GPIO);
  const uint32_t pull_up_a = BOARD_PIN_MASK(BATRY_CRNT_FAULT_POS_GPIO);
  const uint32_t port_c = BOARD_PIN_MASK(BATRY_CRNT_FAULT_NEG_GPIO);
  const uint32_t port_d = BOARD_PIN_MASK(MOTOR_CRNT_FAULT_GPIO);
  struct FaultLines {
    Pio* pio;
    uint32_t lines;
    uint32_t pull_up;
  };
  const FaultLines ports[3] = {{PIOA, port_a, pull_up_a}, {PIOC, port_c, port_c},
                               {PIOD, port_d, port_d}};
  for (const FaultLines& port : ports) {
    port.pio->PIO_WPMR = kPioWriteProtectOff;
    port.pio->PIO_PER = port.lines;
    port.pio->PIO_ODR = port.lines;
    // The pull-down goes off first, since the PIO discards a pull-up request while the pull-down
    // is on.
    port.pio->PIO_PPDDR = port.lines;
    port.pio->PIO_PUER = port.pull_up;
    port.pio->PIO_AIMER = port.lines;
    port.pio->PIO_FELLSR = port.lines;
    port.pio->PIO_ESR = port.lines;
    port.pio->PIO_WPMR = kPioWriteProtectOn;
  }
}

static void discard_old_port_edges(void) {
  (void)e70_pio_get_persistent_pioa_isr_flags();
  (void)e70_pio_get_persistent_piob_isr_flags();
  (void)e70_pio_get_persistent_pioc_isr_flags();
  (void)e70_pio_get_persistent_piod_isr_flags();
  (void)e70_pio_get_persistent_pioe_isr_flags();
  e70_pio_clear_persistent_pioa_flags(0xFFFFFFFFu);
  e70_pio_clear_persistent_piob_flags(0xFFFFFFFFu);
  e70_pio_clear_persistent_pioc_flags(0xFFFFFFFFu);
  e70_pio_clear_persistent_piod_flags(0xFFFFFFFFu);
  e70_pio_clear_persistent_pioe_flags(0xFFFFFFFFu);
}

// Needs the free-running timer, the angle sensor link and the PWM channels set up beforehand. The
// angle offset is taken first and the encoder count zeroed straight after, so both refer to the
// same rotor position. The PWM0 interrupt is opened last because its handler uses the offset, the
// count and the DMA read-out.
void config_motor_drive(void) {
  set_commutation_zero_angle_offset(COMMUTATION_ZERO_ANGLE);
  config_tc_quad_decoder();
  config_velocity_position_loop_update_timer();
  config_tc_capture_quadenc_pha_phb_time();
  config_xdmac_and_spi_for_a2d_readings();
  config_tc_drive_a2d_convert();
  toggle_watchdog_pin();
  g_isPreviousAdcReadDone = true;
  g_isA2dOffsetCalculated = false;
  g_motorPwm = 0;
  g_commtnPhsIndex = BRAKE;
  Motor_Commutation_Using_Lookup_Table(BRAKE, 0);
  PWM0->PWM_CH_NUM[0].PWM_CDTYUPD = ADC_CONV_PULSE_DTY_CYCL;
  config_fault_lines();
  discard_old_port_edges();
  (void)e70_mc_reset_controller_fault();
  (void)pwm_channel_get_interrupt_status(PWM0);
  NVIC_ClearPendingIRQ(PWM0_IRQn);
  NVIC_EnableIRQ(PWM0_IRQn);
  // Starts the sampling chain: each channel 2 period now enters PWM0_Handler, which starts a
  // read-out whose end runs XDMAC_Handler.
  PWM0->PWM_IER1 = PWM_IER1_CHID2;
}

// Clears the sensor's zero, reads the raw rotor angle, then makes that angle the new zero. The
// result is added to the encoder count: a reading of 5000 and a zero angle of 1000 give 4000 / 4 =
// 1000 counts. It may be negative, as PWM0_Handler masks the sum to one revolution.
void set_commutation_zero_angle_offset(int16_t commutationZeroAngle) {
  uint16_t angle = 0;
  (void)angsens_write_zero_position(0);
  wait_angsens_zero_timeout();
  (void)angsens_read_angle_data(&angle);
  (void)angsens_write_zero_position(angle);
  wait_angsens_zero_timeout();
  // 14-bit sensor units to 12-bit encoder counts, truncating toward zero.
  g_commutationZeroAngleOffset = static_cast<int16_t>((static_cast<int>(angle) - commutationZeroAngle) / 4);
}

// Polls the live count against the deadline, so config_free_running_timer must have started TC3 or
// the loop never ends.
void wait_angsens_zero_timeout(void) {
  (void)tc_get_status(TC3, 0);
  (void)tc_get_status(TC3, 1);
  (void)write_32bits_free_running_timer_rb(COUNT_2msec);
  while (!is_32bits_free_running_timer_rb_compare_set()) toggle_watchdog_pin();
}

int main(void) {
  sysclk_init();
  board_init();
  e70_sched_init();
  e70_sched_watchdog_init();
  e70_motor_interrupts_init();
  e70_led_pwm_init();
  e70_qdc_set_encoder_resolution_in_bits(12);
  enable_tc_programmable_clock();
  config_free_running_timer();
  e70_io_uart_0_config();
  e70_io_uart_config_xdmac();
  config_dacc();
  set_motor_current_limit();
  set_battery_current_limit(BAT_CRNT_LIMIT);
  config_usart_for_angsens();
  config_angle_sensor_chipselect_delay_timer();
  set_angle_sensor_resolution();

  e70_afec_0_init();
  e70_afec_0_set_resolution(16);
  e70_afec_0_enable_channel(BATRY_VOLT_SNS_CHANNEL, 0, 0);
  e70_afec_0_enable_channel(BATRY_CRNT_SNS_CHANNEL, 0, 512);
  e70_afec_0_enable_channel(BOARD_TEMP_SNS_CHANNEL, 0, 512);
  e70_afec_0_enable_channel(MOTOR_TEMP_SNS_CHANNEL, 0, 512);
  e70_afec_0_enable_channel(AFEC_TEMP_INT_SOURCE_NUM, 0, 0);
  e70_afec_0_calibrate_channel(BATRY_VOLT_SNS_CHANNEL, -3.64363217f, 0.0013255775f, 0, 0);
  e70_afec_0_calibrate_channel(AFEC_TEMP_INT_SOURCE_NUM, -352.506989f, 0.0270399004f, 0, 0);

  config_pwm_channels();
  toggle_watchdog_pin();
  config_motor_drive();
  toggle_watchdog_pin();
  e70_motor_io_init();
  // Comes after the ADC, motor drive and table set-up because the tasks use all three from the
  // timed level.
  e70_motor_schedule_init();

  // Latch the index line's falling edges in PIO_ISR for the count correction.
  PIOC->PIO_ESR = kIndexLineMask;
  PIOC->PIO_FELLSR = kIndexLineMask;
  PIOC->PIO_AIMER = kIndexLineMask;

  // The body runs at least once, even with the switch held. The exit test reads the pin itself
  // rather than the debounced g_isKeyPressed, so a single low reading ends the loop.
  do {
    toggle_watchdog_pin();
    e70_sched_main_level();
    check_user_switch();
    e70_led_green_blinker_on();
  } while (switch_reads_released());

  e70_led_blue_blinker_on();
  // Stops the log ring before it is printed; the PWM0 interrupt stays enabled and keeps running
  // the current loop during the dump.
  g_recordingData = false;
  dump_buffer();
  return 0;
}
