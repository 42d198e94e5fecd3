// Fuzz target: the firmware's whole receive path on the virtual chip.  Bytes arrive on
// UART0's line at 468750 baud at times the input chooses; the module's two XDMAC channels
// move them into the 64-byte buffers, the receive task (every packet it can parse, then
// one buffer exchange) runs when the input says, and the parsed packets are compared with
// a plain model of the parser run over every byte sent, in order.
//
// An input is a script.  Its first two bytes choose where the empty ring starts.  Then
// each control byte c does one thing by its top two bits:
//   0  a command packet: the next six bytes (id, value) with their checksum appended;
//   1  (c & 0x3F) + 1 raw bytes from the input (noise, broken packets);
//   2  the line stays idle for (c & 0x3F) x 131 MCK cycles (arrival times that are not
//      whole characters apart);
//   3  the receive task runs now, even while characters are still on the line.
// Bytes go onto the line back to back behind what is still there.  The script never puts
// more than 56 bytes between two task runs (counting those still in flight), so that no
// buffer fills and no byte may be lost; at the end the line empties and the task runs
// twice.  Then every byte sent reached the ring exactly once and in order, so the packets
// parsed must be exactly those the model finds in the whole byte stream: every intact
// packet once, in order, nothing else.  Any difference, or a run the chip stops, aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include "e70_serial_io_uart.h"
#include "host_binding.h"
#include "same70.h"

// The vector table names the image's entry; no image is started here.
extern "C" void Reset_Handler() { std::abort(); }

namespace {

constexpr size_t kLimitPerRun = 56;

struct Packet {
  uint16_t id;
  uint32_t value;
  bool operator==(const Packet&) const = default;
};

void fail(const char* what) {
  std::fprintf(stderr, "receive path: %s\n", what);
  std::abort();
}

// The parser's rules on the whole stream: the first eight bytes that check are a packet
// and are taken; otherwise one byte is dropped; fewer than eight wait.
std::vector<Packet> model_parse(std::deque<uint8_t> stream) {
  std::vector<Packet> packets;
  while (stream.size() >= E70_IO_PACKET_BYTES) {
    uint16_t sum = 1;
    for (int i = 0; i < 6; ++i) sum = static_cast<uint16_t>(sum + stream[i]);
    if (sum == ((stream[6] << 8) | stream[7])) {
      packets.push_back({static_cast<uint16_t>((stream[0] << 8) | stream[1]),
                         (uint32_t{stream[2]} << 24) | (uint32_t{stream[3]} << 16) |
                             (uint32_t{stream[4]} << 8) | stream[5]});
      stream.erase(stream.begin(), stream.begin() + E70_IO_PACKET_BYTES);
    } else {
      stream.pop_front();
    }
  }
  return packets;
}

class Run {
 public:
  Run() {
    platform_host::bind(chip_);
    chip_.uart0().set_line_baud(468750.0);
    e70_io_uart_0_config();
    e70_io_uart_config_xdmac();
    // The module's state outlives a chip (it is the firmware's own): two runs of the task
    // bring the exchange to one channel running whatever the last input left (they may
    // move that input's last buffer), then the ring is emptied.
    task();
    task();
    parsed_.clear();
  }
  ~Run() { platform_host::unbind(); }

  void start_ring_at(uint16_t index) {
    e70_io_uart_rx_index1 = index;
    e70_io_uart_rx_index2 = index;
  }

  void send(const uint8_t* bytes, size_t count) {
    if (count == 0) return;
    if (chip_.uart0().line_waiting() + since_task_ + count > kLimitPerRun) return;
    if (chip_.uart0().send_to_receiver(bytes, count) != count) fail("line refused bytes");
    sent_.insert(sent_.end(), bytes, bytes + count);
    since_task_ += count;
  }
  void idle(vchip::Cycles cycles) { chip_.run_for(cycles); }

  void task() {
    e70_serial_io_data_t packet{};
    while (e70_io_uart_pop_rx_packet(&packet) == 0)
      parsed_.push_back({packet.id, packet.value.uval});
    e70_io_uart_dma_rx_update();
    // Whatever is still on the line arrives before the next run.
    since_task_ = chip_.uart0().line_waiting();
  }

  void finish() {
    while (chip_.uart0().line_waiting() > 0) chip_.run_for(3200);
    chip_.run_for(6400);
    task();
    task();
    if (chip_.uart0().overruns() != 0 || chip_.uart0().framing_errors() != 0)
      fail("the UART lost a byte");
    if (parsed_ != model_parse(std::deque<uint8_t>(sent_.begin(), sent_.end())))
      fail("the packets parsed are not those in the bytes sent");
  }

 private:
  vchip::Same70 chip_;
  std::vector<uint8_t> sent_;
  std::vector<Packet> parsed_;
  size_t since_task_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  try {
    Run run;
    run.start_ring_at(
        static_cast<uint16_t>(((data[0] << 8) | data[1]) % E70_IO_UART_RX_BUFFER_SIZE));
    size_t at = 2;
    while (at < size) {
      const uint8_t c = data[at++];
      switch (c >> 6) {
        case 0: {
          if (size - at < 6) return 0;
          uint8_t packet[8];
          uint16_t sum = 1;
          for (int i = 0; i < 6; ++i) {
            packet[i] = data[at + i];
            sum = static_cast<uint16_t>(sum + packet[i]);
          }
          packet[6] = static_cast<uint8_t>(sum >> 8);
          packet[7] = static_cast<uint8_t>(sum);
          at += 6;
          run.send(packet, sizeof packet);
          break;
        }
        case 1: {
          const size_t count = std::min<size_t>((c & 0x3Fu) + 1u, size - at);
          run.send(data + at, count);
          at += count;
          break;
        }
        case 2: run.idle(static_cast<vchip::Cycles>(c & 0x3Fu) * 131u); break;
        default: run.task(); break;
      }
    }
    run.finish();
  } catch (const vchip::RunStopped& stopped) {
    std::fprintf(stderr, "receive path: the chip stopped the run: %s\n", stopped.what());
    std::abort();
  }
  return 0;
}
