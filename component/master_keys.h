#pragma once
// The scrypt master keys derived for one key text, so that the files of one
// job pay one memory-hard derivation between them. Kept in memory only, by
// the objects that derived them, and wiped when the last of them lets go;
// objects alive at the same time share what either derived.
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "component/qel_format.h"
#include "component/secret.h"
#include "component/stanza_keys.h"

namespace qel {

class MasterKeys {
 public:
  MasterKeys() = default;
  MasterKeys(const MasterKeys&) = delete;
  MasterKeys& operator=(const MasterKeys&) = delete;

  // The master key of a file with `salt` and `kdf`; null when the library
  // fails.
  std::shared_ptr<const SecretKey> ForReading(std::string_view key_text, const Salt& salt, const KdfParams& kdf);
  // The salt and master key of the files this object writes with
  // `key_text` and `kdf`: fresh for its first file, the same for the rest.
  std::shared_ptr<const SecretKey> ForWriting(std::string_view key_text, const KdfParams& kdf, Salt& salt);

  // How many master keys this object derived itself, rather than found.
  int derived() const;

  // The X25519 identities an unlock tries before any key text, which cost
  // no derivation; `alone` makes it try no key text at all.
  using Identities = std::vector<std::shared_ptr<const X25519Identity>>;
  void SetIdentities(Identities identities, bool alone = false);
  Identities identities() const;
  bool identities_alone() const;

  struct Entry;

 private:
  std::shared_ptr<const Entry> Held(std::string_view key_text, const Salt* salt, const KdfParams& kdf);
  // Keeps `entry`, letting the oldest go past kMaxHeld.
  void Hold(std::shared_ptr<const Entry> entry);
  std::shared_ptr<const SecretKey> Derive(std::string_view key_text, const Salt& salt, const KdfParams& kdf,
                                          bool writing);

  mutable std::mutex lock_;
  std::vector<std::shared_ptr<const Entry>> held_;  // oldest first
  int derived_ = 0;
  Identities identities_;
  bool identities_alone_ = false;
};

}  // namespace qel
