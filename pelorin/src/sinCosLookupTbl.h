// Electrical-angle tables of the motor-control core, indexed by the 12-bit rotor count:
// entry k is sin (cos) of 2 pi * NumMotorPolePairs * k / 4096 rounded to single precision,
// and entry 4096 repeats entry 0.  The definitions are generated at build time for this
// image's pole-pair count (10) by joint_sincos_tables (SAME70_Modules/e70_motor_control/
// tables.cmake).
#pragma once

extern const float sinTbl[4097];
extern const float cosTbl[4097];
