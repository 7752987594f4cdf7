#include "client/key_store.h"

#include <algorithm>

#include "client/file_key_store.h"
#include "client/secret_key_store.h"

bool IsValidKeyLabel(const std::string& label) {
  return !label.empty() && label.size() <= 64 && label[0] != '.' && std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::string KeyStore::FreeLabel() const {
  std::vector<std::string> labels;
  Labels(labels);
  for (int n = 1;; ++n) {
    const std::string label = "key-" + std::to_string(n);
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) return label;
  }
}

std::unique_ptr<KeyStore> KeyStoreForThisUser() {
  if (auto keyring = SecretServiceKeyStore::IfOnTheSessionBus()) return keyring;
  return FileKeyStore::ForThisUser();
}
