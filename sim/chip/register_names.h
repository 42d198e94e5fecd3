// Register names by offset, so that messages about a model name the register.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vchip {

struct RegisterName {
  uint32_t offset;
  const char* name;
};

template <size_t N>
std::string lookup_register_name(const RegisterName (&table)[N], uint32_t offset) {
  for (const RegisterName& entry : table)
    if (entry.offset == offset) return entry.name;
  return "";
}

}  // namespace vchip
