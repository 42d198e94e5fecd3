// The far end of a virtual board's UART line: whatever plays the host computer.
//
// A link is attached to one UART model.  Every character the board finishes sending is
// handed to the link (board_sent); bytes the link has from its host go onto the UART's
// receive line, where they follow each other at the line's baud rate in simulated time.
// Three kinds:
//   InProcessHost  - a scenario or test in the same process sends bytes and reads what
//                    the board sent, with the simulated time of each byte;
//   PtyLink        - a pseudo-terminal: any serial program (jointctl, a terminal) opens its
//                    /dev/pts path like a real port;
//   TcpLink        - a TCP listener on 127.0.0.1: one client at a time is the host.
// The descriptor links are polled from an event of the chip every kPollPeriodSeconds of
// simulated time; they never block the simulation and never take more host bytes than
// the line can hold.  A link must be destroyed before the chip it is attached to.
// (This header names the chip's classes without including their headers, so firmware
// tests, whose include path also has platform headers of the same names, can include it.)
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "event_queue.h"

namespace vchip {

class Chip;
class Uart;

class HostLink {
 public:
  virtual ~HostLink();
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  // Connects this end to `uart` of `chip`; the host's bytes arrive at `line_baud`.
  void attach(Chip& chip, Uart& uart, double line_baud);
  bool attached() const { return uart_ != nullptr; }
  // Where a user reaches the link: "in-process", "/dev/pts/7", "127.0.0.1:5000".
  virtual std::string where() const = 0;
  // Called for each character the board sends, with the time its stop bit ended, before
  // the link takes it (a board program watching its own line, whatever the far end is).
  void on_byte(std::function<void(uint8_t, Cycles)> observer) { observer_ = std::move(observer); }

 protected:
  HostLink() = default;
  // A character the board has finished sending.
  virtual void board_sent(uint8_t byte) = 0;
  virtual void on_attach() {}
  // Puts host bytes on the receive line; returns how many it took (none beyond its room).
  size_t put_on_line(std::span<const uint8_t> bytes);
  size_t line_room() const;

  Chip* chip_ = nullptr;
  Uart* uart_ = nullptr;

 private:
  void sent(uint8_t byte);
  std::function<void(uint8_t, Cycles)> observer_;
};

// The host as code in the same process.
class InProcessHost : public HostLink {
 public:
  std::string where() const override { return "in-process"; }

  // The bytes go onto the line now, after any still waiting there.  Returns how many were
  // taken (all of them unless the line already holds Uart::kLineQueueLimit).
  size_t send(std::span<const uint8_t> bytes);
  // What the board sent, and when each character's stop bit ended (MCK cycles).
  const std::vector<uint8_t>& received() const { return received_; }
  const std::vector<Cycles>& received_at() const { return received_at_; }
  // Hands over what was received so far and forgets it (keeps a long run's memory flat).
  std::vector<uint8_t> take_received();

 protected:
  void board_sent(uint8_t byte) override;

 private:
  std::vector<uint8_t> received_;
  std::vector<Cycles> received_at_;
};

// A link on a file descriptor (pseudo-terminal master or TCP socket), polled in simulated
// time.  Bytes for the host wait in a bounded buffer while the descriptor cannot take
// them; beyond the bound they are dropped and counted, as a line with nobody listening
// loses them.
class DescriptorLink : public HostLink {
 public:
  static constexpr double kPollPeriodSeconds = 50e-6;
  static constexpr size_t kOutputLimit = 64 * 1024;

  ~DescriptorLink() override;
  uint64_t bytes_dropped_to_host() const { return dropped_to_host_; }
  uint64_t bytes_from_host() const { return from_host_; }
  uint64_t bytes_to_host() const { return to_host_; }
  // One poll now: accept, read what the line can take, write what waits.  The chip's
  // event calls it; a runner may call it too.
  void poll();

 protected:
  DescriptorLink();
  void board_sent(uint8_t byte) override;
  void on_attach() override;
  // The descriptor to exchange bytes on, or -1 while no host is connected.
  virtual int data_descriptor() const = 0;
  // Looks for a new connection (TCP); nothing by default.
  virtual void poll_connection() {}
  // The host closed its end or the descriptor failed.
  virtual void connection_lost() {}
  // One write(2) of up to `count` bytes.
  virtual long write_some(int fd, const uint8_t* bytes, size_t count);

 private:
  void flush();

  std::vector<uint8_t> output_;
  uint64_t dropped_to_host_ = 0;
  uint64_t from_host_ = 0;
  uint64_t to_host_ = 0;
  Event poll_event_;
};

class PtyLink : public DescriptorLink {
 public:
  // Opens a pseudo-terminal in raw mode; on failure returns null and says why in `error`.
  static std::unique_ptr<PtyLink> open(std::string& error);
  ~PtyLink() override;
  std::string where() const override { return slave_path_; }

 protected:
  int data_descriptor() const override { return master_; }

 private:
  PtyLink(int master, int slave, std::string path);
  int master_;
  int slave_;  // held open so that the master keeps working while no program has the port
  std::string slave_path_;
};

class TcpLink : public DescriptorLink {
 public:
  // Listens on 127.0.0.1:`port` (0: any free port); null and `error` on failure.
  static std::unique_ptr<TcpLink> listen(uint16_t port, std::string& error);
  ~TcpLink() override;
  std::string where() const override;
  uint16_t port() const { return port_; }
  bool connected() const { return client_ >= 0; }

 protected:
  int data_descriptor() const override { return client_; }
  void poll_connection() override;
  void connection_lost() override;
  long write_some(int fd, const uint8_t* bytes, size_t count) override;

 private:
  TcpLink(int listener, uint16_t port);
  int listener_;
  int client_ = -1;
  uint16_t port_;
};

// Wires `next` to `uart` in place of a board's current `link`, which is destroyed first (a
// link must not outlive its attachment); `in_process` points at `next` when it is the
// in-process host, else is null.  A null `next` leaves the board without a link.
void replace_link(std::unique_ptr<HostLink>& link, InProcessHost*& in_process,
                  std::unique_ptr<HostLink> next, Chip& chip, Uart& uart, double line_baud);

// Makes the link a command line names: "host" (in-process), "pty" or "tcp:PORT", and
// tells on `announce` where it listens ("pseudo-terminal /dev/pts/N",
// "listening on 127.0.0.1:PORT").  A bad name or a failure gives null and a message in
// `error`.
std::unique_ptr<HostLink> open_host_link(std::string_view name, std::ostream& announce,
                                         std::string& error);

}  // namespace vchip
