// Unit tests link module sources without an image, so there is no firmware main to
// enter; the vector table still names a reset handler.  Taking it is a test error.
#include <cstdio>
#include <cstdlib>

extern "C" void Reset_Handler() {
  std::fprintf(stderr, "a unit test took the reset exception; it has no firmware entry\n");
  std::abort();
}
