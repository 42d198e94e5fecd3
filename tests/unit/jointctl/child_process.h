// Runs a program of the build as a child process for the tests: its exit code and what it
// printed, or, for a long-running board, its output line by line while it runs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace jointctl_test {

struct Finished {
  int exit_code = -1;  // -1: killed after the time-out or by a signal
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` to its end (killed after `timeout_s`).
Finished run_program(const std::string& program, const std::vector<std::string>& arguments,
                     double timeout_s = 30.0);

// A program left running (a virtual board); stopped by its own pid when destroyed.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& arguments);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // The first line of its standard output that contains `text`, waiting at most
  // `timeout_s`; nullopt if it did not come (everything read so far is in output()).
  std::optional<std::string> wait_for_line(const std::string& text, double timeout_s);
  const std::string& output() const { return output_; }
  bool running();
  // Sends SIGINT (what Ctrl-C sends) and waits at most `timeout_s` for the program to end;
  // its exit code, or -1 when it did not end by itself (then it is killed).
  int interrupt(double timeout_s);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
  size_t scanned_ = 0;
};

}  // namespace jointctl_test
