#include "event_queue.h"

namespace vchip {

Event::~Event() {
  if (queue_ != nullptr && scheduled()) queue_->cancel(*this);
}

void EventQueue::place(int index, Event* event) {
  heap_[index] = event;
  event->heap_index_ = index;
}

void EventQueue::sift_up(int index) {
  Event* moving = heap_[index];
  while (index > 0) {
    int parent = (index - 1) / 2;
    if (!earlier(moving, heap_[parent])) break;
    place(index, heap_[parent]);
    index = parent;
  }
  place(index, moving);
}

void EventQueue::sift_down(int index) {
  Event* moving = heap_[index];
  const int count = static_cast<int>(heap_.size());
  for (;;) {
    int child = 2 * index + 1;
    if (child >= count) break;
    if (child + 1 < count && earlier(heap_[child + 1], heap_[child])) ++child;
    if (!earlier(heap_[child], moving)) break;
    place(index, heap_[child]);
    index = child;
  }
  place(index, moving);
}

void EventQueue::remove_at(int index) {
  Event* removed = heap_[index];
  Event* last = heap_.back();
  heap_.pop_back();
  removed->heap_index_ = -1;
  if (last != removed) {
    place(index, last);
    sift_down(index);
    sift_up(last->heap_index_);
  }
}

void EventQueue::schedule_at(Event& event, Cycles when) {
  if (when < now_) when = now_;
  if (event.scheduled()) remove_at(event.heap_index_);
  event.queue_ = this;
  event.when_ = when;
  event.sequence_ = next_sequence_++;
  heap_.push_back(&event);
  event.heap_index_ = static_cast<int>(heap_.size()) - 1;
  sift_up(event.heap_index_);
}

void EventQueue::cancel(Event& event) {
  if (event.scheduled()) remove_at(event.heap_index_);
}

unsigned EventQueue::run_due(Cycles until) {
  unsigned count = 0;
  while (!heap_.empty() && heap_.front()->when_ <= until) {
    Event* event = heap_.front();
    remove_at(0);
    if (event->when_ > now_) now_ = event->when_;
    event->action_();
    ++count;
  }
  return count;
}

}  // namespace vchip
