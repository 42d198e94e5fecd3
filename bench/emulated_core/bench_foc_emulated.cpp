// bench_foc_emulated IMAGE: the instruction-count image of field_oriented_control
// (bench/foc/cm7, built for QEMU's mps2-an500) run on the emulated core, with the calls
// of each method counted the way the QEMU plugin counts them (from the function's first
// instruction to the first after its return to that method's trampoline).  Set beside
// the plugin's figures, it checks the emulated core's instruction count on the same code.
#include <cstdio>
#include <iostream>
#include <map>

#include "chip.h"
#include "emulated_core.h"

namespace {

// The system space of the emulator machine: its SysTick and SCB registers hold what is
// written and read back 0 otherwise (the harness's own SysTick timing is not used here).
class PlainSystemSpace : public vchip::Peripheral {
 public:
  explicit PlainSystemSpace(vchip::Chip& chip)
      : vchip::Peripheral(chip, "system space", 0xE000E000u, 0x1000u, -1) {}
  uint32_t read(uint32_t offset, unsigned) override {
    const auto it = words_.find(offset);
    return it == words_.end() ? 0 : it->second;
  }
  void write(uint32_t offset, uint32_t value, unsigned) override { words_[offset] = value; }

 private:
  std::map<uint32_t, uint32_t> words_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_foc_emulated build/bench-foc/cm7/foc_cm7.elf\n");
    return 2;
  }
  std::string error;
  auto image = emucore::ElfImage::load(argv[1], error);
  if (!image) {
    std::fprintf(stderr, "bench_foc_emulated: %s\n", error.c_str());
    return 2;
  }
  vchip::ChipDescription description;
  description.name = "mps2-an500";
  description.mck_hz = 25000000;
  description.interrupt_count = 32;
  vchip::Chip chip(description);
  chip.add<PlainSystemSpace>();

  emucore::CoreConfig config;
  config.flash_base = 0;
  config.flash_size = 0x00400000u;
  config.flash_alias_at_zero = false;
  config.ram_base = 0x20000000u;
  config.ram_size = 0x00400000u;
  config.core_clocks_per_mck = 1;
  config.semihosting = true;
  auto core = emucore::EmulatedCore::create(chip, std::move(*image), config, true, error);
  if (!core) {
    std::fprintf(stderr, "bench_foc_emulated: %s\n", error.c_str());
    return 2;
  }
  for (int method = 1; method <= 4; ++method) {
    if (!core->profile_function("_Z22field_oriented_controlPKffsfh", error,
                                "foc_returned_m" + std::to_string(method))) {
      std::fprintf(stderr, "bench_foc_emulated: %s\n", error.c_str());
      return 2;
    }
  }
  while (core->run_until(chip.now() + 1000000) == emucore::EmulatedCore::State::Paused) {
    if (chip.now() > 25000000ull * 60) break;  // a minute of emulated time: something hangs
  }
  if (!core->exited()) {
    std::fprintf(stderr, "bench_foc_emulated: the image did not exit: %s\n",
                 core->stop_message().c_str());
    return 1;
  }
  std::cout << chip.console_text();
  core->print_profile(std::cout);
  return core->exit_code();
}
