/*
 * Wraps and unwraps the version 3 file key in each stanza and computes the MAC over the whole
 * header. A key-text stanza's wrap key is derived from the scrypt master key under its own label
 * and sealed with the stanza's nonce. A recipient stanza's wrap key comes from an X25519 agreement
 * between an ephemeral scalar and the recipient, salted with both public keys, and sealed with a
 * fixed nonce. Both kinds pass the stanza's other stored bytes as associated data. The MAC key is
 * derived from the file key, so the MAC can be checked only after some stanza has yielded that
 * key.
 */
#include "component/stanza_keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "component/key_schedule.h"

namespace qel {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Null when OpenSSL refuses the raw scalar; each caller tests the result before using it.
Pkey PrivateKey(const SecretKey& secret) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.bytes.data(), secret.bytes.size()));
}

// False unless OpenSSL hands back exactly out.size() public-key bytes.
bool PublicOf(const SecretKey& secret, X25519Key& out) {
  const Pkey key = PrivateKey(secret);
  std::size_t length = out.size();
  return key && EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) == 1 && length == out.size();
}

// X25519 of `secret` and `peer`; an all-zero result (a low-order peer) is refused.
bool SharedSecret(const SecretKey& secret, const X25519Key& peer, SecretKey& shared) {
  const Pkey own = PrivateKey(secret);
  const Pkey other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  // The context is made only when both keys parsed; a null ctx stops the chain below, and
  // EVP_PKEY_CTX_free does nothing on null.
  EVP_PKEY_CTX* ctx = own && other ? EVP_PKEY_CTX_new(own.get(), nullptr) : nullptr;
  std::size_t length = shared.bytes.size();
  const bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, other.get()) == 1 &&
                  EVP_PKEY_derive(ctx, shared.bytes.data(), &length) == 1 && length == shared.bytes.size();
  EVP_PKEY_CTX_free(ctx);
  const SecretKey zero;
  // CRYPTO_memcmp takes the same time whatever the bytes, so this check reveals nothing about the
  // shared secret.
  return ok && CRYPTO_memcmp(shared.bytes.data(), zero.bytes.data(), zero.bytes.size()) != 0;
}

// HKDF-SHA256 of the shared secret, salted with the share and the
// recipient, so that the wrap key is bound to both public keys.
bool RecipientWrapKey(const SecretKey& shared, const Stanza& stanza, SecretKey& wrap_key) {
  // The salt is share then recipient, 64 bytes; the writer and the reader both rely on this order.
  std::array<std::uint8_t, 2 * kX25519KeySize> salt{};
  std::copy(stanza.share.begin(), stanza.share.end(), salt.begin());
  std::copy(stanza.recipient.begin(), stanza.recipient.end(), salt.begin() + kX25519KeySize);
  return DeriveSaltedSubkey(shared, salt, kX25519StanzaLabel, wrap_key);
}

// The stanza's bytes before its wrapped key: the associated data of the wrap.
std::span<const std::uint8_t> StanzaFields(const Stanza& stanza, std::array<std::uint8_t, kX25519StanzaSize>& room) {
  // For example, a key-text stanza gives 80 - 48 = 32 bytes here and an X25519 stanza 113 - 48 =
  // 65, so room must fit the larger.
  SerializeStanza(stanza, room.data());
  return std::span(room).first(StanzaSize(stanza.kind) - kWrappedKeySize);
}

// Each recipient's wrap key is used once, so its nonce can be fixed.
constexpr Nonce kRecipientNonce{};

// The stanza is serialised before sealing, so every field but wrapped_key must already hold its
// final value.
bool Wrap(const SecretKey& wrap_key, const Nonce& nonce, const SecretKey& file_key, Stanza& stanza) {
  std::array<std::uint8_t, kX25519StanzaSize> room{};
  return SealKey(wrap_key, nonce, StanzaFields(stanza, room), file_key, stanza.wrapped_key);
}

bool Unwrap(const SecretKey& wrap_key, const Nonce& nonce, const Stanza& stanza, SecretKey& file_key) {
  std::array<std::uint8_t, kX25519StanzaSize> room{};
  return OpenKey(wrap_key, nonce, StanzaFields(stanza, room), stanza.wrapped_key, file_key);
}

}  // namespace

bool CompleteIdentity(X25519Identity& identity) { return PublicOf(identity.secret, identity.recipient); }

bool WrapForKeyText(const SecretKey& master, const SecretKey& file_key, Stanza& stanza) {
  SecretKey wrap_key;
  return DeriveSubkey(master, kKeyTextStanzaLabel, wrap_key) && Wrap(wrap_key, stanza.wrap_nonce, file_key, stanza);
}

bool UnwrapForKeyText(const SecretKey& master, const Stanza& stanza, SecretKey& file_key) {
  SecretKey wrap_key;
  return DeriveSubkey(master, kKeyTextStanzaLabel, wrap_key) && Unwrap(wrap_key, stanza.wrap_nonce, stanza, file_key);
}

// The share is computed first because both the wrap key's salt and the associated data include it.
bool WrapForRecipient(const SecretKey& ephemeral, const SecretKey& file_key, Stanza& stanza) {
  SecretKey shared, wrap_key;
  return PublicOf(ephemeral, stanza.share) && SharedSecret(ephemeral, stanza.recipient, shared) &&
         RecipientWrapKey(shared, stanza, wrap_key) && Wrap(wrap_key, kRecipientNonce, file_key, stanza);
}

bool UnwrapForIdentity(const X25519Identity& identity, const Stanza& stanza, SecretKey& file_key) {
  // Refuses key-text stanzas and those for other recipients before any X25519 work is done.
  if (stanza.kind != StanzaKind::kX25519 || stanza.recipient != identity.recipient) return false;
  SecretKey shared, wrap_key;
  return SharedSecret(identity.secret, stanza.share, shared) && RecipientWrapKey(shared, stanza, wrap_key) &&
         Unwrap(wrap_key, kRecipientNonce, stanza, file_key);
}

// The mac field's current bytes do not matter: only the bytes before it are covered.
bool ComputeHeaderMacV3(const SecretKey& file_key, const Header& header, Mac& mac) {
  SecretKey mac_key;
  if (!DeriveSubkey(file_key, kHeaderMacLabel, mac_key)) return false;
  const HeaderBytes bytes = SerializeHeader(header);
  return ComputeMac(mac_key, MacCoveredBytes(bytes, header), mac);
}

// A failed derivation counts as a mismatch, and the comparison takes constant time.
bool HeaderMacV3Matches(const SecretKey& file_key, const Header& header) {
  Mac expected{};
  return ComputeHeaderMacV3(file_key, header, expected) &&
         CRYPTO_memcmp(expected.data(), header.mac.data(), kMacSize) == 0;
}

}  // namespace qel
