// Globals and accessors of the pelorin image that the scenarios read (and, before
// start-up, write), reached by their symbols.  The scenario code does not include
// firmware headers (their chip.h would meet the virtual chip's); the types are the
// firmware's own: Bool and the motor enumerations are one byte.
#pragma once

#include <cstdint>

extern uint8_t g_isControllerEngaged;
extern uint8_t g_isA2dOffsetCalculated;
extern uint8_t g_recordingData;
extern uint8_t g_motorControlMethod;  // written before start-up only
extern volatile uint8_t g_isKeyPressed;
extern float s_rotorElectricSpeed;
extern float s_motorCurrentCmd;
extern float g_a2dOffset[3];
extern uint16_t g_a2dLatestSampledDataSet[3];
extern int32_t g_encoderCnt;
extern int16_t g_commutationZeroAngleOffset;
extern uint32_t g_bufferIndex;

// Plain loads of module state; no register access.
float e70_mc_get_Iq(void);
float e70_sched_get_max_exec_time_sec(void);
uint32_t e70_motor_io_get_rejected_command_count(void);

// The image's entry on the virtual chip.
extern "C" void Reset_Handler();

namespace pelorin_scenario {

// motor_control_method_t
enum ControlMethod : uint8_t {
  kBlockCommutation = 0,
  kSvpwmMinimumHarmonicDistortion = 1,
  kSvpwmMinimumSwitchingLoss = 2,
  kMinimumReference = 3,
  kAverageMinMaxReference = 4,
};

// Telemetry ids of the image.
enum TelemetryId : uint16_t {
  kTimeId = 0,
  kRotorCountId = 1,
  kPhaseACurrentId = 2,
  kIqMilliampereId = 5,
  kBatteryVoltageId = 6,
  kChipTemperatureId = 7,
  kCurrentCommandId = 8,
  kKiIdId = 9,
  kKpIdId = 10,
  kKiIqId = 11,
  kKpIqId = 12,
  kKffdId = 13,
  kKffqId = 14,
};

}  // namespace pelorin_scenario
