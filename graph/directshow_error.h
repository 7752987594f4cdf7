#pragma once
// The result check of the filter-graph layer: a failed status raised as an
// exception with the layer's text and the code.
#include <stdexcept>
#include <string>

#include "com/hresult.h"

class EDirectShowException : public std::runtime_error {
 public:
  EDirectShowException(const std::string& message, HRESULT code) : std::runtime_error(message), ErrorCode(code) {}

  const HRESULT ErrorCode;
};

// Gives back a status of zero or above; raises for a negative one, with the
// message "<text> ($XXXXXXXX)." (the text cut to 254 characters: a buffer of
// 255 holds its NUL too).
HRESULT DSCheck(HRESULT hr);
