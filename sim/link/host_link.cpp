/*
 * Connects one end of a UART line to whatever plays the host, and builds that far end from its
 * name. Attaching installs a sink in the UART, through which a character from the board reaches
 * first the observer and then the link's own board_sent(); host bytes go the other way through
 * put_on_line(). The sink holds a bare pointer to the link, so it is removed when the link is
 * destroyed or attached again.
 */
#include "host_link.h"

#include <cerrno>
#include <charconv>
#include <ostream>

#include "chip.h"
#include "uart.h"

namespace vchip {

HostLink::~HostLink() {
  if (uart_ != nullptr) uart_->set_transmit_sink(nullptr);
}

void replace_link(std::unique_ptr<HostLink>& link, InProcessHost*& in_process,
                  std::unique_ptr<HostLink> next, Chip& chip, Uart& uart, double line_baud) {
  // The old link goes first because its destructor clears the UART's sink; after next->attach()
  // that would cut off the new link.
  link.reset();
  in_process = dynamic_cast<InProcessHost*>(next.get());
  if (next) next->attach(chip, uart, line_baud);
  link = std::move(next);
}

void HostLink::attach(Chip& chip, Uart& uart, double line_baud) {
  if (uart_ != nullptr) uart_->set_transmit_sink(nullptr);
  chip_ = &chip;
  uart_ = &uart;
  uart.set_line_baud(line_baud);
  uart.set_transmit_sink([this](uint8_t byte) { sent(byte); });
  // Runs last, since DescriptorLink schedules its polling on chip_ here.
  on_attach();
}

void HostLink::sent(uint8_t byte) {
  if (observer_) observer_(byte, chip_->now());
  board_sent(byte);
}

size_t HostLink::put_on_line(std::span<const uint8_t> bytes) {
  if (uart_ == nullptr || bytes.empty()) return 0;
  return uart_->send_to_receiver(bytes.data(), bytes.size());
}

size_t HostLink::line_room() const { return uart_ == nullptr ? 0 : uart_->line_room(); }

// --- InProcessHost ---------------------------------------------------------------------

size_t InProcessHost::send(std::span<const uint8_t> bytes) { return put_on_line(bytes); }

// Clears the times together with the bytes, so equal indexes in both vectors still mean the same
// character.
std::vector<uint8_t> InProcessHost::take_received() {
  std::vector<uint8_t> bytes;
  bytes.swap(received_);
  received_at_.clear();
  return bytes;
}

void InProcessHost::board_sent(uint8_t byte) {
  const Cycles at = chip_->now();
  received_.push_back(byte);
  received_at_.push_back(at);
}

// --- open_host_link --------------------------------------------------------------------

std::unique_ptr<HostLink> open_host_link(std::string_view name, std::ostream& announce,
                                         std::string& error) {
  if (name == "host") return std::make_unique<InProcessHost>();
  if (name == "pty") {
    auto link = PtyLink::open(error);
    if (link) announce << "pseudo-terminal " << link->where() << std::endl;
    return link;
  }
  constexpr std::string_view kTcp = "tcp:";
  if (name.substr(0, kTcp.size()) == kTcp) {
    const std::string_view digits = name.substr(kTcp.size());
    unsigned port = 0;
    const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The whole rest of the name must be the number: "tcp:80x" stops early at the x, "tcp:" is
    // empty and "tcp:70000" is above the range.
    if (digits.empty() || status != std::errc() || end != digits.data() + digits.size() ||
        port > 65535) {
      error = "bad link '" + std::string(name) + "': the port must be a number from 0 to 65535";
      return nullptr;
    }
    auto link = TcpLink::listen(static_cast<uint16_t>(port), error);
    if (link) announce << "listening on " << link->where() << std::endl;
    return link;
  }
  error = "bad link '" + std::string(name) + "': expected host, pty or tcp:PORT";
  return nullptr;
}

}  // namespace vchip
