// Clock-tree bring-up from the PMC steps of pmc.h.
#include "sysclk.h"

#include "pmc.h"

namespace {

// Crystal start-up count in units of 8 slow-clock periods: 64 x 8 / 32768 Hz = 15.6 ms,
// comfortably above the start-up time of a 12 MHz crystal.
constexpr uint32_t kXtalStartupCount = 64;
// PLLA lock counter in slow-clock periods (the largest value, 63: about 1.9 ms).
constexpr uint32_t kPllLockCount = 0x3F;

#if defined(PLATFORM_CHIP_SAM4E)
// Flash access at 120 MHz needs 6 cycles (FWS = 5).
constexpr uint32_t kFlashWaitStates = 5;
#else
// Flash access at 150 MHz needs 7 cycles (FWS = 6).
constexpr uint32_t kFlashWaitStates = 6;
#endif

void set_flash_wait_states(uint32_t wait_states) {
  EFC->EEFC_FMR = (EFC->EEFC_FMR & ~EEFC_FMR_FWS_Msk) | EEFC_FMR_FWS(wait_states);
}

}  // namespace

void sysclk_init(void) {
  // Wait states first: the flash must keep up with the fastest clock reached below.
  set_flash_wait_states(kFlashWaitStates);

  if (pmc_switch_mainck_to_xtal(0, kXtalStartupCount) != 0) {
    return;
  }
  if (pmc_switch_mck_to_mainck(PMC_MCKR_PRES_CLK_1) != 0) {
    return;
  }
  if (pmc_enable_pllack(CONFIG_PLL0_MUL - 1, kPllLockCount, CONFIG_PLL0_DIV) != 0) {
    return;
  }
#if defined(PLATFORM_CHIP_SAME70)
  if (pmc_mck_set_division(CONFIG_SYSCLK_DIV) != 0) {
    return;
  }
#endif
  pmc_switch_mck_to_pllack(PMC_MCKR_PRES_CLK_1);
}

uint32_t sysclk_enable_peripheral_clock(uint32_t ul_id) { return pmc_enable_periph_clk(ul_id); }

uint32_t sysclk_disable_peripheral_clock(uint32_t ul_id) { return pmc_disable_periph_clk(ul_id); }
