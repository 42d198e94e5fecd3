// Helpers for tests that drive the virtual chip's UART0 and XDMAC models from the test
// itself, without firmware: register accesses go through the chip's bus as a processor's
// would (and cost the same time).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "same70.h"

namespace host_link_test {

constexpr uint32_t kUart0 = 0x400E0800u;
constexpr uint32_t kXdmac = 0x40078000u;
constexpr uint32_t kUartCr = kUart0 + 0x00, kUartMr = kUart0 + 0x04, kUartIer = kUart0 + 0x08;
constexpr uint32_t kUartSr = kUart0 + 0x14, kUartRhr = kUart0 + 0x18, kUartThr = kUart0 + 0x1C;
constexpr uint32_t kUartBrgr = kUart0 + 0x20, kUartWpmr = kUart0 + 0xE4;
constexpr uint32_t kSrRxReady = 1u << 0, kSrTxReady = 1u << 1, kSrOverrun = 1u << 5;
constexpr uint32_t kSrFraming = 1u << 6, kSrTxEmpty = 1u << 9;
// 150 MHz / (16 * 20) = 468750 baud; a character is 10 bits of 16 * 20 cycles.
constexpr vchip::Cycles kCharacterCycles = 3200;

constexpr uint32_t xdmac_channel(unsigned channel, uint32_t reg) {
  return kXdmac + 0x50 + 0x40 * channel + reg;
}
constexpr uint32_t kCie = 0x00, kCim = 0x08, kCis = 0x0C, kCsa = 0x10, kCda = 0x14;
constexpr uint32_t kCndc = 0x1C, kCubc = 0x20, kCbc = 0x24, kCc = 0x28, kCdus = 0x34;
constexpr uint32_t kGie = kXdmac + 0x0C, kGis = kXdmac + 0x18, kGe = kXdmac + 0x1C;
constexpr uint32_t kGd = kXdmac + 0x20, kGs = kXdmac + 0x24;

// The bus address of a static test buffer (the host build is non-PIE, so it is below 4 GiB).
inline uint32_t bus_address(const void* buffer) {
  const auto address = reinterpret_cast<uintptr_t>(buffer);
  EXPECT_LT(address, uintptr_t{1} << 32);
  return static_cast<uint32_t>(address);
}

class ChipModelTest : public ::testing::Test {
 protected:
  ChipModelTest() {
    chip.pmc().write(0x10, 1u << 7, 4);           // UART0 clock
    chip.pmc().write(0x100, 1u << (58 - 32), 4);  // XDMAC clock
    chip.uart0().set_transmit_sink([this](uint8_t byte) { sent.emplace_back(byte, chip.now()); });
  }

  void write(uint32_t address, uint32_t value) { chip.cpu_write(address, value, 4); }
  uint32_t read(uint32_t address) { return chip.cpu_read(address, 4); }

  // The set-up the firmware gives UART0: reset, no parity with filter, CD 20, enable.
  void configure_uart() {
    write(kUartCr, 0x1AC);
    write(kUartMr, 0x810);
    write(kUartBrgr, 20);
    write(kUartCr, 0x50);
  }

  void host_sends(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(chip.uart0().send_to_receiver(bytes.data(), bytes.size()), bytes.size());
  }

  // Lets the DMA use `buffer` as firmware memory would be.
  void allow_dma(const void* buffer, size_t bytes) {
    const uint32_t begin = bus_address(buffer);
    chip.add_memory_region(begin, begin + static_cast<uint32_t>(bytes), "test buffer");
  }

  std::vector<uint8_t> sent_bytes() const {
    std::vector<uint8_t> bytes;
    for (const auto& entry : sent) bytes.push_back(entry.first);
    return bytes;
  }

  vchip::Same70 chip;
  std::vector<std::pair<uint8_t, vchip::Cycles>> sent;  // what the transmitter finished, when
};

}  // namespace host_link_test
