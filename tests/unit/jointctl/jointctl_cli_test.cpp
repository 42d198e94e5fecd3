// jointctl as a user runs it: exit codes and messages on bad input, the calibration
// image round trip, the log dump, and a board that never echoes a command.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "jointlink/wire_format.h"

namespace {

using jointctl_test::run_program;

const std::string kJointctl = JOINTCTL_PROGRAM;

std::string temp_path(const std::string& name) {
  return testing::TempDir() + "jointctl_cli_" + std::to_string(getpid()) + "_" + name;
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(JointctlCli, BadArgumentsAndMissingPortsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {{}, 2, "usage: jointctl COMMAND"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"stream"}, 2, "--port is required"},
      {{"stream", "--port", "/dev/pts/1", "--for", "soon"}, 2, "--for: 'soon' is not a duration"},
      {{"stream", "--port", "/dev/pts/1", "--ids", "3-1"}, 2, "--ids: '3-1'"},
      {{"stream", "--port", "/dev/pts/1", "--board", "zorn"}, 2, "'zorn' is not pelorin"},
      {{"stream", "--port", "/dev/pts/1", "--speed", "9"}, 2, "unknown option '--speed'"},
      {{"set", "8", "--port", "/dev/pts/1"}, 2, "missing ID VALUE"},
      {{"set", "3", "1.0", "--port", "/dev/pts/1"}, 2, "overwrites it with a measurement"},
      {{"set", "8", "1.0", "--board", "brevant", "--port", "/dev/pts/1"}, 2, "no receive path"},
      {{"current", "lots", "--port", "/dev/pts/1"}, 2, "AMPS: 'lots' is not a finite number"},
      {{"current", "1.5", "--port", "tcp:127.0.0.1"}, 2, "is not tcp:HOST:PORT"},
      {{"gains", "--port", "/dev/pts/1"}, 2, "give at least one gain"},
      {{"gains", "--port", "/dev/pts/1", "--kp-q"}, 2, "--kp-q needs a value"},
      {{"gains", "--port", "/dev/pts/1", "--kp-q", "fast"},
       2,
       "--kp-q: 'fast' is not a finite number"},
      {{"step", "--port", "/dev/pts/1", "--levels", "2"}, 2, "at least two levels"},
      {{"step", "--port", "/dev/pts/1", "--hold", "10ms"}, 2, "--hold: at least 50ms"},
      {{"eeprom", "burn", "x"}, 2, "'burn' is not encode, decode or check"},
      {{"current", "1.5", "--port", "/dev/no-such-port"}, 3, "cannot open /dev/no-such-port"},
      {{"stream", "--port", "/dev/null"}, 3, "/dev/null is not a serial port"},
      {{"stream", "--port", "tcp:127.0.0.1:1"}, 3, "cannot connect to 127.0.0.1:1"},
      {{"eeprom", "check", "/no/such/image"}, 5, "cannot read /no/such/image"},
      {{"dump", "/no/such/capture"}, 5, "cannot read /no/such/capture"},
      {{"scope"}, 2, "--port is required"},
      {{"scope", "--port", "/dev/pts/1", "--http", "8080"}, 2, "'8080' is not HOST:PORT"},
      {{"scope", "--port", "/dev/pts/1", "--http", "127.0.0.1:70000"}, 2, "is not HOST:PORT"},
      {{"scope", "--port", "/dev/pts/1", "--web-dir", "/no/such/web"},
       5,
       "cannot read the page's file /no/such/web/index.html"},
  };
  for (const Case& c : cases) {
    std::string command_line;
    for (const auto& word : c.arguments) command_line += word + " ";
    SCOPED_TRACE(command_line);
    const auto result = run_program(kJointctl, c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

TEST(JointctlCli, EveryCommandHasHelp) {
  for (const char* command :
       {"stream", "set", "gains", "current", "step", "eeprom", "dump", "scope"}) {
    const auto result = run_program(kJointctl, {command, "--help"});
    EXPECT_EQ(result.exit_code, 0) << command;
    EXPECT_EQ(result.out.rfind(std::string("usage: jointctl ") + command, 0), 0u) << result.out;
  }
}

TEST(JointctlEeprom, EncodeDecodeRoundTripsAndCheckRejectsACorruptedImage) {
  const std::string text_path = temp_path("cal.txt");
  const std::string image_path = temp_path("cal.bin");
  write_text(text_path,
             "# joint 3, left knee\n"
             "board_type = 2\nboard_instance = 0x17\n"
             "angle_cal0 = -0.25\nload_0_cal1 = 3.5e-4\ntrimdac1 = 4294967295\n");
  auto encoded = run_program(kJointctl, {"eeprom", "encode", text_path, "--output", image_path});
  ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
  const std::string image = read_text(image_path);
  ASSERT_EQ(image.size(), 136u);
  EXPECT_EQ(static_cast<uint8_t>(image[4]), 0x17);  // board_instance, low byte first

  const auto checked = run_program(kJointctl, {"eeprom", "check", image_path});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("valid record"), std::string::npos);

  // decode, encode the decoded text again: the same 136 bytes.
  const std::string decoded_path = temp_path("decoded.txt");
  const std::string again_path = temp_path("again.bin");
  ASSERT_EQ(
      run_program(kJointctl, {"eeprom", "decode", image_path, "--output", decoded_path}).exit_code,
      0);
  EXPECT_NE(read_text(decoded_path).find("angle_cal0 = -0.25"), std::string::npos);
  ASSERT_EQ(
      run_program(kJointctl, {"eeprom", "encode", decoded_path, "--output", again_path}).exit_code,
      0);
  EXPECT_EQ(read_text(again_path), image);

  std::string corrupted = image;
  corrupted[20] = static_cast<char>(corrupted[20] ^ 0x01);
  write_text(image_path, corrupted);
  const auto rejected = run_program(kJointctl, {"eeprom", "check", image_path});
  EXPECT_EQ(rejected.exit_code, 1);
  EXPECT_NE(rejected.out.find("INVALID"), std::string::npos) << rejected.out;
  const auto decoded_bad = run_program(kJointctl, {"eeprom", "decode", image_path});
  EXPECT_EQ(decoded_bad.exit_code, 1);
  EXPECT_NE(decoded_bad.out.find("board_type = 2"), std::string::npos);  // still printed

  write_text(image_path, std::string(136, '\xFF'));
  EXPECT_NE(run_program(kJointctl, {"eeprom", "check", image_path}).out.find("erased"),
            std::string::npos);
  write_text(image_path, std::string(100, '\0'));
  const auto short_image = run_program(kJointctl, {"eeprom", "check", image_path});
  EXPECT_EQ(short_image.exit_code, 5);
  EXPECT_NE(short_image.err.find("holds 100 bytes"), std::string::npos);
}

TEST(JointctlEeprom, ABadCalibrationFileNamesItsLine) {
  const std::string text_path = temp_path("bad.txt");
  write_text(text_path, "board_type = 1\nangle_cal7 = 2\n");
  const auto result = run_program(kJointctl, {"eeprom", "encode", text_path});
  EXPECT_EQ(result.exit_code, 5);
  EXPECT_NE(result.err.find(text_path + ":2"), std::string::npos) << result.err;
}

TEST(JointctlDump, WritesTheRowsOfTheConsoleCaptureAsCsv) {
  std::string capture = "pelorin started\r\nSOT\r\ntime  |  position | Ia Ib Ic | Iq | Id | w";
  for (int i = 0; i < 300; ++i)
    capture += std::to_string(40 * i) + "\t" + std::to_string(i % 4096) + "\t1007\t0\t35\t" +
               std::to_string(i) + "\t0\t0\r\n";
  capture += "\r\nAverage Offset:  100000\t0\t3500\t\r\nEOT\r\n";
  const std::string path = temp_path("console.txt");
  write_text(path, capture);
  const std::string csv = temp_path("console.csv");
  const auto result = run_program(kJointctl, {"dump", path, "--csv", csv, "--no-plot"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("300 rows"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("offsets 100.000 0.000 3.500"), std::string::npos);
  const std::string rows = read_text(csv);
  EXPECT_EQ(
      rows.rfind("time_us,position,ia_mA,ib_mA,ic_mA,iq_mA,id_mA,speed\n0,0,1007,0,35,0,0,0\n", 0),
      0u);
  EXPECT_NE(rows.find("\n11960,299,1007,0,35,299,0,0\n"), std::string::npos);

  write_text(path, capture.substr(0, capture.size() / 2));
  const auto cut = run_program(kJointctl, {"dump", path, "--csv", csv, "--no-plot"});
  EXPECT_EQ(cut.exit_code, 5);
  EXPECT_NE(cut.err.find("ends without its offsets"), std::string::npos);
  EXPECT_GT(read_text(csv).size(), 1000u);  // the rows read are kept
}

// A board on a pseudo-terminal that streams pelorin-shaped frames every 2 ms and never
// takes a command: its echo of id 8 stays 0.
class DeafBoard {
 public:
  DeafBoard() {
    termios raw{};
    cfmakeraw(&raw);
    EXPECT_EQ(openpty(&master_, &slave_, name_, &raw, nullptr), 0);
    thread_ = std::thread([this] { stream(); });
  }
  ~DeafBoard() {
    stop_ = true;
    thread_.join();
    close(slave_);
    close(master_);
  }
  std::string port() const { return name_; }

 private:
  void stream() {
    for (uint32_t n = 0; !stop_; ++n) {
      jointlink::Frame frame;
      for (uint16_t i = 0; i < 8; ++i) frame[i] = {i, jointlink::Value::from_float(0.0f), 2000 * n};
      frame[8] = {static_cast<uint16_t>(8 + n % 12), jointlink::Value::from_float(0.0f), 2000 * n};
      const auto bytes = jointlink::encode_frame(frame);
      if (write(master_, bytes.data(), bytes.size()) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  int master_ = -1, slave_ = -1;
  char name_[128] = {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(JointctlCommands, ABoardThatDoesNotTakeTheCommandIsReportedNotConfirmed) {
  DeafBoard board;
  const auto result =
      run_program(kJointctl, {"current", "1.5", "--port", board.port(), "--timeout", "500ms"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.out.find("id 8 (current_command_A) = 1.5: NOT confirmed"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("the board echoes 0"), std::string::npos) << result.out;
}

TEST(JointctlCommands, APortWithoutTelemetryIsReported) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const auto result = run_program(kJointctl, {"stream", "--port", name, "--timeout", "300ms"});
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_NE(result.err.find("no telemetry from"), std::string::npos) << result.err;
  close(slave);
  close(master);
}

}  // namespace
