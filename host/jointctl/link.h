// The byte link to a board: a serial device (a real port or a virtual board's
// pseudo-terminal) or a TCP connection to a virtual board ("tcp:HOST:PORT").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace jointctl {

class Link {
 public:
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens `port`: "tcp:HOST:PORT" connects (within 3 s); anything else is a device path,
  // opened raw at `baud`, whose input of the first `settle_ms` (150 ms) is dropped (sent
  // before anyone listened).  Null and a message in `error` on failure.
  static std::unique_ptr<Link> open(const std::string& port, unsigned baud, std::string& error,
                                    int settle_ms = 150);

  // Waits at most `timeout_ms` for bytes and reads what is there (0 when none came).
  // -1 when the link failed or the far end closed it; `error` says which.
  long read_some(std::span<uint8_t> buffer, int timeout_ms, std::string& error);
  // Writes every byte (waiting while the link is full, at most 1 s); false and `error`
  // when it cannot.
  bool write_all(std::span<const uint8_t> bytes, std::string& error);
  const std::string& name() const { return name_; }
  // Whether the link is a serial device (a baud rate means something).
  bool serial() const { return serial_; }
  // A serial device at another rate; false and `error` when it cannot.
  bool set_baud(unsigned baud, std::string& error);

 private:
  Link(int fd, std::string name, bool serial) : fd_(fd), name_(std::move(name)), serial_(serial) {}
  // Reads and drops what arrives in the first moments after opening a device.
  void discard_stale_input(int settle_ms);
  int fd_;
  std::string name_;
  bool serial_;
};

// Splits "tcp:HOST:PORT"; false when `port` does not start with "tcp:" or is malformed
// (then `error` says why, when it did start with "tcp:").
bool parse_tcp_address(const std::string& port, std::string& host, uint16_t& tcp_port,
                       std::string& error);

}  // namespace jointctl
