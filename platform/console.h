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
// - A port may be shared with a DMA channel that sends on the same line (an image whose
//   UART carries its frames and its console text).  platform_console_share_port(channel)
//   tells the console which channel, once, before the channel first runs; from then on
//   the console hands characters to the port only while that channel is off.  The
//   channel's sender starts a transfer only while platform_console_pending() is 0 (checked
//   with interrupts masked, together with the start), and calls platform_console_service()
//   when it finds text waiting and the channel off, so the text goes out between
//   transfers.  A console on a port of its own ignores platform_console_share_port; there
//   platform_console_pending tells the characters not yet handed to the port and
//   platform_console_service hands it what it takes now.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void platform_console_init(void);
void platform_console_write(const char* text, unsigned length);
unsigned platform_console_dropped(void);
unsigned platform_console_room(void);
void platform_console_share_port(unsigned dma_channel);
unsigned platform_console_pending(void);
void platform_console_service(void);

#ifdef __cplusplus
}
#endif
