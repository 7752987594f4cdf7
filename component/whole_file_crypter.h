#pragma once
// The component's file calls: a whole file encrypted or decrypted in one
// call, with the progress and the cancelling that a caller on another thread
// sees, and the place of a chunk that failed.
#include <mutex>
#include <optional>
#include <string_view>

#include "component/chunk_failure.h"
#include "component/file_crypter.h"

namespace qel {

class WholeFileCrypter {
 public:
  // The files of one job share the derivations kept in `master_keys`.
  WholeFileCrypter(KdfParams kdf, MasterKeys& master_keys) : kdf_(kdf), master_keys_(master_keys) {}

  HRESULT Encrypt(std::string_view key, const char* source_path, const char* target_path, Existing existing);
  HRESULT Decrypt(std::string_view key, const char* source_path, const char* target_path, Existing existing);
  // This call and every later one fail with E_ABORT.
  void Cancel() { progress_.cancelled.store(true); }
  void GetProgress(std::int32_t& total, std::int32_t& done) const;

  // Where the last decryption failed, until Forget.
  std::optional<ChunkFailure> failure() const;
  void Forget();

 private:
  const KdfParams kdf_;
  MasterKeys& master_keys_;
  Progress progress_;
  mutable std::mutex lock_;
  std::optional<ChunkFailure> failure_;
};

}  // namespace qel
