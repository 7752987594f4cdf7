#pragma once
// Stored keys in the user's keyring, through the Secret Service (GNOME
// Keyring, KeePassXC, KWallet's service) that the session bus offers. Each
// key is an item of the schema "org.qel_media.Key" with its label as an
// attribute; the keyring keeps it encrypted and asks to be unlocked.
#include "client/key_store.h"

class SecretServiceKeyStore final : public KeyStore {
 public:
  // The keyring, when a Secret Service answers on the session bus.
  static std::unique_ptr<KeyStore> IfOnTheSessionBus();

  std::string Where() const override { return "the keyring (Secret Service)"; }
  std::string Add(const std::string& label, const std::string& key) const override;
  std::string Remove(const std::string& label) const override;
  std::string Labels(StoredLabels& labels) const override;
  std::string Keys(std::vector<StoredKey>& keys) const override;
};
