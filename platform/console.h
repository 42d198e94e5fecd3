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
// - platform_console_room tells how many characters a write now would keep without
//   dropping any, so that a long text can be written a piece at a time as the port drains
//   (a caller that waits for room must keep doing its other work meanwhile).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void platform_console_init(void);
void platform_console_write(const char* text, unsigned length);
unsigned platform_console_dropped(void);
unsigned platform_console_room(void);

#ifdef __cplusplus
}
#endif
