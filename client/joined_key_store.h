#pragma once
// Several key stores seen as one: readers find the keys of all, a label is
// taken when any holds it, and new keys go to the first.
#include "client/key_store.h"

class JoinedKeyStore final : public KeyStore {
 public:
  explicit JoinedKeyStore(std::vector<std::unique_ptr<KeyStore>> stores) : stores_(std::move(stores)) {}

  std::string Where() const override;
  std::string Add(const std::string& label, const std::string& key) const override;
  // From every store that holds it.
  std::string Remove(const std::string& label) const override;
  // What each store that answers holds; the first failure of the others.
  std::string Labels(StoredLabels& labels) const override;
  std::string Keys(std::vector<StoredKey>& keys) const override;

 private:
  std::vector<std::unique_ptr<KeyStore>> stores_;
};
