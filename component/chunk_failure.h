#pragma once
// Where reading a protected file's stream failed: the chunk, the plain bytes
// it holds, and why. Kept beside the status, which stays the same.
#include <algorithm>
#include <cstdint>

#include "com/hresult.h"
#include "component/qel_format.h"

namespace qel {

struct ChunkFailure {
  std::uint64_t chunk = 0;
  std::uint64_t first_byte = 0;
  std::uint64_t last_byte = 0;  // inclusive; an empty final chunk's is its first
  HRESULT status = S_OK;
};

inline ChunkFailure ChunkFailureAt(std::uint64_t index, std::uint64_t plain_length, HRESULT status) {
  const std::uint64_t first = PlainChunkOffset(index);
  const std::uint64_t length = std::max<std::uint64_t>(ChunkPlainLength(plain_length, index), 1);
  return {index, first, first + length - 1, status};
}

}  // namespace qel
