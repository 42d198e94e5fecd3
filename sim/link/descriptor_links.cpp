// The pseudo-terminal and TCP links: non-blocking descriptors polled in simulated time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "chip.h"
#include "host_link.h"
#include "uart.h"

namespace vchip {

namespace {

// Reads errno as it stands, so call it straight after the failing call: a close() in between could
// replace the reason.
std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool set_non_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// --- DescriptorLink --------------------------------------------------------------------

DescriptorLink::DescriptorLink()
    : poll_event_("host link poll", [this] {
        // The event re-arms itself after each poll, which keeps the polling going. It uses chip_,
        // null until attach(), so the first scheduling is left to on_attach().
        poll();
        chip_->events().schedule_in(poll_event_, chip_->cycles_from_seconds(kPollPeriodSeconds));
      }) {}

DescriptorLink::~DescriptorLink() = default;

void DescriptorLink::on_attach() {
  chip_->events().schedule_in(poll_event_, chip_->cycles_from_seconds(kPollPeriodSeconds));
}

// Buffers the byte instead of writing it singly. With no host connected, or 65536 bytes already
// waiting, the new byte is dropped and the older ones keep their place.
void DescriptorLink::board_sent(uint8_t byte) {
  if (data_descriptor() < 0 || output_.size() >= kOutputLimit) {
    ++dropped_to_host_;
    return;
  }
  output_.push_back(byte);
  if (output_.size() >= 512) flush();
}

// Writes until the buffer is empty or the descriptor takes no more. What a full descriptor
// (EAGAIN) refuses stays at the front of output_ for the next try, so order is kept: of 600 bytes
// with 400 taken, 200 remain.
void DescriptorLink::flush() {
  const int fd = data_descriptor();
  if (fd < 0) {
    dropped_to_host_ += output_.size();
    output_.clear();
    return;
  }
  size_t written = 0;
  while (written < output_.size()) {
    const ssize_t n = write_some(fd, output_.data() + written, output_.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      dropped_to_host_ += output_.size() - written;
      written = output_.size();
      connection_lost();
    }
    break;
  }
  to_host_ += written;
  output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(written));
}

// Connection first, then input, then output, so a client accepted in this poll is also served in
// it.
void DescriptorLink::poll() {
  poll_connection();
  std::array<uint8_t, 4096> buffer;
  for (;;) {
    const int fd = data_descriptor();
    // Reads no more than the UART line has room for, so what put_on_line() gets can fit; the rest
    // waits in the kernel. Without an attached UART the room is 0 and nothing is read.
    const size_t room = line_room() < buffer.size() ? line_room() : buffer.size();
    if (fd < 0 || room == 0) break;
    const ssize_t n = read(fd, buffer.data(), room);
    if (n > 0) {
      from_host_ += static_cast<uint64_t>(n);
      put_on_line(std::span(buffer.data(), static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A read() of 0 is end of file and does not set errno, so it is tested first. When TcpLink
    // drops its client here, the flush below finds no descriptor and discards the waiting bytes.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) connection_lost();
    break;
  }
  if (!output_.empty()) flush();
}

// --- PtyLink ---------------------------------------------------------------------------

std::unique_ptr<PtyLink> PtyLink::open(std::string& error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    error = system_error("posix_openpt");
    return nullptr;
  }
  std::array<char, 128> path{};
  if (grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, path.data(), path.size()) != 0) {
    error = system_error("pseudo-terminal set-up");
    close(master);
    return nullptr;
  }
  const int slave = ::open(path.data(), O_RDWR | O_NOCTTY);
  termios mode{};
  if (slave < 0 || tcgetattr(slave, &mode) != 0) {
    error = system_error("opening the pseudo-terminal");
    if (slave >= 0) close(slave);
    close(master);
    return nullptr;
  }
  // Raw: bytes pass unchanged in both directions, as on a serial port set to 8N1.
  cfmakeraw(&mode);
  if (tcsetattr(slave, TCSANOW, &mode) != 0 || !set_non_blocking(master)) {
    error = system_error("pseudo-terminal raw mode");
    close(slave);
    close(master);
    return nullptr;
  }
  return std::unique_ptr<PtyLink>(new PtyLink(master, slave, path.data()));
}

PtyLink::PtyLink(int master, int slave, std::string path)
    : master_(master), slave_(slave), slave_path_(std::move(path)) {}

PtyLink::~PtyLink() {
  close(slave_);
  close(master_);
}

// --- TcpLink ---------------------------------------------------------------------------

std::unique_ptr<TcpLink> TcpLink::listen(uint16_t port, std::string& error) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    error = system_error("socket");
    return nullptr;
  }
  const int reuse = 1;
  // Lets the port be bound again while connections of an earlier run linger in TIME_WAIT.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // getsockname() writes the bound address back, so with port 0 the port passed on below is the
  // one the system picked.
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = system_error(("listening on 127.0.0.1:" + std::to_string(port)).c_str());
    close(listener);
    return nullptr;
  }
  return std::unique_ptr<TcpLink>(new TcpLink(listener, ntohs(address.sin_port)));
}

TcpLink::TcpLink(int listener, uint16_t port) : listener_(listener), port_(port) {}

TcpLink::~TcpLink() {
  if (client_ >= 0) close(client_);
  close(listener_);
}

long DescriptorLink::write_some(int fd, const uint8_t* bytes, size_t count) {
  return write(fd, bytes, count);
}

// A socket whose peer has gone must give an error, not a SIGPIPE that ends the process.
long TcpLink::write_some(int fd, const uint8_t* bytes, size_t count) {
  return send(fd, bytes, count, MSG_NOSIGNAL);
}

std::string TcpLink::where() const { return "127.0.0.1:" + std::to_string(port_); }

// Accepts only while no client is held; another one waits in the listen queue until
// connection_lost() frees the place. A failed accept, such as EAGAIN with nobody waiting, leaves
// client_ at -1 for the next poll.
void TcpLink::poll_connection() {
  if (client_ >= 0) return;
  const int client = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (client >= 0) client_ = client;
}

// Setting client_ to -1 keeps the closed number from being used or closed again, and lets
// poll_connection() accept the next client.
void TcpLink::connection_lost() {
  if (client_ >= 0) close(client_);
  client_ = -1;
}

}  // namespace vchip
