// The latched port flags on the virtual SAM E70: edges read once from PIO_ISR stay latched
// for every user until that user clears its bits, and a user preempting another user's
// read neither loses a flag nor brings back one it has cleared.
#include <gtest/gtest.h>

#include <cstdint>

#include "board_fixture.h"
#include "e70_pio.h"

namespace {

struct Port {
  char name;
  unsigned clock_id;
  uint32_t (*get)(void);
  void (*clear)(uint32_t);
};

const Port kPorts[] = {
    {'A', 10, e70_pio_get_persistent_pioa_isr_flags, e70_pio_clear_persistent_pioa_flags},
    {'B', 11, e70_pio_get_persistent_piob_isr_flags, e70_pio_clear_persistent_piob_flags},
    {'C', 12, e70_pio_get_persistent_pioc_isr_flags, e70_pio_clear_persistent_pioc_flags},
    {'D', 16, e70_pio_get_persistent_piod_isr_flags, e70_pio_clear_persistent_piod_flags},
    {'E', 17, e70_pio_get_persistent_pioe_isr_flags, e70_pio_clear_persistent_pioe_flags},
};

constexpr unsigned kBatteryFaultPin = 7;  // PC7
constexpr unsigned kIndexPin = 9;         // PC9
constexpr uint32_t kBatteryFault = 1u << kBatteryFaultPin;
constexpr uint32_t kIndex = 1u << kIndexPin;

class LatchedFlags : public vchip_test::Same70Test {
 protected:
  LatchedFlags() {
    for (const Port& port : kPorts) enable_peripheral_clock(port.clock_id);
  }
  // The pins idle high on their pull-ups; a pulse is two edges the port reports as one flag.
  void pulse(char port, unsigned pin) {
    chip.pio(port).drive(pin, false);
    chip.pio(port).release(pin);
  }
};

TEST_F(LatchedFlags, AnEdgeReadOnceStaysLatchedForTheNextRead) {
  // One pin per port, as the system uses them where it does: PA8, PC9, PD25.
  const unsigned pins[] = {8, 3, kIndexPin, 25, 2};
  for (size_t i = 0; i < 5; ++i) {
    const Port& port = kPorts[i];
    pulse(port.name, pins[i]);
    EXPECT_EQ(port.get(), 1u << pins[i]) << "port " << port.name;
    EXPECT_EQ(chip.pio(port.name).interrupt_status_peek(), 0u) << "the read clears PIO_ISR";
    EXPECT_EQ(port.get(), 1u << pins[i]) << "port " << port.name << ", second read";
  }
  // Each port has its own latch.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(kPorts[i].get(), 1u << pins[i]);
}

TEST_F(LatchedFlags, ClearingOneUsersBitKeepsTheOthers) {
  pulse('C', kBatteryFaultPin);
  pulse('C', kIndexPin);
  EXPECT_EQ(e70_pio_get_persistent_pioc_isr_flags(), kBatteryFault | kIndex);
  e70_pio_clear_persistent_pioc_flags(kIndex);
  EXPECT_EQ(e70_pio_get_persistent_pioc_isr_flags(), kBatteryFault);
  e70_pio_clear_persistent_pioc_flags(0x100);  // a bit that is not set
  EXPECT_EQ(e70_pio_get_persistent_pioc_isr_flags(), kBatteryFault);
  e70_pio_set_persistent_pioc_flags(kIndex);
  EXPECT_EQ(e70_pio_get_persistent_pioc_isr_flags(), kBatteryFault | kIndex);
}

TEST_F(LatchedFlags, StartUpClearEmptiesEveryLatchUntilTheNextEdge) {
  for (const Port& port : kPorts) pulse(port.name, 4);
  for (const Port& port : kPorts) EXPECT_EQ(port.get(), 1u << 4);
  for (const Port& port : kPorts) port.clear(0xFFFFFFFFu);
  for (const Port& port : kPorts) EXPECT_EQ(port.get(), 0u) << "port " << port.name;
  pulse('D', 25);
  for (const Port& port : kPorts) EXPECT_EQ(port.get(), port.name == 'D' ? 1u << 25 : 0u);
}

// The preempting user: the index handling of the outer-loop interrupt, on a spare vector.
struct PreemptingReader {
  unsigned runs = 0;
  uint32_t flags_seen = 0;
  uint32_t hardware_flags_at_entry = 0;
};
PreemptingReader g_reader;
vchip::Same70* g_chip = nullptr;
constexpr unsigned kReaderIrq = 28;  // TC5, unused by these tests

}  // namespace

extern "C" void TC5_Handler(void) {
  ++g_reader.runs;
  g_reader.hardware_flags_at_entry = g_chip->pio('C').interrupt_status_peek();
  g_reader.flags_seen = e70_pio_get_persistent_pioc_isr_flags();
  if (g_reader.flags_seen & kIndex) e70_pio_clear_persistent_pioc_flags(kIndex);
}

namespace {

TEST_F(LatchedFlags, PreemptingReaderNeitherLosesNorRevivesFlags) {
  g_chip = &chip;
  // The index was latched by an earlier read; a battery fault edge is new in PIO_ISR.
  pulse('C', kIndexPin);
  EXPECT_EQ(e70_pio_get_persistent_pioc_isr_flags(), kIndex);
  pulse('C', kBatteryFaultPin);
  // The index handler's interrupt becomes due just as the fault supervision reads the port:
  // it would be taken at the PIO_ISR access inside the read.
  chip.nvic().set_enabled(kReaderIrq, true);
  chip.nvic().set_pending_exception(16 + kReaderIrq, true);
  const uint32_t supervision_saw = e70_pio_get_persistent_pioc_isr_flags();

  ASSERT_EQ(g_reader.runs, 1u);
  // It ran only once the hardware read and the latch update were complete.
  EXPECT_EQ(g_reader.hardware_flags_at_entry, 0u);
  EXPECT_EQ(g_reader.flags_seen, kBatteryFault | kIndex);
  EXPECT_EQ(supervision_saw, kBatteryFault | kIndex);
  // The fault stays for the supervision; the index the handler cleared stays cleared.
  EXPECT_EQ(e70_pio_get_persistent_pioc_isr_flags(), kBatteryFault);
}

TEST_F(LatchedFlags, CallerWithInterruptsMaskedStaysMasked) {
  chip.cpu_set_primask(true);
  pulse('A', 8);
  EXPECT_EQ(e70_pio_get_persistent_pioa_isr_flags(), 0x100u);
  e70_pio_clear_persistent_pioa_flags(0x100);
  EXPECT_TRUE(chip.cpu_primask());
  chip.cpu_set_primask(false);
  EXPECT_EQ(e70_pio_get_persistent_pioa_isr_flags(), 0u);
  EXPECT_FALSE(chip.cpu_primask());
}

}  // namespace
