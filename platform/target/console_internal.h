// Target-only addition to the console (platform/console.h), used by console_stdio.cpp.
#pragma once

// Adds characters that never reached platform_console_write (text cut at the formatting
// buffer) to the count that platform_console_dropped reports.  Any context.
extern "C" void platform_console_count_dropped(unsigned count);
