/*
 * Runs the entry function on its own thread in strict alternation with the caller. firmware_turn_,
 * guarded by mutex_ and signalled through turn_changed_, says which side may run. run_until() sets
 * the chip's pause and hands over; pause_here(), called from inside the entry, or the end of
 * thread_body() hands back.
 */
#include "firmware_runner.h"

namespace vchip {

FirmwareRunner::FirmwareRunner(Chip& chip, std::function<void()> entry)
    : chip_(chip), entry_(std::move(entry)) {}

FirmwareRunner::~FirmwareRunner() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // A paused thread still has entry_ on its stack: waking it with terminate_ set makes
  // pause_here() throw, which unwinds that stack so the join can finish.
  if (state_ == State::Paused) {
    terminate_ = true;
    hand_to_firmware(lock);
  }
  lock.unlock();
  thread_.join();
}

void FirmwareRunner::hand_to_firmware(std::unique_lock<std::mutex>& lock) {
  firmware_turn_ = true;
  turn_changed_.notify_all();
  turn_changed_.wait(lock, [this] { return !firmware_turn_; });
}

void FirmwareRunner::pause_here() {
  std::unique_lock<std::mutex> lock(mutex_);
  state_ = State::Paused;
  firmware_turn_ = false;
  turn_changed_.notify_all();
  turn_changed_.wait(lock, [this] { return firmware_turn_; });
  if (terminate_) throw Terminate{};
}

void FirmwareRunner::thread_body() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    turn_changed_.wait(lock, [this] { return firmware_turn_; });
  }
  State end = State::Returned;
  try {
    entry_();
  } catch (const Terminate&) {
    end = State::Paused;
  } catch (const RunStopped& stopped) {
    stop_message_ = stopped.what();
    end = State::Stopped;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  state_ = end;
  firmware_turn_ = false;
  turn_changed_.notify_all();
}

FirmwareRunner::State FirmwareRunner::run_until(Cycles until) {
  // A finished entry cannot be resumed, so its final state is simply repeated.
  if (state_ == State::Stopped || state_ == State::Returned) return state_;
  chip_.set_pause(until, [this] { pause_here(); });
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { thread_body(); });
  hand_to_firmware(lock);
  return state_;
}

}  // namespace vchip
