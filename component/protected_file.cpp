/*
 * Gives decrypted random access to a protected file. Open parses the header; Unlock derives the
 * payload key and authenticates the final chunk. Read copies plain bytes out of a window of
 * unsealed chunks, or unseals long aligned runs straight into the caller's buffer through a
 * ParallelUnsealer made on first need. Read and Unlock hold lock_ over the key, ciphers, window
 * and last_end_.
 */
#include "component/protected_file.h"

#include <algorithm>
#include <cstring>

#include "component/own_thread.h"
#include "component/posix_file.h"
#include "contracts/zr_crypto_status.h"

namespace qel {

namespace {
// Chunks a read in order opens at once: enough to share between two threads.
constexpr std::uint64_t kWindowChunks = 16;
}  // namespace

HRESULT ProtectedFile::Open(const std::string& path, std::unique_ptr<ProtectedFile>& out) {
  auto file = std::make_unique<PosixFile>();
  const HRESULT hr = PosixFile::OpenForReading(path, SystemFileSystem(), *file);
  return FAILED(hr) ? hr : Open(std::move(file), out);
}

HRESULT ProtectedFile::Open(std::unique_ptr<RandomAccessSource> source, std::unique_ptr<ProtectedFile>& out) {
  // The constructor is private, hence new; `out` is set only once the header parses.
  std::unique_ptr<ProtectedFile> opened(new ProtectedFile(std::move(source)));
  const HRESULT hr = ReadProtectedHeader(*opened->source_, opened->header_);
  if (FAILED(hr)) return hr;
  out = std::move(opened);
  return S_OK;
}

HRESULT ProtectedFile::Unlock(std::string_view key_text, MasterKeys* master_keys) {
  MasterKeys own_master_keys;
  auto payload_key = std::make_unique<SecretKey>();
  std::unique_ptr<ChunkCipher> cipher;
  HRESULT hr = S_OK;
  // Deriving and fetching are what make OpenSSL keep state for a thread.
  RunOnThreadOfItsOwn([&] {
    hr = UnlockProtectedHeader(key_text, header_, master_keys ? *master_keys : own_master_keys, *payload_key);
    if (SUCCEEDED(hr)) cipher = std::make_unique<ChunkCipher>(*payload_key, header_.fields.nonce_prefix);
  });
  // The old key, ciphers and window are dropped whatever the result, so a failed Unlock leaves no
  // earlier key usable.
  std::lock_guard hold(lock_);
  unsealer_.reset();
  cipher_.reset();
  payload_key_.reset();
  window_count_ = 0;
  if (FAILED(hr)) return hr;
  cipher_ = std::move(cipher);
  if (!cipher_->ok()) {
    cipher_.reset();
    return QEL_E_CRYPTO;
  }
  payload_key_ = std::move(payload_key);
  window_.resize(kWindowChunks * kChunkSize);
  // The final chunk fixes the stream's end: checked now, so that even an
  // empty stream is authenticated before it is reported readable.
  const HRESULT last = UnsealOneChunk(ChunkCount(plain_length()) - 1);
  if (FAILED(last)) {
    cipher_.reset();
    payload_key_.reset();
  }
  return last;
}

bool ProtectedFile::unlocked() const {
  std::lock_guard hold(lock_);
  return cipher_ != nullptr;
}

HRESULT ProtectedFile::UnsealOneChunk(std::uint64_t index) {
  return UnsealChunks(chunks(), *cipher_, sealed_, index, 1, window_.data());
}

HRESULT ProtectedFile::LoadChunk(std::uint64_t index, bool in_order) {
  if (index >= window_first_ && index < window_first_ + window_count_) return S_OK;
  // Emptied first, since both unseal paths write over window_ and either may fail.
  window_count_ = 0;
  // With 40 chunks and index 30, an in-order load takes 10 chunks, up to the stream's end.
  std::uint64_t count = in_order ? std::min(kWindowChunks, ChunkCount(plain_length()) - index) : 1;
  HRESULT hr = E_FAIL;  // not opened yet
  // Too few chunks, or no unsealer, leaves hr failed, so the single-chunk path below runs.
  if (count >= ParallelUnsealer::kMinChunks && SUCCEEDED(MakeUnsealer()))
    hr = unsealer_->Unseal(index, count, window_.data());
  // One chunk alone, also when a chunk after it spoilt the window.
  if (FAILED(hr)) {
    count = 1;
    hr = UnsealOneChunk(index);
  }
  if (FAILED(hr)) return hr;
  window_first_ = index;
  window_count_ = count;
  return S_OK;
}

HRESULT ProtectedFile::ReadFromChunk(std::uint64_t at, std::uint64_t end, bool in_order, std::uint8_t* out,
                                     std::uint64_t& n) {
  const std::uint64_t index = at / kChunkSize;
  const HRESULT hr = LoadChunk(index, in_order);
  if (FAILED(hr)) return hr;
  const std::uint64_t in_chunk = at - index * kChunkSize;
  // n stops at the chunk's end or at `end`, whichever comes first.
  n = std::min<std::uint64_t>(kChunkSize - in_chunk, end - at);
  std::memcpy(out, window_.data() + (index - window_first_) * kChunkSize + in_chunk, n);
  return S_OK;
}

HRESULT ProtectedFile::ReadWholeChunks(std::uint64_t at, std::uint64_t end, std::uint8_t* out, std::uint64_t& n) {
  n = 0;
  // An unaligned `at`, or fewer than kMinChunks whole chunks, returns n 0, and the caller goes
  // through the window instead.
  const std::uint64_t chunks = std::min((end - at) / kChunkSize, ParallelUnsealer::kMaxChunks);
  if (at % kChunkSize != 0 || chunks < ParallelUnsealer::kMinChunks) return S_OK;
  HRESULT hr = MakeUnsealer();
  // Unseals straight into the caller's buffer; window_ is left as it was.
  if (SUCCEEDED(hr)) hr = unsealer_->Unseal(at / kChunkSize, chunks, out);
  if (SUCCEEDED(hr)) n = chunks * kChunkSize;
  return hr;
}

HRESULT ProtectedFile::MakeUnsealer() {
  if (unsealer_) return S_OK;
  unsealer_ = std::make_unique<ParallelUnsealer>(chunks(), *payload_key_, header_.fields.nonce_prefix);
  if (unsealer_->ok()) return S_OK;
  unsealer_.reset();
  return QEL_E_CRYPTO;
}

HRESULT ProtectedFile::Read(std::uint64_t position, std::uint32_t length, std::uint8_t* buffer, std::uint32_t& read) {
  read = 0;
  std::lock_guard hold(lock_);
  if (!cipher_) return QEL_E_NO_KEY;
  // A read is in order only when it starts where the last one ended; last_end_ starts at 0, so a
  // first read from 0 counts.
  const bool in_order = position == last_end_;
  // A position past the stream gives an end below it, so nothing is copied and a nonzero length
  // returns S_FALSE.
  const std::uint64_t end = std::min<std::uint64_t>(plain_length(), position + length);
  std::uint64_t copied = 0;
  for (std::uint64_t at = position; at < end;) {
    std::uint64_t n = 0;
    HRESULT hr = ReadWholeChunks(at, end, buffer + copied, n);
    if (SUCCEEDED(hr) && n == 0) hr = ReadFromChunk(at, end, in_order, buffer + copied, n);
    if (FAILED(hr)) return hr;
    copied += n;
    at += n;
  }
  last_end_ = std::max(end, position);
  read = static_cast<std::uint32_t>(copied);
  return copied == length ? S_OK : S_FALSE;
}

}  // namespace qel
