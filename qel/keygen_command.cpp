/*
 * Makes a new X25519 identity, stores its text in the user's key store under a label, and prints
 * the matching recipient. The secret and its identity text are wiped once the store has had them.
 */
#include "qel/keygen_command.h"

#include <openssl/crypto.h>

#include <cstdio>

#include "client/identity.h"
#include "client/key_file.h"
#include "client/key_store.h"

int KeygenCommand(const Options& options) {
  const std::unique_ptr<KeyStore> store = KeyStoreForThisUser();
  // With no argument the store picks a free label; any label is checked before a secret is made.
  const std::string label = options.files.empty() ? store->FreeLabel() : options.files[0];
  if (!IsValidKeyLabel(label)) {
    std::fprintf(stderr, "qel: %s\n", kKeyLabelRule);
    return 1;
  }
  auto secret = NewIdentitySecret();
  const auto recipient = secret ? RecipientOf(*secret) : std::nullopt;
  if (!recipient) {
    std::fprintf(stderr, "qel: the cryptographic library failed\n");
    return 1;
  }
  std::string identity = IdentityText(*secret);
  OPENSSL_cleanse(secret->data(), secret->size());
  const std::string error = store->Add(label, identity);
  // Wiped before the error check, so a failed store also clears it.
  WipeKey(identity);
  if (!error.empty()) {
    std::fprintf(stderr, "qel: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "qel: stored identity %s in %s; its recipient:\n", label.c_str(), store->Where().c_str());
  // Only the recipient goes to standard output; the messages go to stderr.
  std::printf("%s\n", RecipientText(*recipient).c_str());
  return 0;
}
