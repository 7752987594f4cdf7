/*
 * Reads a run of sealed chunks with one source read, then authenticates each chunk into its slot
 * of the output. If any chunk fails, everything written so far is wiped.
 */
#include "component/chunk_reader.h"

#include <openssl/crypto.h>

#include "contracts/zr_crypto_status.h"

namespace qel {

HRESULT UnsealChunks(const SealedChunks& chunks, ChunkCipher& cipher, std::vector<std::uint8_t>& sealed,
                     std::uint64_t first, std::uint64_t count, std::uint8_t* out) {
  if (count == 0) return S_OK;
  const std::uint64_t plain_length = chunks.plain_length;
  const std::uint64_t last = first + count - 1;
  const std::uint32_t last_plain = ChunkPlainLength(plain_length, last);
  // Every chunk in the run except the last takes a full sealed size. For example, count 3 with a
  // last chunk of 100 plain bytes needs 2 * kSealedChunkSize + 100 + kTagSize bytes.
  sealed.resize((count - 1) * kSealedChunkSize + last_plain + kTagSize);
  std::size_t read = 0;
  const HRESULT hr = chunks.file.ReadAt(SealedChunkOffset(chunks.header_size, first), sealed, read);
  if (FAILED(hr)) return hr;
  if (read < sealed.size()) return QEL_E_TRUNCATED;
  const std::uint64_t chunk_count = ChunkCount(plain_length);
  for (std::uint64_t index = first; index <= last; ++index) {
    const std::uint64_t i = index - first;
    const std::uint32_t plain = index == last ? last_plain : kChunkSize;
    // The last flag is set only for the stream's final chunk, not for the run's final chunk, so a
    // run that ends early is not opened as the end.
    if (!cipher.Unseal(static_cast<std::uint32_t>(index), index + 1 == chunk_count,
                       sealed.data() + i * kSealedChunkSize, plain, out + i * kChunkSize)) {
      // Clears the earlier chunks together with whatever the failed chunk may have written.
      OPENSSL_cleanse(out, i * kChunkSize + plain);
      return QEL_E_CORRUPT;
    }
  }
  return S_OK;
}

}  // namespace qel
