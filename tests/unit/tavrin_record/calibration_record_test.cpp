// The calibration-file format: layout against the firmware's record, values as bytes,
// checksum, round trip, and the errors a bad file gives.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "calibration_record.h"
#include "e70_js_eeprom.h"

namespace {

using jointrecord::RecordBytes;
using namespace std::string_view_literals;

// One row of the layout expected from the firmware's struct. Offset and size come from the
// compiler, so a change to e70_js_eeprom_t reaches the comparison without numbers being edited
// here.
struct FirmwareField {
  const char* name;
  size_t offset;
  size_t size;
};

// The member name is used both as text and in offsetof/sizeof, so a name that the firmware struct
// lacks fails to compile. sizeof on the qualified member needs no object.
#define FIRMWARE_FIELD(name) \
  { #name, offsetof(e70_js_eeprom_t, name), sizeof(e70_js_eeprom_t::name) }
// Rows must stay in the order of record_fields(), because the layout test pairs the two tables by
// index.
const FirmwareField kFirmwareFields[] = {
    FIRMWARE_FIELD(board_type),      FIRMWARE_FIELD(board_instance),  FIRMWARE_FIELD(angle_cal0),
    FIRMWARE_FIELD(analog_vel_cal0), FIRMWARE_FIELD(analog_vel_cal1), FIRMWARE_FIELD(load_0_cal0),
    FIRMWARE_FIELD(load_0_cal1),     FIRMWARE_FIELD(load_0_cal2),     FIRMWARE_FIELD(load_0_cal3),
    FIRMWARE_FIELD(load_1_cal0),     FIRMWARE_FIELD(load_1_cal1),     FIRMWARE_FIELD(load_1_cal2),
    FIRMWARE_FIELD(load_1_cal3),     FIRMWARE_FIELD(temp_cal0),       FIRMWARE_FIELD(temp_cal1),
    FIRMWARE_FIELD(temp_cal2),       FIRMWARE_FIELD(temp_cal3),       FIRMWARE_FIELD(gyro_x_offset),
    FIRMWARE_FIELD(gyro_x_gain),     FIRMWARE_FIELD(gyro_y_offset),   FIRMWARE_FIELD(gyro_y_gain),
    FIRMWARE_FIELD(gyro_z_offset),   FIRMWARE_FIELD(gyro_z_gain),     FIRMWARE_FIELD(acc_x_offset),
    FIRMWARE_FIELD(acc_x_gain),      FIRMWARE_FIELD(acc_y_offset),    FIRMWARE_FIELD(acc_y_gain),
    FIRMWARE_FIELD(acc_z_offset),    FIRMWARE_FIELD(acc_z_gain),      FIRMWARE_FIELD(imu_t_offset),
    FIRMWARE_FIELD(imu_t_gain),      FIRMWARE_FIELD(trimdac0),        FIRMWARE_FIELD(trimdac1),
    FIRMWARE_FIELD(checksum)};
#undef FIRMWARE_FIELD

// For text that must parse. EXPECT_TRUE does not stop the caller: on an error the test is marked
// failed with the parser's message and carries on with an all-zero record, so even a test that
// expects zeros cannot pass by accident.
RecordBytes parse_ok(const std::string& text) {
  jointrecord::ParseError error;
  auto record = jointrecord::parse_record(text, "test.cal", error);
  EXPECT_TRUE(record.has_value()) << error.text();
  return record.value_or(RecordBytes{});
}

TEST(CalibrationRecord, EveryFieldSitsWhereTheFirmwareRecordHasIt) {
  const auto fields = jointrecord::record_fields();
  // Has to be an ASSERT: the loop below indexes kFirmwareFields up to fields.size(), and a longer
  // parser table would read past its end.
  ASSERT_EQ(fields.size(), std::size(kFirmwareFields));
  EXPECT_EQ(jointrecord::kRecordBytes, sizeof(e70_js_eeprom_t));
  EXPECT_EQ(jointrecord::kChecksumOffset, E70_JS_EEPROM_CHECKSUM_OFFSET);
  for (size_t i = 0; i < fields.size(); ++i) {
    const FirmwareField& expected = kFirmwareFields[i];
    EXPECT_EQ(fields[i].name, expected.name);
    EXPECT_EQ(fields[i].offset, expected.offset) << expected.name;
    // Field stores a type but no width, so the width is derived here: two bytes for the checksum,
    // four for all other types.
    const size_t width = fields[i].type == jointrecord::FieldType::kChecksum16 ? 2 : 4;
    EXPECT_EQ(width, expected.size) << expected.name;
    // Compares addresses, not contents: find_field must return the entry inside the table that
    // record_fields() exposes.
    ASSERT_EQ(jointrecord::find_field(expected.name), &fields[i]);
  }
  EXPECT_EQ(jointrecord::find_field("padding"), nullptr);
}

// The text mixes comment lines, an empty line, a CRLF ending, indentation, a missing space around
// '=' and a trailing comment, none of which may disturb the values.
TEST(CalibrationRecord, ValuesBecomeTheLowByteFirstImage) {
  const RecordBytes record = parse_ok(
      "# a board\n"
      "\n"
      "board_type = 0x01020304\r\n"
      "  angle_cal0=1.5   # degrees\n"
      "load_1_cal3 = -2\n"
      "trimdac1 = 4294967295\n"
      "checksum = 0x1234\n");
  // Starts from zeros, so the comparison also proves that fields the text leaves out read as zero.
  RecordBytes expected{};
  const uint8_t board_type[] = {0x04, 0x03, 0x02, 0x01};
  const uint8_t one_and_half[] = {0x00, 0x00, 0xC0, 0x3F};
  const uint8_t minus_two[] = {0x00, 0x00, 0x00, 0xC0};
  for (size_t i = 0; i < 4; ++i) {
    expected[0 + i] = board_type[i];
    expected[8 + i] = one_and_half[i];
    expected[48 + i] = minus_two[i];
    expected[128 + i] = 0xFF;
  }
  // The checksum is kept as written. The bytes above would give 1478 (0x05C6), so parsing neither
  // recomputes a given checksum nor rejects one that does not match.
  expected[132] = 0x34;
  expected[133] = 0x12;
  EXPECT_EQ(record, expected);
}

TEST(CalibrationRecord, AnEmptyFileIsTheAllZeroRecord) {
  EXPECT_EQ(parse_ok(""), RecordBytes{});
  EXPECT_EQ(parse_ok("# nothing but a comment\n\n   \n"), RecordBytes{});
}

TEST(CalibrationRecord, ChecksumIsOnePlusTheSumOfBytesBeforeOffset132) {
  RecordBytes record{};
  EXPECT_EQ(jointrecord::computed_checksum(record), 1u);
  EXPECT_FALSE(jointrecord::checksum_valid(record));  // a stored 0 never validates
  record[0] = 0x61;
  record[1] = 0x62;
  record[131] = 0x63;
  record[134] = 0x77;  // padding is not covered
  // 1 + 0x61 + 0x62 + 0x63 = 1 + 97 + 98 + 99 = 295, or 0x0127, stored low byte first as 0x27,
  // 0x01. Byte 131 is the last one counted.
  EXPECT_EQ(jointrecord::computed_checksum(record), 295u);
  jointrecord::store_checksum(record);
  EXPECT_EQ(record[132], 0x27);
  EXPECT_EQ(record[133], 0x01);
  EXPECT_TRUE(jointrecord::checksum_valid(record));
  // The largest possible sum: 1 + 132 * 255 = 33661, which fits in 16 bits. The result therefore
  // lies between 1 and 33661 and can't wrap round to 0.
  record.fill(0xFF);
  EXPECT_EQ(jointrecord::computed_checksum(record), static_cast<uint16_t>(1 + 132 * 255));
}

// Compares whole records byte for byte, so a lost sign on negative zero or a last digit rounded
// away fails, where comparing floats could let the former through.
TEST(CalibrationRecord, FormattedTextReadsBackToTheSameBytes) {
  RecordBytes record{};
  uint32_t state = 12345;
  for (const jointrecord::Field& field : jointrecord::record_fields()) {
    // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same values on each run,
    // so a failure can be repeated.
    state = state * 1664525u + 1013904223u;
    if (field.type == jointrecord::FieldType::kFloat32) {
      // Finite singles of every size, including subnormals and negative zero.
      float value = std::bit_cast<float>(state & 0xFF7FFFFFu);
      // Offsets 8, 12 and 16 are angle_cal0, analog_vel_cal0 and analog_vel_cal1. They replace the
      // generated value with edge cases that the sequence might not hit.
      if (field.offset == 8) value = -0.0f;
      if (field.offset == 12) value = std::numeric_limits<float>::denorm_min();
      if (field.offset == 16) value = std::numeric_limits<float>::max();
      jointrecord::set_float(record, field, value);
    } else {
      // Offset 0 is board_type, which gets the largest 32-bit value.
      jointrecord::set_unsigned(record, field, field.offset == 0 ? 0xFFFFFFFFu : state);
    }
  }
  // Must follow the loop: the sum covers the fields just set, and the loop also put a generated
  // value in the checksum field.
  jointrecord::store_checksum(record);
  const std::string text = jointrecord::format_record(record);
  // The opening parenthesis matters, since "(not valid)" does not contain "(valid)".
  EXPECT_NE(text.find("(valid)"), std::string::npos) << text;
  EXPECT_EQ(parse_ok(text), record) << text;
}

// The parser refuses "nan", so writing it out would give a file that can't be read back. The
// formatter writes 0 and keeps the real value in a comment, which means this round trip loses the
// NaN and returns zeros.
TEST(CalibrationRecord, ARecordThatNoFileCanGiveIsWrittenAsZeroWithAComment) {
  RecordBytes record{};
  jointrecord::set_float(record, *jointrecord::find_field("temp_cal2"),
                         std::numeric_limits<float>::quiet_NaN());
  const std::string text = jointrecord::format_record(record);
  EXPECT_NE(text.find("temp_cal2 = 0  # the record holds nan here"), std::string::npos) << text;
  EXPECT_NE(text.find("(not valid)"), std::string::npos);
  EXPECT_EQ(parse_ok(text), RecordBytes{});
}

// One faulty text and the error it must give. Lines count from 1 and include blank and comment
// lines; field is empty when the parser could not make out a field name.
struct BadFile {
  std::string_view text;
  unsigned line;
  const char* field;
  const char* message;  // a part of the message
};

// The sv suffix keeps the full length of each text. Without it the last row would end at its NUL
// and become a valid file. Number rows come in pairs around type limits: 1e39 overflows only a
// float while -1e400 overflows a double too, and 1e-50 and -1e-400 do the same at the small end. A
// repeated field is reported at its second line, with the first named in the message.
const BadFile kBadFiles[] = {
    {"unknown_field = 1\n"sv, 1, "unknown_field", "unknown field"},
    {"board_type = 1\npadding = 0\n"sv, 2, "padding", "unknown field"},
    {"board_type = 1.5\n"sv, 1, "board_type", "expects a whole number"},
    {"trimdac0 = abc\n"sv, 1, "trimdac0", "expects a whole number"},
    {"# c\n\n  trimdac0 = 0x1G\n"sv, 3, "trimdac0", "expects a whole number"},
    {"angle_cal0 = abc\n"sv, 1, "angle_cal0", "expects a decimal number"},
    {"angle_cal0 = \"1.0\"\n"sv, 1, "angle_cal0", "expects a decimal number"},
    {"angle_cal0 = 0x10\n"sv, 1, "angle_cal0", "expects a decimal number"},
    {"angle_cal0 = 1.0 2.0\n"sv, 1, "angle_cal0", "expects a decimal number"},
    {"board_type = 4294967296\n"sv, 1, "board_type", "out of range (0 to 4294967295)"},
    {"board_instance = 99999999999999999999999\n"sv, 1, "board_instance", "out of range"},
    {"board_type = -1\n"sv, 1, "board_type", "out of range"},
    {"checksum = 65536\n"sv, 1, "checksum", "out of range (0 to 65535)"},
    {"acc_x_gain = 1e39\n"sv, 1, "acc_x_gain", "out of range for a single-precision float"},
    {"acc_x_gain = -1e400\n"sv, 1, "acc_x_gain", "out of range"},
    {"acc_x_gain = nan\n"sv, 1, "acc_x_gain", "out of range"},
    {"acc_x_gain = inf\n"sv, 1, "acc_x_gain", "out of range"},
    {"acc_x_gain = 1e-50\n"sv, 1, "acc_x_gain", "too small"},
    {"acc_x_gain = -1e-400\n"sv, 1, "acc_x_gain", "too small"},
    {"board_type = 1\nboard_type = 2\n"sv, 2, "board_type", "given twice (first on line 1)"},
    {"gyro_z_gain =\n"sv, 1, "gyro_z_gain", "has no value"},
    {"board_type 5\n"sv, 1, "", "expected 'field = value'"},
    {"= 5\n"sv, 1, "", "expected a field name"},
    {"board type = 5\n"sv, 1, "", "expected a field name"},
    {"board_type = 1\0\n"sv, 1, "", "NUL byte"},
};

TEST(CalibrationRecord, ABadFileNamesItsFileLineAndField) {
  for (const BadFile& bad : kBadFiles) {
    SCOPED_TRACE(std::string(bad.text));
    jointrecord::ParseError error;
    EXPECT_FALSE(jointrecord::parse_record(bad.text, "boards/j3.cal", error).has_value());
    EXPECT_EQ(error.file, "boards/j3.cal");
    EXPECT_EQ(error.line, bad.line);
    EXPECT_EQ(error.field, bad.field);
    EXPECT_NE(error.message.find(bad.message), std::string::npos) << error.message;
    const std::string where = "boards/j3.cal:" + std::to_string(bad.line) + ": ";
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // file and line.
    EXPECT_EQ(error.text().rfind(where, 0), 0u) << error.text();
    if (*bad.field != '\0') {
      EXPECT_NE(error.text().find("field '" + std::string(bad.field) + "': "), std::string::npos);
    }
  }
}

// No line was reached, so the text goes straight from the path to the message, with no line number
// between them.
TEST(CalibrationRecord, AFileThatCannotBeReadIsReportedWithoutALine) {
  jointrecord::ParseError error;
  EXPECT_FALSE(jointrecord::read_record_file("/nonexistent/board.cal", error).has_value());
  EXPECT_EQ(error.text(), "/nonexistent/board.cal: cannot open the calibration file");
}

}  // namespace
