// The C library's console calls as the host build of the firmware sees them
// (firmware_prelude.h renames them): formatted text goes to the virtual chip's console.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console.h"

extern "C" int platform_host_vprintf(const char* format, va_list arguments) {
  char text[1024];
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  if (length < 0) return length;
  const unsigned shown = length < static_cast<int>(sizeof text) ? length : sizeof text - 1;
  platform_console_write(text, shown);
  return length;
}

extern "C" int platform_host_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = platform_host_vprintf(format, arguments);
  va_end(arguments);
  return length;
}

extern "C" int platform_host_puts(const char* text) {
  platform_console_write(text, static_cast<unsigned>(std::strlen(text)));
  platform_console_write("\n", 1);
  return 1;
}

extern "C" int platform_host_putchar(int character) {
  const char c = static_cast<char>(character);
  platform_console_write(&c, 1);
  return character;
}
