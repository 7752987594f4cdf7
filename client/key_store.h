#pragma once
// Keys the user stored so that desktop players find them without being
// told, each named by a label that says nothing of the key.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/undumped_memory.h"

// A stored key as read, on pages a core dump leaves out, wiped when it goes:
// players keep them while they try them, and a player may dump.
struct StoredKey {
  std::string label;
  UndumpedText key;
  StoredKey(std::string label_, std::string_view key_) : label(std::move(label_)), key(key_.begin(), key_.end()) {}
};

// A label a store holds.
struct StoredLabel {
  std::string label;
  std::string store;   // the Where() of the store that holds it
  std::string unused;  // why its key is not used; empty when it is
};

// What a store holds, for listing. An entry whose name fails the label rule
// is neither listed nor used, only counted in `skipped`: such a name came
// from elsewhere and is never handed on, to a shell least of all.
struct StoredLabels {
  std::vector<StoredLabel> labels;  // sorted
  int skipped = 0;
};

bool HoldsLabel(const StoredLabels& held, const std::string& label);

class KeyStore {
 public:
  virtual ~KeyStore() = default;

  // Where the keys are, for messages.
  virtual std::string Where() const = 0;
  // Each returns what went wrong, or nothing.
  // Stores `key` as `label`; a label in use is refused.
  virtual std::string Add(const std::string& label, const std::string& key) const = 0;
  virtual std::string Remove(const std::string& label) const = 0;
  // None when nothing is stored.
  virtual std::string Labels(StoredLabels& labels) const = 0;
  // The keys in use, in the order of their labels.
  virtual std::string Keys(std::vector<StoredKey>& keys) const = 0;

  // The first label "key-N" not in use.
  std::string FreeLabel() const;
  bool Holds(const std::string& label) const;
};

// The files of FileKeyStore::ForThisUser, joined by the user's keyring
// through the Secret Service when one answers on the session bus: a key
// stored over SSH, without a bus, is found in a desktop session too.
std::unique_ptr<KeyStore> KeyStoreForThisUser();

inline constexpr char kKeyLabelRule[] = "a label is letters, digits, '.', '_' and '-', up to 64, not starting with '.'";
bool IsValidKeyLabel(const std::string& label);
