// Opens a serial device (a real port or a pseudo-terminal) in raw 8N1 mode at any baud rate.
//
// Linux sets a rate that is not one of the B-constants (468750 for the SAM E70 boards)
// only through termios2 with BOTHER; glibc's termios cannot.  Libraries were weighed:
// libserialport sets such rates but refuses pseudo-terminals, and Boost.Asio refuses the
// rate, so this one small file does it with the kernel's own structures.  The kernel
// header cannot be mixed with <termios.h>, which is why nothing else lives here.
#pragma once

#include <string>

namespace jointctl {

// Opens `path` for reading and writing, raw, 8 data bits, no parity, 1 stop bit, no flow
// control, at `baud`, non-blocking, and discards whatever was waiting in its input.  The
// port is held exclusively (TIOCEXCL and an advisory lock): while it is open, opening it
// again fails with a message that it is busy.
// Returns the descriptor, or -1 with the reason in `error`.
int open_serial_port(const std::string& path, unsigned baud, std::string& error);

// Sets an open serial port to another rate (raw 8N1 as above) and drops its pending input;
// false with the reason in `error`.
bool set_serial_baud(int fd, const std::string& path, unsigned baud, std::string& error);

}  // namespace jointctl
