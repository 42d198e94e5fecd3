// brevant start-up: clocks, pin map, free-running timer, console and telemetry UART with
// its PDC, DAC, angle sensor, on-chip ADC, PWM and CAN, in that order; the wait for the
// first switch press; the drive; then the main-level loop for ever.
#include "main.h"

#include <stdio.h>

#include "MotorDriver.h"
#include "afec.h"
#include "chip.h"
#include "e70_mc_image_config.h"
#include "ioport.h"
#include "nvic.h"
#include "pdc.h"
#include "pmc.h"
#include "stdio_serial.h"
#include "sysclk.h"
#include "tc.h"
#include "uart.h"
#include "usart.h"

// The motor core takes this image's drive constants from e70_mc_image_config.h.
static_assert(E70_MC_PERIOD_VALUE == PERIOD_VALUE && E70_MC_BATTERY_VOLTAGE == BATTERY_VOLTAGE &&
                  E70_MC_MOTOR_MAX_PWM_PERCENT == MOTOR_MAX_PWM_PERCENT &&
                  E70_MC_PWM_FREQUENCY == PWM_FREQUENCY && E70_MC_POLE_PAIRS == NumMotorPolePairs &&
                  E70_MC_ENCODER_STEPS_PER_REV == ENCODER_STEPS_PER_REV,
              "the motor core's constants are this image's");
// The cast gives the core's double literal float rounding. 0.148e-3 has no exact binary form, so
// as a double it would not equal the same number held as a float.
static_assert(static_cast<float>(E70_MC_MOTOR_L_H) == MOTOR_L, "one phase inductance");

// --- Application globals -------------------------------------------------------------
fault_status_t g_faultStatus = NO_FAULT;
// The set-point and gains start as set 1, which must agree with g_isStiffControllerActive being
// false: swap_gain_set picks the next set from that flag alone.
float g_positionSetPoint = POSITION_SET_POINT1;
float g_kp_position = KP_POSITION_LOOP1;
float g_kp_speedLoop = KP_SPEED_LOOP1;
float g_ki_speedLoop = KI_SPEED_LOOP1;
Bool g_isStiffControllerActive = false;
uint32_t DebounceCntr = 5;
// Set by run_debouncer and cleared by tc3_next_action when the debounce ends; while it is true the
// main loop does not start another one.
Bool DebouncingInEffect = false;
// Volatile because TC3_Handler sets it while the main loop polls and clears it.
volatile Bool g_isKeyPressed = false;
can_mb_conf_t can1_mailbox;
Bool g_recordingData = false;
Bool g_dataLogBuffFull = false;
uint32_t g_bufferIndex = 0;

namespace {

constexpr uint32_t kDebounceRechecks = 5;  // six low readings in all

// --- Pin map ---------------------------------------------------------------------------
enum class PinSetup : uint8_t { Peripheral, Output, Input };

struct PinRow {
  uint32_t pin;
  PinSetup setup;
  ioport_mode_t mode;  // peripheral function, or pad features of an input or output
  bool level;          // outputs: the level driven first
};

// In the order the pins are set up.
const PinRow kPinMap[] = {
    {PINS_UART0_RX, PinSetup::Peripheral, IOPORT_MODE_MUX_A, false},
    {PINS_UART0_TX, PinSetup::Peripheral, IOPORT_MODE_MUX_A, false},
    {CAN1_RX_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_C, false},
    {CAN1_TX_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_C, false},
    {ANG_SENS_QENC_PHA_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_B, false},
    {ANG_SENS_QENC_PHB_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_B, false},
    {ANG_SENS_QENC_INX_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_B, false},
    {ANG_SENS_SPI_MISO_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_A, false},
    {ANG_SENS_SPI_MOSI_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_A, false},
    {ANG_SENS_SPI_SCLK_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_A, false},
    {ANG_SENS_SPI_NPCS_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_A, false},
    {ADC_CONV_TC_TCLK1_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_B, false},
    {ADC_CONV_TC_TIOA0_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_B, false},
    {ADC_CONV_TC_TIOB0_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_B, false},
    {ANG_SENS_QENC_PHA_EDGE_CAPTR_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_B, false},
    {ANG_SENS_QENC_PHB_EDGE_CAPTR_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_B, false},
    {ADC_CHAN_NUM_SEL_GPIO, PinSetup::Output, 0, ADC_3_CHANNELS},
    {ADC_SPI_MISO_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_A, false},
    {ADC_SPI_SCLK_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_A, false},
    {ADC_SPI_NPCS_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_A, false},
    {MOTOR_PWM_PHASE_A_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_A, false},
    {MOTOR_PWM_PHASE_B_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_A, false},
    {MOTOR_PWM_PHASE_C_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_A, false},
    {ADC_CONV_PWM_GPIO, PinSetup::Peripheral, IOPORT_MODE_MUX_A, false},
    {MOTOR_LOWSIDE_PHASE_A_GPIO, PinSetup::Output, 0, LOWSIDE_OFF},
    {MOTOR_LOWSIDE_PHASE_B_GPIO, PinSetup::Output, 0, LOWSIDE_OFF},
    {MOTOR_LOWSIDE_PHASE_C_GPIO, PinSetup::Output, 0, LOWSIDE_OFF},
    {MOTOR_WDG_GPIO, PinSetup::Output, 0, false},
    {PIN_ERR_CNTRL_GPIO, PinSetup::Output, 0, ERR_CNTRL_RESET},
    {LED_RED_GPIO, PinSetup::Output, 0, LED_OFF},
    {LED_GRN_GPIO, PinSetup::Output, IOPORT_MODE_OPEN_DRAIN, LED_OFF},
    {LED_BLU_GPIO, PinSetup::Output, 0, LED_OFF},
    {SW_PUSH_BUTTON_GPIO, PinSetup::Input, IOPORT_MODE_PULLUP | IOPORT_MODE_DEBOUNCE, false},
    {EEPROM_DATA_GPIO, PinSetup::Input, IOPORT_MODE_PULLUP, false},
    {EEPROM_CLK_GPIO, PinSetup::Input, IOPORT_MODE_PULLUP, false},
    {EEPROM_WRPROT_GPIO, PinSetup::Input, IOPORT_MODE_PULLUP, false},
    {BATRY_CRNT_FAULT_POS_GPIO, PinSetup::Input, IOPORT_MODE_PULLUP, false},
    {BATRY_CRNT_FAULT_NEG_GPIO, PinSetup::Input, IOPORT_MODE_PULLUP, false},
    {MOTOR_CRNT_FAULT_GPIO, PinSetup::Input, IOPORT_MODE_PULLUP, false},
    // Battery-current limit code 0x38: POS0..POS2 low, NEG0..NEG2 high (9.00 A).
    {BAT_CRNT_LIMT_CNTRL_POS0, PinSetup::Output, 0, false},
    {BAT_CRNT_LIMT_CNTRL_POS1, PinSetup::Output, 0, false},
    {BAT_CRNT_LIMT_CNTRL_POS2, PinSetup::Output, 0, false},
    {BAT_CRNT_LIMT_CNTRL_NEG0, PinSetup::Output, 0, true},
    {BAT_CRNT_LIMT_CNTRL_NEG1, PinSetup::Output, 0, true},
    {BAT_CRNT_LIMT_CNTRL_NEG2, PinSetup::Output, 0, true},
    {SAME70_DAC1_PIN, PinSetup::Output, IOPORT_MODE_OPEN_DRAIN, true},
};

// The order of the calls in each case matters, because a pin takes effect as soon as it is
// switched over.
void set_up_pin(const PinRow& row) {
  switch (row.setup) {
    case PinSetup::Peripheral:
      ioport_set_pin_mode(row.pin, row.mode);
      // Hands the pin from the port controller to the peripheral. The function is selected first,
      // so the pin is not released to the wrong peripheral.
      ioport_disable_pin(row.pin);
      break;
    case PinSetup::Output:
      // The level is latched before the driver is turned on, so the pin goes straight to its first
      // level. In the other order a low-side pin could briefly drive something other than
      // LOWSIDE_OFF.
      ioport_set_pin_level(row.pin, row.level);
      ioport_set_pin_dir(row.pin, IOPORT_DIR_OUTPUT);
      // Mode 0 means no pad feature is asked for, and the call is skipped.
      if (row.mode != 0) ioport_set_pin_mode(row.pin, row.mode);
      break;
    case PinSetup::Input:
      ioport_set_pin_dir(row.pin, IOPORT_DIR_INPUT);
      ioport_set_pin_mode(row.pin, row.mode);
      break;
  }
}

bool pin_reads_low(uint32_t pin) { return !ioport_get_pin_level(pin); }

// Has the signature tc3_next_action expects for its switch reader.
Bool switch_reads_low(void) { return pin_reads_low(SW_PUSH_BUTTON_GPIO); }

uint32_t free_running_count(void) {
  return tc_read_cv(TC_MODULE_FREE_RUN_TIMER, TC_CHANNEL_FREE_RUN_TIMER);
}

// Next TC3 compare `ticks` from now; the 32-bit count wraps, and so does the sum.
void set_tc3_deadline(uint32_t ticks) {
  // Blink code and debounce share this one compare register, so the newer deadline replaces the
  // older one.
  tc_write_rc(TC_MODULE_DEBOUNCE_TIMER, TC_CHANNEL_FREE_RUN_TIMER, free_running_count() + ticks);
}

// The deadline must be written before this call, or a match with the old compare value could fire
// at once.
void enable_tc3_compare_interrupt(void) {
  NVIC_EnableIRQ(TC3_IRQn);
  tc_enable_interrupt(TC_MODULE_DEBOUNCE_TIMER, TC_CHANNEL_FREE_RUN_TIMER, TC_IER_CPCS);
}

// Masks only the compare source. The counter keeps running, and the NVIC line stays enabled for
// the next use.
void disable_tc3_compare_interrupt(void) {
  tc_disable_interrupt(TC_MODULE_DEBOUNCE_TIMER, TC_CHANNEL_FREE_RUN_TIMER, TC_IDR_CPCS);
}

// Highest set bit of a non-empty fault word.
unsigned highest_fault_bit(fault_status_t faults) {
  // Counts the shifts until the word is empty: 0x4 goes to 0x2, 0x1 and 0, which gives 2. An empty
  // word would also give 0, the same as bit 0, hence the precondition.
  unsigned n = 0;
  while (faults >>= 1) ++n;
  return n;
}

// Runs at main level, once for each accepted key press, and flips between the two gain sets. The
// blue LED is lit while set 2 is active.
void swap_gain_set(void) {
  if (!g_isStiffControllerActive) {
    g_positionSetPoint = POSITION_SET_POINT2;
    g_kp_position = KP_POSITION_LOOP2;
    g_kp_speedLoop = KP_SPEED_LOOP2;
    g_ki_speedLoop = KI_SPEED_LOOP2;
    g_isStiffControllerActive = true;
    ioport_set_pin_level(LED_BLU_GPIO, LED_ON);
  } else {
    g_positionSetPoint = POSITION_SET_POINT1;
    g_kp_position = KP_POSITION_LOOP1;
    g_kp_speedLoop = KP_SPEED_LOOP1;
    g_ki_speedLoop = KI_SPEED_LOOP1;
    g_isStiffControllerActive = false;
    ioport_set_pin_level(LED_BLU_GPIO, LED_OFF);
  }
  g_dataLogBuffFull = false;
  g_bufferIndex = 0;
  // Consumes the key press; if it stayed set, the main loop would swap the gains on every pass.
  g_isKeyPressed = false;
  g_recordingData = false;
}

}  // namespace

// --- Start-up ----------------------------------------------------------------------------

void board_init(void) {
  // The on-chip watchdog runs from reset and its mode register accepts a single write, so this
  // turns it off until the next reset.
  WDT->WDT_MR = WDT_MR_WDDIS;
  // Must come before the pin table, since it enables the port clocks that the pin set-up relies
  // on.
  ioport_init();
  for (const PinRow& row : kPinMap) set_up_pin(row);
}

void config_free_running_timer(void) {
  pmc_enable_periph_clk(ID_TC3);
  // Counts at master clock / 128. No reset on RC compare is selected, so the counter runs through
  // its full 32 bits and RC can serve as a movable deadline.
  tc_init(TC_MODULE_FREE_RUN_TIMER, TC_CHANNEL_FREE_RUN_TIMER, TC_CMR_TCCLKS_TIMER_CLOCK4);
  tc_start(TC_MODULE_FREE_RUN_TIMER, TC_CHANNEL_FREE_RUN_TIMER);
}

void configure_console(void) {
  pmc_enable_periph_clk(ID_UART0);
  const usart_serial_options_t options = {CONSOLE_BAUDRATE, 8, UART_MR_PAR_NO, 1};
  stdio_serial_init(UART0, &options);
}

void config_pdc_serial_transfer(void) {
  Pdc* pdc = uart_get_pdc_base(UART0);
  // Both directions are stopped before the count is cleared. The transmitter is then enabled with
  // a count of 0, so it stays idle until a sender loads a buffer and a count.
  pdc->PERIPH_PTCR = PERIPH_PTCR_RXTDIS | PERIPH_PTCR_TXTDIS;
  pdc->PERIPH_TCR = 0;
  pdc->PERIPH_PTCR = PERIPH_PTCR_TXTEN;
}

void config_dacc(void) {
  constexpr uint32_t kMode =
      DACC_MR_STARTUP_512 | DACC_MR_CLKDIV_DIV_4 | DACC_MR_USER_SEL_CHANNEL1 | DACC_MR_ONE;
  static_assert(kMode == 0x08410100u, "free running, no trigger, half-word data");
  pmc_enable_periph_clk(ID_DACC);
  // The reset clears the converter's registers, so it has to come before the mode, channel and
  // bias writes.
  DACC->DACC_CR = DACC_CR_SWRST;
  DACC->DACC_MR = kMode;
  DACC->DACC_CHER = DACC_CHER_CH1;
  DACC->DACC_ACR = DACC_ACR_IBCTLDACCORE(1);
}

void set_motor_current_limit(void) {
  // The converter needs no settling wait here: the drive starts well after the
  // angle-sensor, ADC and PWM set-up that follow.
  DACC->DACC_CDR = DACC_MOTOR_PHASE_CURRENT_LIMIT;
}

void config_spi_for_angsens(void) {
  pmc_enable_periph_clk(ID_USART1);
  // Fields not assigned below stay zero.
  usart_spi_opt_t options = {};
  options.baudrate = ANGLE_SENSOR_SPI_BAUDRATE;
  options.char_length = US_MR_CHRL_8_BIT;
  options.spi_mode = SPI_MODE_1;
  options.channel_mode = US_MR_CHMODE_NORMAL;
  // A failure here only prints a warning, and start-up goes on.
  if (usart_init_spi_master(USART1, &options, MASTER_CLOCK) != 0)
    iprintf("\n\rWARNING!. Usart1 configuration failed!\n\r");
  usart_enable_tx(USART1);
  usart_enable_rx(USART1);
}

void config_angle_sensor_chipselect_delay_timer(void) {
  pmc_enable_periph_clk(ID_TC5);
  // Runs freely at master clock / 8; main starts it ahead of the first angle-sensor access.
  tc_init(TC_MODULE_ANGSENS_TIMING, TC_CHANNEL_ANGSENS_TIMING, TC_CMR_TCCLKS_TIMER_CLOCK2);
  tc_start(TC_MODULE_ANGSENS_TIMING, TC_CHANNEL_ANGSENS_TIMING);
}

void set_angle_sensor_resolution(void) {
  uint16_t errFlag = 0;
  // Only the status of the transfer is judged here; the flag word that was read is not examined.
  angsens_status status = angsens_read_error_flag(&errFlag);
  // Skipped when the first access failed, so status keeps the first failure. The resolution has to
  // match ENCODER_STEPS_PER_REV, on which the position and speed scaling rests.
  if (status == ANGSENS_STATUS_OK) status = angsens_set_abi_resolution(ANGSENS_RES_4096);
  if (status != ANGSENS_STATUS_OK) error_handling(status);
}

// Does not return, so callers need no path of their own after a failure.
void error_handling(angsens_status status) {
  switch (status) {
    case ANGSENS_STATUS_TIMEOUT:
      iprintf("Communication with angle sensor failed! No progress can be made.\n");
      break;
    case ANGSENS_STATUS_FRAME_ERR:
      iprintf("Framing error detected by angle sensor! No progress can be made.\n");
      break;
    case ANGSENS_STATUS_MISSMATCH_DATA:
      iprintf(
          "Verification of the data written in angle sensor register failed! No progress "
          "can be made.\n");
      break;
    case ANGSENS_STATUS_BAD_DATA:
      iprintf("Undefined number of encoder steps! No progress can be made.\n");
      break;
    default:
      iprintf(
          "Undefined status received from angle sensor driver routines. No progress can "
          "be made.\n");
      break;
  }
  // Arms TC3, which goes on blinking the fault code from its interrupt while the main level sleeps
  // below. This needs config_free_running_timer to have run already.
  report_fault(ANGLE_SENSOR_FAULT);
  // The main level stops here for good; interrupts already running go on.
  for (;;) __WFI();
}

void config_AFEC0(void) {
  afec_enable(AFEC0);
  struct afec_config config;
  afec_get_config_defaults(&config);
  config.afec_clock = 3000000;
  config.resolution = AFEC_16_BITS;
  (void)afec_init(AFEC0, &config);
  struct afec_ch_config channel_config;
  afec_ch_get_config_defaults(&channel_config);
  channel_config.gain = AFEC_GAINVALUE_0;
  const afec_channel_num kChannels[] = {AFEC_CHANNEL_0, AFEC_CHANNEL_1, AFEC_CHANNEL_2,
                                        AFEC_CHANNEL_3};
  // The four channels share one configuration and are enabled before the calibration is started.
  for (afec_channel_num ch : kChannels) {
    afec_ch_set_config(AFEC0, ch, &channel_config);
    afec_channel_set_analog_offset(AFEC0, ch, 0);
    afec_channel_enable(AFEC0, ch);
  }
  // Conversions start only on a software request, not from a timer or a pin.
  afec_set_trigger(AFEC0, AFEC_TRIG_SW);
  afec_start_calibration(AFEC0);
  // Start-up does not go on until the converter reports the end of calibration; there is no time
  // limit.
  while (!(afec_get_interrupt_status(AFEC0) & AFEC_ISR_EOCAL)) {
  }
}

void configure_PWM_CLKA(uint32_t PWM_Frequency, uint32_t PWM_Period) {
  pmc_enable_periph_clk(ID_PWM);
  pwm_clock_t clocks = {};
  // The product is the clock A rate in Hz and has to fit in 32 bits. The call with PWM_CLOCK_A_HZ
  // / 1000 and 1000 gives back PWM_CLOCK_A_HZ when that is a multiple of 1000.
  clocks.ul_clka = PWM_Frequency * PWM_Period;
  clocks.ul_clkb = 0;
  clocks.ul_mck = MASTER_CLOCK;
  (void)pwm_init(PWM, &clocks);
}

void configPWM(uint32_t PWM_Channel, uint32_t PWM_DutyCycle, uint32_t PWM_Period,
               pwm_level_t PWM_LEVEL, pwm_align_t PWM_ALIGNMENT) {
  // The duty and period registers written below may be set directly only while the channel is
  // disabled; a running channel takes new values through its update registers. The channel is left
  // disabled for the caller to start.
  pwm_channel_disable(PWM, PWM_Channel);
  // The level is shifted to the polarity bit, while the alignment value already sits at its own
  // bit position. The whole register is written, so mode bits not named here become 0.
  PWM->PWM_CH_NUM[PWM_Channel].PWM_CMR =
      ((uint32_t)PWM_LEVEL << 9) | (uint32_t)PWM_ALIGNMENT | PWM_CMR_CPRE_CLKA;
  PWM->PWM_CH_NUM[PWM_Channel].PWM_CDTY = PWM_DutyCycle;
  PWM->PWM_CH_NUM[PWM_Channel].PWM_CPRD = PWM_Period;
}

void config_pwm_channels(void) {
  configure_PWM_CLKA(PWM_CLOCK_A_HZ / 1000, 1000);
  const uint32_t kPhaseChannels[] = {MOTOR_PWM_PHASE_A_CHANNEL, MOTOR_PWM_PHASE_B_CHANNEL,
                                     MOTOR_PWM_PHASE_C_CHANNEL};
  // A centre-aligned channel counts up and down, so one cycle takes 2 x 1000 = 2000 clock A ticks,
  // and 30 kHz needs a 60 MHz clock. The phases start at duty 0.
  for (uint32_t ch : kPhaseChannels) configPWM(ch, 0, PERIOD_VALUE, PWM_LOW, PWM_ALIGN_CENTER);
  // Duty equals period here, so the output has no pulse until another duty is written.
  configPWM(ADC_CONV_PWM_CHANNEL, ADC_CONV_PWM_PERIOD, ADC_CONV_PWM_PERIOD, PWM_HIGH,
            PWM_ALIGN_LEFT);
  PWM->PWM_ENA = 0xFu;  // all four together, so their counters run in step
}

void reset_mailbox_conf(can_mb_conf_t* p_mailbox) { *p_mailbox = can_mb_conf_t{}; }

void configCAN(void) {
  pmc_enable_periph_clk(ID_CAN1);
  (void)can_init(CAN1, MASTER_CLOCK, CAN_BPS_1000K);
  // Interrupts are masked and all mailboxes reset before the one mailbox below is set up.
  can_disable_interrupt(CAN1, CAN_DISABLE_ALL_INTERRUPT_MASK);
  can_reset_all_mailbox(CAN1);
  reset_mailbox_conf(&can1_mailbox);
  // One receive mailbox that accepts only standard identifier 7; nothing reads it.
  can1_mailbox.ul_mb_idx = CAN_COMM_RXMB_ID;
  can1_mailbox.uc_obj_type = CAN_MB_RX_MODE;
  // All 29 identifier bits are compared, so no neighbouring identifier gets through.
  can1_mailbox.ul_id_msk = 0x1FFFFFFFu;
  can1_mailbox.ul_id = CAN_MID_MIDvA(CAN_TRANSFER_ID);
  can_mailbox_init(CAN1, &can1_mailbox);
}

void set_commutation_zero_angle_offset(int16_t commutationZeroAngle) {
  uint16_t angle = 0;
  const angsens_status status = angsens_read_angle_data(&angle);
  if (status != ANGSENS_STATUS_OK) error_handling(status);
  // Reached only after a good reading, because error_handling does not return. With a zero angle
  // of 3, a reading of 1003 gives (1003 - 3) / 4 = 250; a reading of 0 gives -3 / 4, which
  // truncates to 0.
  g_commutationZeroAngleOffset = commutation_zero_angle_offset(angle, commutationZeroAngle);
}

// --- LEDs and lines ----------------------------------------------------------------------

void toggle_red_led(void) { ioport_toggle_pin_level(LED_RED_GPIO); }

void turn_all_leds_on(void) {
  ioport_set_pin_level(LED_BLU_GPIO, LED_ON);
  ioport_set_pin_level(LED_GRN_GPIO, LED_ON);
  ioport_set_pin_level(LED_RED_GPIO, LED_ON);
}

void turn_all_leds_off(void) {
  ioport_set_pin_level(LED_BLU_GPIO, LED_OFF);
  ioport_set_pin_level(LED_GRN_GPIO, LED_OFF);
  ioport_set_pin_level(LED_RED_GPIO, LED_OFF);
}

void toggle_watchdog_pin(void) { ioport_toggle_pin_level(MOTOR_WDG_GPIO); }

// --- Fault word, blink code, debounce ------------------------------------------------------

void report_fault(fault_status_t faultCode) {
  // The previous mask is saved and put back, rather than interrupts simply being enabled, so the
  // function can also be called with interrupts already off.
  const uint32_t primask = __get_PRIMASK();
  __disable_irq();
  // Only a newly set bit arms the timer. The main loop reports a lasting fault on every pass, and
  // re-arming each time would keep moving the deadline ahead, so the blink code would never run.
  if ((g_faultStatus & faultCode) != faultCode) {
    g_faultStatus = static_cast<fault_status_t>(g_faultStatus | faultCode);
    set_tc3_deadline(COUNT_FAULT_ARM);
    enable_tc3_compare_interrupt();
  }
  __set_PRIMASK(primask);
}

// Leaves TC3 alone: at its next compare the handler finds the fault word empty and ends the blink
// cycle itself. Interrupts are off because the read-modify-write could otherwise lose a bit set by
// a handler.
void clear_fault_status(fault_status_t faultCode) {
  const uint32_t primask = __get_PRIMASK();
  __disable_irq();
  g_faultStatus = static_cast<fault_status_t>(g_faultStatus & ~faultCode);
  __set_PRIMASK(primask);
}

void run_debouncer(void) {
  const uint32_t primask = __get_PRIMASK();
  // The four steps must look like one to TC3_Handler. If it ran after the enable but before
  // DebouncingInEffect is set, it would stop the timer, and the flag would then stay true and
  // block every later debounce.
  __disable_irq();
  set_tc3_deadline(COUNT_40msec);
  enable_tc3_compare_interrupt();
  DebounceCntr = kDebounceRechecks;
  DebouncingInEffect = true;
  __set_PRIMASK(primask);
}

// Decides what one TC3 compare does, without touching the hardware itself: the switch is read
// through the function passed in, and the caller carries out the returned action.
tc3_action_t tc3_next_action(fault_status_t faults, Bool (*switch_reads_low_now)(void),
                             Bool* blinkEnded) {
  // LED toggles still to come in the present blink code; 0 means the next fault pass starts a new
  // code with the dark pause.
  static uint32_t ledOnOffTimer = 0;
  *blinkEnded = false;
  // Faults come first: while one is present the switch is not read, and a debounce already started
  // waits until the fault word is empty.
  if (faults != NO_FAULT) {
    if (ledOnOffTimer == 0) {
      // Bit n gives n + 1 flashes. For bit 1 the count is 3: on, off, on, and then the next dark
      // pause puts the LED out. With several faults, only the highest bit is shown.
      ledOnOffTimer = 2 * highest_fault_bit(faults) + 1;
      return TC3_BLINK_DARK;
    }
    ledOnOffTimer -= 1;
    return TC3_BLINK_TOGGLE;
  }
  // The faults cleared in the middle of a cycle: end it, so the red LED does not stay lit
  // with no fault left and the next fault starts its code from the beginning.
  if (ledOnOffTimer != 0) {
    ledOnOffTimer = 0;
    *blinkEnded = true;
  }
  if (!DebouncingInEffect) return TC3_STOP;
  if (switch_reads_low_now()) {
    // The value before the decrement decides. Starting from 5, the readings see 5, 4, 3, 2, 1 and
    // 0; the first five ask for another reading and the sixth accepts the press. The counter wraps
    // after that, and run_debouncer reloads it.
    const uint32_t before = DebounceCntr;
    DebounceCntr = before - 1;
    if (before != 0) return TC3_DEBOUNCE_AGAIN;
    DebouncingInEffect = false;
    g_isKeyPressed = true;
    return TC3_STOP;
  }
  // A single high reading ends the debounce without a press; the main loop starts again from the
  // full count at the next low reading.
  DebouncingInEffect = false;
  g_isKeyPressed = false;
  return TC3_STOP;
}

// C linkage keeps the name unmangled, so the vector table finds this handler.
extern "C" void TC3_Handler(void) {
  (void)tc_get_status(TC_MODULE_DEBOUNCE_TIMER, TC_CHANNEL_FREE_RUN_TIMER);
  Bool blinkEnded = false;
  const tc3_action_t action = tc3_next_action(g_faultStatus, switch_reads_low, &blinkEnded);
  // Done before the action, because the toggles may have left the red LED lit when the fault
  // cleared.
  if (blinkEnded) ioport_set_pin_level(LED_RED_GPIO, LED_OFF);
  switch (action) {
    case TC3_BLINK_DARK:
      set_tc3_deadline(COUNT_1sec);
      // Starts every code from a known dark state, so the first toggle turns the red LED on. It
      // also puts out the blue gain-set LED, which swap_gain_set writes only at a swap.
      turn_all_leds_off();
      break;
    case TC3_BLINK_TOGGLE:
      toggle_red_led();
      set_tc3_deadline(COUNT_250msec);
      break;
    case TC3_DEBOUNCE_AGAIN: set_tc3_deadline(COUNT_40msec); break;
    // Without this the running counter would match the old deadline again after a full 32-bit
    // wrap.
    case TC3_STOP: disable_tc3_compare_interrupt(); break;
  }
}

// --- main ------------------------------------------------------------------------------------

int main(void) {
  // The clocks come first, because the baud rates and timer rates set up below derive from them.
  sysclk_init();
  board_init();
  // Has to run before set_angle_sensor_resolution, whose failure path arms a TC3 deadline.
  config_free_running_timer();
  configure_console();
  config_pdc_serial_transfer();
  config_dacc();
  config_spi_for_angsens();
  config_angle_sensor_chipselect_delay_timer();
  set_angle_sensor_resolution();
  config_AFEC0();
  config_pwm_channels();
  configCAN();

  turn_all_leds_on();
  puts("\n-- Test Code --\r\n");
  iprintf("Press SW0 button to start.\n\n\n");

  // A plain poll without debounce: the first low reading starts the drive.
  while (!pin_reads_low(SW_PUSH_BUTTON_GPIO)) {
  }

  turn_all_leds_off();
  toggle_watchdog_pin();
  // Sets the current limit before the drive is started.
  set_motor_current_limit();
  toggle_watchdog_pin();
  config_motor_drive();
  toggle_watchdog_pin();
  // Until now the line was driven at ERR_CNTRL_RESET. It becomes an input here so that the loop
  // below reads the external level rather than its own output.
  ioport_set_pin_dir(PIN_ERR_CNTRL_GPIO, IOPORT_DIR_INPUT);

  for (;;) {
    // One edge for each pass, so the toggling stops if the loop hangs.
    toggle_watchdog_pin();
    // The fault bit follows the line: low sets it and high clears it, while other fault bits are
    // left as they are.
    if (pin_reads_low(PIN_ERR_CNTRL_GPIO))
      report_fault(MOTOR_CURRENT_FAULT);
    else
      clear_fault_status(MOTOR_CURRENT_FAULT);
    if (switch_reads_low() && !DebouncingInEffect) run_debouncer();
    // The handler only sets the flag; the swap itself is done here at main level.
    if (g_isKeyPressed) swap_gain_set();
  }
}
