#pragma once
// Stored keys in files only the user can read, one per key: 0600 files in a
// 0700 folder, each a key file as `qel -k` reads it back, byte for byte. A
// folder others can read is not used; a file others can read, or one that is
// not a regular file, is listed with the reason and not used.
#include "client/key_store.h"

class FileKeyStore final : public KeyStore {
 public:
  // $XDG_CONFIG_HOME/qel/keys, else ~/.config/qel/keys.
  static std::unique_ptr<KeyStore> ForThisUser();
  explicit FileKeyStore(std::string folder) : folder_(std::move(folder)) {}

  std::string Where() const override { return folder_; }
  std::string Add(const std::string& label, const std::string& key) const override;
  std::string Remove(const std::string& label) const override;
  std::string Labels(StoredLabels& labels) const override;
  std::string Keys(std::vector<StoredKey>& keys) const override;

 private:
  std::string folder_;
};
