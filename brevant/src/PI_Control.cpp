// Speed estimate, joint-limit decision, position and speed loops (see PI_Control.h).
#include "PI_Control.h"

#include "Configuration.h"
#include "MotorDriver.h"
#include "chip.h"
#include "e70_mc.h"
#include "main.h"

namespace {

// Speed-estimate state (TC4_Handler only).
uint32_t s_tFirstEdge = 0;  // capture time of the edge that ended the previous measurement
int32_t s_numPwmCyclesWithNoEncEdge = 0;  // passes without an edge
// False until one interval has been measured. That interval does not start at a real edge, so its
// count change is taken as 0 and the speed comes out as 0.
int s_firstEdgeDetected = false;
const int32_t s_maxNumPwmCyclWithNoEncdrEdge = ENCODER_EDGE_TIMEOUT_CALLS;

// Speed-loop integrator: 0 at reset and never reset afterwards (both gain sets have
// KI 0, so it stays 0).
float speedLoopIntegrlState = 0.0f;

constexpr uint32_t kNewCaptureFlags = TC_SR_LDRAS | TC_SR_LDRBS;

// One encoder line's newest interval since s_tFirstEdge, and the capture that ends it.
struct LineInterval {
  uint32_t interval = 0;
  uint32_t lastEdge = 0;
};

// Both intervals start at s_tFirstEdge, so the longer one ends at the later edge. A register
// without its new-value flag holds an old capture and is ignored; with neither flag set the
// interval stays 0, which loses to any longer one.
LineInterval line_interval(uint32_t status, uint32_t ra, uint32_t rb) {
  LineInterval line;
  const bool ra_new = (status & TC_SR_LDRAS) != 0;
  const bool rb_new = (status & TC_SR_LDRBS) != 0;
  if (ra_new) line = {get_interval(ra, s_tFirstEdge), ra};
  if (rb_new) {
    const LineInterval from_rb = {get_interval(rb, s_tFirstEdge), rb};
    if (!ra_new || from_rb.interval > line.interval) line = from_rb;
  }
  return line;
}

}  // namespace

// Example across the wrap: from 0xFFFFFFF0 to 0x10 the unsigned difference is 32 and the result is
// 31.
uint32_t get_interval(uint32_t tEncdrEdge, uint32_t tFirstEdge) {
  if (tEncdrEdge > tFirstEdge) return tEncdrEdge - tFirstEdge;
  return tEncdrEdge - tFirstEdge - 1u;
}

// For example, 18 stays 18, 19 becomes 20 and -19 becomes -20.
int32_t widen_count_change(int32_t deltaEncdrCnt) {
  const double delta = static_cast<double>(deltaEncdrCnt);
  if (delta < -MAX_ENCODER_STEPS_PER_PWM_CYCLE) return deltaEncdrCnt - 1;
  if (delta > MAX_ENCODER_STEPS_PER_PWM_CYCLE) return deltaEncdrCnt + 1;
  return deltaEncdrCnt;
}

void estimate_motor_speed(const encoder_edge_captures_t* captures, int32_t encoderCnt,
                          uint32_t (*read_capture_time_base)(void)) {
  const uint32_t phA_status = captures->phA_status & kNewCaptureFlags;
  const uint32_t phB_status = captures->phB_status & kNewCaptureFlags;
  if (phA_status == 0 && phB_status == 0) {
    // A pass without an edge keeps the last speed, since slow rotation can leave several passes
    // between edges; only the timeout sets it to 0.
    s_numPwmCyclesWithNoEncEdge += 1;
    if (s_numPwmCyclesWithNoEncEdge >= s_maxNumPwmCyclWithNoEncdrEdge) {
      g_rotorElectricSpeed = 0.0f;
      s_tFirstEdge = read_capture_time_base();
      s_numPwmCyclesWithNoEncEdge = 0;
    }
    return;
  }

  const LineInterval line_a = line_interval(phA_status, captures->phA_ra, captures->phA_rb);
  const LineInterval line_b = line_interval(phB_status, captures->phB_ra, captures->phB_rb);
  // The longer interval belongs to the line with the most recent edge. That edge starts the next
  // interval, so successive intervals join without a gap.
  const LineInterval& winner = line_a.interval > line_b.interval ? line_a : line_b;
  s_tFirstEdge = winner.lastEdge;
  const uint32_t intervalLength = winner.interval;

  int32_t deltaEncdrCnt = 0;
  if (!s_firstEdgeDetected) {
    s_firstEdgeDetected = true;
  } else {
    deltaEncdrCnt = widen_count_change(encoderCnt - g_prevEncdrCnt);
  }
  g_rotorElectricSpeed =
      (float)deltaEncdrCnt / (float)intervalLength * ROTOR_ELECT_SPEED_SCALE_FACTOR;
  g_prevEncdrCnt = encoderCnt;
  s_numPwmCyclesWithNoEncEdge = 0;
}

// The two thresholds leave 78506 - 71963 = 6543 counts on each side where the present state is
// kept: at 75000 an engaged drive stays engaged and a disengaged one stays off.
joint_limit_action_t joint_limit_action(Bool isControllerEngaged, int32_t encoderCnt) {
  if (isControllerEngaged &&
      (encoderCnt < MIN_JOINT_LIMIT_ENCDR_CNT || encoderCnt > MAX_JOINT_LIMIT_ENCDR_CNT))
    return JOINT_LIMIT_DISENGAGE;
  // Re-engaging needs the joint strictly inside the band: -71963 ... 71963.
  if (!isControllerEngaged && encoderCnt > MIN_JOINT_LIMIT_ENCDR_CNT + HYST_BAND &&
      encoderCnt < MAX_JOINT_LIMIT_ENCDR_CNT - HYST_BAND)
    return JOINT_LIMIT_ENGAGE;
  return JOINT_LIMIT_KEEP;
}

float run_position_loop_controller(float positionSetPoint, int32_t encoderCnt) {
  return g_kp_position * (positionSetPoint - (float)encoderCnt * ENCODER_COUNT_TO_RAD);
}

float run_speed_loop_controller(float speedSetPoint, float rotorElectricSpeed) {
  return PI_controller(speedSetPoint - rotorElectricSpeed / NumMotorPolePairs,
                       &speedLoopIntegrlState, VEL_POS_CTRL_LOOP_PERIOD_S, g_ki_speedLoop,
                       g_kp_speedLoop, 0.0f, MAX_MECH_SPEED_RAD_PER_SEC);
}

// Run this in the same TC4_Handler pass that computes the command: PWM_Handler cannot pre-empt
// that pass, so it reads only the clamped value.
void limit_current_command(void) {
  if (g_motorCurrentCmd > MAX_MOTOR_CURRENT)
    g_motorCurrentCmd = MAX_MOTOR_CURRENT;
  else if (g_motorCurrentCmd < -MAX_MOTOR_CURRENT)
    g_motorCurrentCmd = -MAX_MOTOR_CURRENT;
}
