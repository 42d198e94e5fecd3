// An instruction-level Cortex-M core for the virtual chip: the shipped image (its ELF
// file, loaded as a flash programmer writes it) runs on an emulated Cortex-M7 or M4
// against the same chip models and board parts as the host build of the firmware.
//
// The emulator (Unicorn) executes instructions; this core does what a Cortex-M core does
// around them and the emulator does not: exception entry and return as ARMv7-M defines
// them (the chip's NVIC model decides what is taken), time, wait-for-interrupt, and the
// checks that turn a fault of the image into a stopped run with the PC, the function and
// the registers.
//
// Time: every instruction costs the same number of core clocks (no cycle model; see
// `CoreConfig`).  Time moves at block boundaries (a block is the straight-line code up to
// a branch), so a peripheral sees the time at the start of the block it is accessed from,
// and an interrupt that became pending is taken at the next block boundary.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chip.h"
#include "core_profile.h"
#include "elf_image.h"
#include "thumb.h"

namespace vchip {
class SystemControlSpace;
}

namespace emucore {

enum class CpuModel { kCortexM7, kCortexM4 };

struct CoreConfig {
  CpuModel cpu = CpuModel::kCortexM7;
  uint32_t flash_base = 0x00400000u;
  uint32_t flash_size = 0x00200000u;
  uint32_t ram_base = 0x20400000u;
  uint32_t ram_size = 0x00060000u;
  // Flash is also seen at address 0 (the boot memory), where the core fetches its
  // reset vector and where VTOR points until the start-up moves it.
  bool flash_alias_at_zero = true;
  // Time: each instruction costs `core_clocks_per_instruction` core clocks, and the core
  // clock is `core_clocks_per_mck` times MCK (SAM E70: 300 MHz core, 150 MHz MCK).
  unsigned core_clocks_per_instruction = 1;
  unsigned core_clocks_per_mck = 2;
  std::string cpu_name = "Cortex-M7";
  // The host build's timing instead: instructions cost nothing, each peripheral access
  // costs what the chip's CostModel charges the host build for it (thread level and
  // handler), so a run can be set beside a host-build run access for access.
  bool access_timing = false;
  // With access timing: the function from whose entry accesses are charged (the host
  // build has no start-up code of its own: its reset handler enters main at once).
  std::string access_timing_from = "main";
  // Instruction timing plus the host build's thread quantum: a peripheral access at
  // thread level also costs the chip's CostModel::thread_access_cycles, so the main
  // level's polling moves time as in the host build (a poll pass then costs hundreds of
  // cycles rather than tens, and the run makes about 20 times fewer accesses per board
  // second); handlers keep pure instruction timing.
  bool thread_access_quantum = false;
  // Stop at an unaligned access to peripheral or system space (device memory), which the
  // emulator would otherwise split into aligned parts for the models.  Opt-in: it slows
  // the whole run (the emulator then checks every load and store against the hook).
  bool check_device_alignment = false;
  // Semihosting (bkpt 0xAB): SYS_WRITEC, SYS_WRITE0 to the chip's console, SYS_EXIT ends
  // the run.  For measuring images built for emulators; the boards' images use none.
  bool semihosting = false;
};

CoreConfig same70_core();
CoreConfig sam4e_core();

class EmulatedCore : public vchip::ExceptionCore {
 public:
  enum class State { Paused, Stopped };

  // Loads the image; nullptr with `error` set when it cannot run on this chip.
  static std::unique_ptr<EmulatedCore> create(vchip::Chip& chip, ElfImage image, CoreConfig config,
                                              bool profile, std::string& error);
  ~EmulatedCore() override;
  EmulatedCore(const EmulatedCore&) = delete;
  EmulatedCore& operator=(const EmulatedCore&) = delete;

  // Runs the image until the chip's time reaches `until`, or until the run stops.
  State run_until(vchip::Cycles until);
  bool stopped() const { return stopped_; }
  const std::string& stop_message() const { return stop_message_; }

  uint64_t instructions() const { return instructions_; }
  uint64_t exceptions_taken() const { return exceptions_taken_; }
  uint64_t exceptions_taken(unsigned exception) const {
    return exception < taken_.size() ? taken_[exception] : 0;
  }
  uint64_t peripheral_accesses() const { return peripheral_accesses_; }
  // Thread-level poll passes charged in one go (CostModel::skip_idle_polls), and the
  // instructions they stand for (counted in instructions()).
  uint64_t skipped_polls() const { return skipped_polls_; }
  // The Cortex-M7's instruction cache as the image's writes to CCR left it.
  bool instruction_cache_on() const { return icache_on_; }
  // One line on the core's state after a run (instructions, exceptions, caches).
  std::string summary() const;
  const ElfImage& image() const { return image_; }
  const CoreConfig& config() const { return config_; }
  // Changes the initial value of a variable of the image's initialised data before the
  // run (the copy in flash that the start-up copies); false with a message otherwise.
  bool set_initial_data(const std::string& symbol, const void* bytes, size_t count,
                        std::string& error);
  // Calls `action` each time the image enters the function `symbol` (before its first
  // instruction runs); set before the run.  False with a message when there is none.
  bool on_function_entry(const std::string& symbol, std::function<void()> action,
                         std::string& error);
  // The argument registers r0..r3 at a function's entry, and the image's memory.
  uint32_t argument(unsigned index) const;
  std::optional<std::string> read_bytes(uint32_t address, uint32_t count) const;
  // Reads a word of the image's memory (for tests and reports).
  std::optional<uint32_t> read_word(uint32_t address) const;

  // Counts the instructions of each call of a function, from its first instruction to
  // the first after its return, in the context that called it (the way the shared QEMU
  // counting plugin counts); with profiling on, set before the run.
  // `returning_to`: count only the calls that return there (a symbol), or all when empty.
  bool profile_function(const std::string& symbol, std::string& error,
                        const std::string& returning_to = "");
  // Whether the run ended because the image exited through semihosting, and its code.
  bool exited() const { return exited_; }
  int exit_code() const { return exit_code_; }

  bool profiling() const { return profile_enabled_; }
  const CoreProfile& profile() const { return profile_; }
  // The figures as `--profile` prints them; `paths` are handlers whose whole path is
  // also set against the interval between their invocations.
  void print_profile(std::ostream& out, const std::vector<std::string>& paths = {}) const;

  // The chip's exceptions are taken by this core at instruction boundaries; the chip's
  // own synchronous path must never call it.
  void take_exception(unsigned exception_number) override;

  // Callbacks of the emulator (public for its C hooks; not for callers).
  void on_block(uint32_t address, uint32_t size);
  void on_interrupt(uint32_t number);
  uint64_t on_mmio_read(uint32_t address, unsigned bytes);
  void on_mmio_write(uint32_t address, unsigned bytes, uint32_t value);
  bool on_bad_memory(int type, uint32_t address, unsigned bytes, uint32_t value);
  void on_stack_write(uint32_t address);
  uint64_t on_guard_access(uint32_t address, unsigned bytes, bool is_write, uint64_t value);
  void on_watched_entry(uint32_t address);
  void on_aligned_access(uint32_t address);
  void on_device_access(bool is_write, uint32_t address, unsigned bytes);

 private:
  struct Engine;
  EmulatedCore(vchip::Chip& chip, ElfImage image, CoreConfig config);
  bool start(bool profile, std::string& error);

  // Time and instruction accounting.
  void commit(uint32_t instructions);
  void charge_access();
  void commit_pending();
  void advance_time();
  bool interrupt_due();
  void idle();

  // Exceptions.
  bool take_due_exception();
  void enter_exception(unsigned exception, uint32_t return_address);
  void exception_return(uint32_t exc_return);
  bool jump_to_vector(unsigned exception);

  // Faults the emulator does not raise: the accesses that must be aligned (checked by a
  // code hook on each of them, found by decoding the image once) and a handler caught in
  // an endless loop (it could never return).
  bool install_alignment_checks(std::string& error);
  bool endless_loop_in_handler(uint32_t address);
  bool starts_inside_it_block() const;
  uint32_t current_block_ = 0;  // the last block the emulator reported, for messages
  std::vector<AlignmentCheck> alignment_checks_;  // by address

  // Stopping.
  void stop(const std::string& what);
  void stop_from_chip(const std::string& message);
  std::string where(uint32_t pc) const;
  std::string register_dump() const;
  const uint8_t* host_code(uint32_t address, uint32_t size) const;
  uint8_t* ram_at(uint32_t address, uint32_t size) const;

  uint32_t reg(int id) const;
  void set_reg(int id, uint32_t value);

  vchip::Chip& chip_;
  ElfImage image_;
  CoreConfig config_;
  std::unique_ptr<Engine> engine_;
  const vchip::SystemControlSpace* scs_ = nullptr;  // VTOR and CPACR
  std::vector<uint8_t> flash_;
  uint8_t* ram_ = nullptr;  // mapped at its chip address, so the chip's DMA reaches it
  uint32_t stack_bottom_ = 0, stack_top_ = 0;

  uint64_t instructions_ = 0;
  uint64_t core_clocks_ = 0;
  uint64_t exceptions_taken_ = 0;
  std::array<uint64_t, vchip::Nvic::kMaxExceptions> taken_{};
  uint64_t peripheral_accesses_ = 0;
  bool charging_accesses_ = false;
  uint64_t writes_ = 0;
  uint64_t skipped_polls_ = 0;
  // The last thread-level register read, for idle skipping.
  struct LastPoll {
    uint32_t address = 0, value = 0;
    unsigned bytes = 0;
    bool stable = false;
    uint64_t clocks = 0, instructions = 0;  // at the read's block
    uint64_t pass_clocks = 0, pass_instructions = 0;
    uint64_t events = 0, exceptions = 0, writes = 0;
    size_t console = 0;
    uint32_t primask = 0;
    unsigned repeats = 0;
  } last_poll_;
  void after_thread_read(const vchip::Peripheral& peripheral, uint32_t address, unsigned bytes,
                         uint32_t value);
  bool exited_ = false;
  int exit_code_ = 0;
  bool semihosting_call(uint32_t pc);
  uint32_t cpacr_written_ = 0;  // the image's last CPACR write, for the FP check
  bool icache_on_ = false;
  uint64_t icache_on_at_instruction_ = 0;
  void watch_cache_control(uint32_t address, uint32_t value, unsigned bytes);
  vchip::Cycles until_ = 0;

  // The block the emulator is about to run (counted when the next one starts).
  uint32_t pending_instructions_ = 0;
  bool pending_ends_in_wfi_ = false;
  // A stop requested at a block boundary: the block at stop_address_ has not run.
  bool stop_requested_ = false;
  uint32_t stop_address_ = 0;
  uint32_t stop_block_instructions_ = 0;
  bool waiting_for_interrupt_ = false;
  uint32_t resume_pc_ = 0;

  bool fpu_enabled_ = false;
  std::optional<uint32_t> unchecked_fp_instruction_;
  bool stopped_ = false;
  std::string stop_message_;

  struct Watch {
    uint32_t address;
    std::function<void()> action;
  };
  struct FunctionFigures {
    std::string name;
    uint32_t address;
    uint64_t calls = 0, total = 0, min = UINT64_MAX, max = 0;
    std::map<uint64_t, uint64_t> counts;  // instructions per call -> calls
    // The call in progress: where it returns to, its context, that context's count.
    uint32_t return_address = 0;
    uint32_t only_return = 0;  // count only calls returning here (0: every call)
    unsigned context = 0;
    uint64_t start = 0;
    bool open = false;
  };
  std::vector<FunctionFigures> functions_;
  void function_block(uint32_t address);
  std::vector<Watch> watches_;
  bool profile_enabled_ = false;
  CoreProfile profile_;
};

}  // namespace emucore
