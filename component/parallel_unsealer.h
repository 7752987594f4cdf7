#pragma once
// Unseals runs of chunks straight into the caller's buffer, the second half
// of each run on a helper thread: chunks are independent, so a long read
// uses both cores. Used by one thread at a time.
#include <cstdint>
#include <vector>

#include "component/chunk_cipher.h"
#include "component/chunk_reader.h"
#include "component/helper_thread.h"

namespace qel {

class ParallelUnsealer {
 public:
  // Runs shorter than this are not worth a second thread.
  static constexpr std::uint64_t kMinChunks = 4;
  // A run longer than this is opened in several steps.
  static constexpr std::uint64_t kMaxChunks = 64;

  ParallelUnsealer(const SealedChunks& chunks, const SecretKey& payload_key, const NoncePrefix& prefix);
  ParallelUnsealer(const ParallelUnsealer&) = delete;
  ParallelUnsealer& operator=(const ParallelUnsealer&) = delete;

  bool ok() const { return own_.cipher.ok() && helper_.cipher.ok(); }

  // Unseals chunks [first, first + count) into `out`, kChunkSize apart; the
  // last may be the stream's short one. On failure `out` holds no byte of
  // them.
  HRESULT Unseal(std::uint64_t first, std::uint64_t count, std::uint8_t* out);

 private:
  struct Worker {
    Worker(const SecretKey& key, const NoncePrefix& prefix) : cipher(key, prefix) {}
    ChunkCipher cipher;
    std::vector<std::uint8_t> sealed;
  };

  const SealedChunks chunks_;
  Worker own_, helper_;
  HelperThread thread_;
};

}  // namespace qel
