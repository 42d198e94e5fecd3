// The firmware's text console: where standard output and standard error (iprintf, puts)
// end up.  One declaration for both builds; platform/target/console.cpp implements it on
// the chip, platform/host on the host.
//
// Contract, in both builds:
// - platform_console_write never blocks and never fails.  It may be called from any
//   context (main level or any interrupt), also before platform_console_init; text it
//   cannot keep is dropped, and only the dropped characters are lost.
// - platform_console_init binds the console to its port once, at start-up, main level.
// - platform_console_dropped counts the characters dropped since reset.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void platform_console_init(void);
void platform_console_write(const char* text, unsigned length);
unsigned platform_console_dropped(void);

#ifdef __cplusplus
}
#endif
