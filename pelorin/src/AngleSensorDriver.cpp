// AS5047 register protocol over the USART in SPI mode (see AngleSensorDriver.h).
#include "AngleSensorDriver.h"

#include "sysclk.h"
#include "tc.h"
#include "usart.h"

namespace {

constexpr uint32_t sc_oneMHz = 1000000u;
constexpr uint32_t kCharacterMask = 0x1FFu;
constexpr uint32_t kByteMask = 0xFFu;
constexpr uint16_t kReadCommand = static_cast<uint16_t>(ANGSENS_READ_CMD << ANGSENS_RW_BIT);
constexpr uint16_t kRegisterByte = 0xFFu;  // the settings and zero registers are 8 bits wide

// Polls of the timing counter after which a wait gives up.  A running counter ends every
// wait long before this (the longest delay is a few ticks, each of a few register reads);
// the bound only keeps a stopped timer from hanging the firmware.
constexpr uint32_t kMaxTimerPolls = ANGSENS_TIMEOUT;

// State: the timer value before which the next frame may not assert chip select.  Written
// and read only by angsens_txrx_single_word.
uint32_t s_cnsctvTxDlyEndTime = 0;

struct FrameDelays {
  uint32_t delayBeforeClock;
  uint32_t delayBeforeChipSelectRelease;
  uint32_t delayBetweenConsecutiveTx;
};

FrameDelays frame_delays() {
  const uint32_t timerClockMHz =
      (ANGSENS_TIMER_SOURCE_CLOCK_HZ() / ANGSENS_TIMER_PRESCALER) / sc_oneMHz;
  return {timerClockMHz * ANGSENS_T_L_NS / 1000u, timerClockMHz * ANGSENS_T_H_NS / 1000u,
          timerClockMHz * ANGSENS_T_CSN_NS / 1000u};
}

uint32_t timing_count() {
  return tc_read_cv(TC_MODULE_ANGSENS_TIMING, TC_CHANNEL_ANGSENS_TIMING) & ANGSENS_COUNTER_MASK;
}

// Counts ticks modulo 2^16, so a wait that straddles the counter's wrap measures the
// same as any other.  It ends after delay + 1 counter steps: the first step may come at
// once after `start` was sampled, so only then have `delay` whole ticks passed.
void wait_ticks(uint32_t delay) {
  if (delay == 0) {
    return;
  }
  const uint32_t start = timing_count();
  for (uint32_t polls = 0; polls < kMaxTimerPolls; ++polls) {
    if (((timing_count() - start) & ANGSENS_COUNTER_MASK) > delay) {
      return;
    }
  }
}

// Waits until the counter has passed s_cnsctvTxDlyEndTime, the release time of the last
// frame plus `gap`.  The ticks still to go, (end - now) modulo 2^16, lie in 0..gap while
// the gap runs; any other value means the end has passed, however long ago (after a
// multiple of 2^16 ticks the wait may repeat up to `gap` + 1 ticks, which does no harm).
void wait_for_frame_gap(uint32_t gap) {
  for (uint32_t polls = 0; polls < kMaxTimerPolls; ++polls) {
    const uint32_t to_go = (s_cnsctvTxDlyEndTime - timing_count()) & ANGSENS_COUNTER_MASK;
    if (to_go > gap) {
      return;
    }
  }
}

template <typename Ready>
angsens_status poll_ready(Ready is_ready) {
  // ANGSENS_TIMEOUT + 1 unsuccessful polls give up.
  for (uint32_t polls = 0; polls <= ANGSENS_TIMEOUT; ++polls) {
    if (is_ready()) {
      return ANGSENS_STATUS_OK;
    }
  }
  return ANGSENS_STATUS_TIMEOUT;
}

angsens_status exchange_bytes(uint32_t upper, uint32_t lower, uint32_t* rxUpper,
                              uint32_t* rxLower) {
  angsens_status status = angsens_usart_spi_putchar(USART_MODULE_ANGSENS, upper);
  if (status == ANGSENS_STATUS_OK) {
    status = angsens_usart_spi_getchar(USART_MODULE_ANGSENS, rxUpper);
  }
  if (status == ANGSENS_STATUS_OK) {
    status = angsens_usart_spi_putchar(USART_MODULE_ANGSENS, lower);
  }
  if (status == ANGSENS_STATUS_OK) {
    status = angsens_usart_spi_getchar(USART_MODULE_ANGSENS, rxLower);
  }
  return status;
}

// Read-modify-write of an 8-bit settings register: new = ((old & ~clear) | set) ^ toggle.
angsens_status modify_register(uint16_t regID, uint16_t clear, uint16_t set, uint16_t toggle) {
  uint16_t value = 0;
  const angsens_status status = angsens_read_register(regID, &value);
  if (status != ANGSENS_STATUS_OK) {
    return status;
  }
  value = static_cast<uint16_t>((((value & ~clear) | set) ^ toggle) & kRegisterByte);
  return angsens_write_register(regID, value);
}

struct ResolutionCode {
  uint16_t steps;
  uint8_t abires;
  uint8_t abibin;
};

#if defined(AS5047D)
constexpr ResolutionCode kResolutionCodes[] = {
    {ANGSENS_RES_2048, ANGSENS_5047D_ABI_RES_2048, ANGSENS_ABI_BINARRY},
    {ANGSENS_RES_1024, ANGSENS_5047D_ABI_RES_1024, ANGSENS_ABI_BINARRY},
    {ANGSENS_RES_2000, ANGSENS_5047D_ABI_RES_2000, ANGSENS_ABI_DECIMAL},
    {ANGSENS_RES_1600, ANGSENS_5047D_ABI_RES_1600, ANGSENS_ABI_DECIMAL},
    {ANGSENS_RES_1200, ANGSENS_5047D_ABI_RES_1200, ANGSENS_ABI_DECIMAL},
    {ANGSENS_RES_800, ANGSENS_5047D_ABI_RES_800, ANGSENS_ABI_DECIMAL},
    {ANGSENS_RES_400, ANGSENS_5047D_ABI_RES_400, ANGSENS_ABI_DECIMAL},
    {ANGSENS_RES_200, ANGSENS_5047D_ABI_RES_200, ANGSENS_ABI_DECIMAL},
    {ANGSENS_RES_100, ANGSENS_5047D_ABI_RES_100, ANGSENS_ABI_DECIMAL},
    {ANGSENS_RES_32, ANGSENS_5047D_ABI_RES_32, ANGSENS_ABI_DECIMAL},
};
#else
constexpr ResolutionCode kResolutionCodes[] = {
    {ANGSENS_RES_4096, ANGSENS_5047P_ABI_RES_4096, ANGSENS_ABI_BINARRY},
    {ANGSENS_RES_2048, ANGSENS_5047P_ABI_RES_2048, ANGSENS_ABI_BINARRY},
    {ANGSENS_RES_1024, ANGSENS_5047P_ABI_RES_1024, ANGSENS_ABI_BINARRY},
    {ANGSENS_RES_4000, ANGSENS_5047P_ABI_RES_4000, ANGSENS_ABI_DECIMAL},
    {ANGSENS_RES_2000, ANGSENS_5047P_ABI_RES_2000, ANGSENS_ABI_DECIMAL},
    {ANGSENS_RES_1600, ANGSENS_5047P_ABI_RES_1600, ANGSENS_ABI_DECIMAL},
    {ANGSENS_RES_1200, ANGSENS_5047P_ABI_RES_1200, ANGSENS_ABI_DECIMAL},
    {ANGSENS_RES_800, ANGSENS_5047P_ABI_RES_800, ANGSENS_ABI_DECIMAL},
    {ANGSENS_RES_400, ANGSENS_5047P_ABI_RES_400, ANGSENS_ABI_DECIMAL},
    {ANGSENS_RES_200, ANGSENS_5047P_ABI_RES_200, ANGSENS_ABI_DECIMAL},
    {ANGSENS_RES_100, ANGSENS_5047P_ABI_RES_100, ANGSENS_ABI_DECIMAL},
};
#endif

const ResolutionCode* find_resolution(uint16_t steps) {
  for (const ResolutionCode& code : kResolutionCodes) {
    if (code.steps == steps) {
      return &code;
    }
  }
  return nullptr;
}

}  // namespace

angsens_status angsens_usart_spi_putchar(Usart* p_usart, uint32_t data) {
  const angsens_status status = poll_ready([p_usart] { return usart_is_tx_ready(p_usart) != 0; });
  if (status == ANGSENS_STATUS_OK) {
    (void)usart_putchar(p_usart, data);
  }
  return status;
}

angsens_status angsens_usart_spi_getchar(Usart* p_usart, uint32_t* data) {
  const angsens_status status = poll_ready([p_usart] { return usart_is_rx_ready(p_usart) != 0; });
  if (status == ANGSENS_STATUS_OK) {
    *data = static_cast<uint32_t>(p_usart->US_RHR) & kCharacterMask;
  }
  return status;
}

uint16_t angsens_add_parity_to_cmd_frame(uint16_t Data) {
  uint16_t bits = Data & FIELD_15_BITS;
  uint16_t parity = 0;
  while (bits != 0) {
    parity ^= bits & 1u;
    bits >>= 1;
  }
  return static_cast<uint16_t>((Data & FIELD_15_BITS) | (parity << ANGSENS_PARITY_BIT));
}

angsens_status angsens_txrx_single_word(uint16_t txData, uint16_t* rxData) {
  const uint16_t frame = angsens_add_parity_to_cmd_frame(txData);
  const uint32_t upper = (frame >> 8) & kByteMask;
  const uint32_t lower = frame & kByteMask;
  // A character left in the receiver must not be taken for the answer.
  (void)static_cast<uint32_t>(USART_MODULE_ANGSENS->US_RHR);
  const FrameDelays delays = frame_delays();

  wait_for_frame_gap(delays.delayBetweenConsecutiveTx);
  usart_spi_force_chip_select(USART_MODULE_ANGSENS);
  wait_ticks(delays.delayBeforeClock);
  uint32_t rxUpper = 0;
  uint32_t rxLower = 0;
  const angsens_status status = exchange_bytes(upper, lower, &rxUpper, &rxLower);
  wait_ticks(delays.delayBeforeChipSelectRelease);
  usart_spi_release_chip_select(USART_MODULE_ANGSENS);
  s_cnsctvTxDlyEndTime = (timing_count() + delays.delayBetweenConsecutiveTx) & ANGSENS_COUNTER_MASK;

  if (status != ANGSENS_STATUS_OK) {
    return status;
  }
  *rxData = static_cast<uint16_t>(((rxUpper & kByteMask) << 8) | (rxLower & kByteMask));
  return (*rxData & ANGSENS_READ_EF) != 0 ? ANGSENS_STATUS_FRAME_ERR : ANGSENS_STATUS_OK;
}

angsens_status angsens_read_data_frame(uint16_t* data) {
  uint16_t answer = 0;
  const angsens_status status = angsens_txrx_single_word(kReadCommand | ANGSENS_NOP, &answer);
  if (status != ANGSENS_STATUS_TIMEOUT) {
    *data = answer & ANGSENS_DATA_FILED;
  }
  return status;
}

angsens_status angsens_read_register(uint16_t regID, uint16_t* regData) {
  uint16_t answer = 0;  // the previous frame's answer: only its error flag matters
  const angsens_status status =
      angsens_txrx_single_word(static_cast<uint16_t>(regID | kReadCommand), &answer);
  if (status != ANGSENS_STATUS_OK) {
    return status;
  }
  return angsens_read_data_frame(regData);
}

angsens_status angsens_write_register(uint16_t regID, uint16_t regData) {
  uint16_t answer = 0;
  angsens_status status =
      angsens_txrx_single_word(static_cast<uint16_t>(regID & ~kReadCommand), &answer);
  if (status != ANGSENS_STATUS_OK) {
    return status;
  }
  status = angsens_txrx_single_word(static_cast<uint16_t>(regData & ANGSENS_DATA_FILED), &answer);
  if (status != ANGSENS_STATUS_OK) {
    return status;
  }
  uint16_t readBack = 0;
  status = angsens_read_data_frame(&readBack);
  if (status != ANGSENS_STATUS_OK) {
    return status;
  }
  return readBack == regData ? ANGSENS_STATUS_OK : ANGSENS_STATUS_MISSMATCH_DATA;
}

angsens_status angsens_read_error_flag(uint16_t* regData) {
  return angsens_read_register(ANGSENS_ERRFL, regData);
}

angsens_status angsens_read_angle_data(uint16_t* Angle) {
  return angsens_read_register(ANGSENS_ANGLECOM, Angle);
}

angsens_status angsens_set_abi_resolution(uint16_t Resolution) {
  const ResolutionCode* code = find_resolution(Resolution);
  if (code == nullptr) {
    return ANGSENS_STATUS_BAD_DATA;
  }
  const angsens_status status =
      modify_register(ANGSENS_SETTINGS1, 1u << ANGSENS_ABIBIN_BIT,
                      static_cast<uint16_t>(code->abibin << ANGSENS_ABIBIN_BIT), 0);
  if (status != ANGSENS_STATUS_OK) {
    return status;
  }
  return modify_register(ANGSENS_SETTINGS2, ANGSENS_ABIRES_FIELD,
                         static_cast<uint16_t>(code->abires << ANGSENS_ABIRES_SHIFT), 0);
}

#if ANGSENS_FULL_OPERATION_SET

angsens_status angsens_write_zero_position(uint16_t Angle) {
  const angsens_status status = angsens_write_register(ANGSENS_ZPOSL, Angle & ANGSENS_ZPOSL_FIELD);
  if (status != ANGSENS_STATUS_OK) {
    return status;
  }
  return angsens_write_register(ANGSENS_ZPOSM,
                                (Angle >> ANGSENS_ZPOSM_SHIFT) & ANGSENS_ZPOSM_FIELD);
}

angsens_status angsens_set_zero_position(uint16_t ZeroAngle) {
  uint16_t zposl = 0;
  uint16_t zposm = 0;
  angsens_status status = angsens_read_register(ANGSENS_ZPOSL, &zposl);
  if (status != ANGSENS_STATUS_OK) {
    return status;
  }
  status = angsens_read_register(ANGSENS_ZPOSM, &zposm);
  if (status != ANGSENS_STATUS_OK) {
    return status;
  }
  const uint16_t oldZero =
      static_cast<uint16_t>((zposm << ANGSENS_ZPOSM_SHIFT) + (zposl & ANGSENS_ZPOSL_FIELD));
  const uint16_t newZero = static_cast<uint16_t>(oldZero + ZeroAngle);  // modulo 65536
  // ZPOSL keeps its upper two bits; ZPOSM takes bits 13..6, so the sum wraps at 16384.
  const uint16_t newZposl = static_cast<uint16_t>(
      ((zposl & ~ANGSENS_ZPOSL_FIELD) + (newZero & ANGSENS_ZPOSL_FIELD)) & kRegisterByte);
  status = angsens_write_register(ANGSENS_ZPOSL, newZposl);
  if (status != ANGSENS_STATUS_OK) {
    return status;
  }
  return angsens_write_register(ANGSENS_ZPOSM,
                                (newZero >> ANGSENS_ZPOSM_SHIFT) & ANGSENS_ZPOSM_FIELD);
}

angsens_status angsens_read_zero_position(uint16_t* ZeroAngle) {
  uint16_t zposl = 0;
  uint16_t zposm = 0;
  angsens_status status = angsens_read_register(ANGSENS_ZPOSL, &zposl);
  if (status != ANGSENS_STATUS_OK) {
    return status;
  }
  status = angsens_read_register(ANGSENS_ZPOSM, &zposm);
  if (status != ANGSENS_STATUS_OK) {
    return status;
  }
  *ZeroAngle = static_cast<uint16_t>(((zposm & ANGSENS_ZPOSM_FIELD) << ANGSENS_ZPOSM_SHIFT) |
                                     (zposl & ANGSENS_ZPOSL_FIELD));
  return ANGSENS_STATUS_OK;
}

angsens_status angsens_toggle_dir_bit(void) {
  return modify_register(ANGSENS_SETTINGS1, 0, 0, 1u << ANGSENS_DIR_BIT);
}

angsens_status angsens_enable_pwm_on_ABI(void) {
  return modify_register(
      ANGSENS_SETTINGS1, 0,
      (ANGSENS_PWMon << ANGSENS_PWM_BIT) | (ANGSENS_UVW_on_I << ANGSENS_UVW_ABI_BIT), 0);
}

angsens_status angsens_enable_pwm_on_UVW(void) {
  return modify_register(ANGSENS_SETTINGS1, 1u << ANGSENS_UVW_ABI_BIT,
                         ANGSENS_PWMon << ANGSENS_PWM_BIT, 0);
}

angsens_status angsens_disable_pwm(void) {
  return modify_register(ANGSENS_SETTINGS1, 1u << ANGSENS_PWM_BIT, 0, 0);
}

angsens_status angsens_enable_UVW(void) {
  return modify_register(ANGSENS_SETTINGS1, 0, ANGSENS_UVW_on_I << ANGSENS_UVW_ABI_BIT, 0);
}

angsens_status angsens_set_num_poles(int numPoles) {
  return modify_register(ANGSENS_SETTINGS2, ANGSENS_UVWPP_FIELD,
                         static_cast<uint16_t>((numPoles - 1) & ANGSENS_UVWPP_FIELD), 0);
}

#endif  // ANGSENS_FULL_OPERATION_SET
