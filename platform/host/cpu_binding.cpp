// The host build's register access and interrupt intrinsics, forwarded to the virtual
// chip this process runs on.
#include <cstdio>
#include <cstdlib>

#include "cpu_port.h"
#include "intrinsics.h"
#include "reg_access.h"

namespace platform_host {

namespace {
// Looked up on each call, so a chip bound or unbound later is seen at once.
vchip::CpuPort& port() {
  vchip::CpuPort* attached = vchip::attached_cpu_port();
  if (attached == nullptr) {
    std::fprintf(stderr, "firmware touched the chip, but no virtual chip is attached\n");
    std::abort();
  }
  return *attached;
}

// The check precedes the cast because 0x100000000 would narrow to 0 and reach another address.
uint32_t chip_address(uintptr_t address) {
  if (address > 0xFFFFFFFFu) {
    std::fprintf(stderr, "register access at %#lx, beyond the 32-bit address space\n",
                 static_cast<unsigned long>(address));
    std::abort();
  }
  return static_cast<uint32_t>(address);
}
}  // namespace

// The inline bus_read comes here only without a chip or with an address above 0xFFFFFFFF, so
// port() or chip_address() aborts before cpu_read runs.
uint32_t bus_read_unattached(uintptr_t address, unsigned bytes) {
  return port().cpu_read(chip_address(address), bytes);
}

void bus_write_unattached(uintptr_t address, uint32_t value, unsigned bytes) {
  port().cpu_write(chip_address(address), value, bytes);
}

void set_primask(bool masked) { port().cpu_set_primask(masked); }
bool primask() { return port().cpu_primask(); }
void wait_for_interrupt() { port().cpu_wait_for_interrupt(); }
// Register accesses are plain calls made in program order, so DSB, ISB and DMB leave nothing to
// wait for.
void memory_barrier() {}

}  // namespace platform_host
