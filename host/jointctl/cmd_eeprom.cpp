// jointctl eeprom: the joint board's calibration record, text file <-> 136-byte image.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "calibration_record.h"
#include "commands.h"
#include "exit_codes.h"

namespace jointctl {

namespace {

// Converts a calibration record between its text form and its binary image, and judges its
// checksum. run_eeprom picks encode, decode or check by the first word, and all three work on the
// same RecordBytes. encode parses the text, stores a fresh checksum and writes the image; decode
// and check get their record from read_image. A file that cannot be used gives kExitBadInput, a
// record with a wrong checksum kExitNotConfirmed, so scripts can tell them apart.
const char* const kCommand = "eeprom";

const char* const kHelp =
    "usage: jointctl eeprom encode FILE [--output IMAGE]\n"
    "       jointctl eeprom decode IMAGE [--output FILE]\n"
    "       jointctl eeprom check IMAGE\n"
    "The joint board's calibration record: 136 bytes, every field least significant byte\n"
    "first, the checksum (1 plus the 16-bit sum of bytes 0-131) at offset 132, low byte\n"
    "first.  The text FILE has one 'field = value' line per field of the record ('#'\n"
    "starts a comment; a field not named is 0); 'decode' writes that format.\n"
    "  encode   reads FILE, computes the checksum and writes the image (default: FILE with\n"
    "           the extension .bin)\n"
    "  decode   prints the record of IMAGE as text (or writes it to --output); a wrong\n"
    "           checksum is reported and gives exit code 1, the text is written anyway\n"
    "  check    says whether IMAGE holds a valid record: exit code 0 valid, 1 invalid\n"
    "IMAGE may be the 136-byte record or a 256-byte dump of the whole EEPROM (the record is\n"
    "its first 136 bytes).\n";

// Pads to four digits, so 1 gives "0x0001"; the six characters and the terminator fit in the 8
// bytes.
std::string hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// The last dot counts only when it comes after the last slash: "v1.2/board" becomes
// "v1.2/board.bin" and not "v1.bin".
std::string with_extension(const std::string& path, const std::string& extension) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_extension ? path.substr(0, dot) : path) + extension;
}

// Writes in binary mode, so the image's bytes reach the file unchanged. On failure it returns
// false with the reason in error.
bool write_file(const std::string& path, const void* bytes, size_t size, std::string& error) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = std::fwrite(bytes, 1, size, out) == size;
  // fclose stands first in the condition so that the file is closed after a short write too.
  if (std::fclose(out) != 0 || !ok) {
    error = "cannot finish writing " + path;
    return false;
  }
  return true;
}

// The record in an image file of 136 bytes (the record) or 256 (the whole EEPROM).
std::optional<jointrecord::RecordBytes> read_image(const std::string& path, std::string& error) {
  std::ifstream input(path, std::ios::binary);
  if (!input) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // The whole file is read because its size decides whether it is an image. The extra parentheses
  // keep the line from being parsed as a function declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(input)),
                          std::istreambuf_iterator<char>());
  if (bytes.size() != jointrecord::kRecordBytes && bytes.size() != 256) {
    error = path + " holds " + std::to_string(bytes.size()) +
            " bytes; an image is the 136-byte record or a 256-byte EEPROM dump";
    return std::nullopt;
  }
  jointrecord::RecordBytes record;
  // Takes only the first 136 bytes, so the other 120 of a 256-byte dump are dropped. The size
  // check above guarantees that there are enough to copy.
  std::copy_n(bytes.begin(), record.size(), reinterpret_cast<char*>(record.data()));
  return record;
}

// "stored 0x0000, computed 0x0001", with a word on images that were never programmed.
std::string checksum_problem(const jointrecord::RecordBytes& record) {
  std::string text = "stored checksum " + hex16(jointrecord::stored_checksum(record)) +
                     ", computed " + hex16(jointrecord::computed_checksum(record));
  // Looks at the whole record, the checksum bytes included. All zeros can never match, because the
  // sum starts at 1: computed 0x0001 against stored 0x0000.
  const auto all = [&](uint8_t byte) {
    return std::all_of(record.begin(), record.end(), [byte](uint8_t b) { return b == byte; });
  };
  if (all(0xFF))
    text += " (every byte is 0xFF: an erased EEPROM, never programmed)";
  else if (all(0x00))
    text += " (every byte is 0: an all-zero record never validates)";
  return text;
}

int encode(const std::string& file, const std::optional<std::string>& output) {
  jointrecord::ParseError parse_error;
  auto record = jointrecord::read_record_file(file, parse_error);
  if (!record) return report(kCommand, kExitBadInput, parse_error.text());
  // Has to be read before store_checksum overwrites it, or the comparison below would always find
  // the two equal.
  const uint16_t given = jointrecord::stored_checksum(*record);
  jointrecord::store_checksum(*record);
  const uint16_t computed = jointrecord::stored_checksum(*record);
  // A field the text does not name is 0, so 0 is taken as no checksum given and passes without a
  // note. A differing one only earns a note: the computed value wins and the exit code stays
  // kExitOk.
  if (given != 0 && given != computed)
    std::fprintf(stderr,
                 "jointctl eeprom: note: %s gives checksum %s; the image carries the computed %s\n",
                 file.c_str(), hex16(given).c_str(), hex16(computed).c_str());
  const std::string image = output.value_or(with_extension(file, ".bin"));
  std::string error;
  if (!write_file(image, record->data(), record->size(), error))
    return report(kCommand, kExitBadInput, error);
  std::printf("%s: %zu bytes, checksum %s\n", image.c_str(), record->size(),
              hex16(computed).c_str());
  return kExitOk;
}

// Writes the text before it looks at the checksum, so the fields of a damaged record can still be
// read.
int decode(const std::string& image, const std::optional<std::string>& output) {
  std::string error;
  const auto record = read_image(image, error);
  if (!record) return report(kCommand, kExitBadInput, error);
  const std::string text = jointrecord::format_record(*record);
  if (output) {
    // A failed write returns here, so its exit code comes before that of a wrong checksum.
    if (!write_file(*output, text.data(), text.size(), error))
      return report(kCommand, kExitBadInput, error);
  } else {
    std::fputs(text.c_str(), stdout);
  }
  if (jointrecord::checksum_valid(*record)) return kExitOk;
  return report(kCommand, kExitNotConfirmed,
                image + ": the record is INVALID: " + checksum_problem(*record));
}

// Both verdicts go to standard output, and the exit code repeats them. An image of the wrong size
// counts as bad input and not as an invalid record.
int check(const std::string& image) {
  std::string error;
  const auto record = read_image(image, error);
  if (!record) return report(kCommand, kExitBadInput, error);
  if (jointrecord::checksum_valid(*record)) {
    std::printf("%s: valid record (checksum %s)\n", image.c_str(),
                hex16(jointrecord::stored_checksum(*record)).c_str());
    return kExitOk;
  }
  std::printf("%s: INVALID record: %s\n", image.c_str(), checksum_problem(*record).c_str());
  return kExitNotConfirmed;
}

}  // namespace

int run_eeprom(Arguments& args) {
  if (args.flag("--help") || args.flag("-h")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  const auto output = args.text("--output");
  // Exactly two words are required, so words[1] exists for each of the actions below.
  const auto words = args.positionals(2, 2, "encode FILE, decode IMAGE or check IMAGE");
  if (!args.ok()) return usage_error(kCommand, args.error());
  const std::string& action = words[0];
  if (action == "encode") return encode(words[1], output);
  if (action == "decode") return decode(words[1], output);
  if (action == "check") {
    // Refuses --output instead of ignoring it, so nobody waits for a file that check does not
    // write.
    if (output) return usage_error(kCommand, "check writes no file (--output)");
    return check(words[1]);
  }
  return usage_error(kCommand, "'" + action + "' is not encode, decode or check");
}

}  // namespace jointctl
