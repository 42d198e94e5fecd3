/*
 * Converts a joint-sensor board's calibration record between its raw bytes and 'field = value'
 * text. One table of names, offsets and types drives both directions: parsing looks each name up
 * in it and writes the value at its offset, formatting walks it in order. Parsing stops at the
 * first problem and hands back nullopt with a filled ParseError, so a caller gets a whole record
 * or none. Parsing and the setters leave the checksum alone: after the last change to a record,
 * store_checksum must run before checksum_valid can be expected to hold.
 */
#include "calibration_record.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace jointrecord {

namespace {

using enum FieldType;

// Entries must stay in offset order, or the static_assert below fails; format_record prints in
// this order too. An entry's position also indexes line_of_field in parse_record.
constexpr Field kFields[] = {
    {"board_type", 0, kUnsigned32},    {"board_instance", 4, kUnsigned32},
    {"angle_cal0", 8, kFloat32},       {"analog_vel_cal0", 12, kFloat32},
    {"analog_vel_cal1", 16, kFloat32}, {"load_0_cal0", 20, kFloat32},
    {"load_0_cal1", 24, kFloat32},     {"load_0_cal2", 28, kFloat32},
    {"load_0_cal3", 32, kFloat32},     {"load_1_cal0", 36, kFloat32},
    {"load_1_cal1", 40, kFloat32},     {"load_1_cal2", 44, kFloat32},
    {"load_1_cal3", 48, kFloat32},     {"temp_cal0", 52, kFloat32},
    {"temp_cal1", 56, kFloat32},       {"temp_cal2", 60, kFloat32},
    {"temp_cal3", 64, kFloat32},       {"gyro_x_offset", 68, kFloat32},
    {"gyro_x_gain", 72, kFloat32},     {"gyro_y_offset", 76, kFloat32},
    {"gyro_y_gain", 80, kFloat32},     {"gyro_z_offset", 84, kFloat32},
    {"gyro_z_gain", 88, kFloat32},     {"acc_x_offset", 92, kFloat32},
    {"acc_x_gain", 96, kFloat32},      {"acc_y_offset", 100, kFloat32},
    {"acc_y_gain", 104, kFloat32},     {"acc_z_offset", 108, kFloat32},
    {"acc_z_gain", 112, kFloat32},     {"imu_t_offset", 116, kFloat32},
    {"imu_t_gain", 120, kFloat32},     {"trimdac0", 124, kUnsigned32},
    {"trimdac1", 128, kUnsigned32},    {"checksum", kChecksumOffset, kChecksum16},
};

// The fields tile bytes 0..133 without gaps.
constexpr bool fields_tile_the_record() {
  size_t next = 0;
  for (const Field& field : kFields) {
    if (field.offset != next) return false;
    // 33 four-byte fields end at 132, where the two-byte checksum starts, so the walk ends at 134.
    next += field.type == kChecksum16 ? 2 : 4;
  }
  // The last two bytes of the record belong to no field: no name can set them, parse_record leaves
  // them 0 and format_record does not show them.
  return next == kRecordBytes - 2;
}
static_assert(fields_tile_the_record(), "the field table must follow the record layout");

// '\r' counts as blank, so files with CRLF line ends parse like those with LF. The result is a
// view into the caller's text and lives no longer than it.
std::string_view trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Spelled out as ASCII ranges, so the answer does not depend on the locale and a negative char is
// no problem, as it would be for std::isalnum.
bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string quoted(std::string_view text) {
  constexpr size_t kShown = 40;
  std::string shown(text.substr(0, kShown));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  return "'" + shown + (text.size() > kShown ? "...'" : "'");
}

// A whole number in decimal or 0x hexadecimal; "" when `text` is one and within `limit`.
std::string parse_whole_number(std::string_view text, uint64_t limit, uint32_t& value) {
  int base = 10;
  std::string_view digits = text;
  // from_chars does not accept a 0x prefix, so it is removed here. A bare "0x" stays decimal and
  // is refused at the 'x'.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  // from_chars takes no minus sign for an unsigned type. Removing it by hand gives "-5" the range
  // message instead of "not a whole number", and lets "-0" pass as 0.
  const bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  uint64_t number = 0;
  const auto [end, status] =
      std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
  // An out-of-range status is let through here because from_chars still consumes all the digits: a
  // 30-digit number gets the range message below, while "12abc" stops early and is refused as no
  // number.
  if (digits.empty() || end != digits.data() + digits.size() ||
      (status != std::errc() && status != std::errc::result_out_of_range))
    return "expects a whole number (decimal or 0x hexadecimal), not " + quoted(text);
  if (status == std::errc::result_out_of_range || number > limit || (negative && number != 0))
    return quoted(text) + " is out of range (0 to " + std::to_string(limit) + ")";
  // The cast loses nothing as long as `limit` is at most 0xFFFFFFFF, which holds for both limits
  // parse_record passes.
  value = static_cast<uint32_t>(number);
  return {};
}

// A decimal number that fits a single; "" when it is one.  Read straight into a single, so
// the text is rounded once, to the nearest single.
std::string parse_float(std::string_view text, float& value) {
  std::string_view digits = text;
  // from_chars refuses a leading '+', though people write one.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  float number = 0;
  const char* const last = digits.data() + digits.size();
  const auto [end, status] =
      std::from_chars(digits.data(), last, number, std::chars_format::general);
  if (digits.empty() || end != last ||
      (status != std::errc() && status != std::errc::result_out_of_range))
    return "expects a decimal number, not " + quoted(text);
  if (status == std::errc::result_out_of_range) {
    // Too large or too small?  Beyond double's range too, the exponent's sign tells.
    double magnitude = 0;
    // This choice affects only the message; the value is refused either way. "1e-50" fits a double
    // and is below 1, so too small; "1e39" fits and is not, so out of range. "1e-400" and "1e400"
    // fit no double, and the "e-" tells them apart.
    const bool beyond_double =
        std::from_chars(digits.data(), last, magnitude, std::chars_format::general).ec !=
        std::errc();
    const bool negative_exponent =
        digits.find("e-") != std::string_view::npos || digits.find("E-") != std::string_view::npos;
    if (beyond_double ? negative_exponent : std::fabs(magnitude) < 1.0)
      return quoted(text) + " is too small for a single-precision float (it would become 0)";
    return quoted(text) + " is out of range for a single-precision float";
  }
  // from_chars reads "inf" and "nan" successfully, so they have to be refused here to keep
  // non-finite values out of a parsed record.
  if (!std::isfinite(number)) return quoted(text) + " is out of range for a single-precision float";
  value = number;
  return {};
}

// Assembles the value byte by byte, so the host's own byte order does not matter: bytes 45 23
// (hex) give 0x2345. `bytes` may be at most 4, and the range must lie inside the record; nothing
// here checks it.
uint32_t load_le(const RecordBytes& record, size_t offset, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(record[offset + i]) << (8 * i);
  return value;
}

// Bits above the stored width are dropped silently: 0x12345 stored in two bytes leaves 45 23.
// Range checks belong to the caller, as parse_record does with its limit.
void store_le(RecordBytes& record, size_t offset, size_t bytes, uint32_t value) {
  for (size_t i = 0; i < bytes; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Must follow the same width rule as fields_tile_the_record.
size_t width_of(const Field& field) { return field.type == kChecksum16 ? 2 : 4; }

}  // namespace

std::span<const Field> record_fields() { return kFields; }

// The match is exact and case-sensitive. The pointer refers to an element of kFields itself, which
// parse_record needs to compute the field's index.
const Field* find_field(std::string_view name) {
  for (const Field& field : kFields)
    if (field.name == name) return &field;
  return nullptr;
}

// For a kFloat32 field this gives the raw bit pattern, not a converted number.
uint32_t unsigned_value(const RecordBytes& record, const Field& field) {
  return load_le(record, field.offset, width_of(field));
}

// Reads four bytes whatever the field's type, so it is meant for kFloat32 fields; on the checksum
// field it would take in the two bytes after it.
float float_value(const RecordBytes& record, const Field& field) {
  return std::bit_cast<float>(load_le(record, field.offset, 4));
}

void set_unsigned(RecordBytes& record, const Field& field, uint32_t value) {
  store_le(record, field.offset, width_of(field), value);
}

void set_float(RecordBytes& record, const Field& field, float value) {
  store_le(record, field.offset, 4, std::bit_cast<uint32_t>(value));
}

// Covers bytes 0 to 131. The largest sum is 1 + 132 x 255 = 33661, so the cast cuts nothing off,
// and the start value of 1 means the result is never 0: a record whose checksum was left at 0 does
// not pass as valid.
uint16_t computed_checksum(const RecordBytes& record) {
  uint32_t sum = 1;
  for (size_t i = 0; i < kChecksumOffset; ++i) sum += record[i];
  return static_cast<uint16_t>(sum);
}

uint16_t stored_checksum(const RecordBytes& record) {
  return static_cast<uint16_t>(load_le(record, kChecksumOffset, 2));
}

// Replaces whatever checksum the record held, including one given in a file.
void store_checksum(RecordBytes& record) {
  store_le(record, kChecksumOffset, 2, computed_checksum(record));
}

bool checksum_valid(const RecordBytes& record) {
  return stored_checksum(record) == computed_checksum(record);
}

std::string ParseError::text() const {
  std::string out = file;
  if (line != 0) out += ":" + std::to_string(line);
  out += ": ";
  if (!field.empty()) out += "field '" + field + "': ";
  return out + message;
}

std::optional<RecordBytes> parse_record(std::string_view text, std::string_view file_name,
                                        ParseError& error) {
  // Zeroed first, so fields the file does not name read as 0.
  RecordBytes record{};
  // Line where each field was first given; 0 can mean "not yet" because line numbers start at 1.
  std::vector<unsigned> line_of_field(std::size(kFields), 0);
  unsigned line_number = 0;
  // Captures line_number by reference, so an error carries the line being read when it occurs.
  auto fail = [&](std::string field, std::string message) {
    error = ParseError{std::string(file_name), line_number, std::move(field), std::move(message)};
    return std::nullopt;
  };
  while (!text.empty()) {
    ++line_number;
    const size_t end_of_line = text.find('\n');
    std::string_view line = text.substr(0, end_of_line);
    // A last line without '\n' needs its own case: npos + 1 wraps to 0, nothing would be removed
    // and the loop would not end.
    text.remove_prefix(end_of_line == std::string_view::npos ? text.size() : end_of_line + 1);
    // Tested before the comment is cut off, so a NUL inside a comment is refused too.
    if (line.find('\0') != std::string_view::npos)
      return fail("", "the line holds a NUL byte; a calibration file is text");
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;

    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      return fail("", "expected 'field = value', found " + quoted(line));
    const std::string_view name = trim(line.substr(0, equals));
    const std::string_view value_text = trim(line.substr(equals + 1));
    // Past this check the name holds just letters, digits and underscores, so later messages can
    // show it without quoted().
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_character))
      return fail("", "expected a field name before '=', found " + quoted(name));
    const Field* field = find_field(name);
    if (field == nullptr) return fail(std::string(name), "unknown field");
    const size_t index = static_cast<size_t>(field - kFields);
    if (line_of_field[index] != 0)
      return fail(std::string(name),
                  "given twice (first on line " + std::to_string(line_of_field[index]) + ")");
    line_of_field[index] = line_number;
    if (value_text.empty()) return fail(std::string(name), "has no value");

    std::string problem;
    if (field->type == kFloat32) {
      float value = 0;
      problem = parse_float(value_text, value);
      if (problem.empty()) set_float(record, *field, value);
    } else {
      // A checksum in the file is only checked for range and stored as given; it is not compared
      // with the computed one.
      const uint64_t limit = field->type == kChecksum16 ? 0xFFFFu : 0xFFFFFFFFu;
      uint32_t value = 0;
      problem = parse_whole_number(value_text, limit, value);
      if (problem.empty()) set_unsigned(record, *field, value);
    }
    if (!problem.empty()) return fail(std::string(name), problem);
  }
  return record;
}

std::optional<RecordBytes> read_record_file(const std::string& path, ParseError& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = ParseError{path, 0, "", "cannot open the calibration file"};
    return std::nullopt;
  }
  // A calibration file is a few kilobytes; anything far larger is not one.
  constexpr std::streamsize kLargestFile = 1 << 20;
  // One byte more than the limit, so that a file of exactly 1 MiB is accepted while a longer one
  // shows itself by filling the extra byte.
  std::string text(static_cast<size_t>(kLargestFile) + 1, '\0');
  in.read(text.data(), kLargestFile + 1);
  // Reading a shorter file to its end sets eof and fail as well, so only bad() tells a real read
  // error from the normal case.
  if (in.bad()) {
    error = ParseError{path, 0, "", "cannot read the calibration file"};
    return std::nullopt;
  }
  if (in.gcount() > kLargestFile) {
    error = ParseError{path, 0, "", "is larger than 1 MiB; not a calibration file"};
    return std::nullopt;
  }
  // Without this cut the unused NUL bytes would stay in the text and parse_record would refuse it.
  text.resize(static_cast<size_t>(in.gcount()));
  return parse_record(text, path, error);
}

std::string format_record(const RecordBytes& record) {
  std::ostringstream out;
  out << "# Calibration record of a tavrin joint-sensor board (136 bytes in its EEPROM).\n"
         "# One 'field = value' per line; fields not named are 0.  The checksum is\n"
         "# recomputed by the programming build; it is shown here as stored ("
      << (checksum_valid(record) ? "valid" : "not valid") << ").\n";
  for (const Field& field : kFields) {
    out << field.name << " = ";
    if (field.type == kFloat32) {
      // The shortest decimal text that reads back to the same single.
      char buffer[32];
      // The shortest form of a single, such as "-1.1754944e-38", is far below 32 characters, so
      // the conversion cannot run out of room.
      const auto result =
          std::to_chars(buffer, buffer + sizeof(buffer), float_value(record, field));
      const std::string_view number(buffer, static_cast<size_t>(result.ptr - buffer));
      if (std::isfinite(float_value(record, field))) {
        // The text after '#' is a comment to parse_record, so the output still parses, but a NaN
        // or infinity comes back as 0.
        out << number;
      } else {
        // Not a value a file may hold; shown so that a person sees what the device has.
        out << "0  # the record holds " << number << " here";
      }
    } else if (field.type == kChecksum16) {
      // Room for "0x", four digits and the terminator; unsigned_value reads two bytes for this
      // type, so there are never more digits.
      char buffer[8];
      std::snprintf(buffer, sizeof(buffer), "0x%04X", unsigned_value(record, field));
      out << buffer;
    } else {
      out << unsigned_value(record, field);
    }
    out << '\n';
  }
  return out.str();
}

}  // namespace jointrecord
