// Power management controller operations, written on the PMC registers of chip.h.
#include "pmc.h"

#include "ops_poll.h"

namespace {

using platform_ops::kClockReadyPolls;
using platform_ops::poll_until;

// Ids 0..6 are the system controller's, clocked whenever the chip runs.
constexpr uint32_t kFirstGatedId = 7;
#if defined(PLATFORM_CHIP_SAM4E)
constexpr uint32_t kLastPeripheralId = 47;
constexpr uint32_t kProgrammableClocks = 3;
#else
// Ids 64..73 have no bit in PCER1; they are clocked through PMC_PCR.
constexpr uint32_t kLastPeripheralId = 73;
constexpr uint32_t kProgrammableClocks = 8;
#endif

// A programmable clock is ready within a few periods of its source once it runs.
constexpr uint32_t kProgrammableClockPolls = 4096;

bool pmc_wait_status(uint32_t status_bits, uint32_t polls = kClockReadyPolls) {
  return poll_until([status_bits] { return (PMC->PMC_SR & status_bits) == status_bits; }, polls);
}

uint32_t periph_bit(uint32_t ul_id) { return 1u << (ul_id % 32u); }

#if defined(PLATFORM_CHIP_SAME70)
// PMC_PCR reads back the settings of the peripheral last selected by a write without CMD.
uint32_t pcr_read(uint32_t ul_id) {
  PMC->PMC_PCR = PMC_PCR_PID(ul_id);
  return PMC->PMC_PCR;
}

void pcr_write_enable(uint32_t ul_id, bool enable) {
  uint32_t settings = pcr_read(ul_id) & ~(PMC_PCR_PID_Msk | PMC_PCR_EN);
  PMC->PMC_PCR = settings | PMC_PCR_PID(ul_id) | PMC_PCR_CMD | (enable ? PMC_PCR_EN : 0u);
}
#endif

}  // namespace

uint32_t pmc_enable_periph_clk(uint32_t ul_id) {
  if (ul_id > kLastPeripheralId) {
    return 1;
  }
  if (ul_id < kFirstGatedId) {
    return 0;
  }
  if (ul_id < 32) {
    if ((PMC->PMC_PCSR0 & periph_bit(ul_id)) == 0) {
      PMC->PMC_PCER0 = periph_bit(ul_id);
    }
  } else if (ul_id < 64) {
    if ((PMC->PMC_PCSR1 & periph_bit(ul_id)) == 0) {
      PMC->PMC_PCER1 = periph_bit(ul_id);
    }
  } else {
#if defined(PLATFORM_CHIP_SAME70)
    pcr_write_enable(ul_id, true);
#endif
  }
  return 0;
}

uint32_t pmc_disable_periph_clk(uint32_t ul_id) {
  if (ul_id > kLastPeripheralId || ul_id < kFirstGatedId) {
    return 1;
  }
  if (ul_id < 32) {
    if ((PMC->PMC_PCSR0 & periph_bit(ul_id)) != 0) {
      PMC->PMC_PCDR0 = periph_bit(ul_id);
    }
  } else if (ul_id < 64) {
    if ((PMC->PMC_PCSR1 & periph_bit(ul_id)) != 0) {
      PMC->PMC_PCDR1 = periph_bit(ul_id);
    }
  } else {
#if defined(PLATFORM_CHIP_SAME70)
    pcr_write_enable(ul_id, false);
#endif
  }
  return 0;
}

uint32_t pmc_is_periph_clk_enabled(uint32_t ul_id) {
  if (ul_id > kLastPeripheralId) {
    return 0;
  }
  if (ul_id < kFirstGatedId) {
    return 1;
  }
  if (ul_id < 32) {
    return (PMC->PMC_PCSR0 & periph_bit(ul_id)) != 0 ? 1 : 0;
  }
  if (ul_id < 64) {
    return (PMC->PMC_PCSR1 & periph_bit(ul_id)) != 0 ? 1 : 0;
  }
#if defined(PLATFORM_CHIP_SAME70)
  return (pcr_read(ul_id) & PMC_PCR_EN) != 0 ? 1 : 0;
#else
  return 0;
#endif
}

uint32_t pmc_switch_pck_to_mck(uint32_t ul_id, uint32_t ul_pres) {
  if (ul_id >= kProgrammableClocks) {
    return 1;
  }
  PMC->PMC_PCK[ul_id] = PMC_PCK_CSS_MCK | (ul_pres & PMC_PCK_PRES_Msk);
  if (pmc_is_pck_enabled(ul_id) == 0) {
    // A stopped clock reports no PCKRDY; it does once pmc_enable_pck has switched it on.
    return 0;
  }
  return pmc_wait_status(PMC_SR_PCKRDY0 << ul_id, kProgrammableClockPolls) ? 0 : 1;
}

void pmc_enable_pck(uint32_t ul_id) {
  if (ul_id < kProgrammableClocks) {
    PMC->PMC_SCER = PMC_SCER_PCK0 << ul_id;
  }
}

void pmc_disable_pck(uint32_t ul_id) {
  if (ul_id < kProgrammableClocks) {
    PMC->PMC_SCDR = PMC_SCDR_PCK0 << ul_id;
  }
}

uint32_t pmc_is_pck_enabled(uint32_t ul_id) {
  if (ul_id >= kProgrammableClocks) {
    return 0;
  }
  return (PMC->PMC_SCSR & (PMC_SCSR_PCK0 << ul_id)) != 0 ? 1 : 0;
}

uint32_t pmc_switch_mainck_to_xtal(uint32_t ul_bypass, uint32_t ul_xtal_startup_time) {
  const uint32_t kept = PMC->CKGR_MOR & ~(CKGR_MOR_KEY_Msk | CKGR_MOR_MOSCXTBY | CKGR_MOR_MOSCXTEN |
                                          CKGR_MOR_MOSCXTST_Msk);
  if (ul_bypass != 0) {
    // An external clock needs no start-up time; it is selected at once.
    PMC->CKGR_MOR = kept | CKGR_MOR_KEY_PASSWD | CKGR_MOR_MOSCXTBY | CKGR_MOR_MOSCSEL;
    return pmc_wait_status(PMC_SR_MOSCSELS) ? 0 : 1;
  }
  PMC->CKGR_MOR =
      kept | CKGR_MOR_KEY_PASSWD | CKGR_MOR_MOSCXTEN | CKGR_MOR_MOSCXTST(ul_xtal_startup_time);
  if (!pmc_wait_status(PMC_SR_MOSCXTS)) {
    return 1;  // the crystal never stabilised: the main clock stays on the RC oscillator
  }
  PMC->CKGR_MOR = (PMC->CKGR_MOR & ~CKGR_MOR_KEY_Msk) | CKGR_MOR_KEY_PASSWD | CKGR_MOR_MOSCSEL;
  return pmc_wait_status(PMC_SR_MOSCSELS) ? 0 : 1;
}

uint32_t pmc_osc_is_ready_mainck(void) {
  const bool selected = (PMC->CKGR_MOR & CKGR_MOR_MOSCSEL) != 0;
  const bool stable =
      (PMC->PMC_SR & (PMC_SR_MOSCXTS | PMC_SR_MOSCSELS)) == (PMC_SR_MOSCXTS | PMC_SR_MOSCSELS);
  return selected && stable ? 1 : 0;
}

uint32_t pmc_enable_pllack(uint32_t ul_mula, uint32_t ul_pllacount, uint32_t ul_diva) {
  // The PLL is stopped first so that the new multiplier starts from a fresh lock.
  pmc_disable_pllack();
  PMC->CKGR_PLLAR = CKGR_PLLAR_ONE | CKGR_PLLAR_DIVA(ul_diva) | CKGR_PLLAR_PLLACOUNT(ul_pllacount) |
                    CKGR_PLLAR_MULA(ul_mula);
  return pmc_wait_status(PMC_SR_LOCKA) ? 0 : 1;
}

void pmc_disable_pllack(void) { PMC->CKGR_PLLAR = CKGR_PLLAR_ONE | CKGR_PLLAR_MULA(0); }

uint32_t pmc_is_locked_pllack(void) { return (PMC->PMC_SR & PMC_SR_LOCKA) != 0 ? 1 : 0; }

uint32_t pmc_switch_mck_to_mainck(uint32_t ul_pres) {
  // Toward a slower source: change the source first, then the prescaler.
  PMC->PMC_MCKR = (PMC->PMC_MCKR & ~PMC_MCKR_CSS_Msk) | PMC_MCKR_CSS_MAIN_CLK;
  if (!pmc_wait_status(PMC_SR_MCKRDY)) {
    return 1;
  }
  PMC->PMC_MCKR = (PMC->PMC_MCKR & ~PMC_MCKR_PRES_Msk) | (ul_pres & PMC_MCKR_PRES_Msk);
  return pmc_wait_status(PMC_SR_MCKRDY) ? 0 : 1;
}

uint32_t pmc_switch_mck_to_pllack(uint32_t ul_pres) {
  // Toward the PLL: set the prescaler while still on the slow source, then switch.
  PMC->PMC_MCKR = (PMC->PMC_MCKR & ~PMC_MCKR_PRES_Msk) | (ul_pres & PMC_MCKR_PRES_Msk);
  if (!pmc_wait_status(PMC_SR_MCKRDY)) {
    return 1;
  }
  PMC->PMC_MCKR = (PMC->PMC_MCKR & ~PMC_MCKR_CSS_Msk) | PMC_MCKR_CSS_PLLA_CLK;
  return pmc_wait_status(PMC_SR_MCKRDY) ? 0 : 1;
}

#if defined(PLATFORM_CHIP_SAME70)
uint32_t pmc_mck_set_division(uint32_t ul_div) {
  uint32_t mdiv;
  switch (ul_div) {
    case 1: mdiv = PMC_MCKR_MDIV_EQ_PCK; break;
    case 2: mdiv = PMC_MCKR_MDIV_PCK_DIV2; break;
    case 3: mdiv = PMC_MCKR_MDIV_PCK_DIV3; break;
    case 4: mdiv = PMC_MCKR_MDIV_PCK_DIV4; break;
    default: return 1;
  }
  PMC->PMC_MCKR = (PMC->PMC_MCKR & ~PMC_MCKR_MDIV_Msk) | mdiv;
  return pmc_wait_status(PMC_SR_MCKRDY) ? 0 : 1;
}
#endif
