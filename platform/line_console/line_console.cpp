// The console on UART0 of the SAM E70, a line that a DMA channel also sends on: the
// bench image's UART0 carries its frames (by DMA) and its console text (by this file).
//
// Two writers on one transmit holding register corrupt each other: a character written
// while the DMA feeds the UART lands inside a frame.  So the line has one writer at a
// time.  The console hands characters to the UART only while the sharing channel is off;
// the channel's sender starts a transfer only while no text is waiting
// (platform_console_pending, console.h), and calls platform_console_service when it finds
// text waiting: the text then goes out between two transfers, at the line's rate, by the
// UART's transmit-ready interrupt.  Nothing here ever waits for the line.
//
// Owns: the ring (s_ring and its counters), UART0's transmit-ready interrupt enable and
// its NVIC line (lowest priority).  The UART's rate and mode are set by the caller
// (stdio_serial_init) before platform_console_init; its pins are the board's affair.
//
// Contexts: platform_console_write in any context; platform_console_init and
// platform_console_share_port at main level during start-up; UART0_Handler at the lowest
// priority.  Every step on the ring and the UART runs with interrupts masked (PRIMASK),
// at most kMaskedChunk characters at a time.
//
// One source for the chip and the virtual chip: it is written on the chip's registers.
#include <stdint.h>

#include "chip.h"
#include "console.h"
#include "intrinsics.h"
#include "nvic.h"

// The target's formatting layer reports the characters it cut (console_internal.h there).
extern "C" void platform_console_count_dropped(unsigned count);

namespace {

Uart* const kPort = UART0;
constexpr IRQn_Type kPortIrq = UART0_IRQn;
constexpr uint32_t kLowestPriority = (1u << __NVIC_PRIO_BITS) - 1u;

// Ring size: a few console lines while the line is busy with a frame (a 92-byte frame
// takes 16 ms at 57600 baud) and then drains at 5.8 characters per millisecond.  A power
// of two, so the free-running counters wrap cleanly.
constexpr unsigned kRingSize = 2048;
static_assert((kRingSize & (kRingSize - 1)) == 0, "ring size must be a power of two");
// Characters copied per masked step.
constexpr unsigned kMaskedChunk = 32;
constexpr unsigned kNoChannel = 0xFFFFFFFFu;

// All read and written only with interrupts masked.
char s_ring[kRingSize];
unsigned s_ring_head;                 // characters accepted since reset (free-running)
unsigned s_ring_tail;                 // characters handed to the UART since reset
unsigned s_dropped;                   // characters that found the ring full
bool s_port_ready;                    // set once platform_console_init has run
unsigned s_dma_channel = kNoChannel;  // the channel that also sends on the line

unsigned ring_used() { return s_ring_head - s_ring_tail; }

// Interrupts masked.
void enqueue(const char* text, unsigned length) {
  const unsigned room = kRingSize - ring_used();
  const unsigned kept = length < room ? length : room;
  for (unsigned i = 0; i < kept; ++i) s_ring[(s_ring_head + i) & (kRingSize - 1)] = text[i];
  s_ring_head += kept;
  s_dropped += length - kept;
}

// Interrupts masked.
bool dma_sends_on_line() {
  return s_dma_channel != kNoChannel && (XDMAC->XDMAC_GS & (1u << s_dma_channel)) != 0;
}

// Interrupts masked.  While the channel sends, the line is its own: the transmit-ready
// interrupt stays off (it would fire on every character of the frame) and the sender's
// next call of platform_console_service resumes the text.  Otherwise the UART gets what it
// takes now, and the interrupt is on while text remains.
void drain_to_port() {
  if (!s_port_ready) return;
  if (dma_sends_on_line()) {
    kPort->UART_IDR = UART_IER_TXRDY;
    return;
  }
  while (ring_used() > 0 && (kPort->UART_SR & UART_SR_TXRDY) != 0) {
    kPort->UART_THR = static_cast<uint8_t>(s_ring[s_ring_tail & (kRingSize - 1)]);
    ++s_ring_tail;
  }
  if (ring_used() > 0)
    kPort->UART_IER = UART_IER_TXRDY;
  else
    kPort->UART_IDR = UART_IER_TXRDY;
}

class MaskedSection {
 public:
  MaskedSection() : primask_(__get_PRIMASK()) { __disable_irq(); }
  ~MaskedSection() { __set_PRIMASK(primask_); }
  MaskedSection(const MaskedSection&) = delete;
  MaskedSection& operator=(const MaskedSection&) = delete;

 private:
  uint32_t primask_;
};

}  // namespace

extern "C" {

void platform_console_init(void) {
  kPort->UART_IDR = UART_IER_TXRDY;
  NVIC_ClearPendingIRQ(kPortIrq);
  NVIC_SetPriority(kPortIrq, kLowestPriority);
  NVIC_EnableIRQ(kPortIrq);
  MaskedSection masked;
  s_port_ready = true;
  drain_to_port();  // text written before the port was ready
}

void platform_console_share_port(unsigned dma_channel) {
  MaskedSection masked;
  s_dma_channel = dma_channel < 32 ? dma_channel : kNoChannel;
}

void platform_console_write(const char* text, unsigned length) {
  if (text == nullptr) return;
  while (length > 0) {
    const unsigned chunk = length < kMaskedChunk ? length : kMaskedChunk;
    {
      MaskedSection masked;
      enqueue(text, chunk);
      drain_to_port();
    }
    text += chunk;
    length -= chunk;
  }
}

unsigned platform_console_dropped(void) {
  MaskedSection masked;
  return s_dropped;
}

unsigned platform_console_room(void) {
  MaskedSection masked;
  return kRingSize - ring_used();
}

unsigned platform_console_pending(void) {
  MaskedSection masked;
  return ring_used();
}

void platform_console_service(void) {
  MaskedSection masked;
  drain_to_port();
}

void platform_console_count_dropped(unsigned count) {
  MaskedSection masked;
  s_dropped += count;
}

// Transmit-ready: the next characters of the text, while the line is the console's.
void UART0_Handler(void) {
  MaskedSection masked;
  drain_to_port();
}

}  // extern "C"
