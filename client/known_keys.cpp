#include "client/known_keys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "client/key_file.h"
#include "client/key_store.h"
#include "contracts/zr_crypto_status.h"

std::vector<std::string> NamedKeyFiles(const std::string& first) {
  std::vector<std::string> named;
  if (!first.empty()) named.push_back(first);
  const char* from_environment = std::getenv(kKeyFileVariable);
  if (from_environment && *from_environment && from_environment != first) named.emplace_back(from_environment);
  return named;
}

KnownKeysOutcome UnlockWithKnownKeys(const std::vector<std::string>& named_files,
                                     const std::function<HRESULT(std::string_view key)>& unlock) {
  using End = KnownKeysOutcome::End;
  KnownKeysOutcome outcome;
  for (const std::string& path : named_files) {
    std::optional<std::string> key = ReadKeyFile(path, outcome.error);
    if (!key) return {End::kUnreadableKeyFile, QEL_E_NO_KEY, path, outcome.error};
    outcome.status = unlock(*key);
    WipeKey(*key);
    if (outcome.status != QEL_E_WRONG_KEY) return {End::kDone, outcome.status, {}, 0};
  }
  std::vector<StoredKey> stored;
  KeyStoreForThisUser()->Keys(stored);
  for (const StoredKey& key : stored) {
    outcome.status = unlock(View(key.key));
    if (outcome.status != QEL_E_WRONG_KEY) return {End::kDone, outcome.status, {}, 0};
  }
  outcome.status = QEL_E_WRONG_KEY;
  // The most telling failure: a key the user named failed (a wrong key, or a
  // damaged header) before no stored key did.
  outcome.end = !named_files.empty() ? End::kNamedKeysWrong : !stored.empty() ? End::kNoStoredKeyFits : End::kNoKey;
  return outcome;
}

std::string KeyFileProblem(int error) {
  return error == EFBIG ? "the file is larger than 64 KiB" : error ? std::strerror(error) : "the file is empty";
}
