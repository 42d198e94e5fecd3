// The log of one run of the drive and its dump as text.
//
// Recording step: from the moment the controller engages (g_recordingData set by the
// XDMAC interrupt) the PWM interrupt writes one sample per period at the next ring
// position and leaves g_bufferIndex on that newest sample; the ring keeps the last
// 8192 periods (0.33 s) and is overwritten continuously until the dump clears the flag.
// The dump then prints the 8191 samples before the newest, oldest first.
#include <stdio.h>

#include "e70_mc.h"
#include "main.h"

uint32_t g_timeLogBuff[CURRENT_BUFFER_SIZE];
uint16_t g_rotorAngleLogBuff[CURRENT_BUFFER_SIZE];
uint16_t g_motorCurrentLogBuff[3][CURRENT_BUFFER_SIZE];
float g_IqLogBuff[CURRENT_BUFFER_SIZE];
float g_IdLogBuff[CURRENT_BUFFER_SIZE];
int32_t g_rotorSpeedLogBuff[CURRENT_BUFFER_SIZE];
uint32_t g_bufferIndex = 0;

namespace {
constexpr uint32_t kRingMask = CURRENT_BUFFER_SIZE - 1;
static_assert((CURRENT_BUFFER_SIZE & kRingMask) == 0, "the ring index is masked");
uint32_t s_pwmPeriodCount = 0;  // PWM0 interrupt: periods since start, the log's time base
}  // namespace

void record_log_sample(void) {
  ++s_pwmPeriodCount;
  if (!g_recordingData) return;
  const uint32_t i = (g_bufferIndex + 1) & kRingMask;
  g_timeLogBuff[i] = s_pwmPeriodCount;
  g_rotorAngleLogBuff[i] = (uint16_t)g_encoderCnt;
  for (unsigned k = 0; k < 3; ++k) g_motorCurrentLogBuff[k][i] = g_a2dLatestSampledDataSet[k];
  g_IqLogBuff[i] = e70_mc_get_Iq();
  g_IdLogBuff[i] = e70_mc_get_Id();
  g_rotorSpeedLogBuff[i] = (int32_t)e70_mc_get_rotor_electric_speed();
  g_bufferIndex = i;
}

static int16_t phase_current_mA(unsigned phase, uint32_t i) {
  const float x = (g_a2dOffset[phase] - (float)g_motorCurrentLogBuff[phase][i]) * 1000.0f;
  return (int16_t)(int32_t)((double)x * 0.01007080078125);
}

void dump_buffer(void) {
  iprintf("SOT\r\n");
  iprintf("time  |  position | Ia Ib Ic | Iq | Id | w");
  g_recordingData = false;
  for (uint32_t i = (g_bufferIndex + 1) & kRingMask; i != g_bufferIndex; i = (i + 1) & kRingMask) {
    iprintf("%d\t", (int)(int32_t)(g_timeLogBuff[i] * 40));
    iprintf("%d\t", (int)(g_rotorAngleLogBuff[i] & 0xFFF));
    for (unsigned k = 0; k < 3; ++k) iprintf("%d\t", (int)phase_current_mA(k, i));
    iprintf("%d\t", (int)(int16_t)(int32_t)(g_IqLogBuff[i] * 1000.0f));
    iprintf("%d\t", (int)(int16_t)(int32_t)(g_IdLogBuff[i] * 1000.0f));
    iprintf("%d\r\n", (int)(int16_t)(g_rotorSpeedLogBuff[i] & 0xFFFF));
  }
  iprintf("\r\nAverage Offset:  ");
  for (unsigned k = 0; k < 3; ++k) iprintf("%d\t", (int)(int32_t)(g_a2dOffset[k] * 1000.0f));
  iprintf("\r\nEOT\r\n");
}
