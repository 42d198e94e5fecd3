#include "chip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pmc.h"

namespace vchip {

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

Chip::Chip(ChipDescription description)
    : description_(std::move(description)),
      nvic_(description_.interrupt_count, description_.priority_bits) {
  nvic_.set_pending_listener([](void* chip) { static_cast<Chip*>(chip)->refresh_quiet_bound(); },
                             this);
}

Chip::~Chip() {
  if (attached_cpu_port() == this) attach_cpu_port(nullptr);
}

void Chip::map(Peripheral& peripheral) {
  const uint32_t begin = peripheral.base();
  const uint32_t end = begin + peripheral.size();
  if (const Region* model = model_over(begin, end))
    throw std::logic_error(peripheral.name() + " overlaps " + model->peripheral->name());
  for (const MemoryRegion& region : memory_) {
    if (begin < region.end && region.begin < end)
      throw std::logic_error(peripheral.name() + " overlaps memory " + region.name);
  }
  const Region region{begin, end, &peripheral};
  regions_.insert(
      std::upper_bound(regions_.begin(), regions_.end(), region,
                       [](const Region& a, const Region& b) { return a.begin < b.begin; }),
      region);
  last_region_ = nullptr;
  mapped_.push_back(region);
  if (begin < kTableBase || end > kTableBase + kTableSpan) outside_table_.push_back(region);
  mark_decode_slots(mapped_.size() - 1);
  refresh_ready_slots(region);
}

const Chip::Region* Chip::model_over(uint64_t begin, uint64_t end) const {
  for (const Region& region : regions_)
    if (begin < region.end && region.begin < end) return &region;
  return nullptr;
}

// A new model's slots only: a slot wholly its own gets its number in mapping order, one
// it shares or covers in part is decoded by the search.  No other model can own one of
// them wholly (map() refuses overlaps), so the rest of the table stays as it is.
void Chip::mark_decode_slots(size_t index) {
  const bool numbered = index + 1 < kMixedSlot;
  for_each_slot(mapped_[index], [&](size_t k, bool whole) {
    decode_table_[k] = whole && numbered ? static_cast<uint8_t>(index + 1) : kMixedSlot;
  });
}

Peripheral* Chip::find(uint32_t address) const {
  if (address - kTableBase < kTableSpan) {
    const uint8_t slot = decode_table_[(address - kTableBase) >> kSlotShift];
    if (slot == 0) return nullptr;
    if (slot != kMixedSlot) return mapped_[slot - 1].peripheral;
  } else {
    for (const Region& region : outside_table_)
      if (address >= region.begin && address < region.end) return region.peripheral;
    return nullptr;
  }
  if (last_region_ != nullptr && address >= last_region_->begin && address < last_region_->end)
    return last_region_->peripheral;
  auto it = std::upper_bound(regions_.begin(), regions_.end(), address,
                             [](uint32_t a, const Region& r) { return a < r.begin; });
  if (it == regions_.begin()) return nullptr;
  --it;
  if (address >= it->end) return nullptr;
  last_region_ = &*it;
  return it->peripheral;
}

std::string Chip::exception_name(unsigned exception) const {
  static const char* const kCore[16] = {
      "thread",      "Reset_Handler",    "NMI_Handler",    "HardFault_Handler",
      "MemManage",   "BusFault_Handler", "UsageFault",     "exception 7",
      "exception 8", "exception 9",      "exception 10",   "SVC_Handler",
      "DebugMon",    "exception 13",     "PendSV_Handler", "SysTick_Handler"};
  if (exception < 16) return kCore[exception];
  const unsigned irq = exception - 16;
  std::string name = irq < description_.irq_names.size() && !description_.irq_names[irq].empty()
                         ? description_.irq_names[irq]
                         : "interrupt";
  return name + " (IRQ " + std::to_string(irq) + ")";
}

std::string Chip::context_name() const {
  std::string name = exception_name(nvic_.current_exception());
  if (primask_) name += ", interrupts masked";
  return name;
}

void Chip::fail(const std::string& message) const {
  char when[48];
  std::snprintf(when, sizeof when, " [at %.9f s, in ", seconds_from_cycles(now()));
  throw RunStopped(message + when + context_name() + "]");
}

void Chip::set_pause(Cycles at, std::function<void()> hook) {
  pause_at_ = at;
  refresh_quiet_bound();
  pause_hook_ = std::move(hook);
}

// An access is quiet only before the pause and while nothing is pending: both as one
// bound of the queue's horizon, so that the quiet test is one comparison.
void Chip::refresh_quiet_bound() { events_.set_bound(nvic_.none_pending() ? pause_at_ : 0); }

void Chip::take_pending_interrupts_now() {
  for (;;) {
    const int exception = nvic_.next_to_take(primask_);
    if (exception < 0) return;
    if (core_ == nullptr) fail("an interrupt is pending but no core is attached to take it");
    nvic_.activate(static_cast<unsigned>(exception));
    ++exception_count_;
    ++exceptions_taken_[exception];
    // The entry's end is fixed before the events inside it run: they move now() along,
    // and an end taken after them would depend on what else happened to be scheduled.
    const Cycles entry_end = now() + costs_.exception_entry_cycles;
    events_.run_due(entry_end);
    events_.advance_to(entry_end);
    core_->take_exception(static_cast<unsigned>(exception));
    nvic_.deactivate(static_cast<unsigned>(exception));
  }
}

// The messages are built out of line so that the decode of every access stays lean.
void Chip::fail_unclaimed(uint32_t address, unsigned bytes, bool is_write, uint32_t value) const {
  fail(std::string("unmodelled access: ") + (is_write ? "write of " : "read of ") +
       std::to_string(bytes) + " byte(s)" + (is_write ? " value " + hex32(value) : "") +
       (is_write ? " to " : " from ") + hex32(address) + ", which no peripheral model claims");
}

void Chip::fail_clock_off(const Peripheral& peripheral, uint32_t address, bool is_write) const {
  fail(std::string(is_write ? "write to " : "read of ") + peripheral.name() + " " + hex32(address) +
       " while its peripheral clock (id " + std::to_string(peripheral.clock_id()) + ") is off");
}

Peripheral& Chip::decode(uint32_t address, unsigned bytes, bool is_write, uint32_t value) {
  Peripheral* peripheral = find(address);
  if (peripheral == nullptr) [[unlikely]]
    fail_unclaimed(address, bytes, is_write, value);
  if (strict_clocks_ && peripheral->clock_id() >= 0 && pmc_ != nullptr &&
      !pmc_->peripheral_clock_enabled(static_cast<unsigned>(peripheral->clock_id()))) [[unlikely]]
    fail_clock_off(*peripheral, address, is_write);
  return *peripheral;
}

void Chip::rebuild_ready_table() {
  std::fill(ready_table_.begin(), ready_table_.end(), nullptr);
  for (const Region& region : regions_) refresh_ready_slots(region);
}

// The slots wholly the region's own get its model when its clock is on (or it needs no
// clock check), null otherwise.
void Chip::refresh_ready_slots(const Region& region) {
  Peripheral* peripheral = region.peripheral;
  const int clock = peripheral->clock_id();
  const bool ready = !(clock >= 0 && strict_clocks_ && pmc_ != nullptr &&
                       !pmc_->peripheral_clock_enabled(static_cast<unsigned>(clock)));
  for_each_slot(region, [&](size_t k, bool) {
    const uint8_t slot = decode_table_[k];
    const bool own = slot != 0 && slot != kMixedSlot && mapped_[slot - 1].peripheral == peripheral;
    if (own) ready_table_[k] = ready ? peripheral : nullptr;
  });
}

void Chip::peripheral_clocks_changed(uint64_t ids) {
  for (const Region& region : regions_) {
    const int clock = region.peripheral->clock_id();
    if (clock >= 0 && clock < 64 && ((ids >> clock) & 1u) != 0) refresh_ready_slots(region);
  }
}

uint32_t Chip::cpu_read(uint32_t address, unsigned bytes) {
  const Cycles end = access_end();
  Peripheral* peripheral = decode_fast(address);
  if (peripheral == nullptr || !access_is_quiet(end)) [[unlikely]]
    return cpu_read_full(address, bytes);
  ++access_count_;
  events_.move_to(end);
  return peripheral->read(address - peripheral->base(), bytes);
}

uint32_t Chip::cpu_read_full(uint32_t address, unsigned bytes) {
  before_access();
  Peripheral* peripheral = decode_fast(address);
  if (peripheral == nullptr) [[unlikely]]
    peripheral = &decode(address, bytes, false, 0);
  const uint32_t value = peripheral->read(address - peripheral->base(), bytes);
  if (costs_.skip_idle_polls && !in_handler())
    after_thread_read(*peripheral, address, bytes, value);
  return value;
}

// Idle skipping (CostModel::skip_idle_polls, off unless a board or test asks for it).
// The rule: a thread-level read that repeats the previous two thread-level accesses
// exactly (same address and width, same value), of a register whose value only events
// and writes change (Peripheral::read_is_stable), with nothing in between (no event run,
// no exception, no write, no console text, no pause, the same PRIMASK), is taken as a
// poll that reads the same value on every pass until the next event or pause.  Each pass
// costs one thread-level access, and the pass whose access reaches the next event (or
// pause) time is the one that runs it; so the passes before it are charged here in one
// go and the firmware's next pass lands exactly where it would have: an event, and what
// the firmware sees of it, keep their board times.  The premise is the firmware's, and
// the bus cannot check it: code that reads a register three times and then does
// something else (a three-read debounce), or a loop that counts its passes in memory (a
// pass-count timeout), would see its next step later.  So it is an opt-in.
void Chip::after_thread_read(const Peripheral& peripheral, uint32_t address, unsigned bytes,
                             uint32_t value) {
  const Quiet mark = quiet_mark();
  const bool same = last_poll_.stable && last_poll_.address == address &&
                    last_poll_.bytes == bytes && last_poll_.value == value &&
                    last_poll_.mark == mark;
  const unsigned repeats = same ? last_poll_.repeats + 1 : 0;
  last_poll_ = {address, bytes, value, mark, peripheral.read_is_stable(address - peripheral.base()),
                repeats};
  if (repeats < 2) return;
  const Cycles cost = costs_.thread_access_cycles;
  const Cycles next = std::min(events_.next_time(), pause_at_);
  if (cost == 0 || next == kNever || next <= now()) return;
  // Passes whose access would end before `next`: now + k x cost < next.
  const Cycles passes = (next - 1 - now()) / cost;
  if (passes == 0) return;
  events_.advance_to(now() + passes * cost);
  access_count_ += passes;
  skipped_polls_ += passes;
}

void Chip::cpu_write(uint32_t address, uint32_t value, unsigned bytes) {
  const Cycles end = access_end();
  Peripheral* peripheral = decode_fast(address);
  if (peripheral == nullptr || !access_is_quiet(end)) [[unlikely]] {
    cpu_write_full(address, value, bytes);
    return;
  }
  ++access_count_;
  events_.move_to(end);
  ++write_count_;
  peripheral->write(address - peripheral->base(), value, bytes);
  take_pending_interrupts();
}

void Chip::cpu_write_full(uint32_t address, uint32_t value, unsigned bytes) {
  before_access();
  Peripheral* peripheral = decode_fast(address);
  if (peripheral == nullptr) [[unlikely]]
    peripheral = &decode(address, bytes, true, value);
  ++write_count_;
  peripheral->write(address - peripheral->base(), value, bytes);
  // A write may enable or pend an interrupt; it is taken right after the store, before
  // the firmware's next instruction (which may not touch a register at all).
  take_pending_interrupts();
}

void Chip::cpu_set_primask(bool masked) {
  primask_ = masked;
  if (!masked) take_pending_interrupts();
}

void Chip::cpu_wait_for_interrupt() {
  for (;;) {
    if (nvic_.any_pending_enabled()) {
      take_pending_interrupts();
      return;
    }
    const Cycles next = std::min(events_.next_time(), pause_at_);
    if (next == kNever)
      fail("the firmware waits for an interrupt, but nothing is scheduled that could raise one");
    events_.run_due(next);
    events_.advance_to(next);
    check_pause();
  }
}

void Chip::run_until(Cycles until) {
  while (now() < until) {
    take_pending_interrupts();
    const Cycles next = std::min(events_.next_time(), until);
    events_.run_due(next);
    events_.advance_to(next);
  }
  take_pending_interrupts();
}

void Chip::cpu_console_write(const char* text, size_t length) {
  console_.append(text, length);
  if (console_sink_) console_sink_(std::string_view(text, length));
}

// A memory region shares no address with a model (map() refuses the overlap too), so a
// DMA datum found in memory needs no search of the models first.
void Chip::add_memory_region(uint32_t begin, uint32_t end, std::string name, uint8_t* host) {
  if (const Region* model = model_over(begin, end))
    throw std::logic_error("memory " + name + " overlaps " + model->peripheral->name());
  memory_.push_back({begin, end, std::move(name), host});
}

uint8_t* Chip::memory(uint32_t address, uint32_t length, const char* master) const {
  // A DMA channel's data mostly stays in the region of its last datum.
  if (uint8_t* host = in_last_memory(address, length)) return host;
  for (size_t k = 0; k < memory_.size(); ++k) {
    if (!memory_[k].holds(address, length)) continue;
    last_memory_ = k;
    return memory_[k].host_address(address);
  }
  fail(std::string(master) + " addresses " + std::to_string(length) + " byte(s) at " +
       hex32(address) + ", outside the firmware's data memory");
}

uint8_t* Chip::memory_block(uint32_t address, uint64_t length) const {
  for (const MemoryRegion& region : memory_)
    if (region.holds(address, length)) return region.host_address(address);
  return nullptr;
}

uint8_t* Chip::in_last_memory(uint32_t address, uint64_t length) const {
  if (last_memory_ >= memory_.size() || !memory_[last_memory_].holds(address, length))
    return nullptr;
  return memory_[last_memory_].host_address(address);
}

namespace {
bool is_datum_width(unsigned bytes) { return bytes == 1 || bytes == 2 || bytes == 4; }
}  // namespace

// A DMA channel's memory side mostly stays in the region of its last datum: tried first.
uint32_t Chip::master_read(uint32_t address, unsigned bytes, const char* master) {
  if (is_datum_width(bytes)) {
    if (const uint8_t* host = in_last_memory(address, bytes)) return load_datum(host, bytes);
  }
  if (Peripheral* peripheral = find(address))
    return peripheral->dma_read(address - peripheral->base(), bytes);
  if (!is_datum_width(bytes))
    fail(std::string(master) + " reads a datum of " + std::to_string(bytes) + " bytes");
  return load_datum(memory(address, bytes, master), bytes);
}

void Chip::master_write(uint32_t address, uint32_t value, unsigned bytes, const char* master) {
  if (is_datum_width(bytes)) {
    if (uint8_t* host = in_last_memory(address, bytes)) {
      store_datum(host, value, bytes);
      return;
    }
  }
  if (Peripheral* peripheral = find(address)) {
    peripheral->dma_write(address - peripheral->base(), value, bytes);
    return;
  }
  if (!is_datum_width(bytes))
    fail(std::string(master) + " writes a datum of " + std::to_string(bytes) + " bytes");
  store_datum(memory(address, bytes, master), value, bytes);
}

// ---------------------------------------------------------------------------------------
// Peripheral base.

Peripheral::Peripheral(Chip& chip, std::string name, uint32_t base, uint32_t size, int clock_id)
    : chip_(chip), name_(std::move(name)), base_(base), size_(size), clock_id_(clock_id) {}

std::string Peripheral::register_name(uint32_t) const { return ""; }

void Peripheral::unmodelled(uint32_t offset, bool is_write, uint32_t value) const {
  std::string reg = register_name(offset);
  fail(std::string(is_write ? "write of " + hex32(value) + " to " : "read of ") + name_ +
       (reg.empty() ? "" : " " + reg) + " (" + hex32(base_ + offset) + ", offset " + hex32(offset) +
       "): this register or behaviour is not modelled");
}

void Peripheral::fail(const std::string& why) const { chip_.fail(name_ + ": " + why); }

void Peripheral::fail_not_word(uint32_t offset, unsigned bytes, bool is_write) const {
  fail(std::to_string(bytes) + "-byte " + (is_write ? "write to " : "read of ") +
       register_name(offset) + " at offset " + hex32(offset) + "; only word access is modelled");
}

void Peripheral::check_write_protection(bool protection_on, uint32_t offset) const {
  if (protection_on) {
    fail("write to write-protected register " + register_name(offset) + " (offset " +
         hex32(offset) + ") while write protection is on");
  }
}

}  // namespace vchip
