/*
 * Turns the words of a command line into typed values by taking options out of a shrinking list.
 * The typed getters fetch their value through text(), convert it, and record a failure with
 * fail(), which keeps the first message. Callers take flags and options first, then call
 * positionals(), which treats a leftover dash word as an unknown option, and then test ok(). An
 * empty optional alone does not tell an absent option from a bad one.
 */
#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace jointctl {

Arguments::Arguments(std::vector<std::string> words) {
  // The first "--" is dropped and ends the options; a second one lands in after_options_ as an
  // ordinary word.
  const auto end = std::find(words.begin(), words.end(), "--");
  words_.assign(words.begin(), end);
  if (end != words.end()) after_options_.assign(end + 1, words.end());
}

// Removes one occurrence, so a flag given twice leaves a word behind that positionals() reports as
// an unknown option.
bool Arguments::flag(const std::string& name) {
  for (size_t i = 0; i < words_.size(); ++i) {
    if (words_[i] != name) continue;
    words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

std::optional<std::string> Arguments::text(const std::string& name) {
  if (!ok()) return std::nullopt;
  for (size_t i = 0; i < words_.size(); ++i) {
    const std::string& word = words_[i];
    // The '=' is part of the prefix, so "--kp" does not match "--kp-d=1"; "--kp-d=" yields an
    // empty string, not a missing value.
    if (word.rfind(name + "=", 0) == 0) {
      std::string value = word.substr(name.size() + 1);
      words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i));
      return value;
    }
    if (word != name) continue;
    if (i + 1 >= words_.size()) {
      fail(name + " needs a value");
      return std::nullopt;
    }
    // The next word is the value whatever it looks like, which lets "--kff-d -0.5" through; it is
    // copied before erase() shifts the list.
    std::string value = words_[i + 1];
    words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i),
                 words_.begin() + static_cast<std::ptrdiff_t>(i + 2));
    return value;
  }
  return std::nullopt;
}

std::optional<double> Arguments::number(const std::string& name) {
  const auto value = text(name);
  if (!value) return std::nullopt;
  std::string problem;
  const auto parsed = parse_number(*value, name, problem);
  if (!parsed) fail(problem);
  return parsed;
}

std::optional<float> Arguments::float_number(const std::string& name) {
  const auto value = text(name);
  if (!value) return std::nullopt;
  std::string problem;
  const auto parsed = parse_float(*value, name, problem);
  if (!parsed) fail(problem);
  return parsed;
}

std::optional<unsigned long> Arguments::whole_number(const std::string& name, unsigned long max) {
  const auto value = text(name);
  if (!value) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long parsed = std::strtoul(value->c_str(), &end, 10);
  // strtoul wraps "-1" to a huge value, so the sign is refused by hand; empty text leaves end on
  // the terminator and needs its own test; errno catches overflow.
  if (value->empty() || value->front() == '-' || *end != '\0' || errno != 0 || parsed > max) {
    fail(name + ": '" + *value + "' is not a whole number from 0 to " + std::to_string(max));
    return std::nullopt;
  }
  return parsed;
}

std::optional<double> Arguments::seconds(const std::string& name) {
  const auto value = text(name);
  if (!value) return std::nullopt;
  std::string problem;
  const auto parsed = parse_seconds(*value, name, problem);
  if (!parsed) fail(problem);
  return parsed;
}

std::vector<std::string> Arguments::positionals(size_t min, size_t max, const std::string& what) {
  if (!ok()) return {};
  for (const std::string& word : words_) {
    // A negative number is a value, not an option.
    const bool looks_numeric =
        word.size() > 1 && word[0] == '-' &&
        (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
    // "-0.5" and "-.5" pass as values, as does a lone "-"; "-x" is refused here but accepted after
    // "--".
    if (word.size() > 1 && word[0] == '-' && !looks_numeric) {
      fail("unknown option '" + word + "'");
      return {};
    }
  }
  std::vector<std::string> words = words_;
  words.insert(words.end(), after_options_.begin(), after_options_.end());
  if (words.size() < min || words.size() > max) {
    fail(words.size() < min ? "missing " + what : "too many arguments (expected " + what + ")");
    return {};
  }
  return words;
}

std::optional<double> parse_number(const std::string& text, const std::string& what,
                                   std::string& error) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // strtod accepts "inf" and "nan" without setting errno, hence isfinite; 1e999 sets ERANGE.
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
    error = what + ": '" + text + "' is not a finite number";
    return std::nullopt;
  }
  return value;
}

std::optional<float> parse_float(const std::string& text, const std::string& what,
                                 std::string& error) {
  const auto value = parse_number(text, what, error);
  if (!value) return std::nullopt;
  // 1e39 is a finite double but beyond FLT_MAX, so it must be refused before the cast.
  if (std::fabs(*value) > FLT_MAX) {
    error = what + ": '" + text + "' is too large for the board's 32-bit float (at most 3.4e38)";
    return std::nullopt;
  }
  return static_cast<float>(*value);
}

std::optional<double> parse_seconds(const std::string& text, const std::string& what,
                                    std::string& error) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  const std::string unit(end);
  double scale = 0;
  if (unit.empty() || unit == "s")
    scale = 1;
  else if (unit == "ms")
    scale = 1e-3;
  else if (unit == "us")
    scale = 1e-6;
  else if (unit == "min")
    scale = 60;
  else if (unit == "h")
    scale = 3600;
  // A scale still 0 marks an unknown unit, and !(value >= 0) also refuses NaN. The cap applies
  // after scaling: 277h is 997200 s and passes, 300h is 1080000 s and does not.
  if (text.empty() || end == text.c_str() || scale == 0 || errno != 0 || !(value >= 0) ||
      value * scale > 1e6) {
    error = what + ": '" + text + "' is not a duration (examples: 250ms, 2s, 1.5s, 10min, 1h)";
    return std::nullopt;
  }
  return value * scale;
}

std::optional<std::vector<uint16_t>> parse_id_list(const std::string& text, std::string& error) {
  std::vector<uint16_t> ids;
  size_t start = 0;
  auto bad = [&](const std::string& part) {
    error = "--ids: '" + part + "' is not an id or a range of ids (example: 0,5,8-12)";
    return std::nullopt;
  };
  // The <= lets a trailing comma, or empty text, produce one last empty part, which is refused
  // below.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    char* end = nullptr;
    const long first = std::strtol(part.c_str(), &end, 10);
    long last = first;
    if (part.empty() || end == part.c_str() || first < 0) return bad(part);
    if (*end == '-') {
      const char* second = end + 1;
      last = std::strtol(second, &end, 10);
      if (end == second || last < first) return bad(part);
    }
    // As last >= first, this bounds both ends before the loop and its cast; "8-12" adds five ids,
    // and repeated ids are kept.
    if (*end != '\0' || last > 65535) return bad(part);
    for (long id = first; id <= last; ++id) ids.push_back(static_cast<uint16_t>(id));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

}  // namespace jointctl
