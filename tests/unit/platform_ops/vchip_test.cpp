// The operations against the virtual SAM E70: what the chip model does with the register
// sequences (ready bits, compare events, clear-on-read status, pin levels), as the pelorin
// start-up uses them.  Built with the virtual chip (joint_unit_test), not by run.sh.
#include <gtest/gtest.h>

#include "ioport.h"
#include "nvic.h"
#include "pmc.h"
#include "pwm.h"
#include "sysclk.h"
#include "tc.h"

// The chip model's headers after the firmware's, so "pmc.h" above is the operations'.
#include "board_fixture.h"

namespace {

class OpsOnVirtualChip : public vchip_test::Same70Test {};

TEST_F(OpsOnVirtualChip, SysclkInitProgramsA150MegahertzMasterClock) {
  sysclk_init();
  EXPECT_EQ(150000000u, chip.pmc().mck_hz_programmed());
}

TEST_F(OpsOnVirtualChip, Pck6FromMckAndTheFiveKilohertzTimer) {
  sysclk_init();
  EXPECT_EQ(0u, pmc_switch_pck_to_mck(6, PMC_PCK_PRES(1)));
  pmc_enable_pck(6);
  EXPECT_NE(0u, PMC->PMC_SCSR & PMC_SCSR_PCK6);
  EXPECT_EQ(1u, pmc_is_pck_enabled(6));

  uint32_t divisor = 0, tcclks = 9;
  ASSERT_EQ(1u, tc_find_mck_divisor(5000, 150000000, &divisor, &tcclks, 150000000));
  EXPECT_EQ(0u, pmc_enable_periph_clk(ID_TC4));
  tc_init(TC1, 1, tcclks | TC_CMR_CPCTRG);
  tc_write_rc(TC1, 1, (150000000 / divisor) / 5000);
  tc_start(TC1, 1);
  run_for_us(190);  // 15000 ticks of 75 MHz are 200 us
  EXPECT_EQ(0u, tc_get_status(TC1, 1) & TC_SR_CPCS);
  run_for_us(20);
  EXPECT_NE(0u, tc_get_status(TC1, 1) & TC_SR_CPCS);
  EXPECT_EQ(0u, tc_get_status(TC1, 1) & TC_SR_CPCS) << "the read clears the status";
}

TEST_F(OpsOnVirtualChip, PwmClockAAndNvicPriorities) {
  EXPECT_EQ(0u, pmc_enable_periph_clk(ID_PWM0));
  pwm_clock_t clocks = {50000000, 0, 150000000};
  EXPECT_EQ(0u, pwm_init(PWM0, &clocks));
  EXPECT_EQ(3u, static_cast<uint32_t>(PWM0->PWM_CLK));

  NVIC_SetPriority(XDMAC_IRQn, 1);
  NVIC_SetPriority(PendSV_IRQn, 7);
  EXPECT_EQ(1u, NVIC_GetPriority(XDMAC_IRQn));
  EXPECT_EQ(7u, NVIC_GetPriority(PendSV_IRQn));
}

TEST_F(OpsOnVirtualChip, PinLevelsChangeAtOnce) {
  ioport_init();
  const ioport_pin_t watchdog_line = PIO_PD19_IDX;
  ioport_set_pin_level(watchdog_line, false);
  ioport_set_pin_dir(watchdog_line, IOPORT_DIR_OUTPUT);
  EXPECT_FALSE(ioport_get_pin_level(watchdog_line));
  ioport_toggle_pin_level(watchdog_line);
  EXPECT_TRUE(ioport_get_pin_level(watchdog_line));
  ioport_toggle_pin_level(watchdog_line);
  EXPECT_FALSE(ioport_get_pin_level(watchdog_line));
}

}  // namespace
