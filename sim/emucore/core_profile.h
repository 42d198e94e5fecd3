// Figures an emulated run collects per exception handler: invocations, instructions per
// invocation (exclusive of the handlers that preempted it, inclusive of everything it
// calls), and the deepest stack address written in each context.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace emucore {

struct HandlerFigures {
  uint64_t invocations = 0;
  uint64_t exclusive_min = std::numeric_limits<uint64_t>::max();
  uint64_t exclusive_max = 0;
  uint64_t exclusive_total = 0;
  uint64_t inclusive_max = 0;  // with nested handlers, entry to return
  uint64_t instructions = 0;   // every instruction run in this context
  uint32_t deepest_stack = std::numeric_limits<uint32_t>::max();  // lowest address written
  uint64_t first_entry = 0;  // core clock of the first and last entries, for the period
  uint64_t last_entry = 0;
};

class CoreProfile {
 public:
  static constexpr unsigned kContexts = 16 + 96;  // 0 is thread mode

  // Bookkeeping, called by the core.
  void enter(unsigned exception, uint64_t instructions_so_far, uint64_t core_clock,
             uint32_t frame_address);
  void leave(unsigned exception, uint64_t instructions_so_far);
  void count(uint64_t instructions) {
    if (!activations_.empty()) activations_.back().exclusive += instructions;
    figures_[current()].instructions += instructions;
  }
  void stack_write(uint32_t address) {
    uint32_t& deepest = figures_[current()].deepest_stack;
    if (address < deepest) deepest = address;
  }
  unsigned current() const { return activations_.empty() ? 0 : activations_.back().exception; }

  const HandlerFigures& figures(unsigned context) const { return figures_[context]; }

  // The report: one line per context that ran.  `name` gives a context's name, `stack_top`
  // is where the stack starts (for the depth in bytes), `core_hz` the core clock.
  void print(std::ostream& out, const std::function<std::string(unsigned)>& name,
             uint32_t stack_top, double core_hz) const;
  // The path of one handler against the interval between its invocations.
  void print_path(std::ostream& out, unsigned exception, const std::string& name) const;

 private:
  struct Activation {
    unsigned exception;
    uint64_t exclusive;
    uint64_t start;
  };
  std::array<HandlerFigures, kContexts> figures_{};
  std::vector<Activation> activations_;
};

}  // namespace emucore
