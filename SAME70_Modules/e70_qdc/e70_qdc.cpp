#include "e70_qdc.h"

#include "chip.h"
#include "e70_pio.h"

// Written at start-up only.
static uint16_t s_e70_qdc_encoder_resolution = 16;
static uint16_t s_e70_qdc_encoder_count_mask = 15;
// Written only by e70_qdc_correction_update (outer-loop interrupt); read whole elsewhere.
static volatile uint16_t s_e70_qdc_count_correction = 0;
static volatile int32_t s_e70_qdc_rotation_count = 0;
static volatile uint16_t s_e70_qdc_current_count = 0;

static_assert(E70_QDC_INDEX_FLAG == PIO_PC9, "the encoder index is PC9");

void e70_qdc_set_encoder_resolution_in_bits(uint8_t bits) {
  if (bits < E70_QDC_MIN_RESOLUTION_BITS || bits > E70_QDC_MAX_RESOLUTION_BITS) return;
  s_e70_qdc_encoder_resolution = static_cast<uint16_t>(1u << bits);
  s_e70_qdc_encoder_count_mask = static_cast<uint16_t>(s_e70_qdc_encoder_resolution - 1u);
}

// The rotor passed the index going backward: the count reads one too high from now on.
static void index_crossed_backward(void) {
  s_e70_qdc_count_correction = s_e70_qdc_encoder_count_mask;
  s_e70_qdc_rotation_count = s_e70_qdc_rotation_count - 1;
}

static void index_crossed_forward(void) {
  s_e70_qdc_count_correction = 1;
  s_e70_qdc_rotation_count = s_e70_qdc_rotation_count + 1;
}

uint16_t e70_qdc_correction_update(uint16_t count) {
  const uint32_t flags = e70_pio_get_persistent_pioc_isr_flags();
  const uint16_t current = count & s_e70_qdc_encoder_count_mask;

  if (flags & E70_QDC_INDEX_FLAG) {
    if (current != 0) {
      // Within half a turn of the index: a high count means the rotor came from above.
      if (current >= (s_e70_qdc_encoder_resolution >> 1))
        index_crossed_backward();
      else
        index_crossed_forward();
    } else if (REG_TC2_QISR & TC_QISR_DIR) {
      // At the index itself only the decoder knows the direction.
      index_crossed_backward();
    } else {
      index_crossed_forward();
    }
    e70_pio_clear_persistent_pioc_flags(E70_QDC_INDEX_FLAG);
  }

  const uint16_t result =
      static_cast<uint16_t>((current + s_e70_qdc_count_correction) & s_e70_qdc_encoder_count_mask);
  s_e70_qdc_current_count = result;
  return result;
}

uint16_t e70_qdc_get_count_16(void) {
  const uint32_t reading = REG_TC2_CV0;
  return static_cast<uint16_t>((reading + s_e70_qdc_count_correction) &
                               s_e70_qdc_encoder_count_mask);
}

int32_t e70_qdc_get_rotation_count(void) { return s_e70_qdc_rotation_count; }
