/*
 * Holds the pieces shared by every store: the label rule, the free-label search and label lookup
 * built on a store's Labels, and the choice of the user's store, which puts the keyring before the
 * files when the Secret Service answers.
 */
#include "client/key_store.h"

#include <algorithm>

#include "client/file_key_store.h"
#include "client/joined_key_store.h"
#include "client/key_file.h"
#include "client/secret_key_store.h"

bool IsValidKeyLabel(const std::string& label) {
  return !label.empty() && label.size() <= 64 && label[0] != '.' && std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::string KeyStore::FreeLabel() const {
  // Counts up from key-1 with one Labels call per try, so it ends at the first gap: key-3 when
  // key-1 and key-2 are held.
  for (int n = 1;; ++n) {
    const std::string label = "key-" + std::to_string(n);
    if (!Holds(label)) return label;
  }
}

bool HoldsLabel(const StoredLabels& held, const std::string& label) {
  return std::any_of(held.labels.begin(), held.labels.end(),
                     [&](const StoredLabel& stored) { return stored.label == label; });
}

bool KeyStore::Holds(const std::string& label) const {
  StoredLabels held;
  // Its error is dropped; the label is looked up in whatever it left in `held`.
  Labels(held);
  return HoldsLabel(held, label);
}

std::unique_ptr<KeyStore> KeyStoreForThisUser() {
  std::unique_ptr<KeyStore> files = FileKeyStore::ForThisUser();
  std::unique_ptr<KeyStore> keyring = SecretServiceKeyStore::IfOnTheSessionBus();
  if (!keyring) return files;
  std::vector<std::unique_ptr<KeyStore>> both;
  both.push_back(std::move(keyring));  // new keys go to the keyring
  both.push_back(std::move(files));
  return std::make_unique<JoinedKeyStore>(std::move(both));
}
