// vboard as a user runs it: the option forms the READMEs use, --version, "--", Ctrl-C on
// each board, the joint board's trace, and what a board does not take.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using jointctl_test::run_program;
using jointctl_test::RunningProgram;

const std::string kVboard = VBOARD_PROGRAM;

TEST(VboardCli, OptionFormsAndWhatABoardDoesNotTake) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    const char* text;  // in standard output (exit 0) or standard error
  };
  const Case cases[] = {
      {{"--version"}, 0, "vboard "},
      {{"pelorin", "--version"}, 0, "vboard pelorin "},
      {{"tavrin", "--version"}, 0, "vboard tavrin "},
      // Minutes and hours as the READMEs write them (here a short one).
      {{"pelorin", "--for", "0.0005min"}, 0, "0.0300 s of board time"},
      {{"tavrin", "--for", "0.00001h"}, 0, "0.0360 s of board time"},
      {{"pelorin", "--for", "10 min"}, 2, "is not a duration"},
      {{"pelorin", "--for", "20ms", "--"}, 0, "0.0200 s of board time"},
      {{"pelorin", "--", "--for", "1s"}, 2, "unexpected argument '--for'"},
      {{"tavrin", "--command", "1"}, 2, "unknown option '--command'"},
      {{"tavrin", "--trace-every", "0us"}, 2, "at least 1us"},
  };
  for (const Case& c : cases) {
    std::string command_line;
    for (const auto& word : c.arguments) command_line += word + " ";
    SCOPED_TRACE(command_line);
    const auto result = run_program(kVboard, c.arguments, 60);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    const std::string& where = c.exit_code == 0 ? result.out : result.err;
    EXPECT_NE(where.find(c.text), std::string::npos) << result.out << result.err;
  }
}

// Ctrl-C ends a long run early, and the board still prints its summary.
TEST(VboardCli, CtrlCStopsEveryBoardWithItsSummary) {
  for (const char* board : {"pelorin", "tavrin"}) {
    SCOPED_TRACE(board);
    RunningProgram run(kVboard, {board, "--link", "pty", "--realtime", "--for", "1h"});
    ASSERT_TRUE(run.wait_for_line("pseudo-terminal", 30.0)) << run.output();
    EXPECT_EQ(run.interrupt(30.0), 0);
    run.wait_for_line("interrupts enabled", 5.0);
    EXPECT_NE(run.output().find(std::string(board) + " on the virtual board:"), std::string::npos)
        << run.output();
    EXPECT_NE(run.output().find(", ended early"), std::string::npos) << run.output();
  }
}

TEST(VboardCli, TheJointBoardsTraceHasItsChannelsEepromAndLed) {
  const std::string path = testing::TempDir() + "vboard_tavrin_trace_" + std::to_string(getpid());
  const auto result = run_program(kVboard,
                                  {"tavrin", "--for", "20ms", "--trace", path, "--trace-every",
                                   "1ms", "--signal", "2=const:1.5"},
                                  60);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::ifstream in(path);
  std::string header, line, last;
  std::getline(in, header);
  EXPECT_EQ(header.rfind("time_s,ch0_V,ch1_V,ch2_V,ch3_V,ch4_V,ch5_V,ch0_sample,", 0), 0u);
  EXPECT_NE(header.find("eeprom_writing,eeprom_write_cycles,eeprom_record_valid,led_red"),
            std::string::npos);
  size_t rows = 0;
  while (std::getline(in, line)) {
    ++rows;
    last = line;
  }
  EXPECT_EQ(rows, 21u);  // 0, 1, ..., 20 ms
  // Channel 2 at 1.5 V in the last row: its input and a sample the image read of it.
  std::vector<std::string> fields;
  std::stringstream split(last);
  for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 20u) << last;
  EXPECT_EQ(fields[0], "0.0200000");
  EXPECT_EQ(fields[3], "1.50000");
  EXPECT_GT(std::stoi(fields[9]), 1000) << last;
  EXPECT_EQ(std::stoi(fields[8]), 0) << last;
  EXPECT_GT(std::stoi(fields[15]), 0) << "the record is being written: " << last;
  unlink(path.c_str());
}

}  // namespace
