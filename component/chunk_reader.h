#pragma once
// Chunks of a protected file's stream, read and unsealed: one read of their
// sealed bytes, then each chunk authenticated into place. The random-access
// reader and its helper thread both read this way.
#include <cstdint>
#include <vector>

#include "component/chunk_cipher.h"
#include "component/random_access_source.h"

namespace qel {

// A protected file's chunks: after its header, for a stream of
// `plain_length` bytes.
struct SealedChunks {
  const RandomAccessSource& file;
  std::size_t header_size;
  std::uint64_t plain_length;
};

// Opens chunks [first, first + count) into `out`, kChunkSize apart; only
// the stream's last chunk may be short. `sealed` is the caller's buffer for
// the sealed bytes. On failure `out` holds no byte of them.
HRESULT UnsealChunks(const SealedChunks& chunks, ChunkCipher& cipher, std::vector<std::uint8_t>& sealed,
                     std::uint64_t first, std::uint64_t count, std::uint8_t* out);

}  // namespace qel
