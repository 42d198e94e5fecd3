/*
 * Plays a table of colours on the LED, one slot at a time, in step with the scheduler clock. The
 * blinkers only store colours in the table; e70_led_color_blink_update picks the current slot,
 * passes its colour to e70_led_pwm_set and decides when to move on. A colour set directly through
 * e70_led_pwm_set therefore lasts only until the next update. Initialisation blackens the table,
 * so blinkers switched on before it are lost.
 */
#include "e70_led.h"

#include "chip.h"
#include "e70_scheduler.h"
#include "pmc.h"

// Colour of each slot.  Written by the blinkers from any context, read by the update in the
// timed level; single bytes, so a reader sees each component old or new.
static volatile e70_led_color_t s_e70_led_color_sequence[E70_LED_SLOTS];
static const uint64_t s_e70_led_blink_time = E70_LED_BLINK_TIME_NS;

static_assert(sizeof(e70_led_color_t) == 3, "a colour is three bytes: red, green, blue");

// The register values spelled with the chip's names.
static_assert(E70_LED_PWM_WPCR_UNLOCK == (PWM_WPCR_WPKEY_PASSWD | PWM_WPCR_WPCMD_DISABLE_SW_PROT |
                                          PWM_WPCR_WPRG0 | PWM_WPCR_WPRG2 | PWM_WPCR_WPRG3),
              "PWM1_WPCR unlock value");
// Differs from the unlock value only in the command bits, 1 instead of 0; the key and the register
// groups are the same.
static_assert(E70_LED_PWM_WPCR_LOCK == (PWM_WPCR_WPKEY_PASSWD | PWM_WPCR_WPCMD_ENABLE_SW_PROT |
                                        PWM_WPCR_WPRG0 | PWM_WPCR_WPRG2 | PWM_WPCR_WPRG3),
              "PWM1_WPCR lock value");
static_assert(E70_LED_PWM_CMR == (PWM_CMR_CPRE_MCK_DIV_1024 | PWM_CMR_DPOLI | PWM_CMR_PPM),
              "PWM1_CMR value of channels 0..2");
static_assert(E70_LED_PWM_CMR_INVERTED == (E70_LED_PWM_CMR | PWM_CMR_CPOL),
              "PWM1_CMR value of channel 3");
static_assert(E70_LED_PIOD_PINS == (PIO_PD1 | PIO_PD3 | PIO_PD5 | PIO_PD6), "LED pins");

// Does not check the slot: callers must pass 0 to 15, which the loop bound in the init and the
// modulo in e70_led_color_blink_set ensure.
static void set_slot(uint8_t red, uint8_t grn, uint8_t blu, uint8_t slot) {
  s_e70_led_color_sequence[slot].red = red;
  s_e70_led_color_sequence[slot].grn = grn;
  s_e70_led_color_sequence[slot].blu = blu;
}

void e70_led_pwm_init(void) {
  pmc_enable_periph_clk(ID_PWM1);
  pmc_enable_periph_clk(ID_PIOD);

  // Pins to peripheral B (ABCDSR[0] set, ABCDSR[1] clear); write protection stays off.
  PIOD->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD;
  PIOD->PIO_PDR = E70_LED_PIOD_PINS;
  PIOD->PIO_ABCDSR[0] |= E70_LED_PIOD_PINS;
  PIOD->PIO_ABCDSR[1] &= ~E70_LED_PIOD_PINS;
  PIOD->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD;

  PWM1->PWM_WPCR = E70_LED_PWM_WPCR_UNLOCK;
  // Zero leaves the two shared divider clocks off; the channels take MCK/1024 directly through
  // their mode registers.
  PWM1->PWM_CLK = 0;
  PWM1->PWM_CH_NUM[0].PWM_CMR = E70_LED_PWM_CMR;
  PWM1->PWM_CH_NUM[1].PWM_CMR = E70_LED_PWM_CMR;
  PWM1->PWM_CH_NUM[2].PWM_CMR = E70_LED_PWM_CMR;
  // Channel 3 drives its pin from the low-side output, hence the reversed polarity, which lets one
  // blue duty value serve channels 2 and 3.
  PWM1->PWM_CH_NUM[3].PWM_CMR = E70_LED_PWM_CMR_INVERTED;
  // A period of 256 lets a colour byte serve directly as the duty count: 128 is half the period,
  // and 255, the largest, still stays below it.
  for (unsigned channel = 0; channel < 4; ++channel)
    PWM1->PWM_CH_NUM[channel].PWM_CPRD = E70_LED_PWM_PERIOD;
  // Synchronous channels: duty updates are applied when software unlocks them.
  PWM1->PWM_SCM = E70_LED_PWM_CHANNELS;
  PWM1->PWM_SCUP = 1;
  PWM1->PWM_ENA = E70_LED_PWM_CHANNELS;
  // Clock, mode and period locked again; the duty update registers stay writable.
  PWM1->PWM_WPCR = E70_LED_PWM_WPCR_LOCK;

  for (uint8_t slot = 0; slot < E70_LED_SLOTS; ++slot) set_slot(0, 0, 0, slot);
}

void e70_led_pwm_set(uint8_t red, uint8_t grn, uint8_t blu) {
  PWM1->PWM_CH_NUM[0].PWM_CDTYUPD = red;
  PWM1->PWM_CH_NUM[1].PWM_CDTYUPD = grn;
  PWM1->PWM_CH_NUM[2].PWM_CDTYUPD = blu;
  PWM1->PWM_CH_NUM[3].PWM_CDTYUPD = blu;
  // The four duties wait in their update registers until this unlock, so no period shows a mix of
  // old and new colours.
  PWM1->PWM_SCUC = PWM_SCUC_UPDULOCK;
}

// Slot 18, for example, lands on slot 2 and replaces the colour there.
void e70_led_color_blink_set(uint8_t red, uint8_t grn, uint8_t blu, uint8_t slotnum) {
  set_slot(red, grn, blu, static_cast<uint8_t>(slotnum % E70_LED_SLOTS));
}

void e70_led_color_blink_update(void) {
  static uint8_t s_current_slot = 0;
  static uint32_t s_previous_sec = 0;
  static uint64_t s_previous_ns = 0;

  const uint64_t now_ns = e70_sched_get_timestamp_ns();
  const uint32_t now_sec = e70_sched_get_timestamp_sec();
  // Testing for a difference rather than an increase also restarts the sequence if the seconds
  // value is set back.
  if (now_sec != s_previous_sec) s_current_slot = 0;
  s_previous_sec = now_sec;

  // The colour is shown before the step below, so a newly reached slot first lights on the
  // following call.
  const volatile e70_led_color_t& color = s_e70_led_color_sequence[s_current_slot];
  e70_led_pwm_set(color.red, color.grn, color.blu);

  // The step timer runs on across a new second; the clamped steps at slot 15 renew it.
  if (s_previous_ns + s_e70_led_blink_time < now_ns) {
    // Holding at slot 15 keeps the index inside the table and the LED on that slot until the
    // second changes. Taking now_ns as the new reference, instead of adding 50 ms to the old one,
    // means a late call causes one step and no burst of catch-up steps.
    if (s_current_slot < E70_LED_SLOTS - 1u) ++s_current_slot;
    s_previous_ns = now_ns;
  }
}

// Each on/off pair must name the same slot, or the off call would leave the colour flashing. The
// change shows when the sequence next reaches that slot; for red, slot 4, that is roughly 200 ms
// into a second.
void e70_led_green_blinker_on(void) { e70_led_color_blink_set(0, 255, 0, 0); }
void e70_led_green_blinker_off(void) { e70_led_color_blink_set(0, 0, 0, 0); }
void e70_led_blue_blinker_on(void) { e70_led_color_blink_set(0, 0, 255, 2); }
void e70_led_blue_blinker_off(void) { e70_led_color_blink_set(0, 0, 0, 2); }
void e70_led_red_blinker_on(void) { e70_led_color_blink_set(255, 0, 0, 4); }
void e70_led_red_blinker_off(void) { e70_led_color_blink_set(0, 0, 0, 4); }
void e70_led_purple_blinker_on(void) { e70_led_color_blink_set(75, 0, 255, 6); }
void e70_led_purple_blinker_off(void) { e70_led_color_blink_set(0, 0, 0, 6); }
void e70_led_orange_blinker_on(void) { e70_led_color_blink_set(255, 75, 0, 8); }
void e70_led_orange_blinker_off(void) { e70_led_color_blink_set(0, 0, 0, 8); }
void e70_led_yellow_blinker_on(void) { e70_led_color_blink_set(200, 255, 0, 10); }
void e70_led_yellow_blinker_off(void) { e70_led_color_blink_set(0, 0, 0, 10); }
void e70_led_cyan_blinker_on(void) { e70_led_color_blink_set(0, 255, 200, 12); }
void e70_led_cyan_blinker_off(void) { e70_led_color_blink_set(0, 0, 0, 12); }
void e70_led_white_blinker_on(void) { e70_led_color_blink_set(150, 255, 255, 14); }
void e70_led_white_blinker_off(void) { e70_led_color_blink_set(0, 0, 0, 14); }
