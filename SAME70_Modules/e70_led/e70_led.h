// e70_led: the board's RGB status LED and its repeating sequence of coloured flashes.
//
// Owns: PWM controller 1 channels 0..3 (red PD1 PWMH0, green PD3 PWMH1, blue PD5 PWMH2 and
// again blue PD6 PWML3), pins PD1/PD3/PD5/PD6 given to peripheral B, and the 16-slot colour
// sequence.
//
// Every second of the scheduler clock the LED runs through 16 slots of about 50 ms; each
// state the firmware shows owns one even slot and lights it in its colour, the odd slots
// stay dark.  The sequence restarts at slot 0 whenever the seconds value changes.
//
// Contexts: e70_led_pwm_init at start-up; e70_led_color_blink_update once per scheduler
// period in the timed level (GMAC interrupt); the blinkers from any context (each writes
// the three bytes of one slot; an update between them shows a mixed colour for 1 ms).
//
// Units: colour components 0 (off) .. 255 (full), written as duty counts against the PWM
// period of 256 (MCK/1024, about 572 Hz); slot steps in nanoseconds.
//
// Failure: none; slot numbers are taken modulo 16 and every colour value is valid.
#pragma once

#include <stdint.h>

typedef struct {
  uint8_t red;
  uint8_t grn;
  uint8_t blu;
} e70_led_color_t;

#define E70_LED_SLOTS 16u
// Length of one slot step.
#define E70_LED_BLINK_TIME_NS 50000000ull
// PD1, PD3, PD5, PD6.
#define E70_LED_PIOD_PINS 0x6Au
#define E70_LED_PWM_PERIOD 256u
// PWM1_WPCR: key "PWM" with the software-protection command for groups 0, 2 and 3.
#define E70_LED_PWM_WPCR_UNLOCK 0x50574D34u
#define E70_LED_PWM_WPCR_LOCK 0x50574D35u
// PWM1_CMR: MCK/1024, DPOLI, push-pull, left-aligned; channel 3 also CPOL.
#define E70_LED_PWM_CMR 0x0008100Au
#define E70_LED_PWM_CMR_INVERTED 0x0008120Au
// Channels 0..3 synchronous.
#define E70_LED_PWM_CHANNELS 0xFu

// Start-up: pins, PWM channels, all slots black.
void e70_led_pwm_init(void);
// Shows one colour from the next PWM period on (all channels change together).
void e70_led_pwm_set(uint8_t red, uint8_t grn, uint8_t blu);
// Sets the colour of slot `slotnum` modulo 16.
void e70_led_color_blink_set(uint8_t red, uint8_t grn, uint8_t blu, uint8_t slotnum);
// Steps the sequence; once per scheduler period.
void e70_led_color_blink_update(void);

// Named blinkers: _on writes the colour into its slot, _off writes black into it.
void e70_led_green_blinker_on(void);  // slot 0: 0, 255, 0
void e70_led_green_blinker_off(void);
void e70_led_blue_blinker_on(void);  // slot 2: 0, 0, 255
void e70_led_blue_blinker_off(void);
void e70_led_red_blinker_on(void);  // slot 4: 255, 0, 0
void e70_led_red_blinker_off(void);
void e70_led_purple_blinker_on(void);  // slot 6: 75, 0, 255
void e70_led_purple_blinker_off(void);
void e70_led_orange_blinker_on(void);  // slot 8: 255, 75, 0
void e70_led_orange_blinker_off(void);
void e70_led_yellow_blinker_on(void);  // slot 10: 200, 255, 0
void e70_led_yellow_blinker_off(void);
void e70_led_cyan_blinker_on(void);  // slot 12: 0, 255, 200
void e70_led_cyan_blinker_off(void);
void e70_led_white_blinker_on(void);  // slot 14: 150, 255, 255
void e70_led_white_blinker_off(void);
