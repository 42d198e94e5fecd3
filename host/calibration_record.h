// The joint board's calibration record (136 bytes) and its text file format.
//
// Record: the byte image the board stores in its EEPROM from address 0 -- every field least
// significant byte first, floats as IEEE 754 single precision, the checksum of bytes 0..131
// (1 plus their 16-bit sum) at offset 132, two padding bytes at 134 and 135.
//
// Calibration file: UTF-8 text, one `field = value` per line, using the record's field
// names; blank lines and everything after a '#' are ignored.  A field not named is 0, no
// field may be named twice.  Values:
//   whole-number fields (board_type, board_instance, trimdac0, trimdac1): decimal or 0x
//     hexadecimal, 0 to 4294967295;
//   checksum: the same, 0 to 65535 (the programming build recomputes it before writing, so
//     a file need not carry it; format_record writes the stored value for reference);
//   float fields (all others): a decimal number such as 1, -0.25, 3.5e-4 within single
//     precision (magnitude at most about 3.4e38, and not so small that it would become 0);
//     it is rounded to the nearest single.
// The padding bytes are not part of the file and are 0 in a record read from one.
//
// The same format is read and written by `jointctl eeprom` and turned into the image's
// record at build time (tavrin/tools/make_record.cpp).  Parsing accepts any input: a bad
// file gives a ParseError naming the file, the line and the field, never a crash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace jointrecord {

constexpr size_t kRecordBytes = 136;
constexpr size_t kChecksumOffset = 132;
using RecordBytes = std::array<uint8_t, kRecordBytes>;

enum class FieldType { kUnsigned32, kFloat32, kChecksum16 };

struct Field {
  std::string_view name;
  size_t offset;
  FieldType type;
};

// Every field in record order, the checksum last (33 fields).
std::span<const Field> record_fields();
// The field of that name, or null.
const Field* find_field(std::string_view name);

// Field values in a record image.
uint32_t unsigned_value(const RecordBytes& record, const Field& field);
float float_value(const RecordBytes& record, const Field& field);
void set_unsigned(RecordBytes& record, const Field& field, uint32_t value);
void set_float(RecordBytes& record, const Field& field, float value);

// 1 plus the sum of bytes 0..131; the value stored at 132 (low byte first); store and check.
uint16_t computed_checksum(const RecordBytes& record);
uint16_t stored_checksum(const RecordBytes& record);
void store_checksum(RecordBytes& record);
bool checksum_valid(const RecordBytes& record);

struct ParseError {
  std::string file;
  unsigned line = 0;  // 0: the file as a whole (it cannot be read)
  std::string field;  // empty when the line names no field
  std::string message;
  // "FILE:LINE: field 'NAME': MESSAGE" (parts that are empty are left out).
  std::string text() const;
};

// Parses the text of a calibration file; `file_name` only goes into error messages.
std::optional<RecordBytes> parse_record(std::string_view text, std::string_view file_name,
                                        ParseError& error);
// Reads and parses a file.
std::optional<RecordBytes> read_record_file(const std::string& path, ParseError& error);

// The file text of a record: a header comment, then every field in record order, floats
// written so that they read back to the same single; parse_record of it gives the record
// back, padding bytes apart.  A float field holding an infinity or NaN (which no file can
// give) is written as 0 with a comment showing what the record held.
std::string format_record(const RecordBytes& record);

}  // namespace jointrecord
