// Fuzz target: the firmware's receive ring and command-packet parser
// (e70_io_uart_push_rx_byte, e70_io_uart_pop_rx_packet), built from the module's own source.
//
// An input is a script.  Its first two bytes choose where the empty ring starts (so packets
// straddle the ring's end); then each control byte c pushes (c & 0x3F) of the following
// bytes and afterwards makes (c >> 6) parser calls.  Every step is checked against a plain
// model of the ring rules: a ring of at most 499 bytes that refuses bytes when full, and a
// parser that takes the first eight bytes that check, drops one byte on a mismatch and
// leaves an incomplete packet where it is.  Any difference, any index out of range, a
// touched timestamp, or any register access (the parser must not touch the chip) aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "e70_serial_io_uart.h"

// The parser runs without a chip: a register access from it is a fault.
namespace platform_host {
uint32_t bus_read_unattached(uintptr_t address, unsigned) {
  std::fprintf(stderr, "register read at 0x%08lX from the packet parser\n",
               static_cast<unsigned long>(address));
  std::abort();
}
void bus_write_unattached(uintptr_t address, uint32_t, unsigned) {
  std::fprintf(stderr, "register write at 0x%08lX from the packet parser\n",
               static_cast<unsigned long>(address));
  std::abort();
}
}  // namespace platform_host

namespace {

constexpr size_t kRing = E70_IO_UART_RX_BUFFER_SIZE;
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

struct Packet {
  uint8_t status;
  uint16_t id;
  uint32_t value;
};

// The ring rules, on a deque.
Packet model_pop(std::deque<uint8_t>& ring) {
  while (!ring.empty()) {
    if (ring.size() < E70_IO_PACKET_BYTES) return {1, 0, 0};
    uint16_t sum = 1;
    for (int i = 0; i < 6; ++i) sum = static_cast<uint16_t>(sum + ring[i]);
    if (sum == ((ring[6] << 8) | ring[7])) {
      const Packet packet{0, static_cast<uint16_t>((ring[0] << 8) | ring[1]),
                          (uint32_t{ring[2]} << 24) | (uint32_t{ring[3]} << 16) |
                              (uint32_t{ring[4]} << 8) | ring[5]};
      ring.erase(ring.begin(), ring.begin() + E70_IO_PACKET_BYTES);
      return packet;
    }
    ring.pop_front();
  }
  return {1, 0, 0};
}

void check_ring_matches(const std::deque<uint8_t>& model) {
  check(e70_io_uart_rx_index1 < kRing && e70_io_uart_rx_index2 < kRing, "index out of range");
  const size_t held = (e70_io_uart_rx_index1 + kRing - e70_io_uart_rx_index2) % kRing;
  check(held == model.size(), "bytes held");
  size_t at = e70_io_uart_rx_index2;
  for (uint8_t byte : model) {
    check(e70_io_uart_rx_buffer[at] == byte, "ring content");
    at = (at + 1) % kRing;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t start = static_cast<uint16_t>(((data[0] << 8) | data[1]) % kRing);
  e70_io_uart_rx_index1 = start;
  e70_io_uart_rx_index2 = start;
  std::deque<uint8_t> model;
  size_t at = 2;
  while (at < size) {
    const uint8_t control = data[at++];
    for (unsigned i = 0; i < (control & 0x3Fu) && at < size; ++i) {
      const uint8_t byte = data[at++];
      const Bool dropped = e70_io_uart_push_rx_byte(byte);
      const bool model_full = model.size() == kRing - 1;
      check(dropped == (model_full ? True : False), "push result");
      if (!model_full) model.push_back(byte);
    }
    for (unsigned i = 0; i < (control >> 6); ++i) {
      e70_serial_io_data_t packet;
      packet.id = 0;
      packet.value.uval = 0;
      packet.timestamp = kUntouched;
      const uint8_t status = e70_io_uart_pop_rx_packet(&packet);
      const Packet expected = model_pop(model);
      check(status == expected.status, "pop result");
      check(packet.timestamp == kUntouched, "timestamp untouched");
      if (status == 0)
        check(packet.id == expected.id && packet.value.uval == expected.value, "packet");
    }
    check_ring_matches(model);
  }
  return 0;
}
