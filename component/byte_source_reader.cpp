#include "component/byte_source_reader.h"

#include <algorithm>
#include <limits>

namespace qel {

HRESULT ByteSourceReader::Length(std::uint64_t& length) const {
  std::int64_t got = 0;
  const HRESULT hr = source_->Length(&got);
  if (FAILED(hr)) return hr;
  if (got < 0) return HResultFromWin32(ERROR_INVALID_DATA);  // a stream of unknown length
  length = static_cast<std::uint64_t>(got);
  return S_OK;
}

// The source may give fewer bytes than asked before its end; asked again
// until it gives none.
HRESULT ByteSourceReader::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const {
  read = 0;
  while (read < buffer.size()) {
    const auto want = static_cast<std::int32_t>(
        std::min<std::size_t>(buffer.size() - read, std::numeric_limits<std::int32_t>::max()));
    std::int32_t got = 0;
    const HRESULT hr = source_->ReadAt(static_cast<std::int64_t>(offset + read), want, buffer.data() + read, &got);
    if (FAILED(hr)) return hr;
    if (got <= 0) break;
    read += static_cast<std::size_t>(std::min(got, want));
  }
  return S_OK;
}

}  // namespace qel
