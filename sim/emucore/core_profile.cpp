/*
 * Keeps a stack of running exception handlers and turns it into instruction counts, stack depth
 * and entry times per context. The core calls enter() when it takes an exception and leave() when
 * the handler returns; in between, count() credits instructions to the innermost activation, so a
 * preempted handler's own count stands still. Both calls must pass the same running instruction
 * total, because leave() subtracts the one stored at entry.
 */
#include "core_profile.h"

#include <cstdio>

namespace emucore {

void CoreProfile::enter(unsigned exception, uint64_t instructions_so_far, uint64_t core_clock,
                        uint32_t frame_address) {
  HandlerFigures& f = figures_[exception];
  // Zero invocations marks the first entry, so this test has to come before the increment below.
  if (f.invocations == 0) f.first_entry = core_clock;
  f.last_entry = core_clock;
  ++f.invocations;
  // The frame the core stacked on entry is the handler's first use of the stack.
  if (frame_address < f.deepest_stack) f.deepest_stack = frame_address;
  activations_.push_back({exception, 0, instructions_so_far});
}

void CoreProfile::leave(unsigned exception, uint64_t instructions_so_far) {
  // A return that does not match the innermost activation is dropped without touching any figure.
  if (activations_.empty() || activations_.back().exception != exception) return;
  const Activation a = activations_.back();
  activations_.pop_back();
  HandlerFigures& f = figures_[exception];
  f.exclusive_total += a.exclusive;
  if (a.exclusive < f.exclusive_min) f.exclusive_min = a.exclusive;
  if (a.exclusive > f.exclusive_max) f.exclusive_max = a.exclusive;
  // Entered at a total of 1000 and left at 1500, with 120 instructions spent in a nested handler,
  // this gives 500 inclusive, while a.exclusive is 380.
  const uint64_t inclusive = instructions_so_far - a.start;
  if (inclusive > f.inclusive_max) f.inclusive_max = inclusive;
}

void CoreProfile::print(std::ostream& out, const std::function<std::string(unsigned)>& name,
                        uint32_t stack_top, double core_hz) const {
  char line[256];
  std::snprintf(line, sizeof line, "%-24s %12s %9s %9s %9s %12s %s\n", "context", "invocations",
                "min", "mean", "max", "deepest SP", "stack used");
  out << "Instructions per invocation (exclusive of nested handlers, inclusive of calls):\n"
      << line;
  for (unsigned c = 0; c < kContexts; ++c) {
    const HandlerFigures& f = figures_[c];
    // Thread mode is listed even with no invocations; for handlers the skip also keeps the mean
    // below from dividing by zero.
    if (c != 0 && f.invocations == 0) continue;
    char sp[16] = "-", used[24] = "-";
    // The maximum value means no stack address was recorded, so both columns keep their dash.
    if (f.deepest_stack != std::numeric_limits<uint32_t>::max()) {
      std::snprintf(sp, sizeof sp, "0x%08X", f.deepest_stack);
      std::snprintf(used, sizeof used, "%u bytes", stack_top - f.deepest_stack);
    }
    if (c == 0) {
      std::snprintf(line, sizeof line, "%-24s %12s %9s %9s %9s %12s %s\n", name(c).c_str(), "-",
                    "-", "-", "-", sp, used);
    } else {
      std::snprintf(line, sizeof line, "%-24s %12llu %9llu %9.1f %9llu %12s %s\n", name(c).c_str(),
                    static_cast<unsigned long long>(f.invocations),
                    static_cast<unsigned long long>(f.exclusive_min),
                    static_cast<double>(f.exclusive_total) / static_cast<double>(f.invocations),
                    static_cast<unsigned long long>(f.exclusive_max), sp, used);
    }
    out << line;
  }
  (void)core_hz;
}

void CoreProfile::print_path(std::ostream& out, unsigned exception, const std::string& name) const {
  const HandlerFigures& f = figures_[exception];
  char line[320];
  // One entry gives no interval, and the divisor invocations - 1 would be zero.
  if (f.invocations < 2) {
    std::snprintf(line, sizeof line, "%s path: %llu invocation(s), too few to measure a period\n",
                  name.c_str(), static_cast<unsigned long long>(f.invocations));
    out << line;
    return;
  }
  // Core clocks between invocations, averaged over the run: the period the path must fit.
  const double period =
      static_cast<double>(f.last_entry - f.first_entry) / static_cast<double>(f.invocations - 1);
  const double mean = static_cast<double>(f.exclusive_total) / static_cast<double>(f.invocations);
  // Entries at clocks 1000, 1600 and 2200 give a period of 1200 / 2 = 600; an exclusive maximum of
  // 150 is then reported as 25 %.
  std::snprintf(line, sizeof line,
                "%s path (the handler and everything it calls): mean %.1f, max %llu "
                "instructions (max %llu with nested handlers) per invocation; period %.0f core "
                "clocks: max %.1f %% of the period at 1 instruction per clock\n",
                name.c_str(), mean, static_cast<unsigned long long>(f.exclusive_max),
                static_cast<unsigned long long>(f.inclusive_max), period,
                100.0 * static_cast<double>(f.exclusive_max) / period);
  out << line;
}

}  // namespace emucore
