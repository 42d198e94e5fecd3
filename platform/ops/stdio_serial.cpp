// Console bring-up: the UART's set-up from uart.h, then the platform console.
#include "stdio_serial.h"

#include "console.h"
#include "pmc.h"
#include "sysclk.h"
#include "uart.h"

namespace {

struct UartPort {
  Uart* base;
  uint32_t id;
};

// The UARTs of the chip with their peripheral ids; a null base when `usart` is none of them.
UartPort find_uart(volatile void* usart) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(usart);
  const UartPort ports[] = {
      {UART0, ID_UART0},
      {UART1, ID_UART1},
  };
  for (const UartPort& port : ports) {
    if (reinterpret_cast<uintptr_t>(port.base) == address) {
      return port;
    }
  }
  return {nullptr, 0};
}

}  // namespace

void stdio_serial_init(volatile void* usart, const usart_serial_options_t* opt) {
  const UartPort port = find_uart(usart);
  if (port.base != nullptr && opt != nullptr) {
    pmc_enable_periph_clk(port.id);
    const sam_uart_opt_t settings = {sysclk_get_peripheral_hz(), opt->baudrate,
                                     opt->paritytype | UART_MR_CHMODE_NORMAL};
    uart_init(port.base, &settings);
  }
  platform_console_init();
}
