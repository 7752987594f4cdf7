/*
 * Splits a run of chunks in two. The helper thread unseals the later part into the back of `out`
 * while the calling thread unseals the earlier part, each with its own cipher and sealed-bytes
 * buffer.
 */
#include "component/parallel_unsealer.h"

#include <openssl/crypto.h>

namespace qel {

ParallelUnsealer::ParallelUnsealer(const SealedChunks& chunks, const SecretKey& payload_key, const NoncePrefix& prefix)
    : chunks_(chunks), own_(payload_key, prefix), helper_(payload_key, prefix) {}

HRESULT ParallelUnsealer::Unseal(std::uint64_t first, std::uint64_t count, std::uint8_t* out) {
  // Rounded down, so the helper gets the larger part: count 5 gives 2 here and 3 to the helper.
  const std::uint64_t own_count = count / 2;
  thread_.Start([=, this] {
    return UnsealChunks(chunks_, helper_.cipher, helper_.sealed, first + own_count, count - own_count,
                        out + own_count * kChunkSize);
  });
  const HRESULT own_status = UnsealChunks(chunks_, own_.cipher, own_.sealed, first, own_count, out);
  const HRESULT helper_status = thread_.Finish();
  const HRESULT hr = FAILED(own_status) ? own_status : helper_status;
  if (FAILED(hr)) OPENSSL_cleanse(out, count * kChunkSize);
  return hr;
}

}  // namespace qel
