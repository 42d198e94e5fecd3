#include "serial_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jointctl {

namespace {

std::string describe_errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Raw 8N1 at `baud`: no line editing, no translation of CR/LF, no signals, no flow control.
void make_raw(termios2& mode, unsigned baud) {
  mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD);
  mode.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER;
  // The input rate follows the output rate when its field is zero.
  mode.c_cflag &= ~static_cast<tcflag_t>(CBAUD << IBSHIFT);
  mode.c_ispeed = baud;
  mode.c_ospeed = baud;
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
}

std::string busy_message(const std::string& path) {
  return path + " is busy: another program has it open (a second jointctl, a terminal?)";
}

}  // namespace

int open_serial_port(const std::string& path, unsigned baud, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno == EBUSY ? busy_message(path) : describe_errno("cannot open " + path);
    return -1;
  }
  termios2 probe{};
  if (ioctl(fd, TCGETS2, &probe) != 0) {
    error = describe_errno(path + " is not a serial port");
    ::close(fd);
    return -1;
  }
  // One program per port: two readers would each get part of the bytes and two writers
  // interleave their packets.  TIOCEXCL makes later opens fail (except for root); the
  // advisory lock, which other serial programs take too, holds for root as well.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? busy_message(path) : describe_errno("cannot lock " + path);
    ::close(fd);
    return -1;
  }
  ioctl(fd, TIOCEXCL);
  if (!set_serial_baud(fd, path, baud, error)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool set_serial_baud(int fd, const std::string& path, unsigned baud, std::string& error) {
  termios2 mode{};
  if (ioctl(fd, TCGETS2, &mode) != 0) {
    error = describe_errno(path + " is not a serial port");
    return false;
  }
  make_raw(mode, baud);
  termios2 applied{};
  if (ioctl(fd, TCSETS2, &mode) != 0 || ioctl(fd, TCGETS2, &applied) != 0) {
    error = describe_errno("cannot set " + path + " to " + std::to_string(baud) + " baud");
    return false;
  }
  // A UART's divider may land near the rate asked for; a rate off by more than 3 % would
  // garble every character, so it is refused rather than used silently.
  const double ratio = static_cast<double>(applied.c_ospeed) / baud;
  if (ratio < 0.97 || ratio > 1.03) {
    error = path + " does not support " + std::to_string(baud) + " baud (the driver set " +
            std::to_string(applied.c_ospeed) + ")";
    return false;
  }
  ioctl(fd, TCFLSH, TCIFLUSH);
  return true;
}

}  // namespace jointctl
