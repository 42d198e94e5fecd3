// The host build's exception core: the virtual chip's NVIC decides which exception to
// take, and this core calls its handler from the firmware's vector table, nested on the
// calling thread exactly as the priorities allow.
#include <cstdint>
#include <string>

#include "host_binding.h"

extern "C" {
// The vector table seen as words: word 0 the stack, word n the handler of exception n.
extern void* const exception_table_words[] __asm__("exception_table");
extern const unsigned exception_table_size;
// The process's data, from the linker: the host build is non-PIE, so these lie below
// 4 GiB and every firmware buffer lies between them.
extern char __data_start[];
extern char _end[];
}

namespace {

class HostCore : public vchip::ExceptionCore {
 public:
  explicit HostCore(vchip::Chip& chip) : chip_(chip) {}

  void take_exception(unsigned exception_number) override {
    if (exception_number >= exception_table_size)
      chip_.fail("exception " + std::to_string(exception_number) + " is beyond the vector table");
    void* const entry = exception_table_words[exception_number];
    if (entry == nullptr)
      chip_.fail("exception " + std::to_string(exception_number) + " has a reserved vector slot");
    using Handler = void (*)();
    reinterpret_cast<Handler>(entry)();
  }

  vchip::Chip& chip() { return chip_; }

 private:
  vchip::Chip& chip_;
};

HostCore* g_core = nullptr;

}  // namespace

namespace platform_host {

void bind(vchip::Chip& chip) {
  delete g_core;
  g_core = new HostCore(chip);
  chip.set_core(g_core);
  vchip::attach_cpu_port(&chip);
  chip.add_memory_region(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__data_start)),
                         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(_end)), "firmware data");
}

void unbind() {
  vchip::attach_cpu_port(nullptr);
  delete g_core;
  g_core = nullptr;
}

}  // namespace platform_host

// An interrupt or fault the firmware did not provide a handler for.  On the chip this
// would hang in an endless loop; the virtual chip stops the run and says which one.
extern "C" void Dummy_Handler() {
  if (g_core == nullptr) return;
  g_core->chip().fail("an enabled exception was taken, but the firmware has no handler for it");
}

// Stack top of the vector table's word 0; the host never uses it.
extern "C" {
unsigned int _estack;
}
