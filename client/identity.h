#pragma once
// X25519 identities for the tool: a fresh one, and the recipient of one.
#include <optional>

#include "client/recipient_text.h"

// A fresh secret from OpenSSL's generator; nothing when the library fails.
std::optional<X25519Bytes> NewIdentitySecret();
// The public key of `secret`.
std::optional<X25519Bytes> RecipientOf(const X25519Bytes& secret);
