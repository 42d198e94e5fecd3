// Runs a firmware image's entry (its reset handler) on a thread of its own, so that
// whoever drives the board (vboard, a scenario test) can run it for a span of simulated
// time, look at the board, feed its inputs and run it on.  Only one of the two threads
// runs at any time: control is handed over at the pause point, so a run is as
// deterministic as a single thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "chip.h"

namespace vchip {

class FirmwareRunner {
 public:
  enum class State { NotStarted, Paused, Stopped, Returned };

  FirmwareRunner(Chip& chip, std::function<void()> entry);
  ~FirmwareRunner();
  FirmwareRunner(const FirmwareRunner&) = delete;
  FirmwareRunner& operator=(const FirmwareRunner&) = delete;

  // Runs the firmware until simulated time `until`; returns Paused, or Stopped with
  // stop_message() when the chip stopped the run, or Returned if the entry returned.
  State run_until(Cycles until);
  State run_for(Cycles duration) { return run_until(chip_.now() + duration); }
  State state() const { return state_; }
  const std::string& stop_message() const { return stop_message_; }

 private:
  struct Terminate {};
  void thread_body();
  void pause_here();  // on the firmware thread
  void hand_to_firmware(std::unique_lock<std::mutex>& lock);

  Chip& chip_;
  std::function<void()> entry_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  bool firmware_turn_ = false;
  bool terminate_ = false;
  State state_ = State::NotStarted;
  std::string stop_message_;
};

}  // namespace vchip
