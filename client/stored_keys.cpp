#include "client/stored_keys.h"

#include <string.h>

void WipeIdentities(std::vector<X25519Bytes>& identities) {
  if (!identities.empty()) explicit_bzero(identities.data(), identities.size() * sizeof identities[0]);
}

StoredKeys::~StoredKeys() { WipeIdentities(identities); }

void ReadStoredKeys(StoredKeys& keys) {
  // What could be read: a keyring that does not answer leaves the files' keys.
  std::vector<StoredKey> stored;
  KeyStoreForThisUser()->Keys(stored);
  for (StoredKey& key : stored) {
    auto secret = ParseIdentity(View(key.key));
    if (!secret) {
      keys.key_texts.push_back(std::move(key));
      continue;
    }
    keys.identities.push_back(*secret);
    explicit_bzero(secret->data(), secret->size());
  }
}
