// The smallest image of a chip: start-up, vector table and console with an empty main.
// It proves the chip's start-up code, linker script and syscalls link and place the
// vector table, before (and besides) the chip's application images.
#include <stdio.h>

int main(void) {
  puts("start-up check");
  return 0;
}
