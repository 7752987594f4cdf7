/*
 * Copies a status's registered text into a caller's buffer, cut to fit and NUL-terminated.
 */
#include "graph/error_text.h"

#include <algorithm>
#include <cstring>

#include "com/status_text.h"
#include "contracts/graph_status.h"

std::uint32_t AMGetErrorTextA(HRESULT hr, char* buffer, std::uint32_t maxLength) {
  if (!buffer || maxLength == 0) return 0;
  const std::string text = DescribeStatus(hr);
  // With maxLength 255, a 300-character text keeps 254 characters, leaving room for the NUL.
  const std::size_t length = std::min<std::size_t>(text.size(), maxLength - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<std::uint32_t>(length);
}
