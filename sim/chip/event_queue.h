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
  // Set between runs: a run_due already under way keeps the choice it began with.
  void set_profile(EventProfile* profile) { profile_ = profile; }
  Cycles now() const { return now_; }
  // Schedules (or moves) the event to an absolute time, never earlier than now.
  void schedule_at(Event& event, Cycles when) {
    const Cycles now = now_;
    if (when < now) when = now;
    event.queue_ = this;
    event.when_ = when;
    event.sequence_ = next_sequence_++;
    if (event.heap_index_ != Event::kUnscheduled) [[unlikely]] {
      reschedule(event);
      return;
    }
    if (fits_near(when, now)) [[likely]] {
      near_.insert(when, &event);
      event.heap_index_ = Event::kInNearList;
      if (when < horizon_) horizon_ = when;
    } else {
      heap_insert(event);
    }
  }
  void schedule_in(Event& event, Cycles delay) { schedule_at(event, now_ + delay); }
  // Inline: most cancels find the event already run or never scheduled.
  void cancel(Event& event) {
    if (event.heap_index_ != Event::kUnscheduled) cancel_scheduled(event);
  }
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
    refresh_far();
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
  // The same for a time known not to be before now (the end of an access that runs
  // nothing): a store without the comparison.
  void move_to(Cycles later) { now_ = later; }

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
  // The common scheduling, a new event for the near list, is inline in schedule_at and
  // calls nothing; the rest is out of line, so the callers pay no register saves for it.
  __attribute__((noinline)) void heap_insert(Event& event);
  __attribute__((noinline)) void reschedule(Event& event);
  __attribute__((noinline)) void cancel_scheduled(Event& event);
  void heap_changed() {
    heap_next_ = heap_.empty() ? kNever : heap_.front().when;
    refresh_far();
  }
  void refresh_far() {
    far_ = heap_next_ < bound_ ? heap_next_ : bound_;
    refresh_horizon();
  }
  // What changes most is the near list (every event run from it), so the rest of the
  // horizon is kept as far_.
  void refresh_horizon() {
    const Cycles near = near_.back().when;
    horizon_ = near < far_ ? near : far_;
  }
  void near_remove(Event& event);
  // What run_due takes when the near list's earliest is not earlier than the heap's:
  // the heap's front, or the near event on a tie of times it wins by its sequence.
  // Null when nothing is due by `until`.
  __attribute__((noinline)) Event* take_heap_or_tie(Cycles until);

  // Most events fall due within a PWM period of being scheduled (a DMA beat, the end of
  // a word, a compare, the next period) and run before most of what is scheduled after
  // them.  They wait in a short list sorted latest first, so scheduling one is a short
  // scan from the end (most land within a place or two of it) and taking the earliest a
  // pop_back; an event in it keeps no place (kInNearList), so the scan only copies slots,
  // and the rare move or removal searches for it.  Everything else waits in the heap.  The
  // earliest of both runs first, so the order is the same total order of (time,
  // sequence) whichever container holds an event.  The horizon covers a 25 kHz period
  // (6000 cycles); a longer one or a longer list moved nothing more out of the heap on
  // the motor board.
  static constexpr Cycles kNearHorizon = 8192;
  static constexpr size_t kNearLimit = 16;
  // A near slot holds no sequence: among near events the order of the list is the order
  // of scheduling (an insertion passes every slot of its own time, since it carries the
  // newest sequence), and a tie with the heap's front, which is rare, reads the event's.
  struct NearSlot {
    Cycles when;
    Event* event;
  };
  // The near list in place (no allocation, no capacity check on the hot path).  Its
  // places are slots 1..size(); slot 0 is a kNever sentinel, which back() returns when
  // the list is empty and which ends every insertion's scan (a near event is due before
  // kNever, see fits_near_time).  It keeps a pointer to its last slot, not a count, so the
  // earliest is two loads; the pointer is into the list itself, which is thus not copied.
  class NearList {
   public:
    NearList() { slots_[0] = {kNever, nullptr}; }
    NearList(const NearList&) = delete;
    NearList& operator=(const NearList&) = delete;
    bool empty() const { return back_ == slots_.data(); }
    bool full() const { return back_ == &slots_[kNearLimit]; }
    size_t size() const { return static_cast<size_t>(back_ - slots_.data()); }
    const NearSlot& back() const { return *back_; }
    void pop_back() { --back_; }
    void insert(Cycles when, Event* event) {
      NearSlot* place = ++back_;
      while (place[-1].when <= when) {
        *place = place[-1];
        --place;
      }
      *place = {when, event};
    }
    void remove(const Event* event);
    // The event, already in the list, due at `when` with the newest sequence.
    void move(Event* event, Cycles when);

   private:
    std::array<NearSlot, kNearLimit + 1> slots_{};
    NearSlot* back_ = slots_.data();
  };
  // Due within the horizon and before kNever (the sentinel's time)...
  static bool fits_near_time(Cycles when, Cycles now) {
    return when - now <= kNearHorizon && when != kNever;
  }
  // ... and room in the list.
  bool fits_near(Cycles when, Cycles now) const {
    return fits_near_time(when, now) && !near_.full();
  }

  template <bool kProfiled>
  unsigned run_events(Cycles until);
  void run_profiled(Event& event);

  Cycles now_ = 0;
  uint64_t next_sequence_ = 0;
  EventProfile* profile_ = nullptr;
  uint64_t runs_ = 0;
  NearList near_;
  std::vector<Slot> heap_;
  Cycles heap_next_ = kNever;
  Cycles bound_ = kNever;
  Cycles far_ = kNever;  // the earlier of heap_next_ and bound_
  Cycles horizon_ = kNever;
};

}  // namespace vchip
