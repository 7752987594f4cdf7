/*
 * Wraps the file-level encrypt, decrypt and rekey calls for one job and records which side failed
 * after each call. Recipients, the rekey plan and the new key text can be set from any thread
 * under `lock_`. Each file call copies them under the lock and then works unlocked, so a setter
 * running at the same time affects only later calls. Only Decrypt records a chunk failure, which
 * failure() returns until Forget or the next Decrypt.
 */
#include "component/whole_file_crypter.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "component/file_rekeyer.h"

namespace qel {

HRESULT WholeFileCrypter::Encrypt(std::string_view key, const char* source_path, const char* target_path,
                                  Existing existing, bool without_key) {
  if (!source_path || !target_path) return E_POINTER;
  EncryptOptions options;
  options.kdf = kdf_;
  options.existing = existing;
  options.master_keys = &master_keys_;
  {
    std::lock_guard hold(lock_);
    options.recipients = recipients_;
  }
  options.no_key_text = without_key;
  // Without key text, only recipients could open the file, so an empty recipient list would make a
  // file nothing opens; this is refused before EncryptFile runs.
  if (without_key && options.recipients.empty()) return E_INVALIDARG;
  FailedSide side = FailedSide::kSource;
  options.failed_side = &side;
  const HRESULT hr = EncryptFile(key, source_path, target_path, progress_, options);
  failed_side_ = side;
  return hr;
}

HRESULT WholeFileCrypter::Decrypt(std::string_view key, const char* source_path, const char* target_path,
                                  Existing existing, bool without_key) {
  if (!source_path || !target_path) return E_POINTER;
  MasterKeys identities_alone;
  // A fresh MasterKeys given only the shared identities, used in place of `master_keys_` when
  // `without_key` is set.
  identities_alone.SetIdentities(master_keys_.identities(), true);
  FailedSide side = FailedSide::kSource;
  ChunkFailure failure;
  const HRESULT hr = DecryptFile(key, source_path, target_path, progress_,
                                 {.existing = existing,
                                  .master_keys = without_key ? &identities_alone : &master_keys_,
                                  .failed_side = &side,
                                  .failure = &failure});
  failed_side_ = side;
  std::lock_guard hold(lock_);
  failure_.reset();
  // The chunk failure is kept only when its status is the one returned, so a chunk failure
  // overtaken by a different error is not reported.
  if (FAILED(hr) && failure.status == hr) failure_ = failure;
  return hr;
}

void WholeFileCrypter::SetRecipients(std::vector<X25519Key> recipients) {
  std::lock_guard hold(lock_);
  recipients_ = std::move(recipients);
}

WholeFileCrypter::~WholeFileCrypter() { OPENSSL_cleanse(new_key_.data(), new_key_.size()); }

void WholeFileCrypter::SetRekeyPlan(KeyTextChange key_text, std::string_view new_key, std::vector<X25519Key> removed) {
  std::lock_guard hold(lock_);
  // Wipes the previous key text before assign can reuse or free its buffer.
  OPENSSL_cleanse(new_key_.data(), new_key_.size());
  new_key_.assign(new_key);
  rekey_plan_.key_text = key_text;
  rekey_plan_.removed = std::move(removed);
}

HRESULT WholeFileCrypter::Rekey(std::string_view key, const char* path, bool without_key) {
  if (!path) return E_POINTER;
  MasterKeys identities_alone;
  identities_alone.SetIdentities(master_keys_.identities(), true);
  RekeyOptions options;
  std::string new_key;
  {
    std::lock_guard hold(lock_);
    options.plan = rekey_plan_;
    options.plan.added = recipients_;
    new_key = new_key_;
  }
  options.kdf = kdf_;
  options.opening = without_key ? &identities_alone : &master_keys_;
  options.writing = &master_keys_;
  options.cancelled = &progress_.cancelled;
  FailedSide side = FailedSide::kSource;
  options.failed_side = &side;
  progress_.Start(0);
  HRESULT hr = RekeyFile(key, new_key, path, options);
  progress_.Finish();
  OPENSSL_cleanse(new_key.data(), new_key.size());
  failed_side_ = side;
  return hr;
}

void WholeFileCrypter::GetProgress(std::int32_t& total, std::int32_t& done) const {
  total = progress_.total.load();
  // The two loads are separate, so `done` is capped at `total`: a total of 100 with 104 done
  // reports 100.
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
