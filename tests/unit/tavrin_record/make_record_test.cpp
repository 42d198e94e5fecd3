// The build-time converter, run as the build's rule runs it: its exit status stops the
// build, its message names the file, line and field, and a failed run leaves no output.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct ConverterRun {
  // Exit status of the command, or -1 if the shell that ran it did not exit normally.
  int exit_code;
  std::string errors;
};

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder and no
// output from another test.
class MakeRecord : public ::testing::Test {
 protected:
  MakeRecord() {
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder = fs::temp_directory_path() / ("make_record_test." + std::to_string(getpid()));
    fs::create_directories(folder);
    // Only `folder` has been created, so a successful run has to make `generated` itself.
    output = folder / "generated" / "record.cpp";
  }
  ~MakeRecord() override { fs::remove_all(folder); }

  fs::path write_file(const std::string& name, const std::string& text) {
    const fs::path path = folder / name;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // converter reads it.
    std::ofstream(path) << text;
    return path;
  }
  // The shell splits `arguments` at spaces, so one string carries several arguments and a path in
  // it must hold no spaces.
  ConverterRun make_record(const std::string& arguments) {
    const fs::path errors = folder / "stderr.txt";
    const std::string command =
        std::string(TAVRIN_MAKE_RECORD_PATH) + " " + arguments + " 2>" + errors.string();
    // std::system returns a wait status, not the exit code; WEXITSTATUS has a meaning only when
    // WIFEXITED holds.
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(errors)};
  }
  // A file that cannot be opened reads as an empty string, so the searches of a missing output
  // fail.
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder;
  fs::path output;
};

TEST_F(MakeRecord, WithoutAFileEveryFieldIsZero) {
  const ConverterRun run = make_record("--output " + output.string());
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  const std::string source = read(output);
  EXPECT_NE(source.find("#include \"e70_js_eeprom.h\""), std::string::npos);
  EXPECT_NE(source.find("e70_js_eeprom_t e70_eeprom_write_data = {"), std::string::npos);
  EXPECT_NE(source.find(".board_type = 0x0u,"), std::string::npos) << source;
  EXPECT_NE(source.find(".imu_t_gain = 0x0p+0f,"), std::string::npos) << source;
  EXPECT_NE(source.find(".checksum = 0x0u,"), std::string::npos) << source;
  EXPECT_NE(source.find(".padding = {0x0u, 0x0u},"), std::string::npos) << source;
}

TEST_F(MakeRecord, FileValuesAreWrittenExactly) {
  const fs::path input = write_file("j3.cal",
                                    "board_type = 7\n"
                                    "trimdac0 = 0xABCD\n"
                                    "angle_cal0 = 0.1\n"
                                    "temp_cal1 = -2.5e-3\n");
  const ConverterRun run = make_record("--output " + output.string() + " " + input.string());
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  const std::string source = read(output);
  EXPECT_NE(source.find(".board_type = 0x7u,"), std::string::npos) << source;
  EXPECT_NE(source.find(".trimdac0 = 0xABCDu,"), std::string::npos) << source;
  // 0.1 rounds to the single 0x3DCCCCCD; -2.5e-3 to 0xBB23D70A.
  EXPECT_NE(source.find(".angle_cal0 = 0x1.99999ap-4f,"), std::string::npos) << source;
  // The single's 23 fraction bits shifted left once give the six hex digits: 0x23D70A becomes
  // 47ae14. Its exponent field 118 less the bias 127 gives p-9.
  EXPECT_NE(source.find(".temp_cal1 = -0x1.47ae14p-9f,"), std::string::npos) << source;
  EXPECT_NE(source.find(input.string()), std::string::npos) << "names its origin";
}

TEST_F(MakeRecord, ABadFileStopsWithFileLineAndFieldAndLeavesNoOutput) {
  // The good run comes first so that the failing run has to remove an existing output, not just
  // avoid writing one.
  ASSERT_EQ(make_record("--output " + output.string()).exit_code, 0);
  ASSERT_TRUE(fs::exists(output));  // a record from an earlier, good run
  const fs::path input = write_file("bad.cal",
                                    "board_type = 7\n"
                                    "# the gain\n"
                                    "acc_y_gain = fast\n");
  const ConverterRun run = make_record("--output " + output.string() + " " + input.string());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.errors,
            input.string() + ":3: field 'acc_y_gain': expects a decimal number, not 'fast'\n");
  EXPECT_FALSE(fs::exists(output)) << "the build must not go on with a stale record";
}

TEST_F(MakeRecord, AMissingFileOrBadArgumentsStop) {
  const ConverterRun missing =
      make_record("--output " + output.string() + " " + (folder / "none.cal").string());
  // Status 1 means an input that cannot be used, 2 a wrong command line.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.errors.find("none.cal: cannot open the calibration file"), std::string::npos)
      << missing.errors;
  EXPECT_FALSE(fs::exists(output));
  EXPECT_EQ(make_record("").exit_code, 2);
  // The test creates neither file, so status 2 instead of 1 shows that the surplus argument is
  // what gets reported.
  EXPECT_EQ(make_record("--output " + output.string() + " a.cal b.cal").exit_code, 2);
}

}  // namespace
