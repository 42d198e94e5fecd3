/*
 * Opens a byte stream to a board, over TCP or through a serial device, and moves bytes with
 * bounded waits. Link::open picks the kind by the "tcp:" prefix; a serial device is first read
 * empty for the settle time, while a socket is handed out at once. read_some and write_all then
 * share one descriptor until the destructor closes it. Failures come back as a message in `error`.
 */
#include "link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "serial_port.h"

namespace jointctl {

namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr int kWriteTimeoutMs = 1000;
// What a device delivers in its first moments after opening was sent before anyone
// listened: a USB adapter's FIFO, or the backlog a virtual board's pseudo-terminal keeps
// (up to 64 KiB, 1.4 s of pelorin telemetry, delivered within milliseconds).  It is not
// telemetry of now, and it ends in a gap where the backlog overflowed.
constexpr int kSettleMs = 150;

std::string describe_errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// One connection attempt to `address`, bounded by kConnectTimeoutMs; -1 and errno on failure.
int connect_with_timeout(const addrinfo& address) {
  // Non-blocking, so that connect returns at once with EINPROGRESS and poll can bound the wait.
  // The socket stays so, which is why reads and writes must cope with EAGAIN.
  const int fd = socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      // close may change errno, from which connect_tcp builds its message.
      const int saved = errno;
      close(fd);
      errno = saved;
      return -1;
    }
    pollfd waiting{fd, POLLOUT, 0};
    const int ready = poll(&waiting, 1, kConnectTimeoutMs);
    int failure = 0;
    socklen_t length = sizeof failure;
    // A writable socket only means that the attempt has ended; SO_ERROR holds its result, 0 when
    // connected. Without an event there is no result to fetch.
    if (ready <= 0)
      failure = ETIMEDOUT;
    else
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
    if (failure != 0) {
      close(fd);
      errno = failure;
      return -1;
    }
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

int connect_tcp(const std::string& host, uint16_t port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0) {
    error = "cannot resolve '" + host + "': " + gai_strerror(status);
    return -1;
  }
  int fd = -1;
  // Takes the first address that accepts, in the resolver's order; kConnectTimeoutMs runs anew for
  // each one tried.
  for (addrinfo* address = found; address != nullptr && fd < 0; address = address->ai_next)
    fd = connect_with_timeout(*address);
  if (fd < 0) error = describe_errno("cannot connect to " + host + ":" + std::to_string(port));
  freeaddrinfo(found);
  return fd;
}

}  // namespace

bool parse_tcp_address(const std::string& port, std::string& host, uint16_t& tcp_port,
                       std::string& error) {
  // `error` stays untouched here, so a caller can tell a device path from a malformed address.
  if (port.rfind("tcp:", 0) != 0) return false;
  const std::string rest = port.substr(4);
  // The last colon separates the port, since an IPv6 host has colons of its own: tcp:[::1]:5000
  // splits into [::1] and 5000, and the brackets are then dropped to leave ::1.
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) {
    error = "'" + port + "' is not tcp:HOST:PORT (example: tcp:127.0.0.1:5000)";
    return false;
  }
  host = rest.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string digits = rest.substr(colon + 1);
  char* end = nullptr;
  const long number = std::strtol(digits.c_str(), &end, 10);
  // "50x" stops at the x and is refused; a number too large for long comes back as long's limit
  // and fails the range test.
  if (*end != '\0' || number < 1 || number > 65535) {
    error = "'" + port + "': the port must be a number from 1 to 65535";
    return false;
  }
  tcp_port = static_cast<uint16_t>(number);
  return true;
}

std::unique_ptr<Link> Link::open(const std::string& port, unsigned baud, std::string& error,
                                 int settle_ms) {
  if (port.rfind("tcp:", 0) == 0) {
    std::string host;
    uint16_t tcp_port = 0;
    if (!parse_tcp_address(port, host, tcp_port, error)) return nullptr;
    const int fd = connect_tcp(host, tcp_port, error);
    if (fd < 0) return nullptr;
    return std::unique_ptr<Link>(new Link(fd, port, false));
  }
  const int fd = open_serial_port(port, baud, error);
  if (fd < 0) return nullptr;
  auto link = std::unique_ptr<Link>(new Link(fd, port, true));
  link->discard_stale_input(settle_ms);
  return link;
}

void Link::discard_stale_input(int settle_ms) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so a board that sends without pause cannot prolong the wait. A
  // read error ends the loop early.
  const auto end = Clock::now() + std::chrono::milliseconds(settle_ms);
  std::array<uint8_t, 4096> buffer;
  std::string ignored;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || read_some(buffer, static_cast<int>(left), ignored) < 0) break;
  }
  tcflush(fd_, TCIFLUSH);
}

// The Link owns the descriptor; copying is deleted so that it is not closed twice.
Link::~Link() { close(fd_); }

bool Link::set_baud(unsigned baud, std::string& error) {
  if (!serial_) return true;
  return set_serial_baud(fd_, name_, baud, error);
}

long Link::read_some(std::span<uint8_t> buffer, int timeout_ms, std::string& error) {
  pollfd waiting{fd_, POLLIN, 0};
  const int ready = poll(&waiting, 1, timeout_ms);
  if (ready < 0) {
    // A signal looks like a timeout: callers must take 0 as "nothing yet", since a closed link
    // gives -1.
    if (errno == EINTR) return 0;
    error = describe_errno("waiting for " + name_);
    return -1;
  }
  if (ready == 0) return 0;
  const ssize_t count = read(fd_, buffer.data(), buffer.size());
  if (count > 0) return count;
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  // A pseudo-terminal whose other end is gone reports EIO; a socket reads 0 bytes.
  error = count == 0 || errno == EIO ? name_ + ": the other end closed the link"
                                     : describe_errno("reading " + name_);
  return -1;
}

// write may take only part of the bytes, so the loop goes on from `written`. kWriteTimeoutMs
// bounds a single wait for room. On failure, a first part of `bytes` may already be sent.
bool Link::write_all(std::span<const uint8_t> bytes, std::string& error) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(fd_, bytes.data() + written, bytes.size() - written);
    if (count > 0) {
      written += static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiting{fd_, POLLOUT, 0};
      if (poll(&waiting, 1, kWriteTimeoutMs) > 0) continue;
      error = name_ + ": the link takes no more bytes (is the board running?)";
      return false;
    }
    error = describe_errno("writing to " + name_);
    return false;
  }
  return true;
}

}  // namespace jointctl
