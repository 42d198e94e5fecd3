// Console of the target build: a ring buffer drained to a UART.
//
// Owns: the ring (s_ring and its counters) and the console UART (UART1 on SAM E70, UART0
// on SAM4E, see the block below), its peripheral clock bit and its NVIC line.  The UART's
// pins are the board's affair; this file leaves the PIO alone.  On SAM4E the port is
// shared with the brevant image's telemetry PDC: text written while a frame is being sent
// would interleave with it, and that image prints only before its telemetry starts.
//
// Contexts: platform_console_write runs in any context; platform_console_init at main
// level during start-up; the UART's handler at the lowest interrupt priority.  Each of them
// touches the ring and the UART only with interrupts masked (PRIMASK), in short steps, so
// a writer at any priority never waits for the line: it copies into the ring, hands the
// UART what its holding register takes now, and leaves the rest to the transmit interrupt.
//
// The register accesses here are by raw address, confined to this file, so that the
// console depends on nothing but the chip's numbers below.
#include "console.h"

#include <stdint.h>

#include "console_internal.h"
#include "intrinsics.h"

namespace {

// The console port of each chip.  SAM E70: its spare UART, set up here at 115200 baud,
// 8 data bits, no parity, 1 stop bit, clocked from MCK.  SAM4E: UART0, which the brevant
// board shares between the console and its telemetry frames; stdio_serial_init sets its
// rate (921600) and mode before it binds the console, so the console leaves them alone.
#if defined(PLATFORM_CHIP_SAME70)
constexpr uint32_t kUartBase = 0x400E0A00u;  // UART1
constexpr uint32_t kUartId = 8;              // peripheral identifier = interrupt number
constexpr uint32_t kPmcBase = 0x400E0600u;
constexpr uint32_t kMasterClockHz = 150000000u;
constexpr uint32_t kNvicPriorityBits = 3;
constexpr bool kConsoleConfiguresUart = true;
#define PLATFORM_CONSOLE_UART_HANDLER UART1_Handler
#elif defined(PLATFORM_CHIP_SAM4E)
constexpr uint32_t kUartBase = 0x400E0600u;  // UART0
constexpr uint32_t kUartId = 7;
constexpr uint32_t kPmcBase = 0x400E0400u;
constexpr uint32_t kMasterClockHz = 120000000u;
constexpr uint32_t kNvicPriorityBits = 4;
constexpr bool kConsoleConfiguresUart = false;
#define PLATFORM_CONSOLE_UART_HANDLER UART0_Handler
#else
#error "The build defines PLATFORM_CHIP_SAME70 or PLATFORM_CHIP_SAM4E."
#endif
constexpr uint32_t kConsoleBaud = 115200u;

// UART registers (byte offsets) and bits.
constexpr uint32_t kUartCr = 0x00;
constexpr uint32_t kUartMr = 0x04;
constexpr uint32_t kUartIer = 0x08;
constexpr uint32_t kUartIdr = 0x0C;
constexpr uint32_t kUartSr = 0x14;
constexpr uint32_t kUartThr = 0x1C;
constexpr uint32_t kUartBrgr = 0x20;
constexpr uint32_t kCrResetRx = 1u << 2;
constexpr uint32_t kCrResetTx = 1u << 3;
constexpr uint32_t kCrDisableRx = 1u << 5;
constexpr uint32_t kCrEnableTx = 1u << 6;
constexpr uint32_t kCrDisableTx = 1u << 7;
constexpr uint32_t kCrResetStatus = 1u << 8;
constexpr uint32_t kMrNoParity = 4u << 9;  // normal channel mode, peripheral clock as source
constexpr uint32_t kSrTxReady = 1u << 1;
constexpr uint32_t kAllInterrupts = 0xFFFFFFFFu;

// Baud rate = MCK / (16 * CD), CD rounded to the nearest divisor: 81 on SAM E70
// (115 741 baud, +0.5 %); used only where the console sets its UART up.
constexpr uint32_t kBaudDivisor = (kMasterClockHz + 8u * kConsoleBaud) / (16u * kConsoleBaud);
static_assert(kBaudDivisor > 0 && kBaudDivisor <= 0xFFFF, "CD is a 16-bit field");

// PMC peripheral clock enable: identifiers 0..31 in PCER0, 32..63 in PCER1.
constexpr uint32_t kPmcPcer0 = 0x010;
constexpr uint32_t kPmcPcer1 = 0x100;

// NVIC.
constexpr uint32_t kNvicIser = 0xE000E100u;
constexpr uint32_t kNvicIcpr = 0xE000E280u;
constexpr uint32_t kNvicIpr = 0xE000E400u;
// The lowest priority the chip implements (7 on 3 bits, 15 on 4), in the byte's top bits.
constexpr uint8_t kLowestPriorityByte =
    static_cast<uint8_t>(((1u << kNvicPriorityBits) - 1u) << (8u - kNvicPriorityBits));

// Ring size: room for a few console lines while the 115200-baud line (about 87 µs per
// character) catches up.  A power of two, so the free-running counters wrap cleanly.
constexpr unsigned kRingSize = 2048;
static_assert((kRingSize & (kRingSize - 1)) == 0, "ring size must be a power of two");

// Characters copied per masked step: bounds the time interrupts stay masked to well under
// a microsecond.
constexpr unsigned kMaskedChunk = 32;

// Ring state.  All are read and written only with interrupts masked.
char s_ring[kRingSize];
unsigned s_ring_head;  // characters accepted since reset (free-running)
unsigned s_ring_tail;  // characters handed to the UART since reset (free-running)
unsigned s_dropped;    // characters that found the ring full
bool s_port_ready;     // set once platform_console_init has configured the UART

volatile uint32_t& reg32(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}
volatile uint8_t& reg8(uint32_t address) { return *reinterpret_cast<volatile uint8_t*>(address); }
volatile uint32_t& uart(uint32_t offset) { return reg32(kUartBase + offset); }

unsigned ring_used() { return s_ring_head - s_ring_tail; }

// Interrupts masked.
void enqueue(const char* text, unsigned length) {
  const unsigned room = kRingSize - ring_used();
  const unsigned kept = length < room ? length : room;
  for (unsigned i = 0; i < kept; ++i) {
    s_ring[(s_ring_head + i) & (kRingSize - 1)] = text[i];
  }
  s_ring_head += kept;
  s_dropped += length - kept;
}

// Interrupts masked.  Gives the UART what it takes without waiting, then asks for the
// transmit interrupt while text remains.
void drain_to_port() {
  if (!s_port_ready) {
    return;
  }
  while (ring_used() > 0 && (uart(kUartSr) & kSrTxReady) != 0) {
    uart(kUartThr) = static_cast<uint8_t>(s_ring[s_ring_tail & (kRingSize - 1)]);
    ++s_ring_tail;
  }
  uart(ring_used() > 0 ? kUartIer : kUartIdr) = kSrTxReady;
}

void enable_uart_clock() {
  if constexpr (kUartId < 32) {
    reg32(kPmcBase + kPmcPcer0) = 1u << kUartId;
  } else {
    reg32(kPmcBase + kPmcPcer1) = 1u << (kUartId - 32);
  }
}

void configure_uart() {
  uart(kUartCr) = kCrResetRx | kCrResetTx | kCrDisableRx | kCrDisableTx | kCrResetStatus;
  uart(kUartIdr) = kAllInterrupts;
  uart(kUartMr) = kMrNoParity;
  uart(kUartBrgr) = kBaudDivisor;
  uart(kUartCr) = kCrEnableTx;
}

void enable_uart_interrupt_at_lowest_priority() {
  const uint32_t word_offset = 4u * (kUartId / 32);
  const uint32_t bit = 1u << (kUartId % 32);
  reg32(kNvicIcpr + word_offset) = bit;
  reg8(kNvicIpr + kUartId) = kLowestPriorityByte;
  reg32(kNvicIser + word_offset) = bit;
}

}  // namespace

extern "C" {

void platform_console_init(void) {
  enable_uart_clock();
  if constexpr (kConsoleConfiguresUart) {
    configure_uart();
  } else {
    uart(kUartIdr) = kSrTxReady;  // rate, mode and enables stay as the caller set them
  }
  enable_uart_interrupt_at_lowest_priority();
  const uint32_t primask = __get_PRIMASK();
  __disable_irq();
  s_port_ready = true;
  drain_to_port();  // text written before the port was ready
  __set_PRIMASK(primask);
}

void platform_console_write(const char* text, unsigned length) {
  if (text == nullptr) {
    return;
  }
  while (length > 0) {
    const unsigned chunk = length < kMaskedChunk ? length : kMaskedChunk;
    const uint32_t primask = __get_PRIMASK();
    __disable_irq();
    enqueue(text, chunk);
    drain_to_port();
    __set_PRIMASK(primask);
    text += chunk;
    length -= chunk;
  }
}

unsigned platform_console_dropped(void) {
  const uint32_t primask = __get_PRIMASK();
  __disable_irq();
  const unsigned dropped = s_dropped;
  __set_PRIMASK(primask);
  return dropped;
}

unsigned platform_console_room(void) {
  const uint32_t primask = __get_PRIMASK();
  __disable_irq();
  const unsigned room = kRingSize - ring_used();
  __set_PRIMASK(primask);
  return room;
}

// The console UART is its own: no DMA channel sends on it.
void platform_console_share_port(unsigned) {}

unsigned platform_console_pending(void) {
  const uint32_t primask = __get_PRIMASK();
  __disable_irq();
  const unsigned pending = ring_used();
  __set_PRIMASK(primask);
  return pending;
}

void platform_console_service(void) {
  const uint32_t primask = __get_PRIMASK();
  __disable_irq();
  drain_to_port();
  __set_PRIMASK(primask);
}

void platform_console_count_dropped(unsigned count) {
  const uint32_t primask = __get_PRIMASK();
  __disable_irq();
  s_dropped += count;
  __set_PRIMASK(primask);
}

// Transmit-ready interrupt of the console UART: keeps the line busy while text remains.
void PLATFORM_CONSOLE_UART_HANDLER(void) {
  const uint32_t primask = __get_PRIMASK();
  __disable_irq();
  drain_to_port();
  __set_PRIMASK(primask);
}

}  // extern "C"
