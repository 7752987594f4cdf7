#pragma once
// Names for parameterised tests, made from a case's own description.
#include <cctype>
#include <string>

namespace qel_test {

// "component not registered" -> "component_not_registered"
inline std::string TestName(std::string text) {
  for (char& c : text) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return text;
}

}  // namespace qel_test
