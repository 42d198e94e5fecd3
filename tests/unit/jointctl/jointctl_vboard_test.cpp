// jointctl against a running virtual pelorin board, over a pseudo-terminal and over TCP:
// the board program and the tool are separate processes, as a user runs them.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "child_process.h"

namespace {

using jointctl_test::run_program;
using jointctl_test::RunningProgram;

const std::string kJointctl = JOINTCTL_PROGRAM;
const std::string kVboard = VBOARD_PROGRAM;

// A TCP port nobody listens on now (the kernel's choice for port 0).
uint16_t free_tcp_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

enum class LinkKind { kPty, kTcp };

// Starts `vboard BOARD --link pty|tcp:PORT --realtime` and learns the port from what it
// prints: "pseudo-terminal /dev/pts/N" or "listening on 127.0.0.1:PORT".
class VboardTest : public testing::TestWithParam<LinkKind> {
 protected:
  void start(const std::string& board, const std::vector<std::string>& extra = {}) {
    const bool tcp = GetParam() == LinkKind::kTcp;
    const std::string link = tcp ? "tcp:" + std::to_string(free_tcp_port()) : "pty";
    std::vector<std::string> arguments{board, "--link", link, "--realtime", "--for", "120s"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    board_ = std::make_unique<RunningProgram>(kVboard, arguments);
    const std::string marker = tcp ? "listening on " : "pseudo-terminal ";
    const auto line = board_->wait_for_line(marker, 30.0);
    ASSERT_TRUE(line) << "vboard " << board << " did not say where its link listens; it printed:\n"
                      << board_->output();
    std::string where = line->substr(line->find(marker) + marker.size());
    where = where.substr(0, where.find_first_of(" \r\n"));
    port_ = tcp ? "tcp:" + where : where;
  }

  std::string csv_path() const {
    return testing::TempDir() + "jointctl_vboard_" + std::to_string(getpid()) + ".csv";
  }

  std::unique_ptr<RunningProgram> board_;
  std::string port_;
};

class JointctlOnPelorin : public VboardTest {
 protected:
  void SetUp() override { start("pelorin"); }
};

TEST_P(JointctlOnPelorin, OneSecondOfBoardTimeIs500FramesWithoutChecksumFailure) {
  const std::string csv = csv_path();
  const auto result = run_program(
      kJointctl, {"stream", "--port", port_, "--for", "1s", "--output", csv, "--timeout", "10s"},
      60);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(
      result.err.find("500 frames in 1.000 s of board time (500.0 frames/s), 0 checksum failures"),
      std::string::npos)
      << result.err;

  // Every frame carries ids 0-7 and one of 8-19, rotating.
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "frame,board_time_s,id,name,value,bits,timestamp");
  int rows = 0;
  int previous_rotating = -1;
  bool rotation_ok = true;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string frame, time, id;
    std::getline(fields, frame, ',');
    std::getline(fields, time, ',');
    std::getline(fields, id, ',');
    if (rows % 9 < 8) {
      EXPECT_EQ(std::stoi(id), rows % 9) << line;
    } else {
      const int rotating = std::stoi(id);
      if (previous_rotating >= 0)
        rotation_ok =
            rotation_ok && rotating == (previous_rotating == 19 ? 8 : previous_rotating + 1);
      previous_rotating = rotating;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 500 * 9);
  EXPECT_TRUE(rotation_ok);
  unlink(csv.c_str());
}

TEST_P(JointctlOnPelorin, WhatTheBoardSentBeforeAnyoneListenedIsNotTakenForTelemetry) {
  // Two seconds with nobody on the link: a pseudo-terminal keeps a backlog of old frames
  // that ends in a gap, a TCP link drops them.  Two seconds of stream must then be two
  // seconds of frames of now, without a jump of the board's clock.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto result = run_program(
      kJointctl,
      {"stream", "--port", port_, "--for", "2s", "--output", "/dev/null", "--timeout", "10s"}, 60);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(
      result.err.find("1000 frames in 2.000 s of board time (500.0 frames/s), 0 checksum failures"),
      std::string::npos)
      << result.err;
}

TEST_P(JointctlOnPelorin, CurrentCommandIsConfirmedFromTheEcho) {
  // Until a host sets the gains the controller runs with zero gains: the board echoes the
  // command, but no current flows.
  const auto without_gains = run_program(kJointctl, {"current", "1.5", "--port", port_}, 60);
  EXPECT_EQ(without_gains.exit_code, 7) << without_gains.out << without_gains.err;
  EXPECT_NE(without_gains.out.find("id 8 (current_command_A) = 1.5: confirmed by the board's echo"),
            std::string::npos)
      << without_gains.out;
  EXPECT_NE(without_gains.out.find("does NOT follow"), std::string::npos) << without_gains.out;
  ASSERT_EQ(run_program(kJointctl, {"current", "0", "--port", port_}, 60).exit_code, 0);
  const auto gains = run_program(kJointctl,
                                 {"gains", "--port", port_, "--kp-d", "0.5", "--ki-d", "1800",
                                  "--kp-q", "0.5", "--ki-q", "1800"},
                                 60);
  ASSERT_EQ(gains.exit_code, 0) << gains.out << gains.err;

  const auto result = run_program(kJointctl, {"current", "1.5", "--port", port_}, 60);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("id 8 (current_command_A) = 1.5: confirmed by the board's echo"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("the q-axis current follows"), std::string::npos) << result.out;

  // A second client sees the board holding it.
  const auto echo = run_program(
      kJointctl, {"stream", "--port", port_, "--ids", "8", "--for", "100ms", "--timeout", "10s"},
      60);
  ASSERT_EQ(echo.exit_code, 0) << echo.err;
  EXPECT_NE(echo.out.find(",8,current_command_A,1.5,0x3FC00000,"), std::string::npos) << echo.out;
}

// The console of a pelorin run that ends with the user switch: its log dump, read back.
TEST(JointctlDumpOfPelorin, ReadsTheDumpOfAVirtualBoardsConsole) {
  const auto run =
      run_program(kVboard, {"pelorin", "--for", "400ms", "--press-switch-at", "200ms"}, 120);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string capture = testing::TempDir() + "jointctl_console_" + std::to_string(getpid());
  std::ofstream(capture + ".txt", std::ios::binary) << run.out;
  const auto dump = run_program(kJointctl, {"dump", capture + ".txt", "--no-plot"});
  EXPECT_EQ(dump.exit_code, 0) << dump.err;
  // Recording starts when the controller engages; the ring entries before are left out.
  EXPECT_NE(dump.out.find(" rows recorded (time_us "), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find(" rows never recorded (time 0) left out"), std::string::npos) << dump.out;
  std::ifstream csv(capture + ".csv");
  std::string line;
  std::getline(csv, line);
  size_t rows = 0;
  while (std::getline(csv, line)) {
    ++rows;
    EXPECT_NE(line.rfind("0,", 0), 0u) << "a row of time 0 in the CSV: " << line;
  }
  EXPECT_GT(rows, 3000u);  // about 160 ms of 40-us periods
  EXPECT_LT(rows, 8191u);
  EXPECT_NE(dump.out.find("current offsets"), std::string::npos) << dump.out;
  unlink((capture + ".txt").c_str());
  unlink((capture + ".csv").c_str());
}

// The current step measured from the board's own trace at 40 µs and set beside the loop's
// predicted response: rise and overshoot agree within 10 %, and the plot is drawn.
class JointctlStepOnPelorin : public VboardTest {
 protected:
  void SetUp() override {
    trace_ = testing::TempDir() + "jointctl_step_trace_" + std::to_string(getpid()) + ".csv";
    start("pelorin", {"--trace", trace_, "--trace-every", "40us"});
  }
  void TearDown() override { unlink(trace_.c_str()); }
  std::string trace_;
};

TEST_P(JointctlStepOnPelorin, FiguresFromTheTraceAgreeWithThePrediction) {
  ASSERT_EQ(run_program(kJointctl,
                        {"gains", "--port", port_, "--kp-d", "0.5", "--ki-d", "1800", "--kp-q",
                         "0.5", "--ki-q", "1800"},
                        60)
                .exit_code,
            0);
  const std::string stem = testing::TempDir() + "jointctl_step_" + std::to_string(getpid());
  const auto step = run_program(kJointctl,
                                {"step", "--port", port_, "--levels", "0,2", "--trace", trace_,
                                 "--csv", stem + ".csv", "--png", stem + ".png"},
                                60);
  ASSERT_EQ(step.exit_code, 0) << step.out << step.err;
  // Telemetry alone claims no figure it cannot resolve: bounds, and no overshoot.
  const std::string telemetry = step.out.substr(0, step.out.find("a sample every 40 us"));
  EXPECT_NE(telemetry.find("not resolved"), std::string::npos) << step.out;
  EXPECT_EQ(telemetry.find(" %  "), std::string::npos) << step.out;
  EXPECT_NE(step.out.find("a sample every 40 us; the command as the board applied it"),
            std::string::npos)
      << step.out;
  size_t agreeing = 0;
  for (size_t at = 0;
       (at = step.out.find("rise within 10 %, overshoot within 10 %", at)) != std::string::npos;
       ++at)
    ++agreeing;
  EXPECT_EQ(agreeing, 1u) << step.out;
  EXPECT_NE(step.out.find("steady error: the rotor turns freely"), std::string::npos) << step.out;
  std::ifstream png(stem + ".png", std::ios::binary);
  char magic[4] = {};
  png.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  for (const char* suffix : {".csv", ".png", ".png.gp", "_trace.csv", "_marks.csv"})
    unlink((stem + suffix).c_str());
}

// The joint-sensor board over the same links: one frame per 5 ms, and a host value
// (id 12) sent back as the ninth point of every twelfth frame.
class JointctlOnTavrin : public VboardTest {
 protected:
  void SetUp() override { start("tavrin"); }
};

TEST_P(JointctlOnTavrin, StreamsTwoHundredFramesASecondAndEchoesAHostValue) {
  const auto stream = run_program(kJointctl,
                                  {"stream", "--board", "tavrin", "--port", port_, "--for", "1s",
                                   "--ids", "1-6", "--output", "/dev/null", "--timeout", "10s"},
                                  60);
  ASSERT_EQ(stream.exit_code, 0) << stream.err;
  EXPECT_NE(
      stream.err.find("200 frames in 1.000 s of board time (200.0 frames/s), 0 checksum failures"),
      std::string::npos)
      << stream.err;

  const auto set =
      run_program(kJointctl, {"set", "12", "3.25", "--board", "tavrin", "--port", port_}, 60);
  EXPECT_EQ(set.exit_code, 0) << set.out << set.err;
  EXPECT_NE(set.out.find("id 12 (host_12) = 3.25: confirmed by the board's echo"),
            std::string::npos)
      << set.out;
}

#if defined(JOINTCTL_TEST_BREVANT)
// The SAM4E board at 921600 baud: the switch pressed at start-up, then frames of ids
// 100..108 back to back, about one a millisecond.
class JointctlOnBrevant : public VboardTest {
 protected:
  void SetUp() override {
    start("brevant", {"--press-switch-at", "10ms", "--release-switch-at", "50ms"});
  }
};

TEST_P(JointctlOnBrevant, StreamsAboutAThousandFramesASecondWithTheBoardsNames) {
  const std::string csv = csv_path();
  const auto stream = run_program(kJointctl,
                                  {"stream", "--board", "brevant", "--port", port_, "--for", "1s",
                                   "--output", csv, "--timeout", "10s"},
                                  60);
  ASSERT_EQ(stream.exit_code, 0) << stream.err;
  EXPECT_NE(stream.err.find(" 0 checksum failures"), std::string::npos) << stream.err;
  const size_t frames = std::stoul(stream.err.substr(stream.err.find(": ") + 2));
  EXPECT_GE(frames, 990u) << stream.err;
  EXPECT_LE(frames, 1000u) << stream.err;
  std::ifstream file(csv);
  std::string header, line;
  std::getline(file, header);
  EXPECT_EQ(header, "frame,board_time_s,id,name,value,bits,timestamp");
  std::vector<std::string> names;
  for (int i = 0; i < 9 && std::getline(file, line); ++i) {
    std::stringstream fields(line);
    std::string frame, time, id, name;
    std::getline(fields, frame, ',');
    std::getline(fields, time, ',');
    std::getline(fields, id, ',');
    std::getline(fields, name, ',');
    EXPECT_EQ(id, std::to_string(100 + i));
    names.push_back(name);
  }
  ASSERT_EQ(names.size(), 9u);
  EXPECT_EQ(names[0], "position_rad");
  EXPECT_EQ(names[1], "speed_rad_s");
  EXPECT_EQ(names[2], "iq_A");
  EXPECT_EQ(names[3], "id_A");
  std::remove(csv.c_str());
}
#endif

// The bench-test build of pelorin, started by its switch: its frames of ids 100-108 at
// 57600 baud, named as brevant's.
class JointctlOnPelorinBench : public VboardTest {
 protected:
  void SetUp() override {
    start("pelorin-bench", {"--press-switch-at", "10ms", "--release-switch-at", "60ms"});
  }
};

TEST_P(JointctlOnPelorinBench, StreamsItsFramesOfIdsOneHundredToOneHundredEight) {
  const std::string csv = csv_path();
  const auto result = run_program(kJointctl,
                                  {"stream", "--board", "pelorin-bench", "--port", port_, "--for",
                                   "1s", "--output", csv, "--timeout", "10s"},
                                  60);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // A frame of 92 bytes takes 16.0 ms at the board's 57515 baud, the next follows within
  // one 200 us pass of its TC4 loop: 61 or 62 frames a second.
  EXPECT_NE(result.err.find("frames/s), 0 checksum failures"), std::string::npos) << result.err;
  const size_t frames_at = result.err.find(" frames in 1.000 s");
  ASSERT_NE(frames_at, std::string::npos) << result.err;
  const int frames = std::stoi(result.err.substr(result.err.rfind(' ', frames_at - 1) + 1));
  EXPECT_GE(frames, 61);
  EXPECT_LE(frames, 63);

  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "frame,board_time_s,id,name,value,bits,timestamp");
  const char* const kNames[9] = {"position_rad", "speed_rad_s", "iq_A",     "id_A",    "id_A_104",
                                 "id_A_105",     "id_A_106",    "id_A_107", "id_A_108"};
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string frame, time, id, name;
    std::getline(fields, frame, ',');
    std::getline(fields, time, ',');
    std::getline(fields, id, ',');
    std::getline(fields, name, ',');
    EXPECT_EQ(std::stoi(id), 100 + rows % 9) << line;
    EXPECT_EQ(name, kNames[rows % 9]) << line;
    ++rows;
  }
  EXPECT_EQ(rows, frames * 9);
  unlink(csv.c_str());
}

std::string link_name(const testing::TestParamInfo<LinkKind>& info) {
  return info.param == LinkKind::kPty ? "Pty" : "Tcp";
}

INSTANTIATE_TEST_SUITE_P(Links, JointctlOnPelorin, testing::Values(LinkKind::kPty, LinkKind::kTcp),
                         link_name);
INSTANTIATE_TEST_SUITE_P(Links, JointctlStepOnPelorin, testing::Values(LinkKind::kPty), link_name);
INSTANTIATE_TEST_SUITE_P(Links, JointctlOnTavrin, testing::Values(LinkKind::kPty, LinkKind::kTcp),
                         link_name);
INSTANTIATE_TEST_SUITE_P(Links, JointctlOnPelorinBench, testing::Values(LinkKind::kPty), link_name);
#if defined(JOINTCTL_TEST_BREVANT)
INSTANTIATE_TEST_SUITE_P(Links, JointctlOnBrevant, testing::Values(LinkKind::kPty, LinkKind::kTcp),
                         link_name);
#endif

}  // namespace
