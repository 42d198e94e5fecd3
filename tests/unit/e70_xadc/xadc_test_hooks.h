// What the test firmware of the e70_xadc tests shows the tests: interrupt counts, a call
// after every end of exchange, and the red blinker's calls.
#pragma once

#include <stdint.h>

// PWM0_Handler and XDMAC_Handler entries.
extern volatile uint32_t g_xadc_test_pwm_interrupts;
extern volatile uint32_t g_xadc_test_exchanges;
// Selects the `mc` interrupt bodies.
extern volatile bool g_xadc_test_mc_mode;
// Called at the end of XDMAC_Handler, after the module has taken the samples.
extern void (*volatile g_xadc_test_after_exchange)(void);
// e70_led_red_blinker_on: the calls, and after how many it throws RedBlinkerLimit (0: never),
// which is how a test leaves a loop that never ends on the chip.
extern volatile uint32_t g_xadc_test_red_blinker_calls;
extern volatile uint32_t g_xadc_test_red_blinker_limit;
struct RedBlinkerLimit {};
