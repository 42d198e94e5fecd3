// A virtual chip with the host link's module configured and an in-process host on UART0's
// line at 468750 baud, and the two tasks as the applications run them.
#pragma once

#include <vector>

#include "board_fixture.h"
#include "e70_serial_io_uart.h"
#include "host_link.h"

namespace serial_io_test {

constexpr double kLineBaud = 468750.0;
constexpr vchip::Cycles kCharacterCycles = 3200;  // 10 bits of 16 * 20 MCK cycles
constexpr uint32_t kUart0 = 0x400E0800u;
constexpr uint32_t kXdmacChannel(unsigned channel, uint32_t reg) {
  return 0x50 + 0x40 * channel + reg;
}
constexpr uint32_t kCsa = 0x10, kCda = 0x14, kCubc = 0x20, kCc = 0x28;
constexpr uint32_t kCcInitDone = 1u << 21;  // read-only status bit of XDMAC_CC

// The bus address of a firmware buffer (the host build is non-PIE: below 4 GiB).
inline uint32_t bus_address(const void* buffer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
}

class SerialIoTest : public vchip_test::Same70Test {
 protected:
  SerialIoTest() { host.attach(chip, chip.uart0(), kLineBaud); }

  void configure() {
    e70_io_uart_0_config();
    e70_io_uart_config_xdmac();
  }

  // The transmit task of both applications: a whole frame when the transmitter is idle,
  // nothing otherwise.  Returns whether a frame was started.
  bool send_frame_if_idle(const e70_serial_io_data_t (&points)[DATA_POINTS_NUMBER]) {
    if (!e70_io_uart_is_xdmac_serial_tx_done()) return false;
    for (const e70_serial_io_data_t& point : points) {
      e70_serial_io_data_t copy = point;
      e70_io_uart_push_data_point_to_tx_buffer(&copy);
    }
    e70_io_uart_trigger_xdmac_tx();
    return true;
  }

  // The receive task of both applications: every complete packet, then one exchange.
  std::vector<e70_serial_io_data_t> receive_task() {
    std::vector<e70_serial_io_data_t> packets;
    e70_serial_io_data_t packet{};
    while (e70_io_uart_pop_rx_packet(&packet) == 0) packets.push_back(packet);
    e70_io_uart_dma_rx_update();
    return packets;
  }

  uint32_t xdmac_register(unsigned channel, uint32_t reg) {
    return chip.xdmac().read(kXdmacChannel(channel, reg), 4);
  }

  size_t ring_bytes() const {
    return (e70_io_uart_rx_index1 + E70_IO_UART_RX_BUFFER_SIZE - e70_io_uart_rx_index2) %
           E70_IO_UART_RX_BUFFER_SIZE;
  }

  vchip::InProcessHost host;  // declared after the chip: destroyed first
};

}  // namespace serial_io_test
