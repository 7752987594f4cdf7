#pragma once
// Recipients and identities as one line of text: Bech32 (BIP 173) of the raw
// X25519 key, "qel1…" for a recipient and "QEL-IDENTITY-1…" for the secret,
// so that a mistyped character fails the checksum instead of protecting a
// file for nobody.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using X25519Bytes = std::array<std::uint8_t, 32>;

std::string RecipientText(const X25519Bytes& recipient);
// The key, or nothing with the reason in `error`.
std::optional<X25519Bytes> ParseRecipient(const std::string& text, std::string& error);

std::string IdentityText(const X25519Bytes& secret);
// Nothing for a text that is not an identity, as any other stored key.
std::optional<X25519Bytes> ParseIdentity(std::string_view text);
