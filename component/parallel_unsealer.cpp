#include "component/parallel_unsealer.h"

#include <openssl/crypto.h>

#include "component/chunk_reader.h"

namespace qel {

ParallelUnsealer::ParallelUnsealer(const RandomAccessSource& file, std::uint64_t plain_length,
                                   const SecretKey& payload_key, const NoncePrefix& prefix)
    : file_(file), plain_length_(plain_length), own_(payload_key, prefix), helper_(payload_key, prefix) {}

HRESULT ParallelUnsealer::Unseal(std::uint64_t first, std::uint64_t count, std::uint8_t* out) {
  const std::uint64_t own_count = count / 2;
  thread_.Start([=, this] {
    return UnsealChunks(file_, plain_length_, helper_.cipher, helper_.sealed, first + own_count, count - own_count,
                        out + own_count * kChunkSize);
  });
  const HRESULT own_status = UnsealChunks(file_, plain_length_, own_.cipher, own_.sealed, first, own_count, out);
  const HRESULT helper_status = thread_.Finish();
  const HRESULT hr = FAILED(own_status) ? own_status : helper_status;
  if (FAILED(hr)) OPENSSL_cleanse(out, count * kChunkSize);
  return hr;
}

}  // namespace qel
