// A small command-line reader: options ("--name VALUE" or "--name=VALUE", flags "--name")
// are taken by name in any order; what remains are positional arguments, and so is every
// word after "--".  The first
// problem is kept as a message for the user; later calls do nothing once one is found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jointctl {

class Arguments {
 public:
  // Words after a "--" are positional arguments only, whatever they look like.
  explicit Arguments(std::vector<std::string> words);

  // True (and consumed) if the flag is present.
  bool flag(const std::string& name);
  // The option's text if present; a missing value is an error.
  std::optional<std::string> text(const std::string& name);
  std::optional<double> number(const std::string& name);
  // The same, for a value sent to the board as a 32-bit float (see parse_float).
  std::optional<float> float_number(const std::string& name);
  std::optional<unsigned long> whole_number(const std::string& name, unsigned long max);
  // A duration with unit ("250ms", "2s", "500us"; a bare number is seconds).
  std::optional<double> seconds(const std::string& name);
  // The remaining words, once every option has been taken; anything that still looks like
  // an option is an error ("unknown option"), as is a count other than `min`..`max`.
  std::vector<std::string> positionals(size_t min, size_t max, const std::string& what);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  void fail(const std::string& message) {
    if (error_.empty()) error_ = message;
  }

 private:
  std::vector<std::string> words_;
  std::vector<std::string> after_options_;  // the words after "--"
  std::string error_;
};

// Text-to-value conversions with a message naming `what` on failure.
std::optional<double> parse_number(const std::string& text, const std::string& what,
                                   std::string& error);
// A number that the board's 32-bit float holds: finite, and within its range (a larger
// double would go out as infinity).
std::optional<float> parse_float(const std::string& text, const std::string& what,
                                 std::string& error);
std::optional<double> parse_seconds(const std::string& text, const std::string& what,
                                    std::string& error);
// "0,5,8-12": the ids named, each 0-65535.
std::optional<std::vector<uint16_t>> parse_id_list(const std::string& text, std::string& error);

}  // namespace jointctl
