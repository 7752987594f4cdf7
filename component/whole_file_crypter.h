#pragma once
// The component's file calls: a whole file encrypted or decrypted in one
// call, with the progress and the cancelling that a caller on another thread
// sees, the side that failed, and the place of a chunk that failed.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/chunk_failure.h"
#include "component/file_crypter.h"
#include "component/header_rekey.h"

namespace qel {

class WholeFileCrypter {
 public:
  // The files of one job share the derivations kept in `master_keys`, and
  // its identities.
  WholeFileCrypter(KdfParams kdf, MasterKeys& master_keys) : kdf_(kdf), master_keys_(master_keys) {}
  WholeFileCrypter(const WholeFileCrypter&) = delete;
  WholeFileCrypter& operator=(const WholeFileCrypter&) = delete;
  ~WholeFileCrypter();

  // With `without_key`, for the recipients alone, or with the identities
  // alone.
  HRESULT Encrypt(std::string_view key, const char* source_path, const char* target_path, Existing existing,
                  bool without_key = false);
  HRESULT Decrypt(std::string_view key, const char* source_path, const char* target_path, Existing existing,
                  bool without_key = false);
  void SetRecipients(std::vector<X25519Key> recipients);
  // For the rekeys that follow: what becomes of the key text, the new one
  // for a replaced key text (kept, wiped with the next plan), and the
  // recipients removed; the recipients set are added.
  void SetRekeyPlan(KeyTextChange key_text, std::string_view new_key, std::vector<X25519Key> removed);
  // With `without_key`, opened with the identities alone.
  HRESULT Rekey(std::string_view key, const char* path, bool without_key = false);
  // This call and every later one fail with E_ABORT.
  void Cancel() { progress_.cancelled.store(true); }
  void GetProgress(std::int32_t& total, std::int32_t& done) const;

  // Whether the last call failed at its target.
  FailedSide failed_side() const { return failed_side_.load(); }
  // Where the last decryption failed, until Forget.
  std::optional<ChunkFailure> failure() const;
  void Forget();

 private:
  const KdfParams kdf_;
  MasterKeys& master_keys_;
  Progress progress_;
  mutable std::mutex lock_;
  std::optional<ChunkFailure> failure_;
  std::vector<X25519Key> recipients_;
  RekeyPlan rekey_plan_;
  std::string new_key_;
  std::atomic<FailedSide> failed_side_{FailedSide::kSource};
};

}  // namespace qel
