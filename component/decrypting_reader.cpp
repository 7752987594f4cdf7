/*
 * Opens a protected file, unlocks it into an UnsealedChunks cache, and serves plain bytes chunk by
 * chunk. Open only reads and checks the header. Unlock derives the payload key, builds the cache
 * and authenticates the final chunk before publishing the cache under lock_. ReadAt takes the
 * published cache, asks it to unseal ahead, and copies from one chunk at a time. Each chunk
 * failure is recorded through Failed as the last failure.
 */
#include "component/decrypting_reader.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "component/thread_state.h"
#include "component/master_keys.h"
#include "component/posix_file.h"
#include "contracts/zr_crypto_status.h"

namespace qel {

HRESULT DecryptingReader::Open(const std::string& path, std::unique_ptr<DecryptingReader>& out) {
  auto file = std::make_unique<PosixFile>();
  const HRESULT hr = PosixFile::OpenForReading(path, SystemFileSystem(), *file);
  return FAILED(hr) ? hr : Open(std::move(file), out);
}

HRESULT DecryptingReader::Open(std::unique_ptr<RandomAccessSource> source, std::unique_ptr<DecryptingReader>& out) {
  std::unique_ptr<DecryptingReader> opened(new DecryptingReader(std::move(source)));
  const HRESULT hr = ReadProtectedHeader(*opened->source_, opened->header_);
  if (FAILED(hr)) return hr;
  out = std::move(opened);
  return S_OK;
}

HRESULT DecryptingReader::Unlock(std::string_view key_text, MasterKeys* master_keys) {
  {
    std::lock_guard hold(lock_);
    // Cleared first, so that during unlocking and after a failed unlock, reads see no key and the
    // old failure is gone.
    chunks_.reset();
    last_failure_.reset();
  }
  std::shared_ptr<UnsealedChunks> chunks;
  HRESULT hr = S_OK;
  // Deriving and fetching are what make OpenSSL keep state for a thread.
  RunLeavingNoThreadState([&] {
    MasterKeys own_master_keys;
    auto payload_key = std::make_unique<SecretKey>();
    // With no shared MasterKeys, a local one is used and discarded when the lambda ends.
    hr = UnlockProtectedHeader(key_text, header_, master_keys ? *master_keys : own_master_keys, *payload_key);
    if (SUCCEEDED(hr))
      chunks = std::make_shared<UnsealedChunks>(SealedChunks{*source_, header_.size(), Length()}, *payload_key,
                                                header_.fields.nonce_prefix);
  });
  if (FAILED(hr)) return hr;
  // The final chunk fixes the stream's end: checked now, so that even an
  // empty stream is authenticated before it is reported readable. A stream
  // meets it at its end, having met every chunk before it checked.
  const std::uint64_t last_index = chunks->count() - 1;
  // last_index is 0 for an empty stream. A one-chunk stream, or any source that is not a stream,
  // has its last chunk unsealed now. A streaming source with more chunks leaves that check to the
  // read that reaches the end.
  if (last_index == 0 || !source_->Streams()) {
    std::shared_ptr<const PlainBuffer> last;
    const HRESULT last_status = chunks->Get(last_index, last);
    if (FAILED(last_status)) return Failed(last_index, last_status);
  }
  std::lock_guard hold(lock_);
  // Published only after the final chunk has passed, so unlocked() never reports a file whose end
  // failed there.
  chunks_ = std::move(chunks);
  return S_OK;
}

std::shared_ptr<UnsealedChunks> DecryptingReader::Chunks() const {
  std::lock_guard hold(lock_);
  return chunks_;
}

std::optional<ChunkFailure> DecryptingReader::last_failure() const {
  std::lock_guard hold(lock_);
  return last_failure_;
}

HRESULT DecryptingReader::Failed(std::uint64_t index, HRESULT status) {
  std::lock_guard hold(lock_);
  // Stores the chunk's byte range with the status, and returns the status unchanged so callers can
  // return it directly.
  last_failure_ = ChunkFailureAt(index, Length(), status);
  return status;
}

HRESULT DecryptingReader::CopyFromChunk(UnsealedChunks& chunks, std::uint64_t at, std::span<std::uint8_t> out,
                                        std::size_t& n) {
  const std::uint64_t index = at / kChunkSize;
  std::shared_ptr<const PlainBuffer> plain;
  const HRESULT hr = chunks.Get(index, plain);
  if (FAILED(hr)) return Failed(index, hr);
  const std::uint64_t in_chunk = at - PlainChunkOffset(index);
  // A chunk may hold fewer bytes than `out` wants. For example, reading 10 bytes starting 5 bytes
  // before a chunk's end copies 5, and ReadAt loops into the next chunk.
  n = std::min<std::size_t>(plain->size() - in_chunk, out.size());
  std::memcpy(out.data(), plain->data() + in_chunk, n);
  return S_OK;
}

HRESULT DecryptingReader::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& read) {
  read = 0;
  const std::shared_ptr<UnsealedChunks> chunks = Chunks();
  if (!chunks) return QEL_E_NO_KEY;
  // Clamped to the stream length; an offset past the end gives an end below the offset, so the
  // loop does not run and the result is S_FALSE for a non-empty `out`.
  const std::uint64_t end = std::min<std::uint64_t>(Length(), offset + out.size());
  // A read counts as in order when it starts where the previous read ended. The max keeps
  // last_end_ at the offset when a read starts past the end.
  const bool in_order = last_end_.exchange(std::max(end, offset)) == offset;
  // For example, end 1 gives 1, end kChunkSize gives 1, and end kChunkSize + 1 gives 2.
  const std::uint64_t read_until = end == 0 ? 0 : (end - 1) / kChunkSize + 1;  // the chunk after the read's last
  std::size_t copied = 0;
  for (std::uint64_t at = offset; at < end;) {
    const std::uint64_t index = at / kChunkSize;
    // Both cores: the helper takes the chunks after this one.
    if (in_order || index + UnsealedChunks::kMinSharedChunks <= read_until)
      chunks->UnsealAhead(index, in_order ? index + 1 + UnsealedChunks::kReadAheadChunks : read_until);
    std::size_t n = 0;
    const HRESULT hr = CopyFromChunk(*chunks, at, out.subspan(copied, static_cast<std::size_t>(end - at)), n);
    if (FAILED(hr)) {
      // Wipes what this read has already copied, so a failed read delivers nothing.
      OPENSSL_cleanse(out.data(), copied);
      return hr;
    }
    copied += n;
    at += n;
  }
  read = copied;
  // S_FALSE whenever fewer bytes came than `out` holds, which happens only at the stream's end.
  return copied == out.size() ? S_OK : S_FALSE;
}

}  // namespace qel
