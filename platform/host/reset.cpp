// The host build's reset handler: the firmware image's entry on the virtual chip.  It
// enters main as the chip's reset handler does, then idles in wait-for-interrupt so
// every interrupt keeps running after main returns.
#include "intrinsics.h"

int firmware_main();

extern "C" void Reset_Handler() {
  firmware_main();
  for (;;) __WFI();
}
