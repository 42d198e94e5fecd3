// Globals and functions of the brevant image that the scenarios read, reached by their
// symbols.  The scenario code does not include firmware headers (their chip.h would meet
// the virtual chip's); the types are the firmware's own: Bool and fault_status_t are one
// byte.
#pragma once

#include <cstdint>

extern uint8_t g_faultStatus;
extern float g_positionSetPoint;
extern float g_kp_position;
extern float g_kp_speedLoop;
extern uint8_t g_isStiffControllerActive;
extern volatile uint8_t DebouncingInEffect;
extern volatile uint8_t g_isKeyPressed;
extern uint32_t g_adcOffsetDataCntr;
extern uint8_t g_isA2dOffsetCalculated;
extern float g_a2dOffset[3];
extern int32_t g_encoderCnt;
extern int16_t g_commutationZeroAngleOffset;
extern float g_rotorElectricSpeed;
extern float g_motorCurrentCmd;
extern uint8_t g_isControllerEngaged;

// The image's entry on the virtual chip.
extern "C" void Reset_Handler();

namespace brevant_scenario {

// fault_status_t bits.
constexpr uint8_t kJointLimitFault = 1u << 0;
constexpr uint8_t kAngleSensorFault = 1u << 1;
constexpr uint8_t kMotorCurrentFault = 1u << 2;

// Telemetry ids of the image.
constexpr uint16_t kPositionId = 100;  // motor shaft, rad
constexpr uint16_t kSpeedId = 101;     // motor shaft, rad/s
constexpr uint16_t kIqId = 102;        // A
constexpr uint16_t kIdId = 103;        // A, also in 104..108

}  // namespace brevant_scenario
