// The system calls newlib-nano needs on the target, with no operating system below.
//
// Only standard output and standard error exist; both go to the console ring, which never
// blocks (platform/console.h).  Nothing is allocated: _sbrk refuses.  iprintf, puts and
// their kin do not come through here: newlib-nano would need the heap for its stream
// objects, so console_stdio.cpp replaces them; _write serves whatever else writes fd 1/2.
#include <errno.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "console.h"
#include "intrinsics.h"

namespace {

constexpr int kStdin = 0;
constexpr int kStdout = 1;
constexpr int kStderr = 2;

bool is_standard_stream(int file) { return file == kStdin || file == kStdout || file == kStderr; }

}  // namespace

extern "C" {

int _write(int file, const char* data, int length) {
  if (file != kStdout && file != kStderr) {
    errno = EBADF;
    return -1;
  }
  if (data == nullptr || length < 0) {
    errno = EINVAL;
    return -1;
  }
  // All of it counts as written: what the console ring cannot hold it drops and counts,
  // and a short count would only make newlib call again at once.
  platform_console_write(data, static_cast<unsigned>(length));
  return length;
}

// No input: standard input is always at its end.
int _read(int file, char* /*data*/, int /*length*/) {
  if (file != kStdin) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

int _close(int /*file*/) {
  errno = EBADF;
  return -1;
}

int _fstat(int file, struct stat* status) {
  if (!is_standard_stream(file) || status == nullptr) {
    errno = EBADF;
    return -1;
  }
  status->st_mode = S_IFCHR;
  return 0;
}

int _isatty(int file) {
  if (!is_standard_stream(file)) {
    errno = EBADF;
    return 0;
  }
  return 1;
}

off_t _lseek(int /*file*/, off_t /*offset*/, int /*whence*/) {
  errno = ESPIPE;
  return -1;
}

[[noreturn]] void _exit(int /*status*/) {
  for (;;) {
    __WFI();
  }
}

int _kill(int /*pid*/, int /*signal*/) {
  errno = EINVAL;
  return -1;
}

int _getpid(void) { return 1; }

// There is no heap region; anything that asks for memory gets none.
void* _sbrk(ptrdiff_t /*increment*/) {
  errno = ENOMEM;
  return reinterpret_cast<void*>(-1);
}

}  // extern "C"
