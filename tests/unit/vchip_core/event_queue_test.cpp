// The event queue against a plain model of its contract: events run in the order of
// their time, ties in the order they were (re)scheduled, whatever mix of near and far,
// moved, cancelled and self-rescheduling events a run makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "event_queue.h"

namespace {

using vchip::Cycles;
using vchip::Event;
using vchip::EventQueue;

// The reference: every pending event with its key, the earliest key run first.
struct Pending {
  Cycles when;
  uint64_t sequence;
  int id;
};

struct Mix {
  const char* name;
  Cycles max_delay;  // delays drawn from 0..max_delay
  int events;
  int operations;
};

void PrintTo(const Mix& mix, std::ostream* out) { *out << mix.name; }

class EventOrder : public ::testing::TestWithParam<Mix> {};

// The reference's earliest pending event.
std::vector<Pending>::iterator earliest(std::vector<Pending>& pending) {
  return std::min_element(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    return a.when != b.when ? a.when < b.when : a.sequence < b.sequence;
  });
}

TEST_P(EventOrder, RunsInTimeThenSchedulingOrderAsAPlainSortWould) {
  const Mix mix = GetParam();
  std::mt19937_64 random(12345);
  EventQueue queue;
  std::vector<Pending> reference;
  uint64_t sequence = 0;
  uint64_t runs = 0;
  std::vector<std::unique_ptr<Event>> events;
  auto delay = [&] { return std::uniform_int_distribution<Cycles>(0, mix.max_delay)(random); };
  auto forget = [&](int id) {
    std::erase_if(reference, [id](const Pending& p) { return p.id == id; });
  };
  auto schedule = [&](int id, Cycles when) {
    forget(id);
    reference.push_back({std::max(when, queue.now()), sequence++, id});
    queue.schedule_at(*events[id], when);
  };
  for (int id = 0; id < mix.events; ++id) {
    events.push_back(std::make_unique<Event>("e", [&, id] {
      // The event that runs is the reference's earliest, at its time.
      auto first = earliest(reference);
      ASSERT_NE(first, reference.end());
      ASSERT_EQ(first->id, id) << "run " << runs;
      ASSERT_EQ(first->when, queue.now());
      reference.erase(first);
      ++runs;
      // A third of the events reschedule themselves from their action, as periodic
      // models do.
      if (id % 3 == 0) schedule(id, queue.now() + delay());
    }));
  }
  for (int op = 0; op < mix.operations && !HasFatalFailure(); ++op) {
    const int id = static_cast<int>(random() % mix.events);
    switch (random() % 4) {
      case 0:
      case 1: schedule(id, queue.now() + delay()); break;  // new, or moved
      case 2:
        forget(id);
        queue.cancel(*events[id]);
        EXPECT_FALSE(events[id]->scheduled());
        break;
      case 3: {
        const Cycles until = queue.now() + delay();
        queue.run_due(until);
        queue.advance_to(until);
        auto first = earliest(reference);
        if (first != reference.end()) {
          ASSERT_GT(first->when, until) << "left a due event";
        }
        break;
      }
    }
    ASSERT_EQ(queue.pending(), reference.size()) << "after operation " << op;
    auto first = earliest(reference);
    ASSERT_EQ(queue.next_time(), first == reference.end() ? vchip::kNever : first->when);
  }
  EXPECT_GT(runs, static_cast<uint64_t>(mix.operations / 8));
}

// Delays within a few hundred cycles stay in the short near list, longer ones go to the
// heap; the mixes cover each alone, both together, and more near events than the list
// holds.
const Mix kMixes[] = {
    {"NearOnly", 300, 6, 4000},     {"FarOnly", 100000, 40, 4000}, {"NearAndFar", 3000, 30, 8000},
    {"CrowdedNear", 200, 40, 8000}, {"ManyTies", 2, 20, 4000},
};

INSTANTIATE_TEST_SUITE_P(Mixes, EventOrder, ::testing::ValuesIn(kMixes),
                         [](const ::testing::TestParamInfo<Mix>& info) {
                           return std::string(info.param.name);
                         });

// At the end of the count: an event due at kNever, even within the near horizon of now,
// waits in the heap, since the near list's scan stops at its kNever sentinel.
TEST(EventQueueEnd, EventsDueInTheLastCyclesRunInTimeThenSchedulingOrder) {
  EventQueue queue;
  queue.advance_to(vchip::kNever - 100);
  const Cycles times[] = {vchip::kNever, vchip::kNever - 50, vchip::kNever, vchip::kNever - 50,
                          vchip::kNever - 100};
  std::vector<int> order;
  std::vector<std::unique_ptr<Event>> events;
  for (int id = 0; id < 5; ++id) {
    events.push_back(std::make_unique<Event>("e", [&order, id] { order.push_back(id); }));
    queue.schedule_at(*events.back(), times[id]);
  }
  EXPECT_EQ(queue.next_time(), vchip::kNever - 100);
  queue.run_due(vchip::kNever);
  EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 0, 2}));
  EXPECT_EQ(queue.pending(), 0u);
  EXPECT_EQ(queue.now(), vchip::kNever);
}

}  // namespace
