#include "component/whole_file_crypter.h"

#include <algorithm>

namespace qel {

HRESULT WholeFileCrypter::Encrypt(std::string_view key, const char* source_path, const char* target_path,
                                  Existing existing) {
  if (!source_path || !target_path) return E_POINTER;
  EncryptOptions options;
  options.kdf = kdf_;
  options.existing = existing;
  options.master_keys = &master_keys_;
  return EncryptFile(key, source_path, target_path, progress_, options);
}

HRESULT WholeFileCrypter::Decrypt(std::string_view key, const char* source_path, const char* target_path,
                                  Existing existing) {
  if (!source_path || !target_path) return E_POINTER;
  ChunkFailure failure;
  const HRESULT hr = DecryptFile(key, source_path, target_path, progress_,
                                 {.existing = existing, .master_keys = &master_keys_, .failure = &failure});
  std::lock_guard hold(lock_);
  failure_.reset();
  if (FAILED(hr) && failure.status == hr) failure_ = failure;
  return hr;
}

void WholeFileCrypter::GetProgress(std::int32_t& total, std::int32_t& done) const {
  total = progress_.total.load();
  done = std::min(total, progress_.done.load());
}

std::optional<ChunkFailure> WholeFileCrypter::failure() const {
  std::lock_guard hold(lock_);
  return failure_;
}

void WholeFileCrypter::Forget() {
  std::lock_guard hold(lock_);
  failure_.reset();
}

}  // namespace qel
