// Simulated time, counted in master-clock (MCK) cycles, and the queue of things that
// happen later (timer compares, PWM periods, the end of a character or DMA transfer).
//
// Events are owned by the models that schedule them and are rescheduled in place, so the
// hot path allocates nothing.  Ties are broken by the order of scheduling, which keeps a
// run deterministic.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace vchip {

using Cycles = uint64_t;
constexpr Cycles kNever = std::numeric_limits<Cycles>::max();

class EventQueue;

class Event {
 public:
  Event(std::string name, std::function<void()> action)
      : name_(std::move(name)), action_(std::move(action)) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  bool scheduled() const { return heap_index_ != kUnscheduled; }
  Cycles when() const { return when_; }
  const std::string& name() const { return name_; }

 private:
  friend class EventQueue;
  std::string name_;
  std::function<void()> action_;
  Cycles when_ = kNever;
  uint64_t sequence_ = 0;
  // Where the event waits: kUnscheduled, kInNearList, or its index in the heap (>= 0).
  static constexpr int kUnscheduled = -1;
  static constexpr int kInNearList = -2;
  int heap_index_ = kUnscheduled;
  EventQueue* queue_ = nullptr;
};

// Wall time spent in each event's action, for a benchmark's summary of where the time
// goes.  Only an instrumented run sets one: reading the clock around every event costs
// about as much as a short event itself.
struct EventProfile {
  struct Entry {
    std::string name;  // kept here: the event may be gone when the profile is read
    uint64_t runs = 0;
    double seconds = 0;
  };
  std::unordered_map<const Event*, Entry> by_event;
};

class EventQueue {
 public:
  void set_profile(EventProfile* profile) { profile_ = profile; }
  Cycles now() const { return now_; }
  // Schedules (or moves) the event to an absolute time, never earlier than now.
  void schedule_at(Event& event, Cycles when);
  void schedule_in(Event& event, Cycles delay) { schedule_at(event, now_ + delay); }
  void cancel(Event& event);
  // Asked at every register access: two loads and no test of emptiness (an empty near
  // list shows its kNever sentinel; the heap's earliest time is kept by its operations).
  Cycles next_time() const {
    const Cycles near = near_.back().when;
    return near < heap_next_ ? near : heap_next_;
  }
  // The earlier of next_time() and a bound the owner sets (the chip's pause), kept up to
  // date by every change of the queue: what an access that runs nothing compares with.
  Cycles horizon() const { return horizon_; }
  void set_bound(Cycles bound) {
    bound_ = bound;
    refresh_horizon();
  }
  size_t pending() const { return near_.size() + heap_.size(); }
  // Events run since the queue was made.
  uint64_t runs() const { return runs_; }
  // Runs every event due at or before `until`, in time order, moving now along.
  // Returns the number of events run.
  unsigned run_due(Cycles until);
  // Moves time forward without running anything (the caller has run what was due).
  void advance_to(Cycles when) {
    if (when > now_) now_ = when;
  }

 private:
  // The heap keeps each event's key next to its pointer, so sifting compares without
  // touching the events themselves.
  struct Slot {
    Cycles when;
    uint64_t sequence;
    Event* event;
  };
  static bool earlier(const Slot& a, const Slot& b) {
    return a.when != b.when ? a.when < b.when : a.sequence < b.sequence;
  }
  void sift_up(int index);
  void sift_down(int index);
  void place(int index, const Slot& slot);
  void remove_at(int index);
  void insert(const Slot& slot);
  // Out of line: the near list's insertion, the common case, needs no register saves.
  __attribute__((noinline)) void heap_insert(const Slot& slot);
  void heap_changed() {
    heap_next_ = heap_.empty() ? kNever : heap_.front().when;
    refresh_horizon();
  }
  void refresh_horizon() {
    const Cycles next = next_time();
    horizon_ = next < bound_ ? next : bound_;
  }
  void near_insert(const Slot& slot);
  void near_remove(Event& event);

  // Most events fall due within a PWM period of being scheduled (a DMA beat, the end of
  // a word, a compare, the next period) and run before most of what is scheduled after
  // them.  They wait in a short list sorted latest first, so scheduling one is a short
  // scan from the end and taking the earliest a pop_back; an event in it keeps no place
  // (kInNearList), so the scan only copies slots, and the rare removal searches for it.
  // Everything else waits in the heap.  The earliest of both runs first, so the order is
  // the same total order of (time, sequence) whichever container holds an event.  The
  // horizon covers a 25 kHz period (6000 cycles); a longer one or a longer list moved
  // nothing more out of the heap on the motor board.
  static constexpr Cycles kNearHorizon = 8192;
  static constexpr size_t kNearLimit = 16;
  // The near list in place (no allocation, no capacity check on the hot path).  Its
  // places 0.. are slots 1..; slot 0 is a kNever sentinel, which back() returns when the
  // list is empty.
  class NearList {
   public:
    NearList() { slots_[0].when = kNever; }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    const Slot& back() const { return slots_[count_]; }
    Slot& operator[](size_t place) { return slots_[place + 1]; }
    void push_back(const Slot& slot) { slots_[++count_] = slot; }
    void pop_back() { --count_; }

   private:
    std::array<Slot, kNearLimit + 1> slots_{};
    size_t count_ = 0;
  };

  void run_profiled(Event& event);

  Cycles now_ = 0;
  uint64_t next_sequence_ = 0;
  EventProfile* profile_ = nullptr;
  uint64_t runs_ = 0;
  NearList near_;
  std::vector<Slot> heap_;
  Cycles heap_next_ = kNever;
  Cycles bound_ = kNever;
  Cycles horizon_ = kNever;
};

}  // namespace vchip
