/*
 * Splits each run of chunks between the calling thread and a helper, each with its own cipher and
 * buffer, so they share only the file. Each side reads its part's sealed bytes in one call and
 * opens them into the caller's buffer.
 */
#include "component/parallel_opener.h"

#include <openssl/crypto.h>

#include "common/zr_crypto_status.h"

namespace qel {

ParallelOpener::ParallelOpener(const PosixFile& file, std::uint64_t plain_length, const SecretKey& payload_key,
                               const NoncePrefix& prefix)
    : file_(file), plain_length_(plain_length), own_(payload_key, prefix), helper_(payload_key, prefix) {}

HRESULT ParallelOpener::Open(std::uint64_t first, std::uint64_t count, std::uint8_t* out) {
  // The caller takes the smaller half: count 5 gives own_count 2, so the helper opens chunks
  // first+2 to first+4.
  const std::uint64_t own_count = count / 2;
  thread_.Start([=, this] {
    return OpenRun(helper_, first + own_count, count - own_count, out + own_count * kChunkSize);
  });
  const HRESULT own_status = OpenRun(own_, first, own_count, out);
  const HRESULT helper_status = thread_.Finish();
  const HRESULT hr = FAILED(own_status) ? own_status : helper_status;
  // Any failure wipes the whole run, including a half that opened.
  if (FAILED(hr)) OPENSSL_cleanse(out, count * kChunkSize);
  return hr;
}

// One read of the run's sealed bytes, then each chunk opened in place; only
// the run's last chunk may be short.
HRESULT ParallelOpener::OpenRun(Worker& worker, std::uint64_t first, std::uint64_t count, std::uint8_t* out) {
  if (count == 0) return S_OK;
  const std::uint64_t last = first + count - 1;
  const std::uint32_t last_plain = ChunkPlainLength(plain_length_, last);
  // Each chunk but the last takes a full sealed size, the last its plain length plus a tag: three
  // chunks ending in 100 bytes need 2 * kSealedChunkSize + 100 + kTagSize.
  worker.sealed.resize((count - 1) * kSealedChunkSize + last_plain + kTagSize);
  std::size_t read = 0;
  const HRESULT hr = file_.ReadAt(kHeaderSize + first * kSealedChunkSize, worker.sealed, read);
  if (FAILED(hr)) return hr;
  if (read < worker.sealed.size()) return QEL_E_TRUNCATED;
  const std::uint64_t chunks = ChunkCount(plain_length_);
  for (std::uint64_t index = first; index <= last; ++index) {
    const std::uint64_t i = index - first;
    const std::uint32_t plain = index == last ? last_plain : kChunkSize;
    // The final flag is set only for the stream's last chunk, not the run's.
    if (!worker.cipher.Open(static_cast<std::uint32_t>(index), index + 1 == chunks,
                            worker.sealed.data() + i * kSealedChunkSize, plain, out + i * kChunkSize)) {
      return QEL_E_CORRUPT;
    }
  }
  return S_OK;
}

}  // namespace qel
