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

// The slot inserted carries the newest sequence, so it runs after every slot of its own
// time: comparing times is enough.
void EventQueue::near_insert(const Slot& slot) {
  size_t place = near_.size();
  near_.push_back(slot);
  while (place > 0 && near_[place - 1].when <= slot.when) {
    near_[place] = near_[place - 1];
    --place;
  }
  near_[place] = slot;
  slot.event->heap_index_ = Event::kInNearList;
  if (slot.when < horizon_) horizon_ = slot.when;
}

// Rare (an event moved or cancelled before it ran): the few slots are searched.
void EventQueue::near_remove(Event& event) {
  size_t place = 0;
  while (near_[place].event != &event) ++place;
  for (size_t next = place + 1; next < near_.size(); ++next) near_[next - 1] = near_[next];
  near_.pop_back();
  event.heap_index_ = Event::kUnscheduled;
  refresh_horizon();
}

void EventQueue::insert(const Slot& slot) {
  if (slot.when - now_ <= kNearHorizon && near_.size() < kNearLimit)
    near_insert(slot);
  else
    heap_insert(slot);
}

void EventQueue::heap_insert(const Slot& slot) {
  heap_.push_back(slot);
  slot.event->heap_index_ = static_cast<int>(heap_.size()) - 1;
  sift_up(slot.event->heap_index_);
  heap_changed();
}

void EventQueue::schedule_at(Event& event, Cycles when) {
  if (when < now_) when = now_;
  event.queue_ = this;
  event.when_ = when;
  event.sequence_ = next_sequence_++;
  const Slot slot{when, event.sequence_, &event};
  if (event.heap_index_ >= 0) {
    // Moved in place: keys are unique (the sequence), so any valid heap runs the events
    // in the same order; this only saves the removal and re-insertion.
    const int index = event.heap_index_;
    heap_[index] = slot;
    sift_up(index);
    if (event.heap_index_ == index) sift_down(index);
    heap_changed();
    return;
  }
  if (event.heap_index_ == Event::kInNearList) near_remove(event);
  insert(slot);
}

void EventQueue::cancel(Event& event) {
  if (event.heap_index_ >= 0) {
    remove_at(event.heap_index_);
    heap_changed();
  } else if (event.heap_index_ == Event::kInNearList) {
    near_remove(event);
  }
}

void EventQueue::run_profiled(Event& event) {
  EventProfile* profile = profile_;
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

unsigned EventQueue::run_due(Cycles until) {
  unsigned count = 0;
  for (;;) {
    Event* event;
    const bool near_first =
        !near_.empty() && (heap_.empty() || earlier(near_.back(), heap_.front()));
    if (near_first) {
      if (near_.back().when > until) break;
      event = near_.back().event;
      near_.pop_back();
      event->heap_index_ = Event::kUnscheduled;
      refresh_horizon();
    } else {
      if (heap_.empty() || heap_.front().when > until) break;
      event = heap_.front().event;
      remove_at(0);
      heap_changed();
    }
    if (event->when_ > now_) now_ = event->when_;
    if (profile_ == nullptr) [[likely]]
      event->action_();
    else
      run_profiled(*event);
    ++count;
    ++runs_;
  }
  return count;
}

}  // namespace vchip
