// The standard library's console output on the target, without newlib's FILE streams.
//
// newlib-nano allocates its stdin/stdout/stderr objects with malloc the first time a
// stream is used, and the firmware has no heap (_sbrk refuses, syscalls.cpp), so the
// stream path would fail on the first iprintf.  These definitions take the place of the
// library's: they format into a buffer on the caller's stack (vsniprintf needs no stream)
// and hand the text to the console in one call.  Like the console they never block and
// may be called from any context; they keep no state of their own.
//
// Covered: iprintf, printf, viprintf, vprintf, puts, putchar (GCC turns some printf calls
// into puts and putchar) and the assertion report.  Other FILE-based output (fprintf,
// fputs on a stream) is not supported.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "console.h"
#include "console_internal.h"
#include "intrinsics.h"

// newlib declares its integer-only functions only outside strict ISO mode.
extern "C" {
int iprintf(const char* format, ...);
int viprintf(const char* format, va_list arguments);
int vsniprintf(char* buffer, size_t size, const char* format, va_list arguments);
}

namespace {

// Longest text one call formats; the characters beyond it are counted as dropped.  The
// firmware's messages and log lines are well below it.
constexpr unsigned kFormatBufferSize = 256;

int format_to_console(const char* format, va_list arguments) {
  char text[kFormatBufferSize];
  const int length = vsniprintf(text, sizeof text, format, arguments);
  if (length < 0) {
    return length;
  }
  const unsigned full_length = static_cast<unsigned>(length);
  const unsigned kept = full_length < sizeof text ? full_length : sizeof text - 1;
  platform_console_write(text, kept);
  platform_console_count_dropped(full_length - kept);
  return length;
}

}  // namespace

extern "C" {

int viprintf(const char* format, va_list arguments) { return format_to_console(format, arguments); }

int vprintf(const char* format, va_list arguments) { return format_to_console(format, arguments); }

int iprintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = format_to_console(format, arguments);
  va_end(arguments);
  return length;
}

int printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = format_to_console(format, arguments);
  va_end(arguments);
  return length;
}

// One console call for text and newline where they fit the buffer, so that a line from
// an interrupt cannot land between the two.
int puts(const char* text) {
  const size_t length = strlen(text);
  if (length < kFormatBufferSize) {
    char line[kFormatBufferSize];
    memcpy(line, text, length);
    line[length] = '\n';
    platform_console_write(line, static_cast<unsigned>(length + 1));
  } else {
    platform_console_write(text, static_cast<unsigned>(length));
    platform_console_write("\n", 1);
  }
  return 1;
}

int putchar(int character) {
  const char byte = static_cast<char>(character);
  platform_console_write(&byte, 1);
  return static_cast<unsigned char>(byte);
}

// A failed assert: report it on the console and stop here with interrupts masked, so the
// state that failed stays as it was for a debugger.
[[noreturn]] void __assert_func(const char* file, int line, const char* function,
                                const char* expression) {
  iprintf("assertion \"%s\" failed: file \"%s\", line %d%s%s\n", expression, file, line,
          function != nullptr ? ", function: " : "", function != nullptr ? function : "");
  __disable_irq();
  for (;;) {
    __NOP();
  }
}

}  // extern "C"
