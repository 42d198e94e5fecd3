// The virtual chip: bus, time, interrupt controller and the peripheral models, seen by
// the firmware through CpuPort.
//
// Every processor access is a preemption point: it costs time (a few cycles in a
// handler, a larger quantum in thread mode so that polling loops move time), runs the
// events that fell due, takes any pending interrupt more urgent than the running context
// (nested, in the calling thread), and only then reaches the peripheral.  An access that
// no model claims, or that a model does not model, stops the run with a message.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cpu_port.h"
#include "event_queue.h"
#include "nvic.h"
#include "peripheral.h"

namespace vchip {

// Thrown on the firmware's side when the run stops; carries the message.
class RunStopped : public std::runtime_error {
 public:
  explicit RunStopped(const std::string& message) : std::runtime_error(message) {}
};

struct ChipDescription {
  std::string name;                    // "SAM E70"
  uint64_t mck_hz = 150000000;         // time base of the run
  unsigned interrupt_count = 74;       // external interrupts
  unsigned priority_bits = 3;          // implemented NVIC priority bits
  std::vector<std::string> irq_names;  // handler name per interrupt, "" if reserved
};

struct CostModel {
  Cycles handler_access_cycles = 4;    // one register access inside a handler
  Cycles thread_access_cycles = 40;    // one register access at thread level
  Cycles exception_entry_cycles = 12;  // stacking and vector fetch
  // A thread-level poll that cannot see a change before the next event is charged in one
  // go (the rule at Chip::after_thread_read; it rests on the firmware really polling).
  bool skip_idle_polls = false;
};

// A DMA datum of 1, 2 or 4 bytes in host memory, copied with a fixed size so that the
// copy is one move.
inline uint32_t load_datum(const uint8_t* from, unsigned bytes) {
  switch (bytes) {
    case 1: return *from;
    case 2: {
      uint16_t half;
      std::memcpy(&half, from, 2);
      return half;
    }
    default: {
      uint32_t word;
      std::memcpy(&word, from, 4);
      return word;
    }
  }
}

inline void store_datum(uint8_t* to, uint32_t value, unsigned bytes) {
  switch (bytes) {
    case 1: *to = static_cast<uint8_t>(value); return;
    case 2: {
      const auto half = static_cast<uint16_t>(value);
      std::memcpy(to, &half, 2);
      return;
    }
    default: std::memcpy(to, &value, 4); return;
  }
}

class SystemControlSpace;
class Pmc;

class Chip : public CpuPort {
 public:
  explicit Chip(ChipDescription description);
  ~Chip() override;

  const ChipDescription& description() const { return description_; }
  EventQueue& events() { return events_; }
  Cycles now() const { return events_.now(); }
  uint64_t mck_hz() const { return description_.mck_hz; }
  // Inline: the parts convert times on most of their steps.
  Cycles cycles_from_seconds(double seconds) const {
    return static_cast<Cycles>(seconds * static_cast<double>(description_.mck_hz) + 0.5);
  }
  double seconds_from_cycles(Cycles cycles) const {
    return static_cast<double>(cycles) / static_cast<double>(description_.mck_hz);
  }
  Nvic& nvic() { return nvic_; }
  CostModel& costs() { return costs_; }

  // Ownership of the models: the chip keeps them alive and maps them on the bus.
  template <typename Model, typename... Args>
  Model& add(Args&&... args) {
    auto model = std::make_unique<Model>(*this, std::forward<Args>(args)...);
    Model& ref = *model;
    map(ref);
    owned_.push_back(std::move(model));
    return ref;
  }
  void map(Peripheral& peripheral);
  Peripheral* find(uint32_t address) const;
  template <typename Model>
  Model* find_model() const {
    for (const auto& peripheral : owned_)
      if (auto* model = dynamic_cast<Model*>(peripheral.get())) return model;
    return nullptr;
  }
  void set_pmc(Pmc* pmc) {
    pmc_ = pmc;
    rebuild_ready_table();
  }
  Pmc* pmc() const { return pmc_; }
  void set_strict_peripheral_clocks(bool strict) {
    strict_clocks_ = strict;
    rebuild_ready_table();
  }
  // Called by the PMC when peripheral clocks turn on or off: bit n of `ids` for id n.
  void peripheral_clocks_changed(uint64_t ids);

  void set_core(ExceptionCore* core) { core_ = core; }
  ExceptionCore* core() const { return core_; }

  // CpuPort.
  uint32_t cpu_read(uint32_t address, unsigned bytes) override;
  void cpu_write(uint32_t address, uint32_t value, unsigned bytes) override;
  void cpu_set_primask(bool masked) override;
  bool cpu_primask() const override { return primask_; }
  void cpu_wait_for_interrupt() override;
  void cpu_console_write(const char* text, size_t length) override;

  // Stops the run: the message names the firmware context.
  [[noreturn]] void fail(const std::string& message) const;
  std::string context_name() const;
  std::string exception_name(unsigned exception) const;
  bool in_handler() const { return nvic_.current_exception() != 0; }

  // Advances time to `until` from outside the firmware (a test driving module functions
  // directly), running events and taking interrupts on the way.
  void run_until(Cycles until);
  void run_for(Cycles duration) { run_until(now() + duration); }

  // Where a threaded run pauses; the hook hands control back to whoever drives the run.
  void set_pause(Cycles at, std::function<void()> hook);
  Cycles pause_at() const { return pause_at_; }

  // Memory the firmware may hand to DMA (its static data).  Accesses outside stop the run.
  // `host` is where the region's first byte lives in this process; null when the memory
  // sits at its chip address (the host build's firmware data).
  void add_memory_region(uint32_t begin, uint32_t end, std::string name, uint8_t* host = nullptr);
  uint8_t* memory(uint32_t address, uint32_t length, const char* master) const;
  // The host address of `length` bytes at `address` when they lie in one memory region,
  // or null, which stops nothing: a DMA model then moves each datum through master_read
  // and master_write, which check it.
  uint8_t* memory_block(uint32_t address, uint64_t length) const;
  // A DMA master's access: peripheral space goes to the model, the rest to memory.
  uint32_t master_read(uint32_t address, unsigned bytes, const char* master);
  void master_write(uint32_t address, uint32_t value, unsigned bytes, const char* master);

  // The firmware's console.
  const std::string& console_text() const { return console_; }
  void set_console_sink(std::function<void(std::string_view)> sink) {
    console_sink_ = std::move(sink);
  }

  // Counters for reports and benchmarks.
  uint64_t access_count() const { return access_count_; }
  // Thread-level polls charged by skipping instead of one access each (in access_count).
  uint64_t skipped_polls() const { return skipped_polls_; }
  uint64_t exception_count() const { return exception_count_; }
  uint64_t exception_count(unsigned exception) const { return exceptions_taken_[exception]; }

 private:
  struct Region {
    uint32_t begin;
    uint32_t end;
    Peripheral* peripheral;
  };
  struct MemoryRegion {
    uint32_t begin;
    uint32_t end;
    std::string name;
    uint8_t* host;
    bool holds(uint32_t address, uint64_t length) const {
      return address >= begin && address < end && length <= end - address;
    }
    uint8_t* host_address(uint32_t address) const {
      return host != nullptr ? host + (address - begin)
                             : reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    }
  };
  // The path of every register access, inline: time moves by the access's cost, the
  // events that fell due run, a pending interrupt is taken (nothing to do when none is
  // pending), and a threaded run pauses once its pause time has come.
  Cycles access_end() const {
    return now() + (in_handler() ? costs_.handler_access_cycles : costs_.thread_access_cycles);
  }
  // An access that ends before the next event and the pause, with nothing pending, only
  // moves time: the common case, which the access functions take without the calls (and
  // the register saves) of the full path.  The horizon is 0 while anything is pending
  // (refresh_quiet_bound).
  bool access_is_quiet(Cycles end) const {
    return end < events_.horizon() && !costs_.skip_idle_polls;
  }
  void refresh_quiet_bound();
  void before_access() {
    ++access_count_;
    const Cycles target = access_end();
    if (events_.next_time() <= target) events_.run_due(target);
    events_.advance_to(target);
    take_pending_interrupts();
    check_pause();
  }
  void take_pending_interrupts() {
    if (!nvic_.none_pending()) take_pending_interrupts_now();
  }
  void take_pending_interrupts_now();
  void check_pause() {
    if (now() >= pause_at_ && pause_hook_) {
      ++pause_count_;
      pause_hook_();
    }
  }
  // The common decode: a slot wholly inside one model whose clock is on, one table load.
  // Null sends the access to decode(), which finds the rest or stops the run with the
  // reason.
  Peripheral* decode_fast(uint32_t address) const {
    const uint32_t offset = address - kTableBase;
    return offset < kTableSpan ? ready_table_[offset >> kSlotShift] : nullptr;
  }
  // The host address of a datum in the region memory() found last, or null.
  uint8_t* in_last_memory(uint32_t address, uint64_t length) const;
  __attribute__((noinline)) uint32_t cpu_read_full(uint32_t address, unsigned bytes);
  __attribute__((noinline)) void cpu_write_full(uint32_t address, uint32_t value, unsigned bytes);
  void after_thread_read(const Peripheral& peripheral, uint32_t address, unsigned bytes,
                         uint32_t value);
  // What would show that something happened between two polls.
  struct Quiet {
    uint64_t events, exceptions, writes, pauses;
    size_t console;
    bool primask;
    bool operator==(const Quiet&) const = default;
  };
  Quiet quiet_mark() const {
    return {events_.runs(), exception_count_, write_count_,
            pause_count_,   console_.size(),  primask_};
  }
  Peripheral& decode(uint32_t address, unsigned bytes, bool is_write, uint32_t value);
  [[noreturn]] __attribute__((noinline, cold)) void fail_unclaimed(uint32_t address, unsigned bytes,
                                                                   bool is_write,
                                                                   uint32_t value) const;
  [[noreturn]] __attribute__((noinline, cold)) void fail_clock_off(const Peripheral& peripheral,
                                                                   uint32_t address,
                                                                   bool is_write) const;

  ChipDescription description_;
  EventQueue events_;
  Nvic nvic_;
  CostModel costs_;
  std::vector<std::unique_ptr<Peripheral>> owned_;
  void mark_decode_slots(size_t index);
  // The model whose addresses meet [begin, end), or null.
  const Region* model_over(uint64_t begin, uint64_t end) const;
  // Calls f(slot, whole) for each decode slot the region touches inside the table.
  template <typename F>
  void for_each_slot(const Region& region, F f) const {
    const uint64_t begin = std::max<uint64_t>(region.begin, kTableBase);
    const uint64_t end = std::min<uint64_t>(region.end, uint64_t{kTableBase} + kTableSpan);
    for (uint64_t slot_begin = begin & ~uint64_t{(1u << kSlotShift) - 1}; slot_begin < end;
         slot_begin += 1u << kSlotShift) {
      const bool whole =
          region.begin <= slot_begin && slot_begin + (1u << kSlotShift) <= region.end;
      f(static_cast<size_t>((slot_begin - kTableBase) >> kSlotShift), whole);
    }
  }

  std::vector<Region> regions_;  // sorted by address, for the search
  std::vector<Region> mapped_;   // in mapping order: the decode table's numbers
  mutable const Region* last_region_ = nullptr;
  // Direct-mapped decode of the peripheral space 0x40000000..0x400FFFFF in 64-byte slots
  // (the smallest window, a timer channel, is 64 bytes): 0 no model, n mapped_[n - 1],
  // kMixedSlot a slot shared or partly covered, decoded by the search.
  static constexpr uint32_t kTableBase = 0x40000000u;
  static constexpr uint32_t kTableSpan = 0x00100000u;
  static constexpr unsigned kSlotShift = 6;
  static constexpr uint8_t kMixedSlot = 0xFF;
  std::vector<uint8_t> decode_table_ = std::vector<uint8_t>(kTableSpan >> kSlotShift, 0);
  // The decode table with the clock check done: per slot, the model when the slot is
  // wholly its own and the access needs no clock check or its clock is on, else null.
  // Rebuilt when a model is mapped and when a peripheral clock changes (rare).
  std::vector<Peripheral*> ready_table_ =
      std::vector<Peripheral*>(kTableSpan >> kSlotShift, nullptr);
  void rebuild_ready_table();
  void refresh_ready_slots(const Region& region);
  // The few regions not wholly inside that space (the system control space), scanned
  // before memory addresses fall through as unclaimed.
  std::vector<Region> outside_table_;
  std::vector<MemoryRegion> memory_;
  mutable size_t last_memory_ = 0;  // the region memory() found last
  Pmc* pmc_ = nullptr;
  bool strict_clocks_ = true;
  ExceptionCore* core_ = nullptr;
  bool primask_ = false;
  Cycles pause_at_ = kNever;
  std::function<void()> pause_hook_;
  std::string console_;
  std::function<void(std::string_view)> console_sink_;
  uint64_t access_count_ = 0;
  uint64_t write_count_ = 0;
  uint64_t pause_count_ = 0;
  uint64_t skipped_polls_ = 0;
  // The last thread-level read of a stable register, for idle skipping.
  struct LastPoll {
    uint32_t address = 0;
    unsigned bytes = 0;
    uint32_t value = 0;
    Quiet mark{};
    bool stable = false;
    unsigned repeats = 0;
  } last_poll_;
  uint64_t exception_count_ = 0;
  std::array<uint64_t, Nvic::kMaxExceptions> exceptions_taken_{};
};

std::string hex32(uint32_t value);

}  // namespace vchip
