// The pelorin pin map.
//
// "Peripheral X" pins: pull-up and pull-down off, multi-drive off, input filter off,
// function X in the two peripheral-select registers, PIO control released.  "Input,
// pull-up" pins stay under PIO control as inputs with the pull-up on.  Outputs are driven
// to their level first, then enabled with direct ODSR writes allowed.
#include "board_init.h"

#include "Configuration.h"
#include "chip.h"
#include "conf_board.h"
#include "pmc.h"

namespace {

// The two low bits of the value are the two select bits of a pin: bit 0 goes to PIO_ABCDSR[0] and
// bit 1 to PIO_ABCDSR[1], so FUNCTION_C (2) writes 0 and 1.
enum PeripheralFunction : unsigned { FUNCTION_A = 0, FUNCTION_B = 1, FUNCTION_C = 2 };

// The pin index must be below 160, since the table has five ports and the lookup is unchecked.
// BOARD_PIN(3, 15) is 111, and 111 / 32 = 3 selects PIOD.
Pio* port_of(unsigned pin) {
  static Pio* const kPorts[] = {PIOA, PIOB, PIOC, PIOD, PIOE};
  return kPorts[BOARD_PIN_PORT(pin)];
}

void set_peripheral(unsigned pin, PeripheralFunction function) {
  Pio* pio = port_of(pin);
  const uint32_t mask = BOARD_PIN_MASK(pin);
  pio->PIO_PUDR = mask;
  pio->PIO_PPDDR = mask;
  pio->PIO_MDDR = mask;
  pio->PIO_IFDR = mask;
  // Unlike the enable and disable registers around them, the select registers hold plain bits for
  // the whole port, so they are read, changed and written back to keep the other pins' functions.
  if (function & 1u) pio->PIO_ABCDSR[0] |= mask;
  else pio->PIO_ABCDSR[0] &= ~mask;
  if (function & 2u) pio->PIO_ABCDSR[1] |= mask;
  else pio->PIO_ABCDSR[1] &= ~mask;
  // Released last, so the peripheral takes the pin only once its function is selected.
  pio->PIO_PDR = mask;
}

void set_output(unsigned pin, bool high) {
  Pio* pio = port_of(pin);
  const uint32_t mask = BOARD_PIN_MASK(pin);
  if (high) pio->PIO_SODR = mask;
  else pio->PIO_CODR = mask;
  // The level is already latched here, so the pin never drives the opposite level when its output
  // turns on.
  pio->PIO_OER = mask;
  pio->PIO_OWER = mask;
  pio->PIO_PER = mask;
}

void set_input_pullup(unsigned pin) {
  Pio* pio = port_of(pin);
  const uint32_t mask = BOARD_PIN_MASK(pin);
  pio->PIO_PUER = mask;
  pio->PIO_PPDDR = mask;
  pio->PIO_MDDR = mask;
  pio->PIO_IFDR = mask;
  pio->PIO_ODR = mask;
  pio->PIO_PER = mask;
}

void set_switch_input(unsigned pin) {
  set_input_pullup(pin);
  Pio* pio = port_of(pin);
  const uint32_t mask = BOARD_PIN_MASK(pin);
  // Must follow set_input_pullup, which switches the input filter off.
  pio->PIO_IFER = mask;
  pio->PIO_IFSCER = mask;  // slow-clock debouncing filter
}

}  // namespace

void board_init(void) {
  // A port needs its clock to sample input levels and run its input filters.
  pmc_enable_periph_clk(ID_PIOA);
  pmc_enable_periph_clk(ID_PIOB);
  pmc_enable_periph_clk(ID_PIOC);
  pmc_enable_periph_clk(ID_PIOD);
  pmc_enable_periph_clk(ID_PIOE);

  set_peripheral(PINS_UART0_RX, FUNCTION_A);
  set_peripheral(PINS_UART0_TX, FUNCTION_A);
  set_peripheral(CAN1_RX_GPIO, FUNCTION_C);
  set_peripheral(CAN1_TX_GPIO, FUNCTION_C);
  set_peripheral(ANG_SENS_QENC_PHA_GPIO, FUNCTION_B);
  set_peripheral(ANG_SENS_QENC_PHB_GPIO, FUNCTION_B);
  set_peripheral(ANG_SENS_QENC_INX_GPIO, FUNCTION_B);
  set_peripheral(ANG_SENS_SPI_MISO_GPIO, FUNCTION_B);
  set_peripheral(ANG_SENS_SPI_MOSI_GPIO, FUNCTION_B);
  set_peripheral(ANG_SENS_SPI_SCLK_GPIO, FUNCTION_B);
  set_peripheral(ANG_SENS_SPI_NPCS_GPIO, FUNCTION_B);
  set_peripheral(ADC_CONV_TC_TCLK1_GPIO, FUNCTION_B);
  set_peripheral(ADC_CONV_TC_TIOA0_GPIO, FUNCTION_B);
  set_peripheral(ANG_SENS_QENC_PHA_EDGE_CAPTR_GPIO, FUNCTION_B);
  set_peripheral(ANG_SENS_QENC_PHB_EDGE_CAPTR_GPIO, FUNCTION_B);
  set_output(ADC_CHAN_NUM_SEL_GPIO, ADC_3_CHANNELS != 0);
  set_peripheral(ADC_SPI_NPCS_GPIO, FUNCTION_A);
  set_peripheral(ADC_SPI_MISO_GPIO, FUNCTION_A);
  set_peripheral(ADC_SPI_SCLK_GPIO, FUNCTION_A);
  set_peripheral(MOTOR_PWM_PHASE_A_GPIO, FUNCTION_A);
  set_peripheral(MOTOR_PWM_PHASE_B_GPIO, FUNCTION_A);
  set_peripheral(MOTOR_PWM_PHASE_C_GPIO, FUNCTION_A);
  set_peripheral(ADC_CONV_PWM_GPIO, FUNCTION_A);
  // LOWSIDE_OFF is 0, so the three low-side enables are driven low.
  set_output(MOTOR_LOWSIDE_PHASE_A_GPIO, LOWSIDE_OFF != 0);
  set_output(MOTOR_LOWSIDE_PHASE_B_GPIO, LOWSIDE_OFF != 0);
  set_output(MOTOR_LOWSIDE_PHASE_C_GPIO, LOWSIDE_OFF != 0);
  set_output(MOTOR_WDG_GPIO, false);
  set_switch_input(SW_PUSH_BUTTON_GPIO);
  set_input_pullup(EEPROM_DATA_GPIO);
  set_input_pullup(EEPROM_CLK_GPIO);
  // This is PA2, which is also DACC_TRIGGER_GPIO.
  set_input_pullup(EEPROM_WRPROT_GPIO);
  // The fault lines are active low, so the pull-up makes an undriven line read as no fault.
  set_input_pullup(BATRY_CRNT_FAULT_POS_GPIO);
  set_input_pullup(BATRY_CRNT_FAULT_NEG_GPIO);
  set_input_pullup(MOTOR_CRNT_FAULT_GPIO);
  // Battery-current limit 9.00 A until main selects the configured one.
  const uint32_t code = BAT_CRNT_LIMIT_09A00_CNTRL;
  // Bit n of the code drives PEn: 0x38 is 111000 in binary, so PE0..PE2 go low and PE3..PE5 high.
  for (unsigned line = 0; line < 6; ++line)
    set_output(BOARD_PIN(4, line), ((code >> line) & 1u) != 0);
}
