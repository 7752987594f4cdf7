#pragma once
// Version 3: the file key wrapped in each stanza, for a key text through
// scrypt or for an X25519 recipient through an ephemeral share, and the MAC
// over the whole header under a key that only the file key gives.
#include "component/qel_format.h"
#include "component/secret.h"

namespace qel {

// An X25519 key pair; `secret` is the private scalar as stored.
struct X25519Identity {
  SecretKey secret;
  X25519Key recipient{};
};

// Fills `identity.recipient` from `identity.secret`.
bool CompleteIdentity(X25519Identity& identity);

// `stanza` has its kdf, salt and wrap nonce; this seals `file_key` in it
// under the key text's master key.
bool WrapForKeyText(const SecretKey& master, const SecretKey& file_key, Stanza& stanza);
bool UnwrapForKeyText(const SecretKey& master, const Stanza& stanza, SecretKey& file_key);

// `stanza.recipient` is set; `ephemeral` is a fresh secret scalar, whose
// public share goes into the stanza.
bool WrapForRecipient(const SecretKey& ephemeral, const SecretKey& file_key, Stanza& stanza);
// False when `stanza` is not for `identity` or does not open.
bool UnwrapForIdentity(const X25519Identity& identity, const Stanza& stanza, SecretKey& file_key);

// The MAC over every header byte before it, under a key from the file key.
bool ComputeHeaderMacV3(const SecretKey& file_key, const Header& header, Mac& mac);
bool HeaderMacV3Matches(const SecretKey& file_key, const Header& header);

}  // namespace qel
