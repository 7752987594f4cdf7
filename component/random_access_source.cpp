/*
 * Serves an in-memory byte vector as a random-access source, copying each read straight out of it.
 */
#include "component/random_access_source.h"

#include <algorithm>
#include <cstring>

namespace qel {

HRESULT MemorySource::Length(std::uint64_t& length) const {
  length = bytes_.size();
  return S_OK;
}

HRESULT MemorySource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& read) const {
  // An offset at or past the end reads 0 bytes and still succeeds.
  read = offset >= bytes_.size() ? 0 : std::min<std::size_t>(buffer.size(), bytes_.size() - offset);
  if (read > 0) std::memcpy(buffer.data(), bytes_.data() + offset, read);
  return S_OK;
}

}  // namespace qel
