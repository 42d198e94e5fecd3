// Pin map of the pelorin board: which chip pin carries which signal.  A pin is named by
// its index port * 32 + line (PA0 = 0, PB0 = 32, ... PE31 = 159).
#pragma once

#include <stdint.h>

#define BOARD_PIN(port_index, line) ((port_index) * 32 + (line))
#define BOARD_PIN_PORT(pin) ((pin) / 32)
#define BOARD_PIN_MASK(pin) (1u << ((pin) % 32))

#define BOARD_FREQ_SLCK_XTAL 32768
#define BOARD_FREQ_MAINCK_XTAL 12000000
#define BOARD_MCK MASTER_CLOCK

// Telemetry link.
#define PINS_UART0_RX BOARD_PIN(0, 9)
#define PINS_UART0_TX BOARD_PIN(0, 10)
// CAN1 (reserved; no traffic in this image).
#define CAN1_RX_GPIO BOARD_PIN(2, 12)
#define CAN1_TX_GPIO BOARD_PIN(2, 14)
// Encoder into the quadrature decoder (TIOA6, TIOB6, TIOB7).
#define ANG_SENS_QENC_PHA_GPIO BOARD_PIN(2, 5)
#define ANG_SENS_QENC_PHB_GPIO BOARD_PIN(2, 6)
#define ANG_SENS_QENC_INX_GPIO BOARD_PIN(2, 9)
// Angle-sensor port: USART2 as SPI master (RXD2, TXD2, SCK2, RTS2).
#define ANG_SENS_SPI_MISO_GPIO BOARD_PIN(3, 15)
#define ANG_SENS_SPI_MOSI_GPIO BOARD_PIN(3, 16)
#define ANG_SENS_SPI_SCLK_GPIO BOARD_PIN(3, 17)
#define ANG_SENS_SPI_NPCS_GPIO BOARD_PIN(3, 18)
// Conversion-pulse timer: external clock TCLK1 and output TIOA0.
#define ADC_CONV_TC_TCLK1_GPIO BOARD_PIN(0, 28)
#define ADC_CONV_TC_TIOA0_GPIO BOARD_PIN(0, 0)
// Encoder edges into the time-capture channels (TIOA1, TIOA2).
#define ANG_SENS_QENC_PHA_EDGE_CAPTR_GPIO BOARD_PIN(0, 15)
#define ANG_SENS_QENC_PHB_EDGE_CAPTR_GPIO BOARD_PIN(0, 26)
// External current converter: channel-count select and QSPI read-out (QCS, QIO1, QSCK).
#define ADC_CHAN_NUM_SEL_GPIO BOARD_PIN(0, 13)
#define ADC_3_CHANNELS 0
#define ADC_6_CHANNELS 1
#define ADC_SPI_NPCS_GPIO BOARD_PIN(0, 11)
#define ADC_SPI_MISO_GPIO BOARD_PIN(0, 12)
#define ADC_SPI_SCLK_GPIO BOARD_PIN(0, 14)
// Phase PWM outputs (PWMH1..3) and the conversion pulse of PWM channel 0 (PWML0).
#define MOTOR_PWM_PHASE_A_GPIO BOARD_PIN(3, 21)
#define MOTOR_PWM_PHASE_B_GPIO BOARD_PIN(3, 22)
#define MOTOR_PWM_PHASE_C_GPIO BOARD_PIN(3, 23)
#define ADC_CONV_PWM_GPIO BOARD_PIN(0, 1)
// Low-side switch enables.
#define MOTOR_LOWSIDE_PHASE_A_GPIO BOARD_PIN(2, 1)
#define MOTOR_LOWSIDE_PHASE_B_GPIO BOARD_PIN(2, 2)
#define MOTOR_LOWSIDE_PHASE_C_GPIO BOARD_PIN(2, 3)
#define LOWSIDE_OFF 0
#define LOWSIDE_ON 1
// External watchdog line.
#define MOTOR_WDG_GPIO BOARD_PIN(3, 19)
// User switch, active low.
#define SW_PUSH_BUTTON_GPIO BOARD_PIN(2, 13)
#define SW_PUSH_BUTTON_ACTIVE 0
// EEPROM lines (unused by this image except PA2, the DAC trigger).
#define EEPROM_DATA_GPIO BOARD_PIN(0, 3)
#define EEPROM_CLK_GPIO BOARD_PIN(0, 4)
#define EEPROM_WRPROT_GPIO BOARD_PIN(0, 2)
#define DACC_TRIGGER_GPIO BOARD_PIN(0, 2)
#define PHASE_CURRENT_LIMIT_CNTRL BOARD_PIN(3, 0)
// Power-stage fault lines (active low) and the drive's error line.
#define BATRY_CRNT_FAULT_POS_GPIO BOARD_PIN(0, 8)
#define BATRY_CRNT_FAULT_NEG_GPIO BOARD_PIN(2, 7)
#define MOTOR_CRNT_FAULT_GPIO BOARD_PIN(3, 25)
#define MOTOR_DRIVE_ERROR_GPIO BOARD_PIN(0, 5)
// Battery-current limit lines PE0..PE5.
#define BAT_CRNT_LIMT_CNTRL_PORT PIOE
#define BAT_CRNT_LIMIT_CNTRL_MASK 0x3Fu
#define BAT_CRNT_LIMT_CNTRL_POS0_GPIO BOARD_PIN(4, 0)
#define BAT_CRNT_LIMT_CNTRL_POS1_GPIO BOARD_PIN(4, 1)
#define BAT_CRNT_LIMT_CNTRL_POS2_GPIO BOARD_PIN(4, 2)
#define BAT_CRNT_LIMT_CNTRL_NEG0_GPIO BOARD_PIN(4, 3)
#define BAT_CRNT_LIMT_CNTRL_NEG1_GPIO BOARD_PIN(4, 4)
#define BAT_CRNT_LIMT_CNTRL_NEG2_GPIO BOARD_PIN(4, 5)
// On-chip ADC inputs (left to their module).
#define BATRY_VOLT_SNS_GPIO BOARD_PIN(0, 17)
#define BATRY_CRNT_SNS_GPIO BOARD_PIN(0, 18)
#define BOARD_TEMP_SNS_GPIO BOARD_PIN(0, 19)
#define MOTOR_TEMP_SNS_GPIO BOARD_PIN(0, 20)

// On-chip ADC channels of the board's analogue inputs.
#define BATRY_VOLT_SNS_CHANNEL 6
#define BATRY_CRNT_SNS_CHANNEL 7
#define BOARD_TEMP_SNS_CHANNEL 8
#define MOTOR_TEMP_SNS_CHANNEL 9
#ifndef AFEC_TEMP_INT_SOURCE_NUM
#define AFEC_TEMP_INT_SOURCE_NUM 11  // the chip's temperature sensor
#endif
