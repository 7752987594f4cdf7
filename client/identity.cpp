/*
 * Makes X25519 identities with OpenSSL: a secret from the private random generator, and its public
 * recipient, derived by loading the secret as a raw X25519 key.
 */
#include "client/identity.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

std::optional<X25519Bytes> NewIdentitySecret() {
  X25519Bytes secret{};
  if (RAND_priv_bytes(secret.data(), static_cast<int>(secret.size())) != 1) return std::nullopt;
  return secret;
}

std::optional<X25519Bytes> RecipientOf(const X25519Bytes& secret) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size());
  X25519Bytes recipient{};
  std::size_t length = recipient.size();
  // Refuses a public key whose length is not the array's size.
  const bool ok = key && EVP_PKEY_get_raw_public_key(key, recipient.data(), &length) == 1 && length == recipient.size();
  // Runs on every path; EVP_PKEY_free accepts null.
  EVP_PKEY_free(key);
  if (!ok) return std::nullopt;
  return recipient;
}
