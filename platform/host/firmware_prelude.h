// Included ahead of every firmware source in the host build (-include).  The firmware
// prints with the C library's console calls; on the chip those go through the target's
// syscalls to its console port, here they go to the virtual chip's console.  Only
// firmware sources see these names, so the host tools' own output is untouched.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif
int platform_host_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int platform_host_vprintf(const char* format, va_list arguments);
int platform_host_puts(const char* text);
int platform_host_putchar(int character);
#ifdef __cplusplus
}
#endif

#define iprintf platform_host_printf
#define printf platform_host_printf
#define vprintf platform_host_vprintf
#define puts platform_host_puts
#define putchar platform_host_putchar
