// Drive set-up, current read-out by SPI and PDC, and the PWM, SPI and TC4 handlers (see
// MotorDriver.h).
//
// One PWM period (33.3 us): PWM channel 0 puts a pulse on PD20 at the start of the
// period, TC0 channel 0 turns it into the converter's conversion pulse; PWM_Handler starts
// the PDC read-out of the previous conversion (seven 16-bit words over SPI), takes the
// decoder count and runs one current-loop step on the samples of the previous read-out;
// SPI_Handler stores the new samples when the sixth word has arrived.
#include "MotorDriver.h"

#include "PI_Control.h"
#include "main.h"
#include "nvic.h"
#include "pdc.h"
#include "pmc.h"
#include "pwm.h"
#include "spi.h"
#include "tc.h"

// --- Application globals of the drive ------------------------------------------------
uint16_t g_a2d_pdc_rxtx_buffer[A2D_READOUT_WORDS];
uint16_t g_a2d_dummy_read_buff[A2D_NUM_FINAL_DUMMY_READ];
uint32_t g_adcOffsetDataCntr = 0;
Bool g_isA2dOffsetCalculated = false;
Bool g_isPreviousSpiTransferDone = true;
Pdc* g_p_spi_pdc = nullptr;
int32_t g_encoderCnt = 0;
int32_t g_prevEncdrCnt = 0;
int16_t g_commutationZeroAngleOffset = 0;
float g_rotorElectricSpeed = 0.0f;
float g_motorCurrentCmd = 0.0f;
Bool g_isControllerEngaged = false;
float g_motorIq = 0.0f;
float g_motorId = 0.0f;
motor_control_method_t g_motorControlMethod = FOC_SVPWM_MIN_HRMNC_DIST;
motor_direction_t g_motorDir = MOTOR_DIRECTION_FORWARD;
motor_phase_t g_commtnPhsIndex = PHASE1;
uint16_t g_motorPwm = 0;

namespace {

// The winding whose current is measured in each six-step commutation step.
const motor_winding_t s_activeNonSwitchingWinding_LookupTable[6] = {
    MOTOR_WINDING_PhaseC, MOTOR_WINDING_PhaseC, MOTOR_WINDING_PhaseA,
    MOTOR_WINDING_PhaseA, MOTOR_WINDING_PhaseB, MOTOR_WINDING_PhaseB};

TcChannel& channel(Tc* tc, unsigned ch) { return tc->TC_CHANNEL[ch]; }

uint32_t capture_time_base(void) {
  return tc_read_cv(TC_MODULE_EDGE_CAPTURE, TC_CHANNEL_PHA_EDGE_CAPTURE);
}

}  // namespace

// --- Drive set-up ----------------------------------------------------------------------

void config_velocity_position_loop_update_timer(void) {
  pmc_enable_periph_clk(ID_TC4);
  uint32_t divisor = 0;
  uint32_t clock_select = 0;
  tc_find_mck_divisor(VEL_POS_CTRL_LOOP_FREQ, MASTER_CLOCK, &divisor, &clock_select, MASTER_CLOCK);
  tc_init(TC_MODULE_VEL_POS_CTRL_TIMER, TC_CHANNEL_VEL_POS_CTRL_TIMER,
          clock_select | TC_CMR_CPCTRG);
  tc_write_rc(TC_MODULE_VEL_POS_CTRL_TIMER, TC_CHANNEL_VEL_POS_CTRL_TIMER,
              (MASTER_CLOCK / divisor) / VEL_POS_CTRL_LOOP_FREQ);
  NVIC_EnableIRQ(TC4_IRQn);
  tc_enable_interrupt(TC_MODULE_VEL_POS_CTRL_TIMER, TC_CHANNEL_VEL_POS_CTRL_TIMER, TC_IER_CPCS);
  // Counting starts in SPI_Handler once the current offsets are learned.
}

void config_tc_quad_decoder(void) {
  // The decoder is set up on channel 1 and counts on channel 0.  Channel 1 is clocked too:
  // without its clock its set-up writes would be lost (the virtual chip stops on them);
  // it is never started, so nothing else changes.
  pmc_enable_periph_clk(ID_TC6);
  pmc_enable_periph_clk(ID_TC7);
  tc_init(TC_MODULE_QUAD_DECODER, 1, TC_CMR_TCCLKS_XC0);
  tc_set_block_mode(TC_MODULE_QUAD_DECODER, TC_BMR_QUAD_DECODER);
  tc_start(TC_MODULE_QUAD_DECODER, TC_CHANNEL_QUAD_DECODER);
}

void config_tc_capture_quadenc_pha_phb_time(void) {
  pmc_enable_periph_clk(ID_TC1);
  pmc_enable_periph_clk(ID_TC2);
  tc_init(TC_MODULE_EDGE_CAPTURE, TC_CHANNEL_PHA_EDGE_CAPTURE, TC_MODE_EDGE_CAPTURE);
  tc_init(TC_MODULE_EDGE_CAPTURE, TC_CHANNEL_PHB_EDGE_CAPTURE, TC_MODE_EDGE_CAPTURE);
  tc_start(TC_MODULE_EDGE_CAPTURE, TC_CHANNEL_PHA_EDGE_CAPTURE);
  tc_start(TC_MODULE_EDGE_CAPTURE, TC_CHANNEL_PHB_EDGE_CAPTURE);
  tc_sync_trigger(TC_MODULE_EDGE_CAPTURE);
}

void config_tc_drive_a2d_convert(void) {
  pmc_enable_periph_clk(ID_TC0);
  tc_init(TC_MODULE_A2D_CONVERT, TC_CHANNEL_A2D_CONVERT, TC_MODE_A2D_CONVERT);
  tc_write_ra(TC_MODULE_A2D_CONVERT, TC_CHANNEL_A2D_CONVERT, TC_A2D_CONVERT_RA);
  tc_write_rc(TC_MODULE_A2D_CONVERT, TC_CHANNEL_A2D_CONVERT, TC_A2D_CONVERT_RC);
  tc_start(TC_MODULE_A2D_CONVERT, TC_CHANNEL_A2D_CONVERT);
}

int16_t commutation_zero_angle_offset(uint16_t angle, int16_t commutationZeroAngle) {
  return static_cast<int16_t>((static_cast<int>(angle) - commutationZeroAngle) / 4);
}

int32_t read_quad_decoder_count(void) {
  return static_cast<int32_t>(tc_read_cv(TC_MODULE_QUAD_DECODER, TC_CHANNEL_QUAD_DECODER));
}

void spi_init_for_adc(void) {
  spi_enable_clock(SPI);
  spi_reset(SPI);
  spi_set_master_mode(SPI);
  spi_disable_mode_fault_detect(SPI);
  spi_disable_loopback(SPI);
  spi_set_peripheral_chip_select_value(SPI, ADC_SPI_CHIP_SELECT);
  spi_set_fixed_peripheral_select(SPI);
  spi_disable_peripheral_select_decode(SPI);
  spi_enable_tx_on_rx_empty(SPI);
  spi_set_delay_between_chip_select(SPI, ADC_SPI_DELAY_BCS);
  spi_set_transfer_delay(SPI, ADC_SPI_CHIP_SELECT, ADC_SPI_DELAY_BS, ADC_SPI_DELAY_BCT);
  spi_set_bits_per_transfer(SPI, ADC_SPI_CHIP_SELECT, SPI_CSR_BITS_16_BIT);
  const int16_t divider = spi_calc_baudrate_div(ADC_SPI_BAUDRATE, MASTER_CLOCK);
  if (divider <= 0 || spi_set_baudrate_div(SPI, ADC_SPI_CHIP_SELECT, (uint8_t)divider) != 0) {
    // 12 MHz from 120 MHz is divider 10: anything else is a build that cannot run.
    for (;;) {
    }
  }
  spi_configure_cs_behavior(SPI, ADC_SPI_CHIP_SELECT, SPI_CS_RISE_FORCED);
  // Clock idle low, data changed on the leading edge.
  SPI->SPI_CSR[ADC_SPI_CHIP_SELECT] &= ~(SPI_CSR_CPOL | SPI_CSR_NCPHA);
}

void init_pdc_spi_rxtx(void) {
  g_p_spi_pdc = spi_get_pdc_base(SPI);
  g_p_spi_pdc->PERIPH_PTCR = PERIPH_PTCR_RXTDIS | PERIPH_PTCR_TXTDIS;
  g_p_spi_pdc->PERIPH_TPR = reg_address_of(g_a2d_pdc_rxtx_buffer);
  g_p_spi_pdc->PERIPH_TNPR = reg_address_of(g_a2d_pdc_rxtx_buffer);
  g_p_spi_pdc->PERIPH_RCR = 0;
  g_p_spi_pdc->PERIPH_TCR = 0;
  g_p_spi_pdc->PERIPH_RNCR = 0;
  g_p_spi_pdc->PERIPH_TNCR = 0;
  g_p_spi_pdc->PERIPH_PTCR = PERIPH_PTCR_RXTEN | PERIPH_PTCR_TXTEN;
}

void config_pdc_and_spi_for_a2d_readings(void) {
  // Clock first: a write to the unclocked port is lost (the SPI is disabled at reset).
  spi_enable_clock(SPI);
  spi_disable(SPI);
  spi_init_for_adc();
  spi_enable(SPI);
  (void)spi_get(SPI);
  NVIC_DisableIRQ(SPI_IRQn);
  NVIC_ClearPendingIRQ(SPI_IRQn);
  NVIC_EnableIRQ(SPI_IRQn);
  init_pdc_spi_rxtx();
}

void config_motor_drive(void) {
  set_commutation_zero_angle_offset(COMMUTATION_ZERO_ANGLE);
  config_velocity_position_loop_update_timer();
  config_tc_quad_decoder();
  config_tc_capture_quadenc_pha_phb_time();
  g_prevEncdrCnt = read_quad_decoder_count();
  config_pdc_and_spi_for_a2d_readings();
  config_tc_drive_a2d_convert();
  toggle_watchdog_pin();
  g_isPreviousSpiTransferDone = true;
  g_isA2dOffsetCalculated = false;
  g_motorPwm = 0;
  g_commtnPhsIndex = BRAKE;
  Motor_Commutation_Using_Lookup_Table(BRAKE, 0);
  PWM->PWM_CH_NUM[ADC_CONV_PWM_CHANNEL].PWM_CDTYUPD = ADC_CONV_PULSE_DTY_CYCL;
  (void)pwm_channel_get_interrupt_status(PWM);
  NVIC_ClearPendingIRQ(PWM_IRQn);
  NVIC_EnableIRQ(PWM_IRQn);
  PWM->PWM_IER1 = PWM_IER1_CHID2;
}

// --- Current loop ----------------------------------------------------------------------

void trigger_pdc_read_adc_data(void) {
  (void)reg_read(SPI->SPI_RDR);
  g_p_spi_pdc->PERIPH_RPR = reg_address_of(g_a2d_pdc_rxtx_buffer);
  g_p_spi_pdc->PERIPH_TPR = reg_address_of(g_a2d_pdc_rxtx_buffer);
  g_p_spi_pdc->PERIPH_RCR = A2D_READOUT_WORDS;
  g_p_spi_pdc->PERIPH_TCR = A2D_READOUT_WORDS;
  g_p_spi_pdc->PERIPH_RNPR = reg_address_of(g_a2d_dummy_read_buff);
  g_p_spi_pdc->PERIPH_RNCR = A2D_NUM_FINAL_DUMMY_READ;
  g_p_spi_pdc->PERIPH_TNCR = A2D_NUM_FINAL_DUMMY_READ;
  g_isPreviousSpiTransferDone = false;
  spi_enable_interrupt(SPI, SPI_IER_ENDRX);
}

float get_active_phase_current(const uint16_t* a2dReadings, const float* a2dOffsets,
                               motor_phase_t g_commtnPhsIndex, motor_direction_t motorDirection) {
  // BRAKE, FREE_RUN and NO_PHASE leave no winding measured: report no current rather
  // than read past the table.
  if (g_commtnPhsIndex > PHASE6) return 0.0f;
  const motor_winding_t winding = s_activeNonSwitchingWinding_LookupTable[g_commtnPhsIndex];
  const float v = (float)a2dReadings[winding] - a2dOffsets[winding];
  const float current = v * ADC_SCALE_FACTOR;
  return motorDirection == MOTOR_DIRECTION_FORWARD ? current : -current;
}

int32_t commutation_count(int32_t encoderCnt, int16_t zeroAngleOffset) {
  int32_t c = zeroAngleOffset + encoderCnt;
  if (c < 0) c = ENCODER_STEPS_PER_REV - ((-c) & ONE_REVOLUTION_MASK);
  return c & ONE_REVOLUTION_MASK;
}

void run_current_controller(float motorCurrentLoopSetPoint) {
  const int32_t c = commutation_count(g_encoderCnt, g_commutationZeroAngleOffset);
  if (g_motorControlMethod != BLOCK_COMMUTATION) {
    float Iabc[3];
    for (unsigned k = 0; k < 3; ++k)
      Iabc[k] = (g_a2dOffset[k] - (float)g_a2dLatestSampledDataSet[k]) * ADC_SCALE_FACTOR;
    field_oriented_control(Iabc, motorCurrentLoopSetPoint, (int16_t)c, g_rotorElectricSpeed,
                           g_motorControlMethod);
  } else {
    const float Imotor = get_active_phase_current(g_a2dLatestSampledDataSet, g_a2dOffset,
                                                  g_commtnPhsIndex, g_motorDir);
    block_commutation_control(Imotor, motorCurrentLoopSetPoint, (float)c, &g_motorDir, &g_motorPwm,
                              &g_commtnPhsIndex);
  }
}

extern "C" void PWM_Handler(void) {
  if (g_isPreviousSpiTransferDone) trigger_pdc_read_adc_data();
  g_encoderCnt = read_quad_decoder_count();
  if (g_isControllerEngaged) run_current_controller(g_motorCurrentCmd);
  (void)reg_read(PWM->PWM_ISR1);
}

extern "C" void SPI_Handler(void) {
  if (!(SPI->SPI_SR & SPI_SR_ENDRX)) return;
  spi_disable_interrupt(SPI, SPI_IDR_ENDRX);
  g_isPreviousSpiTransferDone = true;
  for (unsigned k = 0; k < 3; ++k)
    g_a2dLatestSampledDataSet[k] =
        g_a2d_pdc_rxtx_buffer[A2D_FIRST_PHASE_WORD + k] & ADC_DATA_BITS_MASK;
  if (g_isA2dOffsetCalculated) return;
  for (unsigned k = 0; k < 3; ++k) g_a2dOffset[k] += (float)g_a2dLatestSampledDataSet[k];
  g_adcOffsetDataCntr += 1;
  if (g_adcOffsetDataCntr == ADC_OFFSET_NUM_SAMPLES) {
    for (unsigned k = 0; k < 3; ++k) g_a2dOffset[k] /= ADC_OFFSET_NUM_SAMPLES;
    g_isA2dOffsetCalculated = true;
    channel(TC_MODULE_VEL_POS_CTRL_TIMER, TC_CHANNEL_VEL_POS_CTRL_TIMER).TC_CCR =
        TC_CCR_CLKEN | TC_CCR_SWTRG;
    g_recordingData = true;
  }
}

// --- 5 kHz loop ----------------------------------------------------------------------------

void read_motor_position_estimate_motor_speed(void) {
  TcChannel& line_a = channel(TC_MODULE_EDGE_CAPTURE, TC_CHANNEL_PHA_EDGE_CAPTURE);
  TcChannel& line_b = channel(TC_MODULE_EDGE_CAPTURE, TC_CHANNEL_PHB_EDGE_CAPTURE);
  encoder_edge_captures_t captures = {};
  // A capture may land between the reads of one set: read until two sets agree, the
  // decoder count and the load flags taken between them.
  for (unsigned pass = 0; pass < CAPTURE_REREAD_PASSES; ++pass) {
    const uint32_t first[4] = {line_a.TC_RA, line_a.TC_RB, line_b.TC_RA, line_b.TC_RB};
    g_encoderCnt = read_quad_decoder_count();
    captures.phA_status |= line_a.TC_SR;
    captures.phB_status |= line_b.TC_SR;
    captures.phA_ra = line_a.TC_RA;
    captures.phA_rb = line_a.TC_RB;
    captures.phB_ra = line_b.TC_RA;
    captures.phB_rb = line_b.TC_RB;
    if (first[0] == captures.phA_ra && first[1] == captures.phA_rb && first[2] == captures.phB_ra &&
        first[3] == captures.phB_rb)
      break;
  }
  estimate_motor_speed(&captures, g_encoderCnt, capture_time_base);
}

Bool check_joint_limits(int32_t encoderCnt) {
  switch (joint_limit_action(g_isControllerEngaged, encoderCnt)) {
    case JOINT_LIMIT_DISENGAGE:
      g_commtnPhsIndex = FREE_RUN;
      Motor_Commutation_Using_Lookup_Table(FREE_RUN, g_motorPwm);
      g_isControllerEngaged = false;
      report_fault(JOINT_LIMIT_FAULT);
      break;
    case JOINT_LIMIT_ENGAGE:
      g_commtnPhsIndex = BRAKE;
      Motor_Commutation_Using_Lookup_Table(BRAKE, g_motorPwm);
      g_isControllerEngaged = true;
      clear_fault_status(JOINT_LIMIT_FAULT);
      break;
    case JOINT_LIMIT_KEEP: break;
  }
  return g_isControllerEngaged;
}

extern "C" void TC4_Handler(void) {
  (void)tc_get_status(TC_MODULE_VEL_POS_CTRL_TIMER, TC_CHANNEL_VEL_POS_CTRL_TIMER);
  read_motor_position_estimate_motor_speed();
  if (check_joint_limits(g_encoderCnt)) {
    const float speedCmd = run_position_loop_controller(g_positionSetPoint, g_encoderCnt);
    g_motorCurrentCmd = run_speed_loop_controller(speedCmd, g_rotorElectricSpeed);
  } else {
    g_motorCurrentCmd = 0.0f;
  }
  limit_current_command();
  if (is_pdc_serial_tx_done()) {
    copy_new_data_packet_to_serial_tx_buffer();
    trigger_pdc_serial_transfer();
  }
  if (DACC->DACC_ISR & DACC_ISR_TXRDY) DACC->DACC_CDR = DACC_MOTOR_PHASE_CURRENT_LIMIT;
}
