// The host build's default console: text goes straight to the virtual chip's console
// channel, which keeps every character (none are dropped, there is always room, nothing
// waits).  An image whose console is a port of its own choosing (the line console of
// platform/line_console) links that console's objects instead; this file is then left out
// of the link, as it only defines the console's functions.
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "cpu_port.h"

extern "C" void platform_console_init(void) {}

extern "C" void platform_console_write(const char* text, unsigned length) {
  vchip::CpuPort* port = vchip::attached_cpu_port();
  if (port == nullptr) {
    std::fprintf(stderr, "firmware wrote to the console, but no virtual chip is attached\n");
    std::abort();
  }
  if (text != nullptr) port->cpu_console_write(text, length);
}

extern "C" unsigned platform_console_dropped(void) { return 0; }
extern "C" unsigned platform_console_room(void) { return 0xFFFFFFFFu; }
extern "C" void platform_console_share_port(unsigned) {}
extern "C" unsigned platform_console_pending(void) { return 0; }
extern "C" void platform_console_service(void) {}
