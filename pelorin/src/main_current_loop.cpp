// Phase-current sampling and the current-loop interrupt.
//
// Each PWM period PWML0 starts a conversion of the external converter through TC0 ch0;
// PWM0_Handler (priority 0) starts the QSPI read-out of the previous conversion by two
// DMA channels and runs one current-loop step on the samples of the previous read-out;
// XDMAC_Handler (priority 1) stores the new samples and, for the first 1000 read-outs,
// sums them into the zero-current offsets.
#include "chip.h"
#include "e70_led.h"
#include "e70_mc.h"
#include "e70_qdc.h"
#include "main.h"
#include "nvic.h"
#include "pmc.h"
#include "tc.h"

motor_control_method_t g_motorControlMethod = FOC_SVPWM_MIN_HRMNC_DIST;

namespace {

// The winding whose current is measured in each six-step commutation step.
const motor_winding_t s_activeNonSwitchingWinding_LookupTable[6] = {
    MOTOR_WINDING_PhaseC, MOTOR_WINDING_PhaseC, MOTOR_WINDING_PhaseA,
    MOTOR_WINDING_PhaseA, MOTOR_WINDING_PhaseB, MOTOR_WINDING_PhaseB};

constexpr uint32_t kQspiModeSpi16 = 0x05000820u;   // CSMODE systematically, 16 bits, DLYCS 5
constexpr uint32_t kQspiClock25MHz = 0x00050502u;  // CPHA, SCBR 5 (MCK/6), DLYBS 5
constexpr uint32_t kTxChannelConfig = 0x05006811u;
constexpr uint32_t kRxChannelConfig = 0x06046801u;
constexpr uint32_t kReadoutWords = 7;

void init_xdmac_channel(unsigned channel, uint32_t source, uint32_t destination, uint32_t config) {
  XdmacChid& ch = XDMAC->XDMAC_CHID[channel];
  ch.XDMAC_CSA = source;
  ch.XDMAC_CDA = destination;
  ch.XDMAC_CUBC = kReadoutWords;
  ch.XDMAC_CC = config;
  ch.XDMAC_CNDC = 0;
  ch.XDMAC_CBC = 0;
  ch.XDMAC_CDS_MSP = 0;
  ch.XDMAC_CSUS = 0;
  ch.XDMAC_CDUS = 0;
}

}  // namespace

void config_qspi_for_adc(void) {
  pmc_enable_periph_clk(ID_QSPI);
  QSPI->QSPI_CR = QSPI_CR_QSPIDIS;
  while (QSPI->QSPI_SR & QSPI_SR_QSPIENS) {
  }
  QSPI->QSPI_CR = QSPI_CR_SWRST;
  QSPI->QSPI_MR = kQspiModeSpi16;
  QSPI->QSPI_SCR = kQspiClock25MHz;
  QSPI->QSPI_CR = QSPI_CR_QSPIEN;
  while (!(QSPI->QSPI_SR & QSPI_SR_QSPIENS)) {
  }
}

void init_xdmac_spi_rxtx(void) {
  pmc_enable_periph_clk(ID_XDMAC);
  init_xdmac_channel(XDMAC_CHANNEL_ADC_SPI_TX, reg_address_of(&g_a2d_xdmac_rxtx_buffer[0]),
                     reg_address_of(&QSPI->QSPI_TDR), kTxChannelConfig);
  init_xdmac_channel(XDMAC_CHANNEL_ADC_SPI_RX, reg_address_of(&QSPI->QSPI_RDR),
                     reg_address_of(&g_a2d_xdmac_rxtx_buffer[0]), kRxChannelConfig);
  XDMAC->XDMAC_CHID[XDMAC_CHANNEL_ADC_SPI_RX].XDMAC_CIE = XDMAC_CIE_BIE;
  XDMAC->XDMAC_GIE = XDMAC_GIE_IE1;
}

void config_xdmac_and_spi_for_a2d_readings(void) {
  config_qspi_for_adc();
  (void)reg_read(QSPI->QSPI_RDR);
  init_xdmac_spi_rxtx();
  NVIC_DisableIRQ(XDMAC_IRQn);
  NVIC_ClearPendingIRQ(XDMAC_IRQn);
  NVIC_EnableIRQ(XDMAC_IRQn);
}

void config_tc_drive_a2d_convert(void) {
  pmc_enable_periph_clk(ID_TC0);
  tc_init(TC0, 0, 0x00A9D14Eu);
  tc_write_ra(TC0, 0, 3);
  tc_write_rc(TC0, 0, 4);
  tc_start(TC0, 0);
}

void trigger_xdmac_read_adc_data(void) {
  if (QSPI->QSPI_SR & QSPI_SR_RDRF) (void)reg_read(QSPI->QSPI_RDR);
  XDMAC->XDMAC_CHID[XDMAC_CHANNEL_ADC_SPI_TX].XDMAC_CUBC = kReadoutWords;
  XDMAC->XDMAC_CHID[XDMAC_CHANNEL_ADC_SPI_RX].XDMAC_CUBC = kReadoutWords;
  XDMAC->XDMAC_CHID[XDMAC_CHANNEL_ADC_SPI_RX].XDMAC_CDA =
      reg_address_of(&g_a2d_xdmac_rxtx_buffer[0]);
  XDMAC->XDMAC_GE = XDMAC_GE_EN0 | XDMAC_GE_EN1;
  g_isPreviousAdcReadDone = false;
  // PWML0 is held low until the read-out ends, so no conversion starts meanwhile.
  PWM0->PWM_OOV &= ~PWM_OOV_OOVL0;
  PWM0->PWM_OS |= PWM_OS_OSL0;
}

float get_active_phase_current(const uint16_t* a2dReadings, const float* a2dOffsets,
                               motor_phase_t g_commtnPhsIndex, motor_direction_t motorDirection) {
  // BRAKE, FREE_RUN and NO_PHASE switch no winding in a way that leaves one measured:
  // report zero current rather than read past the table.
  if (g_commtnPhsIndex > PHASE6) return 0.0f;
  const motor_winding_t winding = s_activeNonSwitchingWinding_LookupTable[g_commtnPhsIndex];
  const float v = (float)a2dReadings[winding] - a2dOffsets[winding];
  const float current = v * ADC_SCALE_FACTOR;
  return motorDirection == MOTOR_DIRECTION_FORWARD ? current : -current;
}

void run_current_controller(float motorCurrentLoopSetPoint) {
  if (g_motorControlMethod != BLOCK_COMMUTATION) {
    float Iabc[3];
    for (unsigned k = 0; k < 3; ++k)
      Iabc[k] = (g_a2dOffset[k] - (float)g_a2dLatestSampledDataSet[k]) * ADC_SCALE_FACTOR;
    field_oriented_control(Iabc, motorCurrentLoopSetPoint, (int16_t)g_encoderCnt,
                           s_rotorElectricSpeed, g_motorControlMethod);
  } else {
    const float Imotor = get_active_phase_current(g_a2dLatestSampledDataSet, g_a2dOffset,
                                                  g_commtnPhsIndex, g_motorDir);
    block_commutation_control(Imotor, motorCurrentLoopSetPoint, (float)g_encoderCnt, &g_motorDir,
                              &g_motorPwm, &g_commtnPhsIndex);
  }
}

extern "C" void PWM0_Handler(void) {
  if (g_isPreviousAdcReadDone) trigger_xdmac_read_adc_data();
  toggle_watchdog_pin();
  g_encoderCnt = (e70_qdc_get_count_16() + g_commutationZeroAngleOffset) & ONE_REVOLUTION_MASK;
  if (g_isControllerEngaged) run_current_controller(s_motorCurrentCmd);
  record_log_sample();
  (void)reg_read(PWM0->PWM_ISR1);
}

extern "C" void XDMAC_Handler(void) {
  static uint32_t s_adcOffsetDataCntr = 0;
  (void)reg_read(XDMAC->XDMAC_GIS);
  const uint32_t status = XDMAC->XDMAC_CHID[XDMAC_CHANNEL_ADC_SPI_RX].XDMAC_CIS;
  if (!(status & XDMAC_CIS_BIS)) {
    // A fault the drive cannot recover from: the red request, again and again for ever.
    // Between requests the processor waits for the interrupts that outrank this handler
    // (the PWM interrupt among them, still running the loop on stale samples), instead of
    // spinning.
    for (;;) {
      e70_led_red_blinker_on();
      __WFI();
    }
  }
  g_isPreviousAdcReadDone = true;
  PWM0->PWM_OS &= ~PWM_OS_OSL0;
  for (unsigned k = 0; k < 3; ++k)
    g_a2dLatestSampledDataSet[k] = g_a2d_xdmac_rxtx_buffer[3 + k] & ADC_DATA_BITS_MASK;
  if (g_isA2dOffsetCalculated) return;
  for (unsigned k = 0; k < 3; ++k) g_a2dOffset[k] += (float)g_a2dLatestSampledDataSet[k];
  s_adcOffsetDataCntr += 1;
  if (s_adcOffsetDataCntr == ADC_OFFSET_NUM_SAMPLES) {
    for (unsigned k = 0; k < 3; ++k) g_a2dOffset[k] /= ADC_OFFSET_NUM_SAMPLES;
    g_isA2dOffsetCalculated = true;
    g_isControllerEngaged = true;
    TC1->TC_CHANNEL[1].TC_CCR = TC_CCR_CLKEN | TC_CCR_SWTRG;
    g_recordingData = true;
  }
}
