#include "graph/error_text.h"

#include <algorithm>
#include <cstring>

#include "common/zr_crypto_status.h"
#include "graph/graph_status.h"

namespace {

std::string GraphStatusText(HRESULT hr) {
  switch (hr) {
    case VFW_S_PARTIAL_RENDER:
      return "Some of the streams in this movie are in an unsupported format.";
    case VFW_E_NOT_FOUND:
      return "An object or name was not found.";
    case VFW_E_CANNOT_RENDER:
      return "No combination of filters could be found to render the stream.";
    case VFW_E_WRONG_STATE:
      return "The operation could not be performed because the filter is in the wrong state.";
    case VFW_E_NOT_IN_GRAPH:
      return "Cannot perform the requested function on an object that is not in the filter graph.";
    case VFW_E_DUPLICATE_NAME:
      return "Failed to add a filter with a duplicate name.";
    case VFW_E_STREAM_FAILED:
      return "The stream could not be decoded or presented.";
    case VFW_E_TIMEOUT:
      return "A timeout has expired.";
  }
  return {};
}

}  // namespace

std::string ErrorText(HRESULT hr) {
  if (std::string text = GraphStatusText(hr); !text.empty()) return text;
  if (std::string text = ZRCryptoStatusText(hr); !text.empty()) return text;
  if (std::string text = SystemStatusText(hr); !text.empty()) return text;
  return "Unknown error.";
}

std::uint32_t AMGetErrorTextA(HRESULT hr, char* buffer, std::uint32_t maxLength) {
  if (!buffer || maxLength == 0) return 0;
  const std::string text = ErrorText(hr);
  const std::size_t length = std::min<std::size_t>(text.size(), maxLength - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<std::uint32_t>(length);
}
