/*
 * Tries the keys a player knows without prompting and returns at the first try that ends other
 * than as a wrong key. Stored identities go in one call, then each named key file, read and wiped
 * around its try, then each stored key text. The outcome's End records why nothing opened the
 * stream.
 */
#include "client/known_keys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "client/key_file.h"
#include "client/key_store.h"
#include "client/stored_keys.h"
#include "contracts/zr_crypto_status.h"

std::vector<std::string> NamedKeyFiles(const std::string& first) {
  std::vector<std::string> named;
  if (!first.empty()) named.push_back(first);
  const char* from_environment = std::getenv(kKeyFileVariable);
  // Skips an empty variable and one naming the same path as `first`, so that file is not tried
  // twice.
  if (from_environment && *from_environment && from_environment != first) named.emplace_back(from_environment);
  return named;
}

KnownKeysOutcome UnlockWithKnownKeys(const std::vector<std::string>& named_files, const KnownKeyUnlocks& unlock) {
  using End = KnownKeysOutcome::End;
  KnownKeysOutcome outcome;
  StoredKeys stored;
  ReadStoredKeys(stored);
  if (!stored.identities.empty()) {
    outcome.status = unlock.identities(stored.identities);
    if (outcome.status != QEL_E_WRONG_KEY) return {End::kDone, outcome.status, {}, 0};
  }
  for (const std::string& path : named_files) {
    std::optional<std::string> key = ReadKeyFile(path, outcome.error);
    // An unreadable named file ends the search at once, before stored key texts are tried.
    if (!key) return {End::kUnreadableKeyFile, QEL_E_NO_KEY, path, outcome.error};
    outcome.status = unlock.key(*key);
    WipeKey(*key);
    if (outcome.status != QEL_E_WRONG_KEY) return {End::kDone, outcome.status, {}, 0};
  }
  for (const StoredKey& key : stored.key_texts) {
    outcome.status = unlock.key(View(key.key));
    if (outcome.status != QEL_E_WRONG_KEY) return {End::kDone, outcome.status, {}, 0};
  }
  outcome.status = QEL_E_WRONG_KEY;
  // The most telling failure: a key the user named failed (a wrong key, or a
  // damaged header) before nothing stored did.
  const bool any_stored = !stored.identities.empty() || !stored.key_texts.empty();
  // With no file named and two stored keys, both wrong, the result is kNoStoredKeyFits.
  outcome.end = !named_files.empty() ? End::kNamedKeysWrong : any_stored ? End::kNoStoredKeyFits : End::kNoKey;
  return outcome;
}

std::string KeyFileProblem(int error) {
  return error == EFBIG ? "the file is larger than 64 KiB" : error ? std::strerror(error) : "the file is empty";
}
