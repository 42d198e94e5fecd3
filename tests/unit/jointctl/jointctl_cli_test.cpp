// jointctl as a user runs it: exit codes and messages on bad input, the calibration
// image round trip, the log dump, and a board that never echoes a command.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "jointlink/wire_format.h"

namespace {

using jointctl_test::run_program;

// The path of the program under test comes in as a macro when this test is compiled.
const std::string kJointctl = JOINTCTL_PROGRAM;

// The process id keeps test processes that run at the same time off each other's files; within one
// process the same name gives the same path again.
std::string temp_path(const std::string& name) {
  return testing::TempDir() + "jointctl_cli_" + std::to_string(getpid()) + "_" + name;
}

// The temporary stream is closed at the end of the statement, so the text is on file before a
// child program opens it. An existing file is replaced, which the tests use to put a damaged image
// or a cut capture under the same path.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// size or content check.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs jointctl once per row and compares its exit code and a fragment of its standard error, so
// the wording around the fragment may change freely.
TEST(JointctlCli, BadArgumentsAndMissingPortsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    const char* message;
  };
  // The rows expect 2 for a refused command line, 3 for a port that cannot be opened or used and 5
  // for a file that cannot be read. Rows with code 2 may name /dev/pts/1 whether or not it exists,
  // because the argument has to be refused first. 1e39 and 4e38 are finite as doubles but lie
  // above the largest 32-bit float, about 3.4e38; the 1e39 row also shows that --force lifts the 5
  // A limit but not this one.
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
      {{"current", "5.5", "--port", "/dev/pts/1"}, 2, "beyond the board's +-5 A limit"},
      {{"current", "1e39", "--force", "--port", "/dev/pts/1"},
       2,
       "AMPS: '1e39' is too large for the board's 32-bit float"},
      {{"set", "12", "-1e39", "--port", "/dev/pts/1"},
       2,
       "VALUE: '-1e39' is too large for the board's 32-bit float"},
      {{"gains", "--kp-q", "4e38", "--port", "/dev/pts/1"},
       2,
       "--kp-q: '4e38' is too large for the board's 32-bit float"},
      {{"current", "1", "--port", "/dev/pts/1", "--timeout", "0"}, 2, "--timeout: at least 1ms"},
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
    // The joined words become the trace, so a failure names the row it came from.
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
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
    // the help must open with the usage line of its own command.
    EXPECT_EQ(result.out.rfind(std::string("usage: jointctl ") + command, 0), 0u) << result.out;
  }
}

// Follows one image through encode, check, decode and a second encode, then overwrites it with
// three bad versions: one bit changed, wholly erased, and too short.
TEST(JointctlEeprom, EncodeDecodeRoundTripsAndCheckRejectsACorruptedImage) {
  const std::string text_path = temp_path("cal.txt");
  const std::string image_path = temp_path("cal.bin");
  // The input mixes a comment line, a decimal and a hexadecimal integer, a negative number, one
  // with an exponent, and 4294967295, the largest value of an unsigned 32-bit field.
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
  // Comparing images rather than texts leaves decode free to spell a number differently from the
  // input, such as 0x17 in decimal, as long as it encodes to the same bytes.
  EXPECT_EQ(read_text(again_path), image);

  std::string corrupted = image;
  // Flipping the lowest bit of one byte keeps the size at 136, so the refusal has to come from the
  // content and not from the length.
  corrupted[20] = static_cast<char>(corrupted[20] ^ 0x01);
  write_text(image_path, corrupted);
  const auto rejected = run_program(kJointctl, {"eeprom", "check", image_path});
  EXPECT_EQ(rejected.exit_code, 1);
  EXPECT_NE(rejected.out.find("INVALID"), std::string::npos) << rejected.out;
  const auto decoded_bad = run_program(kJointctl, {"eeprom", "decode", image_path});
  // decode reports the damage through its exit code but still prints the fields, so a damaged
  // record can be inspected.
  EXPECT_EQ(decoded_bad.exit_code, 1);
  EXPECT_NE(decoded_bad.out.find("board_type = 2"), std::string::npos);  // still printed

  // An erased memory reads as all ones; at the full 136 bytes it must be named as erased.
  write_text(image_path, std::string(136, '\xFF'));
  EXPECT_NE(run_program(kJointctl, {"eeprom", "check", image_path}).out.find("erased"),
            std::string::npos);
  // A file of the wrong size is an unusable input and gives 5, whereas an image of the right size
  // with a bad record gives 1 above.
  write_text(image_path, std::string(100, '\0'));
  const auto short_image = run_program(kJointctl, {"eeprom", "check", image_path});
  EXPECT_EQ(short_image.exit_code, 5);
  EXPECT_NE(short_image.err.find("holds 100 bytes"), std::string::npos);
}

TEST(JointctlEeprom, ABadCalibrationFileNamesItsLine) {
  const std::string text_path = temp_path("bad.txt");
  // The first line is acceptable and the second is not, so the expected suffix :2 also shows that
  // lines are counted from 1.
  write_text(text_path, "board_type = 1\nangle_cal7 = 2\n");
  const auto result = run_program(kJointctl, {"eeprom", "encode", text_path});
  EXPECT_EQ(result.exit_code, 5);
  EXPECT_NE(result.err.find(text_path + ":2"), std::string::npos) << result.err;
}

TEST(JointctlDump, WritesTheRowsOfTheConsoleCaptureAsCsv) {
  // Console text comes before the SOT marker and must be skipped. The heading has no line end
  // here, so the row of time 0 follows its last letter on the same line.
  std::string capture = "pelorin started\r\nSOT\r\ntime  |  position | Ia Ib Ic | Iq | Id | w";
  // Row i has time 40 * i, position i and q-axis current i, which lets any row be checked from its
  // number; the other columns are constant.
  for (int i = 0; i < 300; ++i)
    capture += std::to_string(40 * i) + "\t" + std::to_string(i % 4096) + "\t1007\t0\t35\t" +
               std::to_string(i) + "\t0\t0\r\n";
  capture += "\r\nAverage Offset:  100000\t0\t3500\t\r\nEOT\r\n";
  const std::string path = temp_path("console.txt");
  write_text(path, capture);
  const std::string csv = temp_path("console.csv");
  const auto result = run_program(kJointctl, {"dump", path, "--csv", csv, "--no-plot"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The row of time 0 is a ring entry never recorded: left out.
  EXPECT_NE(result.out.find("299 rows recorded"), std::string::npos) << result.out;
  // Of the 300 rows only i = 0 has time 0, which leaves the 299 counted above.
  EXPECT_NE(result.out.find("1 row never recorded (time 0) left out"), std::string::npos)
      << result.out;
  // The offsets are divided by 1000 for printing: 100000, 0 and 3500 become 100.000, 0.000 and
  // 3.500.
  EXPECT_NE(result.out.find("offsets 100.000 0.000 3.500"), std::string::npos);
  const std::string rows = read_text(csv);
  // The heading must be followed directly by row 1, time 40, which proves that the row of time 0
  // did not reach the CSV.
  EXPECT_EQ(
      rows.rfind("time_us,position,ia_mA,ib_mA,ic_mA,iq_mA,id_mA,speed\n40,1,1007,0,35,1,0,0\n", 0),
      0u);
  // The last row, i = 299, has time 299 * 40 = 11960.
  EXPECT_NE(rows.find("\n11960,299,1007,0,35,299,0,0\n"), std::string::npos);

  // Half of the text ends among the rows, well before the offsets and the EOT marker.
  write_text(path, capture.substr(0, capture.size() / 2));
  const auto cut = run_program(kJointctl, {"dump", path, "--csv", csv, "--no-plot"});
  EXPECT_EQ(cut.exit_code, 5);
  EXPECT_NE(cut.err.find("ends without its offsets"), std::string::npos);
  EXPECT_GT(read_text(csv).size(), 1000u);  // the rows read are kept
}

// A step measured afterwards from the board's log dump: the telemetry of the run (2 ms) and
// a dump (40 µs) on a clock 1.5 s ahead, of a first-order rise with tau 0.1 ms that began
// 3 ms after the host's step time.  The dump is placed by its current and the rise read
// from it: tau ln 9 = 220 µs.
TEST(JointctlStep, AnEarlierRunMeasuredByTheBoardsLogDump) {
  const double tau = 1e-4, applied = 0.053, offset = 1.5;
  // The current in amperes at run time t: 0 until `applied`, then an exponential approach to 2 A.
  auto current = [&](double t) {
    return t < applied ? 0.0 : 2.0 * (1 - std::exp(-(t - applied) / tau));
  };
  std::string run = "time_s,command_A,iq_A,phase_a_A,phase_b_A,phase_c_A,command_echo_A\n";
  // 51 rows from 0 to 100 ms. At 52 ms the current is still 0 and at 54 ms, ten time constants
  // after 53 ms, it is already 1.9999 A, so no telemetry sample falls inside the rise and only the
  // dump can show its shape.
  for (int f = 0; f <= 50; ++f) {
    const double t = 0.002 * f;
    char row[128];
    // The command column changes after 50 ms, 3 ms before the current does. The echo column is
    // filled in two rows only, 0 at 2 ms and 2 at 80 ms, and is empty elsewhere, as an echo comes
    // only now and then.
    std::snprintf(row, sizeof row, "%.6f,%g,%.6f,0,0,0,%s\n", t, t <= 0.05 ? 0.0 : 2.0, current(t),
                  f == 40  ? "2"
                  : f == 1 ? "0"
                           : "");
    run += row;
  }
  std::string dump = "SOT\r\ntime  |  position | Ia Ib Ic | Iq | Id | w\r\n";
  for (int k = 0; k < 2400; ++k) {  // 0 to 96 ms of the run
    const double t = 4e-5 * k;
    // Times are rounded to whole microseconds on the board's clock: k = 0 gives 1500000 and k = 1
    // gives 1500040. With the clock ahead, no row has time 0, which would be dropped as never
    // recorded. The current goes in the sixth column, in whole milliamperes.
    dump += std::to_string(static_cast<long>((t + offset) * 1e6 + 0.5)) + "\t0\t0\t0\t0\t" +
            std::to_string(static_cast<int>(current(t) * 1000)) + "\t0\t0\r\n";
  }
  dump += "\r\nAverage Offset:  0\t0\t0\t\r\nEOT\r\n";
  const std::string run_path = temp_path("run.csv"), dump_path = temp_path("dump.txt");
  write_text(run_path, run);
  write_text(dump_path, dump);
  const auto result =
      run_program(kJointctl, {"step", "--replay", run_path, "--trace", dump_path, "--no-plot"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  // 0.1 ms times ln 9, about 2.197, is 219.7 µs; ln 9 is the time in units of tau that a
  // first-order rise takes from 10 % to 90 %.
  EXPECT_NE(result.out.find("0 A -> 2 A         220 us"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("no prediction"), std::string::npos) << result.out;
  const auto missing = run_program(kJointctl, {"step", "--replay", run_path});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("--replay needs --trace"), std::string::npos) << missing.err;
}

// A board on a pseudo-terminal of the test's own that streams frames shaped as one of the
// boards would: pelorin (ids 0-19, clock in µs, a frame every 2 ms) or tavrin (the same ids,
// clock in ns, every 5 ms).  It echoes in the rotating slot what the host wrote, when asked
// to take commands; its q-axis current (id 5) follows the command when asked to.
class FakeBoard {
 public:
  enum class Kind { kPelorin, kTavrin, kBrevant };
  struct Behaviour {
    // The defaults describe a pelorin that streams but ignores what the host writes, so
    // FakeBoard({}) is the board that never echoes a command.
    Kind kind = Kind::kPelorin;
    bool takes_commands = false;
    bool current_follows = false;
  };
  explicit FakeBoard(Behaviour behaviour) : behaviour_(behaviour) {
    // Raw mode stops the terminal from echoing bytes or translating line ends, either of which
    // would damage the binary frames.
    termios raw{};
    cfmakeraw(&raw);
    EXPECT_EQ(openpty(&master_, &slave_, name_, &raw, nullptr), 0);
    // With a non-blocking master the thread cannot get stuck in a read without input or a write
    // that nobody drains, so it always comes round to look at stop_.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Started last, because the thread uses the descriptor and its flags at once.
    thread_ = std::thread([this] { stream(); });
  }
  ~FakeBoard() {
    stop_ = true;
    // The thread must have ended before the descriptors are closed, or it could still use one of
    // them. The slave end stays open until here, so the terminal does not hang up between two runs
    // of jointctl.
    thread_.join();
    close(slave_);
    close(master_);
  }
  std::string port() const { return name_; }

 private:
  // Finds packets in a byte stream without knowing where they start: after each byte the latest
  // kPacketBytes bytes are tried as a packet, so stray bytes in front only delay the match. A read
  // that finds nothing returns -1 and the loop is skipped.
  void take_packets() {
    uint8_t bytes[256];
    const ssize_t count = read(master_, bytes, sizeof bytes);
    for (ssize_t i = 0; i < count; ++i) {
      received_.push_back(bytes[i]);
      if (received_.size() < jointlink::kPacketBytes) continue;
      std::array<uint8_t, jointlink::kPacketBytes> packet;
      std::copy(received_.end() - jointlink::kPacketBytes, received_.end(), packet.begin());
      // The id check keeps the index inside the 20 entries of table_. Clearing the buffer after a
      // match keeps the bytes of one packet from counting towards the next.
      if (auto command = jointlink::decode_packet(packet); command && command->id < 20) {
        table_[command->id] = command->value;
        received_.clear();
      }
    }
  }
  void stream() {
    // This is true for a brevant as well, which therefore shares the clock start at 0; only a
    // tavrin starts 300 frames in.
    const bool pelorin = behaviour_.kind != Kind::kTavrin;
    const bool brevant = behaviour_.kind == Kind::kBrevant;
    // One frame's step in the board's own clock units: 2000 µs is 2 ms and 5,000,000 ns is 5 ms.
    const uint32_t ticks_per_frame = brevant ? 1875 : pelorin ? 2000 : 5'000'000;
    for (uint32_t n = 0; !stop_; ++n) {
      if (behaviour_.takes_commands) take_packets();
      // tavrin's clock starts past 1.5 s of nanoseconds: its time points are then floats
      // of 10 digits.
      const uint32_t t = ticks_per_frame * (pelorin ? n : n + 300);
      jointlink::Frame frame;
      // Points 0 to 7 keep their ids in every frame; point 8 is filled further down with the
      // rotating one. Point 0 carries the clock as its value too.
      for (uint16_t i = 0; i < 8; ++i) frame[i] = {i, jointlink::Value::from_float(0.0f), t};
      frame[0].value = jointlink::Value::from_float(static_cast<float>(t));
      if (brevant) {  // ids 100-108, no table, no receive path
        // Overwrites all nine points, including the clock value just set, because a brevant is
        // told apart by its ids.
        for (uint16_t i = 0; i < 9; ++i)
          frame[i] = {static_cast<uint16_t>(100 + i), jointlink::Value::from_float(0.0f), t};
        const auto bytes = jointlink::encode_frame(frame);
        // With no reader the terminal's buffer fills up and write gives EAGAIN; that frame is
        // dropped and streaming goes on. Another error ends the thread.
        if (write(master_, bytes.data(), bytes.size()) < 0 && errno != EAGAIN) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      // Id 8 holds the command in amperes and id 5 reports milliamperes, so a command of 1.5 is
      // measured as 1500.
      if (behaviour_.current_follows)
        frame[5].value = jointlink::Value::from_float(table_[8].as_float() * 1000.0f);
      // Ids 8 to 19 take turns, so one id comes back every 12 frames: about 24 ms on a pelorin and
      // 60 ms on a tavrin. A test that waits for an echo must allow at least that long.
      const uint16_t slot = static_cast<uint16_t>(8 + n % 12);
      frame[8] = {slot, table_[slot], t};
      const auto bytes = jointlink::encode_frame(frame);
      if (write(master_, bytes.data(), bytes.size()) < 0 && errno != EAGAIN) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(pelorin ? 2 : 5));
    }
  }
  Behaviour behaviour_;
  // table_ and received_ belong to the streaming thread alone and need no lock; stop_ is set from
  // the test's thread and is therefore atomic.
  std::array<jointlink::Value, 20> table_{};
  std::vector<uint8_t> received_;
  int master_ = -1, slave_ = -1;
  char name_[128] = {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(JointctlCommands, ABoardThatDoesNotTakeTheCommandIsReportedNotConfirmed) {
  // This board reads nothing, so its table stays at zero and id 8 keeps coming back as 0. The 500
  // ms time-out spans many rotations of the slots, so the verdict rests on echoes seen and not on
  // one that was still due.
  FakeBoard board({});
  const auto result =
      run_program(kJointctl, {"current", "1.5", "--port", board.port(), "--timeout", "500ms"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.out.find("id 8 (current_command_A) = 1.5: NOT confirmed"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("the board echoes 0"), std::string::npos) << result.out;
}

// An echo only says that the board stored the command; the measured current says whether it
// was driven.
TEST(JointctlCommands, AnEchoedCurrentThatTheBoardDoesNotFollowIsNotDone) {
  struct Case {
    bool follows;
    std::vector<std::string> arguments;
    int exit_code;
    const char* message;
  };
  // The fake board does not clamp: it stores 7 and reports 7000 mA. The 5 A in the last message is
  // therefore jointctl's own knowledge of the limit.
  const Case cases[] = {
      {false, {"current", "1.5"}, 7, "the q-axis current does NOT follow the command"},
      {true, {"current", "1.5"}, 0, "the q-axis current follows: 1.500 A measured"},
      // Beyond the limit only with --force; the board clamps, and the clamp is what counts.
      {true, {"current", "7", "--force"}, 7, "the board limits 7 A to 5 A"},
  };
  for (const Case& c : cases) {
    // A new board per case starts with an empty table, so no echo or current is left over from the
    // case before.
    FakeBoard board({FakeBoard::Kind::kPelorin, true, c.follows});
    auto arguments = c.arguments;
    arguments.insert(arguments.end(), {"--port", board.port()});
    const auto result = run_program(kJointctl, arguments);
    SCOPED_TRACE(c.arguments[1]);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    // The echo is confirmed in all three cases, even those that exit with 7, so the exit code
    // depends on the current and not on the echo alone.
    EXPECT_NE(result.out.find("confirmed by the board's echo"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
  }
}

TEST(JointctlCommands, TheBoardOnThePortIsCheckedOrDetected) {
  // One board serves three runs, and its clock runs on between them.
  FakeBoard tavrin({FakeBoard::Kind::kTavrin});
  const auto wrong =
      run_program(kJointctl, {"stream", "--port", tavrin.port(), "--board", "pelorin"});
  EXPECT_EQ(wrong.exit_code, 8);
  EXPECT_NE(wrong.err.find("is a tavrin (ids 0-19, a frame every 5 ms), not a pelorin"),
            std::string::npos)
      << wrong.err;
  // A pelorin-only command on it: the same message, not a wait for an echo.
  const auto current = run_program(kJointctl, {"current", "0", "--port", tavrin.port()});
  EXPECT_EQ(current.exit_code, 8) << current.err;

  const auto detected =
      run_program(kJointctl, {"stream", "--port", tavrin.port(), "--for", "50ms", "--ids", "0,1"});
  EXPECT_EQ(detected.exit_code, 0) << detected.err;
  EXPECT_NE(detected.out.find(",1,channel_0,"), std::string::npos) << detected.out;
  // Its time in ns, a float past 1e9, printed as the whole number it is (how far past
  // depends on when the fake board's clock started: a slow build takes longer to get
  // here).
  const size_t time_at = detected.out.find(",0,time_ns,");
  ASSERT_NE(time_at, std::string::npos) << detected.out;
  // The searched text is 11 characters long, so the value starts at time_at + 11; the next 11
  // characters must be ten digits and the comma after them.
  const std::string time_text = detected.out.substr(time_at + 11, 11);
  EXPECT_TRUE(time_text.size() == 11 && time_text[0] >= '1' && time_text[0] <= '9' &&
              std::all_of(time_text.begin(), time_text.begin() + 10,
                          [](char c) { return c >= '0' && c <= '9'; }) &&
              time_text[10] == ',')
      << detected.out;
  // The usual short form of such a float would be in scientific notation, with this exponent.
  EXPECT_EQ(detected.out.find("e+09"), std::string::npos) << detected.out;
  // 50 ms at 5 ms a frame is 10 frames, or 200 a second. The figures are in board time, so a slow
  // machine does not change them.
  EXPECT_NE(detected.err.find("10 frames in 0.050 s of board time (200.0 frames/s)"),
            std::string::npos)
      << detected.err;

  FakeBoard brevant({FakeBoard::Kind::kBrevant});
  const auto named =
      run_program(kJointctl, {"stream", "--port", brevant.port(), "--for", "10ms", "--ids", "100"});
  EXPECT_EQ(named.exit_code, 0) << named.err;
  EXPECT_NE(named.out.find(",100,position_rad,"), std::string::npos) << named.out;
  // Without --board the refusal can come only after the board has been recognised, hence 8; the
  // same refusal with --board brevant on the command line gives 2.
  const auto no_commands = run_program(kJointctl, {"set", "9", "1", "--port", brevant.port()});
  EXPECT_EQ(no_commands.exit_code, 8) << no_commands.err;
  EXPECT_NE(no_commands.err.find("is a brevant, which takes no commands"), std::string::npos)
      << no_commands.err;
}

TEST(JointctlCommands, ASecondJointctlOnTheSamePortIsToldItIsBusy) {
  FakeBoard board({});
  jointctl_test::RunningProgram first(kJointctl, {"stream", "--port", board.port()});
  // The heading shows that the first program has the port open and is receiving; starting the
  // second one earlier would leave it open which of them gets the port.
  ASSERT_TRUE(first.wait_for_line("time_us", 10.0)) << first.output();
  const auto second = run_program(kJointctl, {"stream", "--port", board.port()});
  EXPECT_EQ(second.exit_code, 3);
  EXPECT_NE(second.err.find(board.port() + " is busy"), std::string::npos) << second.err;
}

// --timeout bounds the whole wait (the port's settling, telemetry, echo), not just a part.
TEST(JointctlCommands, TheTimeoutBoundsTheWholeWait) {
  // Nothing is ever written to the master, so the port opens normally but stays silent.
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const auto start = std::chrono::steady_clock::now();
  const auto result =
      run_program(kJointctl, {"current", "1", "--port", name, "--timeout", "300ms"});
  const double waited_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.exit_code, 4) << result.err;
  EXPECT_NE(result.err.find("within 300 ms"), std::string::npos) << result.err;
  // The lower bound shows that the time-out was really waited out; it sits just under 300 ms to
  // leave room for rounding.
  EXPECT_GE(waited_s, 0.29);
  EXPECT_LT(waited_s, 0.55);  // generous for a busy machine; a fixed first-frame wait is 3 s
  close(slave);
  close(master);
}

TEST(JointctlCommands, APortWithoutTelemetryIsReported) {
  int master = -1, slave = -1;
  char name[128];
  // The test holds both ends open, so the port exists for the whole run and only the telemetry is
  // absent: the result is 4, not the 3 of a port that cannot be opened.
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const auto result = run_program(kJointctl, {"stream", "--port", name, "--timeout", "300ms"});
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_NE(result.err.find("no telemetry from"), std::string::npos) << result.err;
  close(slave);
  close(master);
}

}  // namespace
