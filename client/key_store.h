#pragma once
// Keys the user stored so that desktop players find them without being
// told: files only the user can read, one per key, in
// ~/.config/qel/keys/ (0600 files in a 0700 folder), named by a label that
// says nothing of the key. A store that others can read is not used.
#include <string>
#include <utility>
#include <vector>

// A stored key; its bytes are wiped when it goes.
struct StoredKey {
  std::string label;
  std::string key;
  StoredKey(std::string label_, std::string key_) : label(std::move(label_)), key(std::move(key_)) {}
  StoredKey(StoredKey&&) = default;
  StoredKey& operator=(StoredKey&&) = default;
  ~StoredKey();
};

class KeyStore {
 public:
  // The store of the user running the program: $XDG_CONFIG_HOME/qel/keys,
  // else ~/.config/qel/keys.
  static KeyStore ForThisUser();
  explicit KeyStore(std::string folder) : folder_(std::move(folder)) {}

  const std::string& folder() const { return folder_; }

  // Each returns what went wrong, or nothing.
  // Stores `key` as `label`; a label in use is refused.
  std::string Add(const std::string& label, const std::string& key) const;
  std::string Remove(const std::string& label) const;
  // The labels, sorted; none when nothing is stored.
  std::string Labels(std::vector<std::string>& labels) const;
  // The keys, in the order of their labels.
  std::string Keys(std::vector<StoredKey>& keys) const;

  // The first label "key-N" not in use.
  std::string FreeLabel() const;

 private:
  std::string folder_;
};

inline constexpr char kKeyLabelRule[] = "a label is letters, digits, '.', '_' and '-', up to 64, not starting with '.'";
bool IsValidKeyLabel(const std::string& label);
