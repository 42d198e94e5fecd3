/*
 * Turns console text into rows of integers. The capture is cut into lines, the line after "SOT"
 * selects the column set, and the lines that follow go to the offsets or to take_row until "EOT".
 * Rows are judged by the number of columns, so the header must be settled before the first row. A
 * missing start or header fails the parse; later damage is recorded in the result instead.
 */
#include "log_dump.h"

#include <cerrno>
#include <cstdlib>

namespace jointctl {

namespace {

constexpr std::string_view kImageHeader = "time  |  position | Ia Ib Ic | Iq | Id | w";
constexpr std::string_view kOffsetLabel = "Average Offset:";

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The views point into `text`, which must outlive them. "a\n" gives "a" and an empty last line,
// which is why the loop also runs with `start` equal to the size.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// The whitespace-separated words of a line.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// All or nothing: one word that is no integer, such as "12x", discards the whole list.
std::optional<std::vector<int64_t>> integers_of(const std::vector<std::string_view>& words) {
  std::vector<int64_t> values;
  for (std::string_view word : words) {
    const std::string text(word);
    char* end = nullptr;
    // strtoll reports overflow through errno and does not reset it on success, so an old value
    // would reject a good number.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0) return std::nullopt;
    values.push_back(value);
  }
  return values;
}

}  // namespace

std::optional<LogDump> parse_log_dump(std::string_view capture, std::string& error) {
  const auto lines = lines_of(capture);
  size_t i = 0;
  while (i < lines.size() && trimmed(lines[i]) != "SOT") ++i;
  if (i == lines.size()) {
    error = "no log dump found: no line 'SOT' in the capture";
    return std::nullopt;
  }
  ++i;
  LogDump dump;
  if (i == lines.size()) {
    // `i` has moved past "SOT" as a 0-based index, so it equals the 1-based number of that line.
    error = "the capture ends right after 'SOT' (line " + std::to_string(i) + ")";
    return std::nullopt;
  }
  // The header is compared from its first character, so a stray carriage return in front would
  // hide it.
  std::string_view header = lines[i];
  while (!header.empty() && header.front() == '\r') header.remove_prefix(1);
  std::string_view first_row;
  if (header.substr(0, kImageHeader.size()) == kImageHeader) {
    dump.columns = {"time_us", "position", "ia_mA", "ib_mA", "ic_mA", "iq_mA", "id_mA", "speed"};
    first_row = header.substr(kImageHeader.size());
  } else if (header.substr(0, 4) == "time" && header.find("Current (mA)") != header.npos) {
    dump.columns = {"time", "position", "ia_mA", "ib_mA", "ic_mA", "speed"};
  } else {
    error = "line " + std::to_string(i + 1) + ": after 'SOT' comes no dump header";
    return std::nullopt;
  }

  // With 8 columns, a line of 8 integers is a row, a lone "A" or "9" is counted as console noise,
  // and a row cut to 7 values is kept as a bad line.
  auto take_row = [&](std::string_view line, size_t line_number) {
    const auto words = words_of(line);
    if (words.empty()) return;
    const auto values = integers_of(words);
    if (values && values->size() == dump.columns.size()) {
      dump.rows.push_back(*values);
    } else if (words.size() == 1) {
      ++dump.console_lines_skipped;
    } else {
      dump.bad_lines.push_back({line_number, std::string(trimmed(line))});
    }
  };
  // Empty for the layout whose header has its own line; take_row then does nothing.
  take_row(first_row, i + 1);
  for (++i; i < lines.size(); ++i) {
    const std::string_view line = trimmed(lines[i]);
    if (line == "EOT") {
      // Offsets must have been read before "EOT"; a capture that breaks off earlier leaves
      // `complete` false.
      dump.complete = dump.offsets_milli_counts.has_value();
      break;
    }
    if (line.substr(0, kOffsetLabel.size()) == kOffsetLabel) {
      const auto values = integers_of(words_of(line.substr(kOffsetLabel.size())));
      if (values && values->size() == 3) {
        dump.offsets_milli_counts =
            std::array<int64_t, 3>{(*values)[0], (*values)[1], (*values)[2]};
      } else {
        dump.bad_lines.push_back({i + 1, std::string(line)});
      }
      continue;
    }
    take_row(lines[i], i + 1);
  }
  return dump;
}

}  // namespace jointctl
