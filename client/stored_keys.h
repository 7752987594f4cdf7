#pragma once
// The user's stored keys, split by what they are: the identities `qel
// keygen` stored, which open a file of theirs at no key derivation, and the
// key texts, each of which costs one.
#include <vector>

#include "client/key_store.h"
#include "client/recipient_text.h"

// Overwrites the secrets of `identities`, which may be none.
void WipeIdentities(std::vector<X25519Bytes>& identities);

struct StoredKeys {
  std::vector<X25519Bytes> identities;  // secrets, wiped when this goes
  std::vector<StoredKey> key_texts;     // in the order of their labels

  StoredKeys() = default;
  StoredKeys(const StoredKeys&) = delete;
  StoredKeys& operator=(const StoredKeys&) = delete;
  ~StoredKeys();
};

// What the store for this user holds, as far as it can be read.
void ReadStoredKeys(StoredKeys& keys);
