#include "emulated_core.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "pmc.h"
#include "system_control.h"
#include "thumb.h"

namespace emucore {

using vchip::Cycles;
using vchip::RunStopped;

CoreConfig same70_core() { return CoreConfig{}; }

CoreConfig sam4e_core() {
  CoreConfig c;
  c.cpu = CpuModel::kCortexM4;
  c.flash_size = 0x00100000u;
  c.ram_base = 0x20000000u;
  c.ram_size = 0x00020000u;
  c.core_clocks_per_mck = 1;  // 120 MHz core and MCK
  c.cpu_name = "Cortex-M4";
  return c;
}

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kPeripheralBase = 0x40000000u;
constexpr uint32_t kPeripheralSize = 0x20000000u;
constexpr uint32_t kSystemBase = 0xE0000000u;
constexpr uint32_t kSystemSize = 0x00100000u;
constexpr uint32_t kExceptionExit = 8;  // the emulator's "exception return" interrupt
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrAligned = 1u << 9;
constexpr uint32_t kXpsrIpsr = 0x1FFu;
constexpr uint32_t kXpsrItBits = 0x0600FC00u;
constexpr uint32_t kControlSpsel = 1u << 1;
constexpr uint32_t kControlFpca = 1u << 2;
constexpr uint32_t kCpacrFullFpu = 0xFu << 20;

std::string hex(uint32_t value) { return vchip::hex32(value); }

// Cached facts of the blocks the emulator runs, by address: a direct-mapped table.
struct BlockCache {
  struct Entry {
    uint32_t address = 1;  // odd: never a Thumb block address
    uint32_t size = 0;
    BlockFacts facts;
  };
  std::array<Entry, 8192> entries;
  Entry& slot(uint32_t address) { return entries[(address >> 1) & (entries.size() - 1)]; }
};

const char* interrupt_meaning(uint32_t number) {
  switch (number) {
    case 1: return "undefined instruction";
    case 2: return "supervisor call (SVC), which this core does not take";
    case 3: return "instruction fetch fault";
    case 4: return "data access fault";
    case 7: return "breakpoint instruction";
    case 17: return "coprocessor instruction with the coprocessor disabled";
    case 18: return "invalid state (a branch to an address without the Thumb bit)";
    case 19: return "stack limit fault";
    case 22: return "unaligned access";
    default: return "processor exception";
  }
}

}  // namespace

struct EmulatedCore::Engine {
  uc_engine* uc = nullptr;
  BlockCache cache;
  ~Engine() {
    if (uc != nullptr) uc_close(uc);
  }
};

// ---------------------------------------------------------------------------------------
// The emulator's C hooks, forwarding to the core.

namespace {

void hook_block(uc_engine*, uint64_t address, uint32_t size, void* user) {
  static_cast<EmulatedCore*>(user)->on_block(static_cast<uint32_t>(address), size);
}

void hook_interrupt(uc_engine*, uint32_t number, void* user) {
  static_cast<EmulatedCore*>(user)->on_interrupt(number);
}

struct MmioWindow {
  EmulatedCore* core;
  uint32_t base;
};

uint64_t hook_mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto* window = static_cast<MmioWindow*>(user);
  return window->core->on_mmio_read(window->base + static_cast<uint32_t>(offset), size);
}

void hook_mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* window = static_cast<MmioWindow*>(user);
  window->core->on_mmio_write(window->base + static_cast<uint32_t>(offset), size,
                              static_cast<uint32_t>(value));
}

uint64_t hook_guard_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto* window = static_cast<MmioWindow*>(user);
  return window->core->on_guard_access(window->base + static_cast<uint32_t>(offset), size, false,
                                       0);
}

void hook_guard_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* window = static_cast<MmioWindow*>(user);
  window->core->on_guard_access(window->base + static_cast<uint32_t>(offset), size, true, value);
}

bool hook_bad_memory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                     void* user) {
  return static_cast<EmulatedCore*>(user)->on_bad_memory(
      static_cast<int>(type), static_cast<uint32_t>(address), static_cast<unsigned>(size),
      static_cast<uint32_t>(value));
}

void hook_aligned_access(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<EmulatedCore*>(user)->on_aligned_access(static_cast<uint32_t>(address));
}

void hook_device_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                        void* user) {
  static_cast<EmulatedCore*>(user)->on_device_access(
      type == UC_MEM_WRITE, static_cast<uint32_t>(address), static_cast<unsigned>(size));
}

void hook_stack_write(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user) {
  static_cast<EmulatedCore*>(user)->on_stack_write(static_cast<uint32_t>(address));
}

// The windows live as long as the process's single engine; kept here so the hooks'
// user pointers stay valid.
std::vector<std::unique_ptr<MmioWindow>> g_windows;

}  // namespace

// ---------------------------------------------------------------------------------------
// Set-up.

EmulatedCore::EmulatedCore(vchip::Chip& chip, ElfImage image, CoreConfig config)
    : chip_(chip),
      image_(std::move(image)),
      config_(std::move(config)),
      engine_(std::make_unique<Engine>()) {}

EmulatedCore::~EmulatedCore() {
  engine_.reset();
  g_windows.clear();
  if (ram_ != nullptr) munmap(ram_, config_.ram_size);
  chip_.set_core(nullptr);
}

std::unique_ptr<EmulatedCore> EmulatedCore::create(vchip::Chip& chip, ElfImage image,
                                                   CoreConfig config, bool profile,
                                                   std::string& error) {
  std::unique_ptr<EmulatedCore> core(new EmulatedCore(chip, std::move(image), std::move(config)));
  if (!core->start(profile, error)) return nullptr;
  return core;
}

bool EmulatedCore::start(bool profile, std::string& error) {
  const CoreConfig& c = config_;
  // Flash as programmed: erased bytes read 0xFF, every segment at its load address.
  flash_.assign(c.flash_size, 0xFF);
  for (const LoadSegment& segment : image_.segments()) {
    const uint64_t end = uint64_t{segment.load_address} + segment.bytes.size();
    if (segment.load_address < c.flash_base || end > uint64_t{c.flash_base} + c.flash_size) {
      error = "the image has bytes at " + hex(segment.load_address) + ".." +
              hex(static_cast<uint32_t>(end - 1)) + ", outside the flash (" + hex(c.flash_base) +
              ".." + hex(c.flash_base + c.flash_size - 1) + ")";
      return false;
    }
    std::memcpy(flash_.data() + (segment.load_address - c.flash_base), segment.bytes.data(),
                segment.bytes.size());
  }

  // SRAM anywhere in this process: the chip's DMA models reach it through the memory
  // region's host pointer.  (A fixed place at its chip address collided, now and then,
  // with the randomly placed heap of the host program.)
  void* ram = mmap(nullptr, c.ram_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (ram == MAP_FAILED) {
    error = "cannot allocate the emulated SRAM (" + std::to_string(c.ram_size) + " bytes)";
    return false;
  }
  ram_ = static_cast<uint8_t*>(ram);

  uc_engine* uc = nullptr;
  // Thumb mode without the M-class flag: that flag turns any model into a Cortex-M33.
  if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc) != UC_ERR_OK) {
    error = "the emulator cannot open an Arm core";
    return false;
  }
  engine_->uc = uc;
  const int model = c.cpu == CpuModel::kCortexM7 ? UC_CPU_ARM_CORTEX_M7 : UC_CPU_ARM_CORTEX_M4;
  uc_ctl_set_cpu_model(uc, model);

  auto map_ptr = [&](uint32_t base, uint32_t size, uint32_t prot, void* host) {
    const uc_err err = uc_mem_map_ptr(uc, base, size, prot, host);
    if (err != UC_ERR_OK) error = "cannot map " + hex(base) + ": " + uc_strerror(err);
    return err == UC_ERR_OK;
  };
  if (!map_ptr(c.flash_base, c.flash_size, UC_PROT_READ | UC_PROT_EXEC, flash_.data()))
    return false;
  if (c.flash_alias_at_zero &&
      !map_ptr(0, c.flash_size, UC_PROT_READ | UC_PROT_EXEC, flash_.data()))
    return false;
  int model_read = -1;
  uc_ctl_get_cpu_model(uc, &model_read);
  if (model_read != model) {
    error = "the emulator did not take the " + c.cpu_name + " model (it reports model " +
            std::to_string(model_read) + ")";
    return false;
  }

  // The stack region from the image's symbols; the unused SRAM between static data and
  // the stack (whole pages of it) becomes a guard whose access stops the run.
  const auto sstack = image_.symbol("_sstack"), estack = image_.symbol("_estack");
  const auto ebss = image_.symbol("_ebss");
  uint32_t guard_begin = 0, guard_end = 0;
  if (sstack && estack) {
    stack_bottom_ = *sstack;
    stack_top_ = *estack;
    if (ebss) {
      guard_begin = (*ebss + kPage - 1) & ~(kPage - 1);
      // The page holding the stack's bottom is guarded too (its stack part passes through).
      guard_end = (stack_bottom_ + kPage - 1) & ~(kPage - 1);
      if (guard_begin < c.ram_base || guard_end > c.ram_base + c.ram_size) guard_end = guard_begin;
    }
  }
  const uint32_t ram_end = c.ram_base + c.ram_size;
  if (guard_end > guard_begin) {
    if (guard_begin > c.ram_base &&
        !map_ptr(c.ram_base, guard_begin - c.ram_base, UC_PROT_ALL, ram_))
      return false;
    g_windows.push_back(std::make_unique<MmioWindow>(MmioWindow{this, guard_begin}));
    if (uc_mmio_map(uc, guard_begin, guard_end - guard_begin, hook_guard_read,
                    g_windows.back().get(), hook_guard_write,
                    g_windows.back().get()) != UC_ERR_OK) {
      error = "cannot map the guard below the stack";
      return false;
    }
    if (guard_end < ram_end &&
        !map_ptr(guard_end, ram_end - guard_end, UC_PROT_ALL, ram_ + (guard_end - c.ram_base)))
      return false;
  } else if (!map_ptr(c.ram_base, c.ram_size, UC_PROT_ALL, ram_)) {
    return false;
  }
  chip_.add_memory_region(c.ram_base, ram_end, "SRAM", ram_);

  // Peripherals and the system control space go to the chip's models.
  for (const auto& [base, size] :
       {std::pair{kPeripheralBase, kPeripheralSize}, std::pair{kSystemBase, kSystemSize}}) {
    g_windows.push_back(std::make_unique<MmioWindow>(MmioWindow{this, base}));
    const uc_err err = uc_mmio_map(uc, base, size, hook_mmio_read, g_windows.back().get(),
                                   hook_mmio_write, g_windows.back().get());
    if (err != UC_ERR_OK) {
      error = std::string("cannot map the peripheral space: ") + uc_strerror(err);
      return false;
    }
  }

  uc_hook hook;
  uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook_block), this, 1, 0);
  uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(hook_interrupt), this, 1, 0);
  uc_hook_add(uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(hook_bad_memory), this, 1, 0);
  if (!install_alignment_checks(error)) return false;
  profile_enabled_ = profile;
  if (profile && stack_top_ > stack_bottom_) {
    // Every store into the stack region, for the deepest address each context reaches.
    uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hook_stack_write), this,
                stack_bottom_, uint64_t{stack_top_} - 1);
  }

  // Reset: the stack pointer and the reset handler from the vector table at address 0
  // (the flash's first words), thread mode, privileged, main stack.
  uint32_t initial_sp = 0, reset_vector = 0;
  std::memcpy(&initial_sp, flash_.data(), 4);
  std::memcpy(&reset_vector, flash_.data() + 4, 4);
  if (initial_sp <= c.ram_base || initial_sp > ram_end) {
    error = "the image's initial stack pointer " + hex(initial_sp) + " is outside the SRAM (" +
            hex(c.ram_base) + ".." + hex(ram_end - 1) + "): an image for another chip?";
    return false;
  }
  if ((reset_vector & 1u) == 0) {
    error = "the image's reset vector " + hex(reset_vector) + " has no Thumb bit";
    return false;
  }
  set_reg(UC_ARM_REG_SP, initial_sp);
  set_reg(UC_ARM_REG_CONTROL, 0);
  set_reg(UC_ARM_REG_PRIMASK, 0);
  set_reg(UC_ARM_REG_LR, 0xFFFFFFFFu);
  resume_pc_ = reset_vector | 1u;
  if (c.access_timing) {
    charging_accesses_ = c.access_timing_from.empty();
    if (!charging_accesses_ &&
        !on_function_entry(
            c.access_timing_from, [this] { charging_accesses_ = true; }, error))
      return false;
  }
  core_clocks_ = chip_.now() * c.core_clocks_per_mck;
  scs_ = chip_.find_model<vchip::SystemControlSpace>();
  chip_.set_core(this);
  return true;
}

// ---------------------------------------------------------------------------------------
// Registers and memory.

uint32_t EmulatedCore::reg(int id) const {
  uint32_t value = 0;
  uc_reg_read(engine_->uc, id, &value);
  return value;
}

void EmulatedCore::set_reg(int id, uint32_t value) { uc_reg_write(engine_->uc, id, &value); }

std::optional<uint32_t> EmulatedCore::read_word(uint32_t address) const {
  uint32_t value = 0;
  if (uc_mem_read(engine_->uc, address, &value, 4) != UC_ERR_OK) return std::nullopt;
  return value;
}

bool EmulatedCore::on_function_entry(const std::string& symbol, std::function<void()> action,
                                     std::string& error) {
  const auto address = image_.symbol(symbol);
  if (!address) {
    error = "the image has no function '" + symbol + "'";
    return false;
  }
  // A function's entry starts a block (it is reached by a branch), so the block hook sees
  // it; the emulator's per-instruction hook is not used (with it, 2.0.1 ran the image
  // differently).
  watches_.push_back({*address, std::move(action)});
  return true;
}

bool EmulatedCore::profile_function(const std::string& symbol, std::string& error,
                                    const std::string& returning_to) {
  const auto address = image_.symbol(symbol);
  if (!address) {
    error = "the image has no function '" + symbol + "'";
    return false;
  }
  FunctionFigures figures;
  figures.name = symbol;
  figures.address = *address;
  if (!returning_to.empty()) {
    const auto back = image_.symbol(returning_to);
    if (!back) {
      error = "the image has no symbol '" + returning_to + "'";
      return false;
    }
    figures.only_return = *back & ~1u;
    figures.name += " (returning to " + returning_to + ")";
  }
  functions_.push_back(figures);
  return true;
}

// At every block start while functions are profiled: an entry opens a call (the return
// address is LR), the block at the return address in the same context closes it.
void EmulatedCore::function_block(uint32_t address) {
  for (FunctionFigures& f : functions_) {
    const unsigned context = profile_.current();
    if (f.open && context == f.context && address == f.return_address) {
      const uint64_t count = profile_.figures(context).instructions - f.start;
      f.open = false;
      if (f.only_return != 0 && f.return_address != f.only_return) continue;
      ++f.calls;
      f.total += count;
      f.min = std::min(f.min, count);
      f.max = std::max(f.max, count);
      ++f.counts[count];
    }
    if (!f.open && address == f.address) {
      f.open = true;
      f.context = context;
      f.return_address = reg(UC_ARM_REG_LR) & ~1u;
      f.start = profile_.figures(context).instructions;
    }
  }
}

void EmulatedCore::on_watched_entry(uint32_t address) {
  if (stopped_) return;
  for (const Watch& watch : watches_)
    if (watch.address == address) watch.action();
}

uint32_t EmulatedCore::argument(unsigned index) const {
  static const int kArgs[4] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
  return index < 4 ? reg(kArgs[index]) : 0;
}

std::optional<std::string> EmulatedCore::read_bytes(uint32_t address, uint32_t count) const {
  std::string bytes(count, '\0');
  if (count != 0 && uc_mem_read(engine_->uc, address, bytes.data(), count) != UC_ERR_OK)
    return std::nullopt;
  return bytes;
}

bool EmulatedCore::set_initial_data(const std::string& symbol, const void* bytes, size_t count,
                                    std::string& error) {
  const auto address = image_.symbol(symbol);
  const auto sdata = image_.symbol("_sdata"), edata = image_.symbol("_edata");
  const auto sidata = image_.symbol("_sidata");
  if (!address || !sdata || !edata || !sidata) {
    error = "the image has no initialised variable '" + symbol + "'";
    return false;
  }
  if (*address < *sdata || uint64_t{*address} + count > *edata) {
    error = "'" + symbol + "' is not initialised data of the image";
    return false;
  }
  const uint32_t load = *sidata + (*address - *sdata);
  if (load < config_.flash_base ||
      uint64_t{load} + count > uint64_t{config_.flash_base} + config_.flash_size) {
    error = "the initial value of '" + symbol + "' is not in flash";
    return false;
  }
  std::memcpy(flash_.data() + (load - config_.flash_base), bytes, count);
  return true;
}

uint8_t* EmulatedCore::ram_at(uint32_t address, uint32_t size) const {
  const CoreConfig& c = config_;
  if (address >= c.ram_base && uint64_t{address} + size <= uint64_t{c.ram_base} + c.ram_size)
    return ram_ + (address - c.ram_base);
  return nullptr;
}

const uint8_t* EmulatedCore::host_code(uint32_t address, uint32_t size) const {
  const CoreConfig& c = config_;
  if (address >= c.flash_base && uint64_t{address} + size <= uint64_t{c.flash_base} + c.flash_size)
    return flash_.data() + (address - c.flash_base);
  if (c.flash_alias_at_zero && uint64_t{address} + size <= c.flash_size)
    return flash_.data() + address;
  if (address >= c.ram_base && uint64_t{address} + size <= uint64_t{c.ram_base} + c.ram_size)
    return ram_ + (address - c.ram_base);
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Time.

void EmulatedCore::commit(uint32_t instructions) {
  instructions_ += instructions;
  if (!config_.access_timing)
    core_clocks_ += uint64_t{instructions} * config_.core_clocks_per_instruction;
  if (profile_enabled_) profile_.count(instructions);
}

void EmulatedCore::commit_pending() {
  if (pending_instructions_ == 0) return;
  commit(pending_instructions_);
  pending_instructions_ = 0;
}

// Runs the events that fell due by the time the instructions so far took.
void EmulatedCore::advance_time() {
  const Cycles now = core_clocks_ / config_.core_clocks_per_mck;
  vchip::EventQueue& events = chip_.events();
  try {
    if (events.next_time() <= now) events.run_due(now);
  } catch (const RunStopped& stopped) {
    stop_from_chip(stopped.what());
  }
  events.advance_to(now);
}

bool EmulatedCore::interrupt_due() {
  vchip::Nvic& nvic = chip_.nvic();
  if (nvic.none_pending()) return false;
  return nvic.next_to_take((reg(UC_ARM_REG_PRIMASK) & 1u) != 0) >= 0;
}

// Wait for interrupt: time jumps to the next event until an interrupt is pending and
// enabled (taken or not, as PRIMASK allows), or the run's end comes first.
void EmulatedCore::idle() {
  vchip::EventQueue& events = chip_.events();
  while (!stopped_) {
    if (chip_.nvic().any_pending_enabled()) {
      waiting_for_interrupt_ = false;
      return;
    }
    const Cycles next = std::min(events.next_time(), until_);
    if (next == vchip::kNever) {
      stop("the image waits for an interrupt, but nothing is scheduled that could raise one");
      return;
    }
    try {
      events.run_due(next);
    } catch (const RunStopped& stopped) {
      stop_from_chip(stopped.what());
      return;
    }
    events.advance_to(next);
    const uint64_t clocks = next * config_.core_clocks_per_mck;
    if (clocks > core_clocks_) core_clocks_ = clocks;
    if (chip_.now() >= until_ && !chip_.nvic().any_pending_enabled()) return;
  }
}

// ---------------------------------------------------------------------------------------
// The run.

EmulatedCore::State EmulatedCore::run_until(Cycles until) {
  until_ = until;
  uc_engine* uc = engine_->uc;
  while (!stopped_) {
    if (waiting_for_interrupt_) {
      idle();
      if (stopped_) break;
      if (waiting_for_interrupt_) return State::Paused;
    }
    if (chip_.now() >= until_) return State::Paused;
    if (take_due_exception()) continue;
    if (stopped_) break;
    stop_requested_ = false;
    pending_instructions_ = 0;
    pending_ends_in_wfi_ = false;
    const uc_err err = uc_emu_start(uc, resume_pc_ | 1u, 0xFFFFFFFFull, 0, 0);
    resume_pc_ = reg(UC_ARM_REG_PC);
    if (stopped_) break;
    if (err != UC_ERR_OK) {
      commit_pending();
      if (err == UC_ERR_INSN_INVALID)
        stop("undefined instruction (the chip takes a usage fault here)");
      else
        stop(std::string("the emulator stopped: ") + uc_strerror(err));
      break;
    }
    if (stop_requested_) {
      // The stop took effect before the block at stop_address_ ran (no block that starts
      // inside an IT block asks for one).  Once a code hook exists, the emulator no
      // longer brings its PC up to date when it stops at a block's start (it leaves the
      // last value written, often an earlier block's), so the core resumes from the
      // address it noted.
      resume_pc_ = stop_address_ | 1u;
    } else {
      // The emulator halted by itself: the block that ran last was a WFI's.
      commit_pending();
      if (pending_ends_in_wfi_)
        waiting_for_interrupt_ = true;
      else
        stop("the emulator returned at " + where(resume_pc_) + " without a reason");
    }
    advance_time();
  }
  return State::Stopped;
}

void EmulatedCore::on_block(uint32_t address, uint32_t size) {
  current_block_ = address;
  commit_pending();
  if (stop_requested_ && stop_block_instructions_ != 0) {
    // A stop asked for inside an IT block waits for the block's end: that block ran.
    commit(stop_block_instructions_);
    stop_block_instructions_ = 0;
  }
  if (stopped_) {
    uc_emu_stop(engine_->uc);
    return;
  }
  advance_time();
  if (unchecked_fp_instruction_) {
    // The block before held a floating-point instruction: legal only if CPACR gave the
    // FPU access by then (the enabling store may have been in the same block).
    if (!fpu_enabled_) {
      const uint32_t at = *unchecked_fp_instruction_;
      unchecked_fp_instruction_.reset();
      stop("floating-point instruction at " + where(at) +
           " before CPACR enables the FPU (the chip takes a usage fault here)");
      uc_emu_stop(engine_->uc);
      return;
    }
    unchecked_fp_instruction_.reset();
  }
  BlockCache::Entry& entry = engine_->cache.slot(address);
  if (entry.address != address || entry.size != size) {
    const uint8_t* code = host_code(address, size);
    entry.address = address;
    entry.size = size;
    entry.facts = code != nullptr ? thumb_block_facts(code, size, address) : BlockFacts{};
  }
  const BlockFacts& facts = entry.facts;
  if (facts.endless_loop && endless_loop_in_handler(address)) {
    uc_emu_stop(engine_->uc);
    return;
  }
  if (!watches_.empty()) on_watched_entry(address);
  if (!functions_.empty() && profile_enabled_) function_block(address);
  const bool wfi_before = pending_ends_in_wfi_;
  // A block that starts inside an IT block runs on (the emulator was seen to carry a stop
  // there on to the IT block's end); the next block's start takes the stop, so a stop
  // always leaves the block at stop_address_ unrun.
  if (stopped_ || wfi_before ||
      ((chip_.now() >= until_ || interrupt_due()) && !starts_inside_it_block())) {
    if (wfi_before) waiting_for_interrupt_ = true;
    stop_requested_ = true;
    stop_address_ = address;
    stop_block_instructions_ = facts.instructions;
    pending_ends_in_wfi_ = false;
    uc_emu_stop(engine_->uc);
    return;
  }
  if (!fpu_enabled_ && facts.first_fp_offset >= 0) {
    fpu_enabled_ =
        ((scs_ != nullptr ? scs_->cpacr() : cpacr_written_) & kCpacrFullFpu) == kCpacrFullFpu;
    if (!fpu_enabled_)
      unchecked_fp_instruction_ = address + static_cast<uint32_t>(facts.first_fp_offset);
  }
  pending_instructions_ = facts.instructions;
  pending_ends_in_wfi_ = facts.ends_in_wfi;
}

void EmulatedCore::on_interrupt(uint32_t number) {
  const uint32_t pc = reg(UC_ARM_REG_PC);
  if (number == kExceptionExit && !stopped_) {
    commit_pending();
    exception_return(pc | 1u);
    return;
  }
  if (number == 7 && config_.semihosting && !stopped_ && semihosting_call(pc & ~1u)) return;
  if (!stopped_) {
    commit_pending();
    stop(std::string(interrupt_meaning(number)) + " at " + where(pc & ~1u));
  }
  uc_emu_stop(engine_->uc);
}

// bkpt 0xAB: the operation in r0, its argument in r1; resumes after the bkpt.
bool EmulatedCore::semihosting_call(uint32_t pc) {
  const uint8_t* code = host_code(pc, 2);
  if (code == nullptr || code[0] != 0xAB || code[1] != 0xBE) return false;
  const uint32_t operation = reg(UC_ARM_REG_R0), argument = reg(UC_ARM_REG_R1);
  switch (operation) {
    case 0x03: {  // SYS_WRITEC
      if (auto c = read_bytes(argument, 1)) chip_.cpu_console_write(c->data(), 1);
      break;
    }
    case 0x04: {  // SYS_WRITE0
      std::string text;
      for (uint32_t a = argument; text.size() < 4096; ++a) {
        const auto c = read_bytes(a, 1);
        if (!c || (*c)[0] == '\0') break;
        text += (*c)[0];
      }
      chip_.cpu_console_write(text.data(), text.size());
      break;
    }
    case 0x18:  // SYS_EXIT: ADP_Stopped_ApplicationExit (0x20026) is a clean exit
      commit_pending();
      exited_ = true;
      exit_code_ = argument == 0x20026u ? 0 : 1;
      stop("the image exited through semihosting (code " + std::to_string(exit_code_) + ")");
      uc_emu_stop(engine_->uc);
      return true;
    default: return false;
  }
  set_reg(UC_ARM_REG_R0, 0);
  set_reg(UC_ARM_REG_PC, (pc + 2) | 1u);
  return true;
}

// ---------------------------------------------------------------------------------------
// Exceptions.

void EmulatedCore::take_exception(unsigned exception_number) {
  // The chip's synchronous path belongs to the host build's core; reaching it here means
  // a model advanced time through the chip while this core runs the image.
  chip_.fail("internal: the chip tried to take exception " + std::to_string(exception_number) +
             " synchronously while an emulated core runs the image");
}

bool EmulatedCore::take_due_exception() {
  vchip::Nvic& nvic = chip_.nvic();
  if (nvic.none_pending()) return false;
  const int exception = nvic.next_to_take((reg(UC_ARM_REG_PRIMASK) & 1u) != 0);
  if (exception < 0) return false;
  enter_exception(static_cast<unsigned>(exception), resume_pc_ & ~1u);
  return !stopped_;
}

// Reads the handler's address from the image's own table (through VTOR) and goes there.
bool EmulatedCore::jump_to_vector(unsigned exception) {
  const uint32_t table = scs_ != nullptr ? scs_->vtor() : 0;
  const uint32_t slot = table + 4 * exception;
  std::optional<uint32_t> vector;
  if (const uint8_t* word = host_code(slot, 4)) {
    vector = 0;
    std::memcpy(&*vector, word, 4);
  }
  if (!vector) {
    stop("the vector of " + chip_.exception_name(exception) + " at " + hex(slot) + " (VTOR " +
         hex(table) + ") is not in memory");
    return false;
  }
  if ((*vector & 1u) == 0 || host_code(*vector & ~1u, 2) == nullptr) {
    stop("the vector of " + chip_.exception_name(exception) + " at " + hex(slot) + " holds " +
         hex(*vector) + ", which is no Thumb code address");
    return false;
  }
  resume_pc_ = *vector | 1u;
  return true;
}

void EmulatedCore::enter_exception(unsigned exception, uint32_t return_address) {
  vchip::Nvic& nvic = chip_.nvic();
  const uint32_t control = reg(UC_ARM_REG_CONTROL);
  if (control & kControlSpsel) {
    stop(
        "an exception is due while the image runs on the process stack, which this core "
        "does not model");
    return;
  }
  const bool fp_frame = (control & kControlFpca) != 0;
  const uint32_t frame_size = fp_frame ? 0x68u : 0x20u;
  const uint32_t sp = reg(UC_ARM_REG_SP);
  if (sp & 3u) {
    // The check after the instruction that wrote it has not run yet (an exception came
    // at the block boundary in between).
    stop("unaligned stack pointer: SP = " + hex(sp) + " at the entry to " +
         chip_.exception_name(exception) + " (at " + where(return_address) +
         "; the chip's SP has no bits [1:0])");
    return;
  }
  const uint32_t realign = sp & 4u;
  const uint32_t frame = (sp - frame_size) & ~4u;
  if (stack_top_ > stack_bottom_ && (frame < stack_bottom_ || frame >= stack_top_)) {
    stop("stack overflow: entry to " + chip_.exception_name(exception) + " stacks " +
         std::to_string(frame_size) + " bytes at " + hex(frame) + ", outside the stack region " +
         hex(stack_bottom_) + ".." + hex(stack_top_ - 1) + " (SP " + hex(sp) + ", at " +
         where(return_address) + ")");
    return;
  }
  const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
  uint32_t words[26] = {
      reg(UC_ARM_REG_R0),  reg(UC_ARM_REG_R1),
      reg(UC_ARM_REG_R2),  reg(UC_ARM_REG_R3),
      reg(UC_ARM_REG_R12), reg(UC_ARM_REG_LR),
      return_address,      (xpsr & ~kXpsrAligned) | (realign ? kXpsrAligned : 0u)};
  if (fp_frame) {
    for (int i = 0; i < 16; ++i) words[8 + i] = reg(UC_ARM_REG_S0 + i);
    words[24] = reg(UC_ARM_REG_FPSCR);
    words[25] = 0;
  }
  // Frames go straight into the SRAM's host memory: through the emulator, every store
  // would run its check for code on the page.
  uint8_t* frame_memory = ram_at(frame, frame_size);
  if (frame_memory == nullptr) {
    stop("exception entry cannot stack its frame at " + hex(frame) + ", outside the SRAM");
    return;
  }
  std::memcpy(frame_memory, words, frame_size);
  const bool from_thread = (xpsr & kXpsrIpsr) == 0;
  const uint32_t exc_return = (fp_frame ? 0xFFFFFFE1u : 0xFFFFFFF1u) | (from_thread ? 8u : 0u);
  set_reg(UC_ARM_REG_SP, frame);
  set_reg(UC_ARM_REG_LR, exc_return);
  set_reg(UC_ARM_REG_CONTROL, control & ~kControlFpca);
  const uint32_t new_xpsr = (xpsr & ~(kXpsrIpsr | kXpsrItBits)) | kXpsrThumb | exception;
  set_reg(UC_ARM_REG_XPSR, new_xpsr);
  set_reg(UC_ARM_REG_APSR_NZCV, xpsr & 0xF0000000u);
  if (!jump_to_vector(exception)) return;
  nvic.activate(exception);
  ++exceptions_taken_;
  ++taken_[exception];
  core_clocks_ += uint64_t{chip_.costs().exception_entry_cycles} * config_.core_clocks_per_mck;
  if (profile_enabled_) profile_.enter(exception, instructions_, core_clocks_, frame);
}

void EmulatedCore::exception_return(uint32_t exc_return) {
  vchip::Nvic& nvic = chip_.nvic();
  const unsigned returning = nvic.current_exception();
  const uint32_t low = exc_return & 0xFFu;
  const bool valid =
      (exc_return >> 8) == 0xFFFFFFu && (low == 0xF1 || low == 0xF9 || low == 0xE1 || low == 0xE9);
  if (!valid || returning == 0) {
    stop("invalid exception return " + hex(exc_return) + (returning == 0 ? " in thread mode" : "") +
         " (from " + where(reg(UC_ARM_REG_LR)) + ")");
    uc_emu_stop(engine_->uc);
    return;
  }
  nvic.deactivate(returning);
  if (profile_enabled_) profile_.leave(returning, instructions_);
  advance_time();
  if (stopped_) {
    uc_emu_stop(engine_->uc);
    return;
  }

  // Tail-chaining: a pending exception that beats the context being returned to is
  // entered at once, on the frame already stacked, with the same EXC_RETURN.
  const int next = nvic.next_to_take((reg(UC_ARM_REG_PRIMASK) & 1u) != 0);
  if (next >= 0) {
    const unsigned exception = static_cast<unsigned>(next);
    const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    set_reg(UC_ARM_REG_XPSR, (xpsr & ~(kXpsrIpsr | kXpsrItBits)) | kXpsrThumb | exception);
    set_reg(UC_ARM_REG_APSR_NZCV, xpsr & 0xF0000000u);
    set_reg(UC_ARM_REG_LR, exc_return);
    set_reg(UC_ARM_REG_CONTROL, reg(UC_ARM_REG_CONTROL) & ~kControlFpca);
    if (!jump_to_vector(exception)) {
      uc_emu_stop(engine_->uc);
      return;
    }
    nvic.activate(exception);
    ++exceptions_taken_;
    ++taken_[exception];
    core_clocks_ += uint64_t{chip_.costs().exception_entry_cycles} * config_.core_clocks_per_mck;
    if (profile_enabled_)
      profile_.enter(exception, instructions_, core_clocks_, reg(UC_ARM_REG_SP));
    set_reg(UC_ARM_REG_PC, resume_pc_);
    return;
  }

  // Unstacking.
  const bool fp_frame = (exc_return & 0x10u) == 0;
  const uint32_t frame_size = fp_frame ? 0x68u : 0x20u;
  const uint32_t frame = reg(UC_ARM_REG_SP);
  uint32_t words[26] = {};
  const uint8_t* frame_memory = ram_at(frame, frame_size);
  if (frame_memory != nullptr) std::memcpy(words, frame_memory, frame_size);
  if (frame_memory == nullptr) {
    stop("exception return cannot unstack its frame at " + hex(frame));
    uc_emu_stop(engine_->uc);
    return;
  }
  const uint32_t stacked_xpsr = words[7];
  const unsigned stacked_ipsr = stacked_xpsr & kXpsrIpsr;
  const bool to_thread = (exc_return & 8u) != 0;
  if ((to_thread != (stacked_ipsr == 0)) || stacked_ipsr != nvic.current_exception()) {
    stop("exception return " + hex(exc_return) + " from " + chip_.exception_name(returning) +
         " finds a frame at " + hex(frame) + " that was stacked by " +
         chip_.exception_name(stacked_ipsr) + " (the stack was overwritten)");
    uc_emu_stop(engine_->uc);
    return;
  }
  static const int kFrameRegs[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                    UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (int i = 0; i < 6; ++i) set_reg(kFrameRegs[i], words[i]);
  if (fp_frame) {
    for (int i = 0; i < 16; ++i) set_reg(UC_ARM_REG_S0 + i, words[8 + i]);
    set_reg(UC_ARM_REG_FPSCR, words[24]);
  }
  const uint32_t control = reg(UC_ARM_REG_CONTROL);
  set_reg(UC_ARM_REG_CONTROL, fp_frame ? (control | kControlFpca) : (control & ~kControlFpca));
  set_reg(UC_ARM_REG_SP, frame + frame_size + ((stacked_xpsr & kXpsrAligned) ? 4u : 0u));
  set_reg(UC_ARM_REG_XPSR, (stacked_xpsr & ~kXpsrAligned) | kXpsrThumb);
  set_reg(UC_ARM_REG_APSR_NZCV, stacked_xpsr & 0xF0000000u);
  resume_pc_ = words[6] | 1u;
  set_reg(UC_ARM_REG_PC, resume_pc_);
}

// ---------------------------------------------------------------------------------------
// Memory-mapped peripherals.

void EmulatedCore::charge_access() {
  ++peripheral_accesses_;
  const vchip::CostModel& costs = chip_.costs();
  if (config_.thread_access_quantum && !config_.access_timing) {
    if (chip_.nvic().current_exception() == 0)
      core_clocks_ += costs.thread_access_cycles * config_.core_clocks_per_mck;
    return;
  }
  if (!config_.access_timing || !charging_accesses_) return;
  const vchip::Cycles cost = chip_.nvic().current_exception() != 0 ? costs.handler_access_cycles
                                                                   : costs.thread_access_cycles;
  core_clocks_ += cost * config_.core_clocks_per_mck;
}

uint64_t EmulatedCore::on_mmio_read(uint32_t address, unsigned bytes) {
  if (stopped_) return 0;
  charge_access();
  try {
    advance_time();
    vchip::Peripheral* peripheral = chip_.find(address);
    if (peripheral == nullptr)
      chip_.fail("unmodelled access: read of " + std::to_string(bytes) + " byte(s) from " +
                 hex(address) + ", which no peripheral model claims");
    if (peripheral->clock_id() >= 0 && chip_.pmc() != nullptr &&
        !chip_.pmc()->peripheral_clock_enabled(static_cast<unsigned>(peripheral->clock_id())))
      chip_.fail("read of " + peripheral->name() + " " + hex(address) +
                 " while its peripheral clock (id " + std::to_string(peripheral->clock_id()) +
                 ") is off");
    const uint32_t value = peripheral->read(address - peripheral->base(), bytes);
    if (chip_.costs().skip_idle_polls && chip_.nvic().current_exception() == 0)
      after_thread_read(*peripheral, address, bytes, value);
    return value;
  } catch (const RunStopped& stopped) {
    stop_from_chip(stopped.what());
    uc_emu_stop(engine_->uc);
    return 0;
  }
}

void EmulatedCore::on_mmio_write(uint32_t address, unsigned bytes, uint32_t value) {
  if (stopped_) return;
  charge_access();
  try {
    advance_time();
    vchip::Peripheral* peripheral = chip_.find(address);
    if (peripheral == nullptr)
      chip_.fail("unmodelled access: write of " + std::to_string(bytes) + " byte(s) value " +
                 hex(value) + " to " + hex(address) + ", which no peripheral model claims");
    if (peripheral->clock_id() >= 0 && chip_.pmc() != nullptr &&
        !chip_.pmc()->peripheral_clock_enabled(static_cast<unsigned>(peripheral->clock_id())))
      chip_.fail("write to " + peripheral->name() + " " + hex(address) +
                 " while its peripheral clock (id " + std::to_string(peripheral->clock_id()) +
                 ") is off");
    ++writes_;
    if (address >= kSystemBase) watch_cache_control(address, value, bytes);
    peripheral->write(address - peripheral->base(), value, bytes);
  } catch (const RunStopped& stopped) {
    stop_from_chip(stopped.what());
    uc_emu_stop(engine_->uc);
  }
}

// Idle skipping (opt-in through the chip's CostModel::skip_idle_polls), the chip's rule
// for the host build carried over: a thread-level read that repeats the previous two
// thread-level reads exactly (address, width, value) of a register only events and
// writes change, with nothing in between (no event run, exception, register write,
// console text or PRIMASK change) and the same instructions per pass, is a poll that
// reads the same value until the next event.  The passes whose read would come before
// the next event (or the end of the run) are charged here in one go, instructions and
// time, so the pass that meets the event lands at the same board time.  The premise is
// the firmware's (a pass that counts in memory would see its count lag), hence opt-in.
void EmulatedCore::after_thread_read(const vchip::Peripheral& peripheral, uint32_t address,
                                     unsigned bytes, uint32_t value) {
  LastPoll now;
  now.address = address;
  now.value = value;
  now.bytes = bytes;
  now.stable = peripheral.read_is_stable(address - peripheral.base());
  now.clocks = core_clocks_;
  now.instructions = instructions_;
  now.events = chip_.events().runs();
  now.exceptions = exceptions_taken_;
  now.writes = writes_;
  now.console = chip_.console_text().size();
  now.primask = reg(UC_ARM_REG_PRIMASK) & 1u;
  const LastPoll& last = last_poll_;
  const bool same =
      last.stable && last.address == address && last.bytes == bytes && last.value == value &&
      last.events == now.events && last.exceptions == now.exceptions && last.writes == now.writes &&
      last.console == now.console && last.primask == now.primask && now.clocks > last.clocks;
  if (same) {
    now.pass_clocks = now.clocks - last.clocks;
    now.pass_instructions = now.instructions - last.instructions;
    now.repeats = last.pass_clocks == now.pass_clocks ? last.repeats + 1 : 1;
  }
  last_poll_ = now;
  if (now.repeats < 2) return;
  const uint64_t per_mck = config_.core_clocks_per_mck;
  const Cycles next = std::min(chip_.events().next_time(), until_);
  if (next == vchip::kNever || next * per_mck <= core_clocks_) return;
  // Passes whose read lands before `next`: clocks + k x pass < next.
  const uint64_t passes = (next * per_mck - 1 - core_clocks_) / now.pass_clocks;
  if (passes == 0) return;
  core_clocks_ += passes * now.pass_clocks;
  instructions_ += passes * now.pass_instructions;
  if (profile_enabled_) profile_.count(passes * now.pass_instructions);
  skipped_polls_ += passes;
  last_poll_.clocks = core_clocks_;
  last_poll_.instructions = instructions_;
}

// The M7's instruction cache: the SCS model checks the sequence (ICIALLU before CCR.IC,
// no CCR.DC) and holds the state; the core notes when it came on, and keeps its view of
// CPACR for a chip without an SCS model.
void EmulatedCore::watch_cache_control(uint32_t address, uint32_t value, unsigned bytes) {
  constexpr uint32_t kCcr = 0xE000ED14u, kCpacr = 0xE000ED88u, kCcrIc = 1u << 17;
  if (bytes != 4) return;
  if (address == kCpacr) cpacr_written_ = value;
  if (address == kCcr && (value & kCcrIc) && !icache_on_) {
    icache_on_ = true;
    icache_on_at_instruction_ = instructions_;
  }
  if (address == kCcr && !(value & kCcrIc)) icache_on_ = false;
}

std::string EmulatedCore::summary() const {
  char line[256];
  std::snprintf(line, sizeof line,
                "Emulated %s: %llu instructions, %llu exceptions taken, %llu peripheral accesses",
                config_.cpu_name.c_str(), static_cast<unsigned long long>(instructions_),
                static_cast<unsigned long long>(exceptions_taken_),
                static_cast<unsigned long long>(peripheral_accesses_));
  std::string text = line;
  if (config_.cpu != CpuModel::kCortexM7) return text + "; no caches";
  const bool on = scs_ != nullptr ? scs_->instruction_cache_on() : icache_on_;
  if (!on) return text + "; instruction cache off, data cache off";
  std::snprintf(line, sizeof line,
                "; instruction cache on (invalidated before it was enabled) from instruction %llu "
                "of the run, data cache off",
                static_cast<unsigned long long>(icache_on_at_instruction_));
  return text + line;
}

uint64_t EmulatedCore::on_guard_access(uint32_t address, unsigned bytes, bool is_write,
                                       uint64_t value) {
  if (stopped_) return 0;
  if (address >= stack_bottom_) {
    // The stack's own part of the guarded page.
    uint8_t* memory = ram_at(address, bytes);
    uint64_t data = value;
    if (memory != nullptr) {
      if (is_write)
        std::memcpy(memory, &data, bytes);
      else
        std::memcpy(&data, memory, bytes);
    }
    if (is_write && profile_enabled_) profile_.stack_write(address);
    return is_write ? 0 : data;
  }
  const uint32_t sp = reg(UC_ARM_REG_SP);
  const bool stack = is_write && sp < stack_bottom_ + 0x100 && address + 0x200 >= sp;
  stop(std::string(stack ? "stack overflow: " : "access to unused SRAM: ") +
       (is_write ? "write of " : "read of ") + std::to_string(bytes) + " byte(s) at " +
       hex(address) + ", below the stack region " + hex(stack_bottom_) + ".." +
       hex(stack_top_ - 1) + " (SP " + hex(sp) + ")");
  uc_emu_stop(engine_->uc);
  return 0;
}

bool EmulatedCore::on_bad_memory(int type, uint32_t address, unsigned bytes, uint32_t value) {
  if (stopped_) return false;
  commit_pending();
  std::string what;
  switch (type) {
    case UC_MEM_READ_UNMAPPED: what = "read of " + std::to_string(bytes) + " byte(s) at "; break;
    case UC_MEM_WRITE_UNMAPPED:
      what = "write of " + std::to_string(bytes) + " byte(s) value " + hex(value) + " at ";
      break;
    case UC_MEM_FETCH_UNMAPPED: what = "instruction fetch at "; break;
    case UC_MEM_WRITE_PROT: what = "write into flash at "; break;
    case UC_MEM_FETCH_PROT: what = "instruction fetch from non-executable memory at "; break;
    default: what = "access at "; break;
  }
  const bool nothing_there = type == UC_MEM_READ_UNMAPPED || type == UC_MEM_WRITE_UNMAPPED ||
                             type == UC_MEM_FETCH_UNMAPPED;
  stop("bad address: " + what + hex(address) +
       (nothing_there ? ", where the chip has no memory" : "") +
       " (the chip takes a bus or memory-management fault here)");
  return false;
}

void EmulatedCore::on_stack_write(uint32_t address) { profile_.stack_write(address); }

// ---------------------------------------------------------------------------------------
// Faults the emulator lets pass.

// ARMv7-M faults LDRD/STRD, LDM/STM, LDREX/STREX and the FP register loads and stores at
// an address that is not aligned, whatever CCR.UNALIGN_TRP says; the emulator performs
// them.  The image's code is decoded once (its executable sections between the mapping
// symbols) and each such instruction gets a code hook that checks its base register
// before it runs.  The emulator skips the hook of an instruction whose IT condition
// fails, as the chip performs no access for it.
bool EmulatedCore::install_alignment_checks(std::string& error) {
  alignment_checks_.clear();
  for (const CodeRange& range : image_.thumb_code()) {
    const auto checks = thumb_alignment_checks(
        range.bytes.data(), static_cast<uint32_t>(range.bytes.size()), range.address);
    alignment_checks_.insert(alignment_checks_.end(), checks.begin(), checks.end());
  }
  std::stable_sort(
      alignment_checks_.begin(), alignment_checks_.end(),
      [](const AlignmentCheck& a, const AlignmentCheck& b) { return a.address < b.address; });
  // The emulator walks its whole list of code hooks at every hooked instruction (about
  // 2 ns a hook), so checks close together share one hook over the span between them;
  // the instructions in the span without a check cost a call that finds none.
  // pelorin 2 s: 126 single-instruction hooks cost about 0.6 s, spans over checks up
  // to 32 bytes apart (45 hooks) about 0.35 s.
  constexpr uint32_t gap = 32;
  for (size_t i = 0; i < alignment_checks_.size();) {
    const uint32_t begin = alignment_checks_[i].address;
    uint32_t end = begin;
    while (++i < alignment_checks_.size() && alignment_checks_[i].address - end <= gap)
      end = alignment_checks_[i].address;
    uc_hook hook;
    if (uc_hook_add(engine_->uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(hook_aligned_access),
                    this, begin, end) != UC_ERR_OK) {
      error = "cannot hook the instructions at " + hex(begin) + ".." + hex(end);
      return false;
    }
  }
  // Device memory (opt-in): the emulator splits an unaligned access into aligned parts
  // before the models see it; a memory hook on the device windows sees it whole, first.
  // The hook's existence slows every store and load of the image (measured on pelorin:
  // about a third more wall time), hence not by default.
  if (config_.check_device_alignment) {
    for (const auto& [base, size] :
         {std::pair{kPeripheralBase, kPeripheralSize}, std::pair{kSystemBase, kSystemSize}}) {
      uc_hook hook;
      if (uc_hook_add(engine_->uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void*>(hook_device_access), this, base,
                      uint64_t{base} + size - 1) != UC_ERR_OK) {
        error = "cannot hook the device memory at " + hex(base);
        return false;
      }
    }
  }
  return true;
}

// Runs before the access reaches the models (and before the emulator splits it); the
// split parts that follow find the run stopped and do nothing.
void EmulatedCore::on_device_access(bool is_write, uint32_t address, unsigned bytes) {
  if (stopped_ || bytes < 2 || (address & (bytes - 1u)) == 0) return;
  commit_pending();
  stop("unaligned device access: " + std::string(is_write ? "write" : "read") + " of " +
       std::to_string(bytes) + " bytes at " + hex(address) +
       (config_.cpu == CpuModel::kCortexM7
            ? " (peripheral and system space is device memory: the Cortex-M7 takes a usage "
              "fault, UNALIGNED, here)"
            : " (the Cortex-M4 splits it into aligned bus transfers, which the emulator does "
              "not reproduce)"));
  uc_emu_stop(engine_->uc);
}

void EmulatedCore::on_aligned_access(uint32_t address) {
  if (stopped_) return;
  auto check = std::lower_bound(alignment_checks_.begin(), alignment_checks_.end(), address,
                                [](const AlignmentCheck& c, uint32_t a) { return c.address < a; });
  for (; check != alignment_checks_.end() && check->address == address; ++check) {
    const AlignedAccess& access = check->access;
    // r0..r12 are consecutive in the emulator's numbering, sp and lr are not.
    const int base_register = access.base == 13   ? UC_ARM_REG_SP
                              : access.base == 14 ? UC_ARM_REG_LR
                                                  : UC_ARM_REG_R0 + access.base;
    const uint32_t base = reg(base_register);
    if ((base & (access.alignment - 1u)) == 0) continue;
    commit_pending();
    if (check->stack_pointer) {
      stop("unaligned stack pointer: SP = " + hex(base) + " after the instruction at " +
           where(check->sp_writer) +
           " (the chip's SP has no bits [1:0]: ARMv7-M leaves such a write unpredictable, the "
           "emulator keeps them, so from here the run would not be the chip's)");
    } else {
      const std::string base_name = access.base == 14 ? "lr" : "r" + std::to_string(access.base);
      stop(std::string("unaligned access: ") + access.what + " at " + where(address) + " with " +
           base_name + " = " + hex(base) + ", not " +
           (access.alignment == 4 ? "word" : "halfword") +
           "-aligned (the chip takes a usage fault, UNALIGNED, here whatever CCR.UNALIGN_TRP "
           "says)");
    }
    uc_emu_stop(engine_->uc);
    return;
  }
}

bool EmulatedCore::starts_inside_it_block() const {
  return (reg(UC_ARM_REG_XPSR) & kXpsrItBits) != 0;
}

// A handler that reaches a loop it can never leave never returns: everything of its
// priority and below is blocked for good (an exception without a handler of its own
// ends in the default handler's loop).  The run stops instead of spinning to its end.
bool EmulatedCore::endless_loop_in_handler(uint32_t address) {
  const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
  const unsigned exception = xpsr & kXpsrIpsr;
  // Inside an IT block the branch would be conditional.
  if (exception == 0 || (xpsr & kXpsrItBits) != 0) return false;
  commit_pending();
  const uint32_t table = scs_ != nullptr ? scs_->vtor() : 0;
  std::string vector;
  if (const uint8_t* word = host_code(table + 4 * exception, 4)) {
    uint32_t handler = 0;
    std::memcpy(&handler, word, 4);
    const std::string function = image_.function_at(handler & ~1u);
    vector = "; its vector at " + hex(table + 4 * exception) + " holds " + hex(handler) +
             (function.empty() ? "" : " (" + function + ")");
  }
  stop(chip_.exception_name(exception) + ", exception " + std::to_string(exception) +
       ", is caught in an endless loop at " + where(address) + ": the handler can never return" +
       vector);
  return true;
}

// ---------------------------------------------------------------------------------------
// Stopping and messages.

std::string EmulatedCore::where(uint32_t pc) const {
  pc &= ~1u;
  const std::string function = image_.function_at(pc);
  return "PC " + hex(pc) + (function.empty() ? "" : " (" + function + ")");
}

std::string EmulatedCore::register_dump() const {
  static const struct {
    const char* name;
    int id;
  } kRegs[] = {
      {"r0", UC_ARM_REG_R0},          {"r1", UC_ARM_REG_R1},     {"r2", UC_ARM_REG_R2},
      {"r3", UC_ARM_REG_R3},          {"r4", UC_ARM_REG_R4},     {"r5", UC_ARM_REG_R5},
      {"r6", UC_ARM_REG_R6},          {"r7", UC_ARM_REG_R7},     {"r8", UC_ARM_REG_R8},
      {"r9", UC_ARM_REG_R9},          {"r10", UC_ARM_REG_R10},   {"r11", UC_ARM_REG_R11},
      {"r12", UC_ARM_REG_R12},        {"sp", UC_ARM_REG_SP},     {"lr", UC_ARM_REG_LR},
      {"pc", UC_ARM_REG_PC},          {"xpsr", UC_ARM_REG_XPSR}, {"control", UC_ARM_REG_CONTROL},
      {"primask", UC_ARM_REG_PRIMASK}};
  std::string text = "  registers:";
  int column = 0;
  for (const auto& r : kRegs) {
    char item[32];
    std::snprintf(item, sizeof item, " %s=%08X", r.name, reg(r.id));
    if (column++ % 6 == 0) text += "\n   ";
    text += item;
  }
  const std::string lr_function = image_.function_at(reg(UC_ARM_REG_LR) & ~1u);
  if (!lr_function.empty()) text += "\n    lr is in " + lr_function;
  return text;
}

void EmulatedCore::stop_from_chip(const std::string& message) {
  if (stopped_) return;
  stopped_ = true;
  // The emulator's PC is not brought up to date within a block (nor, with code hooks, at
  // a block's start): the message names the block the core saw start last.
  const uint32_t pc = current_block_ != 0 ? current_block_ : reg(UC_ARM_REG_PC);
  stop_message_ = message + "\n  code: the block at " + where(pc) + "\n" + register_dump();
}

void EmulatedCore::stop(const std::string& what) {
  if (stopped_) return;
  // The chip names the context in its messages, masked or not; PRIMASK lives in the
  // emulated core (masking takes nothing, so it is safe to tell the chip).
  if (reg(UC_ARM_REG_PRIMASK) & 1u) chip_.cpu_set_primask(true);
  try {
    chip_.fail(what);
  } catch (const RunStopped& stopped) {
    stop_from_chip(stopped.what());
  }
}

// ---------------------------------------------------------------------------------------
// Report.

void EmulatedCore::print_profile(std::ostream& out, const std::vector<std::string>& paths) const {
  const double core_hz =
      static_cast<double>(chip_.mck_hz()) * static_cast<double>(config_.core_clocks_per_mck);
  char head[200];
  std::snprintf(head, sizeof head,
                "Profile of %s on the emulated %s: %llu instructions, %llu exceptions taken, "
                "%llu peripheral accesses\n",
                image_.path().c_str(), config_.cpu_name.c_str(),
                static_cast<unsigned long long>(instructions_),
                static_cast<unsigned long long>(exceptions_taken_),
                static_cast<unsigned long long>(peripheral_accesses_));
  out << head;
  profile_.print(
      out,
      [this](unsigned c) {
        std::string name = chip_.exception_name(c);
        return name.substr(0, name.find(" ("));
      },
      stack_top_, core_hz);
  for (const FunctionFigures& f : functions_) {
    char line[256];
    if (f.calls == 0) {
      std::snprintf(line, sizeof line, "%s: not called\n", f.name.c_str());
    } else {
      std::snprintf(line, sizeof line,
                    "%s: %llu calls, instructions per call (first instruction to the first "
                    "after its return) min %llu, mean %.2f, max %llu\n",
                    f.name.c_str(), static_cast<unsigned long long>(f.calls),
                    static_cast<unsigned long long>(f.min),
                    static_cast<double>(f.total) / static_cast<double>(f.calls),
                    static_cast<unsigned long long>(f.max));
    }
    out << line;
    // The paths the calls took, most frequent first.
    std::vector<std::pair<uint64_t, uint64_t>> paths(f.counts.begin(), f.counts.end());
    std::sort(paths.begin(), paths.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    out << "  most frequent:";
    for (size_t k = 0; k < paths.size() && k < 5; ++k)
      out << " " << paths[k].first << " (" << paths[k].second << " calls)";
    out << "\n";
  }
  for (const std::string& path : paths) {
    for (unsigned e = 16; e < CoreProfile::kContexts; ++e) {
      if (chip_.exception_name(e).rfind(path + " (", 0) == 0) profile_.print_path(out, e, path);
    }
  }
}

}  // namespace emucore
