// The pelorin core configuration for the benchmark of the supervised step: as
// bench/foc/config (duty registers in memory) but with the drive-fault supervision kept,
// so that field_oriented_control carries the image's re-arm check (is the bridge being
// released after a trip?).  The harness never trips or re-arms, so the check always finds
// the bridge driven and no port register is touched: the Cortex-M7 without SAM E70
// peripherals runs it as it runs the unsupervised step.
#pragma once

#include "../../../pelorin/src/e70_mc_image_config.h"

#include "../duty_in_memory.h"

#if !E70_MC_DRIVE_FAULT_SUPERVISION
#error "the pelorin image supervises its drive; this configuration measures that step"
#endif
