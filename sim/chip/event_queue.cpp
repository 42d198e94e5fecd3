#include "event_queue.h"

#include <algorithm>
#include <chrono>

namespace vchip {

Event::~Event() {
  if (queue_ != nullptr && scheduled()) queue_->cancel(*this);
}

void EventQueue::place(int index, const Slot& slot) {
  heap_[index] = slot;
  slot.event->heap_index_ = index;
}

// A four-way heap: half the depth of a binary one for the few dozen pending events, and
// the children of a node share a cache line or two.
constexpr int kArity = 4;

void EventQueue::sift_up(int index) {
  const Slot moving = heap_[index];
  while (index > 0) {
    int parent = (index - 1) / kArity;
    if (!earlier(moving, heap_[parent])) break;
    place(index, heap_[parent]);
    index = parent;
  }
  place(index, moving);
}

void EventQueue::sift_down(int index) {
  const Slot moving = heap_[index];
  const int count = static_cast<int>(heap_.size());
  for (;;) {
    const int first = kArity * index + 1;
    if (first >= count) break;
    int child = first;
    const int last = std::min(first + kArity, count);
    for (int other = first + 1; other < last; ++other)
      if (earlier(heap_[other], heap_[child])) child = other;
    if (!earlier(heap_[child], moving)) break;
    place(index, heap_[child]);
    index = child;
  }
  place(index, moving);
}

void EventQueue::remove_at(int index) {
  Event* removed = heap_[index].event;
  const Slot last = heap_.back();
  heap_.pop_back();
  removed->heap_index_ = Event::kUnscheduled;
  if (last.event != removed) {
    place(index, last);
    sift_down(index);
    // Only an element that did not move down can belong further up.
    if (last.event->heap_index_ == index) sift_up(index);
  }
}

// Rare (an event cancelled before it ran, or moved beyond the near horizon): the few slots
// are searched.
void EventQueue::NearList::remove(const Event* event) {
  NearSlot* place = back_;
  while (place->event != event) --place;
  for (; place < back_; ++place) *place = place[1];
  --back_;
}

// In place (an event moved before it ran, within the near horizon): the slots between the
// old place and the new one move by one.
void EventQueue::NearList::move(Event* event, Cycles when) {
  NearSlot* place = back_;
  while (place->event != event) --place;
  if (when >= place->when) {
    // Later: toward the front, past every slot of its time or earlier (the sentinel stops it).
    while (place[-1].when <= when) {
      *place = place[-1];
      --place;
    }
  } else {
    // Earlier: toward the back, past every slot of a later time.
    while (place < back_ && place[1].when > when) {
      *place = place[1];
      ++place;
    }
  }
  *place = {when, event};
}

void EventQueue::near_remove(Event& event) {
  near_.remove(&event);
  event.heap_index_ = Event::kUnscheduled;
  refresh_horizon();
}

void EventQueue::heap_insert(Event& event) {
  heap_.push_back({event.when_, event.sequence_, &event});
  event.heap_index_ = static_cast<int>(heap_.size()) - 1;
  sift_up(event.heap_index_);
  heap_changed();
}

// The event already waits, with its new time and sequence set.
void EventQueue::reschedule(Event& event) {
  if (event.heap_index_ >= 0) {
    // Moved in place: keys are unique (the sequence), so any valid heap runs the events
    // in the same order; this only saves the removal and re-insertion.
    const int index = event.heap_index_;
    heap_[index] = {event.when_, event.sequence_, &event};
    sift_up(index);
    if (event.heap_index_ == index) sift_down(index);
    heap_changed();
    return;
  }
  // From the near list: moved within it while it stays within the near horizon, else to
  // the heap.
  const Cycles when = event.when_;
  if (fits_near_time(when, now_)) {
    near_.move(&event, when);
    refresh_horizon();
  } else {
    near_remove(event);
    heap_insert(event);
  }
}

void EventQueue::cancel_scheduled(Event& event) {
  if (event.heap_index_ >= 0) {
    remove_at(event.heap_index_);
    heap_changed();
  } else {
    near_remove(event);
  }
}

void EventQueue::run_profiled(Event& event) {
  EventProfile* profile = profile_;
  if (profile == nullptr) {  // taken away by an event of this run
    event.action_();
    return;
  }
  profile_ = nullptr;  // events run from inside an event count as the outer one's time
  const auto start = std::chrono::steady_clock::now();
  event.action_();
  const auto end = std::chrono::steady_clock::now();
  profile_ = profile;
  EventProfile::Entry& entry = profile->by_event[&event];
  if (entry.runs == 0) entry.name = event.name_;
  ++entry.runs;
  entry.seconds += std::chrono::duration<double>(end - start).count();
}

Event* EventQueue::take_heap_or_tie(Cycles until) {
  if (heap_.empty() || heap_next_ > until) return nullptr;
  const Slot& front = heap_.front();
  if (!near_.empty() && near_.back().when == front.when &&
      near_.back().event->sequence_ < front.sequence) {
    Event* event = near_.back().event;
    near_.pop_back();
    event->heap_index_ = Event::kUnscheduled;
    refresh_horizon();
    return event;
  }
  Event* event = front.event;
  remove_at(0);
  heap_changed();
  return event;
}

// The profile is set only between runs (by a benchmark), so it is tested once per call.
unsigned EventQueue::run_due(Cycles until) {
  if (profile_ != nullptr) [[unlikely]]
    return run_events<true>(until);
  return run_events<false>(until);
}

template <bool kProfiled>
unsigned EventQueue::run_events(Cycles until) {
  unsigned count = 0;
  for (;;) {
    // The near list's earliest (kNever when it is empty) against the heap's.
    const NearSlot& near = near_.back();
    Cycles when = near.when;
    Event* event;
    if (when < heap_next_) [[likely]] {
      if (when > until) break;
      event = near.event;
      near_.pop_back();
      event->heap_index_ = Event::kUnscheduled;
    } else {
      event = take_heap_or_tie(until);
      if (event == nullptr) break;
      when = event->when_;
    }
    if (when > now_) now_ = when;
    if constexpr (kProfiled)
      run_profiled(*event);
    else
      event->action_();
    ++count;
    ++runs_;
  }
  // The horizon is only read by processor accesses, which no event makes: left at the
  // time of an event already taken while they run (so nothing scheduled lowers it), it is
  // worked out once they are done.
  refresh_horizon();
  return count;
}

}  // namespace vchip
