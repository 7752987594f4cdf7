#pragma once
// The framework's OLE error: a failed status raised as an exception.
#include <stdexcept>

#include "com/hresult.h"

class EOleError : public std::runtime_error {
 public:
  EOleError(HRESULT code, const std::string& message) : std::runtime_error(message), ErrorCode(code) {}

  const HRESULT ErrorCode;
};

// Raises EOleError, with the status's registered text, for a failed status.
HRESULT OleCheck(HRESULT hr);
