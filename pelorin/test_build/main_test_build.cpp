// The pelorin application built for bench tests: its main module.
//
// Differences from the product image (pelorin/src): UART0 runs at 57600 baud and carries
// both the console text and the TC4 loop's own frames (ids 100-108, DMA channel 2), one
// writer at a time: a frame starts only while no text waits, and the text goes out
// between frames (so during the log dump the frames pause); the drive starts after the
// user switch; the DAC
// holds code 4095 without trigger; PWM clock A is 75 MHz and channel 0 has CPOL set; the
// commutation zero is found by aligning the rotor, not written into the sensor; there is
// no scheduler, LED module, on-chip ADC or telemetry table: the main loop polls the fault
// lines and the switch and shows them on the LED lines itself; the read-out runs at
// 12.5 MHz; the log has 7000 entries without a ring and no recording step, and a debounced
// press prints it a row at a time while the main loop goes on polling.  This module is
// delivered as an object module; a bench image links it with the module library and the
// angle-sensor driver.
#include <stdio.h>

#include "AngleSensorDriver.h"
#include "Configuration.h"
#include "board_init.h"
#include "chip.h"
#include "conf_board.h"
#include "console.h"
#include "e70_mc.h"
#include "e70_pio.h"
#include "nvic.h"
#include "pmc.h"
#include "pwm.h"
#include "stdio_serial.h"
#include "sysclk.h"
#include "tc.h"
#include "uart.h"
#include "usart.h"
#include "xdmac.h"

typedef uint8_t fault_status_t;
enum : fault_status_t {
  NO_FAULT = 0,
  ANGLE_SENSOR_FAULT = 2,
  MOTOR_CURRENT_FAULT = 4,
  BATTERY_CURRENT_FAULT_NEG = 8,
  BATTERY_CURRENT_FAULT_POS = 16,
};

// --- Globals of the bench build (who writes each; all single bytes or aligned words) ----
// All interrupts run at the reset priority 0, so none pre-empts another.
Bool g_isPreviousAdcReadDone = true;       // config_motor_drive, PWM0 (false), XDMAC (true)
Bool g_isA2dOffsetCalculated = false;      // config_motor_drive (false), XDMAC (true)
Bool g_isControllerEngaged = false;        // TC4 (check_joint_limits)
int32_t g_encoderCnt = 0;                  // PWM0 (raw count), TC4 (index x 4096 + count)
int16_t g_commutationZeroAngleOffset = 0;  // get_commutation_zero_angle, at start-up
uint16_t g_a2d_xdmac_rxtx_buffer[7];       // DMA
uint32_t g_debounceCntr = 5;               // main level (start of a debounce), TC9
Bool g_debouncingInEffect = false;         // main level (start), TC9 (end)
volatile Bool g_isKeyPressed = false;      // TC9 (true), main level (false)
fault_status_t g_faultStatus = NO_FAULT;   // main level (fault-line monitor); read by TC9
Bool g_recordingData = false;              // XDMAC (true), run_user_command (false)
Bool g_dataLogBuffFull = false;            // run_user_command (false); nothing records
uint32_t g_bufferIndex = 0;                // run_user_command (0); nothing records
motor_control_method_t g_motorControlMethod = FOC_SVPWM_MIN_HRMNC_DIST;  // nothing at run time
motor_direction_t g_motorDir = MOTOR_DIRECTION_FORWARD;                  // block commutation (PWM0)
motor_phase_t g_commtnPhsIndex = PHASE1;  // config_motor_drive (BRAKE), block commutation
uint16_t g_motorPwm = 0;                  // config_motor_drive (0), block commutation
// The gain set, swapped by run_user_command at main level; read by TC4.
float g_positionSetPoint = 0.0f;
float g_kp_position = 5.0f;
float g_kp_speedLoop = 0.05f;
float g_ki_speedLoop = 0.0f;
Bool g_isStiffControllerActive = false;

namespace {

constexpr uint32_t kTestBufferSize = 7000;
constexpr float kTestAmperesPerCount = 0.00762939453125f;  // 125/16384
constexpr float kRadiansPerCount = 0.0015339808f;          // 2 pi / 4096
constexpr float kTestCurrentCommand = 1.2f;
constexpr float kTestCurrentLimit = 3.0f;
constexpr uint32_t kPioWriteProtectOff = 0x50494F00u;
constexpr uint32_t kPioWriteProtectOn = 0x50494F01u;
constexpr uint32_t kDaccWriteProtectOff = 0x44414300u;
constexpr uint32_t kDaccWriteProtectOn = 0x44414301u;
constexpr uint16_t kDacFullScale = 4095;
constexpr unsigned kZeroAngleReadings = 10;

uint32_t s_timeLogBuff[kTestBufferSize];
uint16_t s_rotorAngleLogBuff[kTestBufferSize];
uint16_t s_motorCurrentLogBuff[3][kTestBufferSize];
int32_t s_rotorSpeedLogBuff[kTestBufferSize];
uint8_t s_telemetryFrame[SERIAL_BUFFER_LENGTH];

// --- Pins and timers -------------------------------------------------------------------

bool pin_reads_high(Pio* pio, unsigned pin) { return (pio->PIO_PDSR & BOARD_PIN_MASK(pin)) != 0; }

void toggle_watchdog_pin() {
  const uint32_t mask = BOARD_PIN_MASK(MOTOR_WDG_GPIO);
  if (PIOD->PIO_PDSR & mask)
    PIOD->PIO_CODR = mask;
  else
    PIOD->PIO_SODR = mask;
}

// The free-running timer's two halves.  The high half steps when the low half reaches
// 0xFFFF, one tick before the low half returns to 0: during that last tick of a block the
// high half already names the next block.
constexpr uint32_t kLastTickOfBlock = 0xFFFFu;

struct FreeRunningCount {
  uint32_t high, low;
};

// Both halves of one instant, the high half of the block the low half is in: the low
// half read between two equal readings of the high half, then the early step taken back.
FreeRunningCount free_running_count() {
  uint32_t high, low;
  do {
    high = TC3->TC_CHANNEL[1].TC_CV & 0xFFFFu;
    low = TC3->TC_CHANNEL[0].TC_CV & 0xFFFFu;
  } while ((TC3->TC_CHANNEL[1].TC_CV & 0xFFFFu) != high);
  if (low == kLastTickOfBlock) high = (high - 1u) & 0xFFFFu;
  return {high, low};
}

uint32_t free_running_time() {
  const FreeRunningCount now = free_running_count();
  return (now.high << 16) | now.low;
}

// A deadline `count` ticks ahead: its low half in ch0's RB, its high half in ch1's RB.  A
// short one fires on ch0's compare; a long one first on ch1's (TC10), which hands over to
// ch0's.
void arm_deadline(uint32_t count) {
  (void)tc_get_status(TC3, 0);
  (void)tc_get_status(TC3, 1);
  const FreeRunningCount now = free_running_count();
  const uint32_t end_time = now.low + count;
  TC3->TC_CHANNEL[0].TC_RB = end_time & 0xFFFFu;
  TC3->TC_CHANNEL[1].TC_RB = (now.high + (end_time >> 16)) & 0xFFFFu;
  if (count > 0xFFFFu) {
    tc_disable_interrupt(TC3, 0, TC_IER_CPBS);
    tc_enable_interrupt(TC3, 1, TC_IER_CPBS);
  } else {
    tc_disable_interrupt(TC3, 1, TC_IER_CPBS);
    tc_enable_interrupt(TC3, 0, TC_IER_CPBS);
  }
}

void disarm_deadlines() {
  tc_disable_interrupt(TC3, 0, TC_IER_CPBS);
  tc_disable_interrupt(TC3, 1, TC_IER_CPBS);
}

void wait_free_running_ticks(uint32_t ticks) {
  const uint32_t start = free_running_time();
  while (free_running_time() - start < ticks) toggle_watchdog_pin();
}

// The console on UART0 at 57600 8N1, the line the frames go out on too.
void configure_console() {
  pmc_enable_periph_clk(ID_UART0);
  usart_serial_options_t options = {};
  options.baudrate = 57600;
  options.paritytype = UART_MR_PAR_NO;
  stdio_serial_init(UART0, &options);
}

// The RGB LED's lines, driven as plain port outputs (this build has no LED module).  The
// LED is lit while its line is low, as with the LED module's PWM polarities; blue has two
// lines.
constexpr uint32_t kRedLed = PIO_PD1;
constexpr uint32_t kGreenLed = PIO_PD3;
constexpr uint32_t kBlueLed = PIO_PD5 | PIO_PD6;
constexpr uint32_t kAllLeds = kRedLed | kGreenLed | kBlueLed;

void leds_on(uint32_t lines) { PIOD->PIO_CODR = lines; }
void leds_off(uint32_t lines) { PIOD->PIO_SODR = lines; }
bool led_lit(uint32_t line) { return (PIOD->PIO_ODSR & line) == 0; }

// Once, before anything turns port D's write protection on: the lines become outputs
// (off); from then on only their set and clear registers are written.
void config_led_lines() {
  PIOD->PIO_WPMR = kPioWriteProtectOff;
  leds_off(kAllLeds);
  PIOD->PIO_OER = kAllLeds;
  PIOD->PIO_PER = kAllLeds;
  PIOD->PIO_WPMR = kPioWriteProtectOn;
}

// UART0's transmit channel for the frames, set up as the product's transmit channel:
// fixed destination UART0_THR, one microblock per block, no descriptors or strides, byte
// transfers from memory to peripheral on UART0's transmit request (id 20).
constexpr uint32_t kSerialTxChannelConfig = 0x14016011u;

// The console then learns that this channel sends on its line, so that it never writes
// the line while a frame goes out.
void config_serial_tx_channel() {
  pmc_enable_periph_clk(ID_XDMAC);
  const uint32_t channel = XDMAC_CHANNEL_SERIAL_TX;
  xdmac_channel_set_destination_addr(XDMAC, channel, reg_address_of(&UART0->UART_THR));
  xdmac_channel_set_descriptor_control(XDMAC, channel, 0);
  xdmac_channel_set_block_control(XDMAC, channel, 0);
  xdmac_channel_set_datastride_mempattern(XDMAC, channel, 0);
  xdmac_channel_set_source_microblock_stride(XDMAC, channel, 0);
  xdmac_channel_set_destination_microblock_stride(XDMAC, channel, 0);
  xdmac_channel_set_config(XDMAC, channel, kSerialTxChannelConfig);
  platform_console_share_port(channel);
}

void config_free_running_timer() {
  pmc_enable_periph_clk(ID_TC9);
  pmc_enable_periph_clk(ID_TC10);
  tc_init(TC3, 0, 0x00468003u);
  TC3->TC_CHANNEL[0].TC_RA = 0xFFF0u;
  TC3->TC_CHANNEL[0].TC_RC = 0xFFFFu;
  tc_init(TC3, 1, 0x8006u);
  tc_set_block_mode(TC3, TC_BMR_TC1XC1S_TIOA0);
  NVIC_EnableIRQ(TC9_IRQn);
  NVIC_EnableIRQ(TC10_IRQn);
  tc_start(TC3, 1);
  tc_start(TC3, 0);
}

void config_dacc_without_trigger() {
  pmc_enable_periph_clk(ID_DACC);
  PIOD->PIO_WPMR = kPioWriteProtectOff;
  PIOD->PIO_ODR = BOARD_PIN_MASK(PHASE_CURRENT_LIMIT_CNTRL);
  PIOD->PIO_WPMR = kPioWriteProtectOn;
  DACC->DACC_WPMR = kDaccWriteProtectOff;
  DACC->DACC_CR = DACC_CR_SWRST;
  DACC->DACC_MR = 0x0D000000u;
  DACC->DACC_TRIGR = 0;
  DACC->DACC_CHER = DACC_CHER_CH1;
  DACC->DACC_ACR = 0xCu;
  DACC->DACC_WPMR = kDaccWriteProtectOn;
  DACC->DACC_CDR[DACC_CHANNEL_MOTOR_CURRENT_LIMIT] = kDacFullScale;
}

void config_angle_sensor() {
  pmc_enable_periph_clk(ID_USART2);
  usart_spi_opt_t options = {};
  options.baudrate = ANGLE_SENSOR_SPI_BAUDRATE;
  options.char_length = US_MR_CHRL_8_BIT;
  options.spi_mode = SPI_MODE_1;
  options.channel_mode = US_MR_CHMODE_NORMAL;
  (void)usart_init_spi_master(USART2, &options, MASTER_CLOCK);
  usart_enable_tx(USART2);
  usart_enable_rx(USART2);
  pmc_enable_periph_clk(ID_TC5);
  tc_init(TC1, 2, TC_CMR_TCCLKS_TIMER_CLOCK2);
  tc_start(TC1, 2);
}

[[noreturn]] void stop_on_angle_sensor_error(angsens_status status) {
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
          "Undefined status received from angle sensor driver routines. No progress can be "
          "made.\n");
      break;
  }
  g_faultStatus |= ANGLE_SENSOR_FAULT;
  for (;;) __WFI();
}

void check(angsens_status status) {
  if (status != ANGSENS_STATUS_OK) stop_on_angle_sensor_error(status);
}

void config_pwm_channels_75MHz() {
  pmc_enable_periph_clk(ID_PWM0);
  pwm_clock_t clocks = {};
  clocks.ul_clka = 75000000;
  clocks.ul_mck = MASTER_CLOCK;
  pwm_init(PWM0, &clocks);
  static const uint32_t kModes[4] = {0x0Bu | PWM_CMR_CPOL, 0x10Bu, 0x10Bu, 0x10Bu};
  static const uint32_t kPeriods[4] = {2000, PERIOD_VALUE, PERIOD_VALUE, PERIOD_VALUE};
  for (unsigned channel = 0; channel < 4; ++channel) {
    pwm_channel_disable(PWM0, channel);
    PWM0->PWM_CH_NUM[channel].PWM_CMR = kModes[channel];
    PWM0->PWM_CH_NUM[channel].PWM_CPRD = kPeriods[channel];
    PWM0->PWM_CH_NUM[channel].PWM_CDTY = channel == 0 ? 2000 : 0;
  }
  PWM0->PWM_ENA = 0xFu;
}

// The rotor is pulled to a fixed electrical angle; the mean of ten sensor readings there is
// the commutation zero.
void get_commutation_zero_angle() {
  (void)perform_initial_rotor_alignment();
  wait_free_running_ticks(COUNT_1sec);
  uint32_t sum = 0;
  for (unsigned i = 0; i < kZeroAngleReadings; ++i) {
    uint16_t angle = 0;
    check(angsens_read_angle_data(&angle));
    sum += angle;
  }
  (void)turn_motor_off();
  g_commutationZeroAngleOffset = static_cast<int16_t>((sum / kZeroAngleReadings) / 4);
  iprintf("\nCommutation zero angle offset is: %d\n", g_commutationZeroAngleOffset);
}

void config_timers_for_the_drive() {
  pmc_enable_periph_clk(ID_TC6);
  pmc_enable_periph_clk(ID_TC7);
  TC2->TC_CHANNEL[0].TC_CCR = TC_CCR_CLKDIS;
  TC2->TC_CHANNEL[1].TC_CCR = TC_CCR_CLKDIS;
  TC2->TC_CHANNEL[0].TC_CMR = 0x505u;
  TC2->TC_CHANNEL[1].TC_CMR = 0x505u;
  TC2->TC_BMR = 0x1300u;
  TC2->TC_CHANNEL[0].TC_CCR = TC_CCR_CLKEN;
  TC2->TC_CHANNEL[1].TC_CCR = TC_CCR_CLKEN;
  TC2->TC_BCR = TC_BCR_SYNC;
  pmc_enable_periph_clk(ID_TC4);
  uint32_t divisor = 0, clock_select = 0;
  tc_find_mck_divisor(VEL_POS_CTRL_LOOP_FREQ, MASTER_CLOCK, &divisor, &clock_select, MASTER_CLOCK);
  tc_init(TC1, 1, clock_select | TC_CMR_CPCTRG);
  tc_write_rc(TC1, 1, (MASTER_CLOCK / divisor) / VEL_POS_CTRL_LOOP_FREQ);
  NVIC_EnableIRQ(TC4_IRQn);
  tc_enable_interrupt(TC1, 1, TC_IER_CPCS);
  // Edge capture on TIMER_CLOCK1 in this build.
  pmc_enable_periph_clk(ID_TC1);
  pmc_enable_periph_clk(ID_TC2);
  tc_init(TC0, 1, 0xF0000u);
  tc_init(TC0, 2, 0xF0000u);
  tc_start(TC0, 1);
  tc_start(TC0, 2);
  tc_sync_trigger(TC0);
}

void config_adc_read_out() {
  pmc_enable_periph_clk(ID_QSPI);
  QSPI->QSPI_CR = QSPI_CR_QSPIDIS;
  while (QSPI->QSPI_SR & QSPI_SR_QSPIENS) {
  }
  QSPI->QSPI_CR = QSPI_CR_SWRST;
  QSPI->QSPI_MR = 0x05000820u | QSPI_MR_WDRBT;
  QSPI->QSPI_SCR = 0x00050B02u;  // CPHA, SCBR 11 (12.5 MHz), DLYBS 5
  QSPI->QSPI_CR = QSPI_CR_QSPIEN;
  while (!(QSPI->QSPI_SR & QSPI_SR_QSPIENS)) {
  }
  (void)reg_read(QSPI->QSPI_RDR);
  pmc_enable_periph_clk(ID_XDMAC);
  XdmacChid& tx = XDMAC->XDMAC_CHID[XDMAC_CHANNEL_ADC_SPI_TX];
  tx.XDMAC_CSA = reg_address_of(&g_a2d_xdmac_rxtx_buffer[0]);
  tx.XDMAC_CDA = reg_address_of(&QSPI->QSPI_TDR);
  tx.XDMAC_CUBC = 7;
  tx.XDMAC_CC = 0x05006811u;
  XdmacChid& rx = XDMAC->XDMAC_CHID[XDMAC_CHANNEL_ADC_SPI_RX];
  rx.XDMAC_CSA = reg_address_of(&QSPI->QSPI_RDR);
  rx.XDMAC_CDA = reg_address_of(&g_a2d_xdmac_rxtx_buffer[0]);
  rx.XDMAC_CUBC = 7;
  rx.XDMAC_CC = 0x06046801u;
  XdmacChid* const channels[2] = {&tx, &rx};
  for (XdmacChid* ch : channels) {
    ch->XDMAC_CNDC = 0;
    ch->XDMAC_CBC = 0;
    ch->XDMAC_CDS_MSP = 0;
    ch->XDMAC_CSUS = 0;
    ch->XDMAC_CDUS = 0;
  }
  rx.XDMAC_CIE = XDMAC_CIE_BIE;
  XDMAC->XDMAC_GIE = XDMAC_GIE_IE1;
  NVIC_DisableIRQ(XDMAC_IRQn);
  NVIC_ClearPendingIRQ(XDMAC_IRQn);
  NVIC_EnableIRQ(XDMAC_IRQn);
  // Conversion pulse: rising TCLK1 edges, TIOA0 high from the 2nd to the 3rd.
  pmc_enable_periph_clk(ID_TC0);
  tc_init(TC0, 0, 0x00A9D14Eu & ~TC_CMR_CLKI);
  tc_write_ra(TC0, 0, 2);
  tc_write_rc(TC0, 0, 3);
  tc_start(TC0, 0);
}

// The power-stage fault lines as the product has them: under port control, inputs,
// pull-ups on the three fault lines, falling edges latched; old edges discarded.
void config_fault_lines() {
  struct FaultLines {
    Pio* pio;
    uint32_t lines;
    uint32_t pull_up;
  };
  const uint32_t port_a =
      BOARD_PIN_MASK(MOTOR_DRIVE_ERROR_GPIO) | BOARD_PIN_MASK(BATRY_CRNT_FAULT_POS_GPIO);
  const FaultLines ports[3] = {
      {PIOA, port_a, BOARD_PIN_MASK(BATRY_CRNT_FAULT_POS_GPIO)},
      {PIOC, BOARD_PIN_MASK(BATRY_CRNT_FAULT_NEG_GPIO), BOARD_PIN_MASK(BATRY_CRNT_FAULT_NEG_GPIO)},
      {PIOD, BOARD_PIN_MASK(MOTOR_CRNT_FAULT_GPIO), BOARD_PIN_MASK(MOTOR_CRNT_FAULT_GPIO)}};
  for (const FaultLines& port : ports) {
    port.pio->PIO_WPMR = kPioWriteProtectOff;
    port.pio->PIO_PER = port.lines;
    port.pio->PIO_ODR = port.lines;
    port.pio->PIO_PPDDR = port.lines;
    port.pio->PIO_PUER = port.pull_up;
    port.pio->PIO_AIMER = port.lines;
    port.pio->PIO_FELLSR = port.lines;
    port.pio->PIO_ESR = port.lines;
    port.pio->PIO_WPMR = kPioWriteProtectOn;
  }
  (void)e70_pio_get_persistent_pioa_isr_flags();
  (void)e70_pio_get_persistent_pioc_isr_flags();
  (void)e70_pio_get_persistent_piod_isr_flags();
  e70_pio_clear_persistent_pioa_flags(0xFFFFFFFFu);
  e70_pio_clear_persistent_pioc_flags(0xFFFFFFFFu);
  e70_pio_clear_persistent_piod_flags(0xFFFFFFFFu);
}

void config_motor_drive() {
  // The alignment drives the motor, so the power stage is re-armed before it (the product
  // re-arms at the end of its set-up, where nothing has driven the motor yet).
  config_fault_lines();
  (void)e70_mc_reset_controller_fault();
  get_commutation_zero_angle();
  config_timers_for_the_drive();
  config_adc_read_out();
  toggle_watchdog_pin();
  g_isPreviousAdcReadDone = true;
  g_isA2dOffsetCalculated = false;
  g_motorPwm = 0;
  g_commtnPhsIndex = BRAKE;
  Motor_Commutation_Using_Lookup_Table(BRAKE, 0);
  PWM0->PWM_CH_NUM[0].PWM_CDTYUPD = ADC_CONV_PULSE_DTY_CYCL;
  (void)pwm_channel_get_interrupt_status(PWM0);
  NVIC_ClearPendingIRQ(PWM0_IRQn);
  NVIC_EnableIRQ(PWM0_IRQn);
  PWM0->PWM_IER1 = PWM_IER1_CHID2;
}

// --- Fault lines, switch, user command ---------------------------------------------------

void report_fault(fault_status_t code) {
  if (g_faultStatus & code) return;
  g_faultStatus |= code;
  arm_deadline(11);
}

// Only a fault that was reported and has ended turns the red LED off: the monitor calls
// this on every pass for every healthy line, and must not cut short the blink code of a
// fault that lasts or the blue LED of the gain set.
void clear_fault_status(fault_status_t code) {
  if (!(g_faultStatus & code)) return;
  g_faultStatus &= static_cast<fault_status_t>(~code);
  leds_off(kRedLed);
}

void check_fault_lines() {
  if (pin_reads_high(PIOA, MOTOR_DRIVE_ERROR_GPIO)) {
    clear_fault_status(MOTOR_CURRENT_FAULT);
    return;
  }
  if (!pin_reads_high(PIOA, BATRY_CRNT_FAULT_POS_GPIO))
    report_fault(BATTERY_CURRENT_FAULT_POS);
  else
    clear_fault_status(BATTERY_CURRENT_FAULT_POS);
  if (!pin_reads_high(PIOC, BATRY_CRNT_FAULT_NEG_GPIO))
    report_fault(BATTERY_CURRENT_FAULT_NEG);
  else
    clear_fault_status(BATTERY_CURRENT_FAULT_NEG);
  if (!pin_reads_high(PIOD, MOTOR_CRNT_FAULT_GPIO))
    report_fault(MOTOR_CURRENT_FAULT);
  else
    clear_fault_status(MOTOR_CURRENT_FAULT);
}

void check_user_switch() {
  if (!pin_reads_high(PIOC, SW_PUSH_BUTTON_GPIO) && !g_debouncingInEffect) {
    arm_deadline(COUNT_40msec);
    puts("A");
    g_debounceCntr = 5;
    g_debouncingInEffect = true;
  }
}

void run_user_command() {
  g_isStiffControllerActive = !g_isStiffControllerActive;
  if (g_isStiffControllerActive) {
    g_positionSetPoint = PI / 2;
    g_kp_position = 12.0f;
    g_kp_speedLoop = 0.5f;
    g_ki_speedLoop = 0.0f;
  } else {
    g_positionSetPoint = 0.0f;
    g_kp_position = 5.0f;
    g_kp_speedLoop = 0.05f;
    g_ki_speedLoop = 0.0f;
  }
  if (g_isStiffControllerActive)
    leds_on(kBlueLed);
  else
    leds_off(kBlueLed);
  g_dataLogBuffFull = false;
  g_bufferIndex = 0;
  g_isKeyPressed = false;
  g_recordingData = false;
}

// --- Telemetry frame of the TC4 loop ------------------------------------------------------

void put_bytes(uint16_t& fill, uint32_t value, unsigned bytes) {
  for (unsigned i = bytes; i-- > 0;)
    s_telemetryFrame[fill++] = static_cast<uint8_t>(value >> (8 * i));
}

bool serial_dma_idle() { return (XDMAC->XDMAC_GS & (1u << XDMAC_CHANNEL_SERIAL_TX)) == 0; }

// The line is free and console text waits: the text goes first, and this pass sends no
// frame.  (The frame's start below checks again, with interrupts masked, so no text can
// arrive between that check and the start.)
bool console_text_waits() {
  if (platform_console_pending() == 0) return false;
  platform_console_service();
  return true;
}

void send_test_telemetry() {
  if (!serial_dma_idle() || console_text_waits()) return;
  union {
    float f;
    uint32_t u;
  } values[DATA_POINTS_NUMBER];
  values[0].f = static_cast<float>(g_encoderCnt) * kRadiansPerCount;
  values[1].f = s_rotorElectricSpeed / 6.0f;
  values[2].f = e70_mc_get_Iq();
  values[3].f = e70_mc_get_Id();
  for (unsigned i = 4; i < DATA_POINTS_NUMBER; ++i) values[i] = values[3];
  const uint32_t timestamp = free_running_time();
  uint16_t fill = 0;
  for (unsigned i = 0; i < DATA_POINTS_NUMBER; ++i) {
    put_bytes(fill, 100 + i, 2);
    put_bytes(fill, values[i].u, 4);
    put_bytes(fill, timestamp, 4);
  }
  uint16_t sum = 0;
  for (uint16_t i = 0; i < fill; ++i) sum = static_cast<uint16_t>(sum + s_telemetryFrame[i]);
  put_bytes(fill, static_cast<uint16_t>(sum + 1), 2);
  const uint32_t primask = __get_PRIMASK();
  __disable_irq();
  if (platform_console_pending() == 0) {
    XdmacChid& ch = XDMAC->XDMAC_CHID[XDMAC_CHANNEL_SERIAL_TX];
    ch.XDMAC_CSA = reg_address_of(s_telemetryFrame);
    ch.XDMAC_CUBC = fill;
    XDMAC->XDMAC_GE = 1u << XDMAC_CHANNEL_SERIAL_TX;
  }
  __set_PRIMASK(primask);
}

// --- The log dump ---------------------------------------------------------------------
//
// The log is printed one piece at a time (the header, each of the 7000 entries, the
// offsets block), each piece only when the console has room for all of it: nothing is
// dropped, and the main loop keeps polling the fault lines between pieces while UART0
// drains at 57600 baud (about 36 s for the whole log; no frames go out meanwhile).

constexpr unsigned kDumpPieceRoom = 128;  // longer than the longest piece
constexpr uint32_t kDumpPieces = kTestBufferSize + 2;
bool s_dumping = false;    // main level only
uint32_t s_dumpPiece = 0;  // main level only: 0 header, 1..7000 entries 0..6999, 7001 offsets

int16_t log_current_mA(unsigned phase, uint32_t i) {
  const float x = (g_a2dOffset[phase] - (float)s_motorCurrentLogBuff[phase][i]) * 1000.0f;
  return (int16_t)(int32_t)((double)x * (double)kTestAmperesPerCount);
}

// Each piece goes to the console in one call, so the trace lines of the timer interrupts
// ("9", "1") fall between pieces, never inside one.
void print_dump_piece(uint32_t piece) {
  if (piece == 0) {
    iprintf("SOT\r\ntime  |  position  | Current (mA) | Current (mA) | Current (mA) | speed\n\r");
  } else if (piece <= kTestBufferSize) {
    const uint32_t i = piece - 1;
    iprintf("%d\t    %d\t\t%d\t%d\t%d\t%d\r\n", (int)s_timeLogBuff[i], (int)s_rotorAngleLogBuff[i],
            (int)log_current_mA(0, i), (int)log_current_mA(1, i), (int)log_current_mA(2, i),
            (int)(int16_t)(s_rotorSpeedLogBuff[i] & 0xFFFF));
  } else {
    iprintf("\r\nAverage Offset:  %d\t%d\t%d\t\r\nEOT\r\n",
            (int)(int32_t)(g_a2dOffset[0] * 1000.0f), (int)(int32_t)(g_a2dOffset[1] * 1000.0f),
            (int)(int32_t)(g_a2dOffset[2] * 1000.0f));
  }
}

// Starts a dump; a press while one is running changes nothing in the log, so it goes on.
void dump_buffer() {
  if (s_dumping) return;
  s_dumping = true;
  s_dumpPiece = 0;
}

// One step of the dump: 1 while it runs, 0 when done (or none was started).
uint8_t dump_buffer_step() {
  if (!s_dumping) return 0;
  if (platform_console_room() < kDumpPieceRoom) return 1;
  print_dump_piece(s_dumpPiece++);
  if (s_dumpPiece == kDumpPieces) s_dumping = false;
  return s_dumping ? 1 : 0;
}

// --- The current loop -------------------------------------------------------------------

// The winding whose current is measured in each six-step commutation step (PHASE1..6).
const uint8_t kMeasuredWinding[6] = {2, 2, 0, 0, 1, 1};

// The measured winding's current; zero in BRAKE, FREE_RUN and NO_PHASE, which leave none
// measured.  A raw value above the offset is a positive current in the forward direction.
float get_active_phase_current(motor_phase_t phase, motor_direction_t direction) {
  if (phase > PHASE6) return 0.0f;
  const unsigned winding = kMeasuredWinding[phase];
  const float current =
      ((float)g_a2dLatestSampledDataSet[winding] - g_a2dOffset[winding]) * kTestAmperesPerCount;
  return direction == MOTOR_DIRECTION_FORWARD ? current : -current;
}

// One step of either method, on the raw count plus the commutation offset.
void run_current_controller(float setPoint) {
  const int32_t commutation = (g_commutationZeroAngleOffset + g_encoderCnt) & ONE_REVOLUTION_MASK;
  if (g_motorControlMethod != BLOCK_COMMUTATION) {
    float Iabc[3];
    for (unsigned k = 0; k < 3; ++k)
      Iabc[k] = (g_a2dOffset[k] - (float)g_a2dLatestSampledDataSet[k]) * kTestAmperesPerCount;
    field_oriented_control(Iabc, setPoint, (int16_t)commutation, s_rotorElectricSpeed,
                           g_motorControlMethod);
  } else {
    const float Imotor = get_active_phase_current(g_commtnPhsIndex, g_motorDir);
    block_commutation_control(Imotor, setPoint, (float)commutation, &g_motorDir, &g_motorPwm,
                              &g_commtnPhsIndex);
  }
}

}  // namespace

// --- Interrupts -------------------------------------------------------------------------

extern "C" void PWM0_Handler(void) {
  if (g_isPreviousAdcReadDone) {
    (void)reg_read(QSPI->QSPI_RDR);
    XDMAC->XDMAC_CHID[XDMAC_CHANNEL_ADC_SPI_TX].XDMAC_CUBC = 7;
    XDMAC->XDMAC_CHID[XDMAC_CHANNEL_ADC_SPI_RX].XDMAC_CUBC = 7;
    XDMAC->XDMAC_CHID[XDMAC_CHANNEL_ADC_SPI_RX].XDMAC_CDA =
        reg_address_of(&g_a2d_xdmac_rxtx_buffer[0]);
    XDMAC->XDMAC_GE = XDMAC_GE_EN0 | XDMAC_GE_EN1;
    g_isPreviousAdcReadDone = false;
  }
  g_encoderCnt = TC2->TC_CHANNEL[0].TC_CV & 0xFFFFu;
  if (g_isControllerEngaged) run_current_controller(s_motorCurrentCmd);
  (void)reg_read(PWM0->PWM_ISR1);
}

extern "C" void XDMAC_Handler(void) {
  static uint32_t s_adcOffsetDataCntr = 0;
  (void)reg_read(XDMAC->XDMAC_GIS);
  if (!(XDMAC->XDMAC_CHID[XDMAC_CHANNEL_ADC_SPI_RX].XDMAC_CIS & XDMAC_CIS_BIS)) return;
  g_isPreviousAdcReadDone = true;
  for (unsigned k = 0; k < 3; ++k)
    g_a2dLatestSampledDataSet[k] = g_a2d_xdmac_rxtx_buffer[3 + k] & ADC_DATA_BITS_MASK;
  if (g_isA2dOffsetCalculated) return;
  for (unsigned k = 0; k < 3; ++k) g_a2dOffset[k] += (float)g_a2dLatestSampledDataSet[k];
  if (++s_adcOffsetDataCntr == ADC_OFFSET_NUM_SAMPLES) {
    for (unsigned k = 0; k < 3; ++k) g_a2dOffset[k] /= ADC_OFFSET_NUM_SAMPLES;
    g_isA2dOffsetCalculated = true;
    TC1->TC_CHANNEL[1].TC_CCR = TC_CCR_CLKEN | TC_CCR_SWTRG;
    g_recordingData = true;
  }
}

static Bool check_joint_limits(void) {
  g_isControllerEngaged = true;
  return true;
}

extern "C" void TC4_Handler(void) {
  (void)tc_get_status(TC1, 1);
  s_rotorElectricSpeed = 0.0f;  // this build's estimate is overwritten with 0
  g_encoderCnt = (int32_t)((TC2->TC_CHANNEL[1].TC_CV & 0xFFFFu) * 4096u +
                           (TC2->TC_CHANNEL[0].TC_CV & 0xFFFFu));
  (void)check_joint_limits();
  const float unused_position_term =
      g_kp_position * (g_positionSetPoint - (float)g_encoderCnt * kRadiansPerCount);
  (void)unused_position_term;
  s_motorCurrentCmd = kTestCurrentCommand;
  toggle_watchdog_pin();
  if (s_motorCurrentCmd > kTestCurrentLimit)
    s_motorCurrentCmd = kTestCurrentLimit;
  else if (s_motorCurrentCmd < -kTestCurrentLimit)
    s_motorCurrentCmd = -kTestCurrentLimit;
  send_test_telemetry();
  if (DACC->DACC_ISR & DACC_ISR_TXRDY1)
    DACC->DACC_CDR[DACC_CHANNEL_MOTOR_CURRENT_LIMIT] = kDacFullScale;
}

extern "C" void TC9_Handler(void) {
  static uint32_t ledOnOffTimer = 0;
  puts("9");
  (void)tc_get_status(TC3, 0);
  if (g_faultStatus != NO_FAULT) {
    if (ledOnOffTimer == 0) {
      unsigned highest = 0;
      for (unsigned bit = 0; bit < 8; ++bit)
        if (g_faultStatus & (1u << bit)) highest = bit;
      ledOnOffTimer = 2 * highest + 1;
      leds_off(kAllLeds);
      arm_deadline(COUNT_1sec);
    } else {
      --ledOnOffTimer;
      if (led_lit(kRedLed))
        leds_off(kRedLed);
      else
        leds_on(kRedLed);
      arm_deadline(COUNT_250msec);
    }
  }
  if (!g_debouncingInEffect) {
    if (g_faultStatus == NO_FAULT) disarm_deadlines();
    return;
  }
  if (pin_reads_high(PIOC, SW_PUSH_BUTTON_GPIO)) {
    disarm_deadlines();
    g_debouncingInEffect = false;
    g_isKeyPressed = false;
    return;
  }
  const uint32_t remaining = g_debounceCntr;
  g_debounceCntr = remaining - 1;
  if (remaining != 0) {
    arm_deadline(COUNT_40msec);
    return;
  }
  disarm_deadlines();
  g_debouncingInEffect = false;
  g_isKeyPressed = true;
}

// The high half reached the deadline's block.  It does so at the last tick of the block
// before, so a low half of 0xFFFF is still ahead of every low half of the deadline.
extern "C" void TC10_Handler(void) {
  puts("1");
  (void)tc_get_status(TC3, 1);
  const uint32_t low = TC3->TC_CHANNEL[0].TC_CV & 0xFFFFu;
  if (low == kLastTickOfBlock || low < (TC3->TC_CHANNEL[0].TC_RB & 0xFFFFu)) {
    (void)tc_get_status(TC3, 0);
    tc_disable_interrupt(TC3, 1, TC_IER_CPBS);
    tc_enable_interrupt(TC3, 0, TC_IER_CPBS);
  } else {
    TC9_Handler();
  }
}

int main(void) {
  sysclk_init();
  board_init();
  // No scheduler serves the chip's watchdog in this build: at its reset setting it would
  // reset the chip 16 s after start-up, while the operator waits for the switch or the log
  // goes out.  It is switched off in the one write its mode register takes.
  WDT->WDT_MR = WDT_MR_WDDIS;
  configure_console();
  config_led_lines();
  config_serial_tx_channel();
  iprintf("\n-- Test Code --\r\n");
  iprintf("Press SW0 button to start.\n\n\n");
  leds_on(kAllLeds);
  while (pin_reads_high(PIOC, SW_PUSH_BUTTON_GPIO)) {
  }
  leds_off(kAllLeds);
  pmc_switch_pck_to_mck(6, PMC_PCK_PRES(1));
  pmc_enable_pck(6);
  config_free_running_timer();
  config_dacc_without_trigger();
  config_angle_sensor();
  uint16_t error_flag = 0;
  check(angsens_read_error_flag(&error_flag));
  check(angsens_set_abi_resolution(ENCODER_STEPS_PER_REV));
  config_pwm_channels_75MHz();
  config_motor_drive();
  for (;;) {
    // The external watchdog wants the line to change every pass, as the product's main
    // loop does: nothing else toggles it while the offsets are learned.
    toggle_watchdog_pin();
    check_fault_lines();
    check_user_switch();
    // A press prints the log and swaps the gain set.
    if (g_isKeyPressed) {
      dump_buffer();
      run_user_command();
    }
    (void)dump_buffer_step();
  }
}
