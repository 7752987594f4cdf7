#include "component/protected_file.h"

#include <algorithm>
#include <cstring>

#include "common/zr_crypto_status.h"

namespace qel {

namespace {
constexpr std::uint64_t kNoChunk = ~std::uint64_t{0};
}

HRESULT ProtectedFile::Open(const std::string& path, std::unique_ptr<ProtectedFile>& out) {
  PosixFile file;
  HRESULT hr = PosixFile::OpenForReading(path, file);
  if (FAILED(hr)) return hr;
  std::unique_ptr<ProtectedFile> opened(new ProtectedFile(std::move(file)));
  hr = ReadProtectedHeader(opened->file_, opened->header_);
  if (FAILED(hr)) return hr;
  out = std::move(opened);
  return S_OK;
}

HRESULT ProtectedFile::Unlock(std::string_view key_text) {
  std::unique_ptr<FileKeys> keys;
  const HRESULT hr = UnlockProtectedHeader(key_text, header_, keys);
  std::lock_guard hold(lock_);
  cipher_.reset();
  keys_.reset();
  chunk_index_ = kNoChunk;
  if (FAILED(hr)) return hr;
  cipher_ = std::make_unique<ChunkCipher>(keys->payload_key, header_.fields.nonce_prefix);
  if (!cipher_->ok()) {
    cipher_.reset();
    return QEL_E_CRYPTO;
  }
  keys_ = std::move(keys);
  sealed_.resize(kSealedChunkSize);
  chunk_.resize(kChunkSize);
  return S_OK;
}

bool ProtectedFile::unlocked() const {
  std::lock_guard hold(lock_);
  return cipher_ != nullptr;
}

HRESULT ProtectedFile::LoadChunk(std::uint64_t index) {
  if (index == chunk_index_) return S_OK;
  chunk_index_ = kNoChunk;
  const std::uint32_t plain = ChunkPlainLength(plain_length(), index);
  const std::uint64_t offset = kHeaderSize + index * kSealedChunkSize;
  std::size_t read = 0;
  const HRESULT hr = file_.ReadAt(offset, std::span(sealed_).first(plain + kTagSize), read);
  if (FAILED(hr)) return hr;
  if (read < plain + kTagSize) return QEL_E_TRUNCATED;
  const bool last = index + 1 == ChunkCount(plain_length());
  if (!cipher_->Open(static_cast<std::uint32_t>(index), last, sealed_.data(), plain, chunk_.data())) {
    OPENSSL_cleanse(chunk_.data(), plain);
    return QEL_E_CORRUPT;
  }
  chunk_index_ = index;
  return S_OK;
}

HRESULT ProtectedFile::Read(std::uint64_t position, std::uint32_t length, std::uint8_t* buffer, std::uint32_t& read) {
  read = 0;
  std::lock_guard hold(lock_);
  if (!cipher_) return QEL_E_NO_KEY;
  const std::uint64_t end = std::min<std::uint64_t>(plain_length(), position + length);
  std::uint32_t copied = 0;
  for (std::uint64_t at = position; at < end;) {
    const std::uint64_t index = at / kChunkSize;
    const HRESULT hr = LoadChunk(index);
    if (FAILED(hr)) return hr;
    const std::uint64_t in_chunk = at - index * kChunkSize;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkSize - in_chunk, end - at));
    std::memcpy(buffer + copied, chunk_.data() + in_chunk, n);
    copied += n;
    at += n;
  }
  read = copied;
  return copied == length ? S_OK : S_FALSE;
}

}  // namespace qel
