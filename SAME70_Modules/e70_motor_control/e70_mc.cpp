// e70_mc: field-oriented current control with space-vector modulation, six-step block
// commutation and the drive-fault supervision.  The arithmetic is single precision in the
// order written here, with the double-precision products marked; the results are compared
// bit for bit between the host and the chip, so nothing may fuse a multiply into an add.
#include "e70_mc.h"

#include "chip.h"
#include "sinCosLookupTbl.h"

#if E70_MC_DRIVE_FAULT_SUPERVISION
#include "e70_led.h"
#include "e70_pio.h"
#include "e70_scheduler.h"
#endif

// GCC contracts a*b + c into one fused instruction on the Cortex-M7 and Cortex-M4F by
// default (-ffp-contract=fast), which rounds once instead of twice; the x86-64 host build
// has no fused instruction.  Keep every product rounded, as the algorithms are specified.
#pragma GCC optimize("fp-contract=off")

static_assert(sizeof(sinTbl) / sizeof(sinTbl[0]) == E70_MC_SINCOS_TABLE_LENGTH, "sine table");
static_assert(sizeof(cosTbl) / sizeof(cosTbl[0]) == E70_MC_SINCOS_TABLE_LENGTH, "cosine table");
static_assert(E70_MC_BC_MAX_TERMINAL_VOLTAGE * MOTOR_VLOT2PWM_SCALE_FACTOR <= MOTOR_MAX_PWM,
              "the six-step on-count never exceeds the controllers' highest on-count");

// --- Module state ----------------------------------------------------------------------

float s_rotorElectricSpeed = 0.0f;
float s_motorCurrentCmd = 0.0f;
uint16_t g_a2dLatestSampledDataSet[3];
float g_a2dOffset[3];

// The current loop's gains, feed-forward weights, integrators and d/q currents, in one
// block so that the 25 kHz step reaches all of them from one base address (each global of
// its own would cost an address load, as every variable gets its own section).
//   sc_Ki_Id ... Kffq: written by the setters (telemetry command path), read once per
//     field_oriented_control call; single aligned words.
//   Id/Iq_integratorState: PWM interrupt only; kept across calls and methods, cleared by
//     field_oriented_control while the controller is disengaged.
//   motorId, motorIq: the last d/q currents, written by every call, read through
//     e70_mc_get_Id / e70_mc_get_Iq (telemetry); single aligned words.
struct FocState {
  float sc_Ki_Id;
  float sc_Kp_Id;
  float sc_Ki_Iq;
  float sc_Kp_Iq;
  float Kffd;
  float Kffq;
  float Id_integratorState;
  float Iq_integratorState;
  float motorId;
  float motorIq;
};
static FocState s_foc = {E70_MC_KI_ID_INITIAL,
                         E70_MC_KP_ID_INITIAL,
                         E70_MC_KI_IQ_INITIAL,
                         E70_MC_KP_IQ_INITIAL,
                         E70_MC_KFFD_INITIAL,
                         E70_MC_KFFQ_INITIAL,
                         0.0f,
                         0.0f,
                         0.0f,
                         0.0f};

// The six-step integrator (PWM interrupt only); never reset by the loop itself (the
// supervision starts it from the turning motor's voltage when it engages the loop again).
static float s_integratorOutput = 0.0f;

#if E70_MC_DRIVE_FAULT_SUPERVISION
// The bridge after a trip: the supervision floats it (all enable lines low) when it takes
// the loop off, so that whatever duties are left cannot act on the turning motor when the
// stage is re-armed.  The loop's first period back writes its duties with the bridge still
// floating; the duty-update registers take them at the next period, whose call enables the
// bridge: the first voltage the motor sees is one the loop worked out for it.
enum BridgeRelease : uint8_t { kBridgeDriven = 0, kBridgeFirstOutput = 1, kBridgeEnableNow = 2 };
static volatile uint8_t s_bridgeRelease = kBridgeDriven;  // supervision, then PWM interrupt

static inline bool bridge_released_for_this_period(void) {
  const uint8_t state = s_bridgeRelease;
  if (state == kBridgeDriven) return true;
  if (state == kBridgeEnableNow) {
    s_bridgeRelease = kBridgeDriven;
    return true;
  }
  s_bridgeRelease = kBridgeEnableNow;
  return false;
}
#endif

// --- Outputs ----------------------------------------------------------------------------

// Id and Iq for telemetry: the module's copy, and the application's globals in images
// whose application keeps its own.
static inline void publish_dq_currents(float Id, float Iq) {
  s_foc.motorId = Id;
  s_foc.motorIq = Iq;
#if defined(E70_MC_ID_OUTPUT)
  E70_MC_ID_OUTPUT = Id;
  E70_MC_IQ_OUTPUT = Iq;
#endif
}

// The three phase duties, as register values (PERIOD_VALUE minus the on-count).  The
// update registers take effect at the start of the next PWM period.
static inline void write_phase_duties(uint32_t phase_a, uint32_t phase_b, uint32_t phase_c) {
  E70_MC_DUTY_REG_A = phase_a;
  E70_MC_DUTY_REG_B = phase_b;
  E70_MC_DUTY_REG_C = phase_c;
}

static inline uint32_t register_value_of_on_count(int32_t on_count) {
  return static_cast<uint32_t>(E70_MC_PERIOD_VALUE - on_count);
}

// --- Field-oriented control -------------------------------------------------------------

// round_int16 for the values the current loop produces: below 32767.5, or NaN.  The
// subtraction is exact below 2^23, and ceil(x - 0.5) is the floor plus one exactly when the
// rest is above one half; below 0.5 (negative values, and NaN through fmaxf) it is 0, as
// truncation to unsigned gives.  The compiler is told the result is 0..32767, so that
// neither the 16-bit result nor its use as a signed count needs narrowing.
static inline int32_t round_below_32767_5(float x) {
  const long rounded = __builtin_lceilf(__builtin_fmaxf(x - 0.5f, 0.0f));
  if (rounded < 0 || rounded > 32767) __builtin_unreachable();
  return static_cast<int32_t>(rounded);
}

uint16_t round_int16(float x) {
  if (x < 32767.5f) return static_cast<uint16_t>(round_below_32767_5(x));
  // NaN, and 32767.5 up: truncation as the FPU converts to unsigned (NaN gives 0, 2^32
  // and above saturate), modulo 65536, plus one if the rest is above one half.
  uint32_t whole = 0;
  if (x >= 4294967296.0f) {
    whole = 0xFFFFFFFFu;
  } else if (x > 0.0f) {
    whole = static_cast<uint32_t>(x);
  }
  const uint16_t floor_x = static_cast<uint16_t>(whole);
  if (x - static_cast<float>(floor_x) > 0.5f) return static_cast<uint16_t>(floor_x + 1);
  return floor_x;
}

float PI_controller(float error, float* integratorState, float samplingTime, float Ki, float Kp,
                    float feedforwardTerm, float saturationLimit) {
  const float prevIntegratorState = *integratorState;
  *integratorState = prevIntegratorState + (Ki * error) * samplingTime;
  const float nonIntegrlTerms = Kp * error + feedforwardTerm;
  float Vout = *integratorState + nonIntegrlTerms;
  // One test for both limits on the common unsaturated path; inside, the upper limit is
  // tested first, so the outcome is that of the two strict tests in turn for any limit.
  if (__builtin_fabsf(Vout) > saturationLimit) {
    if (Vout > saturationLimit) {
      Vout = saturationLimit;
      const float headroom = saturationLimit - nonIntegrlTerms - prevIntegratorState;
      *integratorState = prevIntegratorState + (headroom > 0.0f ? headroom : 0.0f);
    } else {
      Vout = -saturationLimit;
      const float headroom = -saturationLimit - nonIntegrlTerms - prevIntegratorState;
      *integratorState = prevIntegratorState + (headroom < 0.0f ? headroom : 0.0f);
    }
  }
  return Vout;
}

float controller_Id(float Id, float Iq, float rotorElectricSpeed) {
  const float IdError = 0.0f - Id;
  // Decoupling of the q-axis flux, formed in double precision.  -L * Iq * w * K is
  // written as -(L * Iq * w * K), the same value (rounding is symmetric in sign), so
  // both axes use the one constant L.
  const float feedforwardTerm = -static_cast<float>(E70_MC_MOTOR_L_H * static_cast<double>(Iq) *
                                                    static_cast<double>(rotorElectricSpeed) *
                                                    static_cast<double>(s_foc.Kffd));
  return PI_controller(IdError, &s_foc.Id_integratorState, E70_MC_FOC_SAMPLING_TIME_S,
                       s_foc.sc_Ki_Id, s_foc.sc_Kp_Id, feedforwardTerm, E70_MC_SATURATION_LIMIT);
}

float controller_Iq(float Id, float Iq, float Iqref, float rotorElectricSpeed) {
  const float IqError = Iqref - Iq;
  // Decoupling of the d-axis flux, formed in double precision.
  const float feedforwardTerm =
      static_cast<float>(E70_MC_MOTOR_L_H * static_cast<double>(Id) *
                         static_cast<double>(rotorElectricSpeed) * static_cast<double>(s_foc.Kffq));
  return PI_controller(IqError, &s_foc.Iq_integratorState, E70_MC_FOC_SAMPLING_TIME_S,
                       s_foc.sc_Ki_Iq, s_foc.sc_Kp_Iq, feedforwardTerm, E70_MC_SATURATION_LIMIT);
}

// get_duty_cycles with the on-counts as 32-bit values (each the int16_t value that
// get_duty_cycles stores), so that the current loop's register values need no narrowing.
static inline void space_vector_on_counts(float T1, float T2, int32_t* onCounts,
                                          motor_control_method_t motorControlMethod) {
  const float T1plusT2 = T1 + T2;
  float T3 = 0.0f;
  if (T1plusT2 > static_cast<float>(E70_MC_PERIOD_VALUE)) {
    // Over-modulation: shorten the vector to the hexagon, keeping its direction.
    const float scale = static_cast<float>(E70_MC_PERIOD_VALUE) / T1plusT2;
    T1 = T1 * scale;
    T2 = T2 * scale;
  } else if (motorControlMethod == FOC_SVPWM_MIN_HRMNC_DIST) {
    T3 = (static_cast<float>(E70_MC_PERIOD_VALUE) - T1plusT2) * 0.5f;
  }
  const float T2plusT3 = T2 + T3;
  const float T1plusT2plusT3 = T1 + T2plusT3;
  // One test for the three roundings: fmaxf passes over a NaN, which the short form
  // rounds to 0 as round_int16 does.
  if (__builtin_fmaxf(T3, __builtin_fmaxf(T2plusT3, T1plusT2plusT3)) < 32767.5f) {
    onCounts[0] = round_below_32767_5(T3);
    onCounts[1] = round_below_32767_5(T2plusT3);
    onCounts[2] = round_below_32767_5(T1plusT2plusT3);
  } else {
    onCounts[0] = static_cast<int16_t>(round_int16(T3));
    onCounts[1] = static_cast<int16_t>(round_int16(T2plusT3));
    onCounts[2] = static_cast<int16_t>(round_int16(T1plusT2plusT3));
  }
}

void get_duty_cycles(float T1, float T2, int16_t* dutyCycles,
                     motor_control_method_t motorControlMethod) {
  int32_t onCounts[3];
  space_vector_on_counts(T1, T2, onCounts, motorControlMethod);
  for (int k = 0; k < 3; ++k) dutyCycles[k] = static_cast<int16_t>(onCounts[k]);
}

// One sector's vector times (T1 for the vector with one phase high, T2 for the vector with
// two) from X = K1 Valpha, Y = K2 Vbeta, Z = K3 Vbeta, and the on-count each phase gets.
static inline void modulate_in_sector(svpwm_sector_t sector, float X, float Y, float Z,
                                      motor_control_method_t motorControlMethod) {
  int32_t duty[3];
  switch (sector) {
    case SVPWM_SECTOR_0_60:
      space_vector_on_counts(X - Y, Z, duty, motorControlMethod);  // U100, U110
      write_phase_duties(register_value_of_on_count(duty[2]), register_value_of_on_count(duty[1]),
                         register_value_of_on_count(duty[0]));
      return;
    case SVPWM_SECTOR_60_120:
      space_vector_on_counts(Y - X, X + Y, duty, motorControlMethod);  // U010, U110
      write_phase_duties(register_value_of_on_count(duty[1]), register_value_of_on_count(duty[2]),
                         register_value_of_on_count(duty[0]));
      return;
    case SVPWM_SECTOR_120_180:
      space_vector_on_counts(Z, -X - Y, duty, motorControlMethod);  // U010, U011
      write_phase_duties(register_value_of_on_count(duty[0]), register_value_of_on_count(duty[2]),
                         register_value_of_on_count(duty[1]));
      return;
    case SVPWM_SECTOR_180_240:
      space_vector_on_counts(-Z, -X + Y, duty, motorControlMethod);  // U001, U011
      write_phase_duties(register_value_of_on_count(duty[0]), register_value_of_on_count(duty[1]),
                         register_value_of_on_count(duty[2]));
      return;
    case SVPWM_SECTOR_240_300:
      space_vector_on_counts(-X - Y, X - Y, duty, motorControlMethod);  // U001, U101
      write_phase_duties(register_value_of_on_count(duty[1]), register_value_of_on_count(duty[0]),
                         register_value_of_on_count(duty[2]));
      return;
    case SVPWM_SECTOR_300_360:
      space_vector_on_counts(X + Y, -Z, duty, motorControlMethod);  // U100, U101
      write_phase_duties(register_value_of_on_count(duty[2]), register_value_of_on_count(duty[0]),
                         register_value_of_on_count(duty[1]));
      return;
    default: return;
  }
}

// Methods 1 and 2.  The sector is the sum of three sign bits (1: Vbeta < Valpha sqrt3,
// 2: Vbeta > 0, 4: Valpha sqrt3 < -Vbeta, all strict); taking the bits one after another
// reaches each sector after three tests.  The sums 0 (the zero vector) and 7 (which no
// vector gives) match no sector: no register is written and the previous duties stay.
static void space_vector_modulation(float Valpha, float Vbeta,
                                    motor_control_method_t motorControlMethod) {
  const float ValphaSqrt3 = Valpha * SQRT3;
  const bool bit1 = Vbeta < ValphaSqrt3;
  const bool bit2 = Vbeta > 0.0f;
  const bool bit4 = ValphaSqrt3 < -Vbeta;
  const float X = THREE_HALVES_PWMPRID_VdcINV * Valpha;
  const float Y = HALF_SQRT3_PWMPRID_VdcINV * Vbeta;
  const float Z = SQRT3_PWMPRD_VdcINV * Vbeta;
  if (bit2) {
    if (bit1) {
      if (!bit4) modulate_in_sector(SVPWM_SECTOR_0_60, X, Y, Z, motorControlMethod);  // 3
    } else if (bit4) {
      modulate_in_sector(SVPWM_SECTOR_120_180, X, Y, Z, motorControlMethod);  // 6
    } else {
      modulate_in_sector(SVPWM_SECTOR_60_120, X, Y, Z, motorControlMethod);  // 2
    }
  } else if (bit1) {
    if (bit4) {
      modulate_in_sector(SVPWM_SECTOR_240_300, X, Y, Z, motorControlMethod);  // 5
    } else {
      modulate_in_sector(SVPWM_SECTOR_300_360, X, Y, Z, motorControlMethod);  // 1
    }
  } else if (bit4) {
    modulate_in_sector(SVPWM_SECTOR_180_240, X, Y, Z, motorControlMethod);  // 4
  }
}

static inline float min3(float a, float b, float c) {
  const float ab = a < b ? a : b;
  return ab < c ? ab : c;
}

static inline float max3(float a, float b, float c) {
  const float ab = a > b ? a : b;
  return ab > c ? ab : c;
}

// At most the supply, then at least 0; a NaN passes through (both tests are false).
static inline float clamp_to_supply(float v) {
  const float supply = static_cast<float>(E70_MC_BATTERY_VOLTAGE);
  v = v > supply ? supply : v;
  return v < 0.0f ? 0.0f : v;
}

static_assert(static_cast<float>(E70_MC_BATTERY_VOLTAGE) * PWMPRD_OVER_BATTERY_VOLTAGE < 32767.5f,
              "a clamped phase voltage rounds by the short form");

// Methods 3 and 4: phase voltages shifted by a common offset, clamped to the supply.
static void reference_shift_modulation(float Valpha, float Vbeta,
                                       motor_control_method_t motorControlMethod) {
  const float VbetaSqrt3 = Vbeta * SQRT3;
  float Va = Valpha;
  float Vb = (VbetaSqrt3 - Valpha) * 0.5f;
  float Vc = (Valpha + VbetaSqrt3) * (-0.5f);
  float Voffset = min3(Va, Vb, Vc);
  if (motorControlMethod == FOC_AVRG_MIN_MAX_REFRENCE) {
    Voffset = (Voffset + max3(Va, Vb, Vc) - static_cast<float>(E70_MC_BATTERY_VOLTAGE)) * 0.5f;
  }
  Va = Va - Voffset;
  Vb = Vb - Voffset;
  Vc = Vc - Voffset;
  Va = clamp_to_supply(Va);
  Vb = clamp_to_supply(Vb);
  Vc = clamp_to_supply(Vc);
  // Clamped, each product is at most the period (or NaN), where the short form of
  // round_int16 applies.
  const int32_t DTYCYCLA = round_below_32767_5(Va * PWMPRD_OVER_BATTERY_VOLTAGE);
  const int32_t DTYCYCLB = round_below_32767_5(Vb * PWMPRD_OVER_BATTERY_VOLTAGE);
  const int32_t DTYCYCLC = round_below_32767_5(Vc * PWMPRD_OVER_BATTERY_VOLTAGE);
  write_phase_duties(register_value_of_on_count(DTYCYCLA), register_value_of_on_count(DTYCYCLB),
                     register_value_of_on_count(DTYCYCLC));
}

// The helpers stay functions of their own for other callers; inside the 25 kHz step they
// are expanded in place (no calls, constants and addresses loaded once).
[[gnu::flatten]] void field_oriented_control(const float* Iabc, const float Iqref,
                                             const int16_t encoderCnt,
                                             const float rotorElectricSpeed,
                                             motor_control_method_t motorControlMethod) {
  // Clarke (amplitude-invariant), then Park at the table angle.
  const float Ialpha = (2.0f * Iabc[0] - Iabc[1] - Iabc[2]) * ONE_THIRD;
  const float Ibeta = (Iabc[1] - Iabc[2]) * INV_SQRT3;
  const float s = sinTbl[encoderCnt];
  const float c = cosTbl[encoderCnt];
  const float Id = Ialpha * s - Ibeta * c;
  const float Iq = Ialpha * c + Ibeta * s;
  publish_dq_currents(Id, Iq);

  if (E70_MC_RESET_INTEGRATORS_WHEN_DISENGAGED && !g_isControllerEngaged) {
    s_foc.Id_integratorState = 0.0f;
    s_foc.Iq_integratorState = 0.0f;
  }
  const float Vd = controller_Id(Id, Iq, rotorElectricSpeed);
  const float Vq = controller_Iq(Id, Iq, Iqref, rotorElectricSpeed);

  // Inverse Park.
  const float Valpha = Vd * s + Vq * c;
  const float Vbeta = -Vd * c + Vq * s;

#if E70_MC_DRIVE_FAULT_SUPERVISION
  // Back from a trip: the previous call's duties are in force from this period on.
  if (s_bridgeRelease != kBridgeDriven && bridge_released_for_this_period())
    REG_PIOC_SODR = MOTOR_LOWSIDE_PIO_MASK;
#endif

  // Methods 1 and 2, then 3 and 4, each pair tested with one unsigned comparison.
  const uint32_t method_index = static_cast<uint32_t>(motorControlMethod) - 1u;
  if (method_index < 2u) {
    space_vector_modulation(Valpha, Vbeta, motorControlMethod);
  } else if (method_index - 2u < 2u) {
    reference_shift_modulation(Valpha, Vbeta, motorControlMethod);
  } else {
    write_phase_duties(E70_MC_PERIOD_VALUE, E70_MC_PERIOD_VALUE, E70_MC_PERIOD_VALUE);
  }
}

float e70_mc_get_Iq(void) { return s_foc.motorIq; }
float e70_mc_get_Id(void) { return s_foc.motorId; }
float e70_mc_get_rotor_electric_speed(void) { return s_rotorElectricSpeed; }
uint16_t e70_mc_get_latest_adc_ch(uint8_t channel) { return g_a2dLatestSampledDataSet[channel]; }
float e70_mc_get_adc_offset_ch(uint8_t channel) { return g_a2dOffset[channel]; }
void e70_mc_set_current_command(float current) { s_motorCurrentCmd = current; }
void e70_mc_set_Ki_Id(float gain) { s_foc.sc_Ki_Id = gain; }
void e70_mc_set_Kp_Id(float gain) { s_foc.sc_Kp_Id = gain; }
void e70_mc_set_Ki_Iq(float gain) { s_foc.sc_Ki_Iq = gain; }
void e70_mc_set_Kp_Iq(float gain) { s_foc.sc_Kp_Iq = gain; }
void e70_mc_set_Kffd(float weight) { s_foc.Kffd = weight; }
void e70_mc_set_Kffq(float weight) { s_foc.Kffq = weight; }

// --- Block commutation ------------------------------------------------------------------

// Indexed by motor_phase_t: low-side pins driven high, then which phases get the on-count.
static const motor_commutation_t commutation_lookup_table[8] = {
    {MOTOR_LOWSIDE_A_FLAG | MOTOR_LOWSIDE_C_FLAG, true, false, false},  // PHASE1: A to C
    {MOTOR_LOWSIDE_B_FLAG | MOTOR_LOWSIDE_C_FLAG, false, true, false},  // PHASE2: B to C
    {MOTOR_LOWSIDE_A_FLAG | MOTOR_LOWSIDE_B_FLAG, false, true, false},  // PHASE3: B to A
    {MOTOR_LOWSIDE_A_FLAG | MOTOR_LOWSIDE_C_FLAG, false, false, true},  // PHASE4: C to A
    {MOTOR_LOWSIDE_B_FLAG | MOTOR_LOWSIDE_C_FLAG, false, false, true},  // PHASE5: C to B
    {MOTOR_LOWSIDE_A_FLAG | MOTOR_LOWSIDE_B_FLAG, true, false, false},  // PHASE6: A to B
    {MOTOR_LOWSIDE_PIO_MASK, false, false, false},                      // BRAKE
    {0u, false, false, false},                                          // FREE_RUN
};

// By commutation segment 0..5; backward is forward shifted by 180 electrical degrees.
static const motor_phase_t CommutationPhaseArray_FWD[6] = {PHASE1, PHASE2, PHASE3,
                                                           PHASE4, PHASE5, PHASE6};
static const motor_phase_t CommutationPhaseArray_BWD[6] = {PHASE4, PHASE5, PHASE6,
                                                           PHASE1, PHASE2, PHASE3};

float motor_current_controller(float motorCurrentError) {
  const float limit = static_cast<float>(E70_MC_BC_MAX_TERMINAL_VOLTAGE);
  const float prevIntegratorOutput = s_integratorOutput;
  // The sum is formed in double precision and stored as single.
  s_integratorOutput = static_cast<float>(
      static_cast<double>(prevIntegratorOutput) +
      static_cast<double>(motorCurrentError * E70_MC_BC_KI_GAIN) * E70_MC_BC_SAMPLING_TIME_S);
  const float proportionalTerm = motorCurrentError * E70_MC_BC_KP_GAIN;
  const float motorTerminalVoltage = s_integratorOutput + proportionalTerm;
  if (motorTerminalVoltage > limit) {
    const float headroom = limit - proportionalTerm - prevIntegratorOutput;
    s_integratorOutput = prevIntegratorOutput + (headroom > 0.0f ? headroom : 0.0f);
    return limit;
  }
  if (motorTerminalVoltage < -limit) {
    const float headroom = -limit - proportionalTerm - prevIntegratorOutput;
    s_integratorOutput = prevIntegratorOutput + (headroom < 0.0f ? headroom : 0.0f);
    return -limit;
  }
  return motorTerminalVoltage;
}

motor_phase_t getCommutationPhaseUsingEncoder(int32_t encoderStep, motor_direction_t direction) {
  // The product comes before the division so the segments do not drift across the turn.
  const int32_t commutationIndex =
      ((encoderStep * E70_MC_POLE_PAIRS * 6) / E70_MC_ENCODER_STEPS_PER_REV) % 6;
  if (commutationIndex < 0) return NO_PHASE;  // a position the caller failed to mask
  if (direction == MOTOR_DIRECTION_FORWARD) return CommutationPhaseArray_FWD[commutationIndex];
  return CommutationPhaseArray_BWD[commutationIndex];
}

void Motor_Commutation_Using_Lookup_Table(motor_phase_t CommutationPhase, uint16_t motorPWM) {
  const unsigned row_index = CommutationPhase < FREE_RUN ? CommutationPhase : unsigned{FREE_RUN};
  const motor_commutation_t& row = commutation_lookup_table[row_index];
  REG_PIOC_SODR = row.motor_low_side & MOTOR_LOWSIDE_PIO_MASK;
  REG_PIOC_CODR = ~row.motor_low_side & MOTOR_LOWSIDE_PIO_MASK;
  const uint32_t on = register_value_of_on_count(motorPWM);
  const uint32_t off = E70_MC_PERIOD_VALUE;
  write_phase_duties(row.isPhaseAPwmOn ? on : off, row.isPhaseBPwmOn ? on : off,
                     row.isPhaseCPwmOn ? on : off);
}

void block_commutation_control(float Imotor, float Iref, float encoderCnt,
                               motor_direction_t* motorDir, uint16_t* motorPwm,
                               motor_phase_t* commtnPhsIndex) {
  const float motorCurrentControllerOutput = motor_current_controller(Iref - Imotor);
  if (motorCurrentControllerOutput > 0.0f) {
    *motorDir = MOTOR_DIRECTION_FORWARD;
    *motorPwm = static_cast<uint16_t>(motorCurrentControllerOutput * MOTOR_VLOT2PWM_SCALE_FACTOR);
  } else {
    *motorDir = MOTOR_DIRECTION_BACKWARD;
    *motorPwm =
        static_cast<uint16_t>((-motorCurrentControllerOutput) * MOTOR_VLOT2PWM_SCALE_FACTOR);
  }
  const motor_phase_t phase =
      getCommutationPhaseUsingEncoder(static_cast<int32_t>(encoderCnt), *motorDir);
  *commtnPhsIndex = phase;
#if E70_MC_DRIVE_FAULT_SUPERVISION
  if (s_bridgeRelease != kBridgeDriven && !bridge_released_for_this_period()) {
    // Back from a trip: this period's duties only; the pins follow at the next period,
    // when these duties are in force.
    const motor_commutation_t& row = commutation_lookup_table[phase < FREE_RUN ? unsigned{phase} : unsigned{FREE_RUN}];
    const uint32_t on = register_value_of_on_count(*motorPwm);
    write_phase_duties(row.isPhaseAPwmOn ? on : E70_MC_PERIOD_VALUE,
                       row.isPhaseBPwmOn ? on : E70_MC_PERIOD_VALUE,
                       row.isPhaseCPwmOn ? on : E70_MC_PERIOD_VALUE);
    return;
  }
#endif
  Motor_Commutation_Using_Lookup_Table(phase, *motorPwm);
}

motor_phase_t turn_motor_off(void) {
  const uint16_t motorZeroPWM = 0;
  Motor_Commutation_Using_Lookup_Table(FREE_RUN, motorZeroPWM);
  return FREE_RUN;
}

motor_phase_t perform_initial_rotor_alignment(void) {
  Motor_Commutation_Using_Lookup_Table(PHASE1, E70_MC_ALIGNMENT_ON_COUNT);
  return PHASE1;
}

// --- Drive fault supervision ------------------------------------------------------------
#if E70_MC_DRIVE_FAULT_SUPERVISION

// Polls per wait of the re-arm sequence.
static const uint32_t kPinPollLimit = 102;

static uint8_t s_e70_mc_error_state = 0;     // 0 watching, 1 fault seen, 2 waiting, 3 given up
static uint32_t s_e70_mc_error_code = 0;     // OR of every latched cause since start
static uint64_t s_e70_mc_next_try_time = 0;  // ns
static uint8_t s_e70_mc_overload_reset_counter = 0;  // successful re-arms
static uint32_t s_e70_mc_prev_time_sec = 0;          // second of the last blinker clearing

static bool pin_reads_high(const RoReg& pdsr, uint32_t mask) { return (pdsr & mask) != 0; }

// Polls a pin until it reads `high`, at most kPinPollLimit times.
static bool wait_for_pin(const RoReg& pdsr, uint32_t mask, bool high) {
  for (uint32_t poll = 0; poll < kPinPollLimit; ++poll) {
    if (pin_reads_high(pdsr, mask) == high) return true;
  }
  return false;
}

// After a wait ran out: PA5 back to an input, port A protected again, PD19 high, so that
// a line left driven high cannot hide the next fault.
static uint8_t abandon_rearm(void) {
  REG_PIOA_ODR = E70_MC_ERROR_LINE_MASK;
  REG_PIOA_WPMR = PIO_WPMR_WPKEY_PASSWD | PIO_WPMR_WPEN;
  REG_PIOD_SODR = E70_MC_REARM_LINE_MASK;
  return 1;
}

uint8_t e70_mc_reset_controller_fault(void) {
  if (!pin_reads_high(REG_PIOA_PDSR, E70_MC_FAULT_BATTERY_POS_MASK) ||
      !pin_reads_high(REG_PIOC_PDSR, E70_MC_FAULT_BATTERY_NEG_MASK) ||
      !pin_reads_high(REG_PIOD_PDSR, E70_MC_FAULT_MOTOR_MASK)) {
    return 1;  // a fault is still present; nothing is touched
  }
  REG_PIOA_WPMR = PIO_WPMR_WPKEY_PASSWD;
  REG_PIOA_OER = E70_MC_ERROR_LINE_MASK;
  REG_PIOA_SODR = E70_MC_ERROR_LINE_MASK;
  if (!wait_for_pin(REG_PIOA_PDSR, E70_MC_ERROR_LINE_MASK, true)) return abandon_rearm();
  REG_PIOD_CODR = E70_MC_REARM_LINE_MASK;
  if (!wait_for_pin(REG_PIOD_PDSR, E70_MC_REARM_LINE_MASK, false)) return abandon_rearm();
  e70_pio_clear_persistent_pioa_flags(E70_MC_FAULT_BATTERY_POS_MASK);
  e70_pio_clear_persistent_pioc_flags(E70_MC_FAULT_BATTERY_NEG_MASK);
  e70_pio_clear_persistent_piod_flags(E70_MC_FAULT_MOTOR_MASK);
  REG_PIOD_SODR = E70_MC_REARM_LINE_MASK;
  if (!wait_for_pin(REG_PIOD_PDSR, E70_MC_REARM_LINE_MASK, true)) return abandon_rearm();
  REG_PIOA_ODR = E70_MC_ERROR_LINE_MASK;
  REG_PIOA_WPMR = PIO_WPMR_WPKEY_PASSWD | PIO_WPMR_WPEN;
  return wait_for_pin(REG_PIOA_PDSR, E70_MC_ERROR_LINE_MASK, true) ? 0 : 1;
}

static void switch_fault_blinkers_off(void) {
  e70_led_red_blinker_off();
  e70_led_orange_blinker_off();
  e70_led_yellow_blinker_off();
  e70_led_white_blinker_off();
}

// Every cause seen since start keeps its colour; a drop without a latched cause is white.
static void show_fault_causes(uint32_t code) {
  if (code & E70_MC_FAULT_BATTERY_POS_MASK) e70_led_orange_blinker_on();
  if (code & E70_MC_FAULT_BATTERY_NEG_MASK) e70_led_yellow_blinker_on();
  if (code & E70_MC_FAULT_MOTOR_MASK) e70_led_red_blinker_on();
  if (code == 0) e70_led_white_blinker_on();
}

static void watch_error_line(void) {
  const uint32_t now_sec = e70_sched_get_timestamp_sec();
  if (pin_reads_high(REG_PIOA_PDSR, E70_MC_ERROR_LINE_MASK)) {
    if (now_sec != s_e70_mc_prev_time_sec) {
      s_e70_mc_prev_time_sec = now_sec;
      switch_fault_blinkers_off();
    }
    return;
  }
  s_e70_mc_error_code |= e70_pio_get_persistent_pioa_isr_flags() & E70_MC_FAULT_BATTERY_POS_MASK;
  s_e70_mc_error_code |= e70_pio_get_persistent_pioc_isr_flags() & E70_MC_FAULT_BATTERY_NEG_MASK;
  s_e70_mc_error_code |= e70_pio_get_persistent_piod_isr_flags() & E70_MC_FAULT_MOTOR_MASK;
  g_isControllerEngaged = false;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  // The PWM interrupt no longer writes the bridge: float it (see s_bridgeRelease).
  Motor_Commutation_Using_Lookup_Table(FREE_RUN, 0);
  s_e70_mc_error_state = 1;
  show_fault_causes(s_e70_mc_error_code);
}

// The controllers' integrators hold the voltages of the last period before the trip.
// The rotor has turned on since, at whatever speed it kept: those voltages, back on a
// motor whose back-EMF is now different, drive the phase current into the protection
// again within a few periods.  So before the loop is engaged again its integrators start
// from the voltage the turning motor needs for zero current: the back-EMF on the q axis
// (and on the six-step terminals), nothing on the d axis.  The currents then rise to the
// command as from rest.  The loop is disengaged here (the PWM interrupt does not touch
// the integrators), and the stores are complete before the engagement is set.
static float clamp_magnitude(float value, float limit) {
  if (value > limit) return limit;
  if (value < -limit) return -limit;
  return value;
}

static void start_controllers_from_turning_motor(void) {
  const float speed = s_rotorElectricSpeed;  // read once: the 5 kHz estimate writes it
  s_foc.Id_integratorState = 0.0f;
  s_foc.Iq_integratorState =
      clamp_magnitude(E70_MC_BACK_EMF_V_PER_RAD_S * speed, E70_MC_SATURATION_LIMIT);
  s_integratorOutput = clamp_magnitude(E70_MC_BC_BACK_EMF_V_PER_RAD_S * speed,
                                       static_cast<float>(E70_MC_BC_MAX_TERMINAL_VOLTAGE));
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

static void try_rearm_when_due(void) {
  if (!(e70_sched_get_timestamp_ns() > s_e70_mc_next_try_time)) return;
  if (s_e70_mc_overload_reset_counter >= E70_MC_OVERLOAD_RESET_COUNT_MAX - 1) {
    s_e70_mc_error_state = 3;
    return;
  }
  if (e70_mc_reset_controller_fault() != 0) {
    s_e70_mc_error_state = 1;  // a new wait, then another try; failures are not counted
    return;
  }
  s_e70_mc_error_state = 0;
  start_controllers_from_turning_motor();
  s_bridgeRelease = kBridgeFirstOutput;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  g_isControllerEngaged = true;
  ++s_e70_mc_overload_reset_counter;
}

void e70_mc_error_line_update(void) {
  switch (s_e70_mc_error_state) {
    case 0: watch_error_line(); return;
    case 1:
      s_e70_mc_next_try_time = e70_sched_get_timestamp_ns() + E70_MC_OVERLOAD_RETRY_TIME_NS;
      s_e70_mc_error_state = 2;
      return;
    case 2: try_rearm_when_due(); return;
    default: return;  // given up: the drive stays off, the LEDs keep the fault colours
  }
}

#endif  // E70_MC_DRIVE_FAULT_SUPERVISION
