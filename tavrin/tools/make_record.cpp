// make_record: turns a calibration file into the tavrin image's record source.
//
//   make_record --output RECORD.cpp [CALIBRATION_FILE]
//
// Writes a C++ source defining e70_eeprom_write_data (e70_js_eeprom.h) with the fields the
// file gives (format: host/calibration_record.h); without a file every field is 0, the
// checksum included, as the delivered build has it.  Floats are written as hexadecimal
// literals, so the image holds exactly the single each text value rounds to.  A bad file
// prints "FILE:LINE: field 'NAME': why" and exits with 1, leaving no output behind, so
// the build stops there.  Runs on the build machine.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "calibration_record.h"

namespace {

constexpr int kBadInput = 1;
constexpr int kUsage = 2;

void usage(std::FILE* out) {
  std::fprintf(out, "usage: make_record --output RECORD.cpp [CALIBRATION_FILE]\n");
}

std::string literal_of(const jointrecord::RecordBytes& record, const jointrecord::Field& field) {
  char buffer[64];
  if (field.type == jointrecord::FieldType::kFloat32) {
    const float value = jointrecord::float_value(record, field);
    std::snprintf(buffer, sizeof(buffer), "%af", static_cast<double>(value));
  } else {
    std::snprintf(buffer, sizeof(buffer), "0x%Xu", jointrecord::unsigned_value(record, field));
  }
  return buffer;
}

std::string source_of(const jointrecord::RecordBytes& record, const std::string& origin) {
  std::ostringstream out;
  out << "// Generated at build time by tavrin/tools/make_record from " << origin
      << "; do not edit.\n"
         "// The calibration record this image programs; start-up computes its checksum\n"
         "// before programming starts.\n"
         "#include \"e70_js_eeprom.h\"\n\n"
         "// clang-format off\n"
         "e70_js_eeprom_t e70_eeprom_write_data = {\n";
  for (const jointrecord::Field& field : jointrecord::record_fields()) {
    out << "    ." << field.name << " = " << literal_of(record, field) << ",";
    if (field.type == jointrecord::FieldType::kFloat32) {
      char decimal[32];
      std::snprintf(decimal, sizeof(decimal), "%.9g",
                    static_cast<double>(jointrecord::float_value(record, field)));
      out << "  // " << decimal;
    }
    out << "\n";
  }
  out << "    .padding = {0x" << std::hex << unsigned(record[134]) << "u, 0x"
      << unsigned(record[135]) << "u},\n};\n// clang-format on\n";
  return out.str();
}

// Writes beside the output and renames over it, so a reader never sees half a file.
bool write_file(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".partial";
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code failure;
  if (!folder.empty()) std::filesystem::create_directories(folder, failure);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temporary, path, failure);
  return !failure;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  std::optional<std::string> input;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if (arg == "--output" && i + 1 < argc) {
      output = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && !input) {
      input = arg;
    } else {
      std::fprintf(stderr, "make_record: unexpected argument '%s'\n", arg.c_str());
      usage(stderr);
      return kUsage;
    }
  }
  if (output.empty()) {
    usage(stderr);
    return kUsage;
  }
  std::error_code ignored;
  std::filesystem::remove(output, ignored);  // no stale record survives a failed run

  jointrecord::RecordBytes record{};
  if (input) {
    jointrecord::ParseError error;
    auto parsed = jointrecord::read_record_file(*input, error);
    if (!parsed) {
      std::fprintf(stderr, "%s\n", error.text().c_str());
      return kBadInput;
    }
    record = *parsed;
  }
  std::string origin = input ? *input : "no calibration file (every field 0)";
  for (char& c : origin)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';  // the name goes into a comment line
  if (!write_file(output, source_of(record, origin))) {
    std::fprintf(stderr, "make_record: cannot write %s\n", output.c_str());
    return kBadInput;
  }
  return 0;
}
